#include "dev/dev_package.h"

#include "binding/types.h"
#include "binding/value.h"
#include "dev/dev_player.h"
#include "window/window.h"

namespace {

// ruvon::dev::player window title timeline: a new development player on the
// window, owned by the script as a DemoPlayer (every DemoPlayer command takes it).
int playerCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    if (objc != 4) {
        Tcl_WrongNumArgs(interp, 1, objv, "window title timeline");
        return TCL_ERROR;
    }
    void* window = nullptr;
    if (binding::toPointer(interp, objv[1], &binding::typeOf<Window>(), &window) != binding::Ok || !window) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("not a window: \"%s\"", Tcl_GetString(objv[1])));
        return TCL_ERROR;
    }
    DemoPlayer* player = new DevPlayer(*static_cast<Window*>(window), Tcl_GetString(objv[2]), Tcl_GetString(objv[3]));
    Tcl_SetObjResult(interp, binding::newInstanceObj(interp, player, binding::typeOf<DemoPlayer>(), true));
    return TCL_OK;
}

} // namespace

extern "C" int Ruvon_dev_Init(Tcl_Interp* interp)
{
    if (Tcl_PkgRequireEx(interp, "ruvon", "0.0", 0, nullptr) == nullptr)
        return TCL_ERROR;
    if (!Tcl_CreateObjCommand(interp, "::ruvon::dev::player", playerCommand, nullptr, nullptr))
        return TCL_ERROR;
    return Tcl_PkgProvideEx(interp, "ruvon::dev", "0.0", nullptr);
}

void offerDevPackage(Tcl_Interp* interp)
{
    Tcl_StaticPackage(nullptr, "Ruvon_dev", Ruvon_dev_Init, nullptr);
    Tcl_Eval(interp, "package ifneeded ruvon::dev 0.0 {load {} Ruvon_dev}");
}
