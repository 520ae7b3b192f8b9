// Program entry: everything after start-up is decided by data/scripts/main.tcl.
#include <tcl.h>

#include "app/app_init.h"
#include "app/launch.h"
#include "app/launch_dialog.h"

int main(int argc, char** argv)
{
    launchSettingsProvider = runLaunchDialog;
    Tcl_FindExecutable(argv[0]);
    Tcl_Interp* interp = Tcl_CreateInterp();
    Tcl_MainEx(argc, argv, appInit, interp);
    return 0;
}
