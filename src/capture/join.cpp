#include "capture/join.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "audio/audio_device.h"
#include "capture/ffmpeg.h"
#include "capture/matroska.h"
#include "capture/owned_file.h"
#include "capture/process.h"
#include "capture/progress.h"
#include "capture/pull_output.h"

namespace capture {

namespace {

std::string text(const char* pattern, auto... values)
{
    char buffer[1024];
    snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

std::string framesText(uint64_t first, uint64_t last)
{
    return first == last ? text("frame %" PRIu64, first) : text("frames %" PRIu64 "-%" PRIu64, first, last);
}

// "frame 7 is" or "frames 7-9 are".
std::string framesAre(uint64_t first, uint64_t last)
{
    return framesText(first, last) + (first == last ? " is" : " are");
}

std::string readWholeFile(const std::string& path, bool& ok)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    ok = static_cast<bool>(in);
    if (!ok)
        return "";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    ok = !in.bad();
    return bytes.str();
}

// Runs ffmpeg or ffprobe to its end; throws with what happened.
void runTool(const std::vector<std::string>& command, const std::string& what)
{
    ChildProcess tool(command, ChildProcess::Input::Null);
    if (!tool.valid())
        throw JoinError(tool.error());
    std::string failure = tool.wait();
    if (!failure.empty())
        throw JoinError(what + " (" + command[0] + ": " + failure + "; its messages are above)");
}

// The music of the chunks' record, decoded and playing into a mixer that is
// pulled as a capture pulls it: the same decoder and mixer, the same pulls,
// frame by frame from the run's first frame. It decodes on a thread of its
// own from the start, while the chunks are checked and ffmpeg starts.
class MusicMix {
public:
    // `music` is the file's bytes, checked against the record (findMusic).
    MusicMix(const ChunkRecord& record, std::string music) : rate_(record.rate), music_(std::move(music))
    {
        audio::setAudioOutput(&output_);
        if (!audio::openDevice(audio::deviceFrequency)) {
            audio::setAudioOutput(nullptr);
            throw JoinError("can't open the mixer");
        }
        stream_ = audio::createStreamInBackground(music_.data(), music_.size());
        if (stream_ == 0) {
            close();
            throw JoinError(record.musicPath + " does not play: " + audio::lastStreamError());
        }
        musicPath_ = record.musicPath;
        musicStart_ = record.musicStart;
    }

    // Waits for the decode and starts the music where the run's first frame had it.
    void play()
    {
        if (!audio::waitForStream(stream_))
            throw JoinError(musicPath_ + " does not play: " + audio::lastStreamError());
        audio::setFramePosition(stream_, musicStart_);
        audio::play(stream_);
    }

    ~MusicMix() { close(); }
    MusicMix(const MusicMix&) = delete;
    MusicMix& operator=(const MusicMix&) = delete;

    // The samples of frame `frame`, which must follow the one pulled before.
    const std::vector<int16_t>& pullFrame(uint64_t frame)
    {
        uint64_t count = audioFramesBefore(frame + 1, rate_) - audioFramesBefore(frame, rate_);
        samples_.resize(count * audio::deviceChannels);
        output_.pull(samples_.data(), static_cast<int>(count));
        return samples_;
    }

private:
    void close()
    {
        audio::closeDevice();
        audio::setAudioOutput(nullptr);
    }

    Rate rate_;
    // The encoded music stays while its decode reads it.
    std::string music_;
    std::string musicPath_;
    uint64_t musicStart_ = 0;
    audio::StreamHandle stream_ = 0;
    PullOutput output_;
    std::vector<int16_t> samples_;
};

// The music the chunks' record names, read where the capture read it (the
// working folder, then each data root), with the root it was found in; a
// problem when it can't be read or is not the music they were made with.
struct FoundMusic {
    std::string bytes;
    std::string root;
    std::string problem;
};

FoundMusic findMusic(const ChunkRecord& record, const std::vector<std::string>& dataRoots)
{
    FoundMusic found;
    bool ok = false;
    std::vector<std::string> roots{"."};
    if (std::filesystem::path(record.musicPath).is_relative())
        roots.insert(roots.end(), dataRoots.begin(), dataRoots.end());
    for (size_t i = 0; !ok && i < roots.size(); ++i) {
        found.root = roots[i];
        found.bytes = readWholeFile(
            i == 0 ? record.musicPath : (std::filesystem::path(roots[i]) / record.musicPath).string(), ok);
    }
    if (!ok) {
        found.problem = "can't read the music the chunks were made with, " + record.musicPath
            + ": run karvelin-join where the capture ran (the folder with data/)";
        return found;
    }
    Hash hash;
    hash.add(found.bytes.data(), found.bytes.size());
    if (hash.hex() != record.musicHash)
        found.problem = record.musicPath + " is not the music the chunks were made with (hash " + hash.hex()
            + ", the chunks' " + record.musicHash + ")";
    return found;
}

// The concat demuxer's list: the chunks in order, by absolute path.
void writeList(const std::vector<ProbedChunk>& chunks, const std::string& listPath)
{
    std::ostringstream list;
    list << "ffconcat version 1.0\n";
    for (const ProbedChunk& chunk : chunks) {
        std::string path = std::filesystem::absolute(chunk.path).generic_string();
        std::string quoted;
        for (char c : path)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        list << "file '" << quoted << "'\n";
    }
    std::string bytes = list.str();
    UniqueFd out(openForWriting(listPath));
    if (!out || !writeAll(out.get(), bytes.data(), bytes.size()) || !out.reset())
        throw JoinError("can't write " + listPath + ": " + strerror(errno));
}

// The last "frame=" that ffmpeg's -progress file holds, or 0.
uint64_t framesDone(const std::string& progressPath)
{
    bool ok = false;
    std::string progress = readWholeFile(progressPath, ok);
    size_t at = progress.rfind("frame=");
    return at == std::string::npos ? 0 : strtoull(progress.c_str() + at + 6, nullptr, 10);
}

// The frames a chunk holds, read to its end; throws when it can't be read.
uint64_t countFrames(const std::string& path, const std::string& scratchPath)
{
    OwnedFile scratch(scratchPath);
    runTool({ffprobe, "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
             "stream=nb_read_packets", "-of", "csv=p=0", "-o", scratch.path(), path},
            path + " is not a video file ffmpeg can read");
    bool ok = false;
    std::string held = readWholeFile(scratch.path(), ok);
    while (!held.empty() && (held.back() == '\n' || held.back() == '\r'))
        held.pop_back();
    std::optional<uint64_t> frames = parseNumber(held, UINT64_MAX);
    if (!ok || !frames)
        throw JoinError("can't count the frames of " + path + " (ffprobe said \"" + held + "\")");
    return *frames;
}

// "X is incomplete: it holds 20 frames, but its record says frames 8-54 (47 frames)".
std::string incomplete(const ProbedChunk& chunk, uint64_t held)
{
    const FrameRange& frames = chunk.record.frames;
    return text("%s is incomplete: it holds %" PRIu64 " frame%s, but its record says %s (%" PRIu64 " frames)",
                chunk.path.c_str(), held, held == 1 ? "" : "s", framesText(frames.first, frames.last).c_str(),
                frames.count());
}

// After a join that failed or came out short: throws naming the first chunk
// that does not hold what its record says, if one does not.
void checkChunksComplete(const std::vector<ProbedChunk>& chunks, const std::string& scratchPath)
{
    for (const ProbedChunk& chunk : chunks) {
        uint64_t held = countFrames(chunk.path, scratchPath);
        if (held != chunk.record.frames.count())
            throw JoinError(incomplete(chunk, held));
    }
}

// A chunk's head, or a problem; an incomplete chunk is named with the frames
// it holds.
std::optional<ProbedChunk> readChunk(const std::string& path, const std::string& scratchPath, std::string& problem)
{
    std::optional<ChunkHead> head = readChunkHead(path, problem);
    if (!head)
        return std::nullopt;
    ProbedChunk chunk{path, head->record};
    if (!head->incomplete)
        return chunk;
    try {
        problem = incomplete(chunk, countFrames(path, scratchPath)) + "; " + *head->incomplete;
    } catch (const JoinError& error) {
        problem = path + " is incomplete: " + *head->incomplete;
    }
    return std::nullopt;
}

// i of a chunk named as the farm's scripts name an "i/N" chunk, for a file
// that can't be read to say it.
std::optional<uint64_t> shareIndexFromName(const std::string& path)
{
    std::string name = std::filesystem::path(path).filename().string();
    unsigned long index = 0;
    unsigned long count = 0;
    char end = 0;
    if (sscanf(name.c_str(), "chunk-%lu-of-%lu.mk%c", &index, &count, &end) == 3 && end == 'v' && index < count)
        return index;
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

// The record `chunk` would have if it were made for `run`: its own, with the
// fields the run sets, and with `reference`'s where all chunks must agree.
ChunkRecord wantedRecord(const ChunkRecord& chunk, const ChunkRecord& reference, const WantedRun& run)
{
    ChunkRecord want = reference;
    want.frames = chunk.frames;
    want.shareIndex = chunk.shareIndex;
    want.shareCount = chunk.shareCount;
    if (run.rate)
        want.rate = *run.rate;
    if (run.width)
        want.width = *run.width;
    if (run.height)
        want.height = *run.height;
    if (run.musicStart)
        want.musicStart = *run.musicStart;
    if (!run.dataHash.empty())
        want.dataHash = run.dataHash;
    if (run.allowMixed) {
        want.program = chunk.program;
        want.build = chunk.build;
        want.renderer = chunk.renderer;
    }
    return want;
}

} // namespace

void surveyChunks(std::vector<ProbedChunk> chunks, const WantedRun& run, Survey& survey)
{
    if (chunks.empty()) {
        if (survey.problems.empty())
            survey.problems.push_back("no chunks to join");
        return;
    }
    // What every chunk must share: the run's settings where it names them,
    // the first chunk's elsewhere.
    const ChunkRecord reference = wantedRecord(chunks.front().record, chunks.front().record, run);
    std::vector<ProbedChunk> fitting;
    for (const ProbedChunk& chunk : chunks) {
        std::vector<std::string> differences
            = recordDifferences(chunk.record, wantedRecord(chunk.record, reference, run), false);
        if (differences.empty()) {
            fitting.push_back(chunk);
            continue;
        }
        survey.problems.push_back(chunk.path + " does not belong to this run: " + joined(differences) + " ("
                                  + (&chunk == &chunks.front() ? "the run's" : chunks.front().path + "'s")
                                  + " last); render it again");
        if (chunk.record.shareCount)
            survey.retake.insert(chunk.record.shareIndex);
    }
    std::stable_sort(fitting.begin(), fitting.end(), [](const ProbedChunk& a, const ProbedChunk& b) {
        return a.record.frames.first < b.record.frames.first
            || (a.record.frames.first == b.record.frames.first && a.record.frames.last < b.record.frames.last);
    });
    uint64_t runFrames = reference.runFrames;
    FrameRange wanted = run.range ? *run.range : FrameRange{0, runFrames == 0 ? 0 : runFrames - 1};
    if (wanted.last >= runFrames) {
        survey.problems.push_back(text("the range %" PRIu64 "-%" PRIu64 " goes past the run's end: it has %" PRIu64
                                       " frames",
                                       wanted.first, wanted.last, runFrames));
        return;
    }
    // The shares of the split the chunks were made by, for the indices to
    // render again.
    uint64_t shareCount = 0;
    for (const ProbedChunk& chunk : chunks)
        shareCount = std::max(shareCount, chunk.record.shareCount);
    // Chunk i of N holds frames i * total / N up to the next one's first.
    auto shareOf = [&](uint64_t frame) { return shareCount ? ((frame + 1) * shareCount - 1) / runFrames : 0; };
    uint64_t missingShares = 0;
    auto missing = [&](uint64_t first, uint64_t last, const std::string& where) {
        if (shareCount == 0) {
            survey.problems.push_back(framesAre(first, last) + " missing: no chunk holds them" + where);
            return;
        }
        for (uint64_t share = shareOf(first); share <= shareOf(last); ++share) {
            if (!survey.retake.insert(share).second)
                continue;
            // The list of indices says them all; a few lines say which frames.
            if (++missingShares <= 20)
                survey.problems.push_back(text("chunk %" PRIu64 " of %" PRIu64 " (", share, shareCount)
                                          + framesText(share * runFrames / shareCount,
                                                       (share + 1) * runFrames / shareCount - 1)
                                          + ") is missing");
        }
    };
    uint64_t next = wanted.first; // the first frame no chunk so far holds
    const ProbedChunk* before = nullptr;
    for (const ProbedChunk& chunk : fitting) {
        const FrameRange& frames = chunk.record.frames;
        if (frames.last < wanted.first || frames.first > wanted.last) {
            survey.problems.push_back(chunk.path + " holds " + framesText(frames.first, frames.last)
                                      + ", outside the frames joined (" + framesText(wanted.first, wanted.last)
                                      + ")");
            continue;
        }
        if (frames.first < wanted.first || frames.last > wanted.last) {
            survey.problems.push_back(chunk.path + " holds " + framesText(frames.first, frames.last)
                                      + ", more than the frames joined (" + framesText(wanted.first, wanted.last)
                                      + ")");
            continue;
        }
        if (frames.first > next)
            missing(next, frames.first - 1,
                    before ? " (they fall between " + before->path + " and " + chunk.path + ")"
                           : " (they come before " + chunk.path + ")");
        else if (frames.first < next && before)
            survey.problems.push_back(framesAre(frames.first, std::min(next - 1, frames.last)) + " in both "
                                      + before->path + " and " + chunk.path);
        next = std::max(next, frames.last + 1);
        before = &chunk;
        survey.ordered.push_back(chunk);
    }
    if (next <= wanted.last)
        missing(next, wanted.last, before ? " (they come after " + before->path + ")" : "");
    if (missingShares > 20)
        survey.problems.push_back(text("and %" PRIu64 " more chunks of %" PRIu64 " are missing", missingShares - 20,
                                       shareCount));
    if (!survey.problems.empty())
        survey.ordered.clear();
}

std::string indexList(const std::set<uint64_t>& indices)
{
    std::string list;
    for (auto it = indices.begin(); it != indices.end();) {
        uint64_t first = *it;
        uint64_t last = first;
        while (++it != indices.end() && *it == last + 1)
            last = *it;
        list += (list.empty() ? "" : ",") + std::to_string(first);
        if (last > first)
            list += "-" + std::to_string(last);
    }
    return list;
}

namespace {

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Every chunk's head, the music found from the first one's record, and every
// problem of the chunks against the run and each other. `music` starts its
// decode as soon as the first chunk names it, unless only checking.
Survey surveyFiles(JoinRequest& request, const std::string& scratch, std::unique_ptr<MusicMix>& music)
{
    Survey survey;
    std::vector<ProbedChunk> probed;
    std::optional<FoundMusic> found;
    for (const std::string& path : request.chunks) {
        std::string problem;
        std::optional<ProbedChunk> chunk = readChunk(path, scratch, problem);
        if (!chunk) {
            survey.problems.push_back(problem);
            if (std::optional<uint64_t> index = shareIndexFromName(path))
                survey.retake.insert(*index);
            continue;
        }
        probed.push_back(*chunk);
        if (found)
            continue;
        found = findMusic(chunk->record, request.dataRoots);
        if (!found->problem.empty())
            survey.problems.push_back(found->problem);
        else if (!request.output.empty())
            music = std::make_unique<MusicMix>(chunk->record, found->bytes);
    }
    if (found && found->problem.empty()) {
        std::string data = (std::filesystem::path(found->root) / "data").string();
        request.run.dataHash = hashTree(data);
        if (request.run.dataHash.empty())
            survey.problems.push_back("can't read " + data + " to check the chunks against it");
    }
    if (request.startSeconds)
        request.run.musicStart = audio::secondsToFrames(*request.startSeconds);
    surveyChunks(std::move(probed), request.run, survey);
    return survey;
}

} // namespace

void join(JoinRequest request)
{
    const std::string& output = request.output;
    bool check = output.empty();
    bool lossless = endsWith(output, ".mkv");
    if (!check && !lossless && !endsWith(output, ".mp4"))
        throw JoinError(output + ": the file name must end in .mkv (lossless) or .mp4 (H.264 and AAC)");
    for (const char* tool : {ffmpeg, ffprobe})
        if (!check && findOnPath(tool).empty())
            throw JoinError(
                std::string(tool) + " was not found on PATH; karvelin-join needs it (Debian package ffmpeg)");
    std::error_code error;
    if (!check && std::filesystem::is_directory(output, error))
        throw JoinError("can't write " + output + ": " + strerror(EISDIR));

    // Names of this process's own: two joins of one output never touch each
    // other's files, and only a complete file is renamed into place.
    std::string base = check ? (std::filesystem::temp_directory_path(error) / "karvelin-join").string() : output;
    OwnedFile joined(uniqueTemporaryName(base, ".part"));
    OwnedFile list(uniqueTemporaryName(base, ".list-part"));
    OwnedFile progressFile(uniqueTemporaryName(base, ".progress-part"));
    OwnedFile scratch(uniqueTemporaryName(base, ".count-part"));
    if (!check) {
        UniqueFd probe(createNewFile(joined.path()));
        if (!probe)
            throw JoinError("can't write " + output + ": " + strerror(errno));
    }

    Stopwatch clock;
    std::unique_ptr<MusicMix> music;
    Survey survey = surveyFiles(request, scratch.path(), music);
    if (!survey.problems.empty())
        throw JoinError(survey.problems, survey.retake);
    std::vector<ProbedChunk>& chunks = survey.ordered;
    const ChunkRecord& record = chunks.front().record;
    uint64_t first = record.frames.first;
    uint64_t last = chunks.back().record.frames.last;
    uint64_t count = last - first + 1;
    if (check) {
        fprintf(stderr, "karvelin-join: %zu chunks hold %s of the run at %s fps, %dx%d: nothing is missing\n",
                chunks.size(), framesText(first, last).c_str(), record.rate.text().c_str(), record.width,
                record.height);
        return;
    }
    bool copyH264 = record.codec == "h264";
    if (copyH264 && lossless)
        throw JoinError("H.264 chunks join into an .mp4 only: a lossless " + output + " needs FFV1 chunks");
    writeList(chunks, list.path());
    double checking = clock.lap();

    // The music goes to ffmpeg through a pipe as it is mixed: no raw audio
    // file is written and read.
    std::vector<std::string> command;
    if (copyH264) {
        command = deliveryJoinCommand(list.path(), progressFile.path(), record.rate, joined.path());
    } else {
        command = ffmpegCommand();
        append(command, {"-progress", progressFile.path(), "-f", "concat", "-safe", "0", "-i", list.path()});
        append(command, rawAudioInput("pipe:0"));
        append(command, {"-map", "0:v:0", "-map", "1:a:0", "-map_metadata", "-1"});
        if (lossless) {
            // Frame n at n * den / num seconds, in Matroska's milliseconds rounded as
            // the capture's muxer rounds them, across the chunks' borders.
            append(command,
                   {"-c:v", "copy", "-bsf:v",
                    text("setts=ts=round(N*%" PRIu64 "/%" PRIu64 ")", 1000 * record.rate.den, record.rate.num)});
        } else {
            append(command, {"-r", record.rate.text(), "-fps_mode", "passthrough"});
            append(command, deliveryVideoOptions());
        }
        append(command, finishedFileOptions(lossless));
        command.push_back(joined.path());
    }
    ChildProcess tool(command, ChildProcess::Input::Pipe);
    if (!tool.valid())
        throw JoinError(tool.error());

    Progress progress("join", record.rate.fps());
    progress.setTotal(count);
    music->play();
    double decoding = clock.lap();
    Stopwatch sinceShown;
    int feedError = 0;
    for (uint64_t frame = 0; frame <= last; ++frame) {
        const std::vector<int16_t>& samples = music->pullFrame(frame);
        // A write that fails means ffmpeg has stopped; what it says follows.
        if (frame >= first && !writeAll(tool.stdinFd(), samples.data(), samples.size() * sizeof(int16_t))) {
            feedError = errno;
            break;
        }
        if (sinceShown.seconds() >= 0.1) {
            sinceShown.lap();
            progress.show(framesDone(progressFile.path()));
        }
    }
    tool.closeInput();
    double mixing = clock.lap();
    while (!tool.finished()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        progress.show(framesDone(progressFile.path()));
    }
    std::string failure = tool.wait();
    if (!failure.empty()) {
        checkChunksComplete(chunks, scratch.path());
        throw JoinError("ffmpeg failed writing " + output + " (" + failure + "; its messages are above)");
    }
    if (feedError != 0)
        throw JoinError("can't send the music to ffmpeg: " + std::string(strerror(feedError)));
    // A cut chunk shows here: ffmpeg reads what there is of it without an
    // error. Only then is every chunk read to its end, to name it.
    uint64_t written = framesDone(progressFile.path());
    if (written != count) {
        checkChunksComplete(chunks, scratch.path());
        throw JoinError(
            text("ffmpeg joined %" PRIu64 " frames of the %" PRIu64 " the chunks' records say", written, count));
    }
    progress.finish(count);
    if (!replaceFile(joined.path(), output))
        throw JoinError("can't replace " + output + " with " + joined.path() + ": " + strerror(errno));
    joined.keep();
    fprintf(stderr,
            "Joined %zu chunks, %s at %s fps (%.3f s), with the music into %s in %.3f s: checking the chunks %.3f s, "
            "waiting for the music's decode %.3f s, mixing it %.3f s, ffmpeg after the music %.3f s\n",
            chunks.size(), framesText(first, last).c_str(), record.rate.text().c_str(),
            static_cast<double>(count) / record.rate.fps(), output.c_str(), clock.seconds(), checking, decoding, mixing,
            clock.lap());
}

} // namespace capture
