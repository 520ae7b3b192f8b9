/* Preloaded into build/karvelin by bench/startup: notes the moment each of
 * the first frames is handed to the screen, then ends the run. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef struct SDL_Window SDL_Window;

static int swaps;

void SDL_GL_SwapWindow(SDL_Window* window)
{
    static void (*real)(SDL_Window*);
    if (!real)
        real = (void (*)(SDL_Window*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    real(window);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    fprintf(stderr, "startup-probe: swap %d at %.6f\n", ++swaps, (double)now.tv_sec + now.tv_nsec / 1e9);
    const char* last = getenv("STARTUP_PROBE_SWAPS");
    if (swaps >= (last ? atoi(last) : 3))
        _exit(0);
}
