// Music files decoded into the device's format: 44100 Hz, 16-bit signed,
// interleaved stereo (libsndfile reads WAV, AIFF, FLAC, Ogg Vorbis, Opus and
// MP3; SDL converts rate and channels).
//
// Nothing here touches shared state, so a file may be decoded on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace audio {

// What the file says of itself before its sound is decoded: the container,
// the channels and the rate. Most bad files are refused here, at once.
// Empty when the file can be decoded, else why not.
std::string checkMusic(const void* data, uint64_t length);

// Receives the sound as it is decoded, in order: `frames` interleaved stereo
// frames that stay as they are (whatever follows only comes after them).
// Returning false stops the decode.
using MusicSink = std::function<bool(const int16_t* samples, uint64_t frames)>;

// Decodes the whole file (at most an hour of music), handing the sound to
// `sink` a few thousand frames at a time; the data is not kept. The frames handed over
// add up to the file's length at the device rate; the error is empty when
// they all were, "stopped" when the sink stopped the decode.
struct StreamedMusic {
    uint64_t frames = 0;
    std::string error;
};
StreamedMusic decodeMusic(const void* data, uint64_t length, const MusicSink& sink);

} // namespace audio
