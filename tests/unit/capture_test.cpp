// The capture's frame clock and its reading of the environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/capture.h"
#include "test_support.h"

using capture::audioFramesBefore;
using capture::Rate;
using capture::ticksAtFrame;

namespace {

// Checks the arithmetic that ties video frames to milliseconds and to audio at 44100 frames a
// second, and the parsing of the settings that choose what to capture. The clock tests compare
// ticksAtFrame and audioFramesBefore with hand-worked values, and hold framesCovering to be the
// inverse of the second. The environment tests set variables, call settingsFromEnvironment, then
// look at the settings or at the way the process exits. A frame selection takes two steps: it is
// parsed from text first, then resolved against a run's length. The environment is shared by the
// whole process, so the fixture clears its variables after each test.
Rate fps(uint64_t whole)
{
    return Rate{whole, 1};
}

} // namespace

// Times are worked out from the frame number, not by adding up rounded steps. At 60 fps the gaps
// between the first frames are 17, 16 and 17 ms, yet frame 60 is at 1000 ms exactly.
TEST(CaptureClock, TicksAreTheFrameTimeRoundedToTheMillisecond)
{
    EXPECT_EQ(ticksAtFrame(0, fps(60)), 0u);
    EXPECT_EQ(ticksAtFrame(1, fps(60)), 17u); // 16.67
    EXPECT_EQ(ticksAtFrame(2, fps(60)), 33u); // 33.33
    EXPECT_EQ(ticksAtFrame(3, fps(60)), 50u);
    EXPECT_EQ(ticksAtFrame(60, fps(60)), 1000u);
    EXPECT_EQ(ticksAtFrame(3, fps(48)), 63u); // 62.5 rounds up
    EXPECT_EQ(ticksAtFrame(1, fps(1)), 1000u);
    // Three hours at the highest rate stays exact.
    EXPECT_EQ(ticksAtFrame(3ull * 3600 * 1000, fps(1000)), 3u * 3600 * 1000);
}

// Audio positions round down where ticks round to the nearest: frame 1 at 48 fps is 918.75 and
// gives 918. The lost 0.75 is not lost for good, as frame 4 is at 3675 exactly.
TEST(CaptureClock, AudioCarriesTheFractionSoTheTotalIsExact)
{
    EXPECT_EQ(audioFramesBefore(0, fps(60)), 0u);
    EXPECT_EQ(audioFramesBefore(1, fps(60)), 735u);
    EXPECT_EQ(audioFramesBefore(1, fps(48)), 918u); // 918.75
    EXPECT_EQ(audioFramesBefore(4, fps(48)), 3675u);
    EXPECT_EQ(audioFramesBefore(48, fps(48)), 44100u);
    EXPECT_EQ(audioFramesBefore(168 * 7, fps(7)), 168u * 44100);
    uint64_t sum = 0;
    // The steps telescope, so their sum is the position of frame 29 * 97, which is 97 seconds in.
    // A step rounded by itself would drift: 1521 each time would end 2813 * 0.31, or about 870
    // audio frames, too far.
    for (uint64_t n = 0; n < 29 * 97; ++n) {
        uint64_t step = audioFramesBefore(n + 1, fps(29)) - audioFramesBefore(n, fps(29));
        EXPECT_TRUE(step == 1520 || step == 1521) << n; // 44100 / 29 = 1520.69
        sum += step;
    }
    EXPECT_EQ(sum, 97u * 44100);
}

class CaptureEnvironment : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a value set by one test can't reach the next.
    void TearDown() override
    {
        unsetenv("RUVON_CAPTURE");
        unsetenv("RUVON_CAPTURE_FPS");
        unsetenv("RUVON_CAPTURE_FRAMES");
    }
};

// An empty variable counts the same as an unset one: no settings come back, and it isn't an error.
TEST_F(CaptureEnvironment, NothingWithoutTheVariable)
{
    unsetenv("RUVON_CAPTURE");
    EXPECT_FALSE(capture::settingsFromEnvironment());
    setenv("RUVON_CAPTURE", "", 1);
    EXPECT_FALSE(capture::settingsFromEnvironment());
}

TEST_F(CaptureEnvironment, FormatFromTheNameAndRateFromItsVariable)
{
    setenv("RUVON_CAPTURE", "out/run.mkv", 1);
    auto lossless = capture::settingsFromEnvironment();
    ASSERT_TRUE(lossless);
    EXPECT_EQ(lossless->path, "out/run.mkv");
    EXPECT_EQ(lossless->format, capture::Format::Lossless);
    // With no rate variable set the rate is 60, and without a frame selection the frames stay
    // empty.
    EXPECT_EQ(lossless->rate, fps(60));
    EXPECT_FALSE(lossless->frames);

    setenv("RUVON_CAPTURE", "run.mp4", 1);
    setenv("RUVON_CAPTURE_FPS", "25", 1);
    auto delivery = capture::settingsFromEnvironment();
    ASSERT_TRUE(delivery);
    EXPECT_EQ(delivery->format, capture::Format::Delivery);
    EXPECT_EQ(delivery->rate, fps(25));
}

TEST_F(CaptureEnvironment, BadValuesAreFatal)
{
    setenv("RUVON_CAPTURE", "run.mkv", 1);
    // Out of range on both sides (1001, and 1/2 as less than one frame a second), zero
    // denominators, halves of a fraction left out, and text after a number that would parse alone.
    for (const char* rate : {"0", "-5", "1001", "30.5", "sixty", "60x", "1/2", "30000/0", "/1001", "30000/", "1/1/1"}) {
        setenv("RUVON_CAPTURE_FPS", rate, 1);
        // The call ends the process, so it runs in a child and this one goes on to the next rate.
        // The message is a regular expression matched against the child's stderr, hence the
        // escaped brackets.
        EXPECT_EXIT(capture::settingsFromEnvironment(), ::testing::ExitedWithCode(1),
                    "RUVON_CAPTURE_FPS must be frames per second from 1 to 1000, a whole number \\(60\\) or a "
                    "fraction \\(30000/1001\\)")
            << rate;
    }
    // Otherwise the last bad rate would still be set, and the exit could be for the rate instead
    // of the name.
    unsetenv("RUVON_CAPTURE_FPS");
    // What counts is how the name ends, not an extension somewhere inside it.
    setenv("RUVON_CAPTURE", "run.MKV.avi", 1);
    EXPECT_EXIT(capture::settingsFromEnvironment(), ::testing::ExitedWithCode(1), "must end in .mkv");
}

TEST(CaptureClock, FractionalRatesAreExact)
{
    Rate ntsc{30000, 1001};
    // Frame 30000 is at 1001 s exactly, whatever was rounded on the way.
    EXPECT_EQ(ticksAtFrame(30000, ntsc), 1001000u);
    EXPECT_EQ(audioFramesBefore(30000, ntsc), 1001u * 44100);
    EXPECT_EQ(ticksAtFrame(1, ntsc), 33u);                     // 33.367
    EXPECT_EQ(audioFramesBefore(1, Rate{24000, 1001}), 1839u); // 1839.3375
    for (Rate rate : {Rate{24000, 1001}, Rate{60000, 1001}, fps(7), fps(1000)})
        for (uint64_t audio : {0ull, 1ull, 735ull, 44100ull, 7408800ull}) {
            SCOPED_TRACE(rate.text() + " " + std::to_string(audio));
            // The smallest number of video frames whose audio reaches the given count: one frame
            // fewer must fall short. At 1000 fps, 735 audio frames take 17 (749), since 16 give
            // 705. For 0 the answer has to be 0, as no position lies below it.
            uint64_t m = capture::framesCovering(audio, rate);
            EXPECT_GE(audioFramesBefore(m, rate), audio);
            if (m > 0) {
                EXPECT_LT(audioFramesBefore(m - 1, rate), audio);
            }
        }
}

TEST(CaptureRate, WholeAndFractionalRatesParse)
{
    struct Case {
        const char* text;
        std::optional<Rate> rate;
    };
    // The limits apply to the value of the fraction, not to its parts: 30000/1001 is fine, while
    // 1000001/1000 is just over 1000 and 1/2 is under 1. A blank at the end is refused as well.
    const Case cases[] = {
        {"60", fps(60)},
        {"1", fps(1)},
        {"1000", fps(1000)},
        {"30000/1001", Rate{30000, 1001}},
        {"24000/1001", Rate{24000, 1001}},
        {"25/1", fps(25)},
        {"0", std::nullopt},
        {"1001", std::nullopt},
        {"1/2", std::nullopt},
        {"1000001/1000", std::nullopt},
        {"29.97", std::nullopt},
        {"", std::nullopt},
        {"-60", std::nullopt},
        {"60 ", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(capture::parseRate(c.text), c.rate) << c.text;
    EXPECT_EQ(Rate({30000, 1001}).text(), "30000/1001");
    // A denominator of 1 is left out of the text.
    EXPECT_EQ(fps(60).text(), "60");
}

TEST(CaptureFrames, SelectionsParseOrSayWhatIsWrong)
{
    struct Case {
        const char* text;
        bool valid;
        const char* error; // part of the message
    };
    // Both ends of FIRST-LAST are included, so 5-5 is one frame. INDEX counts from 0, which makes
    // 3/4 the last chunk of four and 4/4 an error.
    const Case cases[] = {
        {"0-99", true, ""},
        {"5-5", true, ""},
        {"3/8", true, ""},
        {"0/1", true, ""},
        {"9-3", false, "reversed: the first frame (9) comes after the last (3)"},
        {"4/4", false, "there is no chunk 4 of 4: INDEX runs from 0 to 3"},
        {"0/0", false, "COUNT must be 1 or more"},
        {"", false, "expected FIRST-LAST"},
        {"all", false, "expected FIRST-LAST"},
        {"1-2-3", false, "expected FIRST-LAST"},
        {"-5", false, "expected FIRST-LAST"},
        {"1/2-3", false, "expected FIRST-LAST"},
        {"1.5-3", false, "expected FIRST-LAST"},
    };
    for (const Case& c : cases) {
        std::string error;
        auto selection = capture::parseFrameSelection(c.text, error);
        EXPECT_EQ(selection.has_value(), c.valid) << c.text;
        // An empty expected message is found in any string, so for the valid rows this line checks
        // nothing; has_value does the work there.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
}

TEST(CaptureFrames, ChunksSplitTheRunEvenlyAndRangesStayInIt)
{
    // The selection is dereferenced unchecked, so the text passed here must be one that parses.
    // Errors looked for below come from the resolving step.
    auto resolve = [](const char* text, uint64_t total, std::string& error) {
        auto selection = capture::parseFrameSelection(text, error);
        return capture::resolveFrames(*selection, total, error);
    };
    std::string error;
    // 10 frames in 3: 3, 3 and 4, contiguous, nothing twice or left out.
    uint64_t next = 0;
    for (const char* share : {"0/3", "1/3", "2/3"}) {
        auto range = resolve(share, 10, error);
        ASSERT_TRUE(range) << share;
        EXPECT_EQ(range->first, next) << share;
        EXPECT_GE(range->count(), 3u);
        // Ranges include their last frame, so the next share has to start one past it: 0-2, 3-5,
        // then 6-9.
        next = range->last + 1;
    }
    EXPECT_EQ(next, 10u);
    auto whole = resolve("0-9", 10, error);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->count(), 10u);

    // Frame 10 would be the eleventh of a run that ends at 9.
    EXPECT_FALSE(resolve("5-10", 10, error));
    EXPECT_NE(error.find("frames 5-10 go past the end: the run has 10 frames (0-9)"), std::string::npos) << error;
    // Eleven shares of ten frames would leave one of them empty.
    EXPECT_FALSE(resolve("0/11", 10, error));
    EXPECT_NE(error.find("the run has only 10 frames, so COUNT can be at most 10"), std::string::npos) << error;
}

// A whole run's length, against the release player's own end check and the
// tail of the music, for rates whose frames fall on, just before and just
// after the music's end.
TEST(CaptureFrames, WholeRunFramesFollowThePlayersEndAndTheTail)
{
    using capture::wholeRunFrames;
    // One second at 60 fps: the player sees the end (within 10 ms of it) at
    // frame 60, which is still drawn.
    EXPECT_EQ(wholeRunFrames(0, 44100, fps(60)), 61u);
    // At 1000 fps the end check comes 10 ms early; the tail adds the rest.
    EXPECT_EQ(wholeRunFrames(0, 11025, fps(1000)), 250u);
    // Music that has already ended: the first frame is the last.
    EXPECT_EQ(wholeRunFrames(44100, 44100, fps(60)), 1u);
    // Starting into the music counts from there.
    EXPECT_EQ(wholeRunFrames(22050, 44100, fps(60)), wholeRunFrames(0, 22050, fps(60)));
    // 168 s of music at 24000/1001 and at 1 fps.
    uint64_t length = 168ull * 44100;
    // The two bounds below leave room for 4028 or 4029 frames. Frame 4027 starts at audio frame
    // 7407012, more than 441 (10 ms) short of the music's 7408800, and frame 4028 starts at
    // 7408851, past it.
    uint64_t ntsc = wholeRunFrames(0, length, Rate{24000, 1001});
    EXPECT_GE(audioFramesBefore(ntsc, Rate{24000, 1001}) + 441, length);
    EXPECT_LT(audioFramesBefore(ntsc - 2, Rate{24000, 1001}), length);
    // Frame 168 falls right on the end and is still drawn, and counting from 0 makes that 169
    // frames.
    EXPECT_EQ(wholeRunFrames(0, length, fps(1)), 169u);
}
