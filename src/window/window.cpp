#include "window/window.h"

#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"

Settings screenSettings;

namespace {

DrawFrame drawFrame = nullptr;
BeforeSwap beforeSwap = nullptr;
bool withoutDisplay = false;

bool displayNamed()
{
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

bool offscreenDriver()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && strcmp(driver, "offscreen") == 0;
}

// Prints and clears whatever SDL reported since the last check; the line number
// tells which call it followed.
void reportSdlError(int line)
{
    const char* error = SDL_GetError();
    if (!error || error[0] == '\0')
        return;
    printf("SDL Error: %s\n", error);
    printf(" + line: %i\n", line);
    fflush(stdout);
    SDL_ClearError();
}

std::string glString(GLenum name)
{
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// A declined launch dialog ends the run before anything of SDL starts.
Settings acceptedSettings(const LaunchSettings& launchSettings)
{
    if (!launchSettings.accepted)
        exit(0);
    return Settings(launchSettings.width, launchSettings.height, launchSettings.fullscreen, launchSettings.vsync,
                    launchSettings.title);
}

} // namespace

Window::SdlVideo::SdlVideo()
{
    // SDL would turn SIGINT and SIGTERM into quit events, which the frame loop never
    // takes from the queue: the run could then only end by Escape or the music.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
#ifndef _WIN32
    // A render node has no X server: SDL's offscreen driver makes the context
    // through EGL, with Mesa's software device where there is no GPU.
    if (withoutDisplay && !displayNamed())
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
#endif
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        logInfo("SDL: %s", SDL_GetError());
        logFatal("Can't initialize SDL!");
    }
    // An X server turns connections away for a moment while it resets (as Xvfb
    // does when its last client leaves): SDL then falls back to its offscreen
    // driver. A display that is named is asked again for a while.
    for (int tries = 0; !withoutDisplay && displayNamed() && tries < 30 && offscreenDriver(); ++tries) {
        SDL_Quit();
        SDL_Delay(100);
        if (SDL_Init(SDL_INIT_VIDEO) < 0) {
            logInfo("SDL: %s", SDL_GetError());
            logFatal("Can't initialize SDL!");
        }
    }
    // Without a display SDL falls back to a driver that shows nothing, and the
    // demo would play unseen.
    if (!withoutDisplay && offscreenDriver() && displayNamed())
        logFatal("No display to show the demo on (the display %s does not answer); run it on a desktop, or "
                 "render it into a video file with RUVON_CAPTURE",
                 getenv("DISPLAY") && *getenv("DISPLAY") ? getenv("DISPLAY") : getenv("WAYLAND_DISPLAY"));
    if (!withoutDisplay && offscreenDriver())
        logFatal("No display to show the demo on (DISPLAY is not set, so SDL chose its offscreen driver); run it "
                 "on a desktop, or render it into a video file with RUVON_CAPTURE");
}

Window::SdlVideo::~SdlVideo()
{
    SDL_Quit();
}

Window::Window(const LaunchSettings& launchSettings) : Window(acceptedSettings(launchSettings))
{
}

Window::Window(const Settings& windowSettings) : settings(windowSettings)
{
    createWindowAndContext();

    keyState = SDL_GetKeyboardState(&keyCount);
    if (keyCount == 0)
        logFatal("Unable to fetch SDL key count");
    // Starts equal to the current keys, so a key held at start-up is no hit.
    oldKeyState.assign(keyState, keyState + keyCount);
    pressedKeys.assign(static_cast<size_t>(keyCount), 0);

    if (settings.fullscreen)
        SDL_ShowCursor(0);

    mouse.state = SDL_GetMouseState(&mouse.pos.x, &mouse.pos.y);
    oldMouse = mouse;

    gpuInfo = getGPUInfoString();
    screenSettings = settings;
}

Window::~Window() = default;

void Window::createWindowAndContext()
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);

    Uint32 flags = SDL_WINDOW_OPENGL | (withoutDisplay ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
    if (settings.fullscreen && !withoutDisplay)
        flags |= SDL_WINDOW_FULLSCREEN;
    sdlWindow.reset(SDL_CreateWindow(settings.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                     settings.width, settings.height, flags));
    if (!sdlWindow)
        logFatal("Unable to create a window");
    reportSdlError(129);

    glContext.reset(SDL_GL_CreateContext(sdlWindow.get()));
    reportSdlError(132);

    SDL_GL_SetSwapInterval(settings.vsync ? 1 : 0);
    logInfo("VSYNC: %s", settings.vsync ? "on" : "off");

    // epoxy resolves entry points lazily; what must hold is a current context
    // that gives at least OpenGL 3.3 through it.
    if (!glContext || epoxy_gl_version() < 33)
        logFatal("Couldn't init OpenGL functions!");

    glVersion = glString(GL_VERSION);
    glslVersion = glString(GL_SHADING_LANGUAGE_VERSION);
    logInfo("OpenGL %s, GLSL %s\n", glVersion.c_str(), glslVersion.c_str());
}

void setDrawFrame(DrawFrame hook)
{
    drawFrame = hook;
}

void setBeforeSwap(BeforeSwap hook)
{
    beforeSwap = hook;
}

void setRenderingWithoutDisplay(bool on)
{
    withoutDisplay = on;
}

void Window::registerPlayer(FrameHook* newPlayer)
{
    if (!newPlayer)
        logFatal("Trying to register a NULL player pointer!");
    player = newPlayer;
}

bool Window::processEvents()
{
    refreshInput();
    return running;
}

void Window::draw()
{
    if (!player)
        return;
    player->update();
    if (drawFrame && !drawFrame(!running)) {
        player->skip();
        return;
    }
    player->draw();
    if (beforeSwap) {
        int width = 0;
        int height = 0;
        SDL_GL_GetDrawableSize(sdlWindow.get(), &width, &height);
        if (!beforeSwap(width, height, !running))
            running = false;
    }
    SDL_GL_SwapWindow(sdlWindow.get());
}

void Window::exitLoop()
{
    running = false;
}

void Window::setTitle(const std::string& title)
{
    SDL_SetWindowTitle(sdlWindow.get(), title.c_str());
}

void Window::messageBox(const std::string& message)
{
    showWarningBox("Fail", message);
}

std::string Window::getGPUInfoString() const
{
    return "OpenGL: " + glVersion + "\r\n GLSL:" + glslVersion + "\r\n";
}
