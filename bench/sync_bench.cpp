// Sync track evaluation: 50 tracks of 200 keys each, evaluated at a row that
// moves on every iteration, as the player does once per parameter per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sync/data.h"
#include "sync/track.h"

namespace {

const int trackCount = 50;
const int keysPerTrack = 200;
const int rowsBetweenKeys = 8;
const double lastRow = double((keysPerTrack - 1) * rowsBetweenKeys);
const double rowStep = 0.37; // a bit over a third of a row per evaluation round

void append32(std::string& out, uint32_t bits)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(char((bits >> shift) & 0xff));
}

// Track files written once into a temporary directory and loaded through
// sync_track_for, as a run does on its first frame.
class Tracks {
public:
    Tracks()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ruvon-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            abort();
        directory = pattern;
        std::string base = (directory / "trak").string();
        for (int t = 0; t < trackCount; ++t) {
            names.push_back("param" + std::to_string(t));
            std::string bytes;
            append32(bytes, keysPerTrack);
            for (int k = 0; k < keysPerTrack; ++k) {
                append32(bytes, uint32_t(k * rowsBetweenKeys));
                float value = float((k * 7 + t) % 13) * 0.25f;
                uint32_t bits;
                memcpy(&bits, &value, sizeof bits);
                append32(bytes, bits);
                bytes.push_back(char((k + t) % 4)); // all four interpolations
            }
            FILE* file = fopen((base + "_" + names.back() + ".track").c_str(), "wb");
            fwrite(bytes.data(), 1, bytes.size(), file);
            fclose(file);
        }
        device = sync_open_device(base.c_str());
        for (const std::string& name : names) {
            tracks.push_back(sync_track_for(device, name.c_str()));
            if (tracks.back()->key_count != keysPerTrack)
                abort();
        }
    }
    ~Tracks()
    {
        sync_close_device(device);
        std::filesystem::remove_all(directory);
    }

    std::filesystem::path directory;
    std::vector<std::string> names;
    SyncDevice* device = nullptr;
    std::vector<SyncTrack*> tracks;
};

Tracks& tracks()
{
    static Tracks instance;
    return instance;
}

double nextRow(double row)
{
    row += rowStep;
    return row > lastRow + 16.0 ? -4.0 : row; // also before the first and after the last key
}

// sync_track_value alone, on tracks already at hand.
void BM_TrackValue(benchmark::State& state)
{
    const std::vector<SyncTrack*>& list = tracks().tracks;
    double row = 0.0;
    for (auto _ : state) {
        for (SyncTrack* track : list)
            benchmark::DoNotOptimize(sync_track_value(track, row));
        row = nextRow(row);
    }
    // Seconds per track evaluation.
    state.counters["per_track"] =
        benchmark::Counter(trackCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TrackValue);

// The player's per-parameter work: sync_track_for by name (linear search over
// the 50 tracks) and then sync_track_value.
void BM_TrackForAndValue(benchmark::State& state)
{
    Tracks& all = tracks();
    double row = 0.0;
    for (auto _ : state) {
        for (const std::string& name : all.names)
            benchmark::DoNotOptimize(sync_track_value(sync_track_for(all.device, name.c_str()), row));
        row = nextRow(row);
    }
    state.counters["per_track"] =
        benchmark::Counter(trackCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TrackForAndValue);

} // namespace

BENCHMARK_MAIN();
