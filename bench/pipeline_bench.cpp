// Per-draw cost of the Pipeline's uniform upload: the four plain uniforms
// looked up by name and both uniform buffers rewritten, as before every draw.
// Needs a display (xvfb-run) for the GL context.
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "render/pipeline.h"
#include "render/shader.h"
#include "window/window.h"

namespace {

// A geometry-pass shader as the scenes use it: both blocks, the plain uniforms.
const char* const fullSource = R"(
layout(std140) uniform TransformMatrices {
    mat4 view;
    mat4 projection;
    mat4 inverseView;
    mat4 inverseProjection;
} transforms;
struct LightData { vec3 position; vec3 color; vec3 direction; bool enabled; };
layout(std140) uniform LightArray { LightData lights[8]; } lightArray;
uniform mat4 modelMatrix;
uniform mat4 viewProjectMatrix;
struct Size { float x; float y; };
struct Screen { Size size; };
uniform Screen screen;
#ifdef VERT_SHADER
layout(location = 0) in vec4 position;
void main() { gl_Position = viewProjectMatrix * modelMatrix * transforms.inverseView * position; }
#endif
#ifdef FRAG_SHADER
out vec4 color;
void main()
{
    vec3 sum = vec3(screen.size.x, screen.size.y, 0.0);
    for (int i = 0; i < 8; ++i)
        if (lightArray.lights[i].enabled)
            sum += lightArray.lights[i].color * dot(lightArray.lights[i].direction, lightArray.lights[i].position);
    color = vec4(sum, 1.0);
}
#endif
)";

// The same without the light block, as the overlay-like passes have.
const char* const transformOnlySource = R"(
layout(std140) uniform TransformMatrices {
    mat4 view;
    mat4 projection;
    mat4 inverseView;
    mat4 inverseProjection;
} transforms;
uniform mat4 modelMatrix;
uniform mat4 viewProjectMatrix;
#ifdef VERT_SHADER
layout(location = 0) in vec4 position;
void main() { gl_Position = viewProjectMatrix * modelMatrix * transforms.view * position; }
#endif
#ifdef FRAG_SHADER
out vec4 color;
void main() { color = vec4(1.0); }
#endif
)";

// One window, the shaders written to a temporary directory and loaded once.
struct Scene {
    Scene()
    {
        char pattern[] = "/tmp/ruvon-bench-XXXXXX";
        directory = mkdtemp(pattern);
        std::filesystem::create_directories(directory / "shaders");
        std::ofstream(directory / "shaders/full.glsl") << fullSource;
        std::ofstream(directory / "shaders/transform_only.glsl") << transformOnlySource;
        fsys::setAssetSource(fsys::SOURCE_DIR, directory.string() + "/");
        loadShader(shaders, nullptr, "full.glsl");
        loadShader(shaders, nullptr, "transform_only.glsl");
    }
    ~Scene() { std::filesystem::remove_all(directory); }

    Window window{Settings(320, 240, false, false, "ruvon pipeline bench")};
    std::filesystem::path directory;
    AssetMap<Shader> shaders;
};

Scene& scene()
{
    static Scene instance;
    return instance;
}

void setUpPipeline(Pipeline& pipeline, Shader& shader)
{
    glUseProgram(shader.program->id);
    pipeline.setShader(&shader);
    pipeline.setPerspective(60.0f, 4.0f / 3.0f, 0.1f, 500.0f);
    pipeline.setLookAt({0, 5, 20}, {0, 0, 0}, {0, 1, 0});
    pipeline.lights[0] = {{0, 10, 0}, {1, 1, 1}, {0, -1, 0}, true, 0.5f};
    pipeline.lights[1] = {{8, 5, 0}, {0, 1, 1}, {-1, 0, 0}, true, 0.5f};
}

// One draw's upload: a transform on the model stack, then updateUniforms.
void uploadPerDraw(benchmark::State& state, const char* shaderName)
{
    Shader& shader = scene().shaders.find(shaderName); // opens the window first
    Pipeline pipeline({320, 240});
    setUpPipeline(pipeline, shader);
    float angle = 0.0f;
    for (auto _ : state) {
        pipeline.modelStack.push(pipeline.top());
        pipeline.top() = rotateY(translate(pipeline.top(), {1.0f, 0.0f, 0.0f}), angle);
        pipeline.updateUniforms();
        pipeline.modelStack.pop();
        angle += 0.01f;
    }
    glFinish();
}

void BM_UpdateUniformsBothBlocks(benchmark::State& state)
{
    uploadPerDraw(state, "full");
}
BENCHMARK(BM_UpdateUniformsBothBlocks);

void BM_UpdateUniformsTransformBlockOnly(benchmark::State& state)
{
    uploadPerDraw(state, "transform_only");
}
BENCHMARK(BM_UpdateUniformsTransformBlockOnly);

// The light block as one sub-range update of all 384 bytes (what the Pipeline does)...
void BM_LightBlockOneUpdate(benchmark::State& state)
{
    Shader& shader = scene().shaders.find("full");
    Pipeline pipeline({320, 240});
    setUpPipeline(pipeline, shader);
    for (auto _ : state)
        pipeline.updateLightBlock();
    glFinish();
}
BENCHMARK(BM_LightBlockOneUpdate);

// ...against one update per field, four per light, 32 per draw.
void BM_LightBlockPerFieldUpdates(benchmark::State& state)
{
    Shader& shader = scene().shaders.find("full");
    Pipeline pipeline({320, 240});
    setUpPipeline(pipeline, shader);
    for (auto _ : state) {
        glBindBuffer(GL_UNIFORM_BUFFER, pipeline.lightBuffer.get());
        for (int i = 0; i < Pipeline::lightCount; ++i) {
            const Light& light = pipeline.lights[i];
            GLint enabled = light.enabled ? 1 : 0;
            glBufferSubData(GL_UNIFORM_BUFFER, 48 * i, 12, &light.position);
            glBufferSubData(GL_UNIFORM_BUFFER, 48 * i + 16, 12, &light.color);
            glBufferSubData(GL_UNIFORM_BUFFER, 48 * i + 32, 12, &light.direction);
            glBufferSubData(GL_UNIFORM_BUFFER, 48 * i + 44, 4, &enabled);
        }
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
    }
    glFinish();
}
BENCHMARK(BM_LightBlockPerFieldUpdates);

} // namespace

BENCHMARK_MAIN();
