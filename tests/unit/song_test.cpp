// The Song on real music files through SDL's dummy audio driver.
#include "audio/song.h"

#include "audio/audio_system.h"
#include "audio_files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

namespace {

const ToneFormat wav44{"WAV", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2};
const ToneFormat vorbis44{"Ogg Vorbis", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2};

// Positions come back in whole frames of the device, so one frame is the tolerance for comparing a
// time with the seconds asked for.
const double frameSeconds = 1.0 / audio::deviceFrequency;

// A death test's child ends in exit(), past the fixture's destructor: its
// directory goes then.
void removeOnExit(const std::filesystem::path& path)
{
    // The handler given to atexit cannot capture, so the path sits in a static. It is constructed
    // before the handler is registered and therefore destroyed after the handler has run.
    static std::filesystem::path doomed;
    doomed = path;
    std::atexit([] {
        std::error_code ignored;
        // The error_code overload does not report failures by throwing. An exception leaving an
        // exit handler would terminate the child and spoil the exit code under test.
        std::filesystem::remove_all(doomed, ignored);
    });
}

class SongTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SDL picks its driver when audio is initialised, so the variable has to be set before
        // audioInit.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        audioInit();
        // The slash is needed because the source is put directly in front of the asset path, as
        // the log line checked in the first test shows.
        fsys::setAssetSource(fsys::SOURCE_DIR, dir.path().string() + "/");
    }
    void TearDown() override
    {
        // Songs local to a test body are already destroyed here. One that outlived this call would
        // end the process, since its stream could no longer be freed.
        cleanupSystem();
        fsys::setAssetSource(fsys::SOURCE_DIR, "");
    }

    // Writes music/<name> below the asset source and returns its path there.
    std::string music(const std::string& name, double seconds, const ToneFormat& format = wav44)
    {
        std::filesystem::create_directories(dir.path() / "music");
        std::string path = "music/" + name + format.extension;
        // 2.0 s at 44100 Hz gives 88200 frames, and 0.0 s gives a file without frames, which
        // FatalErrors uses. This is EXPECT because ASSERT needs a function returning void.
        EXPECT_TRUE(writeMusicFile(dir.path() / path, format, static_cast<int64_t>(seconds * format.sampleRate)));
        return path;
    }

    TempDir dir;
};

} // namespace

TEST_F(SongTest, LoadsThroughTheAssetSourceWithEightRowsPerBeat)
{
    std::string path = music("tune", 2.0, vorbis44);
    testing::internal::CaptureStderr();
    Song song(path, 120.0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "INFO: Loading song " + dir.path().string() + "/" + path + "\n");
    EXPECT_EQ(song.rows_per_beat, 8);
    EXPECT_EQ(song.getBPM(), 120.0);
    EXPECT_NE(song.stream, 0u);
    EXPECT_NEAR(song.getLength(), 2.0, frameSeconds);
    EXPECT_EQ(song.getTime(), 0.0);
    EXPECT_EQ(audio::state(song.stream), audio::StreamState::Stopped) << "does not start by itself";
}

TEST_F(SongTest, BeatsAndRowsFollowThePosition)
{
    std::string path = music("tune", 4.0);
    // A beat is seconds * bpm / 60 and a row is beat * rowsPerBeat: 3.0 s at 174 bpm is 8.7 beats,
    // and at 16 rows each that is row 139.2.
    struct Case {
        double bpm;
        int rowsPerBeat;
        double seconds;
        double beat;
        double row;
    } cases[] = {
        {120, 8, 1.0, 2.0, 16.0}, {120, 8, 0.25, 0.5, 4.0},   {120, 8, 0.0, 0.0, 0.0},
        {90, 4, 2.0, 3.0, 12.0},  {174, 16, 3.0, 8.7, 139.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        Song song(path, c.bpm, c.rowsPerBeat);
        // These times must fall on whole device frames. On others seek returns the frame below,
        // and this comparison would fail.
        EXPECT_DOUBLE_EQ(song.seek(c.seconds), c.seconds);
        EXPECT_NEAR(song.getBeat(), c.beat, 1e-9);
        EXPECT_NEAR(song.getRow(), c.row, 1e-9);
    }
}

TEST_F(SongTest, SetRowMovesToTheSecondsOfTheRow)
{
    std::string path = music("tune", 4.0);
    // The seconds are row / (bpm / 60 * rowsPerBeat): 33.5 / 16 = 2.09375 and 6 / (1.5 * 4) = 1.0.
    struct Case {
        double bpm;
        int rowsPerBeat;
        double row;
        double seconds;
    } cases[] = {
        {120, 8, 16.0, 1.0},
        {120, 8, 0.0, 0.0},
        {120, 8, 33.5, 2.09375},
        {90, 4, 6.0, 1.0},
        {140, 8, 37.0, 37.0 / (140.0 / 60.0 * 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        Song song(path, c.bpm, c.rowsPerBeat);
        song.setRow(c.row);
        EXPECT_NEAR(song.getTime(), c.seconds, frameSeconds);
        // EXPECT_NEAR accepts an error on either side, so this adds its direction. The 1e-12 only
        // absorbs floating point noise.
        EXPECT_LE(song.getTime(), c.seconds + 1e-12) << "rounded down to a frame";
        // The row read back is the row set, up to one frame of the stream.
        double rowsPerFrame = c.bpm / 60.0 * c.rowsPerBeat * frameSeconds;
        EXPECT_NEAR(song.getRow(), c.row, rowsPerFrame);
    }
}

TEST_F(SongTest, SeekReturnsThePositionReadBack)
{
    Song song(music("tune", 2.0), 120.0);
    // A time between two frames, so that the position read back has to differ from the request.
    double requested = 0.1234567;
    double got = song.seek(requested);
    EXPECT_NE(got, requested);
    EXPECT_DOUBLE_EQ(got, std::floor(requested * audio::deviceFrequency) / audio::deviceFrequency);
    EXPECT_EQ(song.getTime(), got);
    // A move outside the music is refused: the position stays.
    EXPECT_EQ(song.seek(5.0), got);
    EXPECT_EQ(song.seek(-1.0), got);
    EXPECT_EQ(song.seek(NAN), got);
    // The length itself is still a valid target: the range for a seek includes its end.
    EXPECT_DOUBLE_EQ(song.seek(song.getLength()), song.getLength());
}

TEST_F(SongTest, PauseKeepsThePositionAndPlayResumes)
{
    Song song(music("tune", 5.0), 120.0);
    song.play();
    std::this_thread::sleep_for(200ms);
    song.pause();
    double pausedAt = song.getTime();
    // Playback runs in real time on another thread, so the bound lies far below the 200 ms slept
    // to allow for a slow start.
    EXPECT_GT(pausedAt, 0.05);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(song.getTime(), pausedAt);

    song.toggle(); // no effect, paused or playing
    EXPECT_EQ(audio::state(song.stream), audio::StreamState::Paused);
    EXPECT_EQ(song.getTime(), pausedAt);

    song.play();
    std::this_thread::sleep_for(100ms);
    double resumed = song.getTime();
    // A restart from zero would read about 0.1 s here, below the pause at about 0.2 s. The upper
    // bound catches a jump ahead.
    EXPECT_GT(resumed, pausedAt);
    EXPECT_LT(resumed, pausedAt + 1.0) << "resumed, not restarted";
    song.toggle();
    EXPECT_EQ(audio::state(song.stream), audio::StreamState::Playing);

    song.stop();
    double stoppedAt = song.getTime();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(song.getTime(), stoppedAt);
    // Playing after a stop goes on from the stopped position, so stop must not rewind.
    song.play();
    std::this_thread::sleep_for(50ms);
    EXPECT_GT(song.getTime(), stoppedAt);
}

TEST_F(SongTest, PlayAfterSetRowStartsThere)
{
    Song song(music("tune", 5.0), 120.0);
    // At 120 bpm and eight rows per beat there are 16 rows per second, so row 48 is beat 6.
    song.setRow(48); // 3.0 s
    song.play();
    std::this_thread::sleep_for(50ms);
    EXPECT_GE(song.getTime(), 3.0);
    EXPECT_LT(song.getTime(), 3.5);
    EXPECT_GE(song.getBeat(), 6.0);
}

TEST_F(SongTest, EndOfMusicIsReachedAndHeld)
{
    Song song(music("short", 0.3), 120.0);
    song.play();
    // The release player's test: the position reaches the length less 0.01 s.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // 0.01f widened to double is slightly less than the double 0.01, so the cast keeps the exact
    // threshold.
    while (song.getTime() < song.getLength() - double(0.01f) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_GE(song.getTime(), song.getLength() - double(0.01f));
    // The position gets within 0.01 s of the end while the stream is still playing, so the state
    // needs its own wait. Both loops share one deadline, which turns a hang into a failure.
    while (audio::state(song.stream) == audio::StreamState::Playing && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(audio::state(song.stream), audio::StreamState::Stopped);
    EXPECT_EQ(song.getTime(), song.getLength());
}

TEST_F(SongTest, FailedPlayWarnsAndChangesNothing)
{
    Song song(music("tune", 1.0), 120.0);
    song.seek(0.5);
    audio::StreamHandle stream = song.stream;
    cleanupSystem(); // the stream is gone with the device
    testing::internal::CaptureStderr();
    song.play();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "WARNING: Couldn't play channel in stream " + std::to_string(stream) + "\n");
    EXPECT_EQ(song.stream, stream);
    // Song's destructor would otherwise try to free a stream that went with the device, and that
    // is fatal, as the last case of FatalErrors shows.
    song.stream = 0; // nothing left to free
    audioInit();     // for TearDown
}

TEST_F(SongTest, FatalErrors)
{
    // In this style the child runs the test binary again from its start, so it builds a fixture
    // and a temporary directory of its own. That is why each child calls removeOnExit.
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the device thread does not survive a fork
    std::string tune = music("tune", 0.2);
    // The tags of a WAV file are there but no valid format chunk follows, so the file opens and
    // the stream cannot be created.
    dir.write("music/noise.wav", "RIFF....WAVEfmt this is not a wave file at all");
    EXPECT_EXIT(
        {
            removeOnExit(dir.path());
            Song("music/noise.wav", 120.0);
        },
        ::testing::ExitedWithCode(1), "FATAL: Couldn't create stream\n");
    // A header that is music with no sound after it: the decode in the
    // background finds out, and the first call that needs the sound says so.
    std::string empty = music("empty", 0.0, vorbis44);
    EXPECT_EXIT(
        {
            removeOnExit(dir.path());
            Song song(empty, 120.0);
            song.getLength();
        },
        ::testing::ExitedWithCode(1), "does not play: no audio frames\nFATAL: Couldn't create stream\n");
    EXPECT_EXIT(
        {
            removeOnExit(dir.path());
            Song("music/missing.ogg", 120.0);
        },
        ::testing::ExitedWithCode(1), "FATAL: Couldn't open file .*missing.ogg");
    // The source is switched in the child only, so the parent's fixture keeps reading from the
    // directory.
    EXPECT_EXIT(
        {
            removeOnExit(dir.path());
            fsys::setAssetSource(fsys::SOURCE_ZIP, "");
            Song(tune, 120.0);
        },
        ::testing::ExitedWithCode(1), "FATAL: Invalid file source type!");
    // The system is closed while the song is alive. The error comes at the end of the block, when
    // the destructor frees the stream.
    EXPECT_EXIT(
        {
            removeOnExit(dir.path());
            Song song(tune, 120.0);
            cleanupSystem();
        },
        ::testing::ExitedWithCode(1), "FATAL: Couldn't free stream\n");
}
