// The launch dialog: its parser and sticky state without a display, and the real
// Tk dialog driven by X key events.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/launch.h"
#include "app/launch_dialog.h"
#include "display_lock.h"
#include "test_support.h"

extern char** environ;

namespace {

struct ParseCase {
    const char* text;
    int width;
    int height;
};

// Every case starts from width 5, height 7, so "kept" is visible.
const ParseCase parseCases[] = {
    {"800x600", 800, 600},
    {"800X600", 800, 7},
    {"abc", 5, 7},
    {"WxH (custom)", 5, 7},
    {"", 5, 7},
    {"  800x  600", 800, 600},
    {"\t800x\n600", 800, 600},
    {"800 x600", 800, 7},
    {"-800x-600", -800, -600},
    {"+800x+600", 800, 600},
    {"800x600 and more", 800, 600},
    {"800x600x400", 800, 600},
    {"1280x720  (we render large pixels)", 1280, 720},
    {"1920x1080 (\"full\" HD)", 1920, 1080},
    {"3840x2160 (the TAVRIK experience)", 3840, 2160},
    {"0x10", 0, 10},
    {"800x", 800, 7},
    {"800x-", 800, 7},
    {"x600", 5, 7},
    {"-x600", 5, 7},
    {"99999999999x1", INT_MAX, 1},
    {"-99999999999x-99999999999", INT_MIN, INT_MIN},
};

TEST(ParseResolution, ReadsLikeScanf)
{
    for (const ParseCase& c : parseCases) {
        int width = 5;
        int height = 7;
        parseResolution(c.text, width, height);
        EXPECT_EQ(width, c.width) << '"' << c.text << '"';
        EXPECT_EQ(height, c.height) << '"' << c.text << '"';
    }
}

TEST(LaunchDialogState, StartsEmptyAndAccepted)
{
    LaunchDialogState state;
    LaunchSettings settings = launchSettingsFromDialog(state);
    EXPECT_EQ(settings.width, 0);
    EXPECT_EQ(settings.height, 0);
    EXPECT_FALSE(settings.fullscreen);
    EXPECT_FALSE(settings.vsync);
    EXPECT_TRUE(settings.accepted);
    EXPECT_EQ(settings.title, "");
}

TEST(LaunchDialogState, TickedBoxesStayChosenInLaterRuns)
{
    LaunchDialogState state;
    acceptLaunchDialog(state, "800x600", true, true);
    acceptLaunchDialog(state, "WxH (custom)", false, false);
    EXPECT_EQ(state.width, 800);
    EXPECT_EQ(state.height, 600);
    EXPECT_TRUE(state.fullscreen);
    EXPECT_TRUE(state.vsync);
    EXPECT_TRUE(state.accepted);
}

TEST(LaunchDialogState, DeclineStaysForLaterRuns)
{
    LaunchDialogState state;
    acceptLaunchDialog(state, "640x480", false, false);
    declineLaunchDialog(state);
    acceptLaunchDialog(state, "800x600", false, false);
    EXPECT_FALSE(state.accepted);
    EXPECT_EQ(state.width, 800);
    EXPECT_EQ(state.height, 600);
}

TEST(InquireLaunchSettings, ProviderAnswerTakesTheTitleArgument)
{
    launchSettingsProvider = [] {
        LaunchSettings settings;
        settings.width = 640;
        settings.height = 480;
        settings.fullscreen = true;
        settings.vsync = false;
        settings.title = "dropped";
        settings.accepted = false;
        return settings;
    };
    LaunchSettings settings = inquireLaunchSettings("Karvelin");
    launchSettingsProvider = nullptr;
    EXPECT_EQ(settings.width, 640);
    EXPECT_EQ(settings.height, 480);
    EXPECT_TRUE(settings.fullscreen);
    EXPECT_FALSE(settings.vsync);
    EXPECT_FALSE(settings.accepted);
    EXPECT_EQ(settings.title, "Karvelin");
}

TEST(InquireLaunchSettings, WithoutProviderAnswersDefaults)
{
    LaunchSettings settings = inquireLaunchSettings("Karvelin");
    EXPECT_EQ(settings.width, 1280);
    EXPECT_EQ(settings.height, 720);
    EXPECT_FALSE(settings.fullscreen);
    EXPECT_TRUE(settings.vsync);
    EXPECT_TRUE(settings.accepted);
    EXPECT_EQ(settings.title, "Karvelin");
}

// The main script cannot ask the engine for the default size before it makes the
// window, so it writes its own; the two must agree.
TEST(InquireLaunchSettings, TheMainScriptsDefaultSizeIsTheEngines)
{
    std::ifstream file(std::string(RUVON_TEST_SOURCE_DIR) + "/data/scripts/main.tcl");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::smatch found;
    ASSERT_TRUE(std::regex_search(text, found, std::regex(R"(dict create dialog 1 width (\d+) height (\d+))")));
    EXPECT_EQ(std::stoi(found[1]), defaultWidth);
    EXPECT_EQ(std::stoi(found[2]), defaultHeight);
}

// An environment variable for the duration of a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        const char* old = getenv(name);
        hadOld_ = old != nullptr;
        if (old)
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (hadOld_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool hadOld_ = false;
};

TEST(LaunchDialogWithoutDisplay, SaysSoAndAnswersDefaults)
{
    const char* display = getenv("DISPLAY");
    std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    launchDialogState = LaunchDialogState();
    ::testing::internal::CaptureStderr();
    LaunchSettings settings = runLaunchDialog();
    std::string log = ::testing::internal::GetCapturedStderr();
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);

    EXPECT_EQ(log.rfind("INFO: No launch dialog (", 0), 0u) << log;
    EXPECT_NE(log.find("display"), std::string::npos) << log;
    EXPECT_EQ(settings.width, 1280);
    EXPECT_EQ(settings.height, 720);
    EXPECT_FALSE(settings.fullscreen);
    EXPECT_TRUE(settings.vsync);
    EXPECT_TRUE(settings.accepted);
    EXPECT_EQ(launchDialogState.width, 0) << "the dialog state is not touched";
}

// Runs a shell script beside the test (here: xdotool against the dialog).
class Driver {
public:
    explicit Driver(const std::string& script)
    {
        const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
        if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
    }
    ~Driver() { wait(); }
    int wait()
    {
        if (pid_ > 0) {
            waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Waits for the dialog to show and focuses it; then the commands go to the focused
// window as real key events (XTEST), not as events sent to a window.
// Each command is its own xdotool run, since "type" takes every word after it as text.
std::string xdotoolScript(const std::vector<std::string>& commands)
{
    std::string script = "timeout 20 xdotool search --sync --onlyvisible --name '^Tavrik$' windowfocus --sync %1";
    // Focus again before each step: a window another test opens takes the focus.
    for (const std::string& command : commands)
        script += " && timeout 20 xdotool search --onlyvisible --name '^Tavrik$' windowfocus --sync %1"
                  " && timeout 20 xdotool "
            + command;
    return script;
}

// The dialog ends by itself after a while, so a lost key fails the test instead of hanging it.
const char* const watchdog = "after 20000 {destroy .}";

class LaunchDialogRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        displayLock = std::make_unique<DisplayLock>();
        launchDialogState = LaunchDialogState();
    }

    std::unique_ptr<DisplayLock> displayLock;

    // Answers the dialog with xdotool commands (real key events).
    LaunchSettings runDriven(const std::vector<std::string>& commands)
    {
        ScopedEnv script("RUVON_LAUNCH_DIALOG_SCRIPT", watchdog);
        Driver driver(xdotoolScript(commands));
        LaunchSettings settings = runLaunchDialog();
        EXPECT_EQ(driver.wait(), 0) << "xdotool failed";
        return settings;
    }

    // Answers the dialog with a Tk script run in the dialog's interpreter.
    LaunchSettings runScripted(const std::string& hook)
    {
        ScopedEnv script("RUVON_LAUNCH_DIALOG_SCRIPT", std::string(watchdog) + "\n" + hook);
        return runLaunchDialog();
    }
};

TEST_F(LaunchDialogRun, EliteUntouchedGivesFullHdFullscreen)
{
    LaunchSettings settings = runDriven({"key Return"});
    EXPECT_EQ(settings.width, 1920);
    EXPECT_EQ(settings.height, 1080);
    EXPECT_TRUE(settings.fullscreen);
    EXPECT_FALSE(settings.vsync);
    EXPECT_TRUE(settings.accepted);
    EXPECT_EQ(settings.title, "");
}

TEST_F(LaunchDialogRun, TypedSizeIsParsed)
{
    // Tab from ELITE over LAME into the resolution field, which selects its text.
    LaunchSettings settings = runDriven({"key Tab Tab", "type 800x600", "key Return"});
    EXPECT_EQ(settings.width, 800);
    EXPECT_EQ(settings.height, 600);
    EXPECT_TRUE(settings.accepted);
}

TEST_F(LaunchDialogRun, EscapeDeclines)
{
    LaunchSettings settings = runDriven({"key Escape"});
    EXPECT_FALSE(settings.accepted);
    EXPECT_EQ(settings.width, 0);
    EXPECT_EQ(settings.height, 0);
}

TEST_F(LaunchDialogRun, LameButtonDeclines)
{
    // Enter on the focused LAME button presses LAME.
    LaunchSettings settings = runDriven({"key Tab Return"});
    EXPECT_FALSE(settings.accepted);
}

TEST_F(LaunchDialogRun, SpaceOnLameDeclines)
{
    LaunchSettings settings = runDriven({"key Tab space"});
    EXPECT_FALSE(settings.accepted);
}

TEST_F(LaunchDialogRun, CloseBoxDeclines)
{
    // No window manager under Xvfb: run what the close box would run.
    LaunchSettings settings = runScripted("after idle {eval [wm protocol . WM_DELETE_WINDOW]}");
    EXPECT_FALSE(settings.accepted);
}

TEST_F(LaunchDialogRun, CustomEntryKeepsZeroSizeAndClearedFullscreenStaysOff)
{
    LaunchSettings settings = runScripted("after idle {.resolution current 3; .fullscreen invoke; .elite invoke}");
    EXPECT_EQ(settings.width, 0);
    EXPECT_EQ(settings.height, 0);
    EXPECT_FALSE(settings.fullscreen);
    EXPECT_TRUE(settings.accepted);
}

TEST_F(LaunchDialogRun, OffersTheFourEntriesWithTheSecondSelected)
{
    TempDir dir;
    std::filesystem::path out = dir.path() / "dialog.txt";
    runScripted("set f [open {" + out.string()
                + "} w]\n"
                  "puts $f [wm title .]\n"
                  "puts $f [join [.resolution cget -values] |]\n"
                  "puts $f [.resolution current]\n"
                  "puts $f \"$fullscreen $vsync\"\n"
                  "close $f\n"
                  "after idle {.lame invoke}\n");
    EXPECT_EQ(readFile(out),
              "Tavrik\n"
              "1280x720  (we render large pixels)|1920x1080 (\"full\" HD)|"
              "3840x2160 (the TAVRIK experience)|WxH (custom)\n"
              "1\n"
              "1 0\n");
}

TEST_F(LaunchDialogRun, StateCarriesOverToTheNextRun)
{
    LaunchSettings first = runDriven({"key Tab Tab", "type 640x480", "key Tab space Tab space Return"});
    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, 480);
    EXPECT_FALSE(first.fullscreen) << "Fullscreen cleared by space";
    EXPECT_TRUE(first.vsync) << "Vertical sync ticked by space";

    // Second run: the entry "WxH (custom)" reads nothing, vsync left clear stays chosen.
    LaunchSettings second = runScripted("after idle {.resolution current 3; .elite invoke}");
    EXPECT_EQ(second.width, 640);
    EXPECT_EQ(second.height, 480);
    EXPECT_TRUE(second.fullscreen);
    EXPECT_TRUE(second.vsync);
    EXPECT_TRUE(second.accepted);

    LaunchSettings third = runDriven({"key Escape"});
    EXPECT_FALSE(third.accepted);
    EXPECT_EQ(third.width, 640);
}

} // namespace
