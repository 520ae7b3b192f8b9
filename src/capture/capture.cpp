#include "capture/capture.h"

#include <epoxy/gl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "audio/audio_device.h"
#include "audio/clock.h"
#include "base/log.h"
#include "capture/chunk.h"
#include "capture/ffmpeg.h"
#include "capture/interrupt.h"
#include "capture/owned_file.h"
#include "capture/process.h"
#include "capture/progress.h"
#include "capture/pull_output.h"
#include "render/fbo.h"
#include "render/screen_target.h"
#include "window/window.h"

namespace capture {

namespace {

// The data tree a run reads, hashed into a chunk's record.
const char* const dataDir = "data";

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

Rate rateFromEnvironment()
{
    const char* text = getenv("RUVON_CAPTURE_FPS");
    if (!text || !*text)
        return Rate{};
    std::optional<Rate> rate = parseRate(text);
    if (!rate)
        logFatal("Capture: RUVON_CAPTURE_FPS must be frames per second from 1 to 1000, a whole number (60) or a "
                 "fraction (30000/1001), not \"%s\"",
                 text);
    return *rate;
}

std::optional<FrameSelection> framesFromEnvironment()
{
    const char* text = getenv("RUVON_CAPTURE_FRAMES");
    if (!text || !*text)
        return std::nullopt;
    std::string error;
    std::optional<FrameSelection> selection = parseFrameSelection(text, error);
    if (!selection)
        logFatal("Capture: RUVON_CAPTURE_FRAMES=%s: %s", text, error.c_str());
    return selection;
}

bool h264FromEnvironment()
{
    const char* text = getenv("RUVON_CAPTURE_CODEC");
    if (!text || !*text || strcmp(text, "ffv1") == 0)
        return false;
    if (strcmp(text, "h264") != 0)
        logFatal("Capture: RUVON_CAPTURE_CODEC must be ffv1 (lossless) or h264, not \"%s\"", text);
    return true;
}

// Creates a file of this run's own for writing; FATAL naming the file and the cause.
UniqueFd createForWriting(const std::string& path)
{
    UniqueFd fd(createNewFile(path));
    if (!fd)
        logFatal("Capture: can't write %s: %s", path.c_str(), strerror(errno));
    return fd;
}

// The OpenGL implementation that draws the frames, as a chunk's record names it.
std::string rendererText()
{
    std::string text;
    for (GLenum name : {GL_VENDOR, GL_RENDERER, GL_VERSION}) {
        const GLubyte* value = glGetString(name);
        if (!text.empty())
            text += "; ";
        text += value ? reinterpret_cast<const char*>(value) : "unknown";
    }
    return text;
}

// Ends the process at once (exit 0), its temporaries removed.
[[noreturn]] void endRunNow()
{
    removeWatchedNow();
    fflush(stdout);
    fflush(stderr);
    _exit(0);
}

// ---- the target the demo draws into ------------------------------------------------

// Restores the read state it changes, so the renderer finds it as it left it.
class ReadStateGuard {
public:
    explicit ReadStateGuard(GLuint framebuffer)
    {
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer_);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer_);
        glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment_);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        glGetIntegerv(GL_READ_BUFFER, &readBuffer_);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
    }
    ~ReadStateGuard()
    {
        glReadBuffer(static_cast<GLenum>(readBuffer_));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer_));
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer_));
        glPixelStorei(GL_PACK_ALIGNMENT, packAlignment_);
    }
    ReadStateGuard(const ReadStateGuard&) = delete;
    ReadStateGuard& operator=(const ReadStateGuard&) = delete;

private:
    GLint readFramebuffer_ = 0;
    GLint packBuffer_ = 0;
    GLint packAlignment_ = 4;
    GLint readBuffer_ = GL_BACK;
};

// The frame as RGBA rows, top row first.
void readFrame(const FBO& target, std::vector<unsigned char>& pixels, std::vector<unsigned char>& flipped)
{
    size_t rowBytes = static_cast<size_t>(target.width) * 4;
    pixels.resize(rowBytes * static_cast<size_t>(target.height));
    flipped.resize(pixels.size());
    while (glGetError() != GL_NO_ERROR) {}
    {
        ReadStateGuard guard(target.framebuffer.get());
        glReadPixels(0, 0, target.width, target.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    if (GLenum error = glGetError(); error != GL_NO_ERROR)
        logFatal("Capture: reading the frame back failed (GL error 0x%x)", error);
    // GL's rows go bottom up.
    for (int row = 0; row < target.height; ++row)
        memcpy(flipped.data() + static_cast<size_t>(row) * rowBytes,
               pixels.data() + static_cast<size_t>(target.height - 1 - row) * rowBytes, rowBytes);
}

// A render target of the capture's size, whatever fits on the screen: the
// passes draw into it in place of the window.
std::unique_ptr<FBO> makeTarget(int width, int height)
{
    if (width <= 0 || height <= 0)
        logFatal("Capture: there are no pixels to capture (%dx%d)", width, height);
    GLint largest = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
    if (width > largest || height > largest)
        logFatal("Capture: %dx%d is larger than this OpenGL draws (at most %dx%d)", width, height, largest, largest);
    const FBOTextureFormat formats[] = {
        {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, width, height},
        {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, width, height},
    };
    auto target = std::make_unique<FBO>(width, height, formats, 2);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    setScreenFramebuffer(target->framebuffer.get());
    return target;
}

} // namespace

// ---- the recorder --------------------------------------------------------------

class Recorder {
public:
    // Names its files after this host and process, so that any number of
    // runs writing the same target never touch each other's files.
    explicit Recorder(CaptureSettings settings)
        : settings_(std::move(settings)),
          muxed_(uniqueTemporaryName(settings_.path, ".part")),
          video_(uniqueTemporaryName(settings_.path, ".video-part")),
          audio_(uniqueTemporaryName(settings_.path, ".audio-part")),
          progress_("capture", settings_.rate.fps())
    {
        if (settings_.countOnly)
            return;
        checkTarget();
        if (!chunk()) {
            audioFd_ = createForWriting(audio_.path());
        } else {
            Stopwatch hashing;
            dataHash_ = hashTree(dataDir);
            buildHash_ = hashFile(executablePath());
            startUp_.hashing = hashing.seconds();
        }
    }

    const CaptureSettings& settings() const { return settings_; }
    audio::AudioOutput& audioOutput() { return audioOutput_; }
    uint32_t ticks() const { return ticksAtFrame(frame_, settings_.rate); }

    void noteMusic(const std::string& path, std::string_view bytes)
    {
        musicPath_ = path;
        Hash hash;
        hash.add(bytes.data(), bytes.size());
        musicHash_ = hash.hex();
    }

    // Before frame `frame_` is drawn: false for a frame before the range,
    // which only moves the clock and the music on.
    bool drawFrame(bool last)
    {
        if (frame_ == 0) {
            startUp_.loading = startUp_.clock.lap();
            startRun();
            startUp_.encoderStart = startUp_.clock.lap();
        }
        if (frame_ >= range_.first || last) {
            if (written_ == 0)
                startUp_.undrawn = startUp_.clock.lap();
            return true;
        }
        ++frame_;
        pullAudioOfFrame();
        return false;
    }

    // After the frame is drawn: records it if it is in the range; false once
    // the range is done.
    bool record(bool last)
    {
        readFrame(*target_, pixels_, flipped_);
        recordFrame();
        if (written_ == 1 && !startUp_.reported)
            reportStartUp();
        if (last)
            recordMusicTail();
        progress_.show(written_);
        return frame_ <= range_.last;
    }

    void finish()
    {
        if (frame_ == 0)
            logFatal("Capture: the run ended before its first frame, so %s was not written", settings_.path.c_str());
        if (chunk() && frame_ <= range_.last)
            logFatal("Capture: the run ended at frame %" PRIu64 ", before the last frame of %s (%" PRIu64
                     "), so %s was not written",
                     frame_ - 1, settings_.frames->text.c_str(), range_.last, settings_.path.c_str());
        progress_.finish(written_);
        std::string failure = encoder_ ? encoder_->wait() : "no frame was drawn";
        if (!failure.empty())
            logFatal("Capture: ffmpeg failed encoding the video into %s (%s); its messages are above",
                     video_.path().c_str(), failure.c_str());
        if (chunk()) {
            // Only a complete file replaces what was there.
            replaceTarget(video_);
            logInfo("Captured frames %" PRIu64 "-%" PRIu64 " of %" PRIu64 " at %s fps into %s", range_.first,
                    range_.last, runFrames_, settings_.rate.text().c_str(), settings_.path.c_str());
            return;
        }
        if (!audioFd_.reset())
            logFatal("Capture: can't write the audio to %s: %s", audio_.path().c_str(), strerror(errno));
        std::vector<std::string> command = ffmpegCommand();
        append(command, {"-f", "matroska", "-i", video_.path()});
        append(command, rawAudioInput(audio_.path()));
        append(command, {"-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy"});
        append(command, finishedFileOptions(settings_.format == Format::Lossless));
        command.push_back(muxed_.path());
        ChildProcess mux(command, ChildProcess::Input::Null);
        if (!mux.valid())
            logFatal("Capture: %s", mux.error().c_str());
        failure = mux.wait();
        if (!failure.empty())
            logFatal("Capture: ffmpeg failed writing %s (%s); its messages are above", settings_.path.c_str(),
                     failure.c_str());
        replaceTarget(muxed_);
        logInfo("Captured %" PRIu64 " frames at %s fps (%.3f s) and %" PRIu64 " audio frames into %s", frame_,
                settings_.rate.text().c_str(), static_cast<double>(frame_) / settings_.rate.fps(),
                audioFramesBefore(frame_, settings_.rate), settings_.path.c_str());
    }

private:
    bool chunk() const { return settings_.frames.has_value(); }

    // Fails now rather than after hours of rendering: the file is made beside
    // the target and renamed over it, so the directory must take files and the
    // target must not be a directory.
    void checkTarget()
    {
        struct stat status;
        if (stat(settings_.path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            logFatal("Capture: can't write %s: %s", settings_.path.c_str(), strerror(EISDIR));
        UniqueFd probe(createNewFile(muxed_.path()));
        if (!probe)
            logFatal("Capture: can't write %s: %s", settings_.path.c_str(), strerror(errno));
    }

    void replaceTarget(OwnedFile& complete)
    {
        if (!replaceFile(complete.path(), settings_.path))
            logFatal("Capture: can't replace %s with %s: %s", settings_.path.c_str(), complete.path().c_str(),
                     strerror(errno));
        complete.keep();
    }

    // At the first frame, before anything is drawn: how long the run is, which
    // frames it renders, the target and the encoder.
    void startRun()
    {
        uint64_t position = 0;
        uint64_t length = 0;
        if (audio::longestPlaying(position, length)) {
            runFrames_ = wholeRunFrames(position, length, settings_.rate);
            musicStart_ = position;
        }
        range_ = FrameRange{0, std::numeric_limits<uint64_t>::max() - 1};
        if (chunk()) {
            if (runFrames_ == 0)
                logFatal("Capture: RUVON_CAPTURE_FRAMES=%s: no music plays, so the run has no length to take "
                         "frames from",
                         settings_.frames->text.c_str());
            std::string error;
            std::optional<FrameRange> range = resolveFrames(*settings_.frames, runFrames_, error);
            if (!range)
                logFatal("Capture: RUVON_CAPTURE_FRAMES=%s at %s fps: %s", settings_.frames->text.c_str(),
                         settings_.rate.text().c_str(), error.c_str());
            range_ = *range;
        }
        if (settings_.countOnly) {
            if (runFrames_ == 0)
                logFatal("Capture: no music plays, so the run has no length to count frames of");
            char count[32];
            int length = snprintf(count, sizeof count, "%" PRIu64 "\n", runFrames_);
            fflush(stdout);
            (void)!write(settings_.countFd, count, static_cast<size_t>(length));
            endRunNow();
        }
        if (chunk()) {
            record_ = chunkRecord(screenSettings.width, screenSettings.height);
            skipIfAlreadyMade();
        }
        progress_.setTotal(chunk() ? range_.count() : runFrames_);
        progress_.restart();
        target_ = makeTarget(screenSettings.width, screenSettings.height);
        startEncoder();
    }

    // A chunk that is there with exactly this run's record, whole, is the
    // chunk this run would make: the run ends at once. Any other file there
    // is made again, saying why.
    void skipIfAlreadyMade()
    {
        struct stat status;
        if (stat(settings_.path.c_str(), &status) != 0)
            return;
        std::string problem;
        std::optional<ChunkHead> there = readChunkHead(settings_.path, problem);
        if (!there) {
            logInfo("Capture: %s is there but is made again: %s", settings_.path.c_str(), problem.c_str());
            return;
        }
        if (there->incomplete) {
            logInfo("Capture: %s is there but is made again: %s", settings_.path.c_str(), there->incomplete->c_str());
            return;
        }
        std::vector<std::string> differences = recordDifferences(there->record, record_, true);
        if (differences.empty()) {
            logInfo("Capture: %s is already made with this run's record (frames %" PRIu64 "-%" PRIu64
                    "): nothing to render",
                    settings_.path.c_str(), range_.first, range_.last);
            endRunNow();
        }
        std::string why;
        for (const std::string& difference : differences)
            why += (why.empty() ? "" : ", ") + difference;
        logInfo("Capture: %s is there but is made again: it differs from this run in %s", settings_.path.c_str(),
                why.c_str());
    }

    void startEncoder()
    {
        std::vector<std::string> tags;
        if (chunk())
            tags.push_back(std::string(chunkTag) + "=" + formatChunkRecord(record_));
        VideoCodec codec = settings_.h264 ? VideoCodec::DeliveryChunk
            : settings_.format == Format::Lossless ? VideoCodec::Lossless
                                                   : VideoCodec::Delivery;
        encoder_ = std::make_unique<ChildProcess>(
            encoderCommand(codec, settings_.rate, target_->width, target_->height, tags, video_.path()),
            ChildProcess::Input::Pipe);
        if (!encoder_->valid())
            logFatal("Capture: %s", encoder_->error().c_str());
    }

    ChunkRecord chunkRecord(int width, int height) const
    {
        ChunkRecord record;
        record.frames = range_;
        record.runFrames = runFrames_;
        if (settings_.frames->share) {
            record.shareIndex = settings_.frames->first;
            record.shareCount = settings_.frames->last;
        }
        record.rate = settings_.rate;
        record.width = width;
        record.height = height;
        record.codec = settings_.h264 ? "h264" : "ffv1";
        record.program = settings_.programVersion.empty() ? "unknown" : settings_.programVersion;
        record.build = buildHash_.empty() ? "unknown" : buildHash_;
        record.renderer = rendererText();
        record.dataHash = dataHash_.empty() ? "none" : dataHash_;
        record.musicHash = musicHash_.empty() ? "none" : musicHash_;
        record.musicStart = musicStart_;
        record.musicPath = musicPath_.empty() ? "none" : musicPath_;
        return record;
    }

    // Where the time to the first frame went: what a chunk costs beyond its
    // frames, in the run's own log.
    void reportStartUp()
    {
        startUp_.reported = true;
        double drawing = startUp_.clock.lap();
        char hashing[64] = "";
        if (chunk())
            snprintf(hashing, sizeof hashing, " (data/ hashed in %.3f s)", startUp_.hashing);
        logInfo("Capture: start-up %.3f s to frame %" PRIu64 ": loading %.3f s%s, starting ffmpeg %.3f s, %" PRIu64
                " frames before it run undrawn in %.3f s, drawing and writing it %.3f s; CPU time %.3f s",
                startUp_.clock.seconds(), range_.first, startUp_.loading, hashing, startUp_.encoderStart, range_.first,
                startUp_.undrawn, drawing, processCpuSeconds());
    }

    // The frame just read, if it is in the range, then the clock moves on.
    void recordFrame()
    {
        if (frame_ >= range_.first && frame_ <= range_.last) {
            if (!writeAll(encoder_->stdinFd(), flipped_.data(), flipped_.size()))
                failEncoderWrite(errno);
            ++written_;
        }
        ++frame_;
        pullAudioOfFrame();
    }

    [[noreturn]] void failEncoderWrite(int error)
    {
        if (error == EPIPE)
            logFatal("Capture: ffmpeg stopped taking frames (broken pipe) at frame %" PRIu64 "; its messages are above",
                     frame_);
        logFatal("Capture: can't send frame %" PRIu64 " to ffmpeg: %s", frame_, strerror(error));
    }

    // The samples between the frame just passed and the next one; a chunk
    // holds no audio, but its music moves on all the same.
    void pullAudioOfFrame()
    {
        uint64_t count = audioFramesBefore(frame_, settings_.rate) - audioFramesBefore(frame_ - 1, settings_.rate);
        samples_.resize(count * audio::deviceChannels);
        audioOutput_.pull(samples_.data(), static_cast<int>(count));
        if (chunk())
            return;
        if (!writeAll(audioFd_.get(), samples_.data(), samples_.size() * sizeof(int16_t)))
            logFatal("Capture: can't write the audio to %s: %s", audio_.path().c_str(), strerror(errno));
    }

    // The music's last few milliseconds, on repeats of the frame just recorded.
    void recordMusicTail()
    {
        uint64_t tail = musicTailFrames(audio::secondsLeftPlaying());
        if (tail == 0)
            return;
        uint64_t end = audioFramesBefore(frame_, settings_.rate) + tail;
        while (audioFramesBefore(frame_, settings_.rate) < end && frame_ <= range_.last)
            recordFrame();
    }

    CaptureSettings settings_;
    OwnedFile muxed_;
    OwnedFile video_;
    OwnedFile audio_;
    UniqueFd audioFd_;
    PullOutput audioOutput_;
    Progress progress_;
    // Declared after the files: on an abandoned run it is killed before they go.
    std::unique_ptr<ChildProcess> encoder_;
    std::unique_ptr<FBO> target_;
    uint64_t frame_ = 0; // the frame being drawn, on the run's clock
    uint64_t written_ = 0;
    uint64_t runFrames_ = 0; // 0 while no music says how long the run is
    FrameRange range_;
    uint64_t musicStart_ = 0;
    std::string musicPath_;
    std::string musicHash_;
    std::string dataHash_;
    std::string buildHash_;
    ChunkRecord record_; // a chunk's, from its first frame on
    std::vector<unsigned char> pixels_;
    std::vector<unsigned char> flipped_;
    std::vector<int16_t> samples_;
    // Laps from the capture's set-up (first thing in main) to the first frame.
    struct {
        Stopwatch clock;
        double hashing = 0;
        double loading = 0; // to the loop's first frame: window, music, demo, shaders
        double encoderStart = 0;
        double undrawn = 0;
        bool reported = false;
    } startUp_;
};

namespace {

// The capture of this run. Destroyed at exit: a run that did not finish
// (a fatal error) kills ffmpeg, removes its temporaries and leaves the target
// as it was.
std::unique_ptr<Recorder> recorder;

uint32_t frameTicks()
{
    return recorder->ticks();
}

} // namespace

std::optional<CaptureSettings> settingsFromEnvironment()
{
    const char* path = getenv("RUVON_CAPTURE");
    if (!path || !*path)
        return std::nullopt;
    CaptureSettings settings;
    settings.path = path;
    if (endsWith(settings.path, ".mkv"))
        settings.format = Format::Lossless;
    else if (endsWith(settings.path, ".mp4"))
        settings.format = Format::Delivery;
    else
        logFatal("Capture: RUVON_CAPTURE=%s: the file name must end in .mkv (lossless) or .mp4 (H.264 and AAC)", path);
    settings.rate = rateFromEnvironment();
    settings.frames = framesFromEnvironment();
    settings.h264 = h264FromEnvironment();
    if (settings.h264 && !settings.frames)
        logFatal("Capture: RUVON_CAPTURE_CODEC is for a chunk (RUVON_CAPTURE_FRAMES); a whole capture's codec "
                 "follows its name: .mkv lossless, .mp4 H.264");
    if (settings.frames && settings.format != Format::Lossless)
        logFatal("Capture: RUVON_CAPTURE=%s: a chunk (RUVON_CAPTURE_FRAMES) is video alone in Matroska, so its name "
                 "must end in .mkv; karvelin-join makes the .mp4",
                 path);
    return settings;
}

namespace {

// Puts the frame clock, the capture's audio output and the window's hooks in
// place of the real ones.
void startRecorder(CaptureSettings settings)
{
    recorder = std::make_unique<Recorder>(std::move(settings));
    setTickSource(frameTicks);
    audio::setAudioOutput(&recorder->audioOutput());
    setRenderingWithoutDisplay(true);
    setDrawFrame([](bool last) { return recorder->drawFrame(last); });
    setBeforeSwap([](int, int, bool last) { return recorder->record(last); });
}

} // namespace

void startFrameCount()
{
    if (recorder)
        return;
    CaptureSettings settings;
    settings.rate = rateFromEnvironment();
    settings.countOnly = true;
    // Standard output holds the count alone: what the run prints there goes
    // to standard error.
    fflush(stdout);
    settings.countFd = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    startRecorder(std::move(settings));
}

void startFromEnvironment(const std::string& programVersion)
{
    std::optional<CaptureSettings> settings = settingsFromEnvironment();
    if (!settings || recorder)
        return;
    settings->programVersion = programVersion;
    if (findOnPath(ffmpeg).empty())
        logFatal("Capture: ffmpeg was not found on PATH; RUVON_CAPTURE needs it (Debian package ffmpeg)");
    // A reader that goes away shows as EPIPE on the write, reported there.
    ignoreBrokenPipe();
    // A scheduler's SIGTERM leaves no multi-gigabyte temporaries behind.
    endOnInterrupt("Capture");
    startRecorder(std::move(*settings));
    const CaptureSettings& chosen = recorder->settings();
    if (chosen.frames)
        logInfo("Capturing frames %s to %s at %s fps", chosen.frames->text.c_str(), chosen.path.c_str(),
                chosen.rate.text().c_str());
    else
        logInfo("Capturing to %s at %s fps", chosen.path.c_str(), chosen.rate.text().c_str());
}

void noteMusic(const std::string& path, std::string_view bytes)
{
    if (recorder)
        recorder->noteMusic(path, bytes);
}

void finish()
{
    if (recorder && !recorder->settings().countOnly)
        recorder->finish();
}

} // namespace capture
