// How cheap a position query is while music plays, and how smoothly the
// position moves.
//
// After the benchmarks it prints, for the output in use, positions sampled
// every millisecond for two seconds against the monotonic clock: the spread
// around the fitted line is the position's jitter (a position that only moved
// per callback would be off by up to a whole buffer). How far the position is
// from what is heard is measured by audio_offset.
//
// --report-only skips the benchmarks.
#include "audio/audio_device.h"
#include "wav.h"

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// `frames` frames of a quiet tone.
std::string makeWav(uint32_t frames)
{
    return wavStereo16(frames, [](uint32_t i) {
        auto s = static_cast<int16_t>(1000 * std::sin(i * 2 * M_PI * 440 / 44100));
        return std::make_pair(s, s);
    });
}

// Opens the device once and plays a long stream on it.
audio::StreamHandle playingStream()
{
    static audio::StreamHandle stream = [] {
        if (!audio::openDevice(audio::deviceFrequency)) {
            fprintf(stderr, "no audio device: %s\n", SDL_GetError());
            exit(1);
        }
        std::string wav = makeWav(120 * 44100);
        audio::StreamHandle s = audio::createStream(wav.data(), wav.size());
        audio::play(s);
        return s;
    }();
    return stream;
}

void BM_GetPosition(benchmark::State& state)
{
    audio::StreamHandle stream = playingStream();
    for (auto _ : state)
        benchmark::DoNotOptimize(audio::framePosition(stream));
}
BENCHMARK(BM_GetPosition);

void BM_CreateStreamWav10s(benchmark::State& state)
{
    playingStream();
    std::string wav = makeWav(10 * 44100);
    for (auto _ : state) {
        audio::StreamHandle s = audio::createStream(wav.data(), wav.size());
        audio::freeStream(s);
    }
}
BENCHMARK(BM_CreateStreamWav10s)->Unit(benchmark::kMillisecond);

double msSince(Clock::time_point start, Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(t - start).count();
}

void reportTracking(audio::StreamHandle stream)
{
    // Past start-up: a PulseAudio null sink holds the first callback back about a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::vector<double> t, p;
    Clock::time_point start = Clock::now();
    while (msSince(start, Clock::now()) < 2000) {
        uint64_t frames = audio::framePosition(stream);
        t.push_back(msSince(start, Clock::now()));
        p.push_back(audio::framesToSeconds(frames) * 1000.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    double n = static_cast<double>(t.size());
    double mt = 0, mp = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        mt += t[i] / n;
        mp += p[i] / n;
    }
    double stt = 0, stp = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        stt += (t[i] - mt) * (t[i] - mt);
        stp += (t[i] - mt) * (p[i] - mp);
    }
    double slope = stp / stt;
    double maxResidual = 0, sumSquares = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        double r = p[i] - (mp + slope * (t[i] - mt));
        maxResidual = std::max(maxResidual, std::fabs(r));
        sumSquares += r * r;
    }
    printf("tracking: %zu samples over 2 s; position advances %.4f ms per ms; "
           "distance from the fitted line: rms %.3f ms, max %.3f ms\n",
           t.size(), slope, std::sqrt(sumSquares / n), maxResidual);
}

} // namespace

int main(int argc, char** argv)
{
    bool reportOnly = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "--report-only") == 0)
            reportOnly = true;
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (!reportOnly)
        benchmark::RunSpecifiedBenchmarks();

    audio::StreamHandle stream = playingStream();
    printf("audio output: %s\n", audio::openOutput()->name());
    reportTracking(stream);
    audio::closeDevice();
    benchmark::Shutdown();
    return 0;
}
