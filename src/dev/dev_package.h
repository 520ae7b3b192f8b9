// The script package "ruvon::dev": what the development mode adds to "ruvon".
// The executable provides it; only a run with --dev requires it.
#pragma once

#include <tcl.h>

extern "C" int Ruvon_dev_Init(Tcl_Interp* interp);

// Makes "package require ruvon::dev" load the package in this interpreter.
void offerDevPackage(Tcl_Interp* interp);
