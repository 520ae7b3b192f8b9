// The real-time outputs that know their whole path, PulseAudio's and ALSA's
// (through ALSA's pulse plugin), each playing into a private PulseAudio
// server's null sink while its monitor records what a listener would hear.
// The music is a timecode, so the recording says exactly which frames were
// heard and in what order.
#include "audio/audio_device.h"
#include "pulse_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace audio;
using namespace std::chrono_literals;

namespace {

struct OutputCase {
    const char* name;
    AudioOutput& (*output)();
};

const OutputCase outputs[] = {
    {"Pulse", pulseOutput},
    {"AlsaThroughPulsePlugin", alsaOutput},
};

// Runs of consecutive frames in a recording: [first, last] of each sounding run.
struct HeardRun {
    int64_t first;
    int64_t last;
};

std::vector<HeardRun> runsOf(const std::vector<int64_t>& frames)
{
    std::vector<HeardRun> runs;
    for (int64_t f : frames) {
        if (f < 0)
            continue;
        if (!runs.empty() && f == runs.back().last + 1)
            runs.back().last = f;
        else
            runs.push_back({f, f});
    }
    return runs;
}

std::string describe(const std::vector<HeardRun>& runs)
{
    std::string text;
    for (const HeardRun& r : runs)
        text += " [" + std::to_string(r.first) + ".." + std::to_string(r.last) + "]";
    return text;
}

class RealOutput : public ::testing::TestWithParam<OutputCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ready()) << "pulseaudio did not start:\n" << server.log();
        setenv("RUVON_ALSA_DEVICE", "pulse", 1);
        setAudioOutput(&GetParam().output());
        ASSERT_TRUE(openDevice(deviceFrequency)) << server.log();
        ASSERT_TRUE(monitor.recording());
    }

    void TearDown() override
    {
        monitor.stop();
        closeDevice();
        setAudioOutput(nullptr);
        unsetenv("RUVON_ALSA_DEVICE");
    }

    StreamHandle timecodeStream(uint32_t frames)
    {
        std::string wav = timecodeWav(frames);
        return createStream(wav.data(), wav.size());
    }

    uint64_t frame(StreamHandle s) { return getPosition(s) / bytesPerFrame; }

    // Waits (at most a few seconds, against a hang) until the stream has stopped.
    bool waitUntilStopped(StreamHandle s)
    {
        for (int i = 0; i < 500 && state(s) == StreamState::Playing; ++i)
            std::this_thread::sleep_for(10ms);
        return state(s) == StreamState::Stopped;
    }

    std::vector<HeardRun> heardRuns()
    {
        std::this_thread::sleep_for(200ms); // the last blocks reach the monitor
        monitor.stop();
        return runsOf(readTimecode(monitor.samples()));
    }

    PulseServer server; // first made, last gone
    MonitorRecorder monitor{server};
};

TEST_P(RealOutput, EveryFrameIsHeardOnceInOrderAndThePositionEndsAtTheLength)
{
    const uint32_t frames = 44100;
    StreamHandle s = timecodeStream(frames);
    ASSERT_NE(s, 0u);
    ASSERT_TRUE(play(s));
    ASSERT_TRUE(waitUntilStopped(s));
    EXPECT_EQ(frame(s), frames);
    std::vector<HeardRun> runs = heardRuns();
    ASSERT_EQ(runs.size(), 1u) << "gaps or repeats:" << describe(runs);
    EXPECT_EQ(runs[0].first, 0);
    EXPECT_EQ(runs[0].last, frames - 1);
}

TEST_P(RealOutput, PositionNeverGoesBackAndKeepsRealTime)
{
    StreamHandle s = timecodeStream(5 * 44100);
    ASSERT_TRUE(play(s));
    std::this_thread::sleep_for(300ms); // past the start
    uint64_t previous = frame(s);
    auto start = std::chrono::steady_clock::now();
    uint64_t first = previous;
    while (std::chrono::steady_clock::now() - start < 1s) {
        uint64_t now = frame(s);
        ASSERT_GE(now, previous);
        previous = now;
        std::this_thread::sleep_for(1ms);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double rate = static_cast<double>(previous - first) / deviceFrequency / seconds;
    EXPECT_NEAR(rate, 1.0, 0.1) << "the position moves at the speed of the music";
}

TEST_P(RealOutput, SeekIsHeardFromTheNewFrameOnAndOldAudioStops)
{
    StreamHandle s = timecodeStream(3 * 44100);
    ASSERT_TRUE(play(s));
    std::this_thread::sleep_for(400ms);
    const uint64_t target = 2 * 44100;
    ASSERT_TRUE(setPosition(s, target * bytesPerFrame));
    EXPECT_EQ(frame(s), target) << "the seek is the position at once";
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(frame(s), target);
    ASSERT_TRUE(waitUntilStopped(s));
    std::vector<HeardRun> runs = heardRuns();
    ASSERT_EQ(runs.size(), 2u) << describe(runs);
    EXPECT_EQ(runs[0].first, 0);
    // What was queued of the old position is dropped: far less than a buffer
    // plays on after the seek (400 ms of music were heard before it).
    EXPECT_LT(runs[0].last, static_cast<int64_t>(0.45 * 44100)) << describe(runs);
    // A flush may cost the first frames after it, less than a millisecond.
    EXPECT_NEAR(runs[1].first, static_cast<int64_t>(target), 44) << describe(runs);
    EXPECT_EQ(runs[1].last, 3 * 44100 - 1);
}

TEST_P(RealOutput, PauseHoldsThePositionAndResumeGoesOnFromIt)
{
    StreamHandle s = timecodeStream(2 * 44100);
    ASSERT_TRUE(play(s));
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(pause(s));
    uint64_t paused = frame(s);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(frame(s), paused);
    EXPECT_EQ(state(s), StreamState::Paused);
    ASSERT_TRUE(play(s));
    ASSERT_TRUE(waitUntilStopped(s));
    std::vector<HeardRun> runs = heardRuns();
    ASSERT_GE(runs.size(), 1u);
    // Resuming plays on from the paused position; at most what was on its way
    // to the ear when the pause came is heard twice.
    ASSERT_LE(runs.size(), 2u) << describe(runs);
    EXPECT_EQ(runs.front().first, 0);
    EXPECT_EQ(runs.back().last, 2 * 44100 - 1);
    if (runs.size() == 2) {
        EXPECT_NEAR(runs[1].first, static_cast<int64_t>(paused), 44) << describe(runs);
        EXPECT_GE(runs[0].last + 1, runs[1].first) << "no frame is skipped" << describe(runs);
        EXPECT_LT(runs[0].last - runs[1].first, 0.05 * 44100) << describe(runs);
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, RealOutput, ::testing::ValuesIn(outputs),
                         [](const ::testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

} // namespace
