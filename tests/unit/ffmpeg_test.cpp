// The delivery encodes through a real ffmpeg: the colours a player shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "capture/ffmpeg.h"
#include "capture/process.h"
#include "test_support.h"

using capture::ChildProcess;
using capture::Rate;
using capture::VideoCodec;

namespace {

using Bytes = std::string;

std::string shellQuoted(const std::string& arg)
{
    std::string out = "'";
    for (char c : arg)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What a tool prints on standard output and error together; fails the test
// when it exits with a status other than 0.
std::string toolOutput(const std::vector<std::string>& argv)
{
    std::string command;
    for (const std::string& arg : argv)
        command += shellQuoted(arg) + " ";
    FILE* pipe = popen((command + "2>&1").c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "can't run " << command;
        return "";
    }
    std::string out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

// Runs a command under test with `input` on its standard input.
void runWithInput(const std::vector<std::string>& command, const Bytes& input)
{
    ChildProcess tool(command, ChildProcess::Input::Pipe);
    ASSERT_TRUE(tool.valid()) << tool.error();
    EXPECT_TRUE(capture::writeAll(tool.stdinFd(), input.data(), input.size())) << command[0];
    EXPECT_EQ(tool.wait(), "") << command.back();
}

// "key=value" lines of ffprobe's flat output for the first video stream.
std::map<std::string, std::string> probeStream(const std::string& path, const std::string& entries)
{
    std::istringstream lines(toolOutput({capture::ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                                         entries, "-of", "default=noprint_wrappers=1", path}));
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find('=');
        if (at != std::string::npos)
            values[line.substr(0, at)] = line.substr(at + 1);
    }
    return values;
}

struct Colour {
    unsigned char r, g, b;
};

// Saturated primaries and secondaries, greys and a mixed colour: where the
// BT.601 and BT.709 matrices differ most, and where they agree.
const Colour patches[8] = {{255, 0, 0},     {0, 255, 0},   {0, 0, 255},    {255, 255, 0},
                           {0, 255, 255},   {255, 0, 255}, {128, 128, 128}, {40, 200, 90}};
constexpr int patchColumns = 4;
constexpr int patchRows = 2;

// An rgb0 frame of the patches, 4 by 2.
Bytes patchFrame(int width, int height)
{
    Bytes frame(static_cast<size_t>(width) * height * 4, '\0');
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Colour& c = patches[(y * patchRows / height) * patchColumns + x * patchColumns / width];
            char* pixel = &frame[(static_cast<size_t>(y) * width + x) * 4];
            pixel[0] = static_cast<char>(c.r);
            pixel[1] = static_cast<char>(c.g);
            pixel[2] = static_cast<char>(c.b);
        }
    return frame;
}

// The mean absolute error of each channel (0 to 255) of `rgb24` against the
// rgb0 `frame`, inside the patches: 4:2:0 shares one colour between two
// pixels each way, so a border between saturated patches bleeds whatever the
// matrix, and the margin leaves it out.
std::vector<double> meanErrorInsidePatches(const Bytes& frame, const Bytes& rgb24, int width, int height)
{
    constexpr int margin = 16;
    std::vector<double> sum(3, 0.0);
    size_t count = 0;
    for (int y = 0; y < height; ++y) {
        int inRow = y % (height / patchRows);
        if (inRow < margin || inRow >= height / patchRows - margin)
            continue;
        for (int x = 0; x < width; ++x) {
            int inColumn = x % (width / patchColumns);
            if (inColumn < margin || inColumn >= width / patchColumns - margin)
                continue;
            size_t at = static_cast<size_t>(y) * width + x;
            for (int c = 0; c < 3; ++c)
                sum[c] += std::abs(static_cast<unsigned char>(frame[at * 4 + c])
                                   - static_cast<unsigned char>(rgb24[at * 3 + c]));
            ++count;
        }
    }
    for (double& s : sum)
        s /= static_cast<double>(count);
    return sum;
}

// ffprobe's name of a matrix or range as the scaler's, "" for none it knows.
std::string scalerMatrix(const std::string& colorSpace)
{
    static const std::map<std::string, std::string> names = {{"bt709", "bt709"},
                                                             {"smpte170m", "bt601"},
                                                             {"bt470bg", "bt601"},
                                                             {"bt2020nc", "bt2020"}};
    auto found = names.find(colorSpace);
    return found == names.end() ? "" : found->second;
}

std::string scalerRange(const std::string& range)
{
    return range == "tv" ? "tv" : range == "pc" ? "pc" : "";
}

// The first frame of a file decoded to rgb24 as a player does: with the
// matrix and range its tags name.
Bytes decodeAsTagged(const std::string& path, const std::string& matrix, const std::string& range,
                     const std::string& rgbPath)
{
    toolOutput({capture::ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-i", path, "-frames:v", "1", "-vf",
                "scale=in_color_matrix=" + matrix + ":in_range=" + range + ",format=rgb24", "-f", "rawvideo",
                rgbPath});
    return readFile(rgbPath);
}

} // namespace

class DeliveryColour : public TempDirTest {};

// Every H.264 encode of a capture's frames: a player that converts with the
// matrix and range the stream is tagged with shows the colours that were sent.
TEST_F(DeliveryColour, PatchesComeBackThroughTheMatrixTheTagsName)
{
    constexpr int width = 1280;
    constexpr int height = 720;
    Bytes frame = patchFrame(width, height);
    for (VideoCodec codec : {VideoCodec::Delivery, VideoCodec::DeliveryChunk}) {
        SCOPED_TRACE(codec == VideoCodec::Delivery ? "delivery" : "chunk");
        std::string video = (dir.path() / "patches.mkv").string();
        runWithInput(capture::encoderCommand(codec, Rate{30000, 1001}, width, height, {}, video), frame);

        auto tags = probeStream(video, "stream=color_space,color_primaries,color_transfer,color_range");
        EXPECT_EQ(tags["color_primaries"], "bt709");
        EXPECT_EQ(tags["color_transfer"], "bt709");
        EXPECT_EQ(tags["color_space"], "bt709");
        EXPECT_EQ(tags["color_range"], "tv");
        std::string matrix = scalerMatrix(tags["color_space"]);
        std::string range = scalerRange(tags["color_range"]);
        if (matrix.empty() || range.empty()) {
            // Untagged: what players take HD video for, to show what they see.
            ADD_FAILURE() << "the stream does not name its matrix and range (\"" << tags["color_space"] << "\", \""
                          << tags["color_range"] << "\"); decoded as BT.709, limited range:";
            matrix = "bt709";
            range = "tv";
        }

        Bytes decoded = decodeAsTagged(video, matrix, range, (dir.path() / "patches.rgb").string());
        ASSERT_EQ(decoded.size(), static_cast<size_t>(width) * height * 3);
        std::vector<double> error = meanErrorInsidePatches(frame, decoded, width, height);
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(error[c], 1.0) << "channel " << "RGB"[c] << ": mean error " << error[c] << " of 255";
    }
}
