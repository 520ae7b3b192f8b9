// The records a window is made from: its settings, and the launch dialog's
// answer, which also says whether the user went on.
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
