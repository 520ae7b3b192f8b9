// The fatal paths of shaders, the preprocessor, the matrix stack and the
// Pipeline, each in a child process that opens its own window when it needs
// GL. The parent never opens one, so forking it is safe.
#include <gtest/gtest.h>

#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "binding/package.h"
#include "display_lock.h"
#include "fsys/fsys.h"
#include "render/mesh.h"
#include "render/pipeline.h"
#include "render/preprocessor.h"
#include "render/shader.h"
#include "render/texture.h"
#include "test_support.h"
#include "window/window.h"

namespace {

const char* const goodSource = minimalShaderSource;

// A 1x1 24-bit BMP.
std::string tinyImage()
{
    // The size field, 58, and the pixel offset, 54, must agree with the array: 14 bytes of file
    // header, 40 of info header and one row of 4.
    const unsigned char bytes[58] = {
        'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                                         // file header
        40,  0,   0,  0, 1, 0, 0, 0, 1, 0, 0,  0, 1, 0, 24, 0, 0,    0,    0,    0, 4, 0, 0, 0, // info header
        0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0x30, 0x20, 0x10, 0, // one pixel, padded to 4 bytes
    };
    // The length is passed because the bytes contain zeros, at which the constructor from a plain
    // C string would stop.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Puts a backslash before each regex metacharacter, so that a message is matched literally:
// "shaders/none.glsl" becomes "shaders/none\.glsl".
std::string escapeRegex(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    // The sizes are compared first, because the unsigned subtraction would wrap around for a text
    // shorter than the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Called inside the cases' functions, so that the window and its GL context belong to the child
// process. The caller must keep the result in a local for as long as it uses GL.
Window openWindow()
{
    return Window(Settings(160, 120, false, false, "ruvon render fatal"));
}

const ScreenSize screen{160, 120};

// A shader loaded from the working directory into a fresh map.
Shader& loadGood(AssetMap<Shader>& shaders)
{
    // The file is given relative to shaders/ and with its extension, while the map's key is the
    // bare name.
    loadShader(shaders, nullptr, "good.glsl");
    return shaders.find("good");
}

// Runs each test in a temporary directory that holds one good shader and one good texture, so that
// a case fails for the reason it names and not for a lack of assets.
class RenderDeathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here still leads to TearDown, which therefore checks whether oldCwd was ever set.
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        displayLock = std::make_unique<DisplayLock>();
        oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        dir.write("shaders/good.glsl", goodSource);
        dir.write("textures/one.bmp", tinyImage());
    }
    void TearDown() override
    {
        // The directory is left before the fixture's members, dir among them, are destroyed.
        if (!oldCwd.empty())
            std::filesystem::current_path(oldCwd);
    }

    // One fatal path: run is executed in the child, and message is the expected text without the
    // "FATAL: " in front of it.
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string message;
    };

    // Runs the case in a child process and checks its exit code, its stderr and the error log it
    // leaves. The child inherits the working directory, so its errorlog.txt is found in dir.
    void expectFatal(const Case& c)
    {
        SCOPED_TRACE(c.name);
        // Otherwise the log of an earlier case could satisfy the check below. A file that does not
        // exist is no error here.
        std::filesystem::remove(dir.path() / "errorlog.txt");
        // The pattern is searched for in the child's stderr. A case that returns, or that dies by
        // a signal, fails as well.
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(1), "FATAL: " + escapeRegex(c.message));
        std::string errorLog = readFile(dir.path() / "errorlog.txt");
        // Only the end is compared, so the log may hold other text before the message.
        EXPECT_TRUE(endsWith(errorLog, c.message)) << errorLog;
    }

    std::unique_ptr<DisplayLock> displayLock;
    TempDir dir;
    std::filesystem::path oldCwd;
};

TEST_F(RenderDeathTest, ShaderFiles)
{
    const Case cases[] = {
        {"unknown name",
         [] {
             Window window = openWindow();
             AssetMap<Shader> shaders;
             loadGood(shaders);
             shaders.find("nope");
         },
         "Requesting non-existent shader 'nope' from ShaderMap"},
        {"missing at load",
         [] {
             Window window = openWindow();
             AssetMap<Shader> shaders;
             loadShader(shaders, nullptr, "none.glsl");
         },
         "Couldn't open file shaders/none.glsl"},
        {"missing at reload",
         [] {
             Window window = openWindow();
             AssetMap<Shader> shaders;
             Shader& shader = loadGood(shaders);
             // The child deletes the file from the directory it shares with the parent, so the
             // cases after this one no longer have it. SetUp writes it anew for the next test.
             std::remove("shaders/good.glsl");
             shader.reload();
         },
         "Couldn't open file shaders/good.glsl for read in updateLastModified"},
        {"missing preprocessor script",
         [] {
             // Tcl wants this call before its other functions are used. The temporary directory
             // has no scripts folder, which is what makes the constructor fail.
             Tcl_FindExecutable(nullptr);
             ShaderPreprocessor preprocessor(Ruvon_Init);
         },
         "Couldn't open file scripts/preprocessor.tcl"},
    };
    for (const Case& c : cases)
        expectFatal(c);
}

TEST_F(RenderDeathTest, MatrixStackAndPipeline)
{
    const std::string emptyTop = "Trying to read top of an empty matrix stack!";
    const Case cases[] = {
        {"pop of an empty stack", [] { MatrixStack().pop(); }, "Trying to pop from an empty matrix stack!"},
        {"top of an empty stack", [] { MatrixStack().top(); }, emptyTop},
        {"pipeline top after clear",
         [] {
             Window window = openWindow();
             Pipeline pipeline(screen);
             pipeline.modelStack.clear();
             pipeline.top();
         },
         emptyTop},
        {"updateUniforms without shader",
         [] {
             Window window = openWindow();
             Pipeline(screen).updateUniforms();
         },
         "Pipeline::updateUniforms called with nullptr shader"},
        {"drawMesh without shader",
         [] {
             Window window = openWindow();
             QuadMesh quad;
             // The expected message names updateUniforms, not drawMesh, since that is where the
             // missing shader is noticed.
             Pipeline(screen).drawMesh(quad, GL_TRIANGLES);
         },
         "Pipeline::updateUniforms called with nullptr shader"},
        {"updateUniforms with an empty stack",
         [] {
             Window window = openWindow();
             AssetMap<Shader> shaders;
             Pipeline pipeline(screen);
             // With a shader set, the check for a null shader cannot be what ends the process.
             pipeline.setShader(&loadGood(shaders));
             pipeline.modelStack.clear();
             pipeline.updateUniforms();
         },
         emptyTop},
        {"uploadUniforms with an empty stack",
         [] {
             Window window = openWindow();
             AssetMap<Shader> shaders;
             Pipeline pipeline(screen);
             pipeline.modelStack.clear();
             // The program is passed in directly, so no shader has to be set on the pipeline to
             // reach the empty stack.
             pipeline.uploadUniforms(*loadGood(shaders).program);
         },
         emptyTop},
        {"setShader with no shader",
         [] {
             Window window = openWindow();
             Pipeline(screen).setShader(nullptr);
         },
         "Pipeline::setShader called with nullptr shader"},
        {"bindTexture without shader",
         [] {
             Window window = openWindow();
             // The image is valid, so that the process gets past loading it and ends in
             // bindTexture.
             Texture texture(true, GL_SRGB8_ALPHA8, "textures/one.bmp");
             Pipeline(screen).bindTexture(texture, "tex");
         },
         "Pipeline::bindTexture called with nullptr shader"},
    };
    for (const Case& c : cases)
        expectFatal(c);
}

} // namespace
