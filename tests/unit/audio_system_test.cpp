// The wall clock (through the tick seam) and opening/closing the audio system.
#include "audio/audio_system.h"

#include "audio/audio_device.h"
#include "audio/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Time stands still in these tests until one assigns a new tick here.
uint32_t fakeNow = 0;
uint32_t fakeTicks()
{
    return fakeNow;
}

class FakeClock : public ::testing::Test {
protected:
    void SetUp() override { setTickSource(fakeTicks); }
    void TearDown() override
    {
        setTickSource(nullptr);
        // startTick is a global shared by the tests, so a value left here would shift the next
        // test's clock.
        startTick = 0;
    }
};

} // namespace

// Subtraction modulo 2^32 carries the clock over the wrap: 0xFFFFFC18 lies 1000 ticks below it, so
// at tick 500 the difference is 1500, or 1.5 s.
TEST_F(FakeClock, WallClockIsTheUnsignedDifferenceInSeconds)
{
    struct Case {
        const char* name;
        uint32_t start;
        uint32_t now;
        double seconds;
    } cases[] = {
        {"plain", 1000, 2500, 1.5},
        {"no time yet", 5000, 5000, 0.0},
        {"across the wrap", 0xFFFFFC18u, 500, 1.5},
        {"one tick across the wrap", 0xFFFFFFFFu, 0, 0.001},
        {"from tick 0, the uptime", 0, 0xFFFFFFFFu, 4294967.295},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startTick = c.start;
        fakeNow = c.now;
        EXPECT_DOUBLE_EQ(getTime(), c.seconds);
    }
}

TEST_F(FakeClock, InitializeSystemStartsTheClockAndOpensAudio)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    fakeNow = 0xFFFFFF00u;
    testing::internal::CaptureStderr();
    initializeSystem();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(startTick, 0xFFFFFF00u);
    EXPECT_TRUE(audio::deviceOpen());
    EXPECT_EQ(log, "INFO: Using BASS v. 0x2040001\n");
    // The start was 256 ticks before the wrap and this is 256 after it: 512 ms.
    fakeNow = 0x100;
    EXPECT_DOUBLE_EQ(getTime(), 0.512);
    cleanupSystem();
    EXPECT_FALSE(audio::deviceOpen());
}

TEST_F(FakeClock, AudioInitLeavesTheClockAlone)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Differs from fakeNow, so a restart of the clock by audioInit would show as 99999.
    startTick = 1234;
    fakeNow = 99999;
    audioInit();
    EXPECT_EQ(startTick, 1234u);
    EXPECT_TRUE(audio::deviceOpen());
    cleanupSystem();
    cleanupSystem(); // closing twice is harmless
}

TEST(AudioSystemDeathTest, ClockCountsFromTickZeroBeforeInitializeSystem)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: startTick as at start-up
    // The check runs in the child process, so its result comes back as the exit code: 3 if either
    // value is wrong.
    EXPECT_EXIT(
        {
            setTickSource(fakeTicks);
            fakeNow = 2500;
            exit(startTick == 0 && getTime() == 2.5 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AudioSystemDeathTest, NoOutputDeviceIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The driver name is set in the child only; the parent's environment stays as it was.
    EXPECT_EXIT(
        {
            setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
            audioInit();
        },
        ::testing::ExitedWithCode(1), "FATAL: Couldn't initialize BASS\n");
}

TEST(Clock, MonotonicTicksFollowRealTime)
{
    uint32_t before = tickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Unsigned, so a wrap between the two readings does no harm.
    uint32_t elapsed = tickCount() - before;
    EXPECT_GE(elapsed, 29u);
    // Loose enough for a loaded machine that oversleeps, yet a clock counting microseconds would
    // give at least 30000.
    EXPECT_LT(elapsed, 10000u);
}
