// The sync track loader on any file: a track with keys in strictly increasing
// rows and known interpolation codes, or an empty one.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fatal.h"
#include "sync/data.h"

namespace {

const std::string& tempDir()
{
    static const ScratchDir dir("sync-fuzz");
    return dir.path();
}

void checkTrack(const SyncTrack* track)
{
    if (track->key_count < 0 || (track->key_count > 0) != (track->key_list != nullptr))
        __builtin_trap();
    for (int32_t k = 0; k < track->key_count; ++k) {
        const SyncKey& key = track->key_list[k];
        if (key.interpolation < SYNC_KEY_HOLD || key.interpolation > SYNC_KEY_QUADRATIC)
            __builtin_trap();
        if (k > 0 && key.row <= track->key_list[k - 1].row)
            __builtin_trap();
        if (sync_key_search(track, key.row) != k)
            __builtin_trap();
    }
    // Evaluation anywhere, including between and around the keys.
    const double rows[] = {-1e12, -1.5, 0.0, 0.5, 1e12};
    for (double row : rows)
        sync_track_value(track, row);
    for (int32_t k = 0; k < track->key_count; ++k)
        sync_track_value(track, track->key_list[k].row + 0.5);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    installFatalHook();
    const std::string base = tempDir() + "/trak";
    writeFile(base + "_fuzz.track", std::string_view(reinterpret_cast<const char*>(data), size));
    SyncDevice* device = sync_open_device(base.c_str());
    if (!device)
        abort();
    try {
        checkTrack(sync_track_for(device, "fuzz"));
    } catch (const FatalError&) {
    }
    sync_close_device(device);
    return 0;
}
