// The window with its frame hooks, and the mouse records it hands out.
#include "audio/demo_player.h"
#include "binding/groups.h"
#include "window/input.h"
#include "window/window.h"

namespace binding {

namespace {

// The message is an engine text object: only a "_p_std__string" pointer string is taken.
void messageBox(Window* self, std::string& message)
{
    self->messageBox(message);
}

} // namespace

ClassInfo mousePositionClass = classInfo<MousePosition>("MousePosition", {}, {"x", "y"});
ClassInfo mouseStateClass = classInfo<MouseState>("MouseState", {}, {"pos", "state"});
ClassInfo windowClass = classInfo<Window>("Window",
                                          {"registerPlayer", "keyDown", "keyHit", "mousePos", "mouseDown", "mouseHit",
                                           "processEvents", "draw", "exitLoop", "messageBox", "getGPUInfoString"},
                                          {});

const std::vector<Command> mouseCommands = {
    setter<&MousePosition::x>("MousePosition_x_set", "self x"),
    getter<&MousePosition::x>("MousePosition_x_get"),
    setter<&MousePosition::y>("MousePosition_y_set", "self y"),
    getter<&MousePosition::y>("MousePosition_y_get"),
    constructor<MousePosition>("new_MousePosition"),
    destructor<MousePosition>("delete_MousePosition"),
    classCommandRow(mousePositionClass),
    setter<&MouseState::pos>("MouseState_pos_set", "self pos"),
    getter<&MouseState::pos>("MouseState_pos_get"),
    setter<&MouseState::state, Record<Uint32>>("MouseState_state_set", "self state"),
    getter<&MouseState::state, Record<Uint32>>("MouseState_state_get"),
    constructor<MouseState>("new_MouseState"),
    destructor<MouseState>("delete_MouseState"),
    classCommandRow(mouseStateClass),
};

const std::vector<Command> windowCommands = {
    overloaded("new_Window",
               {
                   constructor<Window, Settings&>("new_Window", "windowSettings"),
                   constructor<Window, LaunchSettings&>("new_Window", "launchSettings"),
               },
               {"Window::Window(Settings &)", "Window::Window(LaunchSettings &)"}),
    destructor<Window>("delete_Window"),
    method<&Window::registerPlayer>("Window_registerPlayer", "self player"),
    method<&Window::keyDown>("Window_keyDown", "self key"),
    method<&Window::keyHit>("Window_keyHit", "self key"),
    method<&Window::mousePos>("Window_mousePos", "self"),
    method<&Window::mouseDown>("Window_mouseDown", "self button"),
    method<&Window::mouseHit>("Window_mouseHit", "self button"),
    method<&Window::processEvents>("Window_processEvents", "self"),
    method<&Window::draw>("Window_draw", "self"),
    method<&Window::exitLoop>("Window_exitLoop", "self"),
    function<&messageBox>("Window_messageBox", "self message"),
    method<&Window::getGPUInfoString>("Window_getGPUInfoString", "self"),
    classCommandRow(windowClass),
};

} // namespace binding
