// CPU cost of one scene traversal as the G-buffer pass issues it: name
// lookups, shader switches, texture bindings and the uniform upload of every
// draw, on one-triangle meshes so the GPU adds next to nothing. Also the cost
// of an installed draw observer. Needs a display (xvfb-run) for the GL context.
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "demo/blocks.h"
#include "demo/scenes.h"
#include "render/assets.h"
#include "render/pipeline.h"
#include "window/window.h"

namespace {

// A geometry shader as the scenes see it: both blocks, the plain uniforms,
// both samplers and a p_ parameter.
const char* const geometrySource = R"(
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
uniform float p_beat;
uniform sampler2D tex;
uniform sampler2D emitMap;
#ifdef VERT_SHADER
layout(location = 0) in vec4 position;
void main() { gl_Position = viewProjectMatrix * modelMatrix * transforms.inverseView * position; }
#endif
#ifdef FRAG_SHADER
out vec4 color;
void main()
{
    color = texture(tex, vec2(0.5)) + texture(emitMap, vec2(0.5)) + vec4(p_beat);
    if (lightArray.lights[0].enabled)
        color.rgb += lightArray.lights[0].color;
}
#endif
)";

// A 1x1 24-bit BMP.
const unsigned char tinyImage[58] = {
    'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,    1,    0,    24,
    0,   0,   0,  0, 0, 4, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30, 0x20, 0x10, 0,
};

// One window and the assets the scenes name, in a temporary directory.
struct Setting {
    Setting()
    {
        char pattern[] = "/tmp/ruvon-scenes-bench-XXXXXX";
        directory = mkdtemp(pattern);
        for (const char* sub : {"shaders", "textures", "meshes"})
            std::filesystem::create_directories(directory / sub);
        fsys::setAssetSource(fsys::SOURCE_DIR, directory.string() + "/");
        for (const char* name :
             {"geometry_sky", "geometry", "geometry_distort", "geometry_arcs", "geometry_face", "geometry_titan_bg"}) {
            std::ofstream(directory / "shaders" / (std::string(name) + ".glsl")) << geometrySource;
            loadShader(assets.shaders, nullptr, std::string(name) + ".glsl");
        }
        for (const char* name : {"white", "black", "huslight", "a1", "a2", "a3", "titans4b", "adfaces"}) {
            std::ofstream(directory / "textures" / (std::string(name) + ".bmp"), std::ios::binary)
                .write(reinterpret_cast<const char*>(tinyImage), sizeof tinyImage);
        }
        loadTextures(assets.textures);
        for (const char* name : {"quad", "shape", "demohus", "titans4b", "face"}) {
            std::ofstream(directory / "meshes" / (std::string(name) + ".obj"))
                << "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\n";
        }
        loadMeshes(assets.meshes);
    }
    ~Setting() { std::filesystem::remove_all(directory); }

    Window window{Settings(320, 240, false, false, "ruvon scenes bench")};
    std::filesystem::path directory;
    // Holds GL objects: declared after the window, so released while its context lives.
    Assets assets;
};

Setting& setting()
{
    static Setting instance;
    return instance;
}

class CountingObserver : public DrawObserver {
public:
    void meshDrawn(Pipeline&, const std::string&) override { ++draws; }
    long draws = 0;
};

using SceneFunction = void (*)(Pipeline&, const Assets&, const ParameterMap&, bool);

void traverse(benchmark::State& state, SceneFunction scene, const char* geometryShader, bool observed)
{
    const Assets& assets = setting().assets;
    ParameterMap parameters = {{"p_beat", 12.5f}, {"p_time", 6.25f}, {"particle_a", 1.0f}, {"scene", 0.0f}};
    Pipeline pipeline({320, 240});
    pipeline.setPerspective(60.0f, 4.0f / 3.0f, 0.1f, 500.0f);
    pipeline.setLookAt({0, 5, 20}, {0, 0, 0}, {0, 1, 0});
    CountingObserver observer;
    drawObserver = observed ? &observer : nullptr;
    Shader& shader = assets.shaders.find(geometryShader);
    auto frame = [&] {
        pipeline.reset();
        glUseProgram(shader.program->id);
        pipeline.setShader(&shader);
        shader.setParams(parameters);
        scene(pipeline, assets, parameters, false);
    };
    // The first draws with a program build its code in the driver.
    frame();
    glFinish();
    for (auto _ : state)
        frame();
    glFinish();
    drawObserver = nullptr;
}

void BM_StatueScene(benchmark::State& state)
{
    traverse(state, renderStatueScene, "geometry", false);
}
BENCHMARK(BM_StatueScene);

void BM_StatueSceneObserved(benchmark::State& state)
{
    traverse(state, renderStatueScene, "geometry", true);
}
BENCHMARK(BM_StatueSceneObserved);

void BM_ProcessionScene(benchmark::State& state)
{
    traverse(state, renderProcessionScene, "geometry_distort", false);
}
BENCHMARK(BM_ProcessionScene);

void BM_ArcsScene(benchmark::State& state)
{
    traverse(state, renderArcsScene, "geometry_distort", false);
}
BENCHMARK(BM_ArcsScene);

void BM_FaceScene(benchmark::State& state)
{
    traverse(state, renderFaceScene, "geometry_distort", false);
}
BENCHMARK(BM_FaceScene);

} // namespace

BENCHMARK_MAIN();
