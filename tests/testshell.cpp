// tclsh with the package already provided, for the script-level tests.
#include <tcl.h>

#include "binding/package.h"

static int initShell(Tcl_Interp* interp)
{
    if (Tcl_Init(interp) != TCL_OK)
        return TCL_ERROR;
    return Ruvon_Init(interp);
}

int main(int argc, char** argv)
{
    // Lets tests load the package into interpreters of their own.
    Tcl_StaticPackage(nullptr, "Ruvon", Ruvon_Init, nullptr);
    Tcl_Main(argc, argv, initShell);
    return 0;
}
