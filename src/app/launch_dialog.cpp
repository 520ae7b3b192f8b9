/*
 * Shows a Tk dialog and turns its answer into launch settings. runLaunchDialog evaluates the
 * script, handles events until the main window is gone, and then reads the answer from Tcl
 * globals, which outlive the destroyed widgets. Accepting or declining changes launchDialogState,
 * which successive runs share, and launchSettingsFromDialog copies that state out. The script's
 * variable names and the names read back in runLaunchDialog have to match.
 */
#include "app/launch_dialog.h"

#include <tcl.h>
#include <tk.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/log.h"

LaunchDialogState launchDialogState;

namespace {

// One "%d" conversion: blanks, an optional sign, decimal digits. Returns false
// (and leaves value alone) when no digit follows; the position moves past what
// scanf would have consumed.
bool scanInt(const char*& text, int& value)
{
    // The cast matters: isspace and isdigit are undefined for negative values, which a plain char
    // outside ASCII can have.
    while (isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    if (!isdigit(static_cast<unsigned char>(*text)))
        return false;
    long long magnitude = 0;
    for (; isdigit(static_cast<unsigned char>(*text)); ++text) {
        // Stops growing once past INT_MAX, so any number of digits fits in a long long, while the
        // loop still consumes them all. For "99999999999" the value stays at 9999999999 after ten
        // digits and the eleventh is only skipped.
        if (magnitude <= INT_MAX)
            magnitude = magnitude * 10 + (*text - '0');
    }
    // The negative range reaches one further: "-2147483648" has a magnitude just above INT_MAX and
    // is still exact. Negating as long long before narrowing avoids overflow.
    if (negative)
        value = magnitude > -(long long)INT_MIN ? INT_MIN : int(-magnitude);
    else
        value = magnitude > INT_MAX ? INT_MAX : int(magnitude);
    return true;
}

// The dialog, in dialog units of the template (horizontal unit = average character
// width / 4, vertical unit = font height / 8), placed at those positions in pixels.
// The answer is left in the globals answer, resolutionText, fullscreen and vsync.
const char* const dialogScript = R"tcl(
wm withdraw .
wm title . Tavrik
wm resizable . 0 0

set answer lame
set resolutionText ""
set fullscreen 1
set vsync 0

proc answer {which} {
    set ::answer $which
    set ::resolutionText [.resolution get]
    destroy .
}

# Enter presses the focused push button, else the default one.
proc pressDefault {} {
    if {[focus] eq ".lame"} {answer lame} else {answer elite}
}

set font [ttk::style lookup . -font]
if {$font eq ""} {set font TkDefaultFont}
set unitX [expr {[font measure $font ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz] / 52.0 / 4.0}]
set unitY [expr {[font metrics $font -linespace] / 8.0}]

# A control never shrinks below the size its own text needs.
proc placeControl {w x y width height} {
    set width [expr {max(round($width * $::unitX), [winfo reqwidth $w])}]
    if {$height eq ""} {
        set height [winfo reqheight $w]
    } else {
        set height [expr {max(round($height * $::unitY), [winfo reqheight $w])}]
    }
    place $w -x [expr {round($x * $::unitX)}] -y [expr {round($y * $::unitY)}] \
        -width $width -height $height
}

. configure -background [ttk::style lookup . -background] \
    -width [expr {round(225 * $unitX)}] -height [expr {round(87 * $unitY)}]

# Created in the template's order, which is also the Tab order.
ttk::button .elite -text ELITE -default active -command {answer elite}
ttk::button .lame -text LAME -command {answer lame}
ttk::combobox .resolution -height 4 -values {
    {1280x720  (we render large pixels)}
    {1920x1080 ("full" HD)}
    {3840x2160 (the TAVRIK experience)}
    {WxH (custom)}
}
ttk::label .resolutionLabel -text Resolution -anchor w
ttk::checkbutton .fullscreen -text Fullscreen -variable fullscreen
ttk::checkbutton .vsync -text "Vertical sync" -variable vsync
ttk::label .intro -text "READY TO DEMO?" -anchor w

placeControl .elite 119 56 99 24
placeControl .lame 7 56 88 24
# The template's 30 units include the drop-down list; the edit field keeps its own height.
placeControl .resolution 7 36 134 ""
placeControl .resolutionLabel 7 24 38 9
placeControl .fullscreen 155 26 48 10
placeControl .vsync 155 38 63 10
placeControl .intro 7 7 211 9

.resolution current 1

bind . <Return> pressDefault
bind . <KP_Enter> pressDefault
bind . <Escape> {answer lame}
wm protocol . WM_DELETE_WINDOW {answer lame}

update idletasks
wm geometry . +[expr {([winfo screenwidth .] - [winfo reqwidth .]) / 2}]+[expr {([winfo screenheight .] - [winfo reqheight .]) / 2}]
wm deiconify .
raise .
focus -force .elite
)tcl";

// Deletes the interpreter on every return from runLaunchDialog, including the early one when Tk
// can't start.
struct InterpDeleter {
    void operator()(Tcl_Interp* interp) const { Tcl_DeleteInterp(interp); }
};
using DialogInterp = std::unique_ptr<Tcl_Interp, InterpDeleter>;

// A variable that is missing or isn't a Tcl boolean counts as false. The null interpreter passed
// to the conversion keeps it from leaving an error message behind.
bool globalBool(Tcl_Interp* interp, const char* name)
{
    Tcl_Obj* value = Tcl_GetVar2Ex(interp, name, nullptr, TCL_GLOBAL_ONLY);
    int result = 0;
    if (!value || Tcl_GetBooleanFromObj(nullptr, value, &result) != TCL_OK)
        return false;
    return result != 0;
}

std::string globalText(Tcl_Interp* interp, const char* name)
{
    const char* value = Tcl_GetVar2(interp, name, nullptr, TCL_GLOBAL_ONLY);
    // A missing variable gives null, from which a std::string must not be built.
    return value ? value : "";
}

} // namespace

void parseResolution(const std::string& text, int& width, int& height)
{
    // For "1920x1080 (HD)" the first scan stores 1920 and stops at the "x", the second stores
    // 1080, and the rest is ignored. "800" sets only the width, and so does "800 x 600", because
    // the "x" must follow the digits directly. "WxH (custom)" changes nothing.
    const char* cursor = text.c_str();
    if (!scanInt(cursor, width))
        return;
    if (*cursor != 'x')
        return;
    ++cursor;
    scanInt(cursor, height);
}

void acceptLaunchDialog(LaunchDialogState& state, const std::string& resolutionText, bool fullscreenTicked,
                        bool vsyncTicked)
{
    // Parses straight into the state, so a number that can't be read keeps the value already
    // there.
    parseResolution(resolutionText, state.width, state.height);
    if (fullscreenTicked)
        state.fullscreen = true;
    if (vsyncTicked)
        state.vsync = true;
}

void declineLaunchDialog(LaunchDialogState& state)
{
    // Size, fullscreen and vsync stay as they were.
    state.accepted = false;
}

LaunchSettings launchSettingsFromDialog(const LaunchDialogState& state)
{
    // The title isn't set here; inquireLaunchSettings puts it on whatever a provider returns.
    LaunchSettings settings;
    settings.width = state.width;
    settings.height = state.height;
    settings.fullscreen = state.fullscreen;
    settings.vsync = state.vsync;
    settings.accepted = state.accepted;
    return settings;
}

LaunchSettings runLaunchDialog()
{
    DialogInterp interp(Tcl_CreateInterp());
    // Tk_Init is where a missing display shows up. This path returns the defaults and leaves
    // launchDialogState untouched.
    if (Tcl_Init(interp.get()) != TCL_OK || Tk_Init(interp.get()) != TCL_OK) {
        logInfo("No launch dialog (%s), starting %dx%d windowed", Tcl_GetStringResult(interp.get()), defaultWidth,
                defaultHeight);
        return defaultLaunchSettings();
    }
    if (Tcl_EvalEx(interp.get(), dialogScript, -1, TCL_EVAL_GLOBAL) != TCL_OK)
        logFatal("Couldn't build the launch dialog: %s", Tcl_GetStringResult(interp.get()));

    const char* testScript = getenv("RUVON_LAUNCH_DIALOG_SCRIPT");
    // A failing test script is only logged, and the dialog stays open for an answer. One that runs
    // "answer elite" destroys the main window, so the loop below ends without waiting for a user.
    if (testScript && Tcl_EvalEx(interp.get(), testScript, -1, TCL_EVAL_GLOBAL) != TCL_OK)
        logInfo("Launch dialog script failed: %s", Tcl_GetStringResult(interp.get()));

    // Each call sleeps until there is an event to handle. The loop ends once the script's answer
    // procedure has destroyed the main window.
    while (Tk_GetNumMainWindows() > 0)
        Tcl_DoOneEvent(TCL_ALL_EVENTS);

    // Anything but "elite" declines. The script starts with answer set to "lame", so a window
    // destroyed without going through the answer procedure declines as well.
    if (globalText(interp.get(), "answer") == "elite") {
        acceptLaunchDialog(launchDialogState, globalText(interp.get(), "resolutionText"),
                           globalBool(interp.get(), "fullscreen"), globalBool(interp.get(), "vsync"));
    } else {
        declineLaunchDialog(launchDialogState);
    }
    return launchSettingsFromDialog(launchDialogState);
}
