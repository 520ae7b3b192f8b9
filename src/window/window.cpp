#include "window/window.h"

#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>

#include "base/log.h"

Settings screenSettings;

namespace {

BeforeSwap beforeSwap = nullptr;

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
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        logInfo("SDL: %s", SDL_GetError());
        logFatal("Can't initialize SDL!");
    }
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

    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
    if (settings.fullscreen)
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

void setBeforeSwap(BeforeSwap hook)
{
    beforeSwap = hook;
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
    player->draw();
    if (beforeSwap) {
        int width = 0;
        int height = 0;
        SDL_GL_GetDrawableSize(sdlWindow.get(), &width, &height);
        beforeSwap(width, height, !running);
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
