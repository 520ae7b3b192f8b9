#include "dev/dev_package.h"

#include "binding/declare.h"
#include "dev/dev_player.h"
#include "window/window.h"

using namespace binding;

namespace {

// A new development player on the window, owned by the script as a DemoPlayer
// (every DemoPlayer command takes it). editorPort: the timeline editor's port,
// 0 for any free one, -1 for no editor.
Owned<DemoPlayer> newPlayer(Window& window, std::string title, std::string timeline, int editorPort)
{
    std::optional<int> port;
    if (editorPort >= 0)
        port = editorPort;
    return {new DevPlayer(window, std::move(title), timeline, port)};
}

Group devGroup = Group().function<&newPlayer>("::ruvon::dev::player", "window title timeline editorPort");

} // namespace

extern "C" int Ruvon_dev_Init(Tcl_Interp* interp)
{
    if (Tcl_PkgRequireEx(interp, "ruvon", "0.0", 0, nullptr) == nullptr)
        return TCL_ERROR;
    return provideGroupPackage(interp, devGroup, "ruvon::dev");
}

void offerDevPackage(Tcl_Interp* interp)
{
    Tcl_StaticPackage(nullptr, "Ruvon_dev", Ruvon_dev_Init, nullptr);
    Tcl_Eval(interp, "package ifneeded ruvon::dev 0.0 {load {} Ruvon_dev}");
}
