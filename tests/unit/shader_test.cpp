// Shader programs, the shader map, "p_" parameters and hot reload on a real
// GL context and real files.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <string>

#include "render/shader.h"
#include "render_fixture.h"
#include "test_support.h"

namespace {

// Feeds small GLSL sources, some good and some deliberately bad, through building, loading,
// reloading and parameter setting. Results are checked three ways: the fields of the objects,
// queries to GL itself, and the text captured from stderr. Each source holds both stages in one
// string, separated by the VERT_SHADER and FRAG_SHADER guards. Most tests use the fixture, which
// writes a file, loads it into a map and finds the entry again by its base name. Some expectations
// compare the whole log, so changing a message or adding one breaks them.
const char* const goodSource = minimalShaderSource;

// Both stages compile; the fragment stage has no main, which only the link finds.
const char* const unlinkableSource = R"(
#ifdef VERT_SHADER
layout(location = 0) in vec4 position;
void main() { gl_Position = position; }
#endif
#ifdef FRAG_SHADER
out vec4 color;
void helper() { color = vec4(1.0); }
#endif
)";

// Only the vertex stage is wrong (an undeclared name), so a failure here can be pinned to that
// stage.
const char* const brokenSource = R"(
#ifdef VERT_SHADER
void main() { gl_Position = undefinedThing; }
#endif
#ifdef FRAG_SHADER
out vec4 color;
void main() { color = vec4(1.0); }
#endif
)";

// Uniforms for setParams; all of them used, so none is optimised away.
const char* const paramSource = R"(
#ifdef VERT_SHADER
layout(location = 0) in vec4 position;
void main() { gl_Position = position; }
#endif
#ifdef FRAG_SHADER
uniform float p_x;
uniform float p_;
uniform float P_x;
uniform float xp_;
uniform float p_long_name;
out vec4 color;
void main() { color = vec4(p_x + p_ + P_x + xp_ + p_long_name); }
#endif
)";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Reads the value back from GL. A name the program lacks is reported but does not stop the test;
// GL then leaves the preset -1 in place.
float uniformValue(GLuint program, const char* name)
{
    GLint location = glGetUniformLocation(program, name);
    EXPECT_NE(location, -1) << name;
    float value = -1.0f;
    glGetUniformfv(program, location, &value);
    return value;
}

class ShaderTest : public RenderTest {
protected:
    // Loads shaders/<name>.glsl written with source, returning the log of the load.
    std::string load(const std::string& name, const std::string& source)
    {
        writeFile("shaders/" + name + ".glsl", source);
        ::testing::internal::CaptureStderr();
        // The bare file name is passed because loadShader puts "shaders/" in front itself, while
        // writeFile above needs the whole path.
        loadShader(shaders, nullptr, name + ".glsl");
        return ::testing::internal::GetCapturedStderr();
    }
    // The entry must already have been loaded. Only the reload is captured, so callers can compare
    // the log with a single line.
    std::string reload(const std::string& name)
    {
        ::testing::internal::CaptureStderr();
        shaders.find(name).reload();
        return ::testing::internal::GetCapturedStderr();
    }

    // GoogleTest creates a new fixture for each test, so no entries carry over from one test to
    // the next.
    AssetMap<Shader> shaders;
};

TEST_F(ShaderTest, BuildsOrReportsEachStage)
{
    struct Case {
        const char* name;
        std::string source;
        // A step that was never reached keeps its flag true. A failed vertex stage therefore gives
        // false, true, true, and only the log shows that the later steps did not run.
        bool vertex, fragment, linked;
        const char* logged;    // a line the build must log
        const char* notLogged; // a stage that must not have been tried
    };
    // In "fragment" the bad line sits inside the guard, so the vertex stage still compiles. In
    // "versioned" the extra line is outside the guards, yet only the vertex flag falls, because
    // building stops at the first failure.
    const Case cases[] = {
        {"good", goodSource, true, true, true, nullptr, nullptr},
        {"vertex", brokenSource, false, true, true, "INFO: GLSL: VS: ", "GLSL: FS:"},
        {"fragment", "#ifdef FRAG_SHADER\nnonsense;\n#endif\n" + std::string(goodSource), true, false, true,
         "INFO: GLSL: FS: ", "GLSL: LINK:"},
        {"unlinkable", unlinkableSource, true, true, false, "INFO: GLSL: LINK: ", nullptr},
        // The system's version line comes first; a second one is an error.
        {"versioned", "#version 330\n" + std::string(goodSource), false, true, true, "INFO: GLSL: VS: ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        ShaderProgram program(c.source);
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(program.vertexCompiled, c.vertex);
        EXPECT_EQ(program.fragmentCompiled, c.fragment);
        EXPECT_EQ(program.linked, c.linked);
        bool usable = c.vertex && c.fragment && c.linked;
        EXPECT_EQ(program.usable(), usable);
        if (usable) {
            EXPECT_NE(program.id, 0u);
            GLint status = GL_FALSE;
            glGetProgramiv(program.id, GL_LINK_STATUS, &status);
            EXPECT_EQ(status, GL_TRUE);
        } else {
            EXPECT_EQ(program.id, 0u);
        }
        if (c.logged) {
            EXPECT_TRUE(contains(log, c.logged)) << log;
        }
        if (c.notLogged) {
            EXPECT_FALSE(contains(log, c.notLogged)) << log;
        }
        // Checked on each turn, so that a GL error is blamed on the case that caused it. A failed
        // compile or link shows in the status, not here.
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

TEST_F(ShaderTest, DestroyingAProgramDeletesIt)
{
    GLuint id = 0;
    {
        ShaderProgram program(goodSource);
        id = program.id;
        // Without this check, an id that was never a program would pass the last expectation. The
        // program is also never made current, since GL keeps a deleted program alive while it is
        // in use.
        ASSERT_TRUE(glIsProgram(id));
    }
    EXPECT_FALSE(glIsProgram(id));
}

TEST_F(ShaderTest, LoadStoresUnderBaseNameAndReturnsTheEntrysProgram)
{
    writeFile("shaders/geometry_sky.glsl", goodSource);
    ::testing::internal::CaptureStderr();
    ShaderProgram& program = loadShader(shaders, nullptr, "geometry_sky.glsl");
    std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(contains(log, "INFO: Loading shader: shaders/geometry_sky.glsl\n")) << log;
    Shader& shader = shaders.find("geometry_sky");
    // Compares addresses: the returned reference is the very object the entry owns, not a copy.
    EXPECT_EQ(&program, shader.program.get());
    EXPECT_TRUE(program.usable());
    EXPECT_EQ(shader.path, "shaders/geometry_sky.glsl");
    EXPECT_EQ(shader.file->getFilePath(), "shaders/geometry_sky.glsl");
}

// Even after a failed build the entry exists and its program pointer can be followed; an id of 0
// marks it unusable.
TEST_F(ShaderTest, FailedBuildIsStoredUnusable)
{
    load("broken", brokenSource);
    EXPECT_EQ(shaders.find("broken").program->id, 0u);
    load("unlinkable", unlinkableSource);
    EXPECT_EQ(shaders.find("unlinkable").program->id, 0u);
}

TEST_F(ShaderTest, SameBaseNameReplacesTheEntryInPlace)
{
    writeFile("shaders/a.glsl", goodSource);
    writeFile("shaders/a.frag", paramSource);
    loadShader(shaders, nullptr, "a.glsl");
    Shader& held = shaders.find("a");
    GLuint first = held.program->id;
    loadShader(shaders, nullptr, "a.frag");

    EXPECT_EQ(shaders.size(), 1u);
    // Whoever held the entry (a pipeline between two draws) has the new one.
    EXPECT_EQ(&shaders.find("a"), &held);
    EXPECT_EQ(held.path, "shaders/a.frag");
    EXPECT_EQ(held.file->getFilePath(), "shaders/a.frag");
    EXPECT_NE(held.program->location("p_x"), -1);
    // GL may hand out a freed name again, so this relies on the new program being created before
    // the old one is deleted.
    EXPECT_FALSE(glIsProgram(first));
}

// The steps build on each other: each later write carries a higher time than the last one seen,
// from 1700000100 up to 1700000400.
TEST_F(ShaderTest, ReloadFollowsTheFileTime)
{
    const std::string path = "shaders/hot.glsl";
    load("hot", goodSource);
    Shader& shader = shaders.find("hot");
    // Kept for comparing addresses. Once a rebuild has replaced the program this pointer dangles,
    // which is why the id is copied out beforehand.
    ShaderProgram* original = shader.program.get();

    // Same time: nothing happens.
    std::string log = reload("hot");
    EXPECT_EQ(log, "INFO: Reload: shaders/hot.glsl not modified, skipping\n");
    EXPECT_EQ(shader.program.get(), original);

    // An older time is not an edit either.
    setTime(path, 1600000000);
    log = reload("hot");
    EXPECT_TRUE(contains(log, "not modified, skipping")) << log;
    EXPECT_EQ(shader.program.get(), original);

    // Touched with the same contents: rebuilt, and the old program deleted.
    GLuint originalId = original->id;
    setTime(path, 1700000100);
    log = reload("hot");
    // The log prints the file clock's own count, so the Unix seconds are converted before
    // comparing.
    std::string expectedTime = std::to_string(fsys::fileTimeFromUnix(1700000100, 0));
    EXPECT_EQ(log, "INFO: Reload: shaders/hot.glsl last modified: " + expectedTime + "\n");
    ASSERT_NE(shader.program.get(), original);
    EXPECT_TRUE(shader.program->usable());
    EXPECT_FALSE(glIsProgram(originalId));
    EXPECT_EQ(shader.file->lastModified, fsys::fileTimeFromUnix(1700000100, 0));

    // A broken edit keeps the program in use, then counts as seen.
    ShaderProgram* rebuilt = shader.program.get();
    writeFile(path, brokenSource, 1700000200);
    log = reload("hot");
    EXPECT_TRUE(contains(log, "INFO: GLSL: VS: ")) << log;
    EXPECT_TRUE(contains(log, "INFO: Reload: shaders/hot.glsl compilation failed\n")) << log;
    EXPECT_EQ(shader.program.get(), rebuilt);
    EXPECT_TRUE(glIsProgram(rebuilt->id));
    log = reload("hot");
    EXPECT_EQ(log, "INFO: Reload: shaders/hot.glsl not modified, skipping\n");

    // A program that does not link is a failed build as well.
    writeFile(path, unlinkableSource, 1700000300);
    log = reload("hot");
    EXPECT_TRUE(contains(log, "INFO: GLSL: LINK: ")) << log;
    EXPECT_TRUE(contains(log, "INFO: Reload: shaders/hot.glsl compilation failed\n")) << log;
    EXPECT_EQ(shader.program.get(), rebuilt);

    // The next good edit is picked up with its new contents.
    writeFile(path, paramSource, 1700000400);
    log = reload("hot");
    EXPECT_TRUE(contains(log, "last modified:")) << log;
    EXPECT_NE(glGetUniformLocation(shader.program->id, "p_x"), -1);
}

TEST_F(ShaderTest, ReloadRepairsAShaderThatFailedAtLoad)
{
    // The failed load still records the file and its time, so the later time below is enough to
    // trigger a rebuild.
    load("late", brokenSource);
    writeFile("shaders/late.glsl", goodSource, 1700000500);
    reload("late");
    EXPECT_TRUE(shaders.find("late").program->usable());
}

TEST_F(ShaderTest, ReloadShadersVisitsEveryEntry)
{
    load("one", goodSource);
    load("two", goodSource);
    setTime("shaders/two.glsl", 1700000600);
    ::testing::internal::CaptureStderr();
    reloadShaders(shaders);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "INFO: Reload: shaders/one.glsl not modified, skipping\n")) << log;
    EXPECT_TRUE(contains(log, "INFO: Reload: shaders/two.glsl last modified: ")) << log;
}

TEST_F(ShaderTest, SetParamsSetsOnlyPrefixedUniformsTheProgramHas)
{
    load("params", paramSource);
    Shader& shader = shaders.find("params");
    GLuint id = shader.program->id;
    glUseProgram(id);
    // Only p_x and p_long_name may take effect. A bare "p_" has nothing after the prefix, "P_x"
    // differs in case, "xp_" has it in the wrong place, and p_absent is not in the program.
    shader.setParams({{"p_x", 1.5f},
                      {"p_", 2.0f},
                      {"P_x", 3.0f},
                      {"xp_", 4.0f},
                      {"p_long_name", 5.0f},
                      {"p_absent", 6.0f},
                      {"scene", 7.0f}});
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    struct Expected {
        const char* name;
        float value;
    };
    // Linking sets uniforms to zero, so 0.0 here means the value was never written.
    for (Expected e : {Expected{"p_x", 1.5f}, Expected{"p_", 0.0f}, Expected{"P_x", 0.0f}, Expected{"xp_", 0.0f},
                       Expected{"p_long_name", 5.0f}})
        EXPECT_EQ(uniformValue(id, e.name), e.value) << e.name;

    // An entry without a usable program sets nothing, on no program.
    load("broken", brokenSource);
    // The params program is still current, so a stray write of 9.0 could land in its p_x; the 1.5
    // below shows that none did.
    shaders.find("broken").setParams({{"p_x", 9.0f}});
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(uniformValue(id, "p_x"), 1.5f);
    glUseProgram(0);
}

} // namespace
