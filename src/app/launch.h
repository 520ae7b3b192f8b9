// Launch settings: the hook that asks the user for the window's settings.
#pragma once

#include <string>

#include "window/settings.h"

// The window size when nothing else chooses one.
constexpr int defaultWidth = 1280;
constexpr int defaultHeight = 720;

// defaultWidth x defaultHeight, windowed, with vsync, accepted.
LaunchSettings defaultLaunchSettings();

// Asks the user for launch settings; empty until the program entry installs the dialog.
extern LaunchSettings (*launchSettingsProvider)();

// The provider's answer with the given title, or defaultLaunchSettings when there
// is no provider.
LaunchSettings inquireLaunchSettings(std::string title);
