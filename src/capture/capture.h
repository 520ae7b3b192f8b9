// Offline capture: with RUVON_CAPTURE=<file> in the environment the run is
// rendered frame by frame into one video file with its music, at a fixed frame
// rate (RUVON_CAPTURE_FPS, 60 by default, whole or a fraction such as
// 30000/1001) however fast the machine renders.
//
// The clock behind getTime and the players moves by exactly one frame per
// frame of the loop, and the audio device, instead of playing, hands exactly
// one frame's worth of mixed samples to the capture per frame. The demo draws
// into a target of the window's asked size (the window itself stays hidden);
// frames go to ffmpeg through a pipe into a video-only file, the audio into a
// raw file beside it; when the run ends both are muxed into a third file beside
// the target, which is renamed over the target only then. A run that fails
// leaves the target as it was and removes the three.
//
// With RUVON_CAPTURE_FRAMES the run renders only some of its frames into a
// chunk: lossless video alone, with a record of what it holds, for
// karvelin-join to put together with the music (capture/join.h). The frames
// before the range run as usual but are not drawn, so every frame of a chunk
// is the frame a whole capture has.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "capture/frames.h"

namespace capture {

enum class Format {
    Lossless, // .mkv: FFV1 and FLAC in Matroska
    Delivery, // .mp4: H.264 and AAC
};

struct CaptureSettings {
    std::string path;
    Rate rate;
    Format format = Format::Lossless;
    // Set: a chunk of these frames (always .mkv, video only).
    std::optional<FrameSelection> frames;
    // A chunk's frames in H.264 (RUVON_CAPTURE_CODEC=h264) instead of FFV1.
    bool h264 = false;
    // Nothing is written: the run's frame count is printed at its first frame.
    bool countOnly = false;
    int countFd = 1; // where the count goes
    std::string programVersion; // named in a chunk's record
};

// Reads RUVON_CAPTURE, RUVON_CAPTURE_FPS, RUVON_CAPTURE_FRAMES and
// RUVON_CAPTURE_CODEC. Nothing when RUVON_CAPTURE is unset or empty; a value
// that can't be used is FATAL.
std::optional<CaptureSettings> settingsFromEnvironment();

// Enters capture mode when the environment asks for it: checks its variables,
// ffmpeg and the output file, and installs the frame clock, the capturing audio
// output and the window's hooks, and the handlers that remove its files when
// SIGTERM, SIGINT or SIGHUP ends it. A chunk whose file is already there with
// exactly the record this run would give it ends the run at its first frame,
// exit 0, with nothing drawn. Must run before the window is made and the
// audio device opens.
void startFromEnvironment(const std::string& programVersion);

// The run as a capture at RUVON_CAPTURE_FPS that, at its first frame, prints
// how many frames a whole capture has on standard output and ends the
// process (exit 0) without drawing; FATAL when no music plays. Same timing
// as startFromEnvironment.
void startFrameCount();

// The music the run loaded, for a chunk's record. Without a capture, nothing.
void noteMusic(const std::string& path, std::string_view bytes);

// Writes the file at the normal end of the run. Without a capture, nothing.
// A run that ends otherwise (a fatal error) leaves the target untouched.
void finish();

} // namespace capture
