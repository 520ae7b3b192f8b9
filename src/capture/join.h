// The join of chunks (karvelin-join OUTPUT CHUNK...): checks every chunk
// against the run it is asked to make and against each other, and that they
// cover the run (or the range asked for) exactly once; puts their video end to
// end without encoding it again and adds the music once for the whole range,
// mixed by the engine as a capture mixes it, so the file is sample for sample
// and frame for frame what one capture would have written. .mkv stays
// lossless (FFV1 chunks); .mp4 is H.264 and AAC: H.264 chunks are copied,
// FFV1 chunks encoded once. The file is written beside OUTPUT under a name of
// this process's own and renamed over it only when complete.
#pragma once

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/chunk.h"

namespace capture {

// A join that can't be made: every problem found, and the chunks of an i/N
// split a scheduler should render again.
class JoinError : public std::runtime_error {
public:
    explicit JoinError(const std::string& problem) : std::runtime_error(problem), problems{problem} {}
    JoinError(std::vector<std::string> all, std::set<uint64_t> retakeShares)
        : std::runtime_error(all.empty() ? "" : all.front()), problems(std::move(all)), retake(std::move(retakeShares))
    {
    }
    std::vector<std::string> problems;
    std::set<uint64_t> retake;
};

struct ProbedChunk {
    std::string path;
    ChunkRecord record;
};

// The run a join is asked to make. Unset fields are taken from the chunks,
// which must agree on them.
struct WantedRun {
    std::optional<Rate> rate;
    std::optional<int> width;
    std::optional<int> height;
    std::optional<uint64_t> musicStart; // audio frames into the music at frame 0
    std::optional<FrameRange> range;    // unset: every frame of the run
    std::string dataHash;               // "": not checked
    // Chunks of different builds or renderers join only when allowed.
    bool allowMixed = false;
};

// What a join found in its chunks.
struct Survey {
    std::vector<ProbedChunk> ordered; // by frames, when there are no problems
    std::vector<std::string> problems;
    std::set<uint64_t> retake; // i of the i/N chunks missing or unusable
};

// Checks the chunks against `run` and each other and orders them by their
// frames; adds every problem found to `survey` (whose problems and retakes
// may already name unreadable files). No I/O.
void surveyChunks(std::vector<ProbedChunk> chunks, const WantedRun& run, Survey& survey);

// "3,7,12-14".
std::string indexList(const std::set<uint64_t>& indices);

struct JoinRequest {
    std::string output; // "" to check only
    std::vector<std::string> chunks;
    // The folders data/ may be in: the music's path in the chunks' record is
    // taken as it is (relative to the working folder, as the capture took
    // it), then relative to each of these.
    std::vector<std::string> dataRoots;
    WantedRun run;
    std::optional<double> startSeconds; // sets run.musicStart
};

// The whole join, or with no output the checks alone (nothing written);
// throws JoinError with every problem. Reads the chunks, data/ and the music,
// runs ffmpeg, writes the output.
void join(JoinRequest request);

} // namespace capture
