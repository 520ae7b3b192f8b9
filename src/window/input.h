// Snapshots of the mouse, as the window keeps them between refreshes.
#pragma once

#include <SDL_stdinc.h>

struct MousePosition {
    int x = 0; // pixels from the left edge of the client area
    int y = 0; // pixels from its top edge
};

struct MouseState {
    MousePosition pos;
    Uint32 state = 0; // SDL's button mask: bit (n - 1) set while button n is down
};
