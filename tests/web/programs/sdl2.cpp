// SDL's timer and event subsystems, which need no browser, and the drivers
// compiled in: video and audio need a page and are only listed here.
#include <SDL.h>
#include <cstdio>

int main(int, char **) {
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) {
        std::printf("error %s\n", SDL_GetError());
        return 1;
    }
    SDL_version v;
    SDL_GetVersion(&v);
    std::printf("version %d.%d.%d\n", v.major, v.minor, v.patch);
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) std::printf("video %s\n", SDL_GetVideoDriver(i));
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) std::printf("audio %s\n", SDL_GetAudioDriver(i));

    Uint32 type = SDL_RegisterEvents(1);
    SDL_Event sent{};
    sent.type = type;
    sent.user.code = 42;
    SDL_PushEvent(&sent);
    SDL_Event got{};
    int seen = 0;
    while (SDL_PollEvent(&got))
        if (got.type == type) seen = got.user.code;
    std::printf("event %d\n", seen);
    Uint32 start = SDL_GetTicks();
    SDL_Delay(20);
    std::printf("ticks %s\n", SDL_GetTicks() - start >= 20 ? "advance" : "stuck");
    SDL_Quit();
    return 0;
}
