// Launch settings: the Settings record and the launch dialog's answer.
#include "app/launch.h"
#include "binding/groups.h"

namespace binding {

// The five argument names follow the constructor's order, two ints, two bools, then the title;
// swapping two of the same type would still compile.
Group settingsGroup = Group().add(
    bindClass<Settings>("Settings")
        .attribute<&Settings::width>("width")
        .attribute<&Settings::height>("height")
        .attribute<&Settings::fullscreen>("fullscreen")
        .attribute<&Settings::vsync>("vsync")
        .attribute<&Settings::title>("title")
        .constructor<>()
        .constructor<int, int, bool, bool, std::string>("width height fullscreen vsync title")
        .destructor());

// The script supplies only the title.
Group launchGroup = Group().function<&inquireLaunchSettings>("inquireLaunchSettings", "title");

} // namespace binding
