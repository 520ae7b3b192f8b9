// Music files made by the tests with libsndfile, and an audio output the tests
// pull by hand.
#pragma once

#include "audio/audio_device.h"

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The left channel of frame i of a test file; the right one is its negation.
// Neighbouring frames differ by 7, so a frame is known from its first sample.
inline int16_t patternSample(uint64_t frame)
{
    return static_cast<int16_t>(static_cast<int64_t>((frame * 7) % 30000) - 15000);
}

struct ToneFormat {
    const char* name;
    const char* extension;
    int format;
    int sampleRate;
    int channels;
};

// Writes `frames` frames of the pattern. False when libsndfile cannot write the format.
inline bool writeMusicFile(const std::filesystem::path& path, const ToneFormat& tone, int64_t frames)
{
    SF_INFO info{};
    info.samplerate = tone.sampleRate;
    info.channels = tone.channels;
    info.format = tone.format;
    if (!sf_format_check(&info))
        return false;
    SNDFILE* file = sf_open(path.string().c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    std::vector<short> chunk;
    for (int64_t frame = 0; frame < frames; ++frame) {
        short left = patternSample(static_cast<uint64_t>(frame));
        chunk.push_back(left);
        if (tone.channels > 1)
            chunk.push_back(static_cast<short>(-left));
        for (int c = 2; c < tone.channels; ++c)
            chunk.push_back(0);
    }
    bool ok = sf_writef_short(file, chunk.data(), frames) == frames;
    sf_close(file);
    return ok;
}

// Frames and rate as libsndfile reports them when it reads the file back.
struct ReadBack {
    int64_t frames = -1;
    int sampleRate = 0;
};

inline ReadBack readBack(const std::filesystem::path& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.string().c_str(), SFM_READ, &info);
    if (!file)
        return {};
    sf_close(file);
    return {info.frames, info.samplerate};
}

// An output with no thread: the test pulls mixed frames and says how many of
// them have been heard.
class ManualOutput : public audio::AudioOutput {
public:
    bool open(int) override { return opens; }
    void close() override {}
    void lock() override {}
    void unlock() override {}
    double heardFrames() override
    {
        double mixed = static_cast<double>(audio::mixedFrames());
        return mixed > latency ? mixed - latency : 0.0;
    }

    // Mixes `frames` frames and returns them, interleaved stereo.
    std::vector<int16_t> pull(int frames)
    {
        std::vector<int16_t> out(static_cast<size_t>(frames) * audio::deviceChannels);
        audio::mixAudio(out.data(), frames);
        return out;
    }

    double latency = 0; // frames mixed but not heard yet
    bool opens = true;
};
