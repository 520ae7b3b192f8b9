/*
 * Brings the interpreter up in a fixed order: the ruvon extensions, then the two offered packages,
 * then the main script, so that all of them are set up before the script runs.
 */
#include "app/app_init.h"

#include <string>

#include "base/log.h"
#include "binding/package.h"
#include "dev/dev_package.h"
#include "sync/sync_package.h"

namespace {
const std::string mainScript = std::string(dataDirectory) + "scripts/main.tcl";
}

int appInit(Tcl_Interp* interp)
{
    if (Ruvon_Init(interp) != TCL_OK) {
        logInfo("%s", Tcl_GetStringResult(interp));
        logFatal("Couldn't init ruvon extensions");
    }
    offerDevPackage(interp);
    offerSyncPackage(interp);

    if (Tcl_EvalFile(interp, mainScript.c_str()) == TCL_ERROR) {
        // The return options hold -errorinfo, the stack trace that shows where the script failed;
        // the plain result is the fallback.
        Tcl_Obj* options = Tcl_GetReturnOptions(interp, TCL_ERROR);
        Tcl_IncrRefCount(options);
        Tcl_Obj* key = Tcl_NewStringObj("-errorinfo", -1);
        Tcl_IncrRefCount(key);
        Tcl_Obj* errorInfo = nullptr;
        Tcl_DictObjGet(interp, options, key, &errorInfo);
        logFatal("Tcl: %s", errorInfo ? Tcl_GetString(errorInfo) : Tcl_GetStringResult(interp));
    }
    return TCL_OK;
}
