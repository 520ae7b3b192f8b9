// How far the music position is from what a listener hears, and whether the
// music plays without a break, measured from outside the audio layer.
//
// A private PulseAudio server plays into a null sink; the sink's monitor is
// recorded with the time each block arrives. The music is a timecode (every
// frame says which frame it is), so the recording tells which frame was heard
// when:
// - The null sink plays on the monotonic clock: frame j of its output is heard
//   at T0 + j / 44100. It renders in bursts, and the first frame of a burst is
//   heard when the burst is made, so T0 is the least (arrival - first frame /
//   rate) over the reads that start a burst (reads of 16 frames; the error is
//   the server's wake-up jitter, well under 0.1 ms).
// - The position is read every 2 ms between two clock readings; the offset is
//   the position less the frame heard at that moment (positive: the picture
//   would be ahead of the sound).
//
//   audio_offset [--seconds N] [--outputs pulse,alsa,sdl] [--sink-burst FRAMES]
//       offset of each output: mean, median, p95, worst, the drift, and the
//       breaks in what was heard. The null sink renders in bursts of 16
//       frames, which times its clock best but runs it 0.17 % fast, more than
//       any sound card; --sink-burst 441 (10 ms) keeps it at the nominal rate
//       as a card does, with a clock known less well (about 0.01 %).
//   audio_offset --wine BUILD-WINDOWS/bench/wasapi_probe.exe [--seconds N] [--sink-burst FRAMES]
//       the same for the Windows build's WASAPI output under Wine (WINEPREFIX
//       as for make test-windows), through Wine's PulseAudio driver
//   audio_offset --demo BUILD/karvelin [--window WxH] [--start S]
//       runs the real demo with the timecode in place of its music (on a copy
//       of data/ that links everything else) and counts gaps, skips and
//       repeats in what was heard, per minute
#include "audio/audio_device.h"
#include "position_readings.h"
#include "pulse_server.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr double rate = 44100.0;

// The null sink's play clock: frame j of the monitor is heard at
// origin + j * secondsPerFrame. It renders in bursts, and the first frame of
// a burst is heard when the burst is made, so its arrival is never earlier
// than its play time and, at the best of times, no later. The earliest burst
// of each second is such a time; a line through them is the clock. (The sink
// does not keep exactly 44100 frames a second of the monotonic clock: it
// rounds each burst's duration to whole microseconds.) A burst may come in
// pieces a fraction of a millisecond apart; only a read after a pause of half
// a burst or more starts one.
struct PlayClock {
    double origin = 0;
    double secondsPerFrame = 1 / rate;
    double frameAt(double time) const { return (time - origin) / secondsPerFrame; }
};

PlayClock playClock(const std::vector<MonitorRecorder::Block>& blocks, uint32_t burstFrames)
{
    std::vector<std::pair<double, double>> best; // (first frame, arrival) per second
    double windowStart = -1, bestLead = 0;
    double pause = std::max(0.0002, 0.5 * burstFrames / rate);
    for (size_t k = 1; k < blocks.size(); ++k) {
        if (blocks[k].arrived - blocks[k - 1].arrived < pause)
            continue; // not the start of a burst
        double first = static_cast<double>(blocks[k].endFrame - MonitorRecorder::blockFrames);
        double lead = blocks[k].arrived - first / rate;
        if (windowStart < 0 || blocks[k].arrived - windowStart >= 1.0) {
            windowStart = blocks[k].arrived;
            best.emplace_back(first, blocks[k].arrived);
            bestLead = lead;
        } else if (lead < bestLead) {
            best.back() = {first, blocks[k].arrived};
            bestLead = lead;
        }
    }
    PlayClock clock;
    double n = static_cast<double>(best.size());
    if (best.size() < 2)
        return clock;
    double mx = 0, my = 0;
    for (auto [x, y] : best) {
        mx += x / n;
        my += y / n;
    }
    double sxx = 0, sxy = 0;
    for (auto [x, y] : best) {
        sxx += (x - mx) * (x - mx);
        sxy += (x - mx) * (y - my);
    }
    clock.secondsPerFrame = sxy / sxx;
    clock.origin = my - clock.secondsPerFrame * mx;
    return clock;
}

struct Summary {
    double mean = 0, median = 0, p95 = 0, worst = 0, drift = 0;
    size_t count = 0;
};

Summary summarise(const std::vector<std::pair<double, double>>& offsets)
{
    Summary s;
    s.count = offsets.size();
    if (offsets.empty())
        return s;
    std::vector<double> values, magnitudes;
    double mt = 0;
    for (auto [t, o] : offsets) {
        values.push_back(o);
        magnitudes.push_back(std::fabs(o));
        s.mean += o / static_cast<double>(s.count);
        mt += t / static_cast<double>(s.count);
    }
    std::sort(values.begin(), values.end());
    std::sort(magnitudes.begin(), magnitudes.end());
    s.median = values[values.size() / 2];
    s.p95 = magnitudes[std::min(magnitudes.size() - 1, magnitudes.size() * 95 / 100)];
    s.worst = magnitudes.back();
    // ms of offset gained per minute, from a straight line through it all.
    double stt = 0, sto = 0;
    for (auto [t, o] : offsets) {
        stt += (t - mt) * (t - mt);
        sto += (t - mt) * (o - s.mean);
    }
    s.drift = stt > 0 ? sto / stt * 60.0 : 0;
    return s;
}

audio::AudioOutput* outputNamed(const std::string& name)
{
    if (name == "pulse")
        return &audio::pulseOutput();
    if (name == "alsa") {
        setenv("RUVON_ALSA_DEVICE", "pulse", 1);
        return &audio::alsaOutput();
    }
    if (name == "sdl") {
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
        return &audio::sdlOutput();
    }
    return nullptr;
}

void reportBreaks(const std::vector<int64_t>& heard, double wallSeconds)
{
    // Leading and trailing silence are not breaks.
    size_t begin = 0, end = heard.size();
    while (begin < end && heard[begin] < 0)
        ++begin;
    while (end > begin && heard[end - 1] < 0)
        --end;
    int gaps = 0, skips = 0, repeats = 0;
    double silentMs = 0, longestGapMs = 0;
    int64_t last = -1;
    size_t silenceStart = 0;
    for (size_t i = begin; i < end; ++i) {
        int64_t f = heard[i];
        if (f < 0) {
            if (i == 0 || heard[i - 1] >= 0)
                silenceStart = i;
            continue;
        }
        if (i > begin && heard[i - 1] < 0) {
            ++gaps;
            double ms = static_cast<double>(i - silenceStart) / rate * 1000.0;
            silentMs += ms;
            longestGapMs = std::max(longestGapMs, ms);
        }
        if (last >= 0 && f > last + 1)
            ++skips;
        else if (last >= 0 && f <= last)
            ++repeats;
        last = f;
    }
    double heardSeconds = static_cast<double>(end - begin) / rate;
    double minutes = heardSeconds / 60.0;
    printf("heard %.1f s of music (run took %.1f s): %d gaps of silence (%.1f ms in all, longest %.1f ms), "
           "%d skips, %d repeats: %.2f breaks a minute\n",
           heardSeconds, wallSeconds, gaps, silentMs, longestGapMs, skips, repeats,
           minutes > 0 ? (gaps + skips + repeats) / minutes : 0.0);
}

// Compares the readings (position and monotonic time) with what the monitor
// heard, and prints the offsets and the breaks.
bool report(const std::string& name, MonitorRecorder& monitor, uint32_t sinkBurst, const std::vector<Reading>& readings,
            double start, double seconds)
{
    std::vector<int64_t> heard = readTimecode(monitor.samples());
    PlayClock clock = playClock(monitor.blocks(), sinkBurst);
    std::vector<std::pair<double, double>> offsets;
    for (const Reading& r : readings) {
        double j = clock.frameAt(r.time);
        auto k = static_cast<int64_t>(std::floor(j));
        if (k < 1 || k + 1 >= static_cast<int64_t>(heard.size()) || r.frame <= 0)
            continue;
        int64_t a = heard[static_cast<size_t>(k)], b = heard[static_cast<size_t>(k + 1)];
        if (a < 0 || b != a + 1)
            continue; // not in the middle of continuous music
        double truth = static_cast<double>(a) + (j - static_cast<double>(k));
        offsets.emplace_back(r.time - start, (r.frame - truth) / rate * 1000.0);
    }
    if (const char* trace = getenv("AUDIO_OFFSET_TRACE")) {
        FILE* f = fopen((std::string(trace) + "." + name).c_str(), "w");
        for (auto [t, o] : offsets)
            fprintf(f, "%.4f %.3f\n", t, o);
        fclose(f);
    }
    Summary s = summarise(offsets);
    printf("%-6s %zu readings over %.0f s: offset mean %+.2f ms, median %+.2f, p95 |%.2f|, worst |%.2f| ms; "
           "drift %+.3f ms/min (sink clock %.1f frames/s)\n",
           name.c_str(), s.count, seconds, s.mean, s.median, s.p95, s.worst, s.drift, 1 / clock.secondsPerFrame);
    reportBreaks(heard, seconds);
    return s.count > 0;
}

// Plays the timecode through one output and compares the position with the ear.
bool measureOffset(PulseServer& server, const std::string& name, double seconds, uint32_t sinkBurst)
{
    audio::AudioOutput* output = outputNamed(name);
    if (!output) {
        fprintf(stderr, "no output called %s (pulse, alsa, sdl)\n", name.c_str());
        return false;
    }
    server.suspendSink(true);
    MonitorRecorder monitor(server, sinkBurst);
    audio::setAudioOutput(output);
    if (!monitor.recording() || !audio::openDevice(audio::deviceFrequency)) {
        fprintf(stderr, "%s: cannot open the output or the monitor\n", name.c_str());
        audio::setAudioOutput(nullptr);
        return false;
    }
    std::string wav = timecodeWav(static_cast<uint32_t>((seconds + 2) * rate));
    audio::StreamHandle stream = audio::createStream(wav.data(), wav.size());
    audio::play(stream);

    double start = monotonicNow();
    std::vector<Reading> readings = readPositions(stream, seconds, monotonicNow);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    monitor.stop();
    audio::closeDevice();
    audio::setAudioOutput(nullptr);
    return report(name, monitor, sinkBurst, readings, start, seconds);
}

// Linux's CLOCK_MONOTONIC_RAW, which is Wine's performance counter.
double monotonicRawNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The WASAPI output of the Windows build, under Wine, whose sound goes to the
// same server: bench/wasapi_probe.exe plays the timecode and prints its
// readings on Wine's performance counter, mapped here onto the monotonic
// clock by a line through the two clocks read before and after.
bool measureUnderWine(PulseServer& server, const std::string& probe, double seconds, uint32_t sinkBurst)
{
    fs::path work = fs::temp_directory_path() / ("audio_offset_wine_" + std::to_string(getpid()));
    fs::create_directories(work);
    std::ofstream(work / "timecode.wav", std::ios::binary) << timecodeWav(static_cast<uint32_t>((seconds + 4) * rate));
    // Wine's server and prefix start before the monitor records.
    if (system("wineboot -i >/dev/null 2>&1") != 0)
        fprintf(stderr, "wineboot failed; trying the probe all the same\n");
    server.suspendSink(true);
    MonitorRecorder monitor(server, sinkBurst);
    if (!monitor.recording()) {
        fprintf(stderr, "wasapi: cannot record the monitor\n");
        fs::remove_all(work);
        return false;
    }
    // Wine's bridge to the server asks it for half a millisecond of latency,
    // which a busy machine cannot keep fed; a Windows audio engine mixes
    // every 10 ms into a buffer of a few tens.
    std::string command = "PULSE_LATENCY_MSEC=30 wine '" + probe + "' '" + (work / "timecode.wav").string() + "' "
        + std::to_string(seconds) + " > '" + (work / "readings.txt").string() + "' 2> '" + (work / "wine.log").string()
        + "'";
    double raw0 = monotonicRawNow(), mono0 = monotonicNow();
    int status = system(command.c_str());
    double raw1 = monotonicRawNow(), mono1 = monotonicNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    monitor.stop();

    std::vector<Reading> readings;
    std::ifstream in(work / "readings.txt");
    double time = 0, frame = 0;
    while (in >> time >> frame)
        readings.push_back({mono0 + (time - raw0) * (mono1 - mono0) / (raw1 - raw0), frame});
    if (status != 0 || readings.empty()) {
        std::ifstream log(work / "wine.log");
        fprintf(stderr, "wasapi: the probe failed (status %d):\n%s", status,
                std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>()).c_str());
        fs::remove_all(work);
        return false;
    }
    fs::remove_all(work);
    return report("wasapi", monitor, sinkBurst, readings, readings.front().time, seconds);
}

// Music length of the shipped track, from its decoded size.
double musicSeconds(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!audio::openDevice(audio::deviceFrequency))
        return 0;
    audio::StreamHandle s = audio::createStream(bytes.data(), bytes.size());
    double seconds = audio::framesToSeconds(audio::frameLength(s));
    audio::closeDevice();
    unsetenv("SDL_AUDIODRIVER");
    return seconds;
}

// How late a thread of normal priority wakes from a 5 ms sleep while the
// demo runs: what an audio thread must ride out without its queue running dry.
class WakeUpProbe {
public:
    WakeUpProbe()
        : thread_([this] {
              while (running_) {
                  double due = monotonicNow() + 0.005;
                  std::this_thread::sleep_for(std::chrono::microseconds(5000));
                  lateness_.push_back((monotonicNow() - due) * 1000.0);
              }
          })
    {
    }

    void stopAndReport()
    {
        running_ = false;
        thread_.join();
        std::sort(lateness_.begin(), lateness_.end());
        if (lateness_.empty())
            return;
        auto at = [&](double q) { return lateness_[std::min(lateness_.size() - 1, size_t(q * lateness_.size()))]; };
        printf("wake-up lateness of a 5 ms sleep meanwhile (%zu sleeps): median %.2f ms, p99 %.2f ms, "
               "p99.9 %.2f ms, worst %.2f ms\n",
               lateness_.size(), at(0.5), at(0.99), at(0.999), lateness_.back());
    }

private:
    std::atomic<bool> running_{true};
    std::vector<double> lateness_;
    std::thread thread_;
};

bool runDemo(PulseServer& server, const std::string& program, const std::string& window, const std::string& startAt)
{
    fs::path data = fs::current_path() / "data";
    double seconds = musicSeconds(data / "music" / "karvelin.ogg");
    if (seconds <= 0) {
        fprintf(stderr, "cannot read data/music/karvelin.ogg (run from the repository root)\n");
        return false;
    }
    fs::path root = fs::temp_directory_path() / ("ruvon-offset-" + std::to_string(getpid()));
    writeTimecodeDataTree(data, root, seconds);
    MonitorRecorder monitor(server);
    if (!monitor.recording())
        return false;
    std::string command = "cd '" + root.string() + "' && RUVON_NONINTERACTIVE=1 '" + fs::absolute(program).string()
        + "' --window " + window + (startAt.empty() ? "" : " --start " + startAt) + " > demo.log 2>&1";
    unsetenv("SDL_AUDIODRIVER"); // the demo chooses its output as it would anywhere
    WakeUpProbe probe;
    double start = monotonicNow();
    int status = system(command.c_str());
    double wall = monotonicNow() - start;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    monitor.stop();
    printf("demo exited with status %d; its log: %s\n", status, (root / "demo.log").c_str());
    probe.stopAndReport();
    reportBreaks(readTimecode(monitor.samples()), wall);
    fs::remove_all(root / "data"); // links and the timecode; the log stays
    return status == 0;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 19;
    uint32_t sinkBurst = MonitorRecorder::blockFrames;
    std::string outputs = "pulse,alsa,sdl", demo, window = "1280x720", startAt, wine;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue)
            seconds = atof(argv[++i]);
        else if (arg == "--outputs" && hasValue)
            outputs = argv[++i];
        else if (arg == "--sink-burst" && hasValue)
            sinkBurst = static_cast<uint32_t>(std::max(1, atoi(argv[++i])));
        else if (arg == "--demo" && hasValue)
            demo = argv[++i];
        else if (arg == "--window" && hasValue)
            window = argv[++i];
        else if (arg == "--start" && hasValue)
            startAt = argv[++i];
        else if (arg == "--wine" && hasValue)
            wine = argv[++i];
        else {
            fprintf(stderr,
                    "usage: %s [--seconds N] [--outputs pulse,alsa,sdl] [--sink-burst FRAMES] [--wine PROBE.exe] "
                    "| --demo PROGRAM [--window WxH] [--start S]\n",
                    argv[0]);
            return 2;
        }
    }
    PulseServer server;
    if (!server.ready()) {
        fprintf(stderr, "pulseaudio did not start:\n%s", server.log().c_str());
        return 1;
    }
    if (!demo.empty())
        return runDemo(server, demo, window, startAt) ? 0 : 1;
    if (!wine.empty())
        return measureUnderWine(server, wine, seconds, sinkBurst) ? 0 : 1;
    bool ok = true;
    size_t from = 0;
    while (from <= outputs.size()) {
        size_t comma = std::min(outputs.find(',', from), outputs.size());
        ok = measureOffset(server, outputs.substr(from, comma - from), seconds, sinkBurst) && ok;
        from = comma + 1;
    }
    return ok ? 0 : 1;
}
