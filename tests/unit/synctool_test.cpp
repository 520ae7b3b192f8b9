// The timeline compiler: text to track files, read back by the engine's own
// track loader; the committed timeline against the committed track files.
#include <cfloat>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../tools/music/score.h"
#include "sync/data.h"
#include "sync/timeline.h"
#include "sync/track.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// With four rows per beat, 2b is row 8. There is no bpm line, which parseTimeline accepts and
// readTimeline refuses. Other tests edit this text by searching for exact strings such as "2b
// 5", so a change of spacing breaks them.
const char* kSmallTimeline = R"(
# every interpolation, beats and rows mixed
rows_per_beat 4
track held
  0      2     hold     # a comment after a key
  2b     5     hold
track ramps
  0      0     linear
  8      1     smooth
  16     0     ramp
  24     1     hold
track one
  -3     7.25  linear
)";

struct ValueCase {
    const char* track;
    double row;
    float expected;
};

TEST(SynctoolTest, CompiledTracksReadBackThroughTheEngine)
{
    TempDir dir;
    // Writes trak_<name>.track into the directory, which is the path the engine forms from the
    // base path "trak" opened next.
    writeTracks(parseTimeline(kSmallTimeline), dir.path());
    // The temporary string ends with this statement, which works because the device copies its
    // base path.
    SyncDevice* device = sync_open_device((dir.path() / "trak").string().c_str());
    ASSERT_NE(device, nullptr);

    // Row 10 is a quarter into the smooth fall from 1 to 0: 0.25 * 0.25 * 2.5 = 5/32 has gone. Row
    // 20 is halfway up the ramp, which is quadratic: 0.5 * 0.5 = 0.25. "absent" has no file and
    // reads as 0.
    const ValueCase cases[] = {
        {"held", -1.0, 2.0f},
        {"held", 7.9, 2.0f},
        {"held", 8.0, 5.0f},
        {"held", 100.0, 5.0f},
        {"ramps", 4.0, 0.5f},
        {"ramps", 12.0, 0.5f},
        {"ramps", 10.0, 1.0f - 5.0f / 32.0f},
        {"ramps", 20.0, 0.25f},
        {"ramps", 24.0, 1.0f},
        {"ramps", 30.0, 1.0f},
        {"one", -50.0, 7.25f},
        {"one", 50.0, 7.25f},
        {"absent", 3.0, 0.0f},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(std::string(c.track) + " at row " + std::to_string(c.row));
        EXPECT_FLOAT_EQ(sync_track_value(sync_track_for(device, c.track), c.row), c.expected);
    }
    sync_close_device(device);
}

// A rewrite while the demo reads the tracks: only changed files are replaced,
// nothing is left beside them, and tracks no longer listed go.
TEST(SynctoolTest, RewritingReplacesOnlyWhatChanged)
{
    TempDir dir;
    writeTracks(parseTimeline(kSmallTimeline), dir.path());
    const fs::path held = dir.path() / "trak_held.track";
    const fs::path ramps = dir.path() / "trak_ramps.track";
    // Set back by an hour, so a rewrite shows even where file times are coarse.
    const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(held, old);
    fs::last_write_time(ramps, old);

    std::string edited = kSmallTimeline;
    // The 8 characters replaced are "2b", five spaces and "5".
    edited.replace(edited.find("2b     5"), 8, "2b     6");
    // Cuts from the last track to the end of the text, so that track is no longer listed and its
    // file has to go.
    edited.erase(edited.find("track one"));
    // The two changes are the held track rewritten and the file of "one" removed. The unchanged
    // ramps track does not count.
    EXPECT_EQ(writeTracks(parseTimeline(edited), dir.path()), 2u);

    EXPECT_NE(fs::last_write_time(held), old);
    EXPECT_EQ(fs::last_write_time(ramps), old);
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    // The exact set of names also shows that no temporary file was left behind.
    EXPECT_EQ(names, (std::set<std::string>{"trak_held.track", "trak_ramps.track"}));
    EXPECT_EQ(decodeTrack("held", readBytes(held)).keys.back().value, 6.0f);
}

TEST(SynctoolTest, BeatsBecomeRowsAndCodesFollowTheNames)
{
    Timeline timeline = parseTimeline(kSmallTimeline);
    ASSERT_EQ(timeline.rowsPerBeat, 4);
    ASSERT_EQ(timeline.tracks.size(), 3u);
    EXPECT_EQ(timeline.tracks[0].keys[1], (TimelineKey{8, 5.0f, 0}));
    // The names map to the codes in the file: hold 0, linear 1, smooth 2, ramp 3.
    const std::vector<TimelineKey> ramps = {{0, 0, 1}, {8, 1, 2}, {16, 0, 3}, {24, 1, 0}};
    EXPECT_EQ(timeline.tracks[1].keys, ramps);
    // Without a rows_per_beat line a beat has 8 rows, so 1.5b is row 12.
    EXPECT_EQ(parseTimeline("track a\n 1.5b 0 hold\n").tracks[0].keys[0].row, 12);
}

TEST(SynctoolTest, FileLayoutIsCountThenPackedKeys)
{
    // The second row is lower than the first: encodeTrack writes the keys as given and leaves the
    // check of their order to others. Row -2 is stored in two's complement as fe ff ff ff.
    TimelineTrack track{"x", {{1, 1.0f, 2}, {-2, -0.5f, 3}}};
    // The length, 4 + 2 * 9 = 22, has to be stated, because the bytes contain zeros and a plain C
    // string would end at the first one.
    const std::string expected("\x02\x00\x00\x00"
                               "\x01\x00\x00\x00"
                               "\x00\x00\x80\x3f"
                               "\x02"
                               "\xfe\xff\xff\xff"
                               "\x00\x00\x00\xbf"
                               "\x03",
                               22);
    EXPECT_EQ(encodeTrack(track), expected);
    EXPECT_EQ(encodeTrack({"empty", {}}), std::string(4, '\0'));
    EXPECT_EQ(trackFileName("camx"), "trak_camx.track");
}

TEST(SynctoolTest, DumpReadsBackAsTheSameTrack)
{
    // Binding the loop to the tracks member keeps the temporary timeline alive until the loop
    // ends.
    for (const TimelineTrack& track : parseTimeline(kSmallTimeline).tracks) {
        TimelineTrack decoded = decodeTrack(track.name, encodeTrack(track));
        EXPECT_EQ(decoded, track);
        // formatTrack gives the text of a single track, so the tempo line is put in front. It must
        // precede the first track, or the parser refuses it.
        Timeline again = parseTimeline("rows_per_beat 4\n" + formatTrack(decoded));
        ASSERT_EQ(again.tracks.size(), 1u);
        EXPECT_EQ(again.tracks[0], track);
    }
}

TEST(SynctoolTest, MalformedTrackFilesAreRefused)
{
    // A valid file of 22 bytes, made unusable below by dropping one byte or adding one. The four
    // ff bytes are a count of -1.
    const std::string twoKeys = encodeTrack({"x", {{0, 1, 0}, {1, 2, 0}}});
    const std::string bad[] = {"", "\x01\x00", twoKeys.substr(0, twoKeys.size() - 1), twoKeys + "!",
                               std::string("\xff\xff\xff\xff", 4)};
    for (const std::string& bytes : bad)
        EXPECT_THROW(decodeTrack("x", bytes), TimelineError) << bytes.size() << " bytes";
}

struct ErrorCase {
    const char* text;
    const char* message; // part of the error, with its line
};

TEST(SynctoolTest, MalformedTimelinesNameTheLine)
{
    const ErrorCase cases[] = {
        {"0 1 hold\n", "line 1: a key before the first track"},
        {"track a\n0 1\n", "line 2: a key is"},
        {"track a\n0 1 cubic\n", "line 2: unknown interpolation: cubic"},
        {"track a\n0 one hold\n", "line 2: not a number: one"},
        {"track a\n0.5 1 hold\n", "line 2: not a whole row: 0.5"},
        {"track a\n0.01b 1 hold\n", "line 2: not a whole row"},
        {"track a\n8 1 hold\n\n8 2 hold\n", "line 4: rows of a must increase"},
        {"track a\n9 1 hold\n8 2 hold\n", "line 3: rows of a must increase"},
        {"track a\ntrack a\n", "line 2: track a appears twice"},
        {"track fog\ntrack Fog\n", "line 2: track Fog appears twice, as fog (names that differ only in case"},
        {"track a\ntrack aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
         "line 2: a track needs one name of letters, digits and underscores, at most 64"},
        {"track a/b\n", "line 1: a track needs one name"},
        {"track\n", "line 1: a track needs one name"},
        {"track a\nrows_per_beat 4\n", "line 2: rows_per_beat"},
        {"rows_per_beat 0\n", "line 1: rows_per_beat must be"},
        {"bpm 0\n", "line 1: bpm must be a positive number"},
        {"bpm -120\n", "line 1: bpm must be a positive number"},
        {"bpm Inf\n", "line 1: not a number: Inf"},
        {"bpm 120 8\n", "line 1: bpm takes one number"},
        {"track a\nbpm 120\n", "line 2: bpm takes one number and comes before the tracks"},
        // Tempos the engine cannot play at, and rows and values the track files cannot hold.
        {"bpm 1e308\n", "line 1: bpm must be a positive number from 1 to 1000: 1e308"},
        {"bpm 0.5\n", "line 1: bpm must be a positive number from 1 to 1000"},
        {"rows_per_beat 2147483648\n", "line 1: rows_per_beat must be a positive whole number from 1 to 1000"},
        {"rows_per_beat 1e12\ntrack a\n1 1 hold\n", "line 1: rows_per_beat must be"},
        {"rows_per_beat 2.5\n", "line 1: rows_per_beat must be"},
        {"track a\n1e10 1 hold\n", "line 2: row out of range: 1e10 (rows are whole numbers from -2147483648"},
        {"track a\n-2147483649 1 hold\n", "line 2: row out of range"},
        {"rows_per_beat 1000\ntrack a\n3000000b 1 hold\n", "line 3: row out of range: 3000000b"},
        {"track a\n0 1e39 hold\n", "line 2: value out of range: 1e39 (values are finite in single precision"},
        {"track a\n0 -3.5e38 hold\n", "line 2: value out of range"},
        // Halfway to the next power of two rounds to inf; just below it, to the largest float.
        {"track a\n0 3.40282357e38 hold\n", "line 2: value out of range"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseTimeline(c.text);
            // Reached only when the parser throws nothing. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const TimelineError& error) {
            // Looks for a part of the message, so the table can leave out the rest of a long one.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(SynctoolTest, RowsAndValuesAtTheLimitsOfTheFileFormat)
{
    // Both tempo numbers sit on their upper limit of 1000, which is included, and the rows are the
    // lowest and highest an int32 holds.
    Timeline timeline = parseTimeline("bpm 1000\nrows_per_beat 1000\ntrack a\n"
                                      "-2147483648 -3.4e38 hold\n2147483647 3.4e38 hold\n");
    EXPECT_EQ(timeline.bpm, 1000.0);
    EXPECT_EQ(timeline.rowsPerBeat, 1000);
    const std::vector<TimelineKey> keys = {{INT32_MIN, -3.4e38f, 0}, {INT32_MAX, 3.4e38f, 0}};
    EXPECT_EQ(timeline.tracks[0].keys, keys);
    // The largest float as the shortest text gives it, which is a little over it.
    EXPECT_EQ(parseTimeline("track a\n0 3.4028235e38 hold\n1 -3.4028235e+38 hold\n").tracks[0].keys,
              (std::vector<TimelineKey>{{0, FLT_MAX, 0}, {1, -FLT_MAX, 0}}));
}

// The main script's tempo and the compiler's are one reading of the same lines.
TEST(SynctoolTest, TempoIsReadAsTheCompilerReadsIt)
{
    const char* texts[] = {
        "bpm 120\nrows_per_beat 8\ntrack a\n",
        "# a comment\nbpm 90.5   # slow\ntrack a\n0 1 hold\n",
        "rows_per_beat 4\nbpm 1\n",
        "bpm 1000\nrows_per_beat 1000\n",
        "bpm 140\n",
        "track a\n",
        "bpm 0\n",
        "bpm -120\n",
        "bpm nan\n",
        "bpm 1e308\n",
        "rows_per_beat 0\n",
        "rows_per_beat 2147483648\n",
        "bpm 120 8\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // An empty string stands for "accepted", so the one comparison of messages also catches a
        // text that only one of the readers refuses.
        std::string compiled, read;
        Timeline timeline;
        Tempo tempo;
        try {
            timeline = parseTimeline(text);
        } catch (const TimelineError& error) {
            compiled = error.what();
        }
        try {
            tempo = parseTempo(text);
        } catch (const TimelineError& error) {
            read = error.what();
        }
        EXPECT_EQ(read, compiled);
        // After a refusal both structs still hold their initial values, so comparing them would
        // say nothing.
        if (compiled.empty()) {
            EXPECT_EQ(tempo.bpm, timeline.bpm);
            EXPECT_EQ(tempo.rowsPerBeat, timeline.rowsPerBeat);
        }
    }
    // Only the lines before the first track are the tempo.
    EXPECT_EQ(parseTempo("bpm 100\ntrack a\n0 x hold\nbpm 0\n").bpm, 100.0);
}

// A timeline file cut short or emptied by mistake never compiles into no
// tracks, and a tempo must be there; the errors name the file.
TEST(SynctoolTest, IncompleteOrUnreadableTimelineFilesAreRefused)
{
    TempDir dir;
    const ErrorCase cases[] = {
        {"", "timeline.txt: no bpm line before the first track"},
        {"bpm 120\nrows_per_beat 8\n", "timeline.txt: no tracks"},
        {"rows_per_beat 8\ntrack a\n0 1 hold\n", "timeline.txt: no bpm line before the first track"},
        {"bpm 120\ntrack a\n0 1 wobble\n", "timeline.txt:3: unknown interpolation: wobble"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.text);
        fs::path path = dir.write("timeline.txt", c.text);
        try {
            readTimeline(path);
            ADD_FAILURE() << "accepted";
        } catch (const TimelineError& error) {
            // The path is also kept in a field of its own, apart from the message.
            EXPECT_EQ(error.file, path.string());
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    // A tempo needs no tracks, so this text passes here while readTimeline would refuse it. The
    // bpm line is required by both.
    EXPECT_EQ(readTempo(dir.write("tempo.txt", "bpm 99\n")).bpm, 99.0);
    EXPECT_THROW(readTempo(dir.write("tempo.txt", "rows_per_beat 8\n")), TimelineError);
    fs::create_directory(dir.path() / "folder.txt");
    for (const auto& [name, message] :
         {std::pair{"folder.txt", ": a directory, not a file"}, std::pair{"missing.txt", ": no such file"}}) {
        try {
            readTempo(dir.path() / name);
            ADD_FAILURE() << name << " accepted";
        } catch (const TimelineError& error) {
            // Compared in full, so nothing may follow the reason and the path must be the one
            // passed in.
            EXPECT_EQ(error.what(), (dir.path() / name).string() + message);
        }
    }
}

// All or nothing: a track file that cannot be written leaves every old file
// as it was and nothing beside them.
TEST(SynctoolTest, AFailedWriteKeepsEveryOldTrackFile)
{
    TempDir dir;
    writeTracks(parseTimeline(kSmallTimeline), dir.path());
    // File names mapped to contents: one comparison at the end finds files changed, lost or added.
    std::map<std::string, std::string> before;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
        before[entry.path().filename().string()] = readBytes(entry.path());

    std::string edited = kSmallTimeline;
    edited.replace(edited.find("2b     5"), 8, "2b     6"); // held, written first
    // The failure must come after the new content of held has been prepared. If the first file
    // failed, the test could not show that earlier work is undone.
    edited.replace(edited.find("7.25"), 4, "7.5");          // one, written last
    // A directory takes the name that the new file for "one" needs. It has an entry inside, so a
    // plain remove cannot clear it away.
    fs::create_directories(dir.path() / "trak_one.track.new" / "in_the_way");
    EXPECT_THROW(writeTracks(parseTimeline(edited), dir.path()), TimelineError);

    std::map<std::string, std::string> after;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
        if (entry.is_regular_file())
            after[entry.path().filename().string()] = readBytes(entry.path());
    EXPECT_EQ(after, before);
}

// The committed data: what the demo plays must be what the timeline says.
class CommittedTimelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* source = std::getenv("RUVON_SOURCE_DIR");
        // The variable names the source tree, so "data" is appended. The compiled-in path is the
        // data directory already.
        syncDir = (source ? fs::path(source) / "data" : fs::path(KARVELIN_DATA_DIR)) / "sync";
        timeline = parseTimeline(readFile(syncDir / "timeline.txt"));
    }

    // The parser refuses a repeated name, so there is at most one match. The pointer leads into
    // the fixture's timeline and is null when no track has the name.
    const TimelineTrack* find(const std::string& name) const
    {
        for (const TimelineTrack& track : timeline.tracks)
            if (track.name == name)
                return &track;
        return nullptr;
    }

    fs::path syncDir;
    Timeline timeline;
};

TEST_F(CommittedTimelineTest, TrackFilesAreTheCompiledTimeline)
{
    // With no tracks the loop below would check nothing and still pass.
    ASSERT_FALSE(timeline.tracks.empty());
    EXPECT_EQ(timeline.rowsPerBeat, 8);
    // The music generator cannot read the timeline at build time: its tempo is checked here.
    EXPECT_EQ(timeline.bpm, kBpm) << "tools/music/score.h and the timeline disagree on the tempo";
    // The loop finds files that are stale or lacking. Comparing the two sets also finds track
    // files whose track has left the timeline.
    std::set<std::string> expected, present;
    for (const TimelineTrack& track : timeline.tracks) {
        expected.insert(trackFileName(track.name));
        EXPECT_EQ(readFile(syncDir / trackFileName(track.name)), encodeTrack(track))
            << track.name << " is stale: run make sync";
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(syncDir))
        if (entry.path().extension() == ".track")
            present.insert(entry.path().filename().string());
    EXPECT_EQ(present, expected);
}

TEST_F(CommittedTimelineTest, EveryParameterTheFrameReadsHasKeys)
{
    // The engine reads an absent track as a quiet 0 without logging, so a misspelt or deleted name
    // would otherwise show only as a wrong picture.
    for (const char* name : {"scene", "camx", "camy", "camz", "camdist", "rot", "targetheight", "targetz", "light_x",
                             "light_y", "light_z", "light_target_y", "light_falloff", "particle_a"}) {
        const TimelineTrack* track = find(name);
        ASSERT_NE(track, nullptr) << name;
        EXPECT_FALSE(track->keys.empty()) << name;
    }
}

TEST_F(CommittedTimelineTest, SceneVisitsEverySceneWithHeldValues)
{
    const TimelineTrack* scene = find("scene");
    ASSERT_NE(scene, nullptr);
    std::set<float> visited;
    for (const TimelineKey& key : scene->keys) {
        // Any other code would pass through values between two keys: a linear segment from 0 to 4
        // would cross the numbers of other scenes.
        EXPECT_EQ(key.interpolation, 0) << "scene values are exact, never blended";
        visited.insert(key.value);
    }
    // Exact comparison of floats holds here, because each of these values is a binary fraction.
    EXPECT_EQ(visited, (std::set<float>{0.5f, 0.0f, 1.25f, 1.5f, 2.0f, 3.0f, 4.0f}));
}

} // namespace
