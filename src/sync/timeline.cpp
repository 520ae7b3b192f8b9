#include "sync/timeline.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace {

const std::array<const char*, 4> kInterpolationNames = {"hold", "linear", "smooth", "ramp"};

[[noreturn]] void fail(int line, const std::string& message)
{
    throw TimelineError(message, line);
}

double parseNumber(int line, const std::string& text)
{
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        fail(line, "not a number: " + text);
    return value;
}

int32_t parseRow(int line, const std::string& text, int rowsPerBeat)
{
    bool inBeats = !text.empty() && text.back() == 'b';
    double number = parseNumber(line, inBeats ? text.substr(0, text.size() - 1) : text);
    double row = inBeats ? number * rowsPerBeat : number;
    if (row != std::floor(row) || std::fabs(row) > 1e9)
        fail(line, "not a whole row: " + text);
    return int32_t(row);
}

int8_t parseInterpolation(int line, const std::string& text)
{
    for (size_t code = 0; code < kInterpolationNames.size(); ++code)
        if (text == kInterpolationNames[code])
            return int8_t(code);
    fail(line, "unknown interpolation: " + text);
}

bool validTrackName(const std::string& name)
{
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return !name.empty();
}

std::vector<std::string> wordsBeforeComment(const std::string& line)
{
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

void addKey(int line, TimelineTrack& track, const std::vector<std::string>& words, int rowsPerBeat)
{
    if (words.size() != 3)
        fail(line, "a key is: row value interpolation");
    TimelineKey key{parseRow(line, words[0], rowsPerBeat), float(parseNumber(line, words[1])),
                    parseInterpolation(line, words[2])};
    if (!track.keys.empty() && key.row <= track.keys.back().row)
        fail(line, "rows of " + track.name + " must increase");
    track.keys.push_back(key);
}

void append32(std::string& out, uint32_t bits)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(char((bits >> shift) & 0xff));
}

uint32_t read32(const std::string& bytes, size_t at)
{
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= uint32_t(static_cast<unsigned char>(bytes[at + size_t(i)])) << (8 * i);
    return bits;
}

namespace fs = std::filesystem;

bool isTrackFile(const fs::path& path)
{
    std::string name = path.filename().string();
    return name.starts_with("trak_") && name.ends_with(".track");
}

// Readers of the track files never see half a file: the new bytes go beside
// it and are renamed over it.
void replaceFile(const fs::path& path, const std::string& bytes)
{
    std::error_code error;
    if (fs::file_size(path, error) == bytes.size() && !error && readBytes(path) == bytes)
        return; // unchanged: its time stays too
    fs::path beside = path;
    beside += ".new";
    {
        std::ofstream out(beside, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.close();
        if (!out)
            throw TimelineError("cannot write " + beside.string());
    }
    fs::rename(beside, path, error);
    if (error) {
        fs::remove(beside, error);
        throw TimelineError("cannot replace " + path.string());
    }
}

} // namespace

std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw TimelineError("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Timeline readTimeline(const fs::path& source)
{
    return parseTimeline(readBytes(source));
}

std::size_t writeTracks(const Timeline& timeline, const fs::path& directory)
{
    std::set<fs::path> written;
    for (const TimelineTrack& track : timeline.tracks) {
        fs::path path = directory / trackFileName(track.name);
        replaceFile(path, encodeTrack(track));
        written.insert(path);
    }
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error))
        if (isTrackFile(entry.path()) && !written.count(entry.path()))
            fs::remove(entry.path(), error);
    return written.size();
}

Timeline parseTimeline(const std::string& text)
{
    Timeline timeline;
    std::istringstream in(text);
    int line = 0;
    for (std::string raw; std::getline(in, raw);) {
        ++line;
        std::vector<std::string> words = wordsBeforeComment(raw);
        if (words.empty())
            continue;
        if (words[0] == "bpm") {
            if (words.size() != 2 || !timeline.tracks.empty())
                fail(line, "bpm takes one number and comes before the tracks");
            double bpm = parseNumber(line, words[1]);
            if (!(bpm > 0))
                fail(line, "bpm must be a positive number");
            timeline.bpm = bpm;
        } else if (words[0] == "rows_per_beat") {
            if (words.size() != 2 || !timeline.tracks.empty())
                fail(line, "rows_per_beat takes one number and comes before the tracks");
            double rows = parseNumber(line, words[1]);
            if (rows < 1 || rows != std::floor(rows))
                fail(line, "rows_per_beat must be a positive whole number");
            timeline.rowsPerBeat = int(rows);
        } else if (words[0] == "track") {
            if (words.size() != 2 || !validTrackName(words[1]))
                fail(line, "a track needs one name of letters, digits and underscores");
            for (const TimelineTrack& track : timeline.tracks)
                if (track.name == words[1])
                    fail(line, "track " + words[1] + " appears twice");
            timeline.tracks.push_back({words[1], {}});
        } else {
            if (timeline.tracks.empty())
                fail(line, "a key before the first track");
            addKey(line, timeline.tracks.back(), words, timeline.rowsPerBeat);
        }
    }
    return timeline;
}

std::string trackFileName(const std::string& name)
{
    return "trak_" + name + ".track";
}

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
        bool known = key.interpolation >= 0 && size_t(key.interpolation) < kInterpolationNames.size();
        std::snprintf(line, sizeof line, "  %-8d %-14.9g %s\n", key.row, double(key.value),
                      known ? kInterpolationNames[size_t(key.interpolation)] : "?");
        out += line;
    }
    return out;
}
