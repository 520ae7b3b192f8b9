// The demo object and its frame on a real window (xvfb-run, llvmpipe) with a
// tiny data tree whose shaders paint one stripe each: the scene dispatch, the
// overlays, the shadow map, the lights and camera, shader reload.
#include <gtest/gtest.h>

#include <tcl.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "audio/song.h"
#include "audio_files.h"
#include "binding/package.h"
#include "demo/karvelin.h"
#include "demo_data.h"
#include "render/assets.h"
#include "render/fbo.h"
#include "render/math.h"
#include "render_fixture.h"

namespace {

struct Rgb {
    int r, g, b;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

bool near(const Rgb& a, const Rgb& b)
{
    return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
}

// What the empty pixels' shading paints where no geometry was drawn.
const Rgb empty{64, 64, 64};

class DemoTest : public RenderTest {
protected:
    static void SetUpTestSuite()
    {
        Tcl_FindExecutable(nullptr);
        RenderTest::SetUpTestSuite();
        if (window)
            initializeSystem();
    }
    static void TearDownTestSuite()
    {
        if (window)
            cleanupSystem();
        RenderTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        RenderTest::SetUp();
        if (IsSkipped())
            return;
        demodata::writeTree(dir.path());
        const ToneFormat wav{"WAV", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2};
        std::filesystem::create_directories("music");
        ASSERT_TRUE(writeMusicFile("music/tune.wav", wav, 4410));
        song = std::make_unique<Song>("music/tune.wav", 120.0);
    }
    void TearDown() override
    {
        song.reset();
        RenderTest::TearDown();
    }

    // A post shader that halves the picture, newer than the one loaded.
    void writeHalvingPost()
    {
        std::string source = demodata::postSource;
        source.replace(source.find("* (1.0 - p_dim)"), 15, "* 0.5");
        writeFile("shaders/post.glsl", source, 1800000000);
    }

    std::unique_ptr<Karvelin> createDemo()
    {
        return std::unique_ptr<Karvelin>(static_cast<Karvelin*>(createDemoObject(*window, *song, Ruvon_Init)));
    }

    // Camera and light 0 that give a proper view; the stripes ignore them.
    static ParameterMap frameParameters(float scene)
    {
        return {{"scene", scene}, {"camdist", 10.0f}, {"targetheight", 1.0f}, {"light_y", 20.0f}, {"light_x", 5.0f}};
    }

    // Screen pixel at normalised device coordinates (x, y) of the back buffer.
    static Rgb screenPixel(float x, float y)
    {
        const int px = static_cast<int>((x + 1.0f) / 2.0f * window->getSettings().width);
        const int py = static_cast<int>((y + 1.0f) / 2.0f * window->getSettings().height);
        unsigned char rgba[4] = {};
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(px, py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2]};
    }

    static float stripeCentre(int stripe) { return -1.0f + (stripe + 0.5f) * 2.0f / demodata::stripeCount; }
    static Rgb stripeColour(int stripe) { return screenPixel(stripeCentre(stripe), -0.5f); }
    static Rgb overlayColour() { return screenPixel(0.0f, 0.75f); }

    // Depth of the shadow map at the same place of each stripe.
    static std::array<float, demodata::stripeCount> shadowDepths(const FBO& shadowMap)
    {
        std::vector<float> depth(size_t(shadowMap.width) * shadowMap.height);
        glBindTexture(GL_TEXTURE_2D, shadowMap.getTexture(0));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        std::array<float, demodata::stripeCount> result{};
        const int row = shadowMap.height / 4;
        for (int s = 0; s < demodata::stripeCount; ++s) {
            const int column = static_cast<int>((stripeCentre(s) + 1.0f) / 2.0f * shadowMap.width);
            result[s] = depth[size_t(row) * shadowMap.width + column];
        }
        return result;
    }

    std::unique_ptr<Song> song;
};

Rgb stripeOf(int stripe)
{
    const demodata::GeometryShader& s = demodata::geometryShaders[stripe];
    return {s.red, s.green, s.blue};
}

// Stripes: 0 geometry, 1 geometry_distort, 2 geometry_sky, 3 geometry_face,
// 4 geometry_arcs, 5 geometry_titan_bg.
struct SceneCase {
    float scene;
    std::vector<int> drawn;    // stripes on the screen
    std::vector<int> shadowed; // stripes in the shadow map (depth of the far faces)
    Rgb overlay;
};

const float nan = std::numeric_limits<float>::quiet_NaN();
const Rgb credits{255, 0, 0};
const Rgb logo1{0, 255, 0};
const Rgb logo1And2{0, 127, 128};

TEST_F(DemoTest, SceneDispatchOverlaysAndShadowMap)
{
    const SceneCase cases[] = {
        // Statue: the sky, then the statues; the scene's depth clear wipes the sky from the shadow map.
        {0.0f, {0, 2}, {0}, empty},
        {0.5f, {0, 2}, {0}, credits},
        {0.99f, {0, 2}, {0}, empty},
        {1.0f, {}, {}, logo1},
        {1.25f, {}, {}, logo1},
        {1.5f, {}, {}, logo1And2},
        {std::nextafter(2.0f, 0.0f), {}, {}, logo1},
        // Procession with the frame's shader, from exactly 2 on "geometry_distort".
        {2.0f, {1}, {1}, empty},
        {3.0f, {3, 4}, {3, 4}, empty},
        {3.99f, {3, 4}, {3, 4}, empty},
        // Face: no depth clear in the shadow pass, so the titans stay in the map.
        {4.0f, {3, 5}, {3, 5}, empty},
        {100.0f, {3, 5}, {3, 5}, empty},
        {-0.5f, {}, {}, empty},
        {nan, {}, {}, empty},
    };
    for (const SceneCase& c : cases) {
        SCOPED_TRACE("scene " + std::to_string(c.scene));
        auto demo = createDemo();
        demo->render(0.0f, frameParameters(c.scene));
        EXPECT_EQ(glGetError(), GL_NO_ERROR);

        const auto depths = shadowDepths(*demo->shadowMap);
        for (int s = 0; s < demodata::stripeCount; ++s) {
            const bool drawn = std::find(c.drawn.begin(), c.drawn.end(), s) != c.drawn.end();
            const bool shadowed = std::find(c.shadowed.begin(), c.shadowed.end(), s) != c.shadowed.end();
            const Rgb expected = drawn ? stripeOf(s) : empty;
            EXPECT_TRUE(near(stripeColour(s), expected))
                << "stripe " << s << ": " << stripeColour(s) << " expected " << expected;
            EXPECT_FLOAT_EQ(depths[s], shadowed ? 0.75f : 1.0f) << "stripe " << s;
        }
        EXPECT_TRUE(near(overlayColour(), c.overlay)) << overlayColour() << " expected " << c.overlay;
    }
}

// Where no scene draws, the uniforms show which geometry shader the frame prepared.
TEST_F(DemoTest, GeometryShaderSwitchesAtTwo)
{
    struct Case {
        float scene;
        const char* prepared;
        const char* untouched;
    };
    const Case cases[] = {
        {1.5f, "geometry", "geometry_distort"},
        {std::nextafter(2.0f, 0.0f), "geometry", "geometry_distort"},
        {nan, "geometry", "geometry_distort"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        auto demo = createDemo();
        demo->render(0.0f, frameParameters(c.scene));
        auto sampler = [&](const char* shader, const char* name) {
            GLuint program = demo->assets.shaders.find(shader).program->id;
            GLint value = -1;
            glGetUniformiv(program, glGetUniformLocation(program, name), &value);
            return value;
        };
        EXPECT_EQ(sampler(c.prepared, "tex"), 1);
        EXPECT_EQ(sampler(c.prepared, "emitMap"), 20);
        EXPECT_EQ(sampler(c.untouched, "tex"), 0);
        EXPECT_EQ(sampler(c.untouched, "emitMap"), 0);
    }
}

// p_ parameters reach the post shader and, set at the start of the frame, the overlay shader.
TEST_F(DemoTest, ParametersReachPostAndOverlay)
{
    auto demo = createDemo();
    ParameterMap parameters = frameParameters(0.5f);
    parameters["p_dim"] = 0.5f;
    demo->render(0.0f, parameters);
    EXPECT_TRUE(near(stripeColour(0), Rgb{128, 0, 0})) << stripeColour(0);
    EXPECT_TRUE(near(overlayColour(), Rgb{128, 0, 0})) << overlayColour();
}

// The frame's end state: default framebuffer, depth test on, blending off, back faces culled.
TEST_F(DemoTest, FrameLeavesFixedState)
{
    auto demo = createDemo();
    for (float scene : {0.0f, 1.5f, 4.0f}) {
        demo->render(0.0f, frameParameters(scene));
        GLint framebuffer = -1, cull = -1, depthFunc = -1, front = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
        glGetIntegerv(GL_CULL_FACE_MODE, &cull);
        glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
        glGetIntegerv(GL_FRONT_FACE, &front);
        EXPECT_EQ(framebuffer, 0);
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
        EXPECT_EQ(cull, GL_BACK);
        EXPECT_EQ(depthFunc, GL_LESS);
        EXPECT_EQ(front, GL_CCW);
        // Reset at the end: the next frame starts from one identity and unit 10.
        EXPECT_EQ(demo->pipeline->modelStack.size(), 1u);
        EXPECT_EQ(demo->pipeline->nextTextureUnit, 10);
    }
}

// Nothing drawn (scene 1.25), so the lights, projection and view are the frame's own.
TEST_F(DemoTest, LightsProjectionAndCamera)
{
    const float quarter = static_cast<float>(M_PI / 2);
    struct Case {
        float time;
        vec3 position;
    };
    const Case cases[] = {
        {0.0f, {8.0f, 5.0f, 0.0f}},
        {quarter, {8.0f * float(std::cos(double(quarter))), 5.0f, 8.0f * float(std::sin(double(quarter)))}},
    };
    auto demo = createDemo();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        demo->pipeline->lights[1].falloff = 3.0f;
        demo->pipeline->lights[5].enabled = true;
        ParameterMap parameters =
            {{"scene", 1.25f},         {"light_x", 3.0f},        {"light_y", 4.0f}, {"light_z", 0.0f},
             {"light_target_y", 4.0f}, {"light_falloff", 0.25f}, {"camx", 1.0f},    {"camy", 2.0f},
             {"camz", 3.0f},           {"camdist", 10.0f},       {"rot", 0.0f},     {"targetheight", 1.0f},
             {"targetz", -2.0f}};
        demo->render(c.time, parameters);
        const auto& lights = demo->pipeline->lights;

        EXPECT_EQ(lights[0].position.x, 3.0f);
        EXPECT_EQ(lights[0].direction.x, -1.0f); // (-3, 0, 0) normalised
        EXPECT_EQ(lights[0].direction.y, 0.0f);
        EXPECT_EQ(lights[0].falloff, 0.25f);
        EXPECT_TRUE(lights[0].enabled);

        EXPECT_EQ(lights[1].position.x, c.position.x);
        EXPECT_EQ(lights[1].position.y, 5.0f);
        EXPECT_EQ(lights[1].position.z, c.position.z);
        EXPECT_NEAR(lights[1].position.x * lights[1].direction.x + lights[1].position.z * lights[1].direction.z
                        + 5.0f * lights[1].direction.y,
                    -std::sqrt(89.0f), 1e-4f); // points at the origin
        EXPECT_EQ(lights[1].color.y, 1.0f);
        EXPECT_EQ(lights[1].falloff, 3.0f);
        EXPECT_TRUE(lights[1].enabled);
        for (int i = 2; i <= 4; ++i)
            EXPECT_FALSE(lights[i].enabled) << i;
        EXPECT_TRUE(lights[5].enabled);

        const mat4 projection = perspective(60.0f, 16.0f / 9.0f, 1.0f, 300.0f);
        const mat4 view = lookAt({11.0f, 2.0f, 3.0f}, {0.0f, 1.0f, -2.0f}, {0.0f, 1.0f, 0.0f});
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(demo->pipeline->projection.m[i], projection.m[i]) << i;
            EXPECT_EQ(demo->pipeline->view.m[i], view.m[i]) << i;
        }
    }
    EXPECT_NEAR(demo->pipeline->lights[1].position.x, 0.0f, 1e-5f);
    EXPECT_NEAR(demo->pipeline->lights[1].position.z, 8.0f, 1e-5f);
}

// An empty map still gives a frame: scene 0 and light 0 at the origin with a zero direction.
TEST_F(DemoTest, EmptyParameterMap)
{
    auto demo = createDemo();
    demo->render(0.0f, {});
    const Light& light = demo->pipeline->lights[0];
    EXPECT_EQ(light.direction.x, 0.0f);
    EXPECT_EQ(light.direction.y, 0.0f);
    EXPECT_EQ(light.direction.z, 0.0f);
    EXPECT_TRUE(near(stripeColour(0), stripeOf(0))) << stripeColour(0);
    EXPECT_TRUE(near(stripeColour(2), stripeOf(2))) << stripeColour(2);
}

TEST_F(DemoTest, ReloadAssetsRebuildsEditedShaderOnly)
{
    auto demo = createDemo();
    demo->render(0.0f, frameParameters(2.0f));
    ASSERT_TRUE(near(stripeColour(1), stripeOf(1)));
    const GLuint shadingProgram = demo->assets.shaders.find("shading").program->id;

    writeHalvingPost();
    demo->reloadAssets();
    demo->render(0.0f, frameParameters(2.0f));
    EXPECT_TRUE(near(stripeColour(1), Rgb{0, 128, 0})) << stripeColour(1);
    EXPECT_EQ(demo->assets.shaders.find("shading").program->id, shadingProgram);
}

TEST_F(DemoTest, AssetsLoadedAndReleasedWithTheDemo)
{
    GLuint texture = 0, program = 0, vertexArray = 0;
    {
        auto demo = createDemo();
        const Assets& assets = demo->assets;
        EXPECT_EQ(demo->getAssets(), &demo->assets);
        EXPECT_NE(assets.preprocessor, nullptr);
        EXPECT_EQ(assets.shaders.size(), 16u); // ten, five depth-only forms and the empty pixels' shading
        EXPECT_EQ(assets.meshes.size(), 6u);   // four files, "tetra" and "quad"
        EXPECT_EQ(assets.textures.size(), 11u);
        EXPECT_EQ(demo->geometryBuffer->textureCount, 5);
        EXPECT_EQ(demo->geometryBuffer->width, window->getSettings().width);
        EXPECT_EQ(demo->colorBuffer->height, window->getSettings().height);
        EXPECT_EQ(demo->pipeline->screen.width, window->getSettings().width);
        EXPECT_EQ(demo->pipeline->screen.height, window->getSettings().height);
        EXPECT_EQ(demo->shadowMap->width, 1024);
        EXPECT_EQ(demo->shadowMap->height, 1024);
        texture = assets.textures.find("white").id.get();
        program = assets.shaders.find("post").program->id;
        vertexArray = assets.meshes.find("quad").buffers.vertexArray.get();
        ASSERT_TRUE(glIsTexture(texture));
        ASSERT_TRUE(glIsProgram(program));
        ASSERT_TRUE(glIsVertexArray(vertexArray));
    }
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_FALSE(glIsProgram(program));
    EXPECT_FALSE(glIsVertexArray(vertexArray));
}

// Two demos alive at once: a reload in one leaves the other's shaders as they
// were, and the end of one takes nothing from the other.
TEST_F(DemoTest, TwoDemosHaveTheirOwnAssets)
{
    auto first = createDemo();
    auto second = createDemo();
    EXPECT_NE(first->assets.preprocessor.get(), second->assets.preprocessor.get());
    EXPECT_NE(&first->assets.shaders.find("post"), &second->assets.shaders.find("post"));

    writeHalvingPost();
    first->reloadAssets();
    first->render(0.0f, frameParameters(2.0f));
    EXPECT_TRUE(near(stripeColour(1), Rgb{0, 128, 0})) << stripeColour(1);
    second->render(0.0f, frameParameters(2.0f));
    EXPECT_TRUE(near(stripeColour(1), stripeOf(1))) << stripeColour(1);

    first.reset();
    second->render(0.0f, frameParameters(0.0f));
    EXPECT_TRUE(near(stripeColour(0), stripeOf(0)));
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
}

// The program reads the first demo's meshes and images before its window
// opens, from where the main script will take its assets. A demo made with
// another asset source reads its own files: it never draws someone else's.
TEST_F(DemoTest, StartUpReadAheadOfAnotherSourceIsNotTaken)
{
    demodata::writeTree(dir.path() / "elsewhere");
    demodata::writeText(dir.path() / "elsewhere/meshes/face.obj",
                        demodata::meshSource + std::string("f 3/1/1 2/1/1 1/1/1\n"));
    demodata::writeImage(dir.path() / "elsewhere/textures/white.png", 0, 0, 0, 255);
    readAheadForFirstDemo("elsewhere/");

    auto demo = createDemo();
    EXPECT_EQ(demo->assets.meshes.find("face").indexCount, 12);
    const Texture& white = demo->assets.textures.find("white");
    GLint width = 0, height = 0;
    glBindTexture(GL_TEXTURE_2D, white.id.get());
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    std::vector<unsigned char> pixels(size_t(width) * size_t(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(pixels[0], 255);
}

} // namespace
