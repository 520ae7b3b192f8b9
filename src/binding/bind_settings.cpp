// Launch settings: the Settings record and the launch dialog's answer.
#include "app/launch.h"
#include "binding/groups.h"

namespace binding {

ClassInfo settingsClass = classInfo<Settings>("Settings", {}, {"width", "height", "fullscreen", "vsync", "title"});

const std::vector<Command> settingsCommands = {
    setter<&Settings::width>("Settings_width_set", "self width"),
    getter<&Settings::width>("Settings_width_get"),
    setter<&Settings::height>("Settings_height_set", "self height"),
    getter<&Settings::height>("Settings_height_get"),
    setter<&Settings::fullscreen>("Settings_fullscreen_set", "self fullscreen"),
    getter<&Settings::fullscreen>("Settings_fullscreen_get"),
    setter<&Settings::vsync>("Settings_vsync_set", "self vsync"),
    getter<&Settings::vsync>("Settings_vsync_get"),
    setter<&Settings::title>("Settings_title_set", "self title"),
    getter<&Settings::title>("Settings_title_get"),
    overloaded("new_Settings",
               {
                   constructor<Settings>("new_Settings"),
                   constructor<Settings, int, int, bool, bool, std::string>(
                       "new_Settings", "width height fullscreen vsync title"),
               },
               {"Settings::Settings()", "Settings::Settings(int,int,bool,bool,std::string)"}),
    destructor<Settings>("delete_Settings"),
    classCommandRow(settingsClass),
};

const std::vector<Command> launchCommands = {
    function<&inquireLaunchSettings>("inquireLaunchSettings", "title"),
};

} // namespace binding
