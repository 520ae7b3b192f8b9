// The script package "ruvon::sync": the timeline's tempo for the main script,
// read by the timeline compiler's own reader.
#pragma once

#include <tcl.h>

extern "C" int Ruvon_sync_Init(Tcl_Interp* interp);

// Makes "package require ruvon::sync" load the package in this interpreter.
void offerSyncPackage(Tcl_Interp* interp);
