#include "capture/chunk.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace capture {

namespace {

const char* const musicKey = " music=";

std::optional<uint64_t> digits(const std::string& text)
{
    return parseNumber(text, UINT64_MAX);
}

using Fields = std::map<std::string, std::string>;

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
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hash.add(buffer.data(), static_cast<size_t>(in.gcount()));
    }
    return !in.bad();
}

} // namespace

std::string formatChunkRecord(const ChunkRecord& r)
{
    std::ostringstream text;
    text << "version=1 frames=" << r.frames.first << "-" << r.frames.last << " run_frames=" << r.runFrames;
    if (r.shareCount > 0)
        text << " chunk=" << r.shareIndex << "/" << r.shareCount;
    text << " rate=" << r.rate.num << "/" << r.rate.den << " size=" << r.width << "x" << r.height << " data="
         << r.dataHash << " music_hash=" << r.musicHash << " music_start=" << r.musicStart << musicKey << r.musicPath;
    return text.str();
}

std::optional<ChunkRecord> parseChunkRecord(const std::string& text)
{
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
        fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    ChunkRecord r;
    r.musicPath = text.substr(music + strlen(musicKey));
    uint64_t width = 0;
    uint64_t height = 0;
    auto runFrames = number(fields, "run_frames");
    auto musicStart = number(fields, "music_start");
    if (fields["version"] != "1" || !numberPair(fields, "frames", '-', r.frames.first, r.frames.last)
        || !numberPair(fields, "rate", '/', r.rate.num, r.rate.den) || !numberPair(fields, "size", 'x', width, height)
        || !runFrames || !musicStart || r.frames.first > r.frames.last || r.rate.num == 0 || r.rate.den == 0
        || width == 0 || height == 0 || width > 65536 || height > 65536 || fields["data"].empty()
        || fields["music_hash"].empty() || r.musicPath.empty())
        return std::nullopt;
    if (fields.count("chunk") && !numberPair(fields, "chunk", '/', r.shareIndex, r.shareCount))
        return std::nullopt;
    r.runFrames = *runFrames;
    r.musicStart = *musicStart;
    r.width = static_cast<int>(width);
    r.height = static_cast<int>(height);
    r.dataHash = fields["data"];
    r.musicHash = fields["music_hash"];
    return r;
}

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
    std::sort(names.begin(), names.end());
    Hash hash;
    for (const std::string& name : names) {
        hash.add(name.c_str(), name.size() + 1);
        if (!addFile(hash, fs::path(dir) / name))
            return "";
    }
    return hash.hex();
}

std::string hashFile(const std::string& path)
{
    Hash hash;
    return addFile(hash, path) ? hash.hex() : "";
}

} // namespace capture
