// Keyboard and mouse queries of the window. They read only the snapshots taken
// by refreshInput; none of them talks to SDL. Besides SDL's state at the
// refresh, the refresh takes the key and button events that came since the
// previous one: at a few frames a second most presses begin and end between
// two refreshes, and the state alone would never show them.
#include "window/window.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"

namespace {

// The mask bit of an SDL button number; 0 for numbers the 32-bit mask cannot hold.
Uint32 buttonBit(int button)
{
    if (button < 1 || button > 32)
        return 0;
    return Uint32(1) << (button - 1);
}

} // namespace

void Window::refreshInput()
{
    if (keyState)
        memcpy(oldKeyState.data(), keyState, static_cast<size_t>(keyCount));
    SDL_PumpEvents();
    keyState = SDL_GetKeyboardState(&keyCount);
    oldMouse = mouse;
    mouse.state = SDL_GetMouseState(&mouse.pos.x, &mouse.pos.y);
    takeEvents();
}

// Empties SDL's queue (nothing else reads it), keeping what went down.
void Window::takeEvents()
{
    std::fill(pressedKeys.begin(), pressedKeys.end(), Uint8{0});
    presses.clear();
    pressedButtons = 0;
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        if (event.type == SDL_KEYDOWN) {
            int key = event.key.keysym.scancode;
            if (key >= 0 && key < keyCount && !event.key.repeat)
                pressedKeys[static_cast<size_t>(key)] = 1;
            presses.push_back({key, (event.key.keysym.mod & KMOD_SHIFT) != 0, event.key.repeat != 0});
        } else if (event.type == SDL_MOUSEBUTTONDOWN) {
            pressedButtons |= buttonBit(event.button.button);
        }
    }
}

bool Window::keyDown(int key) const
{
    if (!keyState)
        logFatal("No keyboard state");
    if (key < 0 || key >= keyCount)
        logFatal("Trying to check invalid key code %d", key);
    if (oldKeyState.empty())
        logFatal("No old keyboard state");
    return keyState[key] == 1 || pressedKeys[static_cast<size_t>(key)] != 0;
}

bool Window::keyHit(int key) const
{
    if (!keyState)
        logFatal("No keyboard state");
    if (key < 0 || key >= keyCount)
        logFatal("Trying to check invalid key code %d", key);
    return (oldKeyState[key] == 0 && keyState[key] != 0) || pressedKeys[static_cast<size_t>(key)] != 0;
}

const std::vector<KeyPress>& Window::keyPresses() const
{
    return presses;
}

bool Window::mouseDown(int button) const
{
    return ((mouse.state | pressedButtons) & buttonBit(button)) != 0;
}

bool Window::mouseHit(int button) const
{
    Uint32 bit = buttonBit(button);
    return ((mouse.state & bit) != 0 && (oldMouse.state & bit) == 0) || (pressedButtons & bit) != 0;
}

MousePosition Window::mousePos() const
{
    return mouse.pos;
}
