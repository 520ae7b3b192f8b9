// Whole frames of the demo at 1280x720 on Mesa's software renderer, one
// benchmark per scene. Besides the time per frame it splits each frame into
// three parts: time inside the OpenGL calls the frame makes (driver work on
// this thread), the closing glFinish (waiting for the rasteriser threads), and
// the rest, which is the engine's own CPU work outside OpenGL.
//
// The split: after a warm-up frame has made libepoxy resolve every entry
// point the frame uses, those dispatch pointers are replaced by wrappers that
// time the real call. Needs a display (xvfb-run).
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>
#include <tcl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>

#include <unistd.h>

#include "../tests/unit/demo_data.h"
#include "audio/audio_system.h"
#include "audio/song.h"
#include "binding/package.h"
#include "demo/karvelin.h"
#include "fsys/fsys.h"
#include "window/window.h"

namespace {

using Clock = std::chrono::steady_clock;

double glSeconds = 0.0; // accumulated by the wrappers

// Replaces one epoxy dispatch pointer with a wrapper that times the call.
template <auto Slot>
struct TimedCall;

template <typename R, typename... A, R (**Slot)(A...)>
struct TimedCall<Slot> {
    static inline R (*original)(A...) = nullptr;
    static R call(A... args)
    {
        const auto start = Clock::now();
        if constexpr (std::is_void_v<R>) {
            original(args...);
            glSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        } else {
            R result = original(args...);
            glSeconds += std::chrono::duration<double>(Clock::now() - start).count();
            return result;
        }
    }
    static void install()
    {
        original = *Slot;
        *Slot = &call;
    }
};

#define TIME_GL(name) TimedCall<&epoxy_##name>::install()

// Every entry point a frame calls.
void timeGlCalls()
{
    TIME_GL(glActiveTexture);
    TIME_GL(glBindBuffer);
    TIME_GL(glBindBufferRange);
    TIME_GL(glBindFramebuffer);
    TIME_GL(glBindTexture);
    TIME_GL(glBindVertexArray);
    TIME_GL(glBlendFunc);
    TIME_GL(glBufferSubData);
    TIME_GL(glClear);
    TIME_GL(glCullFace);
    TIME_GL(glDisable);
    TIME_GL(glDrawArrays);
    TIME_GL(glDrawElements);
    TIME_GL(glEnable);
    TIME_GL(glGetUniformBlockIndex);
    TIME_GL(glGetUniformLocation);
    TIME_GL(glUniform1f);
    TIME_GL(glUniform1i);
    TIME_GL(glUniformBlockBinding);
    TIME_GL(glUniformMatrix4fv);
    TIME_GL(glUseProgram);
    TIME_GL(glViewport);
}

// clang-format off
const char* const shippedFiles[] = {
    "scripts/preprocessor.tcl",     "shaders/shading.glsl",        "shaders/geometry.glsl",
    "shaders/geometry_distort.glsl", "shaders/geometry_sky.glsl",  "shaders/geometry_face.glsl",
    "shaders/geometry_arcs.glsl",   "shaders/geometry_titan_bg.glsl", "shaders/overlay.glsl",
    "shaders/depthrender.glsl",     "shaders/post.glsl",           "meshes/shape.obj",
    "meshes/demohus.obj",           "meshes/titans4b.obj",         "meshes/face.obj",
    "textures/white.png",           "textures/credits.png",        "textures/logo1.png",
    "textures/logo2.png",
};
// clang-format on

bool shippedDataComplete(const std::filesystem::path& data)
{
    for (const char* file : shippedFiles)
        if (!std::filesystem::exists(data / file))
            return false;
    return true;
}

// One second of silence, for the Song the demo is built with.
void writeSilentWav(const std::filesystem::path& path)
{
    const uint32_t rate = 44100, bytes = rate * 4;
    std::string wav = "RIFF";
    auto le = [&wav](uint32_t v, int size) {
        for (int i = 0; i < size; ++i)
            wav += char((v >> (8 * i)) & 0xff);
    };
    le(36 + bytes, 4);
    wav += "WAVEfmt ";
    le(16, 4), le(1, 2), le(2, 2), le(rate, 4), le(rate * 4, 4), le(4, 2), le(16, 2);
    wav += "data";
    le(bytes, 4);
    wav.append(bytes, '\0');
    demodata::writeText(path, wav);
}

struct DemoRun {
    std::unique_ptr<Window> window;
    std::unique_ptr<Song> song;
    std::unique_ptr<Karvelin> demo;
};
DemoRun* run = nullptr;

ParameterMap sceneParameters(float scene)
{
    return {{"scene", scene},        {"camdist", 40.0f},  {"targetheight", 5.0f}, {"light_x", 10.0f},
            {"light_y", 40.0f},      {"light_z", 10.0f},  {"p_time", 12.5f},      {"p_beat", 25.0f},
            {"light_falloff", 0.5f}, {"particle_a", 1.0f}};
}

void frame(float time, const ParameterMap& parameters)
{
    run->demo->render(time, parameters);
}

void BM_Frame(benchmark::State& state)
{
    const float scene = float(state.range(0)) / 100.0f;
    const ParameterMap parameters = sceneParameters(scene);
    double total = 0.0, inGl = 0.0, finishing = 0.0;
    float time = 0.0f;
    for (auto _ : state) {
        glSeconds = 0.0;
        const auto start = Clock::now();
        frame(time, parameters);
        const auto submitted = Clock::now();
        glFinish();
        const auto end = Clock::now();
        total += std::chrono::duration<double>(end - start).count();
        finishing += std::chrono::duration<double>(end - submitted).count();
        inGl += glSeconds;
        time += 1.0f / 60.0f;
    }
    const double frames = double(state.iterations());
    state.counters["ms_per_frame"] = 1000.0 * total / frames;
    state.counters["cpu_outside_gl_share"] = (total - inGl - finishing) / total;
    state.counters["gl_call_share"] = inGl / total;
    state.counters["finish_share"] = finishing / total;
}

// Scene values times 100: statue, statue with credits, logos only, procession, arcs, face.
BENCHMARK(BM_Frame)->Arg(0)->Arg(50)->Arg(150)->Arg(200)->Arg(300)->Arg(400)->Iterations(30)->Unit(
    benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!getenv("DISPLAY")) {
        std::fprintf(stderr, "demo_bench needs a display (run under xvfb-run)\n");
        return 1;
    }
    Tcl_FindExecutable(argv[0]);

    // Shipped data when it holds every asset, else a generated tree.
    const std::filesystem::path shipped = std::filesystem::path(__FILE__).parent_path().parent_path() / "data";
    std::filesystem::path tree =
        std::filesystem::temp_directory_path() / ("ruvon-demo-bench-" + std::to_string(getpid()));
    const bool useShipped = shippedDataComplete(shipped);
    if (!useShipped)
        demodata::writeTree(tree);
    writeSilentWav(tree / "silence.wav");
    const std::filesystem::path oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(tree);
    fsys::setAssetSource(fsys::SOURCE_DIR, useShipped ? shipped.string() + "/" : "");
    std::printf("data: %s\n", useShipped ? shipped.c_str() : "generated test tree");

    {
        DemoRun demoRun;
        demoRun.window = std::make_unique<Window>(Settings(1280, 720, false, false, "demo bench"));
        initializeSystem();
        fsys::setAssetSource(fsys::SOURCE_DIR, "");
        demoRun.song = std::make_unique<Song>("silence.wav", 120.0);
        fsys::setAssetSource(fsys::SOURCE_DIR, useShipped ? shipped.string() + "/" : "");
        demoRun.demo.reset(static_cast<Karvelin*>(createDemoObject(*demoRun.window, *demoRun.song, Ruvon_Init)));
        run = &demoRun;

        // Every scene once, so every entry point is resolved before the wrappers go in.
        for (float scene : {0.0f, 0.5f, 1.5f, 2.0f, 3.0f, 4.0f})
            frame(0.0f, sceneParameters(scene));
        glFinish();
        timeGlCalls();

        benchmark::RunSpecifiedBenchmarks();
        run = nullptr;
        demoRun.demo.reset();
        demoRun.song.reset();
        cleanupSystem();
    }
    std::filesystem::current_path(oldCwd);
    std::filesystem::remove_all(tree);
    benchmark::Shutdown();
    return 0;
}
