// The audio layer: decoding, positions, play/pause/stop, end of data; first on
// an output pulled by hand (exact), then on SDL's dummy driver (real time).
#include "audio/audio_device.h"
#include "audio/decoder.h"

#include "audio_files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

using namespace audio;

namespace {

// Each entry holds the name shown in failure traces, the file extension, the libsndfile container
// joined with its sample coding, the sample rate and the channel count.
const ToneFormat wav44{"WAV 44100 stereo", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2};
const ToneFormat wavMono{"WAV 44100 mono", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1};
const ToneFormat wav22{"WAV 22050 stereo", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 2};
const ToneFormat wav6ch{"WAV 48000 5.1", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 6};
const ToneFormat flac44{"FLAC 44100", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2};
const ToneFormat vorbis44{"Ogg Vorbis 44100", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2};
const ToneFormat opus48{"Ogg Opus 48000", ".opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2};
const ToneFormat mp3{"MP3 44100", ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2};
const ToneFormat aiff{"AIFF 44100", ".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 2};

// Encodes a file of the pattern and returns its bytes.
std::string encode(const TempDir& dir, const ToneFormat& format, int64_t frames)
{
    // The path depends only on the extension, so two encodes of one format in a test share a file.
    // Callers must work from the returned bytes, not from the file.
    std::filesystem::path path = dir.path() / (std::string("music") + format.extension);
    // A failed write gives an empty string. Because createStream refuses data of no length, the
    // failure then shows up as a zero handle in the calling test.
    if (!writeMusicFile(path, format, frames))
        return {};
    return readFile(path);
}

// A RIFF chunk: id, little-endian length (the body's unless given), body.
std::string chunk(const std::string& id, const std::string& body, uint32_t length = UINT32_MAX)
{
    // UINT32_MAX stands for "no length given", which lets a caller claim a length the body does
    // not have. No pad byte is added after an odd body, so the caller must append it.
    if (length == UINT32_MAX)
        length = uint32_t(body.size());
    std::string out = id;
    // The lowest byte goes first: a length of 0x10000 is written as 00 00 01 00.
    for (int i = 0; i < 4; ++i)
        out += char((length >> (8 * i)) & 0xff);
    return out + body;
}

// Puts a chunk directly in front of the data chunk and leaves the size in the RIFF header as it
// was. It takes the first "data" in the bytes, so nothing earlier in the header may spell that
// word.
std::string withChunkBeforeData(std::string wav, const std::string& inserted)
{
    size_t data = wav.find("data");
    // An ASSERT cannot be used in a function that returns a value, so the check is repeated below:
    // inserting at npos would throw instead of reporting a plain failure.
    EXPECT_NE(data, std::string::npos);
    return data == std::string::npos ? wav : wav.insert(data, inserted);
}

// The handle is 0 when the data is refused; lastStreamError() then holds the reason.
StreamHandle createFrom(const std::string& bytes)
{
    return createStream(bytes.data(), bytes.size());
}

// Expects `out` to hold the pattern from frame `first` on (within the 16-bit
// rounding of the float conversion).
void expectPattern(const std::vector<int16_t>& out, uint64_t first)
{
    // Samples are interleaved, left then right, and the right channel is the left one negated.
    // With `first` 1000, i = 3 compares out[6] and out[7] with pattern frame 1003. A failing
    // ASSERT leaves only this helper, and the calling test goes on.
    for (size_t i = 0; i < out.size() / 2; ++i) {
        int left = patternSample(first + i);
        ASSERT_NEAR(out[2 * i], left, 2) << "frame " << first + i;
        ASSERT_NEAR(out[2 * i + 1], -left, 2) << "frame " << first + i;
    }
}

// Silence means exact zeros with no tolerance. An empty buffer counts as silent too.
bool silent(const std::vector<int16_t>& out)
{
    for (int16_t s : out)
        if (s != 0)
            return false;
    return true;
}

// Runs the device on an output that advances only when a test pulls from it. pull(n) returns n
// frames, which is 2n samples, so positions can be checked to the frame without any waiting.
class ManualDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The output has to be installed before openDevice, which opens whatever output is set at
        // that moment.
        setAudioOutput(&output);
        ASSERT_TRUE(openDevice(deviceFrequency));
    }
    void TearDown() override
    {
        // The device is closed while its output is still installed. The pointer is then cleared
        // because `output` dies with the fixture, and because SdlDevice installs no output of its
        // own and needs the default back.
        closeDevice();
        setAudioOutput(nullptr);
    }

    // The frame count is at the format's own rate, so the stream's length differs from it when the
    // rate is converted. A refused stream is reported here but still returned as 0, so tests go on
    // to assert on play().
    StreamHandle makeStream(int64_t frames, const ToneFormat& format = wav44)
    {
        StreamHandle handle = createFrom(encode(dir, format, frames));
        EXPECT_NE(handle, 0u);
        return handle;
    }

    TempDir dir;
    ManualOutput output;
};

} // namespace

// ---- decoding ---------------------------------------------------------------

TEST_F(ManualDevice, DecodedLengthMatchesTheFramesLibsndfileReads)
{
    // The list covers mono, six channels and rates other than the device's as well as each
    // container, so channel mixing and rate conversion are measured along with decoding.
    const ToneFormat formats[] = {wav44, wavMono, wav22, wav6ch, flac44, vorbis44, opus48, mp3, aiff};
    for (const ToneFormat& format : formats) {
        SCOPED_TRACE(format.name);
        std::filesystem::path path = dir.path() / (std::string("len") + format.extension);
        ASSERT_TRUE(writeMusicFile(path, format, 30000));
        // The expected length starts from what libsndfile reads back and not from the 30000 frames
        // written, since a lossy codec may add or drop some.
        ReadBack info = readBack(path);
        ASSERT_GT(info.frames, 0);
        std::string bytes = readFile(path);
        StreamHandle stream = createFrom(bytes);
        ASSERT_NE(stream, 0u);
        // Lengths are counted in device frames, rounded to the nearest. 30000 frames at 22050 Hz
        // become 60000; at 48000 Hz they come to 27562.5, which llround takes up to 27563.
        uint64_t expected =
            static_cast<uint64_t>(std::llround(static_cast<double>(info.frames) * deviceFrequency / info.sampleRate));
        EXPECT_EQ(frameLength(stream), expected);
        // Rounding to whole frames moves the length by half a frame at most, so one device frame
        // is enough tolerance.
        EXPECT_NEAR(framesToSeconds(frameLength(stream)), static_cast<double>(info.frames) / info.sampleRate,
                    1.0 / deviceFrequency);
        EXPECT_EQ(framePosition(stream), 0u);
        EXPECT_TRUE(freeStream(stream));
    }
}

// What WAV writers add, and a recording cut short, pass the chunk check.
TEST_F(ManualDevice, WavWithListChunkOrCutShortDataDecodes)
{
    std::string wav = encode(dir, wav44, 4000);
    // The explicit 5 keeps the two NULs in the entry, which would otherwise end at "abc". An odd
    // body needs a pad byte, hence the '\0' added after it; the LIST body is then 4 + 13 + 1 = 18
    // bytes.
    std::string info = chunk("LIST", "INFO" + chunk("ISFT", std::string("abc\0\0", 5)) + '\0');
    // Cutting 1001 bytes, an odd number, ends the file in the middle of a 16-bit sample and leaves
    // the data chunk claiming more than is there.
    const std::pair<const char*, std::string> cases[] = {
        {"a LIST chunk with an odd-length entry", withChunkBeforeData(wav, info)},
        {"data cut short", wav.substr(0, wav.size() - 1001)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        StreamHandle stream = createFrom(bytes);
        EXPECT_NE(stream, 0u) << lastStreamError();
        // A refused stream has already failed above, so a zero handle is let through here and not
        // reported twice.
        EXPECT_TRUE(stream == 0 || freeStream(stream));
    }
}

// The file is at the device's rate, so its frames come out one for one. The second pull has to go
// on at frame 1000, with nothing lost or repeated between pulls.
TEST_F(ManualDevice, PlaysTheFileSamplesFromTheStart)
{
    StreamHandle stream = makeStream(5000);
    ASSERT_TRUE(play(stream));
    expectPattern(output.pull(1000), 0);
    expectPattern(output.pull(1000), 1000);
}

// expectPattern does not fit here, since it wants the right channel negated. The two sides come
// from one sample and must therefore be exactly equal, while the pattern itself keeps its rounding
// tolerance.
TEST_F(ManualDevice, MonoGoesToBothChannels)
{
    StreamHandle stream = makeStream(2000, wavMono);
    ASSERT_TRUE(play(stream));
    std::vector<int16_t> out = output.pull(500);
    for (size_t i = 0; i < 500; ++i) {
        ASSERT_NEAR(out[2 * i], patternSample(i), 2);
        ASSERT_EQ(out[2 * i], out[2 * i + 1]);
    }
}

TEST_F(ManualDevice, UndecodableDataMakesNoStream)
{
    // A valid file is the starting point for the damaged cases, so that only the damage can be the
    // reason for refusal.
    std::string wav = encode(dir, wav44, 1000);
    const std::string listEntryPastTheEnd =
        readFile(std::filesystem::path(RUVON_TEST_SOURCE_DIR) / "fuzz/corpus/music/wav-list-entry-past-the-end.wav");
    // Offset 0x24 is where the first chunk after a 12-byte RIFF header and a 24-byte format chunk
    // begins. A case below inserts an empty data chunk at this offset, which makes sense only if
    // the LIST chunk really starts there.
    ASSERT_EQ(listEntryPastTheEnd.substr(0x24, 4), "LIST");
    // Rows whose bytes include NULs give an explicit length, as a plain literal would end at the
    // first NUL. The junk chunk claims 0x10000 bytes but has an empty body, so its end lies beyond
    // the file.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"text", "this is not music, only words that go on for a while......"},
        {"zeros", std::string(4096, '\0')},
        {"RIFF header cut short", wav.substr(0, 20)},
        {"one byte", "R"},
        // Its chunk sizes send the reader past the end and back: as long as a
        // seek past the end failed, libsndfile read the same chunk for good.
        {"WAV chunks past the end",
         readFile(std::filesystem::path(RUVON_TEST_SOURCE_DIR) / "fuzz/corpus/music/wav-chunk-past-the-end.wav")},
        // A LIST entry of 4 GB in 172 bytes: libsndfile spins on it for good,
        // from a file too; also behind data of no length, which libsndfile
        // reads on past.
        {"WAV LIST entry past the end", listEntryPastTheEnd},
        {"the same after data of no length", std::string(listEntryPastTheEnd).insert(0x24, chunk("data", ""))},
        {"a chunk before the data past the end", withChunkBeforeData(wav, chunk("junk", "", 0x10000))},
        // A format libsndfile reads but music never comes in.
        {"Sun AU", std::string(".snd\0\0\0\x18\0\0\x10\0\0\0\0\x03\0\0\xac\x44\0\0\0\x02", 24)
                       + std::string(4096, '\x10')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Data of no length is refused for that alone, so a corpus file that came back empty would
        // pass the test without checking anything.
        ASSERT_FALSE(c.bytes.empty());
        EXPECT_EQ(createFrom(c.bytes), 0u);
        EXPECT_STRNE(lastStreamError(), "") << "the reason is given";
    }
    // The pointer and the length are checked separately: first a null pointer with a length, then
    // a good pointer with a length of zero.
    EXPECT_EQ(createStream(nullptr, 100), 0u);
    EXPECT_STREQ(lastStreamError(), "no data");
    EXPECT_EQ(createStream(wav.data(), 0), 0u);
}

// A FLAC header of 53 bytes that claims 4.3 billion frames: nothing that size
// is asked for before a frame has decoded (the fuzzer's allocation limit
// caught an up-front reservation of 17 GB).
TEST_F(ManualDevice, AHeaderThatClaimsHoursCostsNothing)
{
    const unsigned char flac[] = {0x66, 0x4c, 0x61, 0x43, 0x00, 0x00, 0x00, 0x22, 0x09, 0x00, 0x00, 0x6e, 0x00, 0x01,
                                  0x8b, 0x00, 0x01, 0x0b, 0x05, 0x62, 0x22, 0xf0, 0x20, 0x04, 0x04, 0x4f, 0xdc, 0x00,
                                  0x00, 0x1c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41, 0x4d, 0x45, 0x00};
    // Refusing the header and decoding a little of it are both acceptable. What may not happen is
    // that the claimed length is believed, so a stream that is made must be shorter than ten
    // seconds, or 441000 frames.
    StreamHandle stream = createStream(flac, sizeof flac);
    if (stream != 0)
        EXPECT_LT(frameLength(stream), uint64_t{10} * deviceFrequency);
    else
        EXPECT_STRNE(lastStreamError(), "");
}

// A rate far below music's makes every byte of a file into seconds of sound.
TEST_F(ManualDevice, SampleRatesOutsideMusicsAreRefused)
{
    // The accepted range is 1000 to 384000 Hz with both ends included, and the rates just outside
    // each end are tried as well.
    struct Case {
        int rate;
        bool plays;
    } cases[] = {{1, false}, {999, false}, {1000, true}, {384000, true}, {384001, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        ToneFormat format{"WAV", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.rate, 1};
        // 100 frames are enough to leave sound after conversion at either end: 4410 device frames
        // from 1000 Hz and 11 from 384000 Hz. An accepted rate therefore cannot fail for having no
        // frames.
        StreamHandle stream = createFrom(encode(dir, format, 100));
        EXPECT_EQ(stream != 0, c.plays) << lastStreamError();
        if (!c.plays) {
            // The reason must name the sample rate. Otherwise a file that was never written, and
            // so is empty, would pass as a refused rate.
            EXPECT_NE(std::string(lastStreamError()).find("sample rate"), std::string::npos) << lastStreamError();
        }
    }
}

// This uses no fixture, so the device is closed. Four bytes that are not a whole file still give
// the device as the reason, which shows that it is checked before the data.
TEST(AudioDevice, ClosedDeviceSaysSoAsTheReason)
{
    std::string bytes = "RIFF";
    EXPECT_EQ(createStream(bytes.data(), bytes.size()), 0u);
    EXPECT_STREQ(lastStreamError(), "the audio device is not open");
}

// Headers and no sound would play a song of no length, showing nothing: the
// file is refused as one that does not decode, in each container.
TEST_F(ManualDevice, MusicWithNoFramesIsRefused)
{
    // One container stores plain samples and one is compressed; both must end in the same reason,
    // whichever way their decoder finds out that nothing follows the header.
    for (const ToneFormat& format : {wav44, vorbis44}) {
        SCOPED_TRACE(format.name);
        EXPECT_EQ(createFrom(encode(dir, format, 0)), 0u);
        EXPECT_STREQ(lastStreamError(), "no audio frames");
    }
}

// ---- decoding in the background ---------------------------------------------

// The data stays with the caller until the stream is done with it.
TEST_F(ManualDevice, BackgroundStreamPlaysAsAWholeDecodedOne)
{
    for (const ToneFormat& format : {wav44, vorbis44}) {
        SCOPED_TRACE(format.name);
        // The background decode reads these bytes in place. They live until the end of the loop
        // body, after both streams have been freed.
        std::string bytes = encode(dir, format, 30000);
        StreamHandle whole = createFrom(bytes);
        StreamHandle background = createStreamInBackground(bytes.data(), bytes.size());
        ASSERT_NE(background, 0u) << lastStreamError();
        EXPECT_EQ(frameLength(background), frameLength(whole)) << "asking waits for the decode";
        EXPECT_TRUE(waitForStream(background));
        // Starting both at frame 1234 and not at 0 also shows that a stream decoded in the
        // background can be moved like any other.
        ASSERT_TRUE(setFramePosition(whole, 1234));
        ASSERT_TRUE(setFramePosition(background, 1234));
        ASSERT_TRUE(play(whole));
        std::vector<int16_t> alone = output.pull(2000);
        // Streams that play are mixed together, so the first must stop before the second is
        // pulled. The buffers are then compared exactly, because both hold the same decode.
        ASSERT_TRUE(stop(whole));
        ASSERT_TRUE(play(background));
        EXPECT_EQ(output.pull(2000), alone);
        EXPECT_TRUE(freeStream(whole));
        EXPECT_TRUE(freeStream(background));
    }
}

// A header is refused at once, as by createStream; sound that fails to decode
// is found by whoever waits, and the stream stays silent and harmless.
TEST_F(ManualDevice, BackgroundStreamRefusals)
{
    // Nothing in these bytes marks a known container, so the call itself refuses them and no
    // background work is started.
    std::string notMusic(4096, 'x');
    EXPECT_EQ(createStreamInBackground(notMusic.data(), notMusic.size()), 0u);
    EXPECT_STREQ(lastStreamError(), "not WAV, AIFF, FLAC, Ogg or MP3 data");

    // A Vorbis file without sound has a complete header. It passes the check made at once, and the
    // missing frames come out only when the decode runs.
    std::string empty = encode(dir, vorbis44, 0);
    StreamHandle stream = createStreamInBackground(empty.data(), empty.size());
    ASSERT_NE(stream, 0u) << "its header is music";
    EXPECT_FALSE(waitForStream(stream));
    EXPECT_STREQ(lastStreamError(), "no audio frames");
    EXPECT_EQ(frameLength(stream), 0u);
    // Playing a stream that failed is accepted. The pull finds no data, gives silence and brings
    // the stream to its end, so its state is Stopped afterwards.
    EXPECT_TRUE(play(stream));
    EXPECT_TRUE(silent(output.pull(256)));
    EXPECT_EQ(state(stream), StreamState::Stopped);
    EXPECT_TRUE(freeStream(stream));
}

// The sound handed over piece by piece is the whole decode, frame for frame,
// also where the rate is converted (the pieces may not run ahead of the
// length); a sink that says stop ends the decode with nothing.
TEST_F(ManualDevice, DecodedPiecesAddUpToTheWholeDecode)
{
    // wav22 and opus48 have rates that need converting up and down, where the boundaries of the
    // pieces do not fall on whole device frames by themselves.
    for (const ToneFormat& format : {wav44, wav22, wav6ch, vorbis44, opus48, mp3}) {
        SCOPED_TRACE(format.name);
        std::string bytes = encode(dir, format, 50000);
        StreamHandle stream = createFrom(bytes);
        ASSERT_NE(stream, 0u) << lastStreamError();
        uint64_t wholeFrames = frameLength(stream);
        ASSERT_TRUE(play(stream));
        // One pull of the full length gives the reference: all of the decode as the device plays
        // it, in a single buffer.
        std::vector<int16_t> whole = output.pull(int(wholeFrames));
        ASSERT_TRUE(freeStream(stream));
        std::vector<int16_t> pieces;
        int handed = 0;
        // The sink gets a count of frames, not samples, so the end of each piece is frames *
        // deviceChannels further on. Returning true asks for the next piece.
        StreamedMusic streamed = decodeMusic(bytes.data(), bytes.size(), [&](const int16_t* samples, uint64_t frames) {
            pieces.insert(pieces.end(), samples, samples + frames * deviceChannels);
            ++handed;
            return true;
        });
        EXPECT_EQ(streamed.error, "");
        EXPECT_EQ(streamed.frames, wholeFrames);
        // More than two calls show that the sound really came in pieces; one call with everything
        // would pass the comparison below as well.
        EXPECT_GT(handed, 2);
        EXPECT_TRUE(pieces == whole);

        // Refusing the first piece must report "stopped" and zero frames, so a caller cannot take
        // a partial decode for a short song.
        StreamedMusic stopped = decodeMusic(bytes.data(), bytes.size(), [](const int16_t*, uint64_t) { return false; });
        EXPECT_EQ(stopped.error, "stopped");
        EXPECT_EQ(stopped.frames, 0u);
    }
}

// Played at once, the stream plays what is decoded so far: each pull holds the
// music from where the position was to where it is after the pull, then
// silence where the decode was behind (the position waits there too), so the
// picture, following the position, stays with the sound.
TEST_F(ManualDevice, BackgroundStreamPlaysWhileItDecodes)
{
    // Twenty seconds of Vorbis give the decode enough work for the pulls to overtake it, though
    // the checks below hold whether they do or not.
    std::string bytes = encode(dir, vorbis44, 20 * deviceFrequency);
    StreamHandle whole = createFrom(bytes);
    std::vector<int16_t> all(size_t(frameLength(whole)) * deviceChannels);
    ASSERT_TRUE(play(whole));
    // The whole song is pulled from a finished stream first, as the reference that every later
    // piece is compared with.
    output.pull(int(frameLength(whole))).swap(all);
    ASSERT_TRUE(freeStream(whole));

    StreamHandle stream = createStreamInBackground(bytes.data(), bytes.size());
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(play(stream));
    uint64_t before = framePosition(stream);
    EXPECT_EQ(before, 0u);
    // `before` is the number of frames heard so far. A stream whose decode is behind stays in
    // Playing, so the loop ends only at the real end of the music.
    while (state(stream) == StreamState::Playing) {
        std::vector<int16_t> piece = output.pull(4096);
        uint64_t after = framePosition(stream);
        ASSERT_GE(after, before);
        ASSERT_LE(after - before, 4096u);
        // The position is read first and the decoded length second. The decode may add frames in
        // between, which can only raise the limit and never cause a false failure.
        ASSERT_LE(after, frameLengthSoFar(stream));
        // If the position moves by 1500 frames in a pull of 4096, the first 3000 samples must be
        // music and the remaining 5192 exact zeros.
        size_t heard = size_t(after - before) * deviceChannels;
        ASSERT_TRUE(std::equal(piece.begin(), piece.begin() + heard, all.begin() + before * deviceChannels))
            << "frames " << before << " to " << after;
        ASSERT_TRUE(std::all_of(piece.begin() + heard, piece.end(), [](int16_t s) { return s == 0; }));
        before = after;
    }
    // Ending at the full length shows that the waits dropped nothing: every frame was heard once
    // and in order.
    EXPECT_EQ(before * deviceChannels, all.size());
    EXPECT_EQ(frameLengthSoFar(stream), frameLength(stream));
    EXPECT_TRUE(freeStream(stream));
}

// Freeing or closing while the decode runs waits for it; nothing is left behind.
TEST_F(ManualDevice, BackgroundStreamFreedWhileDecoding)
{
    // Ten seconds of music make it likely that the decode is still running when the stream is
    // freed.
    std::string bytes = encode(dir, vorbis44, 10 * 44100);
    StreamHandle freed = createStreamInBackground(bytes.data(), bytes.size());
    ASSERT_NE(freed, 0u);
    EXPECT_TRUE(freeStream(freed));
    // Once freed, the handle is unknown, and asking for its length answers at once instead of
    // waiting for a decode.
    EXPECT_EQ(frameLength(freed), invalidFrames);
    // The handle is not kept on purpose, so that closeDevice is the one to free this stream.
    // `bytes` must stay alive until that call returns.
    ASSERT_NE(createStreamInBackground(bytes.data(), bytes.size()), 0u);
    EXPECT_TRUE(closeDevice());
    ASSERT_TRUE(openDevice(deviceFrequency));
}

TEST(AudioDevice, StreamNeedsAnOpenDevice)
{
    TempDir dir;
    EXPECT_EQ(createFrom(encode(dir, wav44, 1000)), 0u);
    // Closing reports false when no device is open.
    EXPECT_FALSE(closeDevice());
}

// ---- positions --------------------------------------------------------------

TEST_F(ManualDevice, PositionIsWhatIsHeardNotWhatWasMixed)
{
    // The latency is the number of frames mixed but not yet heard. The position is what was mixed
    // less this, and never below zero: 512 - 1024 gives 0, and 4096 - 1024 gives 3072.
    output.latency = 1024;
    StreamHandle stream = makeStream(44100);
    ASSERT_TRUE(play(stream));
    output.pull(512);
    EXPECT_EQ(framePosition(stream), 0u) << "nothing heard yet";
    output.pull(3584);
    EXPECT_EQ(framePosition(stream), 4096u - 1024u);
    // The position is worked out when asked for, not when mixing. 4096 - 100.5 is 3995.5, which
    // rounds down to 3995, the same as 4096 - 101.
    output.latency = 100.5; // between two pulls the ear moves on
    EXPECT_EQ(framePosition(stream), 4096u - 101u);
}

// The 10000 frames from before must not count for the stream. Only what is mixed after play()
// does: 512 frames are all still in the buffer, and 1536 less the latency of 1024 leave 512.
TEST_F(ManualDevice, StreamStartedLaterCountsFromItsOwnStart)
{
    output.latency = 1024;
    output.pull(10000); // the device has been running for a while
    StreamHandle stream = makeStream(44100);
    ASSERT_TRUE(play(stream));
    EXPECT_EQ(framePosition(stream), 0u);
    output.pull(512);
    EXPECT_EQ(framePosition(stream), 0u) << "still in the device's buffer";
    output.pull(1024);
    EXPECT_EQ(framePosition(stream), 512u);
}

TEST_F(ManualDevice, SetPositionMovesWhatIsMixedNext)
{
    StreamHandle stream = makeStream(20000);
    // The cases move forward, back to 0 and near the start, both while playing and while paused.
    // The results of play and pause are ignored, since pausing a stream that has never played is
    // refused.
    struct Case {
        uint64_t frame;
        bool playing;
    } cases[] = {{1000, false}, {15000, true}, {0, true}, {7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        if (c.playing)
            play(stream);
        else
            pause(stream);
        ASSERT_TRUE(setFramePosition(stream, c.frame));
        EXPECT_EQ(framePosition(stream), c.frame);
        ASSERT_TRUE(play(stream));
        // The first frame mixed after a move has to be the target itself: after a move to 15000
        // the pull holds frames 15000 to 15299.
        expectPattern(output.pull(300), c.frame);
    }
}

// Right after a move the buffer still holds sound from the old place. Subtracting the latency
// would give 18976, before the target, so the position stays at 20000 until more than 1024 new
// frames are mixed; 1536 of them give 20512.
TEST_F(ManualDevice, SetPositionKeepsTheSeekTargetUntilItIsHeard)
{
    output.latency = 1024;
    StreamHandle stream = makeStream(44100);
    play(stream);
    output.pull(4096);
    ASSERT_TRUE(setFramePosition(stream, 20000));
    EXPECT_EQ(framePosition(stream), 20000u);
    output.pull(512);
    EXPECT_EQ(framePosition(stream), 20000u);
    output.pull(1024);
    EXPECT_EQ(framePosition(stream), 20512u);
}

// Positions run from 0 to the length inclusive. A refused move must leave the old position of 400
// untouched.
TEST_F(ManualDevice, SetPositionOutsideTheStreamIsRefused)
{
    StreamHandle stream = makeStream(1000);
    ASSERT_TRUE(setFramePosition(stream, 400));
    EXPECT_FALSE(setFramePosition(stream, 1001));
    EXPECT_FALSE(setFramePosition(stream, invalidFrames));
    EXPECT_EQ(framePosition(stream), 400u);
    EXPECT_TRUE(setFramePosition(stream, 1000)) << "the end itself is a position";
    EXPECT_EQ(framePosition(stream), frameLength(stream));
}

TEST(AudioFrames, SecondsAndFrames)
{
    EXPECT_EQ(secondsToFrames(1.0), uint64_t{deviceFrequency});
    EXPECT_EQ(secondsToFrames(0.25), uint64_t{deviceFrequency} / 4);
    EXPECT_EQ(secondsToFrames(0.0), 0u);
    // One and a half frames give 1: a fraction is dropped, not rounded up.
    EXPECT_EQ(secondsToFrames(1.5 / deviceFrequency), 1u) << "whole frames";
    // Negative, undefined and infinite times and those too large for a frame count all give
    // invalidFrames, so callers have one value to test for.
    EXPECT_EQ(secondsToFrames(-0.5), invalidFrames);
    EXPECT_EQ(secondsToFrames(NAN), invalidFrames);
    EXPECT_EQ(secondsToFrames(INFINITY), invalidFrames);
    EXPECT_EQ(secondsToFrames(1e300), invalidFrames);
    EXPECT_DOUBLE_EQ(framesToSeconds(deviceFrequency), 1.0);
    EXPECT_DOUBLE_EQ(framesToSeconds(deviceFrequency / 2), 0.5);
    EXPECT_EQ(framesToSeconds(invalidFrames), -1.0);
    // Dividing by the rate and multiplying again can land just below the whole number, where
    // dropping the fraction would lose a frame. These values must survive the round trip exactly.
    for (uint64_t frame : {1u, 3u, 12345u, 999999u, 10000019u})
        EXPECT_EQ(secondsToFrames(framesToSeconds(frame)), frame) << frame;
}

// ---- play, pause, stop ------------------------------------------------------

TEST_F(ManualDevice, PlayResumesAndNeverRestarts)
{
    StreamHandle stream = makeStream(44100);
    ASSERT_TRUE(play(stream));
    output.pull(1000);
    // A second play while playing is accepted and changes nothing: the next pull goes on at frame
    // 1000, not at 0.
    ASSERT_TRUE(play(stream)) << "playing already";
    expectPattern(output.pull(100), 1000);
    ASSERT_TRUE(stop(stream));
    EXPECT_EQ(state(stream), StreamState::Stopped);
    // Pulls go on while the stream is stopped, but they neither play it nor move it, so playing
    // resumes at 1100.
    EXPECT_TRUE(silent(output.pull(100)));
    EXPECT_EQ(framePosition(stream), 1100u) << "stop keeps the position";
    ASSERT_TRUE(play(stream));
    expectPattern(output.pull(100), 1100);
}

// With 4096 frames mixed and 512 of them unheard, the pause settles at 3584. Pulls made during the
// pause must not move that, and the mixing resumes from there, not from 4096.
TEST_F(ManualDevice, PauseFreezesWhatWasHeardAndResumesThere)
{
    output.latency = 512;
    StreamHandle stream = makeStream(44100);
    ASSERT_TRUE(play(stream));
    output.pull(4096);
    ASSERT_TRUE(pause(stream));
    EXPECT_EQ(state(stream), StreamState::Paused);
    EXPECT_EQ(framePosition(stream), 4096u - 512u);
    output.pull(2048);
    EXPECT_EQ(framePosition(stream), 4096u - 512u);
    EXPECT_FALSE(pause(stream)) << "not playing";
    ASSERT_TRUE(play(stream));
    EXPECT_EQ(state(stream), StreamState::Playing);
    // The frames mixed but not heard before the pause are played again.
    expectPattern(output.pull(256), 4096 - 512);
}

// The pull of 1024 mixes all 1000 frames and 24 of silence, but only 768 have been heard, so the
// stream is still playing. After 512 more, 1536 - 256 = 1280 is past the end, so the position is
// held at 1000 and the stream stops.
TEST_F(ManualDevice, EndOfDataStopsAtTheEndOnceHeard)
{
    output.latency = 256;
    StreamHandle stream = makeStream(1000);
    ASSERT_TRUE(play(stream));
    std::vector<int16_t> out = output.pull(1024);
    expectPattern(std::vector<int16_t>(out.begin(), out.begin() + 2000), 0);
    EXPECT_TRUE(silent(std::vector<int16_t>(out.begin() + 2000, out.end())));
    EXPECT_EQ(state(stream), StreamState::Playing) << "the last frames are not heard yet";
    EXPECT_EQ(framePosition(stream), 1024u - 256u);
    output.pull(512);
    EXPECT_EQ(state(stream), StreamState::Stopped);
    EXPECT_EQ(framePosition(stream), frameLength(stream));
    EXPECT_TRUE(silent(output.pull(512)));
    EXPECT_EQ(framePosition(stream), frameLength(stream));
    // Playing again stays at the end; moving back plays again.
    ASSERT_TRUE(play(stream));
    EXPECT_TRUE(silent(output.pull(256)));
    ASSERT_TRUE(setFramePosition(stream, 500));
    expectPattern(output.pull(100), 500);
}

// Both streams hold the same pattern, so the mix is twice each sample, held to the 16-bit range
// where it would wrap. The tolerance is 4 because each stream brings its own rounding of up to 2.
TEST_F(ManualDevice, StreamsAreMixedTogetherAndClipped)
{
    StreamHandle a = makeStream(4000);
    StreamHandle b = makeStream(4000);
    play(a);
    play(b);
    std::vector<int16_t> out = output.pull(3000);
    for (size_t i = 0; i < 3000; ++i) {
        int expected = std::clamp(2 * patternSample(i), -32768, 32767);
        ASSERT_NEAR(out[2 * i], expected, 4) << i;
    }
}

TEST_F(ManualDevice, BadHandlesAreRefused)
{
    StreamHandle stream = makeStream(100);
    ASSERT_TRUE(freeStream(stream));
    // Three kinds of bad handle: zero, one whose stream has been freed, and one never given out.
    // Each call must answer with its failure value, and state() with Stopped.
    for (StreamHandle bad : {StreamHandle{0}, stream, StreamHandle{9999}}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(freeStream(bad));
        EXPECT_FALSE(play(bad));
        EXPECT_FALSE(pause(bad));
        EXPECT_FALSE(stop(bad));
        EXPECT_FALSE(setFramePosition(bad, 0));
        EXPECT_EQ(framePosition(bad), invalidFrames);
        EXPECT_EQ(frameLength(bad), invalidFrames);
        EXPECT_FALSE(waitForStream(bad));
        EXPECT_EQ(state(bad), StreamState::Stopped);
    }
}

// A handle from before the close must stay unknown after the device opens again. If numbers were
// reused, an old handle would quietly control a new stream.
TEST_F(ManualDevice, ClosingTheDeviceFreesEveryStream)
{
    StreamHandle stream = makeStream(100);
    EXPECT_FALSE(openDevice(deviceFrequency)) << "open already";
    ASSERT_TRUE(closeDevice());
    EXPECT_FALSE(freeStream(stream));
    ASSERT_TRUE(openDevice(deviceFrequency));
    EXPECT_EQ(frameLength(stream), invalidFrames);
    StreamHandle next = makeStream(100);
    EXPECT_NE(next, stream) << "handles are not reused";
}

TEST(AudioDevice, OutputThatDoesNotOpenLeavesTheDeviceClosed)
{
    ManualOutput output;
    output.opens = false;
    setAudioOutput(&output);
    EXPECT_FALSE(openDevice(deviceFrequency));
    EXPECT_FALSE(deviceOpen());
    // `output` is local to this test, so the pointer to it is cleared before it goes out of scope.
    setAudioOutput(nullptr);
    EXPECT_FALSE(openDevice(22050)) << "only the device rate";
}

// The upper 16 bits hold the interface level, major number in the high byte; the lower 16 are left
// unchecked.
TEST(AudioDevice, VersionIsInterfaceLevelTwoFour)
{
    EXPECT_EQ(version() >> 16, 0x0204u);
}

// ---- SDL's dummy driver: real threads, real time ----------------------------

namespace {

using namespace std::chrono_literals;

// Here SDL pulls the sound on its own thread as time passes, so the tests can check only ranges
// and order, except where the stream stands still.
class SdlDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The driver must be chosen before openDevice starts SDL's audio. The dummy driver needs
        // no sound hardware, and the last argument overrides a value already set in the
        // environment.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_TRUE(openDevice(deviceFrequency));
    }
    void TearDown() override { closeDevice(); }

    TempDir dir;
};

double seconds(StreamHandle stream)
{
    return framesToSeconds(framePosition(stream));
}

} // namespace

// The bounds are wide because a sleep may last longer than asked and the device needs time to
// start. The position may still move between reading it and pausing, hence GE; once paused or
// stopped it must be exactly constant.
TEST_F(SdlDevice, PositionMovesWhilePlayingAndHoldsWhilePaused)
{
    StreamHandle stream = createFrom(encode(dir, wav44, 5 * 44100));
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(play(stream));
    std::this_thread::sleep_for(300ms);
    double playedTo = seconds(stream);
    EXPECT_GT(playedTo, 0.1);
    EXPECT_LT(playedTo, 1.5);

    ASSERT_TRUE(pause(stream));
    double pausedAt = seconds(stream);
    EXPECT_GE(pausedAt, playedTo);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(seconds(stream), pausedAt);

    ASSERT_TRUE(play(stream));
    std::this_thread::sleep_for(100ms);
    EXPECT_GT(seconds(stream), pausedAt);
    ASSERT_TRUE(stop(stream));
    double stoppedAt = seconds(stream);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(seconds(stream), stoppedAt);
}

// A read about every 200 microseconds gives up to 1500 over the 300 ms, so a step back between two
// mixes is likely to be seen.
TEST_F(SdlDevice, PositionNeverGoesBackWhilePlaying)
{
    StreamHandle stream = createFrom(encode(dir, wav44, 5 * 44100));
    ASSERT_TRUE(play(stream));
    uint64_t last = 0;
    auto until = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < until) {
        uint64_t now = framePosition(stream);
        ASSERT_GE(now, last);
        last = now;
        std::this_thread::sleep_for(200us);
    }
    EXPECT_GT(last, 0u);
}

TEST_F(SdlDevice, ShortStreamPlaysToItsEndAndStops)
{
    StreamHandle stream = createFrom(encode(dir, flac44, 4410));
    ASSERT_TRUE(play(stream));
    // The 4410 frames last a tenth of a second. The deadline turns a stream that never stops into
    // a failure instead of a test that hangs.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (state(stream) == StreamState::Playing && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(state(stream), StreamState::Stopped);
    EXPECT_EQ(framePosition(stream), frameLength(stream));
}

TEST_F(SdlDevice, SeekWhilePlayingReportsTheTarget)
{
    StreamHandle stream = createFrom(encode(dir, wav44, 5 * 44100));
    ASSERT_TRUE(play(stream));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(setFramePosition(stream, secondsToFrames(3.0)));
    // The device goes on playing between the move and this read, so the position may be slightly
    // past 3.0 but never before it.
    double after = seconds(stream);
    EXPECT_GE(after, 3.0);
    EXPECT_LT(after, 3.1);
}
