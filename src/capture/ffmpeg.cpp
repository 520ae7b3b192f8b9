#include "capture/ffmpeg.h"

#include "audio/audio_device.h"

namespace capture {

void append(std::vector<std::string>& command, const std::vector<std::string>& more)
{
    command.insert(command.end(), more.begin(), more.end());
}

std::vector<std::string> ffmpegCommand()
{
    return {ffmpeg, "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y"};
}

std::vector<std::string> deliveryVideoOptions()
{
    // The converter's default matrix is BT.601, while players take HD video
    // without tags as BT.709: the matrix is named on both sides. 4:2:0 needs
    // even sizes.
    const char* toYuv = "pad=ceil(iw/2)*2:ceil(ih/2)*2,"
                        "scale=out_color_matrix=bt709:out_range=tv:flags=bicubic+accurate_rnd,format=yuv420p";
    std::vector<std::string> options = {"-vf",    toYuv,  "-c:v", "libx264",  "-preset",
                                        "medium", "-crf", "18",   "-pix_fmt", "yuv420p"};
    append(options, {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-color_range", "tv"});
    return options;
}

std::vector<std::string> chunkVideoOptions()
{
    std::vector<std::string> options = deliveryVideoOptions();
    // x264 starts every stream with an IDR frame; a closed group of pictures
    // and no B-frames leave nothing that refers across a chunk's borders or
    // reorders frames, so each chunk follows the one before by stream copy.
    append(options, {"-flags", "+cgop", "-bf", "0"});
    // The first frame, where the chunk meets the one before, at a fixed high
    // quality: a seam is never the film's weak frame, whatever the content
    // there (a few per cent more bytes for a chunk of 16 frames, less for longer).
    append(options, {"-x264-params", "zones=0,0,q=14"});
    return options;
}

std::vector<std::string> encoderCommand(VideoCodec codec, Rate rate, int width, int height,
                                        const std::vector<std::string>& tags, const std::string& videoPath)
{
    std::vector<std::string> command = ffmpegCommand();
    // The alpha the target leaves is not part of the picture.
    append(command,
           {"-f", "rawvideo", "-pix_fmt", "rgb0", "-video_size", std::to_string(width) + "x" + std::to_string(height),
            "-framerate", rate.text(), "-i", "pipe:0"});
    switch (codec) {
        case VideoCodec::Lossless:
            // -g 1: no frame leans on the one before, so chunks join at any frame.
            append(command, {"-c:v", "ffv1", "-level", "3", "-g", "1", "-slices", "4", "-pix_fmt", "bgr0"});
            break;
        case VideoCodec::Delivery: append(command, deliveryVideoOptions()); break;
        case VideoCodec::DeliveryChunk: append(command, chunkVideoOptions()); break;
    }
    for (const std::string& tag : tags)
        append(command, {"-metadata", tag});
    append(command, {"-f", "matroska", videoPath});
    return command;
}

std::vector<std::string> encoderCommand(bool lossless, Rate rate, int width, int height,
                                        const std::vector<std::string>& tags, const std::string& videoPath)
{
    return encoderCommand(lossless ? VideoCodec::Lossless : VideoCodec::Delivery, rate, width, height, tags, videoPath);
}

std::vector<std::string> copiedChunksVideoOptions(Rate rate)
{
    // The concat demuxer lays each chunk after the one before by Matroska's
    // milliseconds; the packets' index says the frame exactly (decode order
    // is display order in a chunk), in a time base of 1/num. The mp4 muxer
    // doubles a timescale under 10000 until it is not, and ffmpeg does not
    // rescale a bitstream filter's time base into the one the muxer chose:
    // the time base is one the muxer keeps as it is.
    uint64_t scale = 1;
    while (rate.num * scale < 10000)
        scale *= 2;
    std::string step = std::to_string(rate.den * scale);
    return {"-c:v", "copy", "-bsf:v",
            "setts=ts=N*" + step + ":duration=" + step + ":time_base=1/" + std::to_string(rate.num * scale)};
}

std::vector<std::string> deliveryJoinCommand(const std::string& listPath, const std::string& progressPath, Rate rate,
                                             const std::string& outputPath)
{
    std::vector<std::string> command = ffmpegCommand();
    append(command, {"-progress", progressPath, "-f", "concat", "-safe", "0", "-i", listPath});
    append(command, rawAudioInput("pipe:0"));
    append(command, {"-map", "0:v:0", "-map", "1:a:0", "-map_metadata", "-1"});
    append(command, copiedChunksVideoOptions(rate));
    append(command, finishedFileOptions(false));
    command.push_back(outputPath);
    return command;
}

std::vector<std::string> finishedFileOptions(bool lossless)
{
    if (lossless)
        return {"-c:a", "flac", "-f", "matroska"};
    return {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-f", "mp4"};
}

std::vector<std::string> rawAudioInput(const std::string& path)
{
    return {"-f", "s16le", "-ar", std::to_string(audio::deviceFrequency), "-ac", std::to_string(audio::deviceChannels),
            "-i", path};
}

} // namespace capture
