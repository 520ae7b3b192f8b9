#include "capture/join.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// Where two chunks made for the same join differ, or "".
std::string difference(const ChunkRecord& a, const ChunkRecord& b)
{
    if (!(a.rate == b.rate))
        return "rate " + a.rate.text() + " fps against " + b.rate.text();
    if (a.width != b.width || a.height != b.height)
        return text("size %dx%d against %dx%d", a.width, a.height, b.width, b.height);
    if (a.dataHash != b.dataHash)
        return "made from different data (data/ hashes " + a.dataHash + " and " + b.dataHash + ")";
    if (a.musicHash != b.musicHash || a.musicPath != b.musicPath)
        return "made with different music (" + a.musicPath + " " + a.musicHash + " and " + b.musicPath + " "
            + b.musicHash + ")";
    if (a.musicStart != b.musicStart)
        return text("the music started at audio frame %" PRIu64 " against %" PRIu64, a.musicStart, b.musicStart);
    if (a.runFrames != b.runFrames)
        return text("runs of %" PRIu64 " frames against %" PRIu64, a.runFrames, b.runFrames);
    return "";
}

// "i/N" chunks of one split: every one of them must be there.
void checkShares(const std::vector<ProbedChunk>& chunks)
{
    uint64_t count = chunks.front().record.shareCount;
    if (count == 0)
        return;
    for (const ProbedChunk& chunk : chunks)
        if (chunk.record.shareCount != count)
            return; // a mix of splits: the ranges say what is missing
    std::vector<bool> present(count, false);
    for (const ProbedChunk& chunk : chunks)
        if (chunk.record.shareIndex < count)
            present[chunk.record.shareIndex] = true;
    uint64_t total = chunks.front().record.runFrames;
    for (uint64_t i = 0; i < count; ++i)
        if (!present[i])
            throw JoinError(text("chunk %" PRIu64 " of %" PRIu64 " (", i, count)
                            + framesText(i * total / count, (i + 1) * total / count - 1) + ") is missing");
}

// The music of the chunks' record, decoded and playing into a mixer that is
// pulled as a capture pulls it: the same decoder and mixer, the same pulls,
// frame by frame from the run's first frame. It decodes on a thread of its
// own from the start, while the chunks are checked and ffmpeg starts.
class MusicMix {
public:
    MusicMix(const ChunkRecord& record, const std::vector<std::string>& dataRoots) : rate_(record.rate)
    {
        bool ok = false;
        music_ = readWholeFile(record.musicPath, ok);
        for (size_t i = 0; !ok && i < dataRoots.size() && std::filesystem::path(record.musicPath).is_relative(); ++i)
            music_ = readWholeFile((std::filesystem::path(dataRoots[i]) / record.musicPath).string(), ok);
        if (!ok)
            throw JoinError("can't read the music the chunks were made with, " + record.musicPath
                            + ": run karvelin-join where the capture ran (the folder with data/)");
        Hash hash;
        hash.add(music_.data(), music_.size());
        if (hash.hex() != record.musicHash)
            throw JoinError(record.musicPath + " is not the music the chunks were made with (hash " + hash.hex()
                            + ", the chunks' " + record.musicHash + ")");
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

bool isFfv1(const MatroskaTrack& track)
{
    // ffmpeg before 6.1 writes FFV1 as a Video for Windows codec.
    return track.codec == "V_FFV1" || (track.codec == "V_MS/VFW/FOURCC" && track.fourcc == "FFV1");
}

// A chunk's record, with the file checked as far as its head and its size
// go: a file cut short, or one its writer never finished, is named here with
// the frames it holds, before anything is joined.
ProbedChunk readChunk(const std::string& path, const std::string& scratchPath)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw JoinError(path + ": no such file");
    std::string failure;
    std::optional<MatroskaHead> head = readMatroskaHead(path, failure);
    if (!head)
        throw JoinError(path + " is not a chunk of a capture: " + failure);
    auto tag = head->tags.find(chunkTag);
    if (tag == head->tags.end())
        throw JoinError(path + " is not a chunk of a capture: it has no " + chunkTag
                        + " record (chunks are made with RUVON_CAPTURE_FRAMES)");
    std::optional<ChunkRecord> record = parseChunkRecord(tag->second);
    if (!record)
        throw JoinError(path + " has a chunk record this join can't read: " + tag->second);
    if (head->tracks.size() != 1 || head->tracks[0].type != 1 || !isFfv1(head->tracks[0]))
        throw JoinError(path + " is not a chunk: a chunk holds one FFV1 video stream and nothing else");
    const MatroskaTrack& video = head->tracks[0];
    const ChunkRecord& r = *record;
    if (video.width != static_cast<uint64_t>(r.width) || video.height != static_cast<uint64_t>(r.height))
        throw JoinError(text("%s holds %" PRIu64 "x%" PRIu64 " frames, but its record says %dx%d", path.c_str(),
                             video.width, video.height, r.width, r.height));
    ProbedChunk chunk{path, r};
    if (head->segmentEnd == head->fileSize)
        return chunk;
    std::string why = !head->segmentEnd ? "its writer never finished it"
        : *head->segmentEnd > head->fileSize
        ? text("its last %" PRIu64 " bytes are missing", *head->segmentEnd - head->fileSize)
        : text("%" PRIu64 " bytes follow its end", head->fileSize - *head->segmentEnd);
    throw JoinError(incomplete(chunk, countFrames(path, scratchPath)) + "; " + why);
}

} // namespace

std::vector<ProbedChunk> orderChunks(std::vector<ProbedChunk> chunks)
{
    if (chunks.empty())
        throw JoinError("no chunks to join");
    for (const ProbedChunk& chunk : chunks) {
        std::string different = difference(chunks.front().record, chunk.record);
        if (!different.empty())
            throw JoinError(chunks.front().path + " and " + chunk.path + " were not made alike: " + different);
    }
    std::stable_sort(chunks.begin(), chunks.end(), [](const ProbedChunk& a, const ProbedChunk& b) {
        return a.record.frames.first < b.record.frames.first
            || (a.record.frames.first == b.record.frames.first && a.record.frames.last < b.record.frames.last);
    });
    checkShares(chunks);
    for (size_t i = 1; i < chunks.size(); ++i) {
        const FrameRange& before = chunks[i - 1].record.frames;
        const FrameRange& after = chunks[i].record.frames;
        if (after.first > before.last + 1)
            throw JoinError(framesAre(before.last + 1, after.first - 1)
                            + " missing: no chunk holds them (they "
                              "fall between "
                            + chunks[i - 1].path + " and " + chunks[i].path + ")");
        if (after.first <= before.last)
            throw JoinError(framesAre(after.first, std::min(before.last, after.last)) + " in both " + chunks[i - 1].path
                            + " and " + chunks[i].path);
    }
    return chunks;
}

void join(const std::string& output, const std::vector<std::string>& chunkPaths,
          const std::vector<std::string>& dataRoots)
{
    bool lossless = output.size() > 4 && output.compare(output.size() - 4, 4, ".mkv") == 0;
    bool delivery = output.size() > 4 && output.compare(output.size() - 4, 4, ".mp4") == 0;
    if (!lossless && !delivery)
        throw JoinError(output + ": the file name must end in .mkv (lossless) or .mp4 (H.264 and AAC)");
    for (const char* tool : {ffmpeg, ffprobe})
        if (findOnPath(tool).empty())
            throw JoinError(
                std::string(tool) + " was not found on PATH; karvelin-join needs it (Debian package ffmpeg)");
    std::error_code error;
    if (std::filesystem::is_directory(output, error))
        throw JoinError("can't write " + output + ": " + strerror(EISDIR));

    OwnedFile joined(output + ".part");
    OwnedFile list(output + ".list-part");
    OwnedFile progressFile(output + ".progress-part");
    {
        UniqueFd probe(openForWriting(joined.path()));
        if (!probe)
            throw JoinError("can't write " + output + ": " + strerror(errno));
    }

    Stopwatch clock;
    if (chunkPaths.empty())
        throw JoinError("no chunks to join");
    // The music decodes from the moment the first chunk names it, while the
    // other chunks are checked and ffmpeg starts.
    std::string scratch = output + ".count-part";
    std::vector<ProbedChunk> probed{readChunk(chunkPaths.front(), scratch)};
    MusicMix music(probed.front().record, dataRoots);
    for (size_t i = 1; i < chunkPaths.size(); ++i)
        probed.push_back(readChunk(chunkPaths[i], scratch));
    std::vector<ProbedChunk> chunks = orderChunks(std::move(probed));
    const ChunkRecord& record = chunks.front().record;
    uint64_t first = record.frames.first;
    uint64_t last = chunks.back().record.frames.last;
    uint64_t count = last - first + 1;
    writeList(chunks, list.path());
    double checking = clock.lap();

    // The music goes to ffmpeg through a pipe as it is mixed: no raw audio
    // file is written and read.
    std::vector<std::string> command = ffmpegCommand();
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
    ChildProcess tool(command, ChildProcess::Input::Pipe);
    if (!tool.valid())
        throw JoinError(tool.error());

    Progress progress("join", record.rate.fps());
    progress.setTotal(count);
    music.play();
    double decoding = clock.lap();
    Stopwatch sinceShown;
    int feedError = 0;
    for (uint64_t frame = 0; frame <= last; ++frame) {
        const std::vector<int16_t>& samples = music.pullFrame(frame);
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
        checkChunksComplete(chunks, scratch);
        throw JoinError("ffmpeg failed writing " + output + " (" + failure + "; its messages are above)");
    }
    if (feedError != 0)
        throw JoinError("can't send the music to ffmpeg: " + std::string(strerror(feedError)));
    // A cut chunk shows here: ffmpeg reads what there is of it without an
    // error. Only then is every chunk read to its end, to name it.
    uint64_t written = framesDone(progressFile.path());
    if (written != count) {
        checkChunksComplete(chunks, scratch);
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
