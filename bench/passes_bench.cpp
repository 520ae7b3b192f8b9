// What each render pass of the shipped demo costs, scene by scene: the demo
// object on the repository's data at a pinned moment of each scene, drawn into
// a window of the given size (1280x720 by default). Per pass it prints
//
//   cpu ms      the process's CPU time (every thread, the renderer's too)
//               between a glFinish before and after the pass: what it costs a
//               software renderer, vertex work included, and hardly changed
//               by other processes sharing the machine
//   queries ms  GL_TIME_ELAPSED of the pass (llvmpipe counts only its
//               rasteriser threads, summed)
//
// and per scene the whole frame as the demo draws it (no finish between the
// passes, one at the end): the median of its wall and CPU times. Needs a display.
//
//   passes_bench [--size WxH] [--frames N] [--scene NAME] [--save DIR] [--data DIR]
//
// --save writes each scene's last frame as DIR/<scene>.ppm, to compare two
// builds' pictures at full size; --data draws another data tree than the
// repository's (an older copy of its shaders, say).
#include <epoxy/gl.h>
#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <time.h>

#include "binding/package.h"
#include "../tests/unit/demo_moments.h"
#include "app/huge_pages.h"
#include "audio/audio_system.h"
#include "audio/song.h"
#include "demo/karvelin.h"
#include "fsys/fsys.h"
#include "render/gpu_timer.h"
#include "window/window.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    int width = 1280;
    int height = 720;
    int frames = 5;
    std::string scene; // all when empty
    fs::path save;
    fs::path data = fs::path(RUVON_BENCH_SOURCE_DIR) / "data";
};

int usage()
{
    std::fprintf(stderr, "usage: passes_bench [--size WxH] [--frames N] [--scene NAME] [--save DIR] [--data DIR]\n");
    return 2;
}

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (option == "--size") {
            if (std::sscanf(value, "%dx%d", &options.width, &options.height) != 2 || options.width < 16
                || options.height < 16 || options.width > 16384 || options.height > 16384)
                return false;
        } else if (option == "--frames") {
            options.frames = std::atoi(value);
            if (options.frames < 1 || options.frames > 10000)
                return false;
        } else if (option == "--scene") {
            options.scene = value;
        } else if (option == "--save") {
            options.save = value;
        } else if (option == "--data") {
            options.data = fs::absolute(value);
        } else {
            return false;
        }
    }
    return true;
}

using Clock = std::chrono::steady_clock;

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

struct FrameTimes {
    std::vector<double> wall;
    std::vector<double> cpu;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The back buffer as a binary PPM, top row first, written beside and renamed.
bool savePpm(const fs::path& path, int width, int height)
{
    std::vector<unsigned char> rgb(size_t(width) * height * 3);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    const fs::path part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        const size_t row = size_t(width) * 3;
        for (int y = height - 1; y >= 0; --y)
            out.write(reinterpret_cast<const char*>(rgb.data() + size_t(y) * row), std::streamsize(row));
        if (!out.flush())
            return false;
    }
    std::error_code error;
    fs::rename(part, path, error);
    return !error;
}

// Draws `frames` frames of one moment with the timer as it is; the wall and
// CPU time of each, glFinish at the end included.
FrameTimes drawFrames(Karvelin& demo, const moments::Moment& moment, const ParameterMap& parameters, int frames)
{
    FrameTimes times;
    for (int i = 0; i < frames; ++i) {
        const Clock::time_point start = Clock::now();
        const double cpuStart = cpuSeconds();
        demo.render(float(moment.seconds), parameters);
        glFinish();
        times.cpu.push_back(cpuSeconds() - cpuStart);
        times.wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    // The frame as build/karvelin draws it, its memory in huge pages where the
    // system gives them (RUVON_HUGE_PAGES=0: without).
    useHugePages(argv);
    Options options;
    if (!parse(argc, argv, options))
        return usage();
    if (!getenv("DISPLAY")) {
        std::fprintf(stderr, "passes_bench needs a display (run under xvfb-run)\n");
        return 1;
    }
    if (!options.save.empty()) {
        std::error_code error;
        fs::create_directories(options.save, error);
        if (error) {
            std::fprintf(stderr, "passes_bench: %s: %s\n", options.save.c_str(), error.message().c_str());
            return 1;
        }
    }
    Tcl_FindExecutable(argv[0]);
    const fs::path& data = options.data;
    const char* threads = getenv("LP_NUM_THREADS");

    Window window(Settings(options.width, options.height, false, false, "passes bench"));
    initializeSystem();
    fsys::setAssetSource(fsys::SOURCE_DIR, data.string() + "/");
    int status = 0;
    {
        Song song("music/karvelin.ogg", 120.0);
        std::unique_ptr<Karvelin> demo(static_cast<Karvelin*>(createDemoObject(window, song, Ruvon_Init)));
        GpuTimer& timer = *demo->passTimer();
        moments::Device tracks = moments::openTracks(data);

        std::printf("%dx%d, %d frames a scene, %s, LP_NUM_THREADS=%s\n", options.width, options.height, options.frames,
                    reinterpret_cast<const char*>(glGetString(GL_RENDERER)), threads ? threads : "-");
        std::printf("%-11s %-9s %9s %11s\n", "scene", "pass", "cpu ms", "queries ms");
        for (const moments::Moment& moment : moments::perScene) {
            if (!options.scene.empty() && options.scene != moment.name)
                continue;
            const ParameterMap parameters = moments::parametersAt(*tracks, data, moment.seconds);
            // The first frames build the shaders' code in the driver.
            drawFrames(*demo, moment, parameters, 2);

            timer.setEnabled(true, GpuTimer::Mode::Finish, cpuSeconds);
            drawFrames(*demo, moment, parameters, options.frames);
            timer.flush();
            const std::vector<double> finished = timer.averages();
            timer.setEnabled(true, GpuTimer::Mode::Queries);
            drawFrames(*demo, moment, parameters, options.frames);
            timer.flush();
            const std::vector<double> queried = timer.averages();
            timer.setEnabled(false);
            const FrameTimes frame = drawFrames(*demo, moment, parameters, options.frames);

            double finishedSum = 0.0, queriedSum = 0.0;
            for (size_t p = 0; p < timer.names().size(); ++p) {
                std::printf("%-11s %-9s %9.1f %11.1f\n", p ? "" : moment.name, timer.names()[p].c_str(), finished[p],
                            queried[p]);
                finishedSum += finished[p];
                queriedSum += queried[p];
            }
            std::printf("%-11s %-9s %9.1f %11.1f\n", "", "sum", finishedSum, queriedSum);
            std::printf("%-11s %-9s %9.1f %11s  (wall %.1f ms)\n", "", "frame", median(frame.cpu) * 1000.0, "",
                        median(frame.wall) * 1000.0);
            std::fflush(stdout);
            if (!options.save.empty()
                && !savePpm(options.save / (std::string(moment.name) + ".ppm"), options.width, options.height)) {
                std::fprintf(stderr, "passes_bench: cannot write %s\n", options.save.c_str());
                status = 1;
                break;
            }
        }
        demo.reset();
    }
    cleanupSystem();
    return status;
}
