// The development player is refused, in a child process. The parent never opens
// a window, so forking it is safe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "display_lock.h"
#include "player/demo_player.h"
#include "test_support.h"
#include "window/window.h"

namespace {

TEST(PlayersDeathTest, DebugPlayerIsFatalAfterRegistering)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    DisplayLock displayLock;
    TempDir dir;
    std::filesystem::path oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EXIT(
        {
            Window window(Settings(320, 240, false, false, "ruvon debug player"));
            DebugPlayer player(window);
        },
        ::testing::ExitedWithCode(1), "FATAL: Do NOT use DebugPlayer in Release mode!");
    std::string log = readFile(dir.path() / "errorlog.txt");
    std::filesystem::current_path(oldCwd);
    EXPECT_NE(log.find("Do NOT use DebugPlayer in Release mode!"), std::string::npos) << log;
}

} // namespace
