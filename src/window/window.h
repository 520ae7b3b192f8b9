// The SDL2 window with its OpenGL 3.3 core context, the frame loop's hooks and
// the keyboard and mouse snapshots the script reads.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "window/input.h"
#include "window/settings.h"

// Size and mode of the one window of the run; the renderer reads the screen size here.
extern Settings screenSettings;

// What the window drives once per frame (a player): update, then draw, then
// the window swaps. The window owns none of it.
class FrameHook {
public:
    virtual ~FrameHook() = default;
    virtual void update() = 0;
    virtual void draw() = 0;
    // Instead of draw, for a frame that is not drawn (a capture's frames
    // before its range): the frame ends all the same.
    virtual void skip() {}
};

// One key press as the window saw it, in the order they came: a press held
// down comes again as the system's key repeat sends it.
struct KeyPress {
    int key;     // SDL scancode
    bool shift;  // a Shift key was held
    bool repeat; // the system's repeat of a key held down
};

// A capture's part in each frame, after the player's update. DrawFrame says
// whether to draw the frame at all (frames before a capture's range only move
// its clock on). BeforeSwap runs after the frame is drawn and before the buffer
// swap, with the drawable size in pixels and whether the frame loop is ending:
// a capture reads the frame there, and ends the loop by returning false. Null,
// the default, draws every frame and runs nothing.
using DrawFrame = bool (*)(bool last);
using BeforeSwap = bool (*)(int width, int height, bool last);
void setDrawFrame(DrawFrame hook);
void setBeforeSwap(BeforeSwap hook);

// For a run that renders into a video file: the window is hidden, and where
// there is no display SDL's offscreen driver is used. Set before the window is
// made. Any other run needs a display and ends with a FATAL line without one.
void setRenderingWithoutDisplay(bool withoutDisplay);

class Window {
public:
    static constexpr int MOUSE_LEFT = 1;
    static constexpr int MOUSE_MID = 2;
    static constexpr int MOUSE_RIGHT = 3;

    explicit Window(const Settings& windowSettings);
    // Ends the process with exit code 0 when the user declined the launch dialog.
    explicit Window(const LaunchSettings& launchSettings);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Not owned; replaces any earlier hook. Null is FATAL.
    void registerPlayer(FrameHook* player);
    // Refreshes the input snapshots; false once exitLoop was called.
    bool processEvents();
    // The player's update and draw, then the buffer swap; nothing without a player.
    void draw();
    void exitLoop();
    void messageBox(const std::string& message);
    void setTitle(const std::string& title);
    std::string getGPUInfoString() const;
    // What the window was made with: its size is what a frame is drawn at.
    const Settings& getSettings() const { return settings; }

    // A key counts as down in a frame when it is down at the refresh or went
    // down since the previous one, so a press shorter than a frame is never lost.
    bool keyDown(int key) const;
    // Went down since the previous refresh (however briefly).
    bool keyHit(int key) const;
    // Every press since the previous refresh, repeats included, in order.
    const std::vector<KeyPress>& keyPresses() const;
    bool mouseDown(int button) const;
    bool mouseHit(int button) const;
    MousePosition mousePos() const;

private:
    // Owns SDL's video subsystem: SDL_Init on construction, SDL_Quit on destruction.
    struct SdlVideo {
        SdlVideo();
        ~SdlVideo();
        SdlVideo(const SdlVideo&) = delete;
        SdlVideo& operator=(const SdlVideo&) = delete;
    };
    struct WindowDeleter {
        void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
    };
    struct ContextDeleter {
        void operator()(void* context) const { SDL_GL_DeleteContext(context); }
    };

    void createWindowAndContext();
    void refreshInput();
    void takeEvents();

    Settings settings;
    SdlVideo video;
    std::unique_ptr<SDL_Window, WindowDeleter> sdlWindow;
    std::unique_ptr<void, ContextDeleter> glContext;
    std::string glVersion;
    std::string glslVersion;
    bool running = true;
    FrameHook* player = nullptr;
    std::vector<Uint8> oldKeyState;
    std::vector<Uint8> pressedKeys; // went down since the previous refresh
    std::vector<KeyPress> presses;
    Uint32 pressedButtons = 0;       // SDL's mask of buttons that went down since then
    const Uint8* keyState = nullptr; // SDL's own array
    int keyCount = 0;
    MouseState mouse;
    MouseState oldMouse;
};
