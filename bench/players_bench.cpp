// The player's per-frame work: updateSyncParams over 19, 50, 1,000 and 10,000
// parameters whose tracks hold 200 keys each (loaded on the first frame): the
// cost per parameter must not grow with their number. And draw, which hands a
// plain demo a copy of the map. Needs a display (xvfb-run) for the window the player
// registers with; the music plays nowhere (SDL's dummy audio driver).
#include <benchmark/benchmark.h>

#include <sndfile.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "audio/song.h"
#include "player/demo_player.h"
#include "window/window.h"

namespace {

const int defaultParameterCount = 50;
const int keysPerTrack = 200;
const int rowsBetweenKeys = 8;
const double lastRow = double((keysPerTrack - 1) * rowsBetweenKeys);
const double rowStep = 0.37; // rows a frame moves on, a bit over a third

std::string parameterName(int i)
{
    char name[16];
    snprintf(name, sizeof name, "param%02d", i);
    return name;
}

void writeTrack(const std::filesystem::path& path, int seed)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        abort();
    int32_t count = keysPerTrack;
    fwrite(&count, 4, 1, file);
    for (int k = 0; k < keysPerTrack; ++k) {
        int32_t row = k * rowsBetweenKeys;
        float value = float((k * 37 + seed * 11) % 100) / 10.0f;
        int8_t code = int8_t((k + seed) % 4);
        fwrite(&row, 4, 1, file);
        fwrite(&value, 4, 1, file);
        fwrite(&code, 1, 1, file);
    }
    fclose(file);
}

void writeSilence(const std::filesystem::path& path, int frames)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        abort();
    std::vector<short> samples(size_t(frames) * 2, 0);
    sf_writef_short(file, samples.data(), frames);
    sf_close(file);
}

// A release player whose frame can be ended without drawing, so that every
// update reads the clocks as a frame does.
class FramePlayer : public ReleasePlayer {
public:
    using ReleasePlayer::ReleasePlayer;
    void nextFrame() { clocksMoved(); }
};

// A run in a temporary directory: window, audio, song, a plain demo and a release
// player with every parameter in its map and every track loaded.
class Run {
public:
    explicit Run(int parameterCount = defaultParameterCount)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ruvon-players-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            abort();
        directory = pattern;
        oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(directory);
        std::filesystem::create_directories("data/sync");
        for (int i = 0; i < parameterCount; ++i)
            writeTrack("data/sync/trak_" + parameterName(i) + ".track", i);
        writeSilence("tune.wav", 44100);

        setenv("SDL_AUDIODRIVER", "dummy", 0);
        window = std::make_unique<Window>(Settings(320, 240, false, false, "ruvon players bench"));
        window->processEvents();
        initializeSystem();
        song = std::make_unique<Song>("tune.wav", 120.0);
        demo = std::make_unique<DemoBase>(*window, *song);
        player = std::make_unique<FramePlayer>(*window);
        player->loadDemo(demo.get());
        for (int i = 0; i < parameterCount; ++i)
            player->addParameter(parameterName(i));
        player->updateSyncParams(0.0, player->getParameterMap()); // loads the tracks
    }

    ~Run()
    {
        player.reset();
        demo.reset();
        song.reset();
        cleanupSystem();
        window.reset();
        std::filesystem::current_path(oldCwd);
        std::filesystem::remove_all(directory);
    }

    std::filesystem::path directory;
    std::filesystem::path oldCwd;
    std::unique_ptr<Window> window;
    std::unique_ptr<Song> song;
    std::unique_ptr<DemoBase> demo;
    std::unique_ptr<FramePlayer> player;
};

bool haveDisplay(benchmark::State& state)
{
    if (getenv("DISPLAY"))
        return true;
    state.SkipWithError("needs a display (run under xvfb-run)");
    return false;
}

// One frame's parameter update; the counter gives the time per parameter.
void BM_UpdateSyncParams(benchmark::State& state)
{
    if (!haveDisplay(state))
        return;
    Run run(int(state.range(0)));
    ParameterMap& map = run.player->getParameterMap();
    run.player->updateSyncParams(0.0, map); // resolves p_time and p_beat too
    double row = 0.0;
    for (auto _ : state) {
        run.player->nextFrame();
        run.player->updateSyncParams(row, map);
        benchmark::DoNotOptimize(map);
        row += rowStep;
        if (row > lastRow)
            row = 0.0;
    }
    // The tracked names plus p_time and p_beat.
    state.counters["parameters"] = double(map.size());
    state.counters["per_parameter"] = benchmark::Counter(double(state.iterations()) * double(map.size()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UpdateSyncParams)->Arg(17)->Arg(50)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The player's draw: the clock, then the demo's update and render with a copy of the map.
void BM_DrawCopiesTheMap(benchmark::State& state)
{
    if (!haveDisplay(state))
        return;
    Run run;
    for (auto _ : state)
        run.player->draw();
    state.counters["parameters"] = double(run.player->getParameterMap().size());
}
BENCHMARK(BM_DrawCopiesTheMap)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
