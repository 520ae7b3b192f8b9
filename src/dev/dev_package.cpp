#include "dev/dev_package.h"

#include "binding/declare.h"
#include "dev/dev_player.h"
#include "window/window.h"

using namespace binding;

namespace {

// A new development player on the window, owned by the script as a DemoPlayer
// (every DemoPlayer command takes it).
Owned<DemoPlayer> newPlayer(Window& window, std::string title, std::string timeline)
{
    return {new DevPlayer(window, std::move(title), timeline)};
}

Group devGroup = Group().function<&newPlayer>("::ruvon::dev::player", "window title timeline");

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
