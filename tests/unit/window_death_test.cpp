// The window's fatal paths, each in a child process. The parent never opens a
// window, so forking it is safe.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/launch.h"
#include "display_lock.h"
#include "player/demo_player.h"
#include "test_support.h"
#include "window/window.h"

namespace {

// Each test uses EXPECT_EXIT to fork a child that opens a window and must exit with a given code,
// while the parent matches what the child wrote to stderr. Most tests then read the child's
// "errorlog.txt" from the parent. This works because the fixture changes directory before the fork
// and the child inherits it. Values set inside a child never come back, so results travel only
// through the exit code, stderr and that file.
Settings windowed()
{
    return Settings(320, 240, false, false, "ruvon fatal");
}

// Runs the test in a fresh directory, where the child leaves "errorlog.txt".
class WindowDeathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        displayLock = std::make_unique<DisplayLock>();
        oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when oldCwd is still empty and there is no
        // directory to return to.
        if (!oldCwd.empty())
            std::filesystem::current_path(oldCwd);
    }

    std::string errorLog() const { return readFile(dir.path() / "errorlog.txt"); }

    // Members are destroyed in reverse order, so the lock, declared first, is held until dir is
    // gone.
    std::unique_ptr<DisplayLock> displayLock;
    TempDir dir;
    std::filesystem::path oldCwd;
};

bool endsWith(const std::string& text, const std::string& tail)
{
    // The size check comes first because the unsigned subtraction would wrap for a tail longer
    // than the text. With sizes 5 and 2, the comparison starts at 3.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(WindowDeathTest, NullPlayerIsFatalAndLogsTheGpu)
{
    EXPECT_EXIT(
        {
            Window window(windowed());
            window.registerPlayer(nullptr);
        },
        ::testing::ExitedWithCode(1), "FATAL: Trying to register a NULL player pointer!");
    std::string log = errorLog();
    // rfind limited to position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(log.rfind("OpenGL: ", 0), 0u) << log;
    EXPECT_NE(log.find("\r\n GLSL:"), std::string::npos) << log;
    EXPECT_TRUE(endsWith(log, "\r\nTrying to register a NULL player pointer!")) << log;
}

TEST_F(WindowDeathTest, InvalidKeyCodesAreFatal)
{
    int keyCount = 0;
    SDL_GetKeyboardState(&keyCount);
    ASSERT_GT(keyCount, 0);
    // Valid codes run from 0 to keyCount - 1, so -1 and keyCount are the nearest invalid ones on
    // each side.
    for (int key : {-1, keyCount, keyCount + 1000}) {
        std::string message = "Trying to check invalid key code " + std::to_string(key);
        EXPECT_EXIT(
            {
                Window window(windowed());
                window.keyDown(key);
            },
            ::testing::ExitedWithCode(1), message)
            << "keyDown";
        EXPECT_TRUE(endsWith(errorLog(), "\r\n" + message)) << errorLog();
        EXPECT_EXIT(
            {
                Window window(windowed());
                window.keyHit(key);
            },
            ::testing::ExitedWithCode(1), message)
            << "keyHit";
        EXPECT_EQ(errorLog().rfind("OpenGL: ", 0), 0u) << errorLog();
    }
}

TEST_F(WindowDeathTest, DeclinedLaunchEndsWithZeroBeforeSdlStarts)
{
    LaunchSettings declined;
    declined.width = 640;
    declined.height = 480;
    declined.accepted = false;
    // The handler runs during exit. The anchored pattern must match all of stderr, so "window
    // made" after a returning constructor would fail it.
    EXPECT_EXIT(
        {
            atexit([] { fprintf(stderr, "video started: %u\n", SDL_WasInit(SDL_INIT_VIDEO)); });
            Window window(declined);
            fprintf(stderr, "window made\n");
        },
        ::testing::ExitedWithCode(0), "^video started: 0\n$");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "errorlog.txt"));
}

// Fatal paths that SDL or the driver choose, provoked through their own settings.
struct PlatformCase {
    const char* variable;
    const char* value;
    // Kept without "FATAL: ", which stderr carries but the log does not.
    const char* message;
};

const PlatformCase platformCases[] = {
    {"SDL_VIDEODRIVER", "no-such-driver", "Can't initialize SDL!"},
    // The dummy driver has no OpenGL, so no window.
    {"SDL_VIDEODRIVER", "dummy", "Unable to create a window"},
    // A driver that offers only OpenGL 3.0 cannot make the 3.3 core context.
    {"MESA_GL_VERSION_OVERRIDE", "3.0", "Couldn't init OpenGL functions!"},
};

TEST_F(WindowDeathTest, PlatformFailuresAreFatal)
{
    for (const PlatformCase& c : platformCases) {
        EXPECT_EXIT(
            {
                setenv(c.variable, c.value, 1);
                Window window(windowed());
            },
            ::testing::ExitedWithCode(1), std::string("FATAL: ") + c.message)
            << c.variable << "=" << c.value;
        // Comparing the whole log also shows that each child starts it afresh; appended messages
        // would fail from the second case on.
        EXPECT_EQ(errorLog(), std::string("None") + c.message);
    }
}

TEST_F(WindowDeathTest, FailedContextIsReportedOnStandardOutput)
{
    // Death tests capture only stderr, so the child first points stdout there.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            setenv("MESA_GL_VERSION_OVERRIDE", "3.0", 1);
            Window window(windowed());
        },
        ::testing::ExitedWithCode(1), "SDL Error: [^\n]+\n \\+ line: 132\n");
}

} // namespace
