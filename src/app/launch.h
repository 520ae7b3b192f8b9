// Launch settings: the records the window is made from and the hook that asks the user.
#pragma once

#include <string>

struct Settings {
    int width = 0;
    int height = 0;
    bool fullscreen = false;
    bool vsync = false;
    std::string title;

    Settings() = default;
    Settings(int width, int height, bool fullscreen, bool vsync, std::string title)
        : width(width), height(height), fullscreen(fullscreen), vsync(vsync), title(std::move(title))
    {
    }
};

struct LaunchSettings {
    int width = 0;
    int height = 0;
    bool fullscreen = false;
    bool vsync = false;
    std::string title;
    bool accepted = true;
};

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
