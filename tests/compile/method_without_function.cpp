// A method whose engine function does not exist: the declaration does not build.
#include "audio/song.h"
#include "binding/declare.h"

using namespace binding;

Group broken = Group().add(bindClass<Song>("Song").destructor().method<&Song::rewind>("rewind"));
