// The window with its frame hooks, and the mouse records it hands out.
#include "binding/groups.h"
#include "player/demo_player.h"
#include "window/input.h"
#include "window/window.h"

namespace binding {

namespace {

// The message is an engine text object: only a "_p_std__string" pointer string is taken.
void messageBox(Window* self, std::string& message)
{
    self->messageBox(message);
}

// The window takes any frame hook; the script hands it a player.
void registerPlayer(Window* self, DemoPlayer* player)
{
    self->registerPlayer(player);
}

} // namespace

Group mouseGroup =
    Group()
        .add(bindClass<MousePosition>("MousePosition")
                 .attribute<&MousePosition::x>("x")
                 .attribute<&MousePosition::y>("y")
                 .constructor<>()
                 .destructor())
        .add(bindClass<MouseState>("MouseState")
                 .attribute<&MouseState::pos>("pos")
                 .attribute<&MouseState::state, Record<Uint32>>("state")
                 .constructor<>()
                 .destructor());

Group windowGroup = Group().add(
    bindClass<Window>("Window")
        .constructor<Settings&>("windowSettings")
        .constructor<LaunchSettings&>("launchSettings")
        .destructor()
        .method<&registerPlayer>("registerPlayer", "player")
        .method<&Window::keyDown>("keyDown", "key")
        .method<&Window::keyHit>("keyHit", "key")
        .method<&Window::mousePos>("mousePos")
        .method<&Window::mouseDown>("mouseDown", "button")
        .method<&Window::mouseHit>("mouseHit", "button")
        .method<&Window::processEvents>("processEvents")
        .method<&Window::draw>("draw")
        .method<&Window::exitLoop>("exitLoop")
        .method<&messageBox>("messageBox", "message")
        .method<&Window::getGPUInfoString>("getGPUInfoString"));

} // namespace binding
