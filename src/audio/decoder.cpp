#include "audio/decoder.h"

#include "audio/audio_device.h"

#include <SDL.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace audio {

namespace {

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

bool fail(std::string& error, std::string why)
{
    error = std::move(why);
    return false;
}

// The sample rates music comes at.
const int minSampleRate = 1000;
const int maxSampleRate = 384000;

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
bool chunksFit(const unsigned char* p, uint64_t at, uint64_t end, bool bigEndian, const char* openEnded,
               std::string& error)
{
    while (end - at >= 8) {
        uint64_t size = read32(p + at + 4, bigEndian);
        uint64_t body = at + 8;
        if (size > end - body)
            return openEnded && memcmp(p + at, openEnded, 4) == 0
                ? true
                : fail(error, "a chunk runs past the end of the file");
        if (memcmp(p + at, "LIST", 4) == 0 && size >= 4 && !chunksFit(p, body + 4, body + size, bigEndian, nullptr, error))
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
bool checkContainer(const unsigned char* p, uint64_t length, std::string& error)
{
    bool riff = startsWith(p, length, 0, "RIFF") || startsWith(p, length, 0, "RF64");
    bool rifx = startsWith(p, length, 0, "RIFX");
    if ((riff || rifx) && startsWith(p, length, 8, "WAVE"))
        return chunksFit(p, 12, length, rifx, "data", error);
    if (startsWith(p, length, 0, "FORM") && (startsWith(p, length, 8, "AIFF") || startsWith(p, length, 8, "AIFC")))
        return chunksFit(p, 12, length, true, "SSND", error);
    bool mpegFrame = length >= 2 && p[0] == 0xff && (p[1] & 0xe0) == 0xe0;
    if (startsWith(p, length, 0, "fLaC") || startsWith(p, length, 0, "OggS") || startsWith(p, length, 0, "ID3")
        || mpegFrame)
        return true;
    return fail(error, "not WAV, AIFF, FLAC, Ogg or MP3 data");
}

// An encoded file opened by libsndfile; the reader is read from until the
// file is closed, so both live here together.
struct OpenedMusic {
    MemoryReader reader{};
    SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file;
};

// Checks and opens a file. False with the reason in error.
bool openMusic(const void* data, uint64_t length, OpenedMusic& music, std::string& error)
{
    if (!data || length == 0)
        return fail(error, "no data");
    if (length > static_cast<uint64_t>(INT64_MAX))
        return fail(error, "too large");
    if (!checkContainer(static_cast<const unsigned char*>(data), length, error))
        return false;
    music.reader = {static_cast<const unsigned char*>(data), static_cast<sf_count_t>(length), 0};
    music.file.reset(sf_open_virtual(&music.io, SFM_READ, &music.info, &music.reader));
    if (!music.file)
        return fail(error, sf_strerror(nullptr));
    const SF_INFO& info = music.info;
    if (info.channels < 1 || info.channels > 8)
        return fail(error, std::to_string(info.channels) + " channels, not 1 to 8");
    // Below this, each byte of a file would become seconds of sound at the
    // device rate: an 86-byte AIFF at 1 Hz took 8 s and 450 MB to decode.
    if (info.samplerate < minSampleRate || info.samplerate > maxSampleRate)
        return fail(error, "sample rate " + std::to_string(info.samplerate) + " Hz, not "
                               + std::to_string(minSampleRate) + " to " + std::to_string(maxSampleRate));
    return true;
}

// Converted sound on its way to the sink. The converter may run a few frames
// ahead of the length the input so far has at the device rate; those wait
// here, so that nothing handed over is ever taken back.
class SinkFeeder {
public:
    explicit SinkFeeder(const MusicSink& sink) : sink(sink) {}

    // Hands over what may be handed over: at most `bound` frames in all.
    bool feed(uint64_t bound)
    {
        uint64_t waiting = pending.size() / deviceChannels;
        uint64_t n = std::min(waiting, bound > handed ? bound - handed : 0);
        if (n == 0)
            return true;
        if (!sink(pending.data(), n))
            return false;
        handed += n;
        pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(n * deviceChannels));
        return true;
    }

    // The last frames: exactly `frames` in all, silence where the converter
    // came short.
    bool finish(uint64_t frames)
    {
        if (!feed(frames))
            return false;
        if (handed < frames) {
            pending.assign((frames - handed) * deviceChannels, 0);
            return feed(frames);
        }
        return true;
    }

    std::vector<int16_t> pending; // interleaved stereo, converted, not handed over
    uint64_t handed = 0;

private:
    const MusicSink& sink;
};

// Decodes an opened file into the sink. False with the reason in error.
bool decodeOpened(OpenedMusic& music, const MusicSink& sink, uint64_t& frames, std::string& error)
{
    const SF_INFO& info = music.info;
    std::unique_ptr<SDL_AudioStream, AudioStreamFreer> converter(
        SDL_NewAudioStream(AUDIO_F32SYS, static_cast<Uint8>(info.channels), info.samplerate, AUDIO_S16SYS,
                           deviceChannels, deviceFrequency));
    if (!converter)
        return fail(error, std::string("no converter: ") + SDL_GetError());

    // The converter's output length may be off by a few frames at a rate change;
    // the stream gets exactly the decoded duration at the device rate.
    auto framesAtDeviceRate = [&](sf_count_t frames) {
        return static_cast<uint64_t>((static_cast<long double>(frames) * deviceFrequency) / info.samplerate + 0.5L);
    };

    SinkFeeder feeder(sink);
    const sf_count_t chunkFrames = 4096;
    std::vector<float> chunk(static_cast<size_t>(chunkFrames * info.channels));
    sf_count_t decoded = 0;
    for (;;) {
        sf_count_t got = sf_readf_float(music.file.get(), chunk.data(), chunkFrames);
        if (got <= 0)
            break;
        decoded += got;
        if (framesAtDeviceRate(decoded) > maxStreamFrames)
            return fail(error, "longer than an hour");
        int bytes = static_cast<int>(got * info.channels * static_cast<sf_count_t>(sizeof(float)));
        if (SDL_AudioStreamPut(converter.get(), chunk.data(), bytes) != 0
            || !drainConverter(converter.get(), feeder.pending))
            return fail(error, std::string("conversion failed: ") + SDL_GetError());
        // The final length is never less than the length so far.
        if (!feeder.feed(framesAtDeviceRate(decoded)))
            return fail(error, "stopped");
    }
    if (sf_error(music.file.get()) != SF_ERR_NO_ERROR)
        return fail(error, sf_strerror(music.file.get()));
    if (SDL_AudioStreamFlush(converter.get()) != 0 || !drainConverter(converter.get(), feeder.pending))
        return fail(error, std::string("conversion failed: ") + SDL_GetError());
    // Headers alone would play a song of length 0 that ends the run at once.
    if (decoded == 0)
        return fail(error, "no audio frames");
    frames = framesAtDeviceRate(decoded);
    if (!feeder.finish(frames))
        return fail(error, "stopped");
    return true;
}

} // namespace

std::string checkMusic(const void* data, uint64_t length)
{
    OpenedMusic music;
    std::string error;
    openMusic(data, length, music, error);
    return error;
}

StreamedMusic decodeMusic(const void* data, uint64_t length, const MusicSink& sink)
{
    StreamedMusic out;
    OpenedMusic music;
    try {
        if (!openMusic(data, length, music, out.error) || !decodeOpened(music, sink, out.frames, out.error))
            out.frames = 0;
    } catch (const std::bad_alloc&) {
        out.frames = 0;
        out.error = "out of memory";
    }
    return out;
}

} // namespace audio
