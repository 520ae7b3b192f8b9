// Ogg Vorbis files written through libvorbis and libogg, with a stream
// serial of our choosing: the same audio gives the same bytes every time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct VorbisSettings {
    int sampleRate = 44100;
    float quality = 0.35f; // libvorbis' VBR quality, -0.1 to 1
    uint32_t serial = 0x4b41524b;
    const char* title = "";
};

// Writes the stereo audio to path (beside it first, then renamed over it).
// Throws std::runtime_error when encoding or writing fails.
void writeOggVorbis(const std::string& path, const float* left, const float* right, size_t frames,
                    const VorbisSettings& settings);
