// The ffmpeg command lines of a capture and a join, one argument a line, for
// bench scripts that run them as the program would.
//
//   ffmpeg_commands chunk RATE WIDTH HEIGHT OUTPUT [TAG...]   a node's H.264 chunk, rgb0 frames on stdin
//   ffmpeg_commands join LIST PROGRESS RATE OUTPUT            the .mp4 join of H.264 chunks, s16le on stdin
//   ffmpeg_commands encode-join VIDEO AUDIO RATE OUTPUT       the .mp4 join that encodes every frame once
#include <cstdio>
#include <string>
#include <vector>

#include "capture/ffmpeg.h"

namespace {

int usage()
{
    fputs("usage: ffmpeg_commands chunk RATE WIDTH HEIGHT OUTPUT [TAG...]\n"
          "       ffmpeg_commands join LIST PROGRESS RATE OUTPUT\n"
          "       ffmpeg_commands encode-join VIDEO AUDIO RATE OUTPUT\n",
          stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    std::vector<std::string> command;
    const std::string& kind = args[0];
    if (kind == "chunk" && args.size() >= 5) {
        std::optional<capture::Rate> rate = capture::parseRate(args[1]);
        std::optional<uint64_t> width = capture::parseNumber(args[2], 65536);
        std::optional<uint64_t> height = capture::parseNumber(args[3], 65536);
        if (!rate || !width || !height)
            return usage();
        command = capture::encoderCommand(capture::VideoCodec::DeliveryChunk, *rate, static_cast<int>(*width),
                                          static_cast<int>(*height),
                                          std::vector<std::string>(args.begin() + 5, args.end()), args[4]);
    } else if (kind == "join" && args.size() == 5) {
        std::optional<capture::Rate> rate = capture::parseRate(args[3]);
        if (!rate)
            return usage();
        command = capture::deliveryJoinCommand(args[1], args[2], *rate, args[4]);
    } else if (kind == "encode-join" && args.size() == 5) {
        // As karvelin-join encodes lossless chunks into .mp4.
        std::optional<capture::Rate> rate = capture::parseRate(args[3]);
        if (!rate)
            return usage();
        command = capture::ffmpegCommand();
        capture::append(command, {"-i", args[1]});
        capture::append(command, capture::rawAudioInput(args[2]));
        capture::append(command, {"-map", "0:v:0", "-map", "1:a:0", "-map_metadata", "-1"});
        capture::append(command, {"-r", rate->text(), "-fps_mode", "passthrough"});
        capture::append(command, capture::deliveryVideoOptions());
        capture::append(command, capture::finishedFileOptions(false));
        command.push_back(args[4]);
    } else {
        return usage();
    }
    for (const std::string& arg : command)
        printf("%s\n", arg.c_str());
    return 0;
}
