// A method given as a function that takes another class's object first: the
// declaration does not build.
#include "audio/song.h"
#include "binding/declare.h"
#include "window/window.h"

using namespace binding;

namespace {
void resize(Window*, int)
{
}
} // namespace

Group broken = Group().add(bindClass<Song>("Song").destructor().method<&resize>("resize", "width"));
