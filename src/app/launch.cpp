#include "app/launch.h"

LaunchSettings (*launchSettingsProvider)() = nullptr;

LaunchSettings inquireLaunchSettings(std::string title)
{
    LaunchSettings result;
    if (launchSettingsProvider) {
        result = launchSettingsProvider();
    } else {
        result.width = 1280;
        result.height = 720;
        result.fullscreen = false;
        result.vsync = true;
        result.accepted = true;
    }
    result.title = std::move(title);
    return result;
}
