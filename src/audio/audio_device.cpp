#include "audio/audio_device.h"

#include "audio/decoder.h"
#include "base/log.h"

#include <pthread.h>
#include <sched.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace audio {

namespace {

// 2.4 in the high word: the operations and meanings the Song is written against.
const uint32_t interfaceVersion = 0x02040001;

// Decoded sound that may still be growing: one thread appends, the mixer
// reads the frames below readable(). Blocks are allocated as the sound grows
// and never move, so reading needs no lock against the writer.
class Sound {
public:
    static constexpr uint64_t blockFrames = uint64_t{1} << 16;
    static constexpr uint64_t maxBlocks = maxStreamFrames / blockFrames + 2;

    Sound() : blocks(new std::unique_ptr<int16_t[]>[maxBlocks]) {}

    // The writer's side. False when the sound is too long to hold.
    bool append(const int16_t* samples, uint64_t frames)
    {
        while (frames > 0) {
            uint64_t block = written / blockFrames;
            if (block >= maxBlocks)
                return false;
            if (!blocks[block])
                blocks[block].reset(new int16_t[blockFrames * deviceChannels]);
            uint64_t offset = written % blockFrames;
            uint64_t n = std::min(frames, blockFrames - offset);
            memcpy(blocks[block].get() + offset * deviceChannels, samples, n * bytesPerFrame);
            samples += n * deviceChannels;
            frames -= n;
            written += n;
        }
        readableFrames.store(written, std::memory_order_release);
        return true;
    }

    // The writer's last word: the length, or why there is no sound.
    void finish(uint64_t frames, std::string error)
    {
        length = frames;
        failure = std::move(error);
        done.store(true, std::memory_order_release);
    }

    uint64_t readable() const { return readableFrames.load(std::memory_order_acquire); }
    bool finished() const { return done.load(std::memory_order_acquire); }
    // Once finished.
    uint64_t finalLength() const { return length; }
    const std::string& finalFailure() const { return failure; }

    // Calls visit(samples, frames) on the pieces of frames [from, from + count),
    // all below readable().
    template <class Visit>
    void read(uint64_t from, uint64_t count, Visit visit) const
    {
        while (count > 0) {
            uint64_t offset = from % blockFrames;
            uint64_t n = std::min(count, blockFrames - offset);
            visit(blocks[from / blockFrames].get() + offset * deviceChannels, n);
            from += n;
            count -= n;
        }
    }

    std::atomic<bool> cancelled{false};

private:
    std::unique_ptr<std::unique_ptr<int16_t[]>[]> blocks;
    uint64_t written = 0;
    std::atomic<uint64_t> readableFrames{0};
    std::atomic<bool> done{false};
    uint64_t length = 0;
    std::string failure;
};

// A stream and where it is.
//
// While playing, the stream runs linearly through the device's mixed frames:
// its frame runStartPos went out as device frame runStartMixed. The frame being
// heard is found from the device frame being heard, so it is never ahead of
// the ear by the output's buffering.
struct Stream {
    Sound sound;
    // The script's view of the decode: once `decoded`, `length` and `failure`
    // are the sound's (a failed one has no frames to play).
    bool decoded = false;
    uint64_t length = 0; // frames
    std::string failure;
    uint64_t cursor = 0; // next frame to mix
    StreamState state = StreamState::Stopped;
    uint64_t runStartPos = 0;
    uint64_t runStartMixed = 0;
    bool runStarted = false; // runStartMixed is set by the first mix after play or a move
    std::thread decoder;     // while decoding in the background

    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream()
    {
        if (decoder.joinable()) {
            sound.cancelled = true;
            decoder.join();
        }
    }
};

// A decode in the background gives way to the demo's loading and drawing: it
// runs hundreds of times faster than the music is heard, so a tenth of a core
// keeps it far ahead.
void lowerThisThreadsPriority()
{
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
#else
    // Linux gives each thread its own nice value.
    setpriority(PRIO_PROCESS, 0, 10);
#endif
}

// Decodes into the sound, on whichever thread calls it.
void decodeInto(Sound& sound, const void* data, uint64_t length)
{
    StreamedMusic music = decodeMusic(data, length, [&sound](const int16_t* samples, uint64_t frames) {
        return !sound.cancelled.load(std::memory_order_relaxed) && sound.append(samples, frames);
    });
    sound.finish(music.frames, std::move(music.error));
}

struct Device {
    AudioOutput* chosen = nullptr; // null: chosen automatically at open
    AudioOutput* active = nullptr; // while open
    bool open = false;
    std::map<StreamHandle, std::unique_ptr<Stream>> streams;
    StreamHandle nextHandle = 1;
    uint64_t mixed = 0;
    std::vector<int32_t> accumulator;
};

// Never destroyed: the device thread may still be mixing while the process
// exits (a fatal error ends the run with the device open).
Device& device = *new Device;

// Only while the device is open.
AudioOutput& output()
{
    return *device.active;
}

// Holds the output's lock for a scope, so the mixer sees no half-made change.
class DeviceLock {
public:
    DeviceLock() { output().lock(); }
    ~DeviceLock() { output().unlock(); }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
};

// The map changes only on the script's thread, so that thread may look
// without the lock; the mixer only reads it.
Stream* findStream(StreamHandle handle)
{
    auto it = device.streams.find(handle);
    return it == device.streams.end() ? nullptr : it->second.get();
}

// Takes the decode's outcome into the stream once it has finished, without
// waiting (the mixer sees it under the lock).
void takeDecode(Stream& s)
{
    if (s.decoded || !s.sound.finished())
        return;
    if (s.decoder.joinable())
        s.decoder.join();
    DeviceLock lock;
    s.failure = s.sound.finalFailure();
    s.length = s.failure.empty() ? s.sound.finalLength() : 0;
    s.cursor = std::min(s.cursor, s.length);
    s.decoded = true;
}

// Waits for the decode to end and takes its outcome; false when it made
// nothing. Without the lock: the mixer goes on meanwhile.
bool finishDecoding(Stream& s)
{
    if (!s.decoded && s.decoder.joinable())
        s.decoder.join();
    takeDecode(s);
    return s.failure.empty();
}

// The frames the mixer may read (lock held).
uint64_t playableFrames(const Stream& s)
{
    return s.decoded ? s.length : s.sound.readable();
}

// The frame being heard now (lock held).
uint64_t heardPosition(const Stream& s)
{
    if (s.state != StreamState::Playing || !s.runStarted)
        return s.cursor;
    double intoRun = output().heardFrames() - static_cast<double>(s.runStartMixed);
    if (intoRun <= 0)
        return s.runStartPos;
    return std::min(s.runStartPos + static_cast<uint64_t>(intoRun), s.cursor);
}

// A stream whose last frame has been heard has stopped (lock held). One
// still decoding has not reached its end.
void settle(Stream& s)
{
    if (s.decoded && s.state == StreamState::Playing && s.cursor == s.length && heardPosition(s) == s.length)
        s.state = StreamState::Stopped;
}

// Starts a new linear run at the cursor (lock held).
void restartRun(Stream& s)
{
    s.runStartPos = s.cursor;
    s.runStarted = false;
}

// A stream whose frames are queued in the output right now (lock held).
bool queued(const Stream& s)
{
    return s.state == StreamState::Playing && s.runStarted;
}

// Before a seek or a pause: what the output holds of the old position is
// dropped, so the change is heard at once however long the output's queue.
// Every stream playing on goes back to what was heard and carries on from
// there. Nothing changes on an output that cannot drop (lock held).
void dropQueued()
{
    std::vector<std::pair<Stream*, uint64_t>> heard;
    for (auto& [handle, stream] : device.streams)
        if (queued(*stream))
            heard.emplace_back(stream.get(), heardPosition(*stream));
    if (!output().dropQueued())
        return;
    for (auto [s, position] : heard) {
        s->cursor = position;
        restartRun(*s);
    }
}

// Why the last createStream or waitForStream failed.
std::string lastError;

void fail(std::string why)
{
    lastError = std::move(why);
}

} // namespace

void setAudioOutput(AudioOutput* output)
{
    if (!device.open)
        device.chosen = output;
}

void raiseMixingThreadPriority()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    pthread_setschedparam(pthread_self(), SCHED_RR, &param);
}

AudioOutput* openOutput()
{
    return device.open ? device.active : nullptr;
}

namespace {

// RUVON_AUDIO names one output; SDL_AUDIODRIVER asks for SDL's; otherwise the
// first that opens of those that know their whole latency, then SDL's.
std::vector<AudioOutput*> candidateOutputs()
{
    const char* wanted = getenv("RUVON_AUDIO");
    std::string_view name = wanted ? wanted : "";
#ifdef _WIN32
    if (name == "wasapi")
        return {&wasapiOutput()};
    if (name == "sdl" || (name.empty() && getenv("SDL_AUDIODRIVER")))
        return {&sdlOutput()};
    if (name.empty())
        return {&wasapiOutput(), &sdlOutput()};
    logInfo("Audio: RUVON_AUDIO must be wasapi or sdl on Windows, not \"%s\"", wanted);
#else
    if (name == "pulse")
        return {&pulseOutput()};
    if (name == "alsa")
        return {&alsaOutput()};
    if (name == "sdl" || (name.empty() && getenv("SDL_AUDIODRIVER")))
        return {&sdlOutput()};
    if (name.empty())
        return {&pulseOutput(), &alsaOutput(), &sdlOutput()};
    logInfo("Audio: RUVON_AUDIO must be pulse, alsa or sdl, not \"%s\"", wanted);
#endif
    return {};
}

AudioOutput* openChosenOutput(int frequency)
{
    if (device.chosen)
        return device.chosen->open(frequency) ? device.chosen : nullptr;
    for (AudioOutput* candidate : candidateOutputs()) {
        if (candidate->open(frequency)) {
            // SDL's is the one the log has always had; the others are named.
            if (candidate != &sdlOutput())
                logInfo("Audio output: %s", candidate->name());
            return candidate;
        }
    }
    return nullptr;
}

} // namespace

void mixAudio(int16_t* out, int frames)
{
    size_t count = static_cast<size_t>(frames) * deviceChannels;
    device.accumulator.assign(count, 0);
    for (auto& [handle, stream] : device.streams) {
        Stream& s = *stream;
        if (s.state != StreamState::Playing)
            continue;
        if (!s.runStarted) {
            s.runStartMixed = device.mixed;
            s.runStarted = true;
        }
        uint64_t playable = playableFrames(s);
        uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(frames), playable > s.cursor ? playable - s.cursor : 0);
        int32_t* to = device.accumulator.data();
        s.sound.read(s.cursor, n, [&to](const int16_t* from, uint64_t count) {
            for (uint64_t i = 0; i < count * deviceChannels; ++i)
                *to++ += from[i];
        });
        s.cursor += n;
        // The decode is behind (a move far ahead right after the start): the
        // stream waits where it is, and its next run starts when sound comes.
        if (n < static_cast<uint64_t>(frames) && !s.decoded)
            restartRun(s);
    }
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<int16_t>(std::clamp(device.accumulator[i], -32768, 32767));
    device.mixed += static_cast<uint64_t>(frames);
}

uint64_t mixedFrames()
{
    return device.mixed;
}

double bufferedSeconds()
{
    if (!device.open)
        return 0.0;
    DeviceLock lock;
    return (static_cast<double>(device.mixed) - output().heardFrames()) / deviceFrequency;
}

double secondsLeftPlaying()
{
    if (!device.open)
        return 0.0;
    waitForDecodes();
    DeviceLock lock;
    uint64_t left = 0;
    for (auto& [handle, stream] : device.streams) {
        settle(*stream);
        if (stream->state == StreamState::Playing)
            left = std::max(left, stream->length - heardPosition(*stream));
    }
    return static_cast<double>(left) / deviceFrequency;
}

bool longestPlaying(uint64_t& position, uint64_t& length)
{
    if (!device.open)
        return false;
    waitForDecodes();
    DeviceLock lock;
    bool found = false;
    for (auto& [handle, stream] : device.streams) {
        settle(*stream);
        if (stream->state != StreamState::Playing)
            continue;
        uint64_t heard = heardPosition(*stream);
        if (!found || stream->length - heard > length - position) {
            position = heard;
            length = stream->length;
            found = true;
        }
    }
    return found;
}

bool openDevice(int frequency)
{
    if (device.open || frequency != deviceFrequency)
        return false;
    device.mixed = 0;
    device.active = openChosenOutput(frequency);
    if (!device.active)
        return false;
    device.open = true;
    return true;
}

bool closeDevice()
{
    if (!device.open)
        return false;
    output().close();
    device.streams.clear();
    device.open = false;
    device.active = nullptr;
    return true;
}

bool deviceOpen()
{
    return device.open;
}

uint32_t version()
{
    return interfaceVersion;
}

const char* lastStreamError()
{
    return lastError.c_str();
}

namespace {

StreamHandle addStream(std::unique_ptr<Stream> stream)
{
    DeviceLock lock;
    StreamHandle handle = device.nextHandle++;
    device.streams.emplace(handle, std::move(stream));
    return handle;
}

} // namespace

StreamHandle createStream(const void* data, uint64_t length)
{
    if (!device.open) {
        fail("the audio device is not open");
        return 0;
    }
    auto stream = std::make_unique<Stream>();
    decodeInto(stream->sound, data, length);
    if (!stream->sound.finalFailure().empty()) {
        fail(stream->sound.finalFailure());
        return 0;
    }
    takeDecode(*stream);
    return addStream(std::move(stream));
}

StreamHandle createStreamInBackground(const void* data, uint64_t length)
{
    if (!device.open) {
        fail("the audio device is not open");
        return 0;
    }
    std::string refused = checkMusic(data, length);
    if (!refused.empty()) {
        fail(std::move(refused));
        return 0;
    }
    auto stream = std::make_unique<Stream>();
    Sound& sound = stream->sound;
    stream->decoder = std::thread([&sound, data, length] {
        lowerThisThreadsPriority();
        decodeInto(sound, data, length);
    });
    return addStream(std::move(stream));
}

bool waitForStream(StreamHandle handle)
{
    Stream* s = device.open ? findStream(handle) : nullptr;
    if (!s) {
        fail("no such stream");
        return false;
    }
    if (!finishDecoding(*s)) {
        fail(s->failure);
        return false;
    }
    return true;
}

bool streamDecodeHealthy(StreamHandle handle)
{
    Stream* s = device.open ? findStream(handle) : nullptr;
    if (!s)
        return true;
    takeDecode(*s);
    if (!s->failure.empty()) {
        fail(s->failure);
        return false;
    }
    return true;
}

void waitForDecodes()
{
    for (auto& [handle, stream] : device.streams)
        finishDecoding(*stream);
}

bool freeStream(StreamHandle handle)
{
    if (!device.open)
        return false;
    std::unique_ptr<Stream> doomed; // released outside the lock
    {
        DeviceLock lock;
        auto it = device.streams.find(handle);
        if (it == device.streams.end())
            return false;
        doomed = std::move(it->second);
        device.streams.erase(it);
    }
    return true;
}

// What a call on one stream does, with the device locked; `failed` when the
// device is closed or the handle unknown.
// With `wait`, after the stream's decode has ended.
template <class R, class Action>
R withStream(StreamHandle handle, R failed, Action action, bool wait = false)
{
    if (!device.open)
        return failed;
    if (Stream* found = findStream(handle)) {
        if (wait)
            finishDecoding(*found);
        else
            takeDecode(*found);
    }
    DeviceLock lock;
    Stream* s = findStream(handle);
    return s ? action(*s) : failed;
}

bool play(StreamHandle handle)
{
    return withStream(handle, false, [](Stream& s) {
        settle(s);
        if (s.state != StreamState::Playing) {
            dropQueued(); // the silence queued ahead would hold the start back
            s.state = StreamState::Playing;
            restartRun(s);
        }
        return true;
    });
}

bool pause(StreamHandle handle)
{
    return withStream(handle, false, [](Stream& s) {
        settle(s);
        if (s.state != StreamState::Playing)
            return false;
        // Rewinds over what was mixed but not heard yet: resuming plays it again.
        if (queued(s))
            dropQueued();
        s.cursor = heardPosition(s);
        s.state = StreamState::Paused;
        return true;
    });
}

bool stop(StreamHandle handle)
{
    return withStream(handle, false, [](Stream& s) {
        if (queued(s))
            dropQueued();
        s.cursor = heardPosition(s);
        s.state = StreamState::Stopped;
        return true;
    });
}

StreamState state(StreamHandle handle)
{
    return withStream(handle, StreamState::Stopped, [](Stream& s) {
        settle(s);
        return s.state;
    });
}

uint64_t framePosition(StreamHandle handle)
{
    return withStream(handle, invalidFrames, [](Stream& s) {
        settle(s);
        return heardPosition(s);
    });
}

bool setFramePosition(StreamHandle handle, uint64_t frame)
{
    // A move within what is decoded needs no length.
    Stream* found = device.open ? findStream(handle) : nullptr;
    bool wait = found && !found->decoded && frame > found->sound.readable();
    return withStream(handle, false, [frame](Stream& s) {
        if (frame > playableFrames(s))
            return false;
        if (queued(s))
            dropQueued();
        s.cursor = frame;
        restartRun(s);
        return true;
    }, wait);
}

uint64_t frameLength(StreamHandle handle)
{
    return withStream(handle, invalidFrames, [](Stream& s) { return s.length; }, true);
}

uint64_t frameLengthSoFar(StreamHandle handle)
{
    return withStream(handle, invalidFrames, [](Stream& s) { return playableFrames(s); });
}

std::vector<float> streamPeaks(StreamHandle handle, uint64_t framesPerPeak)
{
    return withStream(handle, std::vector<float>{}, [framesPerPeak](Stream& s) {
        std::vector<float> peaks;
        if (framesPerPeak == 0)
            return peaks;
        peaks.reserve(size_t(s.length / framesPerPeak + 1));
        for (uint64_t first = 0; first < s.length; first += framesPerPeak) {
            int loudest = 0;
            s.sound.read(first, std::min(s.length - first, framesPerPeak), [&loudest](const int16_t* from, uint64_t n) {
                for (uint64_t i = 0; i < n * deviceChannels; ++i)
                    loudest = std::max(loudest, std::abs(int(from[i])));
            });
            peaks.push_back(float(loudest) / 32768.0f);
        }
        return peaks;
    }, true);
}

uint64_t secondsToFrames(double seconds)
{
    if (!(seconds >= 0))
        return invalidFrames;
    // The nudge keeps frames -> seconds -> frames on the same frame.
    double frames = std::floor(seconds * deviceFrequency + 1e-6);
    if (frames >= 0x1p60)
        return invalidFrames;
    return static_cast<uint64_t>(frames);
}

double framesToSeconds(uint64_t frames)
{
    if (frames == invalidFrames)
        return -1.0;
    return static_cast<double>(frames) / deviceFrequency;
}

} // namespace audio
