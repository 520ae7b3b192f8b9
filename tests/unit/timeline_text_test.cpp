// Edits of the timeline's text: what they change, what they keep byte for
// byte, and what they refuse.
#include <cfloat>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "sync/timeline.h"
#include "sync/timeline_text.h"

namespace {

// Shared by most tests, which count on its details: `scene` is track 0 and `camx` track 1, and at
// 8 rows per beat "32b" is row 256. The tracks differ in column widths and in rows against beats,
// and one has no keys, so an edit has to follow the layout of its own track.
const std::string kText =
    "# the timeline\n"
    "bpm 120\n"
    "rows_per_beat 8\n"
    "\n"
    "track scene\n"
    "  0b      0.5    hold     # intro\n"
    "  32b     0      hold     # awakening\n"
    "\n"
    "# the camera\n"
    "track camx\n"
    "  0        1     linear\n"
    "  64       2     smooth   # drift\n"
    "  128      -4    hold\n"
    "\n"
    "track empty\n";

// The expected texts below show the numbering: 0 is hold, 1 linear, 2 smooth, 3 ramp. The
// parameter is an int so that a test can also pass a number with no name, such as 7.
TimelineKey key(int32_t row, float value, int interpolation)
{
    return {row, value, int8_t(interpolation)};
}

// `row` finds the existing key and `to` replaces all of it, row included, so a different `to.row`
// moves the key.
KeyEdit set(const std::string& track, int32_t row, TimelineKey to)
{
    return {KeyEdit::Set, track, row, to};
}

// A new key has no old row to be found by, so that field is 0 and `to.row` alone decides where the
// line goes.
KeyEdit add(const std::string& track, TimelineKey to)
{
    return {KeyEdit::Add, track, 0, to};
}

KeyEdit remove(const std::string& track, int32_t row)
{
    return {KeyEdit::Delete, track, row, {}};
}

// The text with `from` replaced by `to` (each once): what an edit should give.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // Replaces the first occurrence. A `from` that is absent fails the check and then makes
    // `replace` throw, so an expectation that no longer fits `kText` cannot pass unnoticed.
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

struct EditCase {
    const char* what;
    std::vector<KeyEdit> edits;
    std::string expected;
};

TEST(TimelineText, EditsChangeOnlyTheirLines)
{
    // Each expectation is `kText` with just the touched lines replaced, so a stray change
    // elsewhere fails too. Row 260 at 8 rows per beat is written 32.5b, because that key was in
    // beats before. A trailing comment belongs to its key: in the swap, "# drift" moves to row 0
    // along with the smooth key. An added key takes over a neighbour's columns but not its
    // comment.
    const std::vector<EditCase> cases = {
        {"value in place, comment column kept",
         {set("camx", 64, key(64, 2.25f, 2))},
         replaced(kText, "  64       2     smooth   # drift", "  64       2.25  smooth   # drift")},
        {"row in beats stays in beats",
         {set("scene", 256, key(260, 0.0f, 0))},
         replaced(kText, "  32b     0      hold     # awakening", "  32.5b   0      hold     # awakening")},
        {"interpolation name of another length",
         {set("camx", 0, key(0, 1.0f, 3))},
         replaced(kText, "  0        1     linear", "  0        1     ramp")},
        {"a long value pushes the comment one space on",
         {set("camx", 64, key(64, 0.1f, 2))},
         replaced(kText, "  64       2     smooth   # drift", "  64       0.1   smooth   # drift")},
        {"delete", {remove("camx", 64)}, replaced(kText, "  64       2     smooth   # drift\n", "")},
        {"add between two keys takes the first key's layout",
         {add("camx", key(100, 3.5f, 1))},
         replaced(kText, "# drift\n", "# drift\n  100      3.5   linear\n")},
        {"add before the first key",
         {add("camx", key(-8, 7.0f, 0))},
         replaced(kText, "track camx\n", "track camx\n  -8       7     hold\n")},
        {"add to a track without keys", {add("empty", key(16, 1.0f, 0))}, kText + "  16 1 hold\n"},
        {"a key moved past its neighbour takes its line and comment with it",
         {set("camx", 64, key(200, 2.0f, 2))},
         replaced(replaced(kText, "  64       2     smooth   # drift\n", ""), "  128      -4    hold\n",
                  "  128      -4    hold\n  200      2     smooth   # drift\n")},
        {"two keys swap places together",
         {set("camx", 0, key(64, 1.0f, 1)), set("camx", 64, key(0, 2.0f, 2))},
         replaced(replaced(kText, "  0        1     linear", "  0        2     smooth   # drift"),
                  "  64       2     smooth   # drift", "  64       1     linear")},
    };
    for (const EditCase& c : cases)
        EXPECT_EQ(editTimelineText(kText, c.edits), c.expected) << c.what;
}

TEST(TimelineText, EditedTextCompilesToTheKeysAskedFor)
{
    // Three kinds of edit on two tracks in one call. The result is parsed again, so this checks
    // the meaning of the text and not its spacing: the camx key moves from row 0 to 8, row 128
    // goes, and scene gains row 300 after its rows 0 and 256.
    std::string edited =
        editTimelineText(kText,
                         {set("camx", 0, key(8, -1.5f, 2)), remove("camx", 128), add("scene", key(300, 4.0f, 0))});
    Timeline timeline = parseTimeline(edited);
    EXPECT_EQ(timeline.tracks[0].keys,
              (std::vector<TimelineKey>{key(0, 0.5f, 0), key(256, 0.0f, 0), key(300, 4.0f, 0)}));
    EXPECT_EQ(timeline.tracks[1].keys, (std::vector<TimelineKey>{key(8, -1.5f, 2), key(64, 2.0f, 2)}));
}

// A row that is no short number of beats is written as a row.
TEST(TimelineText, RowsInBeatsOnlyWhereTheyAreExact)
{
    // At 3 rows per beat, row 4 would be 1.333... beats, which no short decimal gives exactly, so
    // it becomes a plain "4" with a space to hold the column. Row 6 is exactly 2 beats and stays
    // in beats.
    std::string text = "rows_per_beat 3\ntrack a\n  1b 0 hold\n";
    EXPECT_EQ(editTimelineText(text, {set("a", 3, key(4, 0, 0))}), "rows_per_beat 3\ntrack a\n  4  0 hold\n");
    EXPECT_EQ(editTimelineText(text, {set("a", 3, key(6, 0, 0))}), "rows_per_beat 3\ntrack a\n  2b 0 hold\n");
}

TEST(TimelineText, KeepsCarriageReturnsAndAMissingFinalNewline)
{
    // The inserted line has to end in "\r\n" like its neighbours, and the last line must stay
    // without an ending, even when it is the one edited.
    std::string text = "track a\r\n  0 1 hold\r\n  8 2 hold";
    EXPECT_EQ(editTimelineText(text, {add("a", key(4, 3.0f, 1))}),
              "track a\r\n  0 1 hold\r\n  4 3 linear\r\n  8 2 hold");
    EXPECT_EQ(editTimelineText(text, {set("a", 8, key(8, 5.0f, 0))}), "track a\r\n  0 1 hold\r\n  8 5 hold");
}

TEST(TimelineText, ValuesReadBackAsTheSameFloat)
{
    // Compared with ==, so the text needs enough digits to give back the same bits. One third has
    // no finite decimal form, 16777217 already rounds to 16777216 as a float, and the last two are
    // the ends of the finite range.
    for (float value : {0.1f, 1.0f / 3.0f, 1e-30f, -3.4e38f, 16777217.0f, 1.5708f, FLT_MAX, -FLT_MAX}) {
        std::string edited = editTimelineText(kText, {set("camx", 64, key(64, value, 1))});
        EXPECT_EQ(parseTimeline(edited).tracks[1].keys[1].value, value) << edited;
    }
}

// A text editor may put any of the compiler's white space between the fields:
// the edited line keeps their columns, with spaces.
TEST(TimelineText, FieldsApartByAnyWhiteSpace)
{
    // Each white space character counts as one column: the tab and vertical tab after the 8 turn
    // into two spaces once that line is edited. The line that is not edited keeps its own
    // characters. The longer word "linear" pushes the comment on and still leaves one space before
    // it.
    const std::string text = "bpm 120\ntrack a\n0\v1\fhold\f# kept\n8\t\v2 linear\n";
    EXPECT_EQ(editTimelineText(text, {set("a", 0, key(4, 3.0f, 1))}),
              "bpm 120\ntrack a\n4 3 linear # kept\n8\t\v2 linear\n");
    EXPECT_EQ(editTimelineText(text, {set("a", 8, key(8, 5.0f, 0))}),
              "bpm 120\ntrack a\n0\v1\fhold\f# kept\n8  5 hold\n");
}

TEST(TimelineText, RefusesAndSaysWhy)
{
    struct Refusal {
        std::string text;
        std::vector<KeyEdit> edits;
        const char* message;
    };
    // Duplicate rows are judged on the outcome of all edits together: moving row 0 onto 64 is
    // refused here, while the swap above, which also moves 64 away, is accepted. The last two
    // texts are themselves invalid, and are refused although the edit is a good one.
    const std::vector<Refusal> refusals = {
        {kText, {set("nope", 0, key(0, 1, 0))}, "no track nope"},
        {kText, {set("camx", 5, key(5, 1, 0))}, "camx has no key at row 5"},
        {kText, {remove("camx", 64), remove("camx", 64)}, "camx has no key at row 64"},
        {kText, {set("camx", 0, key(64, 1, 0))}, "two keys at row 64 of camx"},
        {kText, {add("camx", key(128, 1, 0))}, "two keys at row 128 of camx"},
        {kText, {set("camx", 0, key(0, 1, 7))}, "one of hold, linear, smooth, ramp"},
        {kText, {set("camx", 0, key(0, std::numeric_limits<float>::infinity(), 1))}, "finite value"},
        {"bpm 0\ntrack a\n  0 1 hold\n", {add("a", key(4, 1, 0))}, "bpm must be a positive number"},
        {"track a\n  0 1 wobble\n", {add("a", key(4, 1, 0))}, "unknown interpolation: wobble"},
    };
    for (const Refusal& r : refusals) {
        // Getting past the call means that nothing was thrown, which is the failure. The message
        // is matched as a part of the whole, so the error may say more around it.
        try {
            editTimelineText(r.text, r.edits);
            ADD_FAILURE() << "accepted: " << r.message;
        } catch (const TimelineError& failure) {
            EXPECT_NE(std::string(failure.what()).find(r.message), std::string::npos) << failure.what();
        }
    }
}

struct TrackCase {
    const char* what;
    std::string text;
    std::string expected;
};

TEST(TimelineText, AddsATrackAtTheEnd)
{
    // One blank line ends up before the new track, whether the text had it already or not. A
    // missing final newline is supplied first, and the new lines take the line endings of the
    // text.
    const std::vector<TrackCase> cases = {
        {"after a blank line", kText, kText + "\ntrack fog\n"},
        {"a final blank line is the one", kText + "\n", kText + "\ntrack fog\n"},
        {"no final newline", "bpm 1\ntrack a", "bpm 1\ntrack a\n\ntrack fog\n"},
        {"carriage returns", "bpm 1\r\ntrack a\r\n", "bpm 1\r\ntrack a\r\n\r\ntrack fog\r\n"},
    };
    for (const TrackCase& c : cases) {
        // The functions also hand back the parsed result through this pointer. The new track must
        // come last and have no keys.
        Timeline compiled;
        EXPECT_EQ(addTrackText(c.text, "fog", &compiled), c.expected) << c.what;
        EXPECT_EQ(compiled.tracks.back(), (TimelineTrack{"fog", {}})) << c.what;
    }
}

TEST(TimelineText, DeletesATrackWithItsHeadingAndOneBlankLine)
{
    // The comment directly above a track line is its heading and goes with it, so "# the camera"
    // leaves with camx but stays when scene is deleted. One blank line goes as well, which keeps
    // the remaining tracks one blank line apart; for the last track it is the line before it.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"scene",
         replaced(kText,
                  "track scene\n  0b      0.5    hold     # intro\n"
                  "  32b     0      hold     # awakening\n\n",
                  "")},
        {"camx",
         replaced(kText,
                  "\n# the camera\ntrack camx\n  0        1     linear\n"
                  "  64       2     smooth   # drift\n  128      -4    hold\n",
                  "")},
        {"empty", replaced(kText, "\n\ntrack empty\n", "\n")},
    };
    for (const auto& [name, expected] : cases) {
        Timeline compiled;
        EXPECT_EQ(deleteTrackText(kText, name, &compiled), expected) << name;
        EXPECT_EQ(compiled.tracks.size(), 2u) << name;
    }
    // Comments and blank lines among the keys are the track's; the one after it is not.
    EXPECT_EQ(deleteTrackText("bpm 1\ntrack a\n  0 1 hold\n# a's\n\n  4 1 hold\n# b's\ntrack b\n", "a"),
              "bpm 1\n# b's\ntrack b\n");
}

TEST(TimelineText, TrackChangesRefuseAndSayWhy)
{
    struct Refusal {
        std::string text;
        bool add;
        std::string name;
        const char* message;
    };
    // A name containing a newline would write a second track line, and one with a space or "#"
    // would not read back as a single name. Names are also compared without regard to case. The
    // whole text must compile, so the bad key in track a blocks even the deletion of track b, and
    // the last remaining track cannot be deleted.
    const std::vector<Refusal> refusals = {
        {kText, true, "camx", "track camx appears twice"},
        {kText, true, "", trackNameRule},
        {kText, true, "two words", trackNameRule},
        {kText, true, "fog#x", trackNameRule},
        {kText, true, "fog\ntrack x", trackNameRule},
        {kText, true, std::string(65, 'f'), trackNameRule},
        {kText, true, "CAMX", "track CAMX appears twice, as camx (names that differ only in case"},
        {kText, true, "Camx", "appears twice"},
        {kText, false, "nope", "no track nope"},
        {"bpm 1\ntrack a\n  0 1 hold\n", false, "a", "a is the only track"},
        {"track a\n  0 1 wobble\n", true, "fog", "unknown interpolation: wobble"},
        {"track a\n  0 1 wobble\ntrack b\n", false, "b", "unknown interpolation: wobble"},
    };
    for (const Refusal& r : refusals) {
        // The two functions share one signature, so the flag can choose between them. The null
        // pointer says that the parsed timeline is not wanted.
        try {
            (r.add ? addTrackText : deleteTrackText)(r.text, r.name, nullptr);
            ADD_FAILURE() << "accepted: " << r.message;
        } catch (const TimelineError& failure) {
            EXPECT_NE(std::string(failure.what()).find(r.message), std::string::npos) << failure.what();
        }
    }
}

} // namespace
