// The launch dialog: resolution, fullscreen and vsync, "ELITE" to start, "LAME" to decline.
#pragma once

#include <string>

#include "app/launch.h"

// What the dialog has chosen so far. It lives for the whole process: a later run
// starts from what earlier runs left.
struct LaunchDialogState {
    int width = 0;
    int height = 0;
    bool fullscreen = false;
    bool vsync = false;
    bool accepted = true;
};

extern LaunchDialogState launchDialogState;

// Reads "<width>x<height>" the way scanf's "%dx%d" does: each number that was read
// before the first mismatch is stored, the other keeps its value. Numbers past
// the range of int are clamped to it.
void parseResolution(const std::string& text, int& width, int& height);

// "ELITE": the typed or chosen resolution, and the boxes that are ticked. A box
// that is clear leaves its earlier choice as it was.
void acceptLaunchDialog(LaunchDialogState& state, const std::string& resolutionText, bool fullscreenTicked,
                        bool vsyncTicked);
// "LAME", Escape or the close box.
void declineLaunchDialog(LaunchDialogState& state);

LaunchSettings launchSettingsFromDialog(const LaunchDialogState& state);

// Shows the dialog (Tk, in an interpreter of its own) and returns the state it
// leaves. Without a display it answers like inquireLaunchSettings without a
// provider. RUVON_LAUNCH_DIALOG_SCRIPT, when set, is evaluated in the dialog's
// interpreter once the dialog is built, so tests can drive it.
LaunchSettings runLaunchDialog();
