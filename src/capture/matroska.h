// The head of a Matroska file, as far as a join checks a chunk: its tracks,
// its own (global) tags and whether it ends where its segment says. Read by
// the join itself instead of starting ffprobe for every chunk. Everything
// read is checked against the file: a foreign, damaged or cut file gives an
// error, never a read past its end.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace capture {

struct MatroskaTrack {
    uint64_t type = 0;  // 1: video, 2: audio
    std::string codec;  // the CodecID: "V_FFV1", "V_MS/VFW/FOURCC", ...
    std::string fourcc; // with V_MS/VFW/FOURCC, the codec's four letters ("FFV1")
    uint64_t width = 0;
    uint64_t height = 0;
};

struct MatroskaHead {
    std::vector<MatroskaTrack> tracks;
    std::map<std::string, std::string> tags; // name, string
    uint64_t fileSize = 0;
    // Where the segment says the file ends; unset while its writer has not
    // finished it (a muxer fills the size in last).
    std::optional<uint64_t> segmentEnd;
};

// Nothing when the file can't be read or is no Matroska file; `error` then
// says why ("it is not a Matroska file", "its Matroska header is damaged at
// byte 120", ...).
std::optional<MatroskaHead> readMatroskaHead(const std::string& path, std::string& error);

} // namespace capture
