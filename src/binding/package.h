// The script package "ruvon": every engine command, constant and linked variable.
#pragma once

#include <tcl.h>

extern "C" int Ruvon_Init(Tcl_Interp* interp);
