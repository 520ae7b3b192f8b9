/*
 * Turns a chunk's record into one line of text and back, lists where two records differ, checks a
 * chunk file against its own record, and computes the hashes kept in records. Writing escapes its
 * free text fields and puts the music's path last; parsing relies on both when it cuts the line
 * into words. Reading a chunk goes from the file's head to the tagged text, then the parsed
 * record, then the track's codec and size, and stops at the first check that fails with the reason
 * in `problem`. The hashes come from one running 64-bit state fed block by block, so they depend
 * on the order and sizes of the blocks.
 */
#include "capture/chunk.h"

#include "capture/matroska.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace capture {

namespace {

// The leading blank is part of the key: it keeps the search from matching inside another word, and
// the blanks of the escaped fields are written as %20, so they can't produce it.
const char* const musicKey = " music=";

std::optional<uint64_t> digits(const std::string& text)
{
    return parseNumber(text, UINT64_MAX);
}

using Fields = std::map<std::string, std::string>;

// A missing field and one that is no number both give nothing, so the caller needs one check for
// the two.
std::optional<uint64_t> number(const Fields& fields, const std::string& key)
{
    auto found = fields.find(key);
    return found == fields.end() ? std::nullopt : digits(found->second);
}

// "a<separator>b" as two numbers; false when the field is missing or not so.
bool numberPair(const Fields& fields, const std::string& key, char separator, uint64_t& a, uint64_t& b)
{
    auto found = fields.find(key);
    if (found == fields.end())
        return false;
    size_t split = found->second.find(separator);
    if (split == std::string::npos)
        return false;
    auto first = digits(found->second.substr(0, split));
    auto second = digits(found->second.substr(split + 1));
    if (!first || !second)
        return false;
    // Written only once both halves have parsed, so a failed call leaves a and b as they were.
    a = *first;
    b = *second;
    return true;
}

// Adds a file's bytes; false when it can't be read.
bool addFile(Hash& hash, const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<char> buffer(1 << 16);
    // The last read usually comes up short and sets the stream's fail state, but gcount still says
    // how many bytes arrived, so the tail is hashed before the loop ends. Afterwards bad() tells a
    // real read error from the plain end of the file.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hash.add(buffer.data(), static_cast<size_t>(in.gcount()));
    }
    return !in.bad();
}

// Text fields may hold blanks (the renderer's name): %-escaped, so a word
// stays a word.
std::string escaped(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        // The percent sign is escaped too, or text that already holds "%20" would come back as a
        // blank: "A 5%" becomes "A%205%25". The unsigned char keeps bytes from 0x80 up at two hex
        // digits, which is all that hex has room for.
        if (c <= ' ' || c == '%' || c >= 0x7f) {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<std::string> unescaped(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there and be hex before stoi sees them: it throws on text such as
        // "zz" and would accept a sign or a blank. A text ending in "%4" is refused here.
        if (i + 2 >= text.size() || !isxdigit(static_cast<unsigned char>(text[i + 1]))
            || !isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

// Any name but "h264" is taken as FFV1; parseChunkRecord has by then let through only the two
// known names.
bool codedAs(const MatroskaTrack& track, const std::string& codec)
{
    if (codec == "h264")
        return track.codec == "V_MPEG4/ISO/AVC";
    // ffmpeg before 6.1 writes FFV1 as a Video for Windows codec.
    return track.codec == "V_FFV1" || (track.codec == "V_MS/VFW/FOURCC" && track.fourcc == "FFV1");
}

// Odd sizes go up by one, even ones stay: 91 gives 92, 90 gives 90.
uint64_t evenUp(int size)
{
    return static_cast<uint64_t>(size + (size & 1));
}

} // namespace

// A chunk made from a plain range has no chunk= word at all, which the parser reads back as a
// shareCount of 0. The music's path is written as it is, blanks included, so nothing may follow
// it.
std::string formatChunkRecord(const ChunkRecord& r)
{
    std::ostringstream text;
    text << "version=" << chunkRecordVersion << " frames=" << r.frames.first << "-" << r.frames.last
         << " run_frames=" << r.runFrames;
    if (r.shareCount > 0)
        text << " chunk=" << r.shareIndex << "/" << r.shareCount;
    text << " rate=" << r.rate.num << "/" << r.rate.den << " size=" << r.width << "x" << r.height
         << " codec=" << escaped(r.codec) << " program=" << escaped(r.program) << " build=" << escaped(r.build)
         << " renderer=" << escaped(r.renderer) << " data=" << r.dataHash << " music_hash=" << r.musicHash
         << " music_start=" << r.musicStart << musicKey << r.musicPath;
    return text.str();
}

int chunkRecordVersionOf(const std::string& text)
{
    if (text.compare(0, 8, "version=") != 0)
        return 0;
    // Without a blank, find gives npos, and npos - 8 is still a huge count, so substr takes the
    // whole rest. The limit of 1000 below keeps the cast to int in range.
    auto version = digits(text.substr(8, text.find(' ') - 8));
    return version && *version < 1000 ? static_cast<int>(*version) : 0;
}

std::optional<ChunkRecord> parseChunkRecord(const std::string& text)
{
    // The first match is the one that counts: a path that itself holds " music=" stays whole,
    // since everything after the first is the path.
    size_t music = text.find(musicKey);
    if (music == std::string::npos)
        return std::nullopt;
    Fields fields;
    std::istringstream words(text.substr(0, music));
    std::string word;
    while (words >> word) {
        size_t equals = word.find('=');
        if (equals == std::string::npos)
            return std::nullopt;
        // A key given twice keeps its last value, and keys this layout doesn't know are ignored.
        fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    ChunkRecord r;
    r.musicPath = text.substr(music + strlen(musicKey));
    uint64_t width = 0;
    uint64_t height = 0;
    auto runFrames = number(fields, "run_frames");
    auto musicStart = number(fields, "music_start");
    // Looking up a missing key this way adds it with an empty value, which unescapes to empty text
    // and not to nothing; hence the separate checks for empty fields below. The key "chunk" must
    // not be looked up like this before the count() tests, or each record would seem to have one.
    auto codec = unescaped(fields["codec"]);
    auto program = unescaped(fields["program"]);
    auto build = unescaped(fields["build"]);
    auto renderer = unescaped(fields["renderer"]);
    // Both ends of a frame range belong to it, so 5-5 is one frame and passes. The limit on width
    // and height also makes the later casts to int safe.
    if (fields["version"] != std::to_string(chunkRecordVersion)
        || !numberPair(fields, "frames", '-', r.frames.first, r.frames.last)
        || !numberPair(fields, "rate", '/', r.rate.num, r.rate.den) || !numberPair(fields, "size", 'x', width, height)
        || !runFrames || !musicStart || r.frames.first > r.frames.last || r.rate.num == 0 || r.rate.den == 0
        || width == 0 || height == 0 || width > 65536 || height > 65536 || fields["data"].empty()
        || fields["music_hash"].empty() || r.musicPath.empty() || !codec || (*codec != "ffv1" && *codec != "h264")
        || !program || program->empty() || !build || build->empty() || !renderer || renderer->empty())
        return std::nullopt;
    // Frames and shares count from 0: a run of 100 frames ends at frame 99 at most, and a split in
    // 4 has the shares 0/4 to 3/4.
    if (fields.count("chunk") && !numberPair(fields, "chunk", '/', r.shareIndex, r.shareCount))
        return std::nullopt;
    // Outside data: a run, its split and the chunk's place in it as a capture
    // can make them, so that what the join derives from them stays small.
    if (*runFrames == 0 || *runFrames > maxRunFrames || r.frames.last >= *runFrames
        || (fields.count("chunk") && (r.shareCount == 0 || r.shareCount > maxShares || r.shareIndex >= r.shareCount)))
        return std::nullopt;
    r.runFrames = *runFrames;
    r.musicStart = *musicStart;
    r.width = static_cast<int>(width);
    r.height = static_cast<int>(height);
    r.codec = *codec;
    r.program = *program;
    r.build = *build;
    r.renderer = *renderer;
    r.dataHash = fields["data"];
    r.musicHash = fields["music_hash"];
    return r;
}

// An empty list means the records agree in all that was compared. The texts name the first
// record's value, then the second's, so swapping the arguments swaps the wording.
std::vector<std::string> recordDifferences(const ChunkRecord& a, const ChunkRecord& b, bool withFrames)
{
    std::vector<std::string> found;
    auto differ = [&](bool different, const std::string& field, const std::string& mine, const std::string& theirs) {
        if (different)
            found.push_back(field + " " + mine + " against " + theirs);
    };
    auto range = [](const FrameRange& frames) {
        return std::to_string(frames.first) + "-" + std::to_string(frames.last);
    };
    auto share = [](const ChunkRecord& r) {
        return r.shareCount ? std::to_string(r.shareIndex) + "/" + std::to_string(r.shareCount) : "a range";
    };
    if (withFrames) {
        differ(a.frames.first != b.frames.first || a.frames.last != b.frames.last, "frames", range(a.frames),
               range(b.frames));
        differ(a.shareIndex != b.shareIndex || a.shareCount != b.shareCount, "chunk", share(a), share(b));
    }
    differ(!(a.rate == b.rate), "rate", a.rate.text() + " fps", b.rate.text());
    differ(a.width != b.width || a.height != b.height, "size",
           std::to_string(a.width) + "x" + std::to_string(a.height),
           std::to_string(b.width) + "x" + std::to_string(b.height));
    differ(a.codec != b.codec, "codec", a.codec, b.codec);
    differ(a.dataHash != b.dataHash, "data/ (hash)", a.dataHash, b.dataHash);
    differ(a.musicHash != b.musicHash || a.musicPath != b.musicPath, "music", a.musicPath + " " + a.musicHash,
           b.musicPath + " " + b.musicHash);
    differ(a.musicStart != b.musicStart, "start (audio frame)", std::to_string(a.musicStart),
           std::to_string(b.musicStart));
    differ(a.runFrames != b.runFrames, "run of", std::to_string(a.runFrames) + " frames",
           std::to_string(b.runFrames));
    differ(a.program != b.program, "program", "karvelin " + a.program, "karvelin " + b.program);
    differ(a.build != b.build, "build (hash)", a.build, b.build);
    differ(a.renderer != b.renderer, "renderer", "\"" + a.renderer + "\"", "\"" + b.renderer + "\"");
    return found;
}

std::optional<ChunkHead> readChunkHead(const std::string& path, std::string& problem)
{
    // The filesystem calls get an error code so that a path that can't be examined ends in a
    // `problem` text, not in an exception.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        problem = path + (std::filesystem::exists(path, error) ? ": not a regular file" : ": no such file");
        return std::nullopt;
    }
    std::string failure;
    std::optional<MatroskaHead> head = readMatroskaHead(path, failure);
    if (!head) {
        problem = path + " is not a chunk of a capture: " + failure;
        return std::nullopt;
    }
    auto tag = head->tags.find(chunkTag);
    if (tag == head->tags.end()) {
        problem = path + " is not a chunk of a capture: it has no " + std::string(chunkTag)
            + " record (chunks are made with RUVON_CAPTURE_FRAMES)";
        return std::nullopt;
    }
    std::optional<ChunkRecord> record = parseChunkRecord(tag->second);
    if (!record) {
        // Only a lower version number is reported as old. A damaged record of the current layout,
        // one with a higher number and one without any all get the second message.
        int version = chunkRecordVersionOf(tag->second);
        problem = version > 0 && version < chunkRecordVersion
            ? path + " was made by an older karvelin (record version " + std::to_string(version)
                + "): render it again"
            : path + " has a chunk record this join can't read: " + tag->second;
        return std::nullopt;
    }
    // In Matroska, track type 1 is video.
    if (head->tracks.size() != 1 || head->tracks[0].type != 1 || !codedAs(head->tracks[0], record->codec)) {
        problem = path + " is not a chunk: a chunk holds one video stream of the codec its record names ("
            + record->codec + ") and nothing else";
        return std::nullopt;
    }
    const MatroskaTrack& video = head->tracks[0];
    // H.264 frames are whole macroblocks of 4:2:0: the coded size may be one more, never less.
    bool sizeHolds = record->codec == "ffv1"
        ? video.width == static_cast<uint64_t>(record->width) && video.height == static_cast<uint64_t>(record->height)
        : video.width == evenUp(record->width) && video.height == evenUp(record->height);
    if (!sizeHolds) {
        problem = path + " holds " + std::to_string(video.width) + "x" + std::to_string(video.height)
            + " frames, but its record says " + std::to_string(record->width) + "x" + std::to_string(record->height);
        return std::nullopt;
    }
    // A wrong length doesn't make the call fail: the chunk is returned with the reason, and the
    // caller decides. With a segment ending at 1000, a file of 980 bytes lacks 20 and one of 1020
    // has 20 too many; the comparison picks the order of the unsigned subtraction, so it can't
    // wrap.
    ChunkHead chunk{*record, std::nullopt};
    if (head->segmentEnd != head->fileSize)
        chunk.incomplete = !head->segmentEnd ? std::string("its writer never finished it")
            : *head->segmentEnd > head->fileSize
            ? "its last " + std::to_string(*head->segmentEnd - head->fileSize) + " bytes are missing"
            : std::to_string(head->fileSize - *head->segmentEnd) + " bytes follow its end";
    return chunk;
}

// How the data is cut into calls matters: 8 bytes at once go in as one word, but as two calls of 4
// they go in byte by byte and give another hash. addFile's full blocks are a multiple of 8, so
// only a file's tail is taken bytewise.
void Hash::add(const void* data, size_t size)
{
    // Eight bytes a step, as little-endian words, then the rest one by one, so
    // a chunk hashes its data tree in milliseconds. A product carries bits
    // only upwards; the shift folds the high ones down.
    const uint64_t prime = 0x100000001b3ull;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        // Copied, because the data may not be aligned for a uint64_t.
        memcpy(&word, bytes + i, 8);
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);
        value_ = (value_ ^ word) * prime;
        value_ ^= value_ >> 32;
    }
    for (; i < size; ++i) {
        value_ ^= bytes[i];
        value_ *= prime;
    }
}

std::string Hash::hex() const
{
    // Sixteen digits, leading zeros kept, and the terminating null.
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value_));
    return text;
}

std::string hashTree(const std::string& dir)
{
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<std::string> names;
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error))
            names.push_back(fs::relative(it->path(), dir, error).generic_string());
    if (error)
        return "";
    // Directory iteration has no fixed order, so without the sort the same tree could hash
    // differently from one run or machine to another.
    std::sort(names.begin(), names.end());
    Hash hash;
    for (const std::string& name : names) {
        // The extra byte is the name's terminating null, which marks where the name ends and the
        // contents begin: a file "ab" holding "c" feeds other bytes than "a" holding "bc".
        hash.add(name.c_str(), name.size() + 1);
        if (!addFile(hash, fs::path(dir) / name))
            return "";
    }
    return hash.hex();
}

// The name isn't hashed, so a renamed file keeps its hash. An empty file still gives 16 digits,
// those of the starting value, and so differs from the "" of a failed read.
std::string hashFile(const std::string& path)
{
    Hash hash;
    return addFile(hash, path) ? hash.hex() : "";
}

} // namespace capture
