/*
 * Keeps a device's list of named tracks and fills a new one from its binary key file.
 * sync_track_for ties the parts together: it searches by name and, on a miss, appends an empty
 * track, builds the file's path in sync_path and has sync_load_track read it. The track stays
 * listed even if its file is missing or rejected, so a later call with that name does not try the
 * file again. Device, names, tracks and keys are malloc'ed and belong to the device until
 * sync_close_device. The one path buffer serves all devices, so loads must not run at the same
 * time.
 */
#include "sync/data.h"

#include "base/log.h"
#include "fsys/fsys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The process-wide path buffer: a full path is at most 259 characters.
const size_t sync_path_capacity = 260;
char sync_path[sync_path_capacity];

// The copy includes the terminating null and is the caller's to free; null when malloc fails.
char* sync_copy_name(const char* text)
{
    size_t length = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(length));
    if (copy)
        memcpy(copy, text, length);
    return copy;
}

// Little-endian fields of the track file.
int32_t sync_read_i32(const unsigned char* bytes)
{
    // Unsigned shifts make the result independent of the host's byte order and of alignment: bytes
    // 10 01 00 00 (hex) give 272. Shifted by 24 as an int, a byte of 0x80 or more would reach the
    // sign bit.
    uint32_t value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return int32_t(value);
}

float sync_read_f32(const unsigned char* bytes)
{
    uint32_t bits = uint32_t(sync_read_i32(bytes));
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// On disk a key is 9 packed bytes: row at 0, value at 4, interpolation at 8. sizeof(SyncKey) may
// include padding and cannot replace this. long long holds the largest product: 2147483647 keys
// need 19327352827 bytes.
const long long sync_header_size = 4;
const long long sync_key_size = 9;

// Reads the file at sync_path into the (empty) track. Missing, unopenable or a
// directory: silent. Malformed, or a FIFO, socket or device (never waited on):
// the track stays empty and an INFO line names the file.
// Nothing is read past the bytes the count announces, and no more is announced
// than the file holds.
void sync_load_track(SyncTrack* track)
{
    fsys::RegularFile opened = fsys::openRegularFile(sync_path);
    if (opened.kind == fsys::RegularFile::Kind::Special) {
        logInfo("Sync track file %s rejected (not a regular file: a FIFO, socket or device), track %s left empty",
                sync_path, track->name);
        return;
    }
    // Missing, unreadable or a directory: as if there were no file.
    if (opened.kind != fsys::RegularFile::Kind::Regular)
        return;
    FILE* file = opened.stream.get();
    const long long file_size = static_cast<long long>(opened.size);

    const char* problem = nullptr;
    char detail[160] = "";
    SyncKey* keys = nullptr;
    int32_t count = 0;
    unsigned char header[sync_header_size];

    // The order of the tests matters: count is read only after a full header, and multiplied only
    // once it is known not to be negative. A 4-byte file with count 0 passes them all and leaves
    // an empty track without a message.
    if (file_size < sync_header_size || fread(header, 1, sizeof header, file) != sizeof header) {
        problem = "truncated";
        snprintf(detail, sizeof detail, "%lld bytes, less than the 4-byte key count", file_size);
    } else if ((count = sync_read_i32(header)) < 0) {
        problem = "negative key count";
        snprintf(detail, sizeof detail, "%d keys", int(count));
    } else if (sync_header_size + sync_key_size * count > file_size) {
        // 3 keys need 4 + 27 = 31 bytes: a 30-byte file ends here, a 32-byte one in the next
        // branch.
        problem = "truncated or key count too large";
        snprintf(detail, sizeof detail, "%d keys need %lld bytes, the file has %lld", int(count),
                 sync_header_size + sync_key_size * count, file_size);
    } else if (sync_header_size + sync_key_size * count < file_size) {
        problem = "bytes after the last key";
        snprintf(detail, sizeof detail, "%d keys need %lld bytes, the file has %lld", int(count),
                 sync_header_size + sync_key_size * count, file_size);
    } else if (count > 0) {
        // The count now matches the file's size exactly, so a damaged header cannot ask for a huge
        // block.
        keys = static_cast<SyncKey*>(malloc(sizeof(SyncKey) * size_t(count)));
        if (!keys) {
            problem = "out of memory";
            snprintf(detail, sizeof detail, "%d keys", int(count));
        }
        for (int32_t k = 0; keys && k < count; ++k) {
            unsigned char bytes[sync_key_size];
            // Can still fail although the size matched, for instance on a read error or if the
            // file shrinks meanwhile.
            if (fread(bytes, 1, sizeof bytes, file) != sizeof bytes) {
                problem = "truncated";
                snprintf(detail, sizeof detail, "key %d of %d cannot be read", int(k), int(count));
                break;
            }
            keys[k].row = sync_read_i32(bytes);
            keys[k].value = sync_read_f32(bytes + 4);
            // Read as signed, so a byte of 0xff becomes -1 and fails the lower bound.
            keys[k].interpolation = static_cast<signed char>(bytes[8]);
            if (keys[k].interpolation < SYNC_KEY_HOLD || keys[k].interpolation > SYNC_KEY_QUADRATIC) {
                problem = "interpolation code outside 0 to 3";
                snprintf(detail, sizeof detail, "key %d has code %d", int(k), keys[k].interpolation);
                break;
            }
            // Equal rows are refused too; the first key has no predecessor to compare with.
            if (k > 0 && keys[k].row <= keys[k - 1].row) {
                problem = "rows not strictly increasing";
                snprintf(detail, sizeof detail, "key %d at row %d follows row %d", int(k), int(keys[k].row),
                         int(keys[k - 1].row));
                break;
            }
        }
    }
    opened.stream.reset();

    if (problem) {
        // keys may be null or partly filled. The track has not been touched yet, so it is still
        // empty.
        free(keys);
        logInfo("Sync track file %s rejected (%s: %s), track %s left empty", sync_path, problem, detail, track->name);
        return;
    }
    // Ownership passes to the track only after the checks have passed; sync_close_device frees the
    // keys.
    track->key_list = keys;
    track->key_count = count;
}

} // namespace

SyncDevice* sync_open_device(const char* base_path)
{
    SyncDevice* device = static_cast<SyncDevice*>(malloc(sizeof(SyncDevice)));
    if (!device)
        return nullptr;
    device->base_path = sync_copy_name(base_path);
    // With a null list and count 0, the first realloc in sync_add_track acts as malloc.
    device->track_list = nullptr;
    device->track_count = 0;
    if (!device->base_path) {
        free(device);
        return nullptr;
    }
    return device;
}

void sync_close_device(SyncDevice* device)
{
    if (!device)
        return;
    for (int32_t i = 0; i < device->track_count; ++i) {
        SyncTrack* track = device->track_list[i];
        free(track->name);
        free(track->key_list);
        free(track);
    }
    free(device->track_list);
    free(device->base_path);
    free(device);
}

int sync_find_track(const SyncDevice* device, const char* name)
{
    for (int32_t i = 0; i < device->track_count; ++i) {
        if (strcmp(device->track_list[i]->name, name) == 0)
            return i;
    }
    return -1;
}

int sync_add_track(SyncDevice* device, const char* name)
{
    SyncTrack* track = static_cast<SyncTrack*>(malloc(sizeof(SyncTrack)));
    char* copy = sync_copy_name(name);
    SyncTrack** list = nullptr;
    // realloc leaves the old array valid when it fails, so its result must not go straight into
    // device->track_list.
    if (track && copy)
        list = static_cast<SyncTrack**>(
            realloc(device->track_list, sizeof(SyncTrack*) * (size_t(device->track_count) + 1)));
    // A null list covers failure of any of the three allocations; free accepts the null ones.
    if (!list) {
        free(track);
        free(copy);
        logFatal("Out of memory adding the sync track %s", name);
    }
    track->name = copy;
    track->key_list = nullptr;
    track->key_count = 0;
    device->track_list = list;
    device->track_list[device->track_count] = track;
    return device->track_count++;
}

SyncTrack* sync_track_for(SyncDevice* device, const char* name)
{
    int index = sync_find_track(device, name);
    if (index >= 0)
        return device->track_list[index];

    index = sync_add_track(device, name); // may move track_list
    // The array holds pointers to separately allocated tracks, so a SyncTrack* handed out earlier
    // stays valid when the array moves.
    SyncTrack* track = device->track_list[index];
    // Counts characters without the terminator: base "data/sync/trak" and name "cam" give 14 + 1 +
    // 3 + 6 = 24. Hence >= below: 259 fits the buffer with its null, 260 does not.
    size_t length = strlen(device->base_path) + 1 + strlen(name) + strlen(".track");
    if (length >= sync_path_capacity) {
        logInfo("Sync track file %s_%s.track refused: the path has %zu characters, more than %zu; track %s left empty",
                device->base_path, name, length, sync_path_capacity - 1, name);
        return track;
    }
    // These copies check no bounds themselves and rely on the length test above.
    strcpy(sync_path, device->base_path);
    strcat(sync_path, "_");
    strcat(sync_path, name);
    strcat(sync_path, ".track");
    sync_load_track(track);
    return track;
}
