// How cheap a position query is while music plays, and how closely the
// reported position follows what is heard.
//
// After the benchmarks it prints two figures for the SDL driver in use:
// - tracking: positions sampled every millisecond for two seconds against the
//   monotonic clock; the spread around the fitted line is the position's
//   jitter (a position that only moved per callback would be off by up to a
//   whole buffer);
// - with PulseAudio, the error against the sound server: the server's own
//   latency for our stream (buffer + sink latency, from pactl) against the
//   latency the layer assumes, sampled repeatedly. bench/audio_latency.sh runs
//   this against a private PulseAudio server with a null sink.
//
// --report-only skips the benchmarks.
#include "audio/audio_device.h"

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

// A 16-bit stereo WAV file of `frames` frames of a quiet tone, in memory.
std::string makeWav(uint32_t frames)
{
    uint32_t dataBytes = frames * 4;
    std::string wav;
    auto put32 = [&](uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    wav += "RIFF";
    put32(36 + dataBytes);
    wav += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(2);
    put32(44100);
    put32(44100 * 4);
    put16(4);
    put16(16);
    wav += "data";
    put32(dataBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        auto s = static_cast<int16_t>(1000 * std::sin(i * 2 * M_PI * 440 / 44100));
        put16(static_cast<uint16_t>(s));
        put16(static_cast<uint16_t>(s));
    }
    return wav;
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
        benchmark::DoNotOptimize(audio::getPosition(stream));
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
        uint64_t bytes = audio::getPosition(stream);
        t.push_back(msSince(start, Clock::now()));
        p.push_back(audio::bytesToSeconds(stream, bytes) * 1000.0);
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

// Buffer + sink latency of the one sink input, in ms; negative when unknown.
double pulseLatencyMs()
{
    FILE* pipe = popen("pactl list sink-inputs 2>/dev/null", "r");
    if (!pipe)
        return -1;
    char line[512];
    double buffer = -1, sink = -1;
    while (fgets(line, sizeof line, pipe)) {
        const char* b = strstr(line, "Buffer Latency:");
        const char* s = strstr(line, "Sink Latency:");
        if (b)
            buffer = atof(b + strlen("Buffer Latency:")) / 1000.0;
        if (s)
            sink = atof(s + strlen("Sink Latency:")) / 1000.0;
    }
    pclose(pipe);
    return buffer < 0 || sink < 0 ? -1 : buffer + sink;
}

void reportAgainstPulse()
{
    std::vector<double> errors;
    double sumOurs = 0, sumPulse = 0, sumQuery = 0;
    for (int i = 0; i < 200; ++i) {
        double before = audio::bufferedSeconds() * 1000.0;
        Clock::time_point asked = Clock::now();
        double pulse = pulseLatencyMs();
        sumQuery += msSince(asked, Clock::now());
        double after = audio::bufferedSeconds() * 1000.0;
        if (pulse < 0) {
            printf("against PulseAudio: no latency from pactl\n");
            return;
        }
        // The server's snapshot falls between the two readings of ours.
        double ours = (before + after) / 2;
        errors.push_back(ours - pulse);
        sumOurs += ours;
        sumPulse += pulse;
        std::this_thread::sleep_for(std::chrono::microseconds(3000 + (i * 1733) % 9000));
    }
    double n = static_cast<double>(errors.size());
    double mean = 0, worst = 0;
    for (double e : errors) {
        mean += e / n;
        worst = std::max(worst, std::fabs(e));
    }
    std::vector<double> sorted = errors;
    for (double& e : sorted)
        e = std::fabs(e);
    std::sort(sorted.begin(), sorted.end());
    printf("against PulseAudio (%d samples): latency assumed %.2f ms, reported by the server %.2f ms "
           "(means); error of the heard position: mean %+.2f ms, 95%% within %.2f ms, max %.2f ms "
           "(positive: reported behind what is heard); one pactl query takes %.1f ms\n",
           static_cast<int>(n), sumOurs / n, sumPulse / n, mean, sorted[static_cast<size_t>(n * 0.95)], worst,
           sumQuery / n);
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
    const char* driver = SDL_GetCurrentAudioDriver();
    printf("audio driver: %s\n", driver ? driver : "none");
    reportTracking(stream);
    if (driver && strcmp(driver, "pulseaudio") == 0)
        reportAgainstPulse();
    audio::closeDevice();
    benchmark::Shutdown();
    return 0;
}
