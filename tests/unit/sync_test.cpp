// Sync tracks: key search, evaluation, track files read from
// data/sync/trak_<name>.track below a temporary working directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sync/data.h"
#include "sync/track.h"
#include "test_support.h"

namespace {

// One key as the tests state it. In the file a key takes 9 packed bytes, while the compiler may
// pad this struct, so trackBytes writes it field by field.
struct Key {
    int32_t row;
    float value;
    int8_t code;
};

// Appends the low byte first whatever the byte order of the host: 0x12345678 becomes 78 56 34 12.
void append32(std::string& out, uint32_t bits)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(char((bits >> shift) & 0xff));
}

// The bytes of a track file: count (as given), then the keys.
std::string trackBytes(int32_t count, const std::vector<Key>& keys)
{
    std::string out;
    append32(out, uint32_t(count));
    for (const Key& key : keys) {
        append32(out, uint32_t(key.row));
        uint32_t bits;
        // Copies the bit pattern, where a cast would convert the number: 1.0f is 0x3f800000 and
        // lands in the file as 00 00 80 3f.
        memcpy(&bits, &key.value, sizeof bits);
        append32(out, bits);
        out.push_back(char(key.code));
    }
    return out;
}

// The count matches the keys here. The malformed cases call the other overload to state a false
// one.
std::string trackBytes(const std::vector<Key>& keys)
{
    return trackBytes(int32_t(keys.size()), keys);
}

std::string trackPath(const std::string& name)
{
    // Relative to the working directory that SetUp enters, and built as the device does it: base
    // path, underscore, name, ".track".
    return "data/sync/trak_" + name + ".track";
}

// A fresh working directory per test and a device on "data/sync/trak".
class SyncTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Must be read before the change of directory, because TearDown goes back to it.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        device = sync_open_device("data/sync/trak");
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override
    {
        // Runs even when the assertion in SetUp has failed. The device is then null, which
        // sync_close_device accepts.
        sync_close_device(device);
        // The directory is left before dir's destructor, which runs after TearDown, removes it.
        std::filesystem::current_path(previous);
    }

    void writeTrack(const std::string& name, const std::string& bytes) { dir.write(trackPath(name), bytes); }

    TempDir dir;
    std::filesystem::path previous;
    SyncDevice* device = nullptr;
};

// --- the value table ---

struct ValueCase {
    const char* label; // also the track name
    std::vector<Key> keys;
    // False leaves no file on disk, which tells a missing file from one that holds zero keys.
    bool writeFile;
    double row;
    // Compared for exact equality, so the rows are mostly chosen to give binary fractions such as
    // 19/32.
    float expected;
};

// A segment takes its curve from the key on its left. The linear weight is t = (row - left) /
// (right - left), so row 4.75 gives 4.75 / 8 = 19/32.
const std::vector<Key> linear08 = {{0, 0.0f, SYNC_KEY_LINEAR}, {8, 1.0f, SYNC_KEY_HOLD}};
// The smoothstep weight is t * t * (3 - 2t): row 2 gives t = 0.25 and 0.0625 * 2.5 = 5/32.
const std::vector<Key> smooth08 = {{0, 0.0f, SYNC_KEY_SMOOTHSTEP}, {8, 1.0f, SYNC_KEY_HOLD}};
// The quadratic weight is t * t: row 2 gives 1/16 and row 4 gives 0.25.
const std::vector<Key> quad08 = {{0, 0.0f, SYNC_KEY_QUADRATIC}, {8, 1.0f, SYNC_KEY_HOLD}};
const std::vector<Key> hold08 = {{0, 0.0f, SYNC_KEY_HOLD}, {8, 1.0f, SYNC_KEY_HOLD}};
// The first value is not zero, so holding it before the first key cannot be mistaken for the zero
// of an empty track.
const std::vector<Key> firstNonZero = {{0, 3.5f, SYNC_KEY_LINEAR}, {8, 1.0f, SYNC_KEY_HOLD}};
// The second segment is quadratic: its first key's code decides, the last key's is never used.
const std::vector<Key> three = {{-8, 2.0f, SYNC_KEY_LINEAR},
                                {0, 4.0f, SYNC_KEY_QUADRATIC},
                                {16, 0.0f, SYNC_KEY_SMOOTHSTEP}};
// With a single key there is no segment to blend over, so its value holds on both sides and the
// linear code has no effect.
const std::vector<Key> one = {{5, 2.5f, SYNC_KEY_LINEAR}};

// A label serves as track name, part of a file name and gtest parameter name. It has to be unique
// and made of letters, digits and underscores.
const ValueCase valueCases[] = {
    {"linear_at_0", linear08, true, 0.0, 0.0f},
    {"linear_at_4", linear08, true, 4.0, 0.5f},
    {"linear_at_4_75", linear08, true, 4.75, 19.0f / 32.0f},
    {"linear_fraction_0_5", linear08, true, 0.5, 1.0f / 16.0f},
    {"linear_at_last", linear08, true, 8.0, 1.0f},
    {"linear_after_last", linear08, true, 8.5, 1.0f},
    {"linear_far_after_last", linear08, true, 1000.0, 1.0f},
    {"linear_before_first", linear08, true, -3.0, 0.0f},
    {"smoothstep_at_4", smooth08, true, 4.0, 0.5f},
    {"smoothstep_at_2", smooth08, true, 2.0, 5.0f / 32.0f},
    {"quadratic_at_2", quad08, true, 2.0, 1.0f / 16.0f},
    {"quadratic_at_4", quad08, true, 4.0, 0.25f},
    {"hold_at_0", hold08, true, 0.0, 0.0f},
    {"hold_at_4", hold08, true, 4.0, 0.0f},
    {"hold_just_below_8", hold08, true, 7.999, 0.0f},
    {"hold_at_8", hold08, true, 8.0, 1.0f},
    {"before_first_negative_fraction", firstNonZero, true, -0.5, 3.5f},
    {"before_first_far", firstNonZero, true, -1e9, 3.5f},
    {"three_keys_first_segment", three, true, -4.0, 3.0f},
    {"three_keys_on_middle_key", three, true, 0.0, 4.0f},
    {"three_keys_second_segment", three, true, 8.0, 3.0f},
    {"three_keys_second_segment_fraction", three, true, 12.5, float(4.0 - 4.0 * std::pow(12.5 / 16.0, 2.0))},
    {"one_key_before", one, true, -10.0, 2.5f},
    {"one_key_on", one, true, 5.0, 2.5f},
    {"one_key_after", one, true, 1e6, 2.5f},
    {"zero_keys", {}, true, 3.0, 0.0f},
    {"zero_keys_negative_row", {}, true, -3.0, 0.0f},
    {"missing_file", {}, false, 3.0, 0.0f},
};

// gtest finds this through the type's namespace. Without it a failing case would be printed as raw
// bytes.
void PrintTo(const ValueCase& c, std::ostream* os)
{
    *os << c.label;
}

class SyncValueTest : public SyncTest, public testing::WithParamInterface<ValueCase> {};

TEST_P(SyncValueTest, ValueAtRow)
{
    const ValueCase& c = GetParam();
    if (c.writeFile)
        writeTrack(c.label, trackBytes(c.keys));
    // The first request for a track reads its file, so the capture has to surround that call.
    testing::internal::CaptureStderr();
    SyncTrack* track = sync_track_for(device, c.label);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // nothing logged, missing file included
    ASSERT_NE(track, nullptr);
    EXPECT_STREQ(track->name, c.label);
    ASSERT_EQ(track->key_count, int32_t(c.keys.size()));
    // A track without keys has a null list, so code that walks the keys must go by key_count.
    if (c.keys.empty()) {
        EXPECT_EQ(track->key_list, nullptr);
    }
    EXPECT_EQ(sync_track_value(track, c.row), c.expected) << "row " << c.row;
}

INSTANTIATE_TEST_SUITE_P(Table, SyncValueTest, testing::ValuesIn(valueCases),
                         [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.label); });

TEST_F(SyncTest, HoldKeepsTheFirstValueUpToTheNextKey)
{
    writeTrack("hold", trackBytes(hold08));
    SyncTrack* track = sync_track_for(device, "hold");
    // 0.125 is exact in binary, so the loop visits 7.875 and stops at 8.0 without drift. The
    // second loop begins on the key itself, where the new value already applies.
    for (double row = 0.0; row < 8.0; row += 0.125)
        EXPECT_EQ(sync_track_value(track, row), 0.0f) << row;
    for (double row = 8.0; row < 40.0; row += 0.5)
        EXPECT_EQ(sync_track_value(track, row), 1.0f) << row;
}

TEST_F(SyncTest, KeysAreDecodedFromTheFile)
{
    // Rows and values at awkward places: a negative row, a large float and the highest row an
    // int32 holds. The rows still increase and the codes stay within 0 to 3, or the loader would
    // reject the file.
    const std::vector<Key> keys = {{-100, -1.25f, 3}, {7, 1e30f, 2}, {INT32_MAX, 0.5f, 0}};
    writeTrack("decode", trackBytes(keys));
    SyncTrack* track = sync_track_for(device, "decode");
    // A fatal assertion, because the loop below indexes key_list by the expected number of keys.
    ASSERT_EQ(track->key_count, 3);
    for (size_t k = 0; k < keys.size(); ++k) {
        EXPECT_EQ(track->key_list[k].row, keys[k].row);
        EXPECT_EQ(track->key_list[k].value, keys[k].value);
        EXPECT_EQ(track->key_list[k].interpolation, keys[k].code);
    }
}

// Converting a double beyond the range of int is undefined in C++, so such rows must be settled
// without that conversion. They clamp to the first or last value just as near ones do.
TEST_F(SyncTest, ExtremeRowsStayDefined)
{
    writeTrack("extreme", trackBytes(firstNonZero));
    SyncTrack* track = sync_track_for(device, "extreme");
    EXPECT_EQ(sync_track_value(track, -1e300), 3.5f);
    EXPECT_EQ(sync_track_value(track, 1e300), 1.0f);
    EXPECT_EQ(sync_track_value(track, -INFINITY), 3.5f);
    EXPECT_EQ(sync_track_value(track, INFINITY), 1.0f);
}

// --- key search ---

TEST(SyncKeySearch, Table)
{
    // A hit returns the index. A miss returns -(insertion point) - 1: row 9 belongs before index 2
    // and gives -3, and row 21 belongs after the last key at index 4 and gives -5. The extra 1
    // keeps insertion point 0 apart from a hit on key 0.
    SyncKey keys[] = {{0, 0.0f, 0}, {8, 0.0f, 0}, {16, 0.0f, 0}, {20, 0.0f, 0}};
    SyncTrack track = {const_cast<char*>("search"), keys, 4};
    struct Case {
        int row;
        int index;
    };
    const Case cases[] = {
        {0, 0},   {8, 1},   {16, 2},         {20, 3}, // found
        {-5, -1}, {1, -2},  {7, -2},         {9, -3}, // insertion points, encoded negative
        {17, -4}, {21, -5}, {INT32_MAX, -5}, {INT32_MIN, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sync_key_search(&track, c.row), c.index) << "row " << c.row;

    // With no keys the insertion point is 0, so the result is -1, the same as for a row before the
    // first key.
    SyncTrack empty = {const_cast<char*>("empty"), nullptr, 0};
    EXPECT_EQ(sync_key_search(&empty, 3), -1);
}

TEST(SyncTrackValue, HandMadeTrackWithAnUnknownCodeGivesZero)
{
    // A file cannot bring in code 9, since the loader rejects codes outside 0 to 3, so the track
    // is built by hand. Row 4 lies in the segment that uses the code. Row 8 is on the last key,
    // where the code plays no part.
    SyncKey keys[] = {{0, 1.0f, 9}, {8, 2.0f, 0}};
    SyncTrack track = {const_cast<char*>("odd"), keys, 2};
    EXPECT_EQ(sync_track_value(&track, 4.0), 0.0f);
    EXPECT_EQ(sync_track_value(&track, 8.0), 2.0f);
}

// --- device and track list ---

TEST_F(SyncTest, DeviceCopiesItsBasePath)
{
    // A writable array, so the caller's text can change after the device has been opened.
    char base[] = "data/sync/trak";
    SyncDevice* own = sync_open_device(base);
    base[0] = 'X';
    EXPECT_STREQ(own->base_path, "data/sync/trak");
    EXPECT_EQ(own->track_count, 0);
    EXPECT_EQ(own->track_list, nullptr);
    sync_close_device(own);
    // Closing a null device is allowed and does nothing the test could notice. TearDown relies on
    // this.
    sync_close_device(nullptr);
}

TEST_F(SyncTest, TracksAreAddedInCreationOrderAndFoundByExactName)
{
    EXPECT_EQ(sync_find_track(device, "camx"), -1);
    EXPECT_EQ(sync_add_track(device, "camx"), 0);
    EXPECT_EQ(sync_add_track(device, "camy"), 1);
    EXPECT_EQ(sync_add_track(device, "p_time"), 2);
    EXPECT_EQ(device->track_count, 3);
    EXPECT_EQ(sync_find_track(device, "camx"), 0);
    EXPECT_EQ(sync_find_track(device, "camy"), 1);
    EXPECT_EQ(sync_find_track(device, "p_time"), 2);
    // Names match in full and by case: neither a prefix of "camx" nor a longer name finds it.
    EXPECT_EQ(sync_find_track(device, "camX"), -1);
    EXPECT_EQ(sync_find_track(device, "cam"), -1);
    EXPECT_EQ(sync_find_track(device, "camxx"), -1);
    EXPECT_EQ(device->track_list[1]->key_count, 0);
    EXPECT_EQ(device->track_list[1]->key_list, nullptr);

    std::string name = "scene";
    sync_add_track(device, name.c_str());
    // Changing the caller's string must not rename the track, so the track needs a copy of its
    // name.
    name[0] = 'X';
    EXPECT_STREQ(device->track_list[3]->name, "scene");
}

TEST_F(SyncTest, TrackForCreatesEachNameOnce)
{
    // Callers keep these pointers for the life of the device. The list holds pointers to tracks,
    // so growing it may move the list but must leave the tracks where they are: 2 + 40 names make
    // 42.
    SyncTrack* a = sync_track_for(device, "a");
    SyncTrack* b = sync_track_for(device, "b");
    for (int i = 0; i < 40; ++i)
        sync_track_for(device, ("n" + std::to_string(i)).c_str()); // moves track_list
    EXPECT_EQ(sync_track_for(device, "a"), a);
    EXPECT_EQ(sync_track_for(device, "b"), b);
    EXPECT_EQ(device->track_count, 42);
}

TEST_F(SyncTest, TrackFileIsReadOnceForTheDevice)
{
    writeTrack("camx", trackBytes(linear08));
    SyncTrack* track = sync_track_for(device, "camx");
    EXPECT_EQ(sync_track_value(track, 4.0), 0.5f);

    // The new content would give 7.0 at row 4. Getting 0.5 shows that the keys in memory are used
    // and the file is not opened again.
    writeTrack("camx", trackBytes({{0, 7.0f, SYNC_KEY_HOLD}}));
    EXPECT_EQ(sync_track_for(device, "camx"), track);
    EXPECT_EQ(sync_track_value(track, 4.0), 0.5f);
    std::filesystem::remove(trackPath("camx"));
    EXPECT_EQ(sync_track_value(sync_track_for(device, "camx"), 4.0), 0.5f);
    EXPECT_EQ(device->track_count, 1);

    // A missing file is not looked for again either.
    EXPECT_EQ(sync_track_value(sync_track_for(device, "late"), 4.0), 0.0f);
    writeTrack("late", trackBytes(linear08));
    EXPECT_EQ(sync_track_value(sync_track_for(device, "late"), 4.0), 0.0f);

    // Another device reads the files anew.
    SyncDevice* other = sync_open_device("data/sync/trak");
    // The file for "late" exists by now, so a device without a remembered miss finds it and row 4
    // gives 0.5.
    EXPECT_EQ(sync_track_value(sync_track_for(other, "late"), 4.0), 0.5f);
    sync_close_device(other);
}

TEST_F(SyncTest, PathIsBasePathUnderscoreNameDotTrack)
{
    dir.write("elsewhere/base_speed.track", trackBytes(one));
    SyncDevice* other = sync_open_device("elsewhere/base");
    // Row 0 lies before the only key at row 5 and gives its 2.5. A wrong path would give the 0 of
    // an empty track.
    EXPECT_EQ(sync_track_value(sync_track_for(other, "speed"), 0.0), 2.5f);
    sync_close_device(other);
}

TEST_F(SyncTest, DirectoryInPlaceOfTheFileIsLikeAMissingFile)
{
    // Creates a directory carrying the very name of the track file. Unlike the FIFO in the next
    // test, it leaves no line in the log.
    std::filesystem::create_directories(trackPath("folder"));
    testing::internal::CaptureStderr();
    SyncTrack* track = sync_track_for(device, "folder");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(track->key_count, 0);
}

#ifndef _WIN32 // Windows has no FIFO files; fsys_test covers its pipes and devices
// Opening a FIFO for reading normally blocks until something opens it for writing. None does here,
// so a loader that simply opened the path would hang this test.
TEST_F(SyncTest, FifoInPlaceOfTheFileIsRejectedWithoutWaitingForAWriter)
{
    // mkfifo does not create parent directories, so data/sync has to exist first.
    std::filesystem::create_directories(std::filesystem::path(trackPath("pipe")).parent_path());
    ASSERT_EQ(mkfifo(trackPath("pipe").c_str(), 0644), 0);
    testing::internal::CaptureStderr();
    SyncTrack* track = sync_track_for(device, "pipe");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "INFO: Sync track file " + trackPath("pipe")
                  + " rejected (not a regular file: a FIFO, socket or device), track pipe left empty\n");
    EXPECT_EQ(track->key_count, 0);
}
#endif

// --- the path buffer ---

TEST_F(SyncTest, PathOf259CharactersIsRead)
{
    // "data/sync/trak" + "_" + name + ".track": 21 + 238 = 259 characters.
    std::string name(238, 'n');
    // The file name alone is 5 + 238 + 6 = 249 characters, within the usual limit of 255 for one
    // name, so the file can really be created. The next test adds one character and still stays
    // within it.
    writeTrack(name, trackBytes(one));
    testing::internal::CaptureStderr();
    SyncTrack* track = sync_track_for(device, name.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(track->key_count, 1);
}

TEST_F(SyncTest, PathOver259CharactersIsRefusedWithAnInfoLine)
{
    std::string name(239, 'n');
    writeTrack(name, trackBytes(one)); // present, but its path does not fit
    testing::internal::CaptureStderr();
    SyncTrack* track = sync_track_for(device, name.c_str());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(track->key_count, 0);
    EXPECT_EQ(track->key_list, nullptr);
    // Only the path is limited. The track keeps its whole name, and that is how the second request
    // finds it.
    EXPECT_STREQ(track->name, name.c_str());
    EXPECT_EQ(sync_track_value(track, 5.0), 0.0f);
    // rfind from position 0 returns 0 only if the log starts with this text.
    EXPECT_EQ(log.rfind("INFO: Sync track file " + trackPath(name) + " refused", 0), 0u) << log;
    EXPECT_EQ(log.find("WARNING"), std::string::npos);
    // Found by name afterwards, without a second line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(sync_track_for(device, name.c_str()), track);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Too long for a file name on common systems, so no file is written: the refusal has to come
    // from the length alone.
    std::string huge(5000, 'h');
    testing::internal::CaptureStderr();
    EXPECT_EQ(sync_track_for(device, huge.c_str())->key_count, 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("refused"), std::string::npos);
}

// --- malformed files ---

struct MalformedCase {
    const char* label; // also the track name
    std::string bytes;
    // The reason as it stands in the log line, between the opening bracket and the colon.
    const char* problem;
};

std::string withExtra(std::string bytes, const std::string& extra)
{
    return bytes + extra;
}

const std::vector<MalformedCase>& malformedCases()
{
    // A file is 4 bytes of count and 9 per key, so linear08 has 22: cutting at 18 ends inside the
    // second key and at 21 drops the last byte. INT32_MAX keys of 9 bytes do not fit in 32 bits,
    // so a size check that wrapped around could let that count pass.
    static const std::vector<MalformedCase> cases = {
        {"empty_file", "", "truncated"},
        {"count_cut_short", std::string("\x01\x00", 2), "truncated"},
        {"key_cut_short", trackBytes(linear08).substr(0, 4 + 9 + 5), "truncated or key count too large"},
        {"last_byte_missing", trackBytes(linear08).substr(0, 4 + 9 + 8), "truncated or key count too large"},
        {"count_above_keys", trackBytes(2, {{0, 1.0f, 1}}), "truncated or key count too large"},
        {"count_huge", trackBytes(INT32_MAX, {{0, 1.0f, 1}}), "truncated or key count too large"},
        {"count_negative", trackBytes(-1, {{0, 1.0f, 1}}), "negative key count"},
        {"count_int_min", trackBytes(INT32_MIN, {}), "negative key count"},
        {"count_below_keys", trackBytes(1, linear08), "bytes after the last key"},
        {"trailing_bytes", withExtra(trackBytes(linear08), "abc"), "bytes after the last key"},
        {"rows_equal", trackBytes({{0, 0.0f, 1}, {4, 1.0f, 1}, {4, 2.0f, 0}}), "rows not strictly increasing"},
        {"rows_decreasing", trackBytes({{8, 0.0f, 1}, {0, 1.0f, 0}}), "rows not strictly increasing"},
        {"code_4", trackBytes({{0, 0.0f, 4}, {8, 1.0f, 0}}), "interpolation code outside 0 to 3"},
        {"code_minus_1", trackBytes({{0, 0.0f, 1}, {8, 1.0f, -1}}), "interpolation code outside 0 to 3"},
        {"code_127", trackBytes({{0, 0.0f, 127}}), "interpolation code outside 0 to 3"},
        {"code_minus_128", trackBytes({{0, 0.0f, -128}}), "interpolation code outside 0 to 3"},
    };
    return cases;
}

void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.label;
}

class SyncMalformedTest : public SyncTest, public testing::WithParamInterface<MalformedCase> {};

// Rejection is all or nothing: one bad key costs the valid keys before it too, and the track reads
// as 0 at each row tried.
TEST_P(SyncMalformedTest, RejectedAsAnEmptyTrackWithAnInfoLine)
{
    const MalformedCase& c = GetParam();
    writeTrack(c.label, c.bytes);
    testing::internal::CaptureStderr();
    SyncTrack* track = sync_track_for(device, c.label);
    std::string log = testing::internal::GetCapturedStderr();

    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->key_count, 0);
    EXPECT_EQ(track->key_list, nullptr);
    for (double row : {-1.0, 0.0, 2.0, 4.0, 8.0, 100.0})
        EXPECT_EQ(sync_track_value(track, row), 0.0f) << row;

    // Ends at the colon, so the details that follow in the line are left open.
    const std::string head = "INFO: Sync track file " + trackPath(c.label) + " rejected (" + c.problem + ":";
    EXPECT_EQ(log.rfind(head, 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;

    // Not read again.
    testing::internal::CaptureStderr();
    // The rejected track stays in the device's list, so a bad file costs one log line and not one
    // per request.
    EXPECT_EQ(sync_track_for(device, c.label), track);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Files, SyncMalformedTest, testing::ValuesIn(malformedCases()),
                         [](const testing::TestParamInfo<MalformedCase>& info) {
                             // gtest accepts only letters, digits and underscores in a parameter
                             // name, so the labels keep to them.
                             return std::string(info.param.label);
                         });

TEST_F(SyncTest, ARejectedTrackLeavesTheOthersAlone)
{
    writeTrack("good", trackBytes(linear08));
    writeTrack("bad", trackBytes(-4, {}));
    testing::internal::CaptureStderr();
    // The bad track is loaded first, so anything it left behind in the device would show in the
    // good one.
    SyncTrack* bad = sync_track_for(device, "bad");
    SyncTrack* good = sync_track_for(device, "good");
    // Called for its side effect: it ends the capture and drops the expected line about the bad
    // file.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(bad->key_count, 0);
    EXPECT_EQ(sync_track_value(good, 4.0), 0.5f);
}

} // namespace
