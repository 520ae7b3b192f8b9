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

// What a capture's video is encoded into.
enum class VideoCodec {
    // FFV1, every frame decodable alone: a lossless capture or chunk.
    Lossless,
    // H.264 of the delivery file (deliveryVideoOptions).
    Delivery,
    // H.264 of a chunk encoded on its node, which a join copies without
    // encoding it again (chunkVideoOptions).
    DeliveryChunk,
};

// Raw frames (rgb0, width x height) on standard input into a video-only
// Matroska file of `codec`, with `tags` as Matroska tags ("KEY=value").
std::vector<std::string> encoderCommand(VideoCodec codec, Rate rate, int width, int height,
                                        const std::vector<std::string>& tags, const std::string& videoPath);
// The same, FFV1 when `lossless`, else the delivery codec.
std::vector<std::string> encoderCommand(bool lossless, Rate rate, int width, int height,
                                        const std::vector<std::string>& tags, const std::string& videoPath);

// The options of the delivery video for RGB input: H.264 4:2:0 (even sizes,
// padded), converted with the BT.709 matrix in limited range and tagged so
// (primaries, transfer, matrix and range) in the stream and the container.
std::vector<std::string> deliveryVideoOptions();
// The delivery video of one chunk of many: the same settings on every node,
// a closed group of pictures that starts with an IDR frame at the chunk's
// first frame, and no B-frames, so every frame's decode order is its display
// order and a join lays its timestamps by its index alone; the first frame at
// a fixed high quality (QP 14), so no seam is worse than the frames around it.
std::vector<std::string> chunkVideoOptions();

// The video options of a join that copies H.264 chunks end to end without
// encoding them again: frame n at exactly n * den / num seconds (in a time
// base of 1/num, or 1/(num * 2^k) from 10000 up, which the mp4 muxer keeps),
// whatever the chunks' Matroska milliseconds were.
std::vector<std::string> copiedChunksVideoOptions(Rate rate);
// The whole command of a `.mp4` join of H.264 chunks: the concat demuxer's
// list at `listPath` (video copied, copiedChunksVideoOptions), the music as
// raw s16le samples on standard input (rawAudioInput("pipe:0")) encoded once,
// ffmpeg's -progress lines into `progressPath`, the file at `outputPath`.
std::vector<std::string> deliveryJoinCommand(const std::string& listPath, const std::string& progressPath, Rate rate,
                                             const std::string& outputPath);

// The options and format of the audio, and the container, of a finished file.
std::vector<std::string> finishedFileOptions(bool lossless);
// The raw audio of a capture or join as ffmpeg input options.
std::vector<std::string> rawAudioInput(const std::string& path);

void append(std::vector<std::string>& command, const std::vector<std::string>& more);

} // namespace capture
