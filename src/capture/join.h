// The join of chunks (karvelin-join OUTPUT CHUNK...): checks that the chunks
// were made alike and cover one contiguous range of frames exactly once, puts
// their video end to end without encoding it again, and adds the music once
// for the whole range, mixed by the engine as a capture mixes it, so the file
// is sample for sample and frame for frame what one capture would have
// written. .mkv stays lossless; .mp4 is H.264 and AAC encoded once from the
// joined frames. The file is written beside OUTPUT and renamed over it only
// when complete.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "capture/chunk.h"

namespace capture {

// A join that can't be made, with what is wrong and where.
class JoinError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ProbedChunk {
    std::string path;
    ChunkRecord record;
};

// Orders the chunks by their frames and checks that they agree and cover
// their range once: throws JoinError naming the file and the frames.
std::vector<ProbedChunk> orderChunks(std::vector<ProbedChunk> chunks);

// The whole join; throws JoinError. The music's path in the chunks' record is
// taken as it is (relative to the working folder, as the capture took it),
// then relative to each of `dataRoots` (the folders data/ may be in).
void join(const std::string& output, const std::vector<std::string>& chunkPaths,
          const std::vector<std::string>& dataRoots);

} // namespace capture
