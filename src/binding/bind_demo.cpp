// The demo interface and the plain demo that draws nothing.
#include "audio/song.h"
#include "binding/groups.h"
#include "player/demo_base.h"
#include "window/window.h"

namespace binding {

Group demoBaseGroup = Group().add(
    bindClass<DemoBase>("DemoBase")
        .constructor<Window&, Song&>("window song")
        .destructor()
        .method<&DemoBase::update>("update", "window time")
        .method<&DemoBase::render>("render", "time params")
        .method<&DemoBase::reloadAssets>("reloadAssets")
        .method<&DemoBase::getSong>("getSong"));

} // namespace binding
