// The pass timer on a real GL context: queries read back frames later and
// averaged per frame, passes a frame skipped counted as 0, the finish mode's
// arithmetic on a clock of its own, and nothing at all while switched off.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include "gl_test.h"
#include "render/gpu_timer.h"
#include "test_support.h"

namespace {

using GpuTimerTest = GlTest;
// In a directory of its own, where the fatal errors' errorlog.txt goes.
class GpuTimerDeathTest : public DisplayTempDirTest {};

// Work the rasteriser must do: a few full-window clears.
void someWork()
{
    for (int i = 0; i < 8; ++i) {
        glClearColor(float(i) / 8.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
}

// A clock that moves by one millisecond each time it is read.
double steps = 0.0;
double steppingClock()
{
    steps += 0.001;
    return steps;
}

TEST_F(GpuTimerTest, OffItMeasuresNothing)
{
    GpuTimer timer({"a", "b"});
    EXPECT_FALSE(timer.enabled());
    timer.begin(0);
    someWork();
    timer.end();
    timer.endFrame();
    timer.flush();
    EXPECT_TRUE(timer.averages().empty());
    EXPECT_EQ(timer.summary(), "");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// More frames than are kept in flight, so every slot of the ring is reused.
TEST_F(GpuTimerTest, QueriesOfEveryFrameAreAveragedAndASkippedPassCountsZero)
{
    GpuTimer timer({"work", "skipped", "empty"});
    timer.setEnabled(true);
    const int frames = 3 * GpuTimer::framesInFlight + 1;
    for (int f = 0; f < frames; ++f) {
        timer.begin(0);
        someWork();
        timer.end();
        timer.begin(2);
        timer.end();
        timer.endFrame();
    }
    timer.flush();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    ASSERT_EQ(timer.averages().size(), 3u);
    EXPECT_EQ(timer.averagedFrames(), frames);
    EXPECT_GT(timer.averages()[0], 0.0);
    EXPECT_EQ(timer.averages()[1], 0.0);
    EXPECT_GE(timer.averages()[2], 0.0);
    EXPECT_LT(timer.averages()[2], timer.averages()[0]);
}

TEST_F(GpuTimerTest, FinishModeSumsItsClockPerPassAndFrame)
{
    GpuTimer timer({"one", "two"});
    steps = 0.0;
    timer.setEnabled(true, GpuTimer::Mode::Finish, steppingClock);
    for (int f = 0; f < 4; ++f) {
        timer.begin(0); // read at begin and end: 1 ms
        timer.end();
        if (f % 2 == 0) {
            timer.begin(1);
            timer.end();
        }
        timer.endFrame();
    }
    timer.flush();
    ASSERT_EQ(timer.averages().size(), 2u);
    EXPECT_EQ(timer.averagedFrames(), 4);
    EXPECT_NEAR(timer.averages()[0], 1.0, 1e-9);
    EXPECT_NEAR(timer.averages()[1], 0.5, 1e-9);
    EXPECT_EQ(timer.summary(), "one 1.0, two 0.5 ms");

    // Switching drops what was measured.
    timer.setEnabled(true);
    EXPECT_TRUE(timer.averages().empty());
}

TEST_F(GpuTimerDeathTest, MisuseIsFatal)
{
    struct Case {
        const char* what;
        void (*act)(GpuTimer&);
        const char* message;
    };
    const Case cases[] = {
        {"twice a frame", [](GpuTimer& t) { t.begin(0), t.end(), t.begin(0); }, "pass a twice in a frame"},
        {"nested", [](GpuTimer& t) { t.begin(0), t.begin(1); }, "pass b begun inside pass a"},
        {"no such pass", [](GpuTimer& t) { t.begin(2); }, "no pass 2"},
        {"end alone", [](GpuTimer& t) { t.end(); }, "end without a pass"},
        {"frame inside a pass", [](GpuTimer& t) { t.begin(1), t.endFrame(); }, "frame ended inside pass b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                ChildWindow child;
                GpuTimer timer({"a", "b"});
                timer.setEnabled(true);
                c.act(timer);
            },
            ::testing::ExitedWithCode(1), std::string("FATAL: GpuTimer: ") + c.message);
    }
}

} // namespace
