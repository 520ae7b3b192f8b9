#include "audio/audio_device.h"

#include "audio/decoder.h"
#include "base/log.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace audio {

namespace {

// 2.4 in the high word: the operations and meanings the Song is written against.
const uint32_t interfaceVersion = 0x02040001;

// A decoded stream and where it is.
//
// While playing, the stream runs linearly through the device's mixed frames:
// its frame runStartPos went out as device frame runStartMixed. The frame being
// heard is found from the device frame being heard, so it is never ahead of
// the ear by the output's buffering.
struct Stream {
    std::vector<int16_t> samples; // interleaved stereo
    uint64_t length = 0;          // frames
    uint64_t cursor = 0;          // next frame to mix
    StreamState state = StreamState::Stopped;
    uint64_t runStartPos = 0;
    uint64_t runStartMixed = 0;
    bool runStarted = false; // runStartMixed is set by the first mix after play or a move
    // A stream decoded in the background is silent and stopped until its
    // samples are taken from here, on the script's thread.
    std::future<DecodedMusic> decoding;
    std::string failure; // why the background decode made nothing
};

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

// Waits for a background decode and hands its samples to the stream; false
// when it made nothing. Without the lock: the mixer goes on meanwhile.
bool finishDecoding(Stream& s)
{
    if (s.decoding.valid()) {
        DecodedMusic music = s.decoding.get();
        DeviceLock lock;
        s.samples = std::move(music.samples);
        s.length = music.frames;
        s.failure = std::move(music.error);
    }
    return s.failure.empty();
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

// A stream whose last frame has been heard has stopped (lock held).
void settle(Stream& s)
{
    if (s.state == StreamState::Playing && s.cursor == s.length && heardPosition(s) == s.length)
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
        size_t n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(frames), s.length - s.cursor));
        const int16_t* from = s.samples.data() + s.cursor * deviceChannels;
        for (size_t i = 0; i < n * deviceChannels; ++i)
            device.accumulator[i] += from[i];
        s.cursor += n;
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
    DecodedMusic music = decodeMusic(data, length);
    if (!music.error.empty()) {
        fail(std::move(music.error));
        return 0;
    }
    auto stream = std::make_unique<Stream>();
    stream->samples = std::move(music.samples);
    stream->length = music.frames;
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
    stream->decoding = std::async(std::launch::async, decodeMusic, data, length);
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
template <class R, class Action>
R withStream(StreamHandle handle, R failed, Action action)
{
    if (!device.open)
        return failed;
    if (Stream* decoding = findStream(handle))
        finishDecoding(*decoding);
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
    return withStream(handle, false, [frame](Stream& s) {
        if (frame > s.length)
            return false;
        if (queued(s))
            dropQueued();
        s.cursor = frame;
        restartRun(s);
        return true;
    });
}

uint64_t frameLength(StreamHandle handle)
{
    return withStream(handle, invalidFrames, [](Stream& s) { return s.length; });
}

std::vector<float> streamPeaks(StreamHandle handle, uint64_t framesPerPeak)
{
    return withStream(handle, std::vector<float>{}, [framesPerPeak](Stream& s) {
        std::vector<float> peaks;
        if (framesPerPeak == 0)
            return peaks;
        peaks.reserve(size_t(s.length / framesPerPeak + 1));
        for (uint64_t first = 0; first < s.length; first += framesPerPeak) {
            uint64_t end = std::min(s.length, first + framesPerPeak) * deviceChannels;
            int loudest = 0;
            for (uint64_t i = first * deviceChannels; i < end; ++i)
                loudest = std::max(loudest, std::abs(int(s.samples[size_t(i)])));
            peaks.push_back(float(loudest) / 32768.0f);
        }
        return peaks;
    });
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
