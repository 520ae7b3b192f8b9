#pragma once

#include <tcl.h>

// The demo's data in the working folder: the main script is data/scripts/main.tcl,
// and the script makes it the asset source.
inline constexpr const char* dataDirectory = "data/";

// Tcl_MainEx's application initialiser: installs the package and runs the main script.
int appInit(Tcl_Interp* interp);
