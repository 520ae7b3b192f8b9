// Evaluates a script that needs Tcl's packed script library: init.tcl, clock
// with its msgcat module, and an encoding file.
#include <tcl.h>
#include <cstdio>

// Emscripten's stdout is a terminal, and Tcl ends lines with CRLF on one.
static const char *script = R"(
fconfigure stdout -translation lf
puts "patchlevel [info patchlevel]"
puts "library [info library]"
puts "clock [clock format 0 -gmt 1]"
puts "map [string map {a o} banana]"
puts "cp1252 [format %04X [scan [encoding convertfrom cp1252 \x80] %c]]"
puts "expr [expr {6 * 7}]"
)";

int main(int, char **argv) {
    Tcl_FindExecutable(argv[0]);
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK || Tcl_Eval(interp, script) != TCL_OK) {
        std::printf("error %s\n", Tcl_GetStringResult(interp));
        return 1;
    }
    std::fflush(stdout);
    return 0;
}
