// The four scenes on a real GL context with tiny assets of the names they
// use: every draw is recorded with its mesh, shader, model matrix and the
// textures its samplers see, and compared with positions worked out here.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "demo/blocks.h"
#include "demo/scenes.h"
#include "render/assets.h"
#include "render/fbo.h"
#include "render/pipeline.h"
#include "render_fixture.h"

namespace {

// Draws land outside the clip volume: the scenes' own depth clears are then
// the only writes to the depth buffer. Every uniform stays in use.
std::string shaderSource(bool withTex, bool withEmitMap)
{
    // Both stages share this one source and are told apart by the VERT_SHADER and FRAG_SHADER
    // defines. A sampler that is left out has no uniform location, which the recorded draws show
    // as unit -1.
    std::string source = "uniform mat4 modelMatrix;\nuniform float p_beat;\n";
    if (withTex)
        source += "uniform sampler2D tex;\n";
    if (withEmitMap)
        source += "uniform sampler2D emitMap;\n";
    source += R"(
#ifdef VERT_SHADER
layout(location = 0) in vec4 position;
void main() { gl_Position = vec4(3.0, 3.0, 0.0, 1.0) + 0.0 * (modelMatrix * position); }
#endif
#ifdef FRAG_SHADER
out vec4 color;
void main()
{
    color = vec4(p_beat);
)";
    if (withTex)
        source += "    color += texture(tex, vec2(0.5));\n";
    if (withEmitMap)
        source += "    color += texture(emitMap, vec2(0.5));\n";
    source += "}\n#endif\n";
    return source;
}

// A 1x1 24-bit BMP.
std::string tinyImage()
{
    const unsigned char bytes[58] = {
        'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,    1,    0,    24,
        0,   0,   0,  0, 0, 4, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30, 0x20, 0x10, 0,
    };
    // The explicit length keeps the zero bytes, which would otherwise end the string early.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// One triangle whose three corners share a texture coordinate and a normal. OBJ indices start at
// 1.
const char* const tinyObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\n";

// loadAssets expects exactly as many textures and meshes as these two lists have names, 8 and 5,
// so a new name needs a new count there.
const char* const textureNames[] = {"white", "black", "huslight", "a1", "a2", "a3", "titans4b", "adfaces"};
const char* const meshNames[] = {"quad", "shape", "demohus", "titans4b", "face"};

// What one draw call saw, copied at the moment of the call, because the scene goes on changing the
// matrix stack and the sampler uniforms afterwards.
struct Draw {
    std::string mesh;
    std::string shader;
    mat4 model;
    int texUnit = -1; // -1: the shader has no such sampler
    int emitUnit = -1;
    std::string texTexture;
    std::string emitTexture;
};

// The first index is the column, so the translation is in column 3. This is where the matrix puts
// the mesh's own origin.
vec3 origin(const mat4& m)
{
    return {m[3][0], m[3][1], m[3][2]};
}

void expectVec3(vec3 actual, vec3 expected, const std::string& what, float tolerance = 0.0f)
{
    // A tolerance of exactly zero asks for equal values. The tests use it where the expected
    // numbers can be formed without a rounding difference.
    if (tolerance == 0.0f) {
        EXPECT_EQ(actual.x, expected.x) << what;
        EXPECT_EQ(actual.y, expected.y) << what;
        EXPECT_EQ(actual.z, expected.z) << what;
    } else {
        EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
        EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
        EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
    }
}

void expectMatrixNear(const mat4& actual, const mat4& expected, float tolerance, const std::string& what)
{
    // With a tolerance of 0 this demands equal elements, since the difference itself must then be
    // 0.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << what << " element " << i;
}

mat4 scaled(float s)
{
    return scale(identity(), {s, s, s});
}

const ScreenSize screen{320, 240};

// Loads the assets for each test and registers itself as the draw observer. A test calls
// enterScene, then a scene function, and reads the result from draws, the pipeline and the
// shaders' uniforms.
class SceneTest : public RenderTest, public DrawObserver {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        // The skip in RenderTest::SetUp returns from that function only, so without this check the
        // code below would go on to load assets with no GL context.
        if (!window)
            return;
        writeShaders(true);
        for (const char* name : textureNames)
            writeFile(std::string("textures/") + name + ".bmp", tinyImage());
        for (const char* name : meshNames)
            writeFile(std::string("meshes/") + name + ".obj", tinyObj);
        loadAssets();
        drawObserver = this;
    }
    void TearDown() override
    {
        // drawObserver outlives the fixture, so it must not keep pointing at it.
        drawObserver = nullptr;
        // The window and its context are shared by the suite, so a program left current would
        // carry over into the next test.
        glUseProgram(0);
        RenderTest::TearDown();
    }

    // Writes the six shaders with just the samplers that each should have. The sky has no "tex",
    // and the face and titan background shaders have no "emitMap", so their draws record -1 for
    // that unit.
    void writeShaders(bool skyHasEmitMap)
    {
        writeFile("shaders/geometry_sky.glsl", shaderSource(false, skyHasEmitMap));
        writeFile("shaders/geometry.glsl", shaderSource(true, true));
        writeFile("shaders/geometry_distort.glsl", shaderSource(true, true));
        writeFile("shaders/geometry_arcs.glsl", shaderSource(true, true));
        writeFile("shaders/geometry_face.glsl", shaderSource(true, false));
        writeFile("shaders/geometry_titan_bg.glsl", shaderSource(true, false));
    }
    // Loaded again, every asset is replaced in place.
    void loadAssets()
    {
        for (const char* name :
             {"geometry_sky", "geometry", "geometry_distort", "geometry_arcs", "geometry_face", "geometry_titan_bg"}) {
            ASSERT_TRUE(loadShader(assets.shaders, nullptr, std::string(name) + ".glsl").usable()) << name;
        }
        // The returned counts must equal the lengths of textureNames and meshNames.
        ASSERT_EQ(loadTextures(assets.textures), 8);
        ASSERT_EQ(loadMeshes(assets.meshes), 5);
    }

    // What the frame hands a scene: its geometry shader current with the
    // parameters, "tex" on unit 1, "emitMap" on 20, units from 10 free, and
    // lights that the scenes must only partly overwrite.
    void enterScene(Pipeline& pipeline, const char* geometryShader, bool shadowPass)
    {
        pipeline.reset();
        // In the shadow pass a scene finds a second entry on the stack, so it is also tried at a
        // different stack depth.
        if (shadowPass)
            pipeline.modelStack.pushIdentity();
        // The values differ from light to light, so that a write to the wrong light shows up.
        // Light 2, for example, gets blue 2, falloff 0.25 and is off; only light 0 is on. The
        // frame lambda in ScenesWriteOnlyTheirLightFields repeats these values and must change
        // with them.
        for (int i = 0; i < Pipeline::lightCount; ++i) {
            Light& light = pipeline.lights[size_t(i)];
            light.position = {float(i), 100.0f, -7.0f};
            light.color = {0.25f, 0.5f, float(i)};
            light.direction = {0.0f, -1.0f, 0.0f};
            light.enabled = i == 0;
            light.falloff = 0.125f * float(i);
        }
        Shader& shader = assets.shaders.find(geometryShader);
        // glUniform1i below acts on the current program, so the program has to be made current
        // first.
        glUseProgram(shader.program->id);
        pipeline.setShader(&shader);
        shader.setParams(parameters);
        // Units 1 and 20 lie outside the run from 10 that the scenes use here, so a sampler that a
        // scene failed to set is recognised by its number.
        glUniform1i(glGetUniformLocation(shader.program->id, "tex"), 1);
        glUniform1i(glGetUniformLocation(shader.program->id, "emitMap"), 20);
        // Tests that enter several scenes in a loop index draws from 0, so the list must start
        // empty each time.
        draws.clear();
    }

    void meshDrawn(Pipeline& pipeline, const std::string& meshName) override
    {
        Draw draw;
        draw.mesh = meshName;
        // The pipeline holds a pointer and no name, so the name is found by comparing addresses.
        // It stays empty if the shader is not in the map.
        for (const auto& [name, shader] : assets.shaders) {
            if (shader.get() == pipeline.shader)
                draw.shader = name;
        }
        draw.model = pipeline.top();
        GLuint program = pipeline.shader->program->id;
        draw.texUnit = samplerUnit(program, "tex");
        // The units come from the program's uniforms and the textures from what GL has bound
        // there, so a draw passes only if the two fit together.
        draw.emitUnit = samplerUnit(program, "emitMap");
        draw.texTexture = textureOn(draw.texUnit);
        draw.emitTexture = textureOn(draw.emitUnit);
        draws.push_back(draw);
    }

    static int samplerUnit(GLuint program, const char* sampler)
    {
        // A sampler that the shader does not declare has location -1, for which there is no value
        // to query.
        GLint location = glGetUniformLocation(program, sampler);
        if (location == -1)
            return -1;
        GLint unit = -1;
        glGetUniformiv(program, location, &unit);
        return unit;
    }
    // The name of the scene texture bound on unit, "" for none of them.
    std::string textureOn(int unit) const
    {
        if (unit < 0)
            return "";
        // The 2D binding can only be queried for the active unit, so the unit is selected first.
        // Afterwards unit 0 is active, whichever was before.
        glActiveTexture(GL_TEXTURE0 + GLenum(unit));
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glActiveTexture(GL_TEXTURE0);
        for (const char* name : textureNames) {
            if (assets.textures.find(name).id.get() == GLuint(bound))
                return name;
        }
        return "";
    }

    // Keeps the drawing order, so that index i of the result is the i-th draw of that mesh.
    std::vector<Draw> drawsOf(const std::string& mesh) const
    {
        std::vector<Draw> found;
        for (const Draw& draw : draws) {
            if (draw.mesh == mesh)
                found.push_back(draw);
        }
        return found;
    }

    float uniformBeat(const char* shaderName)
    {
        GLuint program = assets.shaders.find(shaderName).program->id;
        float value = 0.0f;
        // The value is read back from the program object, which does not have to be the current
        // one.
        glGetUniformfv(program, glGetUniformLocation(program, "p_beat"), &value);
        return value;
    }

    // Destroyed with the fixture after each test, while the suite's window is still open.
    Assets assets;
    ParameterMap parameters;
    std::vector<Draw> draws;
};

using SceneFunction = void (*)(Pipeline&, const Assets&, const ParameterMap&, bool);

// A scene, the shader that is current when it starts, and how many draws of each mesh it should
// make.
struct CountCase {
    const char* name;
    SceneFunction scene;
    const char* geometryShader;
    std::map<std::string, size_t> meshes;
};

TEST_F(SceneTest, EachSceneDrawsItsMeshesInBothPasses)
{
    // The statue scene adds up to 110 draws, the procession to 64, the arcs to 122 and the face to
    // 107.
    const CountCase cases[] = {
        {"statue", renderStatueScene, "geometry", {{"shape", 1}, {"demohus", 9}, {"quad", 100}}},
        {"procession", renderProcessionScene, "geometry_distort", {{"titans4b", 64}}},
        {"arcs", renderArcsScene, "geometry_distort", {{"titans4b", 112}, {"demohus", 10}}},
        {"face", renderFaceScene, "geometry_distort", {{"titans4b", 96}, {"face", 1}, {"demohus", 10}}},
    };
    parameters = {{"p_beat", 5.5f}, {"p_time", 3.25f}, {"particle_a", 1.0f}};
    for (const CountCase& c : cases) {
        for (bool shadowPass : {false, true}) {
            Pipeline pipeline(screen);
            enterScene(pipeline, c.geometryShader, shadowPass);
            c.scene(pipeline, assets, parameters, shadowPass);
            size_t total = 0;
            for (const auto& [mesh, count] : c.meshes) {
                EXPECT_EQ(drawsOf(mesh).size(), count) << c.name << " " << mesh << " shadow " << shadowPass;
                total += count;
            }
            // The sum must be the whole list, which catches a draw of a mesh that the case does
            // not name.
            EXPECT_EQ(draws.size(), total) << c.name << " shadow " << shadowPass;
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.name;
        }
    }
}

// Titan rows: first draw (left row, front column, lower titan), second draw
// (its upper titan) and last draw (right row, back column, upper titan).
struct RowCase {
    // The value given to the scene's parameter, p_time or p_beat, and the shift along z that
    // should follow from it, measured before the scene's scale.
    float parameter;
    float phase;
};

TEST_F(SceneTest, ProcessionRowsSlideWithTimeAndWrapEverySpacing)
{
    // The shift is 8 times p_time, modulo the column spacing of 12. So 1.5 gives 12 and wraps to
    // 0, and 10 gives 80, which leaves 8. These products are exact in binary, which allows the
    // comparisons without a tolerance.
    const RowCase cases[] = {
        {0.0f, 0.0f}, {0.125f, 1.0f}, {0.75f, 6.0f}, {1.5f, 0.0f}, {1.625f, 1.0f}, {10.0f, 8.0f},
    };
    for (const RowCase& c : cases) {
        parameters = {{"p_time", c.parameter}};
        Pipeline pipeline(screen);
        enterScene(pipeline, "geometry_distort", false);
        renderProcessionScene(pipeline, assets, parameters, false);
        ASSERT_EQ(draws.size(), 64u);
        std::string what = "p_time " + std::to_string(c.parameter);
        // The rows stand in the half-size frame of the scene.
        expectVec3(origin(draws[0].model), vec3{-11.0f, 0.0f, 12.0f + c.phase} * 0.5f, what + " first");
        // Lower and upper titan alternate, so the next column starts at index 2 and the right row
        // at 32, after 16 columns of two.
        expectVec3(origin(draws[1].model), vec3{-11.0f, 15.0f, 12.0f + c.phase} * 0.5f, what + " upper");
        expectVec3(origin(draws[2].model), vec3{-11.0f, 0.0f, 0.0f + c.phase} * 0.5f, what + " second column");
        expectVec3(origin(draws[32].model), vec3{11.0f, 0.0f, 12.0f + c.phase} * 0.5f, what + " right row");
        // Column 15 stands 15 spacings behind the first: 12 - 15 * 12 = -168.
        expectVec3(origin(draws[63].model), vec3{11.0f, 15.0f, -168.0f + c.phase} * 0.5f, what + " last");
        for (const Draw& draw : draws) {
            EXPECT_EQ(draw.shader, "geometry_distort");
            EXPECT_EQ(draw.texUnit, 10);
            EXPECT_EQ(draw.texTexture, "titans4b");
        }
        // The scene's scale stays on the entry the frame handed over.
        EXPECT_EQ(pipeline.modelStack.size(), 1u);
        expectMatrixNear(pipeline.top(), scaled(0.5f), 0.0f, what + " stack");
        // The scene bound one texture, on unit 10, so the next free unit is 11.
        EXPECT_EQ(pipeline.nextTextureUnit, 11);
    }
}

TEST_F(SceneTest, FaceRowsMoveTowardsMinusZWithTheBeat)
{
    // The shift is minus 32 times p_beat modulo 12. So 0.25 gives -8, 0.375 reaches 12 and wraps
    // to 0, and 13/32 gives 13, which leaves -1.
    const RowCase cases[] = {
        {0.0f, 0.0f}, {0.25f, -8.0f}, {0.375f, 0.0f}, {13.0f / 32.0f, -1.0f}, {1.0f, -8.0f},
    };
    for (const RowCase& c : cases) {
        parameters = {{"p_beat", c.parameter}};
        Pipeline pipeline(screen);
        enterScene(pipeline, "geometry_distort", false);
        renderFaceScene(pipeline, assets, parameters, false);
        std::vector<Draw> titans = drawsOf("titans4b");
        ASSERT_EQ(titans.size(), 96u);
        std::string what = "p_beat " + std::to_string(c.parameter);
        expectVec3(origin(titans[0].model), vec3{-21.0f, -10.0f, 84.0f + c.phase} * 3.0f, what + " first");
        expectVec3(origin(titans[1].model), vec3{-21.0f, 5.0f, 84.0f + c.phase} * 3.0f, what + " upper");
        // Each row has 24 columns here, so the last one is at 84 - 23 * 12 = -192. Index 95 is its
        // upper titan.
        expectVec3(origin(titans[95].model), vec3{21.0f, 5.0f, -192.0f + c.phase} * 3.0f, what + " last");
        for (const Draw& titan : titans) {
            EXPECT_EQ(titan.shader, "geometry_titan_bg");
            EXPECT_EQ(titan.texUnit, 10);
            EXPECT_EQ(titan.texTexture, "titans4b");
        }
        // The scene switches to a shader that enterScene never gave parameters to, so the scene
        // itself must have uploaded them.
        EXPECT_EQ(uniformBeat("geometry_titan_bg"), c.parameter) << what;
    }
}

TEST_F(SceneTest, StatueSceneParticlesStatuesAndTextures)
{
    parameters = {{"p_beat", 0.0f}, {"particle_a", 0.0f}};
    Pipeline pipeline(screen);
    enterScene(pipeline, "geometry", false);
    // The statue scene must not upload parameters to the frame's shader again.
    glUniform1f(glGetUniformLocation(pipeline.shader->program->id, "p_beat"), -3.0f);
    renderStatueScene(pipeline, assets, parameters, false);
    ASSERT_EQ(draws.size(), 110u);
    // An upload would have replaced the -3 with the parameter's value, 0.
    EXPECT_EQ(uniformBeat("geometry"), -3.0f);

    // The order is sky, large statue, small statues, then the particles: 1 + 1 + 8 + 100 = 110
    // draws.
    const Draw& sky = draws[0];
    EXPECT_EQ(sky.mesh, "shape");
    EXPECT_EQ(sky.shader, "geometry_sky");
    EXPECT_EQ(sky.texUnit, -1);
    // Textures take units from 10 upwards in the order they are bound. The sky's "white" gets 10,
    // which is why the statues below find "black" on 11 and "huslight" on 12.
    EXPECT_EQ(sky.emitUnit, 10);
    EXPECT_EQ(sky.emitTexture, "white");
    expectMatrixNear(sky.model, scaled(-20.0f), 0.0f, "sky");

    // Each step acts inside the frame of the one before, so the translation by 8 is scaled by 1.5
    // and the statue stands at y = 12.
    mat4 statue = rotateY(translate(scaled(1.5f), {0.0f, 8.0f, 0.0f}), 3.14f);
    const Draw& large = draws[1];
    EXPECT_EQ(large.mesh, "demohus");
    EXPECT_EQ(large.shader, "geometry");
    expectMatrixNear(large.model, statue, 0.0f, "large statue");
    // The small statues take unit 12 "huslight" for tex, 11 "black" for emitMap.
    for (size_t i = 1; i <= 8; ++i) {
        EXPECT_EQ(draws[i].texUnit, 12);
        EXPECT_EQ(draws[i].texTexture, "huslight");
        EXPECT_EQ(draws[i].emitUnit, 11);
        EXPECT_EQ(draws[i].emitTexture, "black");
    }
    // The height is formed in double and rounded once: 2 sin 2 - 17 is about -15.18. The result is
    // relative to the large statue, hence the product below.
    mat4 smallStatue = translate(scaled(0.5f), {10.0f, float(2.0 * std::sin(2.0) - 17.0), 0.0f});
    expectMatrixNear(draws[2].model, statue * smallStatue, 1e-6f, "small statue 0");

    // Particle 0 at beat 0: translate(12, 0, 0), scale(1, 2, 1), no turns.
    std::vector<Draw> quads = drawsOf("quad");
    ASSERT_EQ(quads.size(), 100u);
    mat4 particle = scale(translate(scaled(0.5f), {12.0f, 0.0f, 0.0f}), {1.0f, 2.0f, 1.0f});
    expectMatrixNear(quads[0].model, statue * particle, 0.0f, "particle 0");

    // Particles 0-32 "a1", 33-65 "a2", 66-99 "a3", each on the next unit.
    for (size_t i = 0; i < quads.size(); ++i) {
        const char* texture = i < 33 ? "a1" : i < 66 ? "a2" : "a3";
        int unit = i < 33 ? 13 : i < 66 ? 14 : 15;
        EXPECT_EQ(quads[i].texTexture, texture) << "particle " << i;
        EXPECT_EQ(quads[i].texUnit, unit) << "particle " << i;
    }
    // Units 10 to 15 are taken: white, black, huslight, a1, a2 and a3.
    EXPECT_EQ(pipeline.nextTextureUnit, 16);

    // Two entries pushed and left: an identity and the statue on top.
    ASSERT_EQ(pipeline.modelStack.size(), 3u);
    expectMatrixNear(pipeline.top(), statue, 0.0f, "stack top");
    pipeline.modelStack.pop();
    expectMatrixNear(pipeline.top(), identity(), 0.0f, "stack below");
}

TEST_F(SceneTest, StatueSceneParticlesDriftWithTheBeatAndRiseWithParticleA)
{
    parameters = {{"p_beat", 10.0f}, {"particle_a", 2.0f}};
    Pipeline pipeline(screen);
    enterScene(pipeline, "geometry", false);
    renderStatueScene(pipeline, assets, parameters, false);
    // The sky's shader was not set up by enterScene, so this value was uploaded by the scene.
    EXPECT_EQ(uniformBeat("geometry_sky"), 10.0f);
    std::vector<Draw> quads = drawsOf("quad");
    ASSERT_EQ(quads.size(), 100u);
    mat4 statue = rotateY(translate(scaled(1.5f), {0.0f, 8.0f, 0.0f}), 3.14f);
    // Even particles go one way, odd ones the other: angle -1 and 3.9 + 1.
    struct Expected {
        size_t index;
        float angle;
    };
    // At beat 10 the drift is a tenth of the beat, 1, taken away for even particles and added for
    // odd ones. Particle 1 starts from 3.9 and so comes to 4.9.
    for (Expected e : {Expected{0, -1.0f}, Expected{1, 4.9f}}) {
        float i = float(e.index);
        float h = 5.0f * std::sin(2.1f * i);
        mat4 m = scaled(0.5f);
        // The 2 added to the height is particle_a. The constants 5, 1, 2 and 5 in the next lines
        // are 0.5, 0.1, 0.2 and 0.5 times the beat.
        m = translate(m, {std::cos(e.angle) * (h + 12.0f), 3.0f * std::sin(i) + 2.0f, std::sin(e.angle) * (h + 13.0f)});
        m = scale(m, {std::sin(1.5f * i + 5.0f) + 1.0f, std::cos(1.6f * i + 1.0f) + 1.0f, 1.0f});
        m = rotateY(m, 2.0f + i);
        // rotateZ changes its argument in place, whereas translate, scale and rotateY are used
        // through the matrix they return.
        rotateZ(m, 5.0f + i);
        // The terms here are formed in single precision, so a small tolerance is needed.
        // ParticlesRoundTheirDoubleTermsOnce compares exactly.
        expectMatrixNear(quads[e.index].model, statue * m, 2e-5f, "particle " + std::to_string(e.index));
    }
}

// Every particle bit for bit: the angle, the height and the z turn are formed
// in double and rounded once. At beat 7.3 with particle_a 2, heights formed in
// single precision would differ in the last bit for 44 of the 100 particles.
TEST_F(SceneTest, ParticlesRoundTheirDoubleTermsOnce)
{
    const float beat = 7.3f;
    const float height = 2.0f;
    parameters = {{"p_beat", beat}, {"particle_a", height}};
    Pipeline pipeline(screen);
    enterScene(pipeline, "geometry", false);
    renderStatueScene(pipeline, assets, parameters, false);
    std::vector<Draw> quads = drawsOf("quad");
    ASSERT_EQ(quads.size(), 100u);
    mat4 statue = rotateY(translate(scaled(1.5f), {0.0f, 8.0f, 0.0f}), 3.14f);
    // The sine is taken in double and then rounded to float, so the result does not depend on a
    // separate single-precision sine function.
    auto sin1 = [](float x) { return float(std::sin(double(x))); };
    auto cos1 = [](float x) { return float(std::cos(double(x))); };
    for (int i = 0; i < 100; ++i) {
        float fi = float(i);
        float s = i % 2 == 0 ? -1.0f : 1.0f;
        // The two products in the inner brackets are rounded to float before they are widened, and
        // the sum is rounded once at the end. For particle 1 this is about 0.73 + 3.9 = 4.63, for
        // particle 0 about -0.73.
        float a = float(0.1 * double(s * beat) + double(3.9f * fi));
        float h = float(5.0 * double(sin1(2.1f * fi)));
        float y = float(3.0 * std::sin(double(i)) + double(height));
        // The chain continues from the statue's matrix instead of multiplying two finished
        // matrices. Mathematically both are the same, but they round differently, and the
        // comparison below has no tolerance.
        mat4 m = scale(statue, {0.5f, 0.5f, 0.5f});
        m = translate(m, {cos1(a) * (h + 12.0f), y, sin1(a) * (h + 13.0f)});
        m = scale(m, {sin1(1.5f * fi + 0.5f * beat) + 1.0f, cos1(1.6f * fi + 0.1f * beat) + 1.0f, 1.0f});
        m = rotateY(m, 0.2f * beat + fi);
        rotateZ(m, float(0.5 * double(beat) + double(i)));
        expectMatrixNear(quads[size_t(i)].model, m, 0.0f, "particle " + std::to_string(i));
    }
}

TEST_F(SceneTest, SamplerMissingFromTheSkyLeavesItsUnitToTheNextTexture)
{
    // writeFile gives the new files the same write time as the old ones, so the change is taken up
    // by the explicit load that follows and not through a newer time stamp.
    writeShaders(false);
    loadAssets();
    Pipeline pipeline(screen);
    enterScene(pipeline, "geometry", false);
    renderStatueScene(pipeline, assets, parameters, false);
    ASSERT_EQ(draws.size(), 110u);
    // With no sampler for "white", unit 10 stays free and goes to "black". All later textures move
    // down by one, so "a3" of the last particle ends on 14 instead of 15.
    EXPECT_EQ(draws[1].emitUnit, 10);
    EXPECT_EQ(draws[1].emitTexture, "black");
    EXPECT_EQ(draws[1].texUnit, 11);
    EXPECT_EQ(draws[1].texTexture, "huslight");
    EXPECT_EQ(drawsOf("quad").back().texUnit, 14);
}

TEST_F(SceneTest, ArcsTurnWithTheBeatAndTheRingStandsBehind)
{
    struct ArcCase {
        float beat;
    };
    // Beat 0 shows the arcs at rest; beat 7 adds a turn that differs from arc to arc.
    for (ArcCase c : {ArcCase{0.0f}, ArcCase{7.0f}}) {
        parameters = {{"p_beat", c.beat}};
        Pipeline pipeline(screen);
        enterScene(pipeline, "geometry_distort", false);
        renderArcsScene(pipeline, assets, parameters, false);
        std::vector<Draw> titans = drawsOf("titans4b");
        ASSERT_EQ(titans.size(), 112u);
        std::string what = "beat " + std::to_string(c.beat);
        for (int i = 0; i < 7; ++i) {
            // The scale grows from 0.1 for arc 0 to about 1.99 for arc 6.
            float s = float(i) / 7.0f * 2.2f + 0.1f;
            // The first titan, one in between and the last of the 16 that share a full turn in
            // steps of pi / 8.
            for (int j : {0, 5, 15}) {
                // rotateZ turns clockwise: (0, 13) goes to (13 sin a, 13 cos a).
                double a = j * M_PI / 8.0 + (0.6 - i / 7.0) * c.beat;
                // The turn per beat falls from 0.6 by 1/7 with each arc, so arcs 5 and 6 turn the
                // other way. At beat 0, titan 0 of arc 0 stands at (0, 13 * 0.1, 20) * 0.5 = (0,
                // 0.65, 10).
                vec3 expected =
                    vec3{13.0f * s * float(std::sin(a)), 13.0f * s * float(std::cos(a)), 20.0f - 10.0f * float(i)}
                    * 0.5f;
                expectVec3(origin(titans[size_t(16 * i + j)].model), expected,
                           what + " arc " + std::to_string(i) + " titan " + std::to_string(j), 1e-4f);
            }
        }
        // Arc 5's scale is formed in double: single precision would end one bit higher.
        if (c.beat == 0.0f) {
            // Titan 0 of an arc is not rotated at beat 0, so this element is the pure scale.
            // Multiplying by 0.5 is exact in binary and keeps the last bit that is being tested.
            EXPECT_EQ(titans[16 * 5].model[0][0], 0.5f * 1.67142856f);
            EXPECT_EQ(titans[16 * 6].model[0][0], 0.5f * 1.98571432f);
        }
        for (const Draw& titan : titans) {
            EXPECT_EQ(titan.shader, "geometry_arcs");
            EXPECT_EQ(titan.texTexture, "titans4b");
            EXPECT_EQ(titan.texUnit, 10);
            EXPECT_EQ(titan.emitTexture, "black");
            EXPECT_EQ(titan.emitUnit, 11);
        }

        // Statue k at angle 0.628 k about z on a ring of radius 20, a quarter size.
        std::vector<Draw> statues = drawsOf("demohus");
        ASSERT_EQ(statues.size(), 10u);
        for (size_t k = 0; k < statues.size(); ++k) {
            // Ten steps of 0.628 make 6.28, just short of a full turn.
            double angle = 0.628 * double(k);
            // The ring's factor 0.5 inside the scene's 0.5 gives a quarter, so the radius 20
            // becomes 5. The z comes from the offsets 15 and -20 along the ring's axis: -5 * 0.25
            // = -1.25.
            vec3 expected{5.0f * float(std::sin(angle)), 5.0f * float(std::cos(angle)), -1.25f};
            expectVec3(origin(statues[k].model), expected, what + " statue " + std::to_string(k), 1e-5f);
            EXPECT_EQ(statues[k].shader, "geometry_face");
            EXPECT_EQ(statues[k].texTexture, "huslight");
            EXPECT_EQ(statues[k].texUnit, 12);
        }
        EXPECT_EQ(uniformBeat("geometry_arcs"), c.beat);
        EXPECT_EQ(uniformBeat("geometry_face"), c.beat);
        EXPECT_EQ(pipeline.modelStack.size(), 1u);
        expectMatrixNear(pipeline.top(), scaled(0.5f), 0.0f, what + " stack");
    }
}

TEST_F(SceneTest, StatueRingSpinsEachStatueAboutItsOwnAxis)
{
    // The face scene spins the ring with p_time: statue k's own x axis turns
    // by 1.1 k + t about y, inside the ring's rotation about z.
    for (float t : {0.0f, 2.5f}) {
        parameters = {{"p_time", t}};
        Pipeline pipeline(screen);
        enterScene(pipeline, "geometry_distort", false);
        renderFaceScene(pipeline, assets, parameters, false);
        std::vector<Draw> statues = drawsOf("demohus");
        ASSERT_EQ(statues.size(), 10u);
        for (size_t k = 0; k < statues.size(); ++k) {
            // The scene's scale of 6 and the ring's own 0.5.
            mat4 m = scaled(6.0f * 0.5f);
            m = translate(m, {0.0f, 0.0f, 15.0f});
            // Changes m in place; the steps that follow are then inside the turned frame.
            rotateZ(m, float(k) * 0.628f);
            // This offset and the one after the spin add up to the radius of 20. The second one
            // lies along y, the axis of the spin, so the spin turns the statue without moving it
            // from its place on the ring.
            m = translate(m, {0.0f, 10.0f, -20.0f});
            m = rotateY(m, float(k) * 1.1f + t);
            m = translate(m, {0.0f, 10.0f, 0.0f});
            m = scale(m, {1.0f, 2.0f, 1.0f});
            expectMatrixNear(statues[k].model, m, 1e-4f, "t " + std::to_string(t) + " statue " + std::to_string(k));
        }
        std::vector<Draw> faces = drawsOf("face");
        ASSERT_EQ(faces.size(), 1u);
        // The face is drawn at the scene's scale alone, without an offset.
        expectMatrixNear(faces[0].model, scaled(6.0f), 0.0f, "face");
        EXPECT_EQ(faces[0].shader, "geometry_face");
        EXPECT_EQ(faces[0].texTexture, "adfaces");
        // Units follow the order of binding: "titans4b" on 10, "adfaces" on 11, "huslight" on 12.
        EXPECT_EQ(faces[0].texUnit, 11);
        EXPECT_EQ(statues[0].texTexture, "huslight");
        EXPECT_EQ(statues[0].texUnit, 12);
        EXPECT_EQ(pipeline.modelStack.size(), 1u);
        expectMatrixNear(pipeline.top(), scaled(6.0f), 0.0f, "stack");
    }
}

// The expected state of one light after a scene has run. Falloff has no field, because expectLight
// derives it from the light's number.
struct LightExpectation {
    int light;
    vec3 position;
    vec3 color;
    vec3 direction;
    bool enabled;
};

void expectLight(const Light& actual, const LightExpectation& e, const std::string& what)
{
    std::string name = what + " light " + std::to_string(e.light);
    expectVec3(actual.position, e.position, name + " position");
    expectVec3(actual.color, e.color, name + " color");
    expectVec3(actual.direction, e.direction, name + " direction");
    EXPECT_EQ(actual.enabled, e.enabled) << name;
    // The scenes leave falloff alone, so it must still be the value that enterScene gave this
    // light. Light 2 of the face scene is the exception and is checked by the caller.
    EXPECT_EQ(actual.falloff, 0.125f * float(e.light)) << name << " falloff";
}

TEST_F(SceneTest, ScenesWriteOnlyTheirLightFields)
{
    // The frame's values, as enterScene sets them.
    auto frame = [](int i) {
        return LightExpectation{i, {float(i), 100.0f, -7.0f}, {0.25f, 0.5f, float(i)}, {0.0f, -1.0f, 0.0f}, i == 0};
    };
    // The directions are expected at unit length, here 0.9874² + 0.158² = 1 up to rounding.
    vec3 towardsLeft{-0.987440646f, 0.1579905f, 0.0f};
    // (5, 5, 0) times 1 / |v| in single precision: one bit above 5 / |v|.
    vec3 diagonal{0.707106829f, 0.707106829f, 0.0f};
    vec3 downFront{0.0f, -0.242535621f, -0.970142484f};
    struct LightCase {
        const char* name;
        SceneFunction scene;
        std::vector<LightExpectation> lights;
    };
    // Stand for the fields, or the whole light, that a scene should leave as the frame set them.
    // The statue and arcs scenes, for example, recolour light 0 and do not touch light 2.
    LightExpectation l0 = frame(0), l2 = frame(2);
    const LightCase cases[] = {
        {"statue",
         renderStatueScene,
         {{0, l0.position, {4.0f, 0.2f, 0.5f}, l0.direction, true},
          {1, {-5.0f, 20.0f, 0.0f}, {0.0f, 2.6999998f, 3.1499999f}, diagonal, true},
          l2}},
        {"procession",
         renderProcessionScene,
         {{0, l0.position, {0.0f, 12.0f, 16.0f}, l0.direction, true},
          {1, {25.0f, 0.0f, 0.0f}, {22.5f, 0.0f, 1.5f}, towardsLeft, true},
          {2, {0.0f, 0.0f, 50.0f}, {20.0f, 20.0f, 20.0f}, {0.0f, 0.0f, -1.0f}, true}}},
        {"arcs",
         renderArcsScene,
         {{0, l0.position, {0.0f, 22.0f, 32.0f}, l0.direction, true},
          {1, {25.0f, 0.0f, 0.0f}, {15.0f, 0.0f, 1.0f}, towardsLeft, true},
          l2}},
        {"face",
         renderFaceScene,
         {{0, l0.position, {0.0f, 320.0f, 320.0f}, l0.direction, true},
          {1, {0.0f, 10.0f, 40.0f}, {160.0f, 0.0f, 0.0f}, downFront, true},
          {2, l0.position, {320.0f, 0.0f, 0.0f}, l0.direction, false}}},
    };
    for (const LightCase& c : cases) {
        Pipeline pipeline(screen);
        // The parameter map is empty in this test, so the expected colours are those that the
        // scenes use when no parameter is given.
        enterScene(pipeline, "geometry_distort", false);
        c.scene(pipeline, assets, parameters, false);
        for (const LightExpectation& e : c.lights) {
            const Light& light = pipeline.lights[size_t(e.light)];
            // expectLight would want falloff 0.25 for light 2. As a copy of light 0 it has 0, and
            // only its colour and its enabled flag differ from light 0.
            if (c.name == std::string("face") && e.light == 2) {
                // A whole copy of light 0: its falloff too.
                expectVec3(light.position, e.position, "face light 2 position");
                expectVec3(light.color, e.color, "face light 2 color");
                expectVec3(light.direction, e.direction, "face light 2 direction");
                EXPECT_FALSE(light.enabled);
                EXPECT_EQ(light.falloff, 0.0f);
                continue;
            }
            expectLight(light, e, c.name);
        }
        // The lights from 3 on must come through with all of their fields unchanged.
        for (int i = 3; i < Pipeline::lightCount; ++i)
            expectLight(pipeline.lights[size_t(i)], frame(i), c.name);
    }
}

TEST_F(SceneTest, FaceSceneClearsDepthOnlyOutsideTheShadowPass)
{
    // A colour and a depth attachment of 4x4 pixels. Depth is stored as float, so 0.25 and 0.75
    // are kept exactly and can be compared for equality.
    FBOTextureFormat formats[] = {
        {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, 4},
        {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, 4},
    };
    struct ClearCase {
        SceneFunction scene;
        bool shadowPass;
        float depth;
    };
    // The target starts at depth 0.25; a clear by the scene leaves 0.75.
    const ClearCase cases[] = {
        {renderFaceScene, false, 0.75f},  {renderFaceScene, true, 0.25f},  {renderStatueScene, false, 0.75f},
        {renderStatueScene, true, 0.75f}, {renderArcsScene, false, 0.25f}, {renderProcessionScene, false, 0.25f},
    };
    for (const ClearCase& c : cases) {
        FBO target(4, 4, formats, 2);
        target.bind();
        glEnable(GL_DEPTH_TEST);
        glClearDepth(0.25);
        glClear(GL_DEPTH_BUFFER_BIT);
        // Set after the target has been cleared, so that it applies to a clear made by the scene
        // and tells the two apart.
        glClearDepth(0.75);
        Pipeline pipeline(screen);
        enterScene(pipeline, "geometry_distort", c.shadowPass);
        c.scene(pipeline, assets, parameters, c.shadowPass);
        // A value that no case expects, so a read that writes nothing fails the comparison.
        float depth = -1.0f;
        glReadPixels(1, 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        EXPECT_EQ(depth, c.depth) << "shadow " << c.shadowPass << " case " << (&c - cases);
        // The context is shared by the suite, so the clear depth, the depth test and the
        // framebuffer go back to GL's defaults.
        glClearDepth(1.0);
        glDisable(GL_DEPTH_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

} // namespace
