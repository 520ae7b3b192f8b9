#include "audio/audio_device.h"

#include "base/log.h"

#include <SDL.h>
#include <sndfile.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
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

Stream* findStream(StreamHandle handle)
{
    auto it = device.streams.find(handle);
    return it == device.streams.end() ? nullptr : it->second.get();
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

// ---- decoding -------------------------------------------------------------

struct MemoryReader {
    const unsigned char* data;
    sf_count_t size;
    sf_count_t pos;
};

sf_count_t memoryLength(void* user)
{
    return static_cast<MemoryReader*>(user)->size;
}

sf_count_t memorySeek(sf_count_t offset, int whence, void* user)
{
    auto* r = static_cast<MemoryReader*>(user);
    sf_count_t base = whence == SEEK_CUR ? r->pos : whence == SEEK_END ? r->size : 0;
    if (offset > 0 && base > std::numeric_limits<sf_count_t>::max() - offset)
        return -1;
    sf_count_t target = base + offset;
    // As in a file, a seek past the end succeeds and reads there find nothing.
    // A refused one left libsndfile reading the same WAV chunk for good.
    if (target < 0)
        return -1;
    r->pos = target;
    return r->pos;
}

sf_count_t memoryRead(void* ptr, sf_count_t count, void* user)
{
    auto* r = static_cast<MemoryReader*>(user);
    if (r->pos >= r->size || count <= 0)
        return 0;
    sf_count_t n = std::min<sf_count_t>(r->size - r->pos, count);
    memcpy(ptr, r->data + r->pos, static_cast<size_t>(n));
    r->pos += n;
    return n;
}

sf_count_t memoryWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t memoryTell(void* user)
{
    return static_cast<MemoryReader*>(user)->pos;
}

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
struct AudioStreamFreer {
    void operator()(SDL_AudioStream* s) const { SDL_FreeAudioStream(s); }
};

// Moves whatever the converter has ready to the end of `out`.
bool drainConverter(SDL_AudioStream* converter, std::vector<int16_t>& out)
{
    int available = SDL_AudioStreamAvailable(converter);
    if (available <= 0)
        return true;
    size_t old = out.size();
    out.resize(old + static_cast<size_t>(available) / sizeof(int16_t));
    int got = SDL_AudioStreamGet(converter, out.data() + old, available);
    if (got < 0)
        return false;
    out.resize(old + static_cast<size_t>(got) / sizeof(int16_t));
    return true;
}

// Why the last createStream made nothing.
std::string lastError;

bool fail(std::string why)
{
    lastError = std::move(why);
    return false;
}

// The longest music a stream takes: an hour at the device rate is 635 MB
// decoded; a file that claims more, or decodes to more, is refused.
const uint64_t maxStreamFrames = uint64_t{3600} * deviceFrequency;
// The sample rates music comes at.
const int minSampleRate = 1000;
const int maxSampleRate = 384000;
// What is reserved up front from the length a file claims: music longer than
// this grows as it decodes, so a header that lies costs nothing.
const uint64_t maxReservedFrames = uint64_t{600} * deviceFrequency;

// ---- What libsndfile is given ----

uint32_t read32(const unsigned char* p, bool bigEndian)
{
    return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                     : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Every chunk from `at` to `end` fits inside it, and so does every entry of a
// LIST chunk; only the sound data (`openEnded`) may be cut short, as a
// recording that stopped leaves it. libsndfile's chunk readers spin for good
// on a length past the end: a 172-byte WAV whose LIST held an entry of 4 GB.
bool chunksFit(const unsigned char* p, uint64_t at, uint64_t end, bool bigEndian, const char* openEnded)
{
    while (end - at >= 8) {
        uint64_t size = read32(p + at + 4, bigEndian);
        uint64_t body = at + 8;
        if (size > end - body)
            return openEnded && memcmp(p + at, openEnded, 4) == 0
                ? true
                : fail("a chunk runs past the end of the file");
        if (memcmp(p + at, "LIST", 4) == 0 && size >= 4 && !chunksFit(p, body + 4, body + size, bigEndian, nullptr))
            return false;
        at = std::min(end, body + size + (size & 1));
    }
    return true;
}

bool startsWith(const unsigned char* p, uint64_t length, uint64_t at, const char* magic)
{
    size_t n = strlen(magic);
    return length >= at + n && memcmp(p + at, magic, n) == 0;
}

// Music comes as WAV, AIFF, FLAC, Ogg (Vorbis, Opus, FLAC) or MP3. libsndfile
// reads two dozen more formats (old studio and lab ones) that no demo ships,
// which would only be more code for a damaged file to reach.
bool checkContainer(const unsigned char* p, uint64_t length)
{
    bool riff = startsWith(p, length, 0, "RIFF") || startsWith(p, length, 0, "RF64");
    bool rifx = startsWith(p, length, 0, "RIFX");
    if ((riff || rifx) && startsWith(p, length, 8, "WAVE"))
        return chunksFit(p, 12, length, rifx, "data");
    if (startsWith(p, length, 0, "FORM") && (startsWith(p, length, 8, "AIFF") || startsWith(p, length, 8, "AIFC")))
        return chunksFit(p, 12, length, true, "SSND");
    bool mpegFrame = length >= 2 && p[0] == 0xff && (p[1] & 0xe0) == 0xe0;
    if (startsWith(p, length, 0, "fLaC") || startsWith(p, length, 0, "OggS") || startsWith(p, length, 0, "ID3")
        || mpegFrame)
        return true;
    return fail("not WAV, AIFF, FLAC, Ogg or MP3 data");
}

// Decodes a whole encoded file into device-format samples. False when it does
// not decode, with the reason in lastError.
bool decode(const void* data, uint64_t length, Stream& stream)
{
    if (!data || length == 0)
        return fail("no data");
    if (length > static_cast<uint64_t>(INT64_MAX))
        return fail("too large");
    if (!checkContainer(static_cast<const unsigned char*>(data), length))
        return false;
    MemoryReader reader{static_cast<const unsigned char*>(data), static_cast<sf_count_t>(length), 0};
    SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_virtual(&io, SFM_READ, &info, &reader));
    if (!file)
        return fail(sf_strerror(nullptr));
    if (info.channels < 1 || info.channels > 8)
        return fail(std::to_string(info.channels) + " channels, not 1 to 8");
    // Below this, each byte of a file would become seconds of sound at the
    // device rate: an 86-byte AIFF at 1 Hz took 8 s and 450 MB to decode.
    if (info.samplerate < minSampleRate || info.samplerate > maxSampleRate)
        return fail("sample rate " + std::to_string(info.samplerate) + " Hz, not " + std::to_string(minSampleRate)
                    + " to " + std::to_string(maxSampleRate));

    std::unique_ptr<SDL_AudioStream, AudioStreamFreer> converter(
        SDL_NewAudioStream(AUDIO_F32SYS, static_cast<Uint8>(info.channels), info.samplerate, AUDIO_S16SYS,
                           deviceChannels, deviceFrequency));
    if (!converter)
        return fail(std::string("no converter: ") + SDL_GetError());

    // The converter's output length may be off by a few frames at a rate change;
    // the stream gets exactly the decoded duration at the device rate.
    auto framesAtDeviceRate = [&](sf_count_t frames) {
        return static_cast<uint64_t>((static_cast<long double>(frames) * deviceFrequency) / info.samplerate + 0.5L);
    };

    std::vector<int16_t>& out = stream.samples;
    const sf_count_t chunkFrames = 4096;
    std::vector<float> chunk(static_cast<size_t>(chunkFrames * info.channels));
    sf_count_t decoded = 0;
    try {
        if (info.frames > 0 && info.frames < (sf_count_t{1} << 32))
            out.reserve(std::min(framesAtDeviceRate(info.frames), maxReservedFrames) * deviceChannels + 4096);
        for (;;) {
            sf_count_t got = sf_readf_float(file.get(), chunk.data(), chunkFrames);
            if (got <= 0)
                break;
            decoded += got;
            if (framesAtDeviceRate(decoded) > maxStreamFrames)
                return fail("longer than an hour");
            int bytes = static_cast<int>(got * info.channels * static_cast<sf_count_t>(sizeof(float)));
            if (SDL_AudioStreamPut(converter.get(), chunk.data(), bytes) != 0 || !drainConverter(converter.get(), out))
                return fail(std::string("conversion failed: ") + SDL_GetError());
        }
        if (sf_error(file.get()) != SF_ERR_NO_ERROR)
            return fail(sf_strerror(file.get()));
        if (SDL_AudioStreamFlush(converter.get()) != 0 || !drainConverter(converter.get(), out))
            return fail(std::string("conversion failed: ") + SDL_GetError());
        // Headers alone would play a song of length 0 that ends the run at once.
        if (decoded == 0)
            return fail("no audio frames");
        stream.length = framesAtDeviceRate(decoded);
        out.resize(stream.length * deviceChannels, 0);
        out.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
    return true;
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

StreamHandle createStream(const void* data, uint64_t length)
{
    if (!device.open) {
        fail("the audio device is not open");
        return 0;
    }
    auto stream = std::make_unique<Stream>();
    if (!decode(data, length, *stream))
        return 0;
    DeviceLock lock;
    StreamHandle handle = device.nextHandle++;
    device.streams.emplace(handle, std::move(stream));
    return handle;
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

uint64_t getPosition(StreamHandle handle)
{
    return withStream(handle, invalidBytes, [](Stream& s) {
        settle(s);
        return heardPosition(s) * bytesPerFrame;
    });
}

bool setPosition(StreamHandle handle, uint64_t bytes)
{
    return withStream(handle, false, [bytes](Stream& s) {
        if (bytes == invalidBytes || bytes / bytesPerFrame > s.length)
            return false;
        if (queued(s))
            dropQueued();
        s.cursor = bytes / bytesPerFrame;
        restartRun(s);
        return true;
    });
}

uint64_t getLength(StreamHandle handle)
{
    return withStream(handle, invalidBytes, [](Stream& s) { return s.length * bytesPerFrame; });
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

uint64_t secondsToBytes(StreamHandle handle, double seconds)
{
    if (getLength(handle) == invalidBytes || !(seconds >= 0))
        return invalidBytes;
    // The nudge keeps bytes -> seconds -> bytes on the same frame.
    double frames = std::floor(seconds * deviceFrequency + 1e-6);
    if (frames >= 0x1p60)
        return invalidBytes;
    return static_cast<uint64_t>(frames) * bytesPerFrame;
}

double bytesToSeconds(StreamHandle handle, uint64_t bytes)
{
    if (getLength(handle) == invalidBytes || bytes == invalidBytes)
        return -1.0;
    return static_cast<double>(bytes) / (static_cast<double>(deviceFrequency) * bytesPerFrame);
}

} // namespace audio
