// Keyboard and mouse queries of the window. They read only the snapshots taken
// by refreshInput; none of them talks to SDL.
#include "window/window.h"

#include <cstring>

#include "base/log.h"

void Window::refreshInput()
{
    if (keyState)
        memcpy(oldKeyState.data(), keyState, static_cast<size_t>(keyCount));
    SDL_PumpEvents();
    keyState = SDL_GetKeyboardState(&keyCount);
    oldMouse = mouse;
    mouse.state = SDL_GetMouseState(&mouse.pos.x, &mouse.pos.y);
}

bool Window::keyDown(int key) const
{
    if (!keyState)
        logFatal("No keyboard state");
    if (key < 0 || key >= keyCount)
        logFatal("Trying to check invalid key code %d", key);
    if (oldKeyState.empty())
        logFatal("No old keyboard state");
    return keyState[key] == 1;
}

bool Window::keyHit(int key) const
{
    if (!keyState)
        logFatal("No keyboard state");
    if (key < 0 || key >= keyCount)
        logFatal("Trying to check invalid key code %d", key);
    return oldKeyState[key] == 0 && keyState[key] != 0;
}

namespace {

// The mask bit of an SDL button number; 0 for numbers the 32-bit mask cannot hold.
Uint32 buttonBit(int button)
{
    if (button < 1 || button > 32)
        return 0;
    return Uint32(1) << (button - 1);
}

} // namespace

bool Window::mouseDown(int button) const
{
    return (mouse.state & buttonBit(button)) != 0;
}

bool Window::mouseHit(int button) const
{
    Uint32 bit = buttonBit(button);
    return (mouse.state & bit) != 0 && (oldMouse.state & bit) == 0;
}

MousePosition Window::mousePos() const
{
    return mouse.pos;
}
