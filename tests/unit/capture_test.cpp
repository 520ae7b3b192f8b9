// The capture's frame clock and its reading of the environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/capture.h"
#include "test_support.h"

using capture::audioFramesBefore;
using capture::ticksAtFrame;

TEST(CaptureClock, TicksAreTheFrameTimeRoundedToTheMillisecond)
{
    EXPECT_EQ(ticksAtFrame(0, 60), 0u);
    EXPECT_EQ(ticksAtFrame(1, 60), 17u); // 16.67
    EXPECT_EQ(ticksAtFrame(2, 60), 33u); // 33.33
    EXPECT_EQ(ticksAtFrame(3, 60), 50u);
    EXPECT_EQ(ticksAtFrame(60, 60), 1000u);
    EXPECT_EQ(ticksAtFrame(3, 48), 63u); // 62.5 rounds up
    EXPECT_EQ(ticksAtFrame(1, 1), 1000u);
    // Three hours at the highest rate stays exact.
    EXPECT_EQ(ticksAtFrame(3ull * 3600 * 1000, 1000), 3u * 3600 * 1000);
}

TEST(CaptureClock, AudioCarriesTheFractionSoTheTotalIsExact)
{
    EXPECT_EQ(audioFramesBefore(0, 60), 0u);
    EXPECT_EQ(audioFramesBefore(1, 60), 735u);
    EXPECT_EQ(audioFramesBefore(1, 48), 918u); // 918.75
    EXPECT_EQ(audioFramesBefore(4, 48), 3675u);
    EXPECT_EQ(audioFramesBefore(48, 48), 44100u);
    EXPECT_EQ(audioFramesBefore(168 * 7, 7), 168u * 44100);
    uint64_t sum = 0;
    for (uint64_t n = 0; n < 29 * 97; ++n) {
        uint64_t step = audioFramesBefore(n + 1, 29) - audioFramesBefore(n, 29);
        EXPECT_TRUE(step == 1520 || step == 1521) << n; // 44100 / 29 = 1520.69
        sum += step;
    }
    EXPECT_EQ(sum, 97u * 44100);
}

class CaptureEnvironment : public ::testing::Test {
protected:
    void TearDown() override
    {
        unsetenv("RUVON_CAPTURE");
        unsetenv("RUVON_CAPTURE_FPS");
    }
};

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
    EXPECT_EQ(lossless->fps, 60);

    setenv("RUVON_CAPTURE", "run.mp4", 1);
    setenv("RUVON_CAPTURE_FPS", "25", 1);
    auto delivery = capture::settingsFromEnvironment();
    ASSERT_TRUE(delivery);
    EXPECT_EQ(delivery->format, capture::Format::Delivery);
    EXPECT_EQ(delivery->fps, 25);
}

TEST_F(CaptureEnvironment, BadValuesAreFatal)
{
    setenv("RUVON_CAPTURE", "run.mkv", 1);
    for (const char* fps : {"0", "-5", "1001", "30.5", "sixty", "60x"}) {
        setenv("RUVON_CAPTURE_FPS", fps, 1);
        EXPECT_EXIT(capture::settingsFromEnvironment(), ::testing::ExitedWithCode(1),
                    "RUVON_CAPTURE_FPS must be a whole number")
            << fps;
    }
    unsetenv("RUVON_CAPTURE_FPS");
    setenv("RUVON_CAPTURE", "run.MKV.avi", 1);
    EXPECT_EXIT(capture::settingsFromEnvironment(), ::testing::ExitedWithCode(1), "must end in .mkv");
}
