#include "binding/package.h"

extern "C" int Ruvon_Init(Tcl_Interp* interp)
{
    if (!interp)
        return TCL_ERROR;
    return Tcl_PkgProvideEx(interp, "ruvon", "0.0", nullptr);
}
