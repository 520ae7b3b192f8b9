// Program entry: everything after start-up is decided by data/scripts/main.tcl.
#include <tcl.h>

#include "app/app_init.h"
#include "app/huge_pages.h"
#include "app/launch.h"
#include "app/launch_dialog.h"
#include "app/release_dir.h"
#include "capture/capture.h"
#include "demo/karvelin.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    useParentConsole();
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("Karvelin %s\n", KARVELIN_VERSION);
        return 0;
    }
    useHugePages(argv);
    useReleaseDirectory();
    // The demo's meshes and images are read while the window opens.
    readAheadForFirstDemo(dataDirectory);
    launchSettingsProvider = runLaunchDialog;
    Tcl_FindExecutable(argv[0]);
    // --frame-count, anywhere among the options, is ours: the script runs as
    // a capture that prints its frame count at the first frame and ends.
    bool countFrames = false;
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--frame-count") == 0) {
            countFrames = true;
            for (int j = i; j < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    // RUVON_CAPTURE: the run is rendered into a video file. Only the script's
    // own exit finishes the file; a fatal error leaves none.
    if (countFrames)
        capture::startFrameCount();
    else
        capture::startFromEnvironment(KARVELIN_VERSION);
    Tcl_CreateExitHandler([](ClientData) { capture::finish(); }, nullptr);
    Tcl_Interp* interp = Tcl_CreateInterp();
    // "--version" among other options is the main script's to answer.
    Tcl_SetVar(interp, "KARVELIN_VERSION", KARVELIN_VERSION, TCL_GLOBAL_ONLY);
    Tcl_MainEx(argc, argv, appInit, interp);
    return 0;
}
