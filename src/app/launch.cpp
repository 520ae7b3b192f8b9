/*
 * Takes the settings from the installed provider, or the defaults when the pointer is null, and in
 * both cases replaces the title with the caller's.
 */
#include "app/launch.h"

LaunchSettings (*launchSettingsProvider)() = nullptr;

LaunchSettings inquireLaunchSettings(std::string title)
{
    LaunchSettings result = launchSettingsProvider ? launchSettingsProvider() : defaultLaunchSettings();
    result.title = std::move(title);
    return result;
}

LaunchSettings defaultLaunchSettings()
{
    LaunchSettings settings;
    settings.width = defaultWidth;
    settings.height = defaultHeight;
    settings.fullscreen = false;
    settings.vsync = true;
    settings.accepted = true;
    return settings;
}
