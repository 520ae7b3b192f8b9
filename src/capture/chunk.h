// A chunk: some frames of a capture, lossless video only, and the record it
// carries of what it holds, so that a join can check the chunks it is given.
// The record is one Matroska tag, KARVELIN_CHUNK, of "key=value" words; the
// music's path comes last, since it may hold blanks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "capture/frames.h"

namespace capture {

inline constexpr const char* chunkTag = "KARVELIN_CHUNK";

struct ChunkRecord {
    FrameRange frames;
    // Frames of the whole run; "i/N" chunks also say which of how many they are.
    uint64_t runFrames = 0;
    uint64_t shareIndex = 0;
    uint64_t shareCount = 0; // 0: made from a FIRST-LAST range
    Rate rate;
    int width = 0;
    int height = 0;
    // What it was made from: the data tree, the music and where it started.
    std::string dataHash;
    std::string musicHash;
    uint64_t musicStart = 0; // audio frames into the music at frame 0
    std::string musicPath;   // as the run opened it
};

std::string formatChunkRecord(const ChunkRecord& record);
// Nothing when the text is no complete record.
std::optional<ChunkRecord> parseChunkRecord(const std::string& text);

// A 64-bit hash in 16 hex digits, FNV-1a taken eight bytes at a time: enough
// to tell data trees apart, not against anyone forging one. The same calls of
// add with the same bytes give the same hash.
class Hash {
public:
    void add(const void* data, size_t size);
    std::string hex() const;

private:
    uint64_t value_ = 0xcbf29ce484222325ull;
};

// The hash of every file under `dir` (names and contents, in name order);
// "" when it can't be read.
std::string hashTree(const std::string& dir);
// The hash of one file's bytes; "" when it can't be read.
std::string hashFile(const std::string& path);

} // namespace capture
