// A real window with its OpenGL 3.3 core context, opened once for a whole
// test suite (xvfb-run with Mesa's software renderer in the test runs). The
// window takes the display lock, so it never steals the focus of the input tests.
#pragma once

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cstdlib>
#include <memory>

#include "display_lock.h"
#include "window/window.h"

class GlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!getenv("DISPLAY"))
            return;
        lock = std::make_unique<DisplayLock>();
        window = std::make_unique<Window>(Settings(64, 64, false, false, "ruvon gl"));
    }
    static void TearDownTestSuite()
    {
        window.reset();
        lock.reset();
    }
    void SetUp() override
    {
        if (!window)
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        while (glGetError() != GL_NO_ERROR) {}
    }

    static inline std::unique_ptr<DisplayLock> lock;
    static inline std::unique_ptr<Window> window;
};

// Death tests fork before any window of the parent exists (gtest runs suites
// named *DeathTest first); the child opens its own, in turn with the others.
struct ChildWindow {
    DisplayLock lock;
    Window window{Settings(64, 64, false, false, "ruvon gl fatal")};
};
