#include "sync/sync_package.h"

#include <cstdio>

#include "base/log.h"
#include "binding/declare.h"
#include "sync/timeline.h"

using namespace binding;

namespace {

// The timeline's tempo as a dict: bpm, rows_per_beat. A tempo the compiler
// refuses, or none, ends the run naming the file and its line: the music
// played at it would show the wrong rows for the whole run.
std::string timelineTempo(std::string timeline)
{
    Tempo tempo;
    try {
        tempo = readTempo(timeline);
    } catch (const TimelineError& error) {
        logFatal("%s", error.what());
    }
    char text[64];
    std::snprintf(text, sizeof text, "bpm %.17g rows_per_beat %d", tempo.bpm, tempo.rowsPerBeat);
    return text;
}

Group syncGroup = Group().function<&timelineTempo>("::ruvon::sync::tempo", "timeline");

} // namespace

extern "C" int Ruvon_sync_Init(Tcl_Interp* interp)
{
    return provideGroupPackage(interp, syncGroup, "ruvon::sync");
}

void offerSyncPackage(Tcl_Interp* interp)
{
    Tcl_StaticPackage(nullptr, "Ruvon_sync", Ruvon_sync_Init, nullptr);
    Tcl_Eval(interp, "package ifneeded ruvon::sync 0.0 {load {} Ruvon_sync}");
}
