/*
 * Drives the logging functions and reads back what they leave behind: console text through gtest's
 * stderr capture, file text from errorlog.txt in the current directory. logFatal ends the process
 * with code 1, so most of its tests run it in a child through EXPECT_EXIT and the parent then
 * reads the file the child wrote. The globals gpuInfo and fatalHook steer it and must be set
 * before the call; SetUp resets the first, while the hook tests clear the second themselves.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/log.h"
#include "test_support.h"

namespace {

// Runs each test in a fresh directory, where "errorlog.txt" lands.
class LogTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // A global outlives a test, so a description set by one test would otherwise begin the
        // next one's file.
        gpuInfo = "None";
    }
};

TEST_F(LogTest, LinesCarryTheirLevelPrefix)
{
    const struct {
        void (*log)(const char*, ...);
        const char* expected;
    } cases[] = {
        {logInfo, "INFO: VSYNC: on\n"},
        {logDebug, "DEBUG: VSYNC: on\n"},
        {logWarning, "WARNING: VSYNC: on\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        c.log("VSYNC: %s", "on");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
}

TEST_F(LogTest, FormatEndingInNewlineGivesAnEmptyLine)
{
    testing::internal::CaptureStderr();
    // The logger adds a line feed of its own, so this message ends in two.
    logInfo("OpenGL %s, GLSL %s\n", "4.5", "4.50");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "INFO: OpenGL 4.5, GLSL 4.50\n\n");
}

TEST_F(LogTest, FatalWritesGpuInfoThenTheMessage)
{
    EXPECT_EXIT(logFatal("Unable to create a %s", "window"), ::testing::ExitedWithCode(1),
                "FATAL: Unable to create a window");
    EXPECT_EQ(readFile("errorlog.txt"), "NoneUnable to create a window");
}

TEST_F(LogTest, FatalAfterAWindowBeginsWithTheGpuDescription)
{
    gpuInfo = "OpenGL: 4.5 Mesa\r\n GLSL:4.50\r\n";
    EXPECT_EXIT(logFatal("boom"), ::testing::ExitedWithCode(1), "FATAL: boom");
    EXPECT_EQ(readFile("errorlog.txt"), "OpenGL: 4.5 Mesa\r\n GLSL:4.50\r\nboom");
}

TEST_F(LogTest, FatalMessageIsCutTo2047CharactersInTheFileOnly)
{
    std::string exact(2047, 'a');
    EXPECT_EXIT(logFatal("%s", exact.c_str()), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(readFile("errorlog.txt"), "None" + exact);

    // 2051 characters: the console shows them through TAIL, while the file keeps the 2047 b's.
    std::string longer = std::string(2047, 'b') + "TAIL";
    EXPECT_EXIT(logFatal("%s", longer.c_str()), ::testing::ExitedWithCode(1), "FATAL: b+TAIL");
    EXPECT_EQ(readFile("errorlog.txt"), "None" + std::string(2047, 'b'));
}

TEST_F(LogTest, FatalStillExitsWhenTheLogCannotBeCreated)
{
    std::filesystem::create_directory("errorlog.txt"); // a directory cannot be opened for writing
    EXPECT_EXIT(logFatal("no file"), ::testing::ExitedWithCode(1), "FATAL: no file");
}

struct HookCalled {
    std::string message;
};

TEST_F(LogTest, FatalHookGetsTheMessageBeforeAnythingIsWritten)
{
    // Throwing leaves logFatal without ending the process, so this test needs no child.
    fatalHook = [](const char* message) { throw HookCalled{message}; };
    try {
        logFatal("missing %s", "mesh");
        ADD_FAILURE() << "logFatal returned";
    } catch (const HookCalled& called) {
        EXPECT_EQ(called.message, "missing mesh");
    }
    fatalHook = nullptr;
    EXPECT_FALSE(std::filesystem::exists("errorlog.txt"));
}

TEST_F(LogTest, FatalHookThatReturnsLeavesTheUsualExit)
{
    fatalHook = [](const char*) {};
    EXPECT_EXIT(logFatal("still fatal"), ::testing::ExitedWithCode(1), "FATAL: still fatal");
    fatalHook = nullptr;
    EXPECT_EQ(readFile("errorlog.txt"), "Nonestill fatal");
}

TEST(NonInteractive, FollowsTheEnvironment)
{
    setenv("RUVON_NONINTERACTIVE", "1", 1);
    EXPECT_TRUE(nonInteractive());
    setenv("RUVON_NONINTERACTIVE", "0", 1);
    EXPECT_FALSE(nonInteractive());
    // The variable outlives this test, so it is left at "1" for whatever runs later in the
    // process.
    setenv("RUVON_NONINTERACTIVE", "1", 1);
}

} // namespace
