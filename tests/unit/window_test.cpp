// The window on a real X display (xvfb-run) with a real OpenGL 3.3 core context,
// and real key and button events sent to it with xdotool.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <epoxy/gl.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "display_lock.h"
#include "player/demo_player.h"
#include "window/window.h"

namespace {

int swapCount = 0;

} // namespace

// Counts the buffer swaps the window makes, then lets SDL do the swap.
extern "C" void SDL_GL_SwapWindow(SDL_Window* window)
{
    using Swap = void (*)(SDL_Window*);
    static Swap realSwap = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "SDL_GL_SwapWindow"));
    ++swapCount;
    realSwap(window);
}

namespace {

// Remembers the order of the calls it gets, in a log shared by several players.
class RecordingPlayer : public DemoPlayer {
public:
    RecordingPlayer(Window& window, std::string name, std::vector<std::string>& calls)
        : DemoPlayer(window), name_(std::move(name)), calls_(calls)
    {
    }
    void update() override { calls_.push_back(name_ + ".update"); }
    void draw() override { calls_.push_back(name_ + ".draw"); }
    void updateSyncTime(double) override {}
    void updateUI() override {}

private:
    std::string name_;
    std::vector<std::string>& calls_;
};

Settings windowed(const char* title, bool vsync = false)
{
    return Settings(320, 240, false, vsync, title);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        displayLock = std::make_unique<DisplayLock>();
    }

    std::unique_ptr<DisplayLock> displayLock;
};

TEST_F(WindowTest, GpuDescriptionHasExactShape)
{
    Window window(windowed("ruvon gpu"));
    ASSERT_GE(epoxy_gl_version(), 33);
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);

    std::string expected = std::string("OpenGL: ") + reinterpret_cast<const char*>(glGetString(GL_VERSION))
        + "\r\n GLSL:" + reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION)) + "\r\n";
    EXPECT_EQ(window.getGPUInfoString(), expected);
    EXPECT_EQ(gpuInfo, expected);
}

TEST_F(WindowTest, PublishesItsSettingsAsScreenSettings)
{
    Window window(Settings(300, 200, false, true, "ruvon screen"));
    EXPECT_EQ(screenSettings.width, 300);
    EXPECT_EQ(screenSettings.height, 200);
    EXPECT_FALSE(screenSettings.fullscreen);
    EXPECT_TRUE(screenSettings.vsync);
    EXPECT_EQ(screenSettings.title, "ruvon screen");
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(SDL_GL_GetCurrentWindow(), &width, &height);
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);
    EXPECT_STREQ(SDL_GetWindowTitle(SDL_GL_GetCurrentWindow()), "ruvon screen");
}

TEST_F(WindowTest, LogsVsyncAndVersions)
{
    // Whether the driver honours the interval is its own affair; the line is ours.
    struct Case {
        bool vsync;
        const char* line;
    };
    for (Case c : {Case{false, "INFO: VSYNC: off\n"}, Case{true, "INFO: VSYNC: on\n"}}) {
        ::testing::internal::CaptureStderr();
        Window window(windowed("ruvon vsync", c.vsync));
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // The version line's own "\n" leaves an empty line after it.
        std::string versions = "INFO: OpenGL " + std::string(reinterpret_cast<const char*>(glGetString(GL_VERSION)))
            + ", GLSL " + reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION)) + "\n\n";
        EXPECT_NE(log.find(versions), std::string::npos) << log;
    }
}

TEST_F(WindowTest, CursorHiddenOnlyInFullscreen)
{
    {
        Window window(windowed("ruvon cursor"));
        EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    }
    {
        Window window(Settings(640, 480, true, false, "ruvon cursor"));
        EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
        EXPECT_TRUE(SDL_GetWindowFlags(SDL_GL_GetCurrentWindow()) & SDL_WINDOW_FULLSCREEN);
    }
}

TEST_F(WindowTest, AcceptedLaunchSettingsOpenTheWindow)
{
    LaunchSettings launch;
    launch.width = 256;
    launch.height = 128;
    launch.vsync = false;
    launch.title = "ruvon launch";
    Window window(launch);
    EXPECT_EQ(screenSettings.width, 256);
    EXPECT_EQ(screenSettings.height, 128);
    EXPECT_EQ(screenSettings.title, "ruvon launch");
}

TEST_F(WindowTest, DrawWithoutPlayerDoesNothing)
{
    Window window(windowed("ruvon draw"));
    int swapsBefore = swapCount;
    window.draw();
    EXPECT_EQ(swapCount, swapsBefore);
}

// A frame: the player's update and draw, then the hook before the swap (where a
// capture reads the frame, at the drawable size, told which frame ends the loop),
// then the swap.
TEST_F(WindowTest, DrawUpdatesThenDrawsThenRunsTheHookThenSwaps)
{
    static std::vector<std::string>* log;
    static int swapsAtHook;
    struct HookGuard {
        ~HookGuard() { setBeforeSwap(nullptr); }
    } guard;
    std::vector<std::string> calls;
    log = &calls;
    setBeforeSwap([](int width, int height, bool last) {
        swapsAtHook = swapCount;
        log->push_back("hook " + std::to_string(width) + "x" + std::to_string(height) + (last ? " last" : ""));
        return true;
    });
    Window window(windowed("ruvon draw"));
    RecordingPlayer player(window, "p", calls);
    window.registerPlayer(&player);
    int swapsBefore = swapCount;
    window.draw();
    EXPECT_EQ(calls, (std::vector<std::string>{"p.update", "p.draw", "hook 320x240"}));
    EXPECT_EQ(swapsAtHook, swapsBefore) << "the hook runs before the swap";
    EXPECT_EQ(swapCount, swapsBefore + 1);

    calls.clear();
    window.exitLoop();
    window.draw();
    EXPECT_EQ(calls, (std::vector<std::string>{"p.update", "p.draw", "hook 320x240 last"}));
}

// A capture skips the frames before its range (updated, not drawn, not swapped)
// and ends the loop after its last one.
TEST_F(WindowTest, CaptureHooksSkipFramesAndEndTheLoop)
{
    static std::vector<std::string>* log;
    static int frame;
    struct HookGuard {
        ~HookGuard()
        {
            setDrawFrame(nullptr);
            setBeforeSwap(nullptr);
        }
    } guard;
    std::vector<std::string> calls;
    log = &calls;
    frame = 0;
    setDrawFrame([](bool) { return frame++ >= 2; });
    setBeforeSwap([](int, int, bool) {
        log->push_back("hook");
        return frame < 4;
    });
    Window window(windowed("ruvon skip"));
    RecordingPlayer player(window, "p", calls);
    window.registerPlayer(&player);
    int swapsBefore = swapCount;
    for (int i = 0; i < 2; ++i)
        window.draw();
    EXPECT_EQ(calls, (std::vector<std::string>{"p.update", "p.update"}));
    EXPECT_EQ(swapCount, swapsBefore);
    EXPECT_TRUE(window.processEvents());

    calls.clear();
    window.draw();
    EXPECT_EQ(calls, (std::vector<std::string>{"p.update", "p.draw", "hook"}));
    EXPECT_EQ(swapCount, swapsBefore + 1);
    EXPECT_TRUE(window.processEvents());
    window.draw();
    EXPECT_FALSE(window.processEvents()) << "the hook ended the loop";
}

TEST_F(WindowTest, SecondPlayerReplacesTheFirst)
{
    Window window(windowed("ruvon players"));
    std::vector<std::string> calls;
    RecordingPlayer first(window, "first", calls);
    RecordingPlayer second(window, "second", calls);
    window.registerPlayer(&first);
    window.registerPlayer(&second);
    window.draw();
    EXPECT_EQ(calls, (std::vector<std::string>{"second.update", "second.draw"}));
}

TEST_F(WindowTest, ExitLoopEndsTheLoopButDrawGoesOn)
{
    Window window(windowed("ruvon exit"));
    std::vector<std::string> calls;
    RecordingPlayer player(window, "p", calls);
    window.registerPlayer(&player);
    EXPECT_TRUE(window.processEvents());
    EXPECT_TRUE(window.processEvents());
    window.exitLoop();
    EXPECT_FALSE(window.processEvents());
    EXPECT_FALSE(window.processEvents());
    int swapsBefore = swapCount;
    window.draw();
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(swapCount, swapsBefore + 1);
}

TEST_F(WindowTest, NothingIsDownOrHitBeforeInput)
{
    Window window(windowed("ruvon idle"));
    for (int key : {0, int(SDL_SCANCODE_A), int(SDL_SCANCODE_ESCAPE), SDL_NUM_SCANCODES - 1}) {
        EXPECT_FALSE(window.keyDown(key)) << key;
        EXPECT_FALSE(window.keyHit(key)) << key;
    }
    for (int button : {INT_MIN, -1, 0, 1, 2, 3, 32, 33, 64, INT_MAX}) {
        EXPECT_FALSE(window.mouseDown(button)) << button;
        EXPECT_FALSE(window.mouseHit(button)) << button;
    }
}

// Real input through the X server: xdotool's XTEST events go to the focused window.
class InputTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        window = std::make_unique<Window>(windowed("ruvon input"));
        // Out of the screen's centre, where windows of other test processes open and
        // would take the pointer's clicks.
        SDL_SetWindowPosition(SDL_GL_GetCurrentWindow(), 0, 0);
        windowId = findWindow("ruvon input");
        ASSERT_NE(windowId, "");
        xdotool("windowfocus --sync " + windowId);
        xdotool("mousemove --window " + windowId + " 10 10");
        // SDL drops a click that comes within 10 ms of the window getting focus.
        ASSERT_TRUE(refreshUntil([] { return SDL_GetKeyboardFocus() != nullptr; }));
        SDL_Delay(20);
    }

    void TearDown() override
    {
        if (!window)
            return;
        // Nothing stays pressed for the next test.
        (void)!system("xdotool keyup a >/dev/null 2>&1; xdotool mouseup 1 >/dev/null 2>&1;"
                      " xdotool mouseup 3 >/dev/null 2>&1");
        window.reset();
    }

    // The X id of the visible window with this exact title.
    static std::string findWindow(const std::string& title)
    {
        std::string command = "timeout 20 xdotool search --sync --onlyvisible --name '^" + title + "$'";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return "";
        char line[64] = {};
        bool read = fgets(line, sizeof line, pipe) != nullptr;
        pclose(pipe);
        std::string id = read ? line : "";
        while (!id.empty() && (id.back() == '\n' || id.back() == '\r'))
            id.pop_back();
        return id;
    }

    // Focuses the window first: a window another test opens takes the focus.
    void xdotool(const std::string& command)
    {
        if (!windowId.empty()) {
            ASSERT_EQ(system(("timeout 20 xdotool windowfocus --sync " + windowId).c_str()), 0);
        }
        ASSERT_EQ(system(("timeout 20 xdotool " + command).c_str()), 0) << command;
    }

    // Refreshes until the condition holds; a bounded number of tries, so lost
    // input fails the test instead of hanging it.
    template <class Condition>
    bool refreshUntil(Condition condition)
    {
        for (int i = 0; i < 2000; ++i) {
            window->processEvents();
            if (condition())
                return true;
            SDL_Delay(5);
        }
        return false;
    }

    std::unique_ptr<Window> window;
    std::string windowId;
};

TEST_F(InputTest, HeldKeyIsHitOnceAndDownWhileHeld)
{
    const int key = SDL_SCANCODE_A;
    xdotool("keydown a");
    ASSERT_TRUE(refreshUntil([&] { return window->keyDown(key); }));
    EXPECT_TRUE(window->keyHit(key)) << "hit at the first refresh that sees it down";
    EXPECT_TRUE(window->keyHit(key)) << "queries do not change the snapshot";

    window->processEvents();
    EXPECT_TRUE(window->keyDown(key));
    EXPECT_FALSE(window->keyHit(key));
    EXPECT_FALSE(window->keyDown(SDL_SCANCODE_B));

    xdotool("keyup a");
    ASSERT_TRUE(refreshUntil([&] { return !window->keyDown(key); }));
    EXPECT_FALSE(window->keyHit(key));
}

// At a few frames a second a press often begins and ends between two refreshes:
// it must count all the same, at the next refresh only, and every press in
// order with its Shift.
TEST_F(InputTest, PressesBetweenTwoRefreshesAreSeenOnceInOrder)
{
    xdotool("keydown a keyup a keydown shift keydown b keyup b keyup shift keydown a keyup a");
    // Let all of it reach the window before the one refresh that takes it.
    SDL_Delay(300);
    window->processEvents();
    const Uint8* state = SDL_GetKeyboardState(nullptr);
    ASSERT_EQ(state[SDL_SCANCODE_A], 0) << "the key is up again at the refresh";
    EXPECT_TRUE(window->keyHit(SDL_SCANCODE_A));
    EXPECT_TRUE(window->keyDown(SDL_SCANCODE_A)) << "down in the frame it went down in";
    std::vector<std::string> seen;
    for (const KeyPress& press : window->keyPresses())
        if (!press.repeat && press.key != SDL_SCANCODE_LSHIFT)
            seen.push_back(std::string(SDL_GetScancodeName(SDL_Scancode(press.key))) + (press.shift ? "+shift" : ""));
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "B+shift", "A"}));

    window->processEvents();
    EXPECT_FALSE(window->keyHit(SDL_SCANCODE_A));
    EXPECT_FALSE(window->keyDown(SDL_SCANCODE_A));
    EXPECT_TRUE(window->keyPresses().empty());
}

TEST_F(InputTest, ClickBetweenTwoRefreshesIsSeenOnce)
{
    xdotool("mousedown 1 mouseup 1");
    SDL_Delay(300);
    window->processEvents();
    EXPECT_TRUE(window->mouseHit(Window::MOUSE_LEFT));
    EXPECT_TRUE(window->mouseDown(Window::MOUSE_LEFT));
    EXPECT_FALSE(window->mouseHit(Window::MOUSE_RIGHT));
    window->processEvents();
    EXPECT_FALSE(window->mouseHit(Window::MOUSE_LEFT));
    EXPECT_FALSE(window->mouseDown(Window::MOUSE_LEFT));
}

TEST_F(InputTest, RefreshGoesOnAfterExitLoop)
{
    window->exitLoop();
    xdotool("keydown a");
    bool sawKey = false;
    for (int i = 0; i < 2000 && !sawKey; ++i) {
        EXPECT_FALSE(window->processEvents());
        sawKey = window->keyDown(SDL_SCANCODE_A);
        SDL_Delay(5);
    }
    EXPECT_TRUE(sawKey);
    EXPECT_TRUE(window->keyHit(SDL_SCANCODE_A));
}

TEST_F(InputTest, ButtonIsHitOnceAndDownWhileHeld)
{
    xdotool("mousedown 3");
    ASSERT_TRUE(refreshUntil([&] { return window->mouseDown(Window::MOUSE_RIGHT); }));
    EXPECT_TRUE(window->mouseHit(Window::MOUSE_RIGHT));
    EXPECT_FALSE(window->mouseDown(Window::MOUSE_LEFT));
    EXPECT_FALSE(window->mouseDown(Window::MOUSE_MID));

    window->processEvents();
    EXPECT_TRUE(window->mouseDown(Window::MOUSE_RIGHT));
    EXPECT_FALSE(window->mouseHit(Window::MOUSE_RIGHT));

    // Left pressed while right is held: a hit for left only.
    xdotool("mousedown 1");
    ASSERT_TRUE(refreshUntil([&] { return window->mouseDown(Window::MOUSE_LEFT); }));
    EXPECT_TRUE(window->mouseHit(Window::MOUSE_LEFT));
    EXPECT_FALSE(window->mouseHit(Window::MOUSE_RIGHT));
    EXPECT_TRUE(window->mouseDown(Window::MOUSE_RIGHT));

    xdotool("mouseup 1");
    xdotool("mouseup 3");
    ASSERT_TRUE(refreshUntil([&] {
        return !window->mouseDown(Window::MOUSE_RIGHT) && !window->mouseDown(Window::MOUSE_LEFT);
    }));
}

TEST_F(InputTest, ButtonsOutsideTheMaskAreNeverDown)
{
    // With button 1 held, a shift by 32 or -1 must not wrap around onto it.
    xdotool("mousedown 1");
    ASSERT_TRUE(refreshUntil([&] { return window->mouseDown(Window::MOUSE_LEFT); }));
    for (int button : {INT_MIN, -1, 0, 33, 65, INT_MAX}) {
        EXPECT_FALSE(window->mouseDown(button)) << button;
        EXPECT_FALSE(window->mouseHit(button)) << button;
    }
    xdotool("mouseup 1");
}

TEST_F(InputTest, MousePosIsRelativeToTheWindow)
{
    xdotool("mousemove --window " + windowId + " 37 51");
    ASSERT_TRUE(refreshUntil([&] { return window->mousePos().x == 37 && window->mousePos().y == 51; }))
        << window->mousePos().x << "," << window->mousePos().y;
    MousePosition first = window->mousePos();
    MousePosition second = window->mousePos();
    EXPECT_EQ(first.x, second.x);
    EXPECT_EQ(first.y, second.y);
}

} // namespace
