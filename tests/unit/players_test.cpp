// Players on a real window (xvfb-run), a real Song through SDL's dummy audio
// driver and real track files; the wall clock comes from a fake tick source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "audio/clock.h"
#include "audio/song.h"
#include "audio_files.h"
#include "display_lock.h"
#include "player/demo_player.h"
#include "test_support.h"
#include "window/window.h"

namespace {

// Milliseconds the fake clock shows. SetUp starts it at 1000 and the expected times count from
// there, so a test that sets 3500 expects 2.5 s. Time stands still until a test changes this
// value, which lets the checks compare exact floats.
uint32_t fakeTicks = 0;

uint32_t readFakeTicks()
{
    return fakeTicks;
}

struct Key {
    int32_t row;
    float value;
    int8_t code;
};

// A track file as the sync editor writes it: count, then packed keys.
std::string trackFile(const std::vector<Key>& keys)
{
    std::string bytes;
    auto put = [&](const void* data, size_t size) { bytes.append(static_cast<const char*>(data), size); };
    int32_t count = static_cast<int32_t>(keys.size());
    put(&count, 4);
    for (const Key& key : keys) {
        // The fields go in one at a time because the struct has padding after its one-byte code. A
        // key takes 9 bytes in the file, so two keys with the count make 22 bytes; appending whole
        // structs would shift every key after the first.
        put(&key.row, 4);
        put(&key.value, 4);
        put(&key.code, 1);
    }
    return bytes;
}

// Remembers what the player asks of it; changes its own copy of the map.
class RecordingDemo : public DemoBase {
public:
    using DemoBase::DemoBase;

    void update(Window& target, float time) override
    {
        calls.push_back("update");
        updateWindow = &target;
        updateTime = time;
    }
    void render(float time, ParameterMap parameters) override
    {
        calls.push_back("render");
        renderTime = time;
        // The copy is taken before the two changes below, so `rendered` holds what the player
        // passed in. The changes then let a test check that the player's own map is untouched.
        rendered = parameters;
        parameters["camx"] = 99.0f;
        parameters["added"] = 1.0f;
    }

    // Callback names in the order they arrived. Tests compare the whole list, so a missing,
    // repeated or swapped call fails.
    std::vector<std::string> calls;
    Window* updateWindow = nullptr;
    float updateTime = -1;
    float renderTime = -1;
    ParameterMap rendered;
};

// Opens the player's insides to the tests.
class ProbePlayer : public ReleasePlayer {
public:
    using ReleasePlayer::ReleasePlayer;
    // The pointer stays owned by the player and is good only as long as the player lives.
    SyncDevice* device() { return syncDevice.get(); }
    bool isPlaying() const { return playing; }
};

const double songSeconds = 4.0;
// Length of the music file in frames. The end-of-music cases subtract from it to place the stream,
// so it has to match what SetUp writes.
const int64_t songFrames = static_cast<int64_t>(songSeconds * audio::deviceFrequency);

// Runs in a fresh directory holding data/sync/ and music/tune.wav.
class PlayersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a failed assertion leaves SetUp early, but TearDown still runs. That is why
        // TearDown copes with a null window and an empty oldCwd.
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        displayLock = std::make_unique<DisplayLock>();
        oldCwd = std::filesystem::current_path();
        // From here on the relative paths, such as data/sync and music/tune.wav, resolve inside
        // the temporary directory. The old directory has to be saved first so that TearDown can go
        // back.
        std::filesystem::current_path(dir.path());
        std::filesystem::create_directories("data/sync");
        std::filesystem::create_directories("music");
        const ToneFormat wav{"WAV", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2};
        ASSERT_TRUE(writeMusicFile("music/tune.wav", wav, songFrames));

        window = std::make_unique<Window>(Settings(320, 240, false, false, "ruvon players"));
        // SDL reads this variable when it opens audio, so it must be set before initializeSystem.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        fakeTicks = 1000;
        // The fake source and its starting value are in place before the system starts, so that
        // times are measured from tick 1000 and not from the real clock.
        setTickSource(&readFakeTicks);
        initializeSystem();
        song = std::make_unique<Song>("music/tune.wav", 120.0);
        demo = std::make_unique<RecordingDemo>(*window, *song);
        window->processEvents(); // the keyboard snapshots the players' Escape check reads
    }

    void TearDown() override
    {
        // The demo is built on the window and the song, so it goes first. The song goes before the
        // audio system is shut down, and the window goes last.
        demo.reset();
        song.reset();
        // Without a window SetUp never got as far as initializeSystem, so there is nothing to
        // clean up.
        if (window) {
            cleanupSystem();
            window.reset();
        }
        setTickSource(nullptr);
        if (!oldCwd.empty())
            std::filesystem::current_path(oldCwd);
    }

    void writeTrack(const std::string& name, const std::vector<Key>& keys)
    {
        // The name "camx" becomes data/sync/trak_camx.track, the path under which the player looks
        // for that parameter's track.
        dir.write("data/sync/trak_" + name + ".track", trackFile(keys));
    }

    // Puts the music at a whole frame, as a script's seek does.
    void moveMusicToFrame(int64_t frame)
    {
        // A failed assertion here returns from this helper only; the calling test is marked as
        // failed but carries on.
        ASSERT_TRUE(audio::setFramePosition(song->stream, static_cast<uint64_t>(frame)));
    }

    std::unique_ptr<DisplayLock> displayLock;
    TempDir dir;
    std::filesystem::path oldCwd;
    std::unique_ptr<Window> window;
    std::unique_ptr<Song> song;
    std::unique_ptr<RecordingDemo> demo;
};

TEST_F(PlayersTest, TrackValuesClockAndBeatAtRowSixteen)
{
    // Row 16 lies halfway between the keys at rows 0 and 32, so camx comes out halfway between 0
    // and 4, which is 2.
    writeTrack("camx", {{0, 0.0f, 1}, {32, 4.0f, 0}});
    ProbePlayer player(*window);
    player.loadDemo(demo.get());
    player.addParameter("camx");
    // One second at 120 beats a minute is 2 beats, while the ticks give 3500 - 1000 = 2500 ms.
    // Row, music and wall clock all differ, so a value taken from the wrong source shows up.
    song->seek(1.0);
    fakeTicks = 3500;

    ParameterMap& map = player.getParameterMap();
    player.updateSyncParams(16.0, map);
    EXPECT_EQ(map, (ParameterMap{{"camx", 2.0f}, {"p_time", 2.5f}, {"p_beat", 2.0f}}));
    EXPECT_EQ(sync_find_track(player.device(), "p_time"), -1) << "p_time was added after the tracks";

    // The second call gives the built-ins (empty) tracks but their values stay clock and beat.
    player.updateSyncParams(16.0, map);
    EXPECT_EQ(map, (ParameterMap{{"camx", 2.0f}, {"p_time", 2.5f}, {"p_beat", 2.0f}}));
    SyncDevice* device = player.device();
    ASSERT_GE(sync_find_track(device, "p_time"), 0);
    ASSERT_GE(sync_find_track(device, "p_beat"), 0);
    EXPECT_EQ(device->track_list[sync_find_track(device, "p_time")]->key_count, 0);
    // One track each for camx, p_time and p_beat; the second call added two and did not repeat
    // camx.
    EXPECT_EQ(device->track_count, 3);
}

TEST_F(PlayersTest, BeatFollowsTheMusicAndTimeTheWallClock)
{
    struct Case {
        double bpm;
        double seconds;
        uint32_t ticks;
        float beat;
        float time;
    } cases[] = {
        {120.0, 3.0, 1000, 6.0f, 0.0f}, // the wall clock has not moved: only the beat says 3 s
        {120.0, 3.0, 61000, 6.0f, 60.0f}, {90.0, 2.0, 1250, 3.0f, 0.25f},
        {120.0, 0.0, 4000, 0.0f, 3.0f},   {120.0, 0.25, 1000, 0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        // The tempo is fixed when a song is built, so each case gets its own song, demo and
        // player. The beat is seconds * bpm / 60: 2 s at 90 gives 3.
        Song tempo("music/tune.wav", c.bpm);
        RecordingDemo tempoDemo(*window, tempo);
        ReleasePlayer player(*window);
        player.loadDemo(&tempoDemo);
        tempo.seek(c.seconds);
        fakeTicks = c.ticks;
        player.updateSyncParams(0.0, player.getParameterMap());
        EXPECT_FLOAT_EQ(player.getParameterMap()["p_beat"], c.beat) << c.bpm << " bpm at " << c.seconds;
        EXPECT_FLOAT_EQ(player.getParameterMap()["p_time"], c.time) << c.ticks;
        EXPECT_FLOAT_EQ(player.getTime(), c.time);
    }
}

TEST_F(PlayersTest, WallClockSurvivesTheTickWrap)
{
    // The unsigned 32-bit difference 500 - 0xFFFFFC18 wraps round to 1500 ms. Widening either side
    // before subtracting would give a large negative time instead.
    startTick = 0xFFFFFC18u; // 1000 ms before the wrap
    fakeTicks = 500;
    ReleasePlayer player(*window);
    EXPECT_FLOAT_EQ(player.getTime(), 1.5f);
}

TEST_F(PlayersTest, AnotherMapGetsClockAndBeatWhileTrackValuesGoToThePlayer)
{
    writeTrack("camy", {{0, 7.0f, 0}});
    ReleasePlayer player(*window);
    player.loadDemo(demo.get());
    // The player is never given camy itself. The names to evaluate come from the map passed in,
    // yet the track value 7 lands in the player's own map and this one keeps its -1.
    ParameterMap other{{"camy", -1.0f}};
    fakeTicks = 2000;
    player.updateSyncParams(5.0, other);
    EXPECT_EQ(player.getParameterMap(), (ParameterMap{{"camy", 7.0f}}));
    EXPECT_EQ(other, (ParameterMap{{"camy", -1.0f}, {"p_time", 1.0f}, {"p_beat", 0.0f}}));
}

TEST_F(PlayersTest, TrackFileIsReadOnceForTheRun)
{
    writeTrack("fade", {{0, 3.0f, 0}});
    ReleasePlayer player(*window);
    player.loadDemo(demo.get());
    player.addParameter("fade");
    player.updateSyncParams(0.0, player.getParameterMap());
    // With the file gone, a second read could not give 3 again, so the value must come from the
    // track already loaded. A name without a file, as below, evaluates to 0.
    std::filesystem::remove("data/sync/trak_fade.track");
    player.updateSyncParams(0.0, player.getParameterMap());
    EXPECT_EQ(player.getParameterMap()["fade"], 3.0f);
    player.addParameter("missing");
    player.updateSyncParams(0.0, player.getParameterMap());
    EXPECT_EQ(player.getParameterMap()["missing"], 0.0f);
}

TEST_F(PlayersTest, WithoutDemoNothingIsEvaluatedOrPlayed)
{
    writeTrack("camx", {{0, 5.0f, 0}});
    ProbePlayer player(*window);
    player.addParameter("camx");
    testing::internal::CaptureStderr();
    player.updateSyncParams(0.0, player.getParameterMap());
    player.play();
    player.draw();
    player.update(); // Escape check only: no end-of-music check without a demo
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log,
              "DEBUG: currentDemo is null in DemoPlayer::updateSyncParams\n"
              "DEBUG: currentDemo is null in DemoPlayer::play\n");
    EXPECT_EQ(player.getParameterMap(), (ParameterMap{{"camx", 0.0f}}));
    // The missing demo is noticed before any track is looked up, so camx keeps its 0 although a
    // track file for it exists.
    EXPECT_EQ(player.device()->track_count, 0);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_TRUE(window->processEvents());
}

TEST_F(PlayersTest, LoadingNullWarnsAndLeavesNoDemo)
{
    ReleasePlayer player(*window);
    player.loadDemo(demo.get());
    testing::internal::CaptureStderr();
    // Null is stored like any other demo: the warning comes first, then the usual line with
    // address 0x0, and drawing does nothing afterwards.
    player.loadDemo(nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "WARNING: Loading a NULL demo to DemoPlayer\nINFO: DemoPlayer: loaded demo 0x0\n");
    player.draw();
    EXPECT_TRUE(demo->calls.empty()) << "the earlier demo is no longer played";

    testing::internal::CaptureStderr();
    player.loadDemo(demo.get());
    log = testing::internal::GetCapturedStderr();
    // The text takes 32 characters, a 64-bit address up to 16 more, then the newline and the
    // terminator: 50 at most.
    char expected[64];
    snprintf(expected, sizeof expected, "INFO: DemoPlayer: loaded demo 0x%" PRIxPTR "\n",
             reinterpret_cast<uintptr_t>(demo.get()));
    EXPECT_EQ(log, expected);
}

TEST_F(PlayersTest, ParameterListKeepsValuesAndWarnsOnAbsentRemoval)
{
    ReleasePlayer player(*window);
    // A reference to the player's live map, so the adds and removals below show through it without
    // fetching it again.
    ParameterMap& map = player.getParameterMap();
    player.addParameter("a");
    map["a"] = 3.5f;
    player.addParameter("a");
    EXPECT_EQ(map, (ParameterMap{{"a", 3.5f}})) << "adding an existing name keeps its value";

    testing::internal::CaptureStderr();
    player.removeParameter("zz");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: Trying to remove non-existent parameter zz\n");
    EXPECT_EQ(map, (ParameterMap{{"a", 3.5f}}));

    player.addParameter("b");
    player.removeParameter("a");
    EXPECT_EQ(map, (ParameterMap{{"b", 0.0f}}));
    player.clearParameters();
    EXPECT_TRUE(player.getParameterMap().empty());
}

TEST_F(PlayersTest, DrawUpdatesThenRendersACopyWithTheWallClock)
{
    ReleasePlayer player(*window);
    player.loadDemo(demo.get());
    // Drawing does not evaluate tracks or refresh the built-ins: p_time stays 0.5 in the map
    // although the clock passed to the demo says 1.25.
    player.getParameterMap() = {{"camx", 1.0f}, {"p_time", 0.5f}};
    fakeTicks = 2250;
    // The player is reached through the window, with which it registered when it was built; the
    // test does not call the player's draw itself.
    window->draw();
    EXPECT_EQ(demo->calls, (std::vector<std::string>{"update", "render"}));
    EXPECT_EQ(demo->updateWindow, window.get());
    EXPECT_FLOAT_EQ(demo->updateTime, 1.25f);
    EXPECT_FLOAT_EQ(demo->renderTime, 1.25f);
    EXPECT_EQ(demo->rendered, (ParameterMap{{"camx", 1.0f}, {"p_time", 0.5f}}));
    EXPECT_EQ(player.getParameterMap(), (ParameterMap{{"camx", 1.0f}, {"p_time", 0.5f}}))
        << "what the demo does to its copy stays there";
}

TEST_F(PlayersTest, PlayStartsTheMusic)
{
    ProbePlayer player(*window);
    player.loadDemo(demo.get());
    player.play();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(audio::state(song->stream), audio::StreamState::Playing);
}

// The margin is 0.01f widened to double, a hair under 0.01: 441 frames before the
// end is exactly 0.01 s and still plays, 440 frames before ends the run.
struct EndCase {
    int64_t framesBeforeEnd;
    bool ends;
};

// Names the case in test lists and failures, instead of its bytes.
void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.framesBeforeEnd << " frames before the end" << (c.ends ? ", ends" : ", plays on");
}

class EndOfMusicTest : public PlayersTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndOfMusicTest, ReleasePlayerEndsTheRunWithinTheFloatMarginOfTheEnd)
{
    ReleasePlayer player(*window);
    player.loadDemo(demo.get());
    // The music is not started, so the stream stays on this exact frame. With 440 frames left,
    // about 0.00998 s remain, which is under the margin.
    moveMusicToFrame(songFrames - GetParam().framesBeforeEnd);
    window->draw();
    // The end check happens during the draw above, and processEvents reports it by returning
    // false.
    EXPECT_EQ(window->processEvents(), !GetParam().ends);
    EXPECT_EQ(demo->calls, (std::vector<std::string>{"update", "render"})) << "the last frame is still drawn";
}

// The frame count serves as the test name, so the values must be distinct and not negative.
INSTANTIATE_TEST_SUITE_P(FramesBeforeEnd, EndOfMusicTest,
                         ::testing::Values(EndCase{44100, false}, EndCase{442, false}, EndCase{441, false},
                                           EndCase{440, true}, EndCase{1, true}, EndCase{0, true}),
                         [](const auto& info) { return std::to_string(info.param.framesBeforeEnd); });

TEST_F(PlayersTest, SecondPlayerReplacesTheFirst)
{
    Song otherSong("music/tune.wav", 120.0);
    RecordingDemo otherDemo(*window, otherSong);
    ReleasePlayer first(*window);
    first.loadDemo(demo.get());
    // Building the second player on the same window takes over its drawing, although the first
    // still exists and has a demo loaded.
    ReleasePlayer second(*window);
    second.loadDemo(&otherDemo);
    window->draw();
    EXPECT_TRUE(demo->calls.empty());
    EXPECT_EQ(otherDemo.calls, (std::vector<std::string>{"update", "render"}));
}

TEST_F(PlayersTest, PlainDemoBaseDrawsNothingAndGivesItsSong)
{
    DemoBase plain(*window, *song);
    EXPECT_EQ(&plain.getSong(), song.get());
    ReleasePlayer player(*window);
    player.loadDemo(&plain);
    // Added by name, p_time gets a track of its own on the first call; the clock value of 0.5 s is
    // still what ends up in the map.
    player.addParameter("p_time");
    fakeTicks = 1500;
    player.updateSyncParams(0.0, player.getParameterMap());
    window->draw();
    EXPECT_EQ(player.getParameterMap(), (ParameterMap{{"p_time", 0.5f}, {"p_beat", 0.0f}}));
    EXPECT_TRUE(window->processEvents());
}

TEST(ParameterMapTest, LookupsDoNotInsert)
{
    ParameterMap map{{"a", 1.5f}};
    EXPECT_EQ(getParamValue(map, "a"), 1.5);
    EXPECT_EQ(getParamValue(map, "b"), 0.0);
    EXPECT_EQ(checkParamExists(map, "b"), 0) << "reading an absent name does not create it";
    EXPECT_EQ(checkParamExists(map, "a"), 1);
    setParamValue(map, "b", 0.1f);
    EXPECT_EQ(checkParamExists(map, "b"), 1);
    EXPECT_EQ(getParamValue(map, "b"), static_cast<double>(0.1f)) << "widened, not rounded to 0.1";

    std::vector<std::string> keys{"stale", "entries"};
    EXPECT_EQ(getParamKeys(map, keys), 0);
    // Sorted because the test does not rely on the order in which the map yields its names. The
    // stale entries must be gone, so the vector is emptied before it is filled.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
    ParameterMap empty;
    EXPECT_EQ(getParamKeys(empty, keys), 0);
    EXPECT_TRUE(keys.empty());
}

// Escape pressed on the real window through the X server (xdotool's XTEST events).
class EscapeTest : public PlayersTest {
protected:
    // The key is held in the X server, not in this process, so it has to be released even when the
    // test fails halfway, or later tests would find Escape down.
    void TearDown() override
    {
        (void)!system("xdotool keyup Escape >/dev/null 2>&1");
        PlayersTest::TearDown();
    }

    static bool xdotool(const std::string& command)
    {
        // The time limit bounds the waits of --sync; running out of it gives a nonzero status and
        // so false.
        return system(("timeout 20 xdotool " + command + " >/dev/null").c_str()) == 0;
    }
};

TEST_F(EscapeTest, HeldEscapeEndsTheRunAfterTheFrameIsDrawn)
{
    ReleasePlayer player(*window);
    player.loadDemo(demo.get());
    window->draw();
    ASSERT_TRUE(window->processEvents()) << "nothing pressed yet";

    // A window another test opens may take the focus: focus ours and press again
    // until the key shows in the snapshot.
    bool down = false;
    for (int attempt = 0; attempt < 20 && !down; ++attempt) {
        // The pattern is anchored at both ends and must match the window title given in SetUp.
        ASSERT_TRUE(xdotool("search --sync --onlyvisible --name '^ruvon players$' windowfocus --sync"));
        ASSERT_TRUE(xdotool("keydown Escape"));
        // Each attempt polls for about a second, 200 times 5 ms, before focusing and pressing
        // again.
        for (int i = 0; i < 200 && !down; ++i) {
            SDL_Delay(5);
            // Refreshes the snapshot without the loop's own check, until the key shows.
            down = window->processEvents() && window->keyDown(SDL_SCANCODE_ESCAPE);
        }
    }
    ASSERT_TRUE(down);
    // The draw before the key press was recorded too; clearing leaves just the frame drawn while
    // Escape is held.
    demo->calls.clear();
    window->draw();
    EXPECT_EQ(demo->calls, (std::vector<std::string>{"update", "render"}));
    EXPECT_FALSE(window->processEvents());
}

} // namespace
