// The delivery encodes through a real ffmpeg: the colours a player shows, and
// H.264 chunks joined into one .mp4 by stream copy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "audio/audio_device.h"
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

// The per-frame hashes of a file's decoded video, in order.
std::vector<std::string> frameHashes(const std::string& path)
{
    std::istringstream lines(toolOutput(
        {capture::ffmpeg, "-hide_banner", "-loglevel", "error", "-i", path, "-map", "0:v:0", "-f", "framemd5", "-"}));
    std::vector<std::string> hashes;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#')
            hashes.push_back(line.substr(line.rfind(',') + 1));
    return hashes;
}

// The NAL unit type of a file's first coded slice: 5 for an IDR frame, 1
// for any other (H.264's headers, as the trace_headers filter reads them).
int firstSliceType(const std::string& path)
{
    std::istringstream lines(toolOutput({capture::ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "info", "-i", path,
                                         "-map", "0:v:0", "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"}));
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find("nal_unit_type");
        if (at == std::string::npos)
            continue;
        int type = atoi(line.substr(line.rfind('=') + 1).c_str());
        if (type == 1 || type == 5)
            return type;
    }
    return -1;
}

struct Colour {
    unsigned char r, g, b;
};

// Saturated primaries and secondaries, greys and a mixed colour: where the
// BT.601 and BT.709 matrices differ most, and where they agree.
const Colour patches[8] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
                           {0, 255, 255}, {255, 0, 255}, {128, 128, 128}, {40, 200, 90}};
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
                sum[c] += std::abs(
                    static_cast<unsigned char>(frame[at * 4 + c]) - static_cast<unsigned char>(rgb24[at * 3 + c]));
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
    static const std::map<std::string, std::string> names =
        {{"bt709", "bt709"}, {"smpte170m", "bt601"}, {"bt470bg", "bt601"}, {"bt2020nc", "bt2020"}};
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
                "scale=in_color_matrix=" + matrix + ":in_range=" + range + ",format=rgb24", "-f", "rawvideo", rgbPath});
    return readFile(rgbPath);
}

// Frames unlike one another, with detail for the encoder to work on: each
// frame's index shows in the decode, so a frame lost, doubled or out of
// order at a chunk's border changes the hashes.
Bytes syntheticFrames(int first, int count, int width, int height)
{
    Bytes frames;
    uint32_t noise = 12345;
    for (int n = first; n < first + count; ++n)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                noise = noise * 1664525u + 1013904223u;
                frames += static_cast<char>((x * 2 + n * 9) & 255);
                frames += static_cast<char>((y * 3 + n * 5) & 255);
                frames += static_cast<char>(((x ^ y) + n * 17 + (noise >> 28)) & 255);
                frames += '\0';
            }
    return frames;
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
            EXPECT_LE(error[c], 1.0) << "channel "
                                     << "RGB"[c] << ": mean error " << error[c] << " of 255";
    }
}

// Chunks of uneven length encoded as nodes encode them, joined into one .mp4
// with the music as karvelin-join does it.
class ChunkJoin : public TempDirTest {
protected:
    // Encodes the chunks (frames counted on from 0) and joins them into
    // joined.mp4; `chunkHashes` gets the frames of each chunk's own decode.
    std::string encodeAndJoin(const std::vector<int>& lengths, int width, int height, Rate rate,
                              std::vector<std::string>& chunkHashes)
    {
        std::string list = "ffconcat version 1.0\n";
        int first = 0;
        for (int length : lengths) {
            SCOPED_TRACE("chunk of " + std::to_string(length));
            std::string chunk = (dir.path() / ("chunk-" + std::to_string(first) + ".mkv")).string();
            std::string record = "KARVELIN_CHUNK=frames " + std::to_string(first);
            runWithInput(capture::encoderCommand(VideoCodec::DeliveryChunk, rate, width, height, {record}, chunk),
                         syntheticFrames(first, length, width, height));
            EXPECT_EQ(probeStream(chunk, "format_tags=KARVELIN_CHUNK")["TAG:KARVELIN_CHUNK"], record.substr(15));
            // An IDR frame first, and nothing that reorders frames.
            std::istringstream frames(
                toolOutput({capture::ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "frame=key_frame,pict_type", "-of", "csv=p=0", chunk}));
            std::string types;
            for (std::string line; std::getline(frames, line);)
                types += line.substr(0, 3) + " ";
            EXPECT_EQ(types.substr(0, 4), "1,I ") << types;
            EXPECT_EQ(types.find(",B"), std::string::npos) << types;
            EXPECT_EQ(firstSliceType(chunk), 5) << "the first frame is not an IDR frame";
            for (const std::string& hash : frameHashes(chunk))
                chunkHashes.push_back(hash);
            list += "file " + shellQuoted(chunk) + "\n";
            first += length;
        }
        std::string listPath = dir.write("chunks.ffconcat", list).string();
        // The music as the join mixes it: every frame's samples, a tone.
        uint64_t audioFrames = capture::audioFramesBefore(first, rate);
        std::vector<int16_t> samples(audioFrames * audio::deviceChannels);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i / audio::deviceChannels) * 0.05));
        std::string output = (dir.path() / "joined.mp4").string();
        runWithInput(capture::deliveryJoinCommand(listPath, (dir.path() / "progress").string(), rate, output),
                     Bytes(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t)));
        return output;
    }
};

TEST_F(ChunkJoin, ChunksCopyEndToEndWithExactTimestampsAndTheirColourTags)
{
    struct Case {
        Rate rate;
        const char* frameRate; // as ffprobe says it
        const char* timeBase;
        int step; // a frame's duration in the time base
    };
    // A fractional rate, and a whole one whose time base the mp4 muxer
    // would scale if it were 1/60.
    const Case cases[] = {{Rate{24000, 1001}, "24000/1001", "1/24000", 1001}, {Rate{60, 1}, "60/1", "1/15360", 256}};
    // An odd size: the chunks are padded to even sizes alike.
    const std::vector<int> lengths = {1, 7, 20};
    const int frames = 28;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameRate);
        std::vector<std::string> chunkHashes;
        std::string output = encodeAndJoin(lengths, 321, 181, c.rate, chunkHashes);
        ASSERT_EQ(chunkHashes.size(), static_cast<size_t>(frames));

        // The join counts the frames written from ffmpeg's progress.
        std::string progressLines = readFile(dir.path() / "progress");
        EXPECT_NE(progressLines.find("frame=" + std::to_string(frames) + "\n"), std::string::npos) << progressLines;

        // Read to its end without a warning.
        EXPECT_EQ(toolOutput({capture::ffprobe, "-v", "warning", "-count_frames", "-show_entries",
                              "stream=nb_read_frames", "-o", "/dev/null", output}),
                  "");
        auto stream = probeStream(output,
                                  "stream=codec_name,r_frame_rate,avg_frame_rate,time_base,duration,"
                                  "color_space,color_primaries,color_transfer,color_range");
        EXPECT_EQ(stream["codec_name"], "h264");
        EXPECT_EQ(stream["r_frame_rate"], c.frameRate);
        EXPECT_EQ(stream["avg_frame_rate"], c.frameRate);
        EXPECT_EQ(stream["time_base"], c.timeBase);
        char duration[32];
        snprintf(duration, sizeof duration, "%.6f", static_cast<double>(frames * c.rate.den) / c.rate.num);
        EXPECT_EQ(stream["duration"], duration);
        EXPECT_EQ(stream["color_space"], "bt709");
        EXPECT_EQ(stream["color_primaries"], "bt709");
        EXPECT_EQ(stream["color_transfer"], "bt709");
        EXPECT_EQ(stream["color_range"], "tv");
        // The container says so too: an nclx colour box of BT.709 (1, 1, 1).
        EXPECT_NE(readFile(output).find(std::string("colrnclx\0\1\0\1\0\1", 14)), std::string::npos);

        std::istringstream packets(
            toolOutput({capture::ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "packet=pts,dts,duration,flags", "-of", "csv=p=0", output}));
        std::vector<std::string> expected;
        for (int n = 0; n < frames; ++n) {
            bool chunkStart = n == 0 || n == lengths[0] || n == lengths[0] + lengths[1];
            std::string ts = std::to_string(n * c.step);
            expected.push_back(ts + "," + ts + "," + std::to_string(c.step) + "," + (chunkStart ? "K" : "_"));
        }
        std::vector<std::string> seen;
        for (std::string line; std::getline(packets, line);)
            seen.push_back(line.substr(0, line.rfind(',') + 2));
        EXPECT_EQ(seen, expected);

        // The copy changed nothing: each frame decodes as in its own chunk.
        EXPECT_EQ(frameHashes(output), chunkHashes);

        EXPECT_EQ(toolOutput({capture::ffprobe, "-v", "error", "-select_streams", "a:0", "-show_entries",
                              "stream=codec_name,sample_rate", "-of", "csv=p=0", output}),
                  "aac,44100\n");
    }
}

// What a viewer's browser makes of the joined file: it plays to its end, as
// long as its frames and music say.
TEST_F(ChunkJoin, JoinedFilePlaysToItsEndInChromium)
{
    std::vector<std::string> chunkHashes;
    std::string output = encodeAndJoin({1, 7, 40}, 320, 240, Rate{24000, 1001}, chunkHashes);
    char expected[32];
    snprintf(expected, sizeof expected, "%.6f", 48 * 1001.0 / 24000.0);
    std::string said = toolOutput(
        {"/usr/bin/python3", std::string(RUVON_TEST_SOURCE_DIR) + "/bench/mp4_playback.py", output, expected});
    EXPECT_NE(said.find("played to its end: yes"), std::string::npos) << said;
    EXPECT_NE(said.find("frames: 48\n"), std::string::npos) << said;
}
