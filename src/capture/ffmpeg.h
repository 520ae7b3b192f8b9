// The ffmpeg command lines of a capture and a join: the same codecs and
// settings for both, so a joined file is what one capture would have written.
#pragma once

#include <string>
#include <vector>

#include "capture/frames.h"

namespace capture {

inline constexpr const char* ffmpeg = "ffmpeg";
inline constexpr const char* ffprobe = "ffprobe";

// ffmpeg quiet but for errors, never reading the terminal, overwriting its output.
std::vector<std::string> ffmpegCommand();

// Raw frames on standard input into a video-only Matroska file: lossless FFV1,
// every frame decodable alone (`tags` as Matroska tags, "KEY=value"), or the
// delivery codec.
std::vector<std::string> encoderCommand(bool lossless, Rate rate, int width, int height,
                                        const std::vector<std::string>& tags, const std::string& videoPath);

// The options of the delivery video (H.264) for any input.
std::vector<std::string> deliveryVideoOptions();
// The options and format of the audio, and the container, of a finished file.
std::vector<std::string> finishedFileOptions(bool lossless);
// The raw audio of a capture or join as ffmpeg input options.
std::vector<std::string> rawAudioInput(const std::string& path);

void append(std::vector<std::string>& command, const std::vector<std::string>& more);

} // namespace capture
