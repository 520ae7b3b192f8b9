// A chunk: some frames of a capture, video only, and the record it carries of
// everything that decides its pixels, so that a capture can tell a chunk it
// would make again from a stale one, and a join can check the chunks it is
// given against each other and against the run it is asked to make.
// The record is one Matroska tag, KARVELIN_CHUNK, of "key=value" words; the
// renderer's text is %-escaped, the music's path comes last, since it may
// hold blanks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/frames.h"

namespace capture {

inline constexpr const char* chunkTag = "KARVELIN_CHUNK";
// Records of an older layout lack fields this one checks: their chunks are
// rendered again.
inline constexpr int chunkRecordVersion = 2;
// The largest run (over a year at 60 fps) and split a record may name.
inline constexpr uint64_t maxRunFrames = uint64_t(1) << 31;
inline constexpr uint64_t maxShares = 100000;

struct ChunkRecord {
    FrameRange frames;
    // Frames of the whole run; "i/N" chunks also say which of how many they are.
    uint64_t runFrames = 0;
    uint64_t shareIndex = 0;
    uint64_t shareCount = 0; // 0: made from a FIRST-LAST range
    Rate rate;
    int width = 0;
    int height = 0;
    std::string codec = "ffv1"; // how its frames are coded: "ffv1" (lossless) or "h264"
    // What made it: the program's version, a hash of its executable, and the
    // OpenGL implementation ("vendor; renderer; version").
    std::string program;
    std::string build;
    std::string renderer;
    // What it was made from: the data tree, the music and where it started.
    std::string dataHash;
    std::string musicHash;
    uint64_t musicStart = 0; // audio frames into the music at frame 0
    std::string musicPath;   // as the run opened it
};

std::string formatChunkRecord(const ChunkRecord& record);
// Nothing when the text is no complete record of this layout.
std::optional<ChunkRecord> parseChunkRecord(const std::string& text);
// The layout's version a record's text claims (0 when none).
int chunkRecordVersionOf(const std::string& text);

// Where `chunk` differs from `other`, one text a field: "size 160x90 against
// 320x180". The frames and the chunk's place in a split are left out unless
// `withFrames`.
std::vector<std::string> recordDifferences(const ChunkRecord& chunk, const ChunkRecord& other, bool withFrames);

// A chunk file's record with what its head says of the file itself.
struct ChunkHead {
    ChunkRecord record;
    // Unset when the file ends where its segment says; else why it does not
    // ("its writer never finished it", "its last 20 bytes are missing").
    std::optional<std::string> incomplete;
};

// Reads the record and checks it against the file's tracks; nothing when the
// file is no chunk of this layout, `problem` then says why, starting with the
// path. Reads the file's head only.
std::optional<ChunkHead> readChunkHead(const std::string& path, std::string& problem);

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
