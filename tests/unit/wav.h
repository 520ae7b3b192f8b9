// A 16-bit stereo WAV file at 44100 Hz made in memory, for tests and benches
// that play a signal of their own through the audio layer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

// `frames` frames; sample(i) gives frame i as {left, right}.
template <class Sample>
std::string wavStereo16(uint32_t frames, Sample sample)
{
    uint32_t dataBytes = frames * 4;
    std::string wav;
    auto put32 = [&](uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    wav += "RIFF";
    put32(36 + dataBytes);
    wav += "WAVEfmt ";
    put32(16);
    put16(1); // PCM
    put16(2);
    put32(44100);
    put32(44100 * 4);
    put16(4);
    put16(16);
    wav += "data";
    put32(dataBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        std::pair<int16_t, int16_t> frame = sample(i);
        put16(static_cast<uint16_t>(frame.first));
        put16(static_cast<uint16_t>(frame.second));
    }
    return wav;
}
