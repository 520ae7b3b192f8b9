#pragma once

#include <tcl.h>

// Tcl_MainEx's application initialiser: installs the package and runs the main script.
int appInit(Tcl_Interp* interp);
