/*
 * Compiles timeline text into binary track files, and reads the tempo alone for callers that need
 * no more. forEachLine splits the text into words for parseTimeline and parseTempo; both leave
 * tempo lines to readTempoLine and so hold them to the same rules. writeTracks encodes the tracks,
 * writes changed files beside their targets, renames them, then deletes track files the timeline
 * does not list. Errors travel as TimelineError: the parsers know only a line number, and
 * readNamed adds the file. A bpm of 0 stands for a text without a bpm line.
 */
#include "sync/timeline.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <string_view>

#include "fsys/fsys.h"

namespace {

// The index is the interpolation code stored in track files, so the order is part of the file
// format.
const std::array<const char*, 4> kInterpolationNames = {"hold", "linear", "smooth", "ramp"};

[[noreturn]] void fail(int line, const std::string& message)
{
    throw TimelineError(message, line);
}

// from_chars ignores the locale and stops at the first character it cannot use, so comparing end
// with the text's end refuses "12x". It also reads "inf" and "nan", which isfinite turns away.
double parseNumber(int line, const std::string& text)
{
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        fail(line, "not a number: " + text);
    return value;
}

// A trailing b means beats: at 8 rows per beat "2.5b" is row 20, while "2.3b" comes to 18.4 and is
// refused. A lone "b" leaves an empty number and fails in parseNumber.
int32_t parseRow(int line, const std::string& text, int rowsPerBeat)
{
    bool inBeats = !text.empty() && text.back() == 'b';
    double number = parseNumber(line, inBeats ? text.substr(0, text.size() - 1) : text);
    double row = inBeats ? number * rowsPerBeat : number;
    constexpr double lowest = std::numeric_limits<int32_t>::min();
    constexpr double highest = std::numeric_limits<int32_t>::max();
    // Must precede the cast: converting a double outside int32_t's range is undefined. A double
    // holds both bounds exactly.
    if (row < lowest || row > highest)
        fail(line, "row out of range: " + text + " (rows are whole numbers from -2147483648 to 2147483647)");
    if (row != std::floor(row))
        fail(line, "not a whole row: " + text);
    return int32_t(row);
}

// The track files hold single-precision values: a larger one would become inf.
float parseValue(int line, const std::string& text)
{
    std::optional<float> value = trackValue(parseNumber(line, text));
    if (!value)
        fail(line, "value out of range: " + text + " (values are finite in single precision, at most 3.4028235e38)");
    return *value;
}

int8_t parseInterpolation(int line, const std::string& text)
{
    for (size_t code = 0; code < kInterpolationNames.size(); ++code)
        if (text == kInterpolationNames[code])
            return int8_t(code);
    fail(line, "unknown interpolation: " + text);
}

// The white space that separates words (as the C locale's isspace has it).
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Scanned by hand, not with a stream: a large timeline compiles in a few
// milliseconds, and a development run compiles it at every change.
std::vector<std::string> wordsBeforeComment(std::string_view line)
{
    // Without a '#', find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::vector<std::string> words;
    for (size_t at = 0;;) {
        while (at < line.size() && isSpace(line[at]))
            ++at;
        // The only way out. Trailing white space is skipped before this test, so it never yields
        // an empty word.
        if (at == line.size())
            return words;
        size_t start = at;
        while (at < line.size() && !isSpace(line[at]))
            ++at;
        words.emplace_back(line.substr(start, at - start));
    }
}

// Calls handle(line number, words) for each line that has words before its
// comment, in order, until it returns false.
template <typename Handle>
void forEachLine(const std::string& text, Handle handle)
{
    int line = 0;
    for (size_t start = 0; start < text.size();) {
        // A last line without a newline gives npos, which min cuts to the text's size; start then
        // passes the end and the loop stops. A '\r' before the newline counts as white space and
        // drops out.
        size_t end = std::min(text.find('\n', start), text.size());
        // Counted before blank and comment lines are skipped, so messages give the line's true
        // place in the file.
        ++line;
        std::vector<std::string> words = wordsBeforeComment(std::string_view(text).substr(start, end - start));
        // Handlers may use words[0] unchecked because of this test.
        if (!words.empty() && !handle(line, words))
            return;
        start = end + 1;
    }
}

void addKey(int line, TimelineTrack& track, const std::vector<std::string>& words, int rowsPerBeat)
{
    if (words.size() != 3)
        fail(line, "a key is: row value interpolation");
    // Braces evaluate left to right, so a key with several bad words is reported for the first of
    // them.
    TimelineKey key{parseRow(line, words[0], rowsPerBeat), parseValue(line, words[1]),
                    parseInterpolation(line, words[2])};
    // Equal rows fail too: sync_load_track rejects a file whose rows do not strictly increase.
    if (!track.keys.empty() && key.row <= track.keys.back().row)
        fail(line, "rows of " + track.name + " must increase");
    track.keys.push_back(key);
}

// Lowest byte first on any host, as sync_read_i32 expects: 272 becomes 10 01 00 00 (hex).
void append32(std::string& out, uint32_t bits)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(char((bits >> shift) & 0xff));
}

// The inverse of append32; the caller makes sure that 4 bytes exist from at. Without the cast to
// unsigned char, a byte of 0x80 or more could be sign-extended and set the higher bits too.
uint32_t read32(const std::string& bytes, size_t at)
{
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= uint32_t(static_cast<unsigned char>(bytes[at + size_t(i)])) << (8 * i);
    return bits;
}

// A number as the timeline would write it: "1000", "0.5".
std::string format(double number)
{
    char text[32];
    // %g keeps six significant digits: enough for limits in a message, not for values to be read
    // back.
    std::snprintf(text, sizeof text, "%g", number);
    return text;
}

// A "bpm" or "rows_per_beat" line into tempo; false for any other line. The
// one reader of the tempo, for the compiler and for the main script alike.
bool readTempoLine(int line, const std::vector<std::string>& words, Tempo& tempo)
{
    if (words[0] == "bpm") {
        if (words.size() != 2)
            fail(line, "bpm takes one number and comes before the tracks");
        double bpm = parseNumber(line, words[1]);
        if (!(bpm >= minBpm && bpm <= maxBpm))
            fail(line,
                 "bpm must be a positive number from " + format(minBpm) + " to " + format(maxBpm) + ": " + words[1]);
        // A second bpm line before the tracks replaces the first.
        tempo.bpm = bpm;
        return true;
    }
    if (words[0] == "rows_per_beat") {
        if (words.size() != 2)
            fail(line, "rows_per_beat takes one number and comes before the tracks");
        double rows = parseNumber(line, words[1]);
        // The range test comes before the cast to int below; a fraction such as 2.5 differs from
        // its floor and is refused.
        if (!(rows >= 1 && rows <= maxRowsPerBeat) || rows != std::floor(rows))
            fail(line,
                 "rows_per_beat must be a positive whole number from 1 to " + std::to_string(maxRowsPerBeat) + ": "
                     + words[1]);
        tempo.rowsPerBeat = int(rows);
        return true;
    }
    return false;
}

namespace fs = std::filesystem;

// The pattern of trackFileName. writeTracks deletes unlisted files that match it, so widening it
// widens what gets deleted.
bool isTrackFile(const fs::path& path)
{
    std::string name = path.filename().string();
    return name.starts_with("trak_") && name.ends_with(".track");
}

// A regular file at path holding exactly bytes.
bool holds(const fs::path& path, const std::string& bytes)
{
    // The size is compared first, so a file of another length is not read. An error counts as a
    // difference, which makes writeTracks write the file anew.
    std::error_code error;
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) != bytes.size() || error)
        return false;
    try {
        return readBytes(path) == bytes;
    } catch (const TimelineError&) {
        return false;
    }
}

// Files written beside their targets, renamed over them by commit; those not
// renamed by then are removed.
class Replacements {
public:
    Replacements() = default;
    Replacements(const Replacements&) = delete;
    Replacements& operator=(const Replacements&) = delete;
    ~Replacements()
    {
        // After a full commit the list is empty and nothing happens; after an exception this
        // clears what was left. The error_code form keeps remove from throwing a file system error
        // out of a destructor.
        std::error_code error;
        for (const Pending& pending : this->pending)
            fs::remove(pending.beside, error);
    }

    void write(const fs::path& target, const std::string& bytes)
    {
        fs::path beside = target;
        // Appends to the name itself: trak_cam.track.new. Being in the target's directory, it can
        // be renamed without crossing file systems, and isTrackFile does not match it.
        beside += ".new";
        std::ofstream out(beside, std::ios::binary | std::ios::trunc);
        if (!out)
            throw TimelineError("cannot write " + beside.string());
        // Listed once the file is open but before the bytes go out, so a failed write is still
        // cleaned up by the destructor.
        pending.push_back({beside, target});
        out.write(bytes.data(), std::streamsize(bytes.size()));
        // Closing flushes the buffer, so a full disk may show only now; the test has to come after
        // it.
        out.close();
        if (!out)
            throw TimelineError("cannot write " + beside.string());
    }

    void commit()
    {
        while (!pending.empty()) {
            std::error_code error;
            fs::rename(pending.front().beside, pending.front().target, error);
            if (error)
                throw TimelineError("cannot replace " + pending.front().target.string() + ": " + error.message());
            // Dropped only after its rename succeeded. If a rename throws, that file and the rest
            // are removed by the destructor, while targets already renamed keep their new bytes.
            pending.erase(pending.begin());
        }
    }

private:
    struct Pending {
        fs::path beside;
        fs::path target;
    };
    std::vector<Pending> pending;
};

} // namespace

std::string TimelineError::place(const std::string& file, int line)
{
    if (file.empty())
        return line > 0 ? "line " + std::to_string(line) + ": " : "";
    return file + (line > 0 ? ":" + std::to_string(line) : "") + ": ";
}

std::string readBytes(const fs::path& path)
{
    // A FIFO would wait for a writer, and a directory reads as nothing.
    fsys::RegularFile opened = fsys::openRegularFile(path.string());
    switch (opened.kind) {
        case fsys::RegularFile::Kind::Regular: break;
        case fsys::RegularFile::Kind::Directory: throw TimelineError("a directory, not a file", 0, path.string());
        case fsys::RegularFile::Kind::Special: throw TimelineError("not a regular file", 0, path.string());
        case fsys::RegularFile::Kind::Unopenable: {
            std::error_code error;
            // Unopenable covers both a missing file and a forbidden one; exists only picks the
            // message.
            throw TimelineError(fs::exists(path, error) ? "cannot be read" : "no such file", 0, path.string());
        }
    }
    std::string bytes;
    char chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, opened.stream.get())) > 0;)
        bytes.append(chunk, got);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    if (std::ferror(opened.stream.get()))
        throw TimelineError("cannot be read", 0, path.string());
    return bytes;
}

namespace {

// Runs read on the file's text; its errors name the file.
template <typename Read>
auto readNamed(const fs::path& source, Read read)
{
    // Outside the try, since errors from readBytes already name the path.
    std::string text = readBytes(source);
    try {
        return read(text);
    } catch (const TimelineError& error) {
        throw TimelineError(error.message, error.line, source.string());
    }
}

} // namespace

Timeline readTimeline(const fs::path& source)
{
    return readNamed(source, [](const std::string& text) {
        Timeline timeline = parseTimeline(text);
        // parseTimeline itself accepts a text without bpm or tracks; the demand is made here. No
        // single line is to blame, so the error carries none.
        if (timeline.bpm == 0)
            throw TimelineError("no bpm line before the first track");
        if (timeline.tracks.empty())
            throw TimelineError("no tracks");
        return timeline;
    });
}

Tempo readTempo(const fs::path& source)
{
    return readNamed(source, [](const std::string& text) {
        Tempo tempo = parseTempo(text);
        if (tempo.bpm == 0)
            throw TimelineError("no bpm line before the first track");
        return tempo;
    });
}

std::size_t writeTracks(const Timeline& timeline, const fs::path& directory)
{
    std::set<fs::path> listed;
    // New files are all written before the first rename, so a failed write leaves the existing
    // track files as they were. Unlisted files are deleted last, once commit has succeeded.
    Replacements replacements;
    for (const TimelineTrack& track : timeline.tracks) {
        fs::path path = directory / trackFileName(track.name);
        std::string bytes = encodeTrack(track);
        if (!holds(path, bytes)) // unchanged: its time stays too
            replacements.write(path, bytes);
        listed.insert(path);
    }
    replacements.commit();
    std::error_code error;
    // The iterator yields directory / file name, the same form as the paths in listed, so the
    // lookup matches. A directory that cannot be opened yields no entries, and a failed removal is
    // not reported.
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error))
        if (isTrackFile(entry.path()) && !listed.count(entry.path()))
            fs::remove(entry.path(), error);
    // Includes files left alone because they were unchanged.
    return listed.size();
}

Tempo parseTempo(const std::string& text)
{
    Tempo tempo;
    forEachLine(text, [&](int line, const std::vector<std::string>& words) {
        // Tempo lines must precede the tracks, so reading stops here; mistakes further down are
        // left for parseTimeline to report.
        if (words[0] == "track")
            return false;
        // The result is ignored: a line of another kind before the first track is passed over
        // here, while parseTimeline refuses it.
        readTempoLine(line, words, tempo);
        return true;
    });
    return tempo;
}

Timeline parseTimeline(const std::string& text)
{
    Timeline timeline;
    Tempo tempo;
    forEachLine(text, [&](int line, const std::vector<std::string>& words) {
        // Keys in beats become rows as they are read, so a tempo change after the first track
        // would apply to only some of them.
        if ((words[0] == "bpm" || words[0] == "rows_per_beat") && !timeline.tracks.empty())
            fail(line, words[0] + " takes one number and comes before the tracks");
        if (readTempoLine(line, words, tempo)) {
            timeline.bpm = tempo.bpm;
            timeline.rowsPerBeat = tempo.rowsPerBeat;
        } else if (words[0] == "track") {
            if (words.size() != 2 || !validTrackName(words[1]))
                fail(line, trackNameRule);
            for (const TimelineTrack& track : timeline.tracks)
                if (sameTrackFile(track.name, words[1]))
                    fail(line, trackTakenMessage(words[1], track.name));
            timeline.tracks.push_back({words[1], {}});
        } else {
            // Any other first word is taken for a row, so a misspelt "bmp 120" at the top gets
            // this message.
            if (timeline.tracks.empty())
                fail(line, "a key before the first track");
            addKey(line, timeline.tracks.back(), words, timeline.rowsPerBeat);
        }
        return true;
    });
    return timeline;
}

bool validTrackName(const std::string& name)
{
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return !name.empty() && name.size() <= maxTrackName;
}

bool sameTrackFile(const std::string& a, const std::string& b)
{
    // Given both ends, equal also compares lengths: "cam" and "Cam" match, "cam" and "camera" do
    // not.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string trackTakenMessage(const std::string& name, const std::string& taken)
{
    if (name == taken)
        return "track " + name + " appears twice";
    return "track " + name + " appears twice, as " + taken + " (names that differ only in case are one file name)";
}

std::optional<float> trackValue(double value)
{
    // Halfway between the largest float and the next power of two: from
    // there on, rounding to float gives inf.
    constexpr double roundsToInfinity = 0x1.ffffffp127;
    if (!std::isfinite(value) || std::fabs(value) >= roundsToInfinity)
        return std::nullopt;
    // Such a value lies beyond float's range, where a plain conversion is undefined, so the
    // rounding to FLT_MAX is written out. 3.4028235e38, slightly above FLT_MAX, lands here.
    if (std::fabs(value) > FLT_MAX)
        return std::copysign(FLT_MAX, value);
    return float(value);
}

std::string trackFileName(const std::string& name)
{
    // With a base path ending in "trak", sync_track_for builds this same name.
    return "trak_" + name + ".track";
}

// Writes the layout sync_load_track reads: the count, then 9 bytes a key, so 2 keys make 22 bytes.
// Equal tracks give equal bytes, which lets holds detect unchanged files.
std::string encodeTrack(const TimelineTrack& track)
{
    std::string out;
    append32(out, uint32_t(track.keys.size()));
    for (const TimelineKey& key : track.keys) {
        uint32_t valueBits;
        std::memcpy(&valueBits, &key.value, sizeof valueBits);
        append32(out, uint32_t(key.row));
        append32(out, valueBits);
        out.push_back(char(key.interpolation));
    }
    return out;
}

TimelineTrack decodeTrack(const std::string& name, const std::string& bytes)
{
    if (bytes.size() < 4)
        throw TimelineError(name + ": shorter than its key count");
    int32_t count = int32_t(read32(bytes, 0));
    // The sign is tested before the cast to size_t, which would turn -1 into a huge count. For 2
    // keys only exactly 22 bytes pass. Row order and interpolation codes are not checked here.
    if (count < 0 || bytes.size() != 4 + 9 * size_t(count))
        throw TimelineError(
            name + ": " + std::to_string(bytes.size()) + " bytes do not hold " + std::to_string(count) + " keys");
    TimelineTrack track{name, {}};
    for (size_t k = 0; k < size_t(count); ++k) {
        size_t at = 4 + 9 * k;
        uint32_t valueBits = read32(bytes, at + 4);
        TimelineKey key{int32_t(read32(bytes, at)), 0.0f, int8_t(bytes[at + 8])};
        std::memcpy(&key.value, &valueBits, sizeof key.value);
        track.keys.push_back(key);
    }
    return track;
}

std::string formatTrack(const TimelineTrack& track)
{
    std::string out = "track " + track.name + "\n";
    char line[96];
    for (const TimelineKey& key : track.keys) {
        // parseInterpolation yields only codes 0 to 3, but decodeTrack takes the byte as it is; an
        // unknown code prints as "?".
        bool known = key.interpolation >= 0 && size_t(key.interpolation) < kInterpolationNames.size();
        // Nine significant digits bring a finite single-precision value back unchanged: 0.1 prints
        // as 0.100000001.
        std::snprintf(line, sizeof line, "  %-8d %-14.9g %s\n", key.row, double(key.value),
                      known ? kInterpolationNames[size_t(key.interpolation)] : "?");
        out += line;
    }
    return out;
}
