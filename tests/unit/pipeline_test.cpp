// The Pipeline on a real GL context: the uniform buffers read back from GL,
// the block layout the GLSL compiler gives std140, plain uniforms, texture
// units, and one real draw that reads the lights in the shader.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "render/mesh.h"
#include "render/pipeline.h"
#include "render/shader.h"
#include "render/texture.h"
#include "render_fixture.h"
#include "test_support.h"

namespace {

// Declares and uses everything the Pipeline writes.
const char* const fullSource = R"(
layout(std140) uniform TransformMatrices {
    mat4 view;
    mat4 projection;
    mat4 inverseView;
    mat4 inverseProjection;
} transforms;
struct LightData {
    vec3 position;
    vec3 color;
    vec3 direction;
    bool enabled;
};
layout(std140) uniform LightArray {
    LightData lights[8];
} lightArray;
uniform mat4 modelMatrix;
uniform mat4 viewProjectMatrix;
struct Size { float x; float y; };
struct Screen { Size size; };
uniform Screen screen;
uniform sampler2D tex;
uniform sampler2D emitMap;

#ifdef VERT_SHADER
layout(location = 0) in vec4 position;
void main()
{
    gl_Position = modelMatrix * position;
    // Never true for the values the tests set; keeps every uniform in use.
    if (viewProjectMatrix[3][3] == 12345.0)
        gl_Position = viewProjectMatrix * transforms.view * transforms.projection * transforms.inverseView
                    * transforms.inverseProjection * position;
}
#endif
#ifdef FRAG_SHADER
out vec4 color;
void main()
{
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 8; ++i)
        sum += lightArray.lights[i].position + lightArray.lights[i].direction;
    LightData light = lightArray.lights[2];
    color = vec4(light.color, light.enabled ? 1.0 : 0.0);
    if (screen.size.x + screen.size.y < 0.0)
        color = vec4(sum, 1.0) + texture(tex, vec2(0.5)) + texture(emitMap, vec2(0.5));
}
#endif
)";

// Only the transform block, and no plain uniforms.
const char* const transformOnlySource = R"(
layout(std140) uniform TransformMatrices {
    mat4 view;
    mat4 projection;
    mat4 inverseView;
    mat4 inverseProjection;
} transforms;
#ifdef VERT_SHADER
layout(location = 0) in vec4 position;
void main() { gl_Position = transforms.projection * transforms.view * position; }
#endif
#ifdef FRAG_SHADER
out vec4 color;
void main() { color = vec4(1.0); }
#endif
)";

// Stands for a program with neither uniform block: the tests that load it expect GL_INVALID_INDEX
// for both block indices.
const char* const bareSource = minimalShaderSource;

// A matrix whose every element is different: base + index.
mat4 numbered(float base)
{
    mat4 m;
    // numbered(100) holds 100 to 115 in storage order, so a transposed, shifted or swapped upload
    // shows up. Whole numbers this small are exact in a float, which lets the tests compare with
    // EXPECT_EQ.
    for (int i = 0; i < 16; ++i)
        m.m[i] = base + float(i);
    return m;
}

// Reads the first size bytes of the buffer through the general GL_UNIFORM_BUFFER target and leaves
// that target at 0. The numbered binding points that shaders read from are not changed by this.
// size must not exceed the buffer's storage, or GL reports an error and the zeros from the vector
// come back.
std::vector<unsigned char> readBuffer(const GlBuffer& buffer, GLsizeiptr size)
{
    std::vector<unsigned char> bytes(size_t(size), 0);
    glBindBuffer(GL_UNIFORM_BUFFER, buffer.get());
    glGetBufferSubData(GL_UNIFORM_BUFFER, 0, size, bytes.data());
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    return bytes;
}

// Overwrites the contents in place with one repeated byte and keeps the storage as allocated.
// Tests plant a pattern with it first, so that a later read shows whether the pipeline wrote
// there.
void fillBuffer(const GlBuffer& buffer, GLsizeiptr size, unsigned char value)
{
    std::vector<unsigned char> bytes(size_t(size), value);
    glBindBuffer(GL_UNIFORM_BUFFER, buffer.get());
    glBufferSubData(GL_UNIFORM_BUFFER, 0, size, bytes.data());
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

// Copies the bytes out instead of casting the pointer, which would break the aliasing rules. T
// must be trivially copyable, and the caller keeps offset + sizeof(T) within the vector, as
// nothing checks it here.
template <class T>
T at(const std::vector<unsigned char>& bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Takes 16 consecutive floats in the order of mat4::m, 64 bytes in all: element 5 of the matrix at
// offset 64 is read at 64 + 20 = 84. The comparison is exact, as an upload must not change a bit.
void expectMatrixAt(const std::vector<unsigned char>& bytes, size_t offset, const mat4& expected)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(at<float>(bytes, offset + 4 * i), expected.m[i]) << "offset " << offset << " element " << i;
}

// Covers 12 bytes. The 4 bytes that follow in the 16-byte slot are left to the caller, because
// behind a light's direction they hold its enabled flag.
void expectVec3At(const std::vector<unsigned char>& bytes, size_t offset, vec3 expected)
{
    EXPECT_EQ(at<float>(bytes, offset), expected.x) << offset;
    EXPECT_EQ(at<float>(bytes, offset + 4), expected.y) << offset;
    EXPECT_EQ(at<float>(bytes, offset + 8), expected.z) << offset;
}

// Reads the value stored in the program object, so the program need not be current. A missing name
// is reported but does not stop the test: the read at location -1 then sets a GL error and leaves
// m as constructed.
mat4 uniformMatrix(GLuint program, const char* name)
{
    mat4 m;
    GLint location = glGetUniformLocation(program, name);
    EXPECT_NE(location, -1) << name;
    glGetUniformfv(program, location, m.m);
    return m;
}

// A 1x1 24-bit BMP.
std::string tinyImage()
{
    const unsigned char bytes[58] = {
        'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                                         // file header
        40,  0,   0,  0, 1, 0, 0, 0, 1, 0, 0,  0, 1, 0, 24, 0, 0,    0,    0,    0, 4, 0, 0, 0, // info header
        0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0x30, 0x20, 0x10, 0, // one pixel, padded to 4 bytes
    };
    // The length is passed because the bytes contain zeros; a string built from the pointer alone
    // would end at the first one.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// GL_TEXTURE_BINDING_2D answers for the active unit, so the unit has to be selected before the
// query. Unit 0 is active afterwards, whichever was active before.
GLuint textureOnUnit(int unit)
{
    glActiveTexture(GL_TEXTURE0 + unit);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glActiveTexture(GL_TEXTURE0);
    return GLuint(bound);
}

// Not the fixture window's 320x240: the pipeline says what it was handed.
const ScreenSize screen{640, 360};

class PipelineTest : public RenderTest {
protected:
    // Goes through a real file, so the shader takes the loader's usual path; the map is then asked
    // for the name without its extension. Tests hold the returned reference while they load
    // further shaders, so it relies on the map leaving its entries in place.
    Shader& load(const std::string& name, const char* source)
    {
        writeFile("shaders/" + name + ".glsl", source);
        loadShader(shaders, nullptr, name + ".glsl");
        Shader& shader = shaders.find(name);
        // Reported here with the shader's name, since a program that did not build would otherwise
        // surface later as puzzling uniform values. The test carries on after this failure.
        EXPECT_TRUE(shader.program->usable()) << name;
        return shader;
    }
    // Makes the shader current and the pipeline's shader, as the passes do.
    static void use(Pipeline& pipeline, Shader& shader)
    {
        // glUniform calls write to the current program, so the program must be current before the
        // pipeline sends plain uniforms. Tests that call this put program 0 back at their end.
        glUseProgram(shader.program->id);
        pipeline.setShader(&shader);
    }

    // googletest builds a new fixture for each test, so the map starts empty and every test loads
    // the shaders it needs.
    AssetMap<Shader> shaders;
};

TEST_F(PipelineTest, ResetLeavesOneIdentityAndUnitTen)
{
    Pipeline pipeline(screen);
    EXPECT_EQ(pipeline.modelStack.size(), 1u);
    EXPECT_EQ(pipeline.nextTextureUnit, 10);
    EXPECT_EQ(pipeline.transformBlockIndex, GL_INVALID_INDEX);
    EXPECT_EQ(pipeline.lightBlockIndex, GL_INVALID_INDEX);
    for (const Light& light : pipeline.lights) {
        EXPECT_FALSE(light.enabled);
        EXPECT_EQ(light.direction.z, 1.0f);
        EXPECT_EQ(light.falloff, 0.5f);
    }

    // Makes the stack three deep and moves the unit on, so reset has something to undo. Popping a
    // single entry would leave numbered(1) on top.
    pipeline.modelStack.push(numbered(1.0f));
    pipeline.modelStack.push(numbered(2.0f));
    pipeline.nextTextureUnit = 13;
    pipeline.reset();
    EXPECT_EQ(pipeline.modelStack.size(), 1u);
    EXPECT_EQ(pipeline.nextTextureUnit, 10);
    // The size alone would also be right if a pushed matrix had been kept, so the remaining entry
    // is compared too.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(pipeline.top().m[i], identity().m[i]);
}

TEST_F(PipelineTest, BuffersAreAllocatedForStreaming)
{
    Pipeline pipeline(screen);
    struct Case {
        // A reference, so that the case refers to the pipeline's own buffer and owns nothing.
        const GlBuffer& buffer;
        GLint size;
    };
    // 256 is four matrices of 64 bytes; 384 is eight light records of 48 bytes.
    for (Case c : {Case{pipeline.transformBuffer, 256}, Case{pipeline.lightBuffer, 384}}) {
        glBindBuffer(GL_UNIFORM_BUFFER, c.buffer.get());
        GLint size = 0;
        GLint usage = 0;
        glGetBufferParameteriv(GL_UNIFORM_BUFFER, GL_BUFFER_SIZE, &size);
        glGetBufferParameteriv(GL_UNIFORM_BUFFER, GL_BUFFER_USAGE, &usage);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(usage, GL_STREAM_DRAW);
    }
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

TEST_F(PipelineTest, CompilerPlacesTheBlocksWhereTheyAreWritten)
{
    // The buffers are written at fixed offsets; the GLSL compiler's std140
    // layout of the declared blocks must put every member exactly there.
    GLuint program = load("full", fullSource).program->id;
    struct Member {
        std::string name;
        GLint offset;
    };
    // GL names the members of a block by the block's name, not by the instance name the shader
    // code uses: TransformMatrices.view, not transforms.view.
    std::vector<Member> members = {{"TransformMatrices.view", 0},
                                   {"TransformMatrices.projection", 64},
                                   {"TransformMatrices.inverseView", 128},
                                   {"TransformMatrices.inverseProjection", 192}};
    for (int i = 0; i < 8; ++i) {
        std::string light = "LightArray.lights[" + std::to_string(i) + "].";
        // std140 aligns a vec3 to 16 bytes, which gives 0, 16 and 32 within a record. The bool
        // needs only 4-byte alignment and fits right behind the direction's 12 bytes, at 32 + 12 =
        // 44, so a record ends at 48. For light 2, enabled is at 96 + 44 = 140.
        members.push_back({light + "position", 48 * i});
        members.push_back({light + "color", 48 * i + 16});
        members.push_back({light + "direction", 48 * i + 32});
        members.push_back({light + "enabled", 48 * i + 44});
    }
    for (const Member& member : members) {
        const char* name = member.name.c_str();
        GLuint index = GL_INVALID_INDEX;
        glGetUniformIndices(program, 1, &name, &index);
        // Stops the test here, because the offset query below is an error for an invalid index.
        ASSERT_NE(index, GL_INVALID_INDEX) << member.name;
        GLint offset = -1;
        glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &offset);
        EXPECT_EQ(offset, member.offset) << member.name;
    }
    struct Block {
        const char* name;
        GLint size;
    };
    // The sizes must equal the buffers' allocation: a block larger than its buffer would have
    // members with no storage behind them.
    for (Block block : {Block{"TransformMatrices", 256}, Block{"LightArray", 384}}) {
        GLint size = 0;
        glGetActiveUniformBlockiv(program, glGetUniformBlockIndex(program, block.name), GL_UNIFORM_BLOCK_DATA_SIZE,
                                  &size);
        EXPECT_EQ(size, block.size) << block.name;
    }
}

TEST_F(PipelineTest, SetShaderBindsBothBlocksToTheirBuffers)
{
    Shader& full = load("full", fullSource);
    GLuint program = full.program->id;
    Pipeline pipeline(screen);
    use(pipeline, full);

    EXPECT_EQ(pipeline.shader, &full);
    EXPECT_EQ(pipeline.transformBlockIndex, glGetUniformBlockIndex(program, "TransformMatrices"));
    EXPECT_EQ(pipeline.lightBlockIndex, glGetUniformBlockIndex(program, "LightArray"));
    struct Case {
        GLuint blockIndex;
        GLuint binding;
        GLuint buffer;
        GLint size;
    };
    // A block reaches its buffer in two steps: the program maps the block to a binding point, and
    // the context maps that point to a buffer. Both are checked, since either one wrong makes the
    // shader read other data.
    for (Case c : {Case{pipeline.transformBlockIndex, 0, pipeline.transformBuffer.get(), 256},
                   Case{pipeline.lightBlockIndex, 1, pipeline.lightBuffer.get(), 384}}) {
        GLint binding = -1;
        glGetActiveUniformBlockiv(program, c.blockIndex, GL_UNIFORM_BLOCK_BINDING, &binding);
        EXPECT_EQ(binding, GLint(c.binding));
        GLint buffer = 0;
        GLint64 start = -1;
        GLint64 size = 0;
        glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, c.binding, &buffer);
        glGetInteger64i_v(GL_UNIFORM_BUFFER_START, c.binding, &start);
        glGetInteger64i_v(GL_UNIFORM_BUFFER_SIZE, c.binding, &size);
        EXPECT_EQ(GLuint(buffer), c.buffer);
        // A size other than 0 means the buffer was bound as an explicit range; GL reports 0 for
        // one bound with glBindBufferBase.
        EXPECT_EQ(start, 0);
        EXPECT_EQ(size, c.size);
    }

    // A program without the blocks marks both absent.
    Shader& bare = load("bare", bareSource);
    // The same pipeline changes over from the full shader, so indices left from that one would be
    // noticed.
    use(pipeline, bare);
    EXPECT_EQ(pipeline.transformBlockIndex, GL_INVALID_INDEX);
    EXPECT_EQ(pipeline.lightBlockIndex, GL_INVALID_INDEX);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glUseProgram(0);
}

TEST_F(PipelineTest, UpdateUniformsWritesBothBlocksByteForByte)
{
    Shader& full = load("full", fullSource);
    Pipeline pipeline(screen);
    use(pipeline, full);
    // The bases lie 100 apart and each matrix spans 16 values, so no two matrices share a number
    // and a swapped pair cannot pass.
    pipeline.view = numbered(100.0f);
    pipeline.projection = numbered(200.0f);
    pipeline.inverseView = numbered(300.0f);
    pipeline.inverseProjection = numbered(400.0f);
    for (int i = 0; i < 8; ++i) {
        Light& light = pipeline.lights[i];
        // Gives each light its own numbers: light 2 has position 21, 22, 23, color 24, 520, 26 and
        // direction 27, 28, 29. Lights 0, 3 and 6 are enabled.
        float base = 10.0f * float(i);
        light.position = {base + 1, base + 2, base + 3};
        light.color = {base + 4, 500.0f + base, base + 6}; // far above 1 is fine
        light.direction = {base + 7, base + 8, base + 9};
        light.enabled = i % 3 == 0;
    }
    pipeline.updateUniforms();
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    std::vector<unsigned char> transforms = readBuffer(pipeline.transformBuffer, 256);
    expectMatrixAt(transforms, 0, pipeline.view);
    expectMatrixAt(transforms, 64, pipeline.projection);
    expectMatrixAt(transforms, 128, pipeline.inverseView);
    expectMatrixAt(transforms, 192, pipeline.inverseProjection);

    // All 8 records, disabled ones included.
    std::vector<unsigned char> lights = readBuffer(pipeline.lightBuffer, 384);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const Light& light = pipeline.lights[i];
        size_t record = 48 * size_t(i);
        expectVec3At(lights, record, light.position);
        expectVec3At(lights, record + 16, light.color);
        expectVec3At(lights, record + 32, light.direction);
        // A std140 bool takes four bytes. Reading all four as an integer also catches an upload
        // that sets one byte and leaves the others as they were.
        EXPECT_EQ(at<int32_t>(lights, record + 44), i % 3 == 0 ? 1 : 0);
    }
    glUseProgram(0);
}

TEST_F(PipelineTest, LightBlockOnlyForShadersThatHaveIt)
{
    Shader& transformOnly = load("transform_only", transformOnlySource);
    Shader& full = load("full", fullSource);
    Pipeline pipeline(screen);
    pipeline.lights[0].color = {1.0f, 2.0f, 3.0f};
    // Known bytes in both buffers tell a skipped write from a write.
    fillBuffer(pipeline.lightBuffer, 384, 0xAB);
    fillBuffer(pipeline.transformBuffer, 256, 0xAB);

    use(pipeline, transformOnly);
    pipeline.updateUniforms();
    EXPECT_EQ(at<float>(readBuffer(pipeline.transformBuffer, 256), 0), pipeline.view.m[0]);
    std::vector<unsigned char> untouched = readBuffer(pipeline.lightBuffer, 384);
    // The whole buffer is compared, so even a partial upload of the lights would fail.
    EXPECT_EQ(untouched, std::vector<unsigned char>(384, 0xAB));

    // updateLightBlock writes whatever the shader has.
    pipeline.updateLightBlock();
    // Offset 16 is the color of light 0. The current shader still has no light block, so this
    // upload does not depend on one.
    expectVec3At(readBuffer(pipeline.lightBuffer, 384), 16, {1.0f, 2.0f, 3.0f});

    // Wipes out the direct upload above; without this the next check would pass on old data.
    fillBuffer(pipeline.lightBuffer, 384, 0xAB);
    use(pipeline, full);
    pipeline.updateUniforms();
    expectVec3At(readBuffer(pipeline.lightBuffer, 384), 16, {1.0f, 2.0f, 3.0f});

    // The transform buffer is written even for a program without the block.
    Shader& bare = load("bare", bareSource);
    fillBuffer(pipeline.transformBuffer, 256, 0xAB);
    use(pipeline, bare);
    pipeline.updateUniforms();
    expectMatrixAt(readBuffer(pipeline.transformBuffer, 256), 64, pipeline.projection);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glUseProgram(0);
}

TEST_F(PipelineTest, PlainUniformsReadBackFromTheProgram)
{
    Shader& full = load("full", fullSource);
    GLuint program = full.program->id;
    Pipeline pipeline(screen);
    use(pipeline, full);
    pipeline.setPerspective(60.0f, 4.0f / 3.0f, 0.5f, 100.0f);
    pipeline.setLookAt({3, 4, 5}, {0, 0, 0}, {0, 1, 0});
    pipeline.top() = translate(pipeline.top(), {7, 8, 9});
    pipeline.updateUniforms();

    // The view is applied first, then the projection. The expected value comes from the same
    // product of the same matrices, so exact equality can be asked for.
    mat4 expectedViewProjection = pipeline.projection * pipeline.view;
    mat4 model = uniformMatrix(program, "modelMatrix");
    mat4 viewProjection = uniformMatrix(program, "viewProjectMatrix");
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(model.m[i], pipeline.top().m[i]) << i;
        EXPECT_EQ(viewProjection.m[i], expectedViewProjection.m[i]) << i;
        EXPECT_EQ(pipeline.viewProjection.m[i], expectedViewProjection.m[i]) << i;
    }
    struct Case {
        const char* name;
        float value;
    };
    for (Case c : {Case{"screen.size.x", 640.0f}, Case{"screen.size.y", 360.0f}}) {
        float value = 0.0f;
        glGetUniformfv(program, glGetUniformLocation(program, c.name), &value);
        EXPECT_EQ(value, c.value) << c.name;
    }

    // The setters keep each matrix with its inverse.
    mat4 product = pipeline.inverseView * pipeline.view;
    mat4 projectionProduct = pipeline.inverseProjection * pipeline.projection;
    for (int i = 0; i < 16; ++i) {
        // Computing an inverse rounds, so the products are compared with the identity within a
        // small margin.
        EXPECT_NEAR(product.m[i], identity().m[i], 1e-5f) << i;
        EXPECT_NEAR(projectionProduct.m[i], identity().m[i], 1e-5f) << i;
    }
    glUseProgram(0);
}

TEST_F(PipelineTest, ProgramThatFailedToBuildGetsNothing)
{
    writeFile("shaders/broken.glsl", "not glsl");
    ::testing::internal::CaptureStderr();
    loadShader(shaders, nullptr, "broken.glsl");
    ::testing::internal::GetCapturedStderr();
    // The failed shader still has an entry in the map, so a pipeline can be handed one and must
    // cope with it.
    Shader& broken = shaders.find("broken");
    Pipeline pipeline(screen);
    // No program is made current here, unlike in use(). The pipeline has to get through both calls
    // without causing a GL error.
    pipeline.setShader(&broken);
    pipeline.updateUniforms();
    EXPECT_EQ(pipeline.lightBlockIndex, GL_INVALID_INDEX);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(PipelineTest, BindTextureConsumesAUnitOnlyForADeclaredSampler)
{
    writeFile("textures/first.bmp", tinyImage());
    writeFile("textures/second.bmp", tinyImage());
    ::testing::internal::CaptureStderr();
    Texture first(true, GL_SRGB8_ALPHA8, "textures/first.bmp");
    Texture second(true, GL_SRGB8_ALPHA8, "textures/second.bmp");
    ::testing::internal::GetCapturedStderr();
    Shader& full = load("full", fullSource);
    GLuint program = full.program->id;
    Pipeline pipeline(screen);
    use(pipeline, full);

    // A sampler the program lacks: bound to unit 10, unit not consumed.
    pipeline.bindTexture(first, "missing");
    EXPECT_EQ(pipeline.nextTextureUnit, 10);
    EXPECT_EQ(textureOnUnit(10), first.id.get());
    // Replaces the first texture on unit 10, which shows that the unit was free for reuse.
    pipeline.bindTexture(second, "missing");
    EXPECT_EQ(pipeline.nextTextureUnit, 10);
    EXPECT_EQ(textureOnUnit(10), second.id.get());

    // Declared samplers take units 10 and 11 in turn.
    pipeline.bindTexture(first, "tex");
    pipeline.bindTexture(second, "emitMap");
    EXPECT_EQ(pipeline.nextTextureUnit, 12);
    // Unit 10 last held the second texture, so finding the first one there proves a new bind.
    EXPECT_EQ(textureOnUnit(10), first.id.get());
    EXPECT_EQ(textureOnUnit(11), second.id.get());
    struct Case {
        const char* sampler;
        GLint unit;
    };
    for (Case c : {Case{"tex", 10}, Case{"emitMap", 11}}) {
        GLint unit = -1;
        // A sampler uniform stores the number of a texture unit, not a texture id.
        glGetUniformiv(program, glGetUniformLocation(program, c.sampler), &unit);
        EXPECT_EQ(unit, c.unit) << c.sampler;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glUseProgram(0);
}

TEST_F(PipelineTest, DrawMeshShowsTheLightsToTheShader)
{
    Shader& full = load("full", fullSource);
    QuadMesh quad;
    Pipeline pipeline(screen);
    use(pipeline, full);
    // Light 2 is the one whose color the fragment shader puts out, with its enabled flag as alpha.
    pipeline.lights[2].color = {0.25f, 0.5f, 0.75f};
    pipeline.lights[2].enabled = true;

    // Covers the fixture's window, not the 640x360 the pipeline was given, so pixel (160, 120) is
    // the center.
    glViewport(0, 0, 320, 240);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // With depth test and culling off, neither the quad's depth nor its winding can hide it.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // updateUniforms is not called in this test, so drawMesh itself has to bring the lights and
    // the matrices to GL.
    pipeline.drawMesh(quad, GL_TRIANGLES);
    unsigned char pixel[4] = {};
    glReadPixels(160, 120, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    // The channels are 0.25 * 255 = 63.75, 0.5 * 255 = 127.5 and 0.75 * 255 = 191.25. The margin
    // of 1 allows for 127.5 being rounded either way.
    EXPECT_NEAR(pixel[0], 64, 1);
    EXPECT_NEAR(pixel[1], 128, 1);
    EXPECT_NEAR(pixel[2], 191, 1);
    EXPECT_EQ(pixel[3], 255);

    // The model matrix moves the quad: scaled to a quarter, the corner stays clear.
    glClear(GL_COLOR_BUFFER_BIT);
    // A quad reaching from -1 to 1 now covers x 120 to 200 and y 90 to 150 in pixels: (10, 10)
    // lies outside and the center inside.
    pipeline.top() = scale(pipeline.top(), {0.25f, 0.25f, 1.0f});
    pipeline.drawMesh(quad, GL_TRIANGLES);
    glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 0);
    glReadPixels(160, 120, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_NEAR(pixel[1], 128, 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glUseProgram(0);
}

} // namespace
