// One real window (GL 3.3 core under Xvfb with llvmpipe) for a whole test
// suite, and a fresh working directory per test for asset files.
#pragma once

#include <gtest/gtest.h>

#include <epoxy/gl.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "display_lock.h"
#include "fsys/fsys.h"
#include "test_support.h"
#include "window/window.h"

class RenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!getenv("DISPLAY"))
            return;
        displayLock = std::make_unique<DisplayLock>();
        window = std::make_unique<Window>(Settings(320, 240, false, false, "ruvon render"));
    }
    static void TearDownTestSuite()
    {
        window.reset();
        displayLock.reset();
    }

    void SetUp() override
    {
        if (!window)
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        fsys::setAssetSource(fsys::SOURCE_DIR, "");
        while (glGetError() != GL_NO_ERROR) {}
    }
    void TearDown() override
    {
        if (!oldCwd.empty())
            std::filesystem::current_path(oldCwd);
    }

    // Writes a file below the working directory with a given write time.
    void writeFile(const std::string& relative, const std::string& content, time_t seconds = 1700000000)
    {
        dir.write(relative, content);
        setTime(relative, seconds);
    }
    static void setTime(const std::string& relative, time_t seconds)
    {
        timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, relative.c_str(), times, 0), 0) << relative;
    }

    static inline std::unique_ptr<DisplayLock> displayLock;
    static inline std::unique_ptr<Window> window;
    TempDir dir;
    std::filesystem::path oldCwd;
};
