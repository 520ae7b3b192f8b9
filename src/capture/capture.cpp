#include "capture/capture.h"

#include <epoxy/gl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "audio/audio_device.h"
#include "audio/clock.h"
#include "base/log.h"
#include "capture/process.h"
#include "window/window.h"

namespace capture {

namespace {

const char* const ffmpeg = "ffmpeg";
const int maxFps = 1000;
// The release player ends the loop once the music is within 10 ms of its end,
// which at high frame rates is before the last samples were mixed. Music left
// over by no more than this is captured on repeats of the last frame; a run
// ended earlier (by a key) ends where it was.
const double musicTailLimit = 0.02;

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

int fpsFromEnvironment()
{
    const char* text = getenv("RUVON_CAPTURE_FPS");
    if (!text || !*text)
        return 60;
    char* end = nullptr;
    errno = 0;
    long fps = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || fps < 1 || fps > maxFps)
        logFatal("Capture: RUVON_CAPTURE_FPS must be a whole number of frames per second from 1 to %d, not \"%s\"",
                 maxFps, text);
    return static_cast<int>(fps);
}

// ---- the audio output --------------------------------------------------------

// Plays nothing: the recorder pulls one frame's worth of mixed audio per video
// frame, and what has been mixed counts as heard.
class CaptureOutput : public audio::AudioOutput {
public:
    bool open(int) override
    {
        open_ = true;
        return true;
    }
    void close() override { open_ = false; }
    void lock() override { mutex_.lock(); }
    void unlock() override { mutex_.unlock(); }
    double heardFrames() override { return static_cast<double>(audio::mixedFrames()); }

    // `frames` stereo frames of the mix; silence while the device is closed.
    void pull(int16_t* out, int frames)
    {
        if (!open_) {
            std::fill(out, out + static_cast<size_t>(frames) * audio::deviceChannels, int16_t{0});
            return;
        }
        std::lock_guard<CaptureOutput> hold(*this);
        audio::mixAudio(out, frames);
    }

private:
    std::mutex mutex_;
    bool open_ = false;
};

// ---- files -------------------------------------------------------------------

// A temporary file of the capture, removed on destruction unless kept.
class OwnedFile {
public:
    explicit OwnedFile(std::string path) : path_(std::move(path)) {}
    ~OwnedFile()
    {
        if (!kept_)
            unlink(path_.c_str());
    }
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;

    const std::string& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

// Creates (or empties) a file for writing; FATAL naming the file and the cause.
UniqueFd createForWriting(const std::string& path)
{
    UniqueFd fd(openForWriting(path));
    if (!fd)
        logFatal("Capture: can't write %s: %s", path.c_str(), strerror(errno));
    return fd;
}

// ---- ffmpeg command lines ------------------------------------------------------

std::vector<std::string> ffmpegCommand()
{
    return {ffmpeg, "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y"};
}

// Raw frames on standard input into a video-only Matroska file, in the final codec.
std::vector<std::string> encoderCommand(const CaptureSettings& settings, int width, int height,
                                        const std::string& videoPath)
{
    std::vector<std::string> command = ffmpegCommand();
    // The alpha the window leaves is not part of the picture.
    command.insert(command.end(),
                   {"-f", "rawvideo", "-pix_fmt", "rgb0", "-video_size",
                    std::to_string(width) + "x" + std::to_string(height), "-framerate", std::to_string(settings.fps),
                    "-i", "pipe:0"});
    if (settings.format == Format::Lossless) {
        command.insert(command.end(), {"-c:v", "ffv1", "-level", "3", "-slices", "4", "-pix_fmt", "bgr0"});
    } else {
        // 4:2:0 needs even sizes.
        command.insert(command.end(),
                       {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-preset", "medium", "-crf", "18",
                        "-pix_fmt", "yuv420p"});
    }
    command.insert(command.end(), {"-f", "matroska", videoPath});
    return command;
}

// The encoded video and the raw audio into one file in the format asked for.
std::vector<std::string> muxCommand(const CaptureSettings& settings, const std::string& videoPath,
                                    const std::string& audioPath, const std::string& outputPath)
{
    std::vector<std::string> command = ffmpegCommand();
    command.insert(command.end(),
                   {"-f", "matroska", "-i", videoPath, "-f", "s16le", "-ar", std::to_string(audio::deviceFrequency),
                    "-ac", std::to_string(audio::deviceChannels), "-i", audioPath, "-map", "0:v:0", "-map", "1:a:0",
                    "-c:v", "copy"});
    if (settings.format == Format::Lossless)
        command.insert(command.end(), {"-c:a", "flac", "-f", "matroska"});
    else
        command.insert(command.end(), {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-f", "mp4"});
    command.push_back(outputPath);
    return command;
}

// ---- reading the frame back ------------------------------------------------------

// Restores the read state it changes, so the renderer finds it as it left it.
class ReadStateGuard {
public:
    ReadStateGuard()
    {
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer_);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer_);
        glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment_);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glGetIntegerv(GL_READ_BUFFER, &readBuffer_);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadBuffer(GL_BACK);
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

// The back buffer as RGBA rows, top row first.
void readBackBuffer(int width, int height, std::vector<unsigned char>& pixels, std::vector<unsigned char>& flipped)
{
    size_t rowBytes = static_cast<size_t>(width) * 4;
    pixels.resize(rowBytes * static_cast<size_t>(height));
    flipped.resize(pixels.size());
    while (glGetError() != GL_NO_ERROR) {}
    {
        ReadStateGuard guard;
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    if (GLenum error = glGetError(); error != GL_NO_ERROR)
        logFatal("Capture: reading the frame back failed (GL error 0x%x)", error);
    // GL's rows go bottom up.
    for (int row = 0; row < height; ++row)
        memcpy(flipped.data() + static_cast<size_t>(row) * rowBytes,
               pixels.data() + static_cast<size_t>(height - 1 - row) * rowBytes, rowBytes);
}

std::string minutesAndSeconds(double seconds)
{
    long whole = std::lround(std::max(seconds, 0.0));
    char text[32];
    snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

} // namespace

// ---- the recorder --------------------------------------------------------------

class Recorder {
public:
    explicit Recorder(CaptureSettings settings)
        : settings_(std::move(settings)),
          muxed_(settings_.path + ".part"),
          video_(settings_.path + ".video-part"),
          audio_(settings_.path + ".audio-part")
    {
        checkTarget();
        audioFd_ = createForWriting(audio_.path());
    }

    const CaptureSettings& settings() const { return settings_; }
    audio::AudioOutput& audioOutput() { return audioOutput_; }
    uint32_t ticks() const { return ticksAtFrame(frames_, settings_.fps); }

    void record(int width, int height, bool last)
    {
        if (!encoder_)
            startEncoder(width, height);
        else if (width != width_ || height != height_)
            logFatal("Capture: the window's size changed from %dx%d to %dx%d during the run", width_, height_, width,
                     height);
        readBackBuffer(width, height, pixels_, flipped_);
        if (!writeAll(encoder_->stdinFd(), flipped_.data(), flipped_.size()))
            failEncoderWrite(errno);
        ++frames_;
        writeAudioOfFrame();
        if (last)
            recordMusicTail();
        showProgress(false);
    }

    void finish()
    {
        if (frames_ == 0)
            logFatal("Capture: the run ended before its first frame, so %s was not written", settings_.path.c_str());
        showProgress(true);
        fputc('\n', stderr);
        std::string failure = encoder_->wait();
        if (!failure.empty())
            logFatal("Capture: ffmpeg failed encoding the video into %s (%s); its messages are above",
                     video_.path().c_str(), failure.c_str());
        if (!audioFd_.reset())
            logFatal("Capture: can't write the audio to %s: %s", audio_.path().c_str(), strerror(errno));
        ChildProcess mux(muxCommand(settings_, video_.path(), audio_.path(), muxed_.path()), ChildProcess::Input::Null);
        if (!mux.valid())
            logFatal("Capture: %s", mux.error().c_str());
        failure = mux.wait();
        if (!failure.empty())
            logFatal("Capture: ffmpeg failed writing %s (%s); its messages are above", settings_.path.c_str(),
                     failure.c_str());
        // Only a complete file replaces what was there.
        if (!replaceFile(muxed_.path(), settings_.path))
            logFatal("Capture: can't replace %s with %s: %s", settings_.path.c_str(), muxed_.path().c_str(),
                     strerror(errno));
        muxed_.keep();
        logInfo("Captured %" PRIu64 " frames at %d fps (%.3f s) and %" PRIu64 " audio frames into %s", frames_,
                settings_.fps, static_cast<double>(frames_) / settings_.fps, audioFramesBefore(frames_, settings_.fps),
                settings_.path.c_str());
    }

private:
    // Fails now rather than after hours of rendering: the muxed file is made
    // beside the target and renamed over it, so the directory must take files
    // and the target must not be a directory.
    void checkTarget()
    {
        struct stat status;
        if (stat(settings_.path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            logFatal("Capture: can't write %s: %s", settings_.path.c_str(), strerror(EISDIR));
        UniqueFd probe(openForWriting(muxed_.path()));
        if (!probe)
            logFatal("Capture: can't write %s: %s", settings_.path.c_str(), strerror(errno));
    }

    void startEncoder(int width, int height)
    {
        if (width <= 0 || height <= 0)
            logFatal("Capture: the window has no pixels to capture (%dx%d)", width, height);
        width_ = width;
        height_ = height;
        encoder_ = std::make_unique<ChildProcess>(encoderCommand(settings_, width, height, video_.path()),
                                                  ChildProcess::Input::Pipe);
        if (!encoder_->valid())
            logFatal("Capture: %s", encoder_->error().c_str());
        started_ = Clock::now();
    }

    [[noreturn]] void failEncoderWrite(int error)
    {
        if (error == EPIPE)
            logFatal("Capture: ffmpeg stopped taking frames (broken pipe) at frame %" PRIu64 "; its messages are above",
                     frames_);
        logFatal("Capture: can't send frame %" PRIu64 " to ffmpeg: %s", frames_, strerror(error));
    }

    // The samples between the frame just recorded and the next one.
    void writeAudioOfFrame()
    {
        uint64_t count = audioFramesBefore(frames_, settings_.fps) - audioFramesBefore(frames_ - 1, settings_.fps);
        samples_.resize(count * audio::deviceChannels);
        audioOutput_.pull(samples_.data(), static_cast<int>(count));
        if (!writeAll(audioFd_.get(), samples_.data(), samples_.size() * sizeof(int16_t)))
            logFatal("Capture: can't write the audio to %s: %s", audio_.path().c_str(), strerror(errno));
    }

    // The music's last few milliseconds, on repeats of the frame just recorded.
    void recordMusicTail()
    {
        double left = audio::secondsLeftPlaying();
        if (left <= 0 || left > musicTailLimit)
            return;
        uint64_t end =
            audioFramesBefore(frames_, settings_.fps) + static_cast<uint64_t>(std::ceil(left * audio::deviceFrequency));
        while (audioFramesBefore(frames_, settings_.fps) < end) {
            if (!writeAll(encoder_->stdinFd(), flipped_.data(), flipped_.size()))
                failEncoderWrite(errno);
            ++frames_;
            writeAudioOfFrame();
        }
    }

    // One line, rewritten in place at most a few times a second.
    void showProgress(bool last)
    {
        Clock::time_point now = Clock::now();
        if (!last && now - shown_ < std::chrono::milliseconds(250))
            return;
        shown_ = now;
        double captured = static_cast<double>(frames_) / settings_.fps;
        double wall = std::chrono::duration<double>(now - started_).count();
        double left = audio::secondsLeftPlaying();
        std::string eta = wall > 0 && captured > 0 ? minutesAndSeconds(left * wall / captured) : "?";
        fprintf(stderr, "\rcapture: frame %" PRIu64 "  %s  %.1f fps  left ~%s   ", frames_,
                minutesAndSeconds(captured).c_str(), wall > 0 ? static_cast<double>(frames_) / wall : 0.0, eta.c_str());
        fflush(stderr);
    }

    using Clock = std::chrono::steady_clock;

    CaptureSettings settings_;
    OwnedFile muxed_;
    OwnedFile video_;
    OwnedFile audio_;
    UniqueFd audioFd_;
    CaptureOutput audioOutput_;
    // Declared after the files: on an abandoned run it is killed before they go.
    std::unique_ptr<ChildProcess> encoder_;
    int width_ = 0;
    int height_ = 0;
    uint64_t frames_ = 0;
    std::vector<unsigned char> pixels_;
    std::vector<unsigned char> flipped_;
    std::vector<int16_t> samples_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point shown_{};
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

uint32_t ticksAtFrame(uint64_t frame, int fps)
{
    uint64_t twice = 2 * frame * 1000 / static_cast<uint64_t>(fps);
    return static_cast<uint32_t>((twice + 1) / 2);
}

uint64_t audioFramesBefore(uint64_t frame, int fps)
{
    return frame * static_cast<uint64_t>(audio::deviceFrequency) / static_cast<uint64_t>(fps);
}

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
    settings.fps = fpsFromEnvironment();
    return settings;
}

void startFromEnvironment()
{
    std::optional<CaptureSettings> settings = settingsFromEnvironment();
    if (!settings || recorder)
        return;
    if (findOnPath(ffmpeg).empty())
        logFatal("Capture: ffmpeg was not found on PATH; RUVON_CAPTURE needs it (Debian package ffmpeg)");
    // A reader that goes away shows as EPIPE on the write, reported there.
    ignoreBrokenPipe();
    recorder = std::make_unique<Recorder>(std::move(*settings));
    setTickSource(frameTicks);
    audio::setAudioOutput(&recorder->audioOutput());
    setBeforeSwap([](int width, int height, bool last) { recorder->record(width, height, last); });
    logInfo("Capturing to %s at %d fps", recorder->settings().path.c_str(), recorder->settings().fps);
}

void finish()
{
    if (recorder)
        recorder->finish();
}

} // namespace capture
