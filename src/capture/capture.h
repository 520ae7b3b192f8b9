// Offline capture: with RUVON_CAPTURE=<file> in the environment the run is
// rendered frame by frame into one video file with its music, at a fixed frame
// rate (RUVON_CAPTURE_FPS, 60 by default) however fast the machine renders.
//
// The clock behind getTime and the players moves by exactly one frame per
// buffer swap, and the audio device, instead of playing, hands exactly one
// frame's worth of mixed samples to the capture per swap. Frames go to ffmpeg
// through a pipe into a video-only file, the audio into a raw file beside it;
// when the run ends both are muxed into a third file beside the target, which
// is renamed over the target only then. A run that fails leaves the target as
// it was and removes the three.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace capture {

enum class Format {
    Lossless, // .mkv: FFV1 and FLAC in Matroska
    Delivery, // .mp4: H.264 and AAC
};

struct CaptureSettings {
    std::string path;
    int fps = 60;
    Format format = Format::Lossless;
};

// The clock at frame n, in milliseconds since the start: round(n * 1000 / fps).
uint32_t ticksAtFrame(uint64_t frame, int fps);
// Audio frames from the start up to frame n: floor(n * 44100 / fps), so the
// frames in between carry the fraction and the total stays exact.
uint64_t audioFramesBefore(uint64_t frame, int fps);

// Reads RUVON_CAPTURE and RUVON_CAPTURE_FPS. Nothing when RUVON_CAPTURE is
// unset or empty; a value that can't be used is FATAL.
std::optional<CaptureSettings> settingsFromEnvironment();

// Enters capture mode when the environment asks for it: checks ffmpeg and the
// output file, and installs the frame clock, the capturing audio output and the
// window's hook before the swap, which reads the back buffer and moves the run on
// by one frame (on the last frame of the loop, music that ends within a few
// milliseconds is recorded too, on repeats of that frame). Must run before the
// audio device opens.
void startFromEnvironment();

// Writes the file at the normal end of the run. Without a capture, nothing.
// A run that ends otherwise (a fatal error) leaves the target untouched.
void finish();

} // namespace capture
