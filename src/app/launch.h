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

// Asks the user for launch settings; empty until the program entry installs the dialog.
extern LaunchSettings (*launchSettingsProvider)();

// The provider's answer with the given title, or 1280x720 windowed with vsync when
// there is no provider.
LaunchSettings inquireLaunchSettings(std::string title);
