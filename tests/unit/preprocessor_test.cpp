// The shader preprocessor: its own bare interpreter with the package, the
// script contract of process_shader, and shaders built through it.
#include <gtest/gtest.h>

#include <tcl.h>

#include <string>

#include "binding/package.h"
#include "render/preprocessor.h"
#include "render/shader.h"
#include "render_fixture.h"
#include "test_support.h"

namespace {

const char* const goodSource = minimalShaderSource;

// Returns the file's own text, read through the package's File commands.
const char* const readingScript = R"(
proc process_shader {path} {
    set file [new_File $path]
    set text [File_c_str $file]
    delete_File $file
    return $text
}
)";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class PreprocessorTest : public RenderTest {
protected:
    static void SetUpTestSuite()
    {
        Tcl_FindExecutable(nullptr);
        RenderTest::SetUpTestSuite();
    }
    // Writes the script and creates a preprocessor from it, keeping the
    // log lines and what it printed.
    std::unique_ptr<ShaderPreprocessor> create(const std::string& script)
    {
        writeFile("scripts/preprocessor.tcl", script);
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        auto preprocessor = std::make_unique<ShaderPreprocessor>(Ruvon_Init);
        printed = ::testing::internal::GetCapturedStdout();
        log = ::testing::internal::GetCapturedStderr();
        return preprocessor;
    }

    std::string printed;
    std::string log;
};

TEST_F(PreprocessorTest, ReportsTheScriptsCodeAndResult)
{
    auto preprocessor = create("proc process_shader {path} { return $path }\nset done yes\n");
    EXPECT_TRUE(contains(log, "INFO: Initialized ruvon\n")) << log;
    EXPECT_TRUE(contains(log, "DEBUG: prepros code: 0\n")) << log;
    EXPECT_EQ(printed, "preprocessor.tcl result: yes\n");
}

TEST_F(PreprocessorTest, PassesThePathAsOneLiteralWord)
{
    auto preprocessor = create("proc process_shader {path} { return $path }");
    // Braces, brackets, dollars and backslashes all arrive unchanged and run nothing.
    for (const char* path : {"shaders/post.glsl", "shaders/a}b.glsl", "shaders/{x} [exit 3] $y.glsl",
                             "shaders/back\\slash \\\n.glsl", "shaders/} ; exit 4 ; {", ""}) {
        EXPECT_EQ(preprocessor->process(path), path);
    }
}

TEST_F(PreprocessorTest, AnErrorAfterTheProcedureLeavesAWorkingPreprocessor)
{
    auto preprocessor = create("proc process_shader {path} { return \"text of $path\" }\nerror boom\n");
    EXPECT_TRUE(contains(log, "DEBUG: prepros code: 1\n")) << log;
    EXPECT_EQ(printed, "preprocessor.tcl result: boom\n");
    EXPECT_EQ(preprocessor->process("shaders/a.glsl"), "text of shaders/a.glsl");
}

TEST_F(PreprocessorTest, FailingOrMissingCommandGivesItsErrorMessage)
{
    auto failing = create("proc process_shader {path} { error \"cannot read $path\" }");
    EXPECT_EQ(failing->process("shaders/a.glsl"), "cannot read shaders/a.glsl");
    // The result is reset after every call.
    EXPECT_EQ(failing->process("shaders/b.glsl"), "cannot read shaders/b.glsl");

    auto missing = create("error early\nproc process_shader {path} { return $path }");
    EXPECT_EQ(missing->process("shaders/a.glsl"), "invalid command name \"process_shader\"");
}

TEST_F(PreprocessorTest, InterpreterIsBareWithThePackageAndKeepsItsState)
{
    auto preprocessor = create(R"(
set calls 0
proc process_shader {path} {
    global calls
    incr calls
    return [list $calls [info procs unknown] [buildDataPath $path]]
}
)");
    fsys::setAssetSource(fsys::SOURCE_DIR, "data/");
    // No library scripts (no unknown handler), the package's commands, and a
    // counter that lives between calls.
    EXPECT_EQ(preprocessor->process("shaders/a.glsl"), "1 {} data/shaders/a.glsl");
    EXPECT_EQ(preprocessor->process("shaders/a.glsl"), "2 {} data/shaders/a.glsl");
    fsys::setAssetSource(fsys::SOURCE_DIR, "");
}

TEST_F(PreprocessorTest, ShadersAreBuiltFromItsResult)
{
    writeFile("shaders/good.glsl", goodSource);
    AssetMap<Shader> shaders;

    // Returning the path makes the path the source, which cannot compile.
    auto preprocessor = create("proc process_shader {path} { return $path }");
    ::testing::internal::CaptureStderr();
    loadShader(shaders, preprocessor.get(), "good.glsl");
    std::string buildLog = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(buildLog, "INFO: GLSL: VS: ")) << buildLog;
    EXPECT_EQ(shaders.find("good").program->id, 0u);

    // The shader keeps the preprocessor it was given: once that has run a
    // script that reads the file, a reload gives a working program.
    writeFile("scripts/preprocessor.tcl", readingScript);
    ::testing::internal::CaptureStdout();
    preprocessor->reload();
    ::testing::internal::GetCapturedStdout();
    setTime("shaders/good.glsl", 1700000100);
    ::testing::internal::CaptureStderr();
    reloadShaders(shaders);
    buildLog = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(buildLog, "last modified:")) << buildLog;
    EXPECT_TRUE(shaders.find("good").program->usable());
}

} // namespace
