// The real-time outputs that know their whole path, PulseAudio's and ALSA's
// (through ALSA's pulse plugin), each playing into a private PulseAudio
// server's null sink while its monitor records what a listener would hear.
// The music is a timecode, so the recording says exactly which frames were
// heard and in what order.
#include "audio/audio_device.h"
#include "pulse_server.h"
#include "test_support.h"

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
    // How far ahead of the ear the position may be in the first second after
    // a start: a pause then drops that much unheard. Through ALSA's pulse
    // plugin the sink's latency is known only as well as the plugin's first
    // words after a start, a few milliseconds on a loaded machine; PulseAudio's
    // own timing is exact.
    int64_t earlyEstimateFrames;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const OutputCase& c, std::ostream* os)
{
    *os << c.name;
}

const OutputCase outputs[] = {
    {"Pulse", pulseOutput, 0},
    {"AlsaThroughPulsePlugin", alsaOutput, 221},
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

// After a start, seek or pause the output drops what is queued and the sink
// renders again from its read index; the monitor has already passed on what
// the sink rendered before, up to the sink's latency (half a millisecond
// here), so the first frames of the new audio may be missing from it.
const int64_t monitorSlack = 44;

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

    uint64_t frame(StreamHandle s) { return framePosition(s); }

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

TEST_P(RealOutput, TheMusicIsHeardOnceInOrderToItsLastFrameAndThePositionEndsAtTheLength)
{
    const uint32_t frames = 44100;
    StreamHandle s = timecodeStream(frames);
    ASSERT_NE(s, 0u);
    ASSERT_TRUE(play(s));
    ASSERT_TRUE(waitUntilStopped(s));
    EXPECT_EQ(frame(s), frames);
    std::vector<HeardRun> runs = heardRuns();
    ASSERT_EQ(runs.size(), 1u) << "gaps or repeats:" << describe(runs);
    EXPECT_LE(runs[0].first, monitorSlack);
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
    const uint64_t before = frame(s);
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(setFramePosition(s, target));
    // At once: the new run may already be heard by the time the position is
    // read (the mixer, the server and the scheduler all come in between),
    // but by no more than the time that passed.
    const uint64_t after = frame(s);
    double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_GE(after + monitorSlack, target) << "the seek is the position at once";
    EXPECT_LE(after, target + monitorSlack + static_cast<uint64_t>(passed * 44100))
        << "the seek is the position at once";
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(frame(s), target);
    ASSERT_TRUE(waitUntilStopped(s));
    std::vector<HeardRun> runs = heardRuns();
    ASSERT_EQ(runs.size(), 2u) << describe(runs);
    EXPECT_LE(runs[0].first, monitorSlack);
    // What was queued of the old position is dropped: far less than the
    // output's queue plays on after the seek.
    EXPECT_LT(runs[0].last, static_cast<int64_t>(before + 0.05 * 44100)) << describe(runs);
    EXPECT_NEAR(runs[1].first, static_cast<int64_t>(target), monitorSlack) << describe(runs);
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
    EXPECT_LE(runs.front().first, monitorSlack);
    EXPECT_EQ(runs.back().last, 2 * 44100 - 1);
    if (runs.size() == 2) {
        EXPECT_NEAR(runs[1].first, static_cast<int64_t>(paused), monitorSlack) << describe(runs);
        EXPECT_GE(runs[0].last + 1 + monitorSlack + GetParam().earlyEstimateFrames, runs[1].first)
            << "no frame is skipped" << describe(runs);
        EXPECT_LT(runs[0].last - runs[1].first, 0.05 * 44100) << describe(runs);
    }
}

TEST_P(RealOutput, WhenTheServerGoesAwayTheMusicGoesOnUnheardToItsEnd)
{
    const uint32_t frames = 2 * 44100;
    StreamHandle s = timecodeStream(frames);
    ASSERT_TRUE(play(s));
    std::this_thread::sleep_for(500ms);
    monitor.stop();
    server.stop();
    uint64_t lost = frame(s);
    std::this_thread::sleep_for(500ms);
    EXPECT_GT(frame(s), lost + 0.3 * 44100) << "the position keeps moving in real time";
    ASSERT_TRUE(waitUntilStopped(s)) << "and reaches the end";
    EXPECT_EQ(frame(s), frames);
}

INSTANTIATE_TEST_SUITE_P(Outputs, RealOutput, ::testing::ValuesIn(outputs),
                         [](const ::testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

// Sets an environment variable for a scope (null unsets it), then puts it back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = getenv(name))
            old_ = old;
        had_ = getenv(name) != nullptr;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

struct ChoiceCase {
    const char* name;
    const char* ruvonAudio;
    const char* sdlDriver;
    bool serverReachable;
    const char* alsaDevice;
    const char* expected; // start of the output's name; null: nothing opens
};

void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

const ChoiceCase choices[] = {
    {"FirstThatOpensIsPulse", nullptr, nullptr, true, "null", "PulseAudio"},
    {"WithoutAServerAlsaIsNext", nullptr, nullptr, false, "null", "ALSA"},
    {"SdlDriverSetMeansSdl", nullptr, "dummy", true, "null", "SDL"},
    {"NamedPulse", "pulse", "dummy", true, "null", "PulseAudio"},
    {"NamedAlsa", "alsa", "dummy", true, "pulse", "ALSA"},
    {"NamedAlsaDeviceThatDoesNotOpen", "alsa", "dummy", false, "pulse", nullptr},
    {"NamedSdl", "sdl", "dummy", true, "null", "SDL"},
    {"NamedPulseWithoutAServerDoesNotFallBack", "pulse", "dummy", false, "null", nullptr},
    {"UnknownNameOpensNothing", "jack", "dummy", true, "null", nullptr},
};

class OutputChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(OutputChoice, OpensTheOutputItShould)
{
    const ChoiceCase& c = GetParam();
    PulseServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    ScopedEnv audio("RUVON_AUDIO", c.ruvonAudio);
    ScopedEnv driver("SDL_AUDIODRIVER", c.sdlDriver);
    // ALSA's pulse plugin needs the server too; its null device always opens.
    ScopedEnv pulse("PULSE_SERVER", c.serverReachable ? nullptr : "unix:/nonexistent");
    ScopedEnv alsa("RUVON_ALSA_DEVICE", c.alsaDevice);
    bool opened = openDevice(deviceFrequency);
    if (!c.expected) {
        EXPECT_FALSE(opened);
        return;
    }
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(openOutput()->name()).rfind(c.expected, 0), 0u) << openOutput()->name();
    closeDevice();
}

INSTANTIATE_TEST_SUITE_P(Environments, OutputChoice, ::testing::ValuesIn(choices),
                         [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

// The real program plays the end of its music through PulseAudio: every frame
// from the start point to the end is heard once, in order, and it exits 0.
class ProgramThroughPulse : public DisplayTempDirTest {};

TEST_F(ProgramThroughPulse, PlaysTheMusicToItsEndWithoutABreak)
{
    PulseServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    MonitorRecorder monitor(server);
    ASSERT_TRUE(monitor.recording());
    const double seconds = 6, start = 4;
    writeTimecodeDataTree(std::filesystem::path(getenv("RUVON_SOURCE_DIR")) / "data", dir.path(), seconds);
    ScopedEnv audio("RUVON_AUDIO", "pulse");
    ScopedEnv driver("SDL_AUDIODRIVER", nullptr);
    std::string command = std::string(getenv("RUVON_BINARY_DIR")) + "/karvelin --window 320x180 --start "
        + std::to_string(start) + " > run.log 2>&1";
    int status = system(command.c_str());
    std::this_thread::sleep_for(200ms);
    monitor.stop();
    std::string log = readFile(dir.path() / "run.log");
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("INFO: Audio output: PulseAudio"), std::string::npos) << log;
    std::vector<HeardRun> runs = runsOf(readTimecode(monitor.samples()));
    ASSERT_EQ(runs.size(), 1u) << describe(runs);
    EXPECT_NEAR(runs[0].first, start * 44100, monitorSlack) << describe(runs);
    EXPECT_EQ(runs[0].last, seconds * 44100 - 1);
}

} // namespace
