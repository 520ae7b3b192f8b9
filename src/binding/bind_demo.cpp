// The demo interface and the plain demo that draws nothing.
#include "audio/demo_base.h"
#include "audio/song.h"
#include "binding/groups.h"
#include "window/window.h"

namespace binding {

ClassInfo demoBaseClass = classInfo<DemoBase>("DemoBase", {"update", "render", "reloadAssets", "getSong"}, {});

const std::vector<Command> demoBaseCommands = {
    constructor<DemoBase, Window&, Song&>("new_DemoBase", "window song"),
    destructor<DemoBase>("delete_DemoBase"),
    method<&DemoBase::update>("DemoBase_update", "self window time"),
    method<&DemoBase::render>("DemoBase_render", "self time params"),
    method<&DemoBase::reloadAssets>("DemoBase_reloadAssets", "self"),
    method<&DemoBase::getSong>("DemoBase_getSong", "self"),
    classCommandRow(demoBaseClass),
};

} // namespace binding
