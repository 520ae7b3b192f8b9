/* Preloaded into build/karvelin by bench/startup: notes when the frame loop
 * first asks for events (the last SDL_PumpEvents before the first frame: the
 * demo is ready to draw) and when each of the first frames is handed to the
 * screen, then ends the run. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef struct SDL_Window SDL_Window;

static int swaps;
static double lastPoll, lastPollCpu;

static double clockSeconds(clockid_t clock)
{
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

static double now(void)
{
    return clockSeconds(CLOCK_MONOTONIC);
}

/* CPU time of the main thread: what the wall time comes to on an idle machine
 * where nothing else waits. */
static double mainCpu(void)
{
    return clockSeconds(CLOCK_THREAD_CPUTIME_ID);
}

void SDL_PumpEvents(void)
{
    static void (*real)(void);
    if (!real)
        real = (void (*)(void))dlsym(RTLD_NEXT, "SDL_PumpEvents");
    if (swaps == 0) {
        lastPoll = now();
        lastPollCpu = mainCpu();
    }
    real();
}

void SDL_GL_SwapWindow(SDL_Window* window)
{
    static void (*real)(SDL_Window*);
    if (!real)
        real = (void (*)(SDL_Window*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    real(window);
    double at = now();
    if (swaps == 0)
        fprintf(stderr, "startup-probe: ready at %.6f cpu %.6f\n", lastPoll, lastPollCpu);
    fprintf(stderr, "startup-probe: swap %d at %.6f cpu %.6f process %.6f\n", ++swaps, at, mainCpu(),
            clockSeconds(CLOCK_PROCESS_CPUTIME_ID));
    const char* last = getenv("STARTUP_PROBE_SWAPS");
    if (swaps >= (last ? atoi(last) : 3))
        _exit(0);
}
