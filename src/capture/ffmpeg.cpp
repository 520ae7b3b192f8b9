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
    // 4:2:0 needs even sizes.
    return {"-vf",    "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt",
            "yuv420p"};
}

std::vector<std::string> encoderCommand(bool lossless, Rate rate, int width, int height,
                                        const std::vector<std::string>& tags, const std::string& videoPath)
{
    std::vector<std::string> command = ffmpegCommand();
    // The alpha the target leaves is not part of the picture.
    append(command,
           {"-f", "rawvideo", "-pix_fmt", "rgb0", "-video_size", std::to_string(width) + "x" + std::to_string(height),
            "-framerate", rate.text(), "-i", "pipe:0"});
    if (lossless) {
        // -g 1: no frame leans on the one before, so chunks join at any frame.
        append(command, {"-c:v", "ffv1", "-level", "3", "-g", "1", "-slices", "4", "-pix_fmt", "bgr0"});
    } else {
        append(command, deliveryVideoOptions());
    }
    for (const std::string& tag : tags)
        append(command, {"-metadata", tag});
    append(command, {"-f", "matroska", videoPath});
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
