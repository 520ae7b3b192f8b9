// A private PulseAudio server with one null sink, a recorder of that sink's
// monitor (what a listener would hear, with the time each block arrived) and
// a timecode to play into it. Used by the output tests and the offset bench.
#pragma once

#include "wav.h"

#include <pulse/simple.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

inline double monotonicNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// `pulseaudio` run by hand in a runtime directory of its own, which this
// process's XDG_RUNTIME_DIR then names (libpulse and ALSA's pulse plugin
// look there). The sink runs at the device format, so nothing is resampled.
class PulseServer {
public:
    static constexpr const char* sink = "ruvon_test";

    PulseServer()
    {
        char pattern[] = "/tmp/ruvon-pulse-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        dir_ = pattern;
        previous_ = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        unsetenv("PULSE_SERVER");
        std::string logPath = dir_ + "/server.log";
        std::vector<std::string> args =
            {"pulseaudio",
             "-n",
             "--daemonize=no",
             "--exit-idle-time=-1",
             "--use-pid-file=no",
             "--disable-shm=yes",
             "--log-target=file:" + logPath,
             std::string("--load=module-null-sink sink_name=") + sink + " rate=44100 format=s16le channels=2",
             "--load=module-native-protocol-unix"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = 0;
            return;
        }
        std::string socketPath = dir_ + "/pulse/native";
        for (int i = 0; i < 100 && !ready_; ++i) {
            ready_ = connectable(socketPath);
            if (!ready_)
                usleep(50000);
        }
        // A null sink that nobody listens to renders two seconds ahead, and
        // what it rendered then delays everything after it. Held until the
        // monitor is there, it starts at the monitor's small latency.
        ready_ = ready_ && suspendSink(true);
    }

    ~PulseServer()
    {
        stop();
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
            if (previous_.empty())
                unsetenv("XDG_RUNTIME_DIR");
            else
                setenv("XDG_RUNTIME_DIR", previous_.c_str(), 1);
        }
    }

    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool ready() const { return ready_; }

    // Ends the server, as a crash or a restart of it would.
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }

    bool suspendSink(bool suspended)
    {
        std::string command = std::string("pactl suspend-sink ") + sink + (suspended ? " 1" : " 0");
        return system((command + " > /dev/null 2>&1").c_str()) == 0;
    }

    std::string log() const
    {
        std::ifstream in(dir_ + "/server.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    static bool connectable(const std::string& path)
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return ok;
    }

    std::string dir_;
    std::string previous_;
    pid_t pid_ = 0;
    bool ready_ = false;
};

// Records the null sink's monitor on a thread of its own: every sample, and
// for each block the monotonic time it arrived.
class MonitorRecorder {
public:
    struct Block {
        uint64_t endFrame; // frames recorded up to the end of this block
        double arrived;
    };
    // Small reads, so that the arrival of each of the sink's bursts is seen.
    static constexpr uint32_t blockFrames = 16;

    // Resumes the server's sink once it listens. The sink renders in bursts
    // of about burstFrames. It times each burst in whole microseconds, so a
    // burst of 441 frames (10 ms) keeps the nominal 44100 frames a second,
    // as a sound card keeps its own within 0.01 %, while shorter ones run the
    // sink up to 0.2 % fast.
    explicit MonitorRecorder(PulseServer& server, uint32_t burstFrames = blockFrames)
    {
        pa_sample_spec format{PA_SAMPLE_S16LE, 44100, 2};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = burstFrames * 4;
        std::string source = std::string(PulseServer::sink) + ".monitor";
        int error = 0;
        simple_ = pa_simple_new(nullptr, "monitor", PA_STREAM_RECORD, source.c_str(), "monitor", &format, nullptr,
                                &attr, &error);
        if (!simple_ || !server.suspendSink(false))
            return;
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }

    ~MonitorRecorder()
    {
        stop();
        if (simple_)
            pa_simple_free(simple_);
    }

    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool recording() const { return running_; }

    void stop()
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }

    std::vector<int16_t> samples()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return samples_;
    }

    std::vector<Block> blocks()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return blocks_;
    }

private:
    void run()
    {
        std::vector<int16_t> block(blockFrames * 2);
        while (running_) {
            int error = 0;
            if (pa_simple_read(simple_, block.data(), block.size() * sizeof(int16_t), &error) < 0)
                return;
            double now = monotonicNow();
            std::lock_guard<std::mutex> hold(mutex_);
            samples_.insert(samples_.end(), block.begin(), block.end());
            blocks_.push_back({samples_.size() / 2, now});
        }
    }

    pa_simple* simple_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::mutex mutex_;
    std::vector<int16_t> samples_;
    std::vector<Block> blocks_;
};

// A timecode every frame of which says which frame it is: 12 bits in each
// channel, in steps of 16 that survive the decoder's 16-bit rounding, so a
// frame is known modulo 2^24 (six minutes) from its own two samples. No
// sample is ever 0, so silence is never read as a frame.
inline int16_t timecodeSample(uint32_t bits)
{
    return static_cast<int16_t>((static_cast<int>(bits & 0xfff) - 2048) * 16 + 8);
}

inline int16_t timecodeLeft(uint64_t frame)
{
    return timecodeSample(static_cast<uint32_t>(frame));
}

inline int16_t timecodeRight(uint64_t frame)
{
    return timecodeSample(static_cast<uint32_t>(frame >> 12));
}

// Frame number of one recorded frame.
inline int64_t timecodeOf(int16_t left, int16_t right)
{
    auto bits = [](int16_t s) { return static_cast<int64_t>(std::lround((s - 8) / 16.0) + 2048) & 0xfff; };
    return bits(left) | (bits(right) << 12);
}

// A WAV file of `frames` frames of timecode.
inline std::string timecodeWav(uint32_t frames)
{
    return wavStereo16(frames, [](uint32_t i) { return std::make_pair(timecodeLeft(i), timecodeRight(i)); });
}

// The recorded frames read as timecode, with silence (both channels zero)
// marked as -1.
inline std::vector<int64_t> readTimecode(const std::vector<int16_t>& samples)
{
    std::vector<int64_t> frames(samples.size() / 2);
    for (size_t i = 0; i < frames.size(); ++i) {
        int16_t l = samples[2 * i], r = samples[2 * i + 1];
        frames[i] = l == 0 && r == 0 ? -1 : timecodeOf(l, r);
    }
    return frames;
}

// A data tree at root/data like `data`, whose directories are links to it, but
// for the music: a timecode of `seconds` in place of karvelin.ogg (the decoder
// goes by content, not by name).
inline void writeTimecodeDataTree(const std::filesystem::path& data, const std::filesystem::path& root, double seconds)
{
    namespace fs = std::filesystem;
    fs::create_directories(root / "data" / "music");
    for (const fs::directory_entry& entry : fs::directory_iterator(data))
        if (entry.path().filename() != "music")
            fs::create_directory_symlink(fs::absolute(entry.path()), root / "data" / entry.path().filename());
    std::ofstream(root / "data" / "music" / "karvelin.ogg", std::ios::binary)
        << timecodeWav(static_cast<uint32_t>(seconds * 44100));
}
