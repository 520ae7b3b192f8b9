// The package's contents, one group of command rows per engine class or subsystem.
#pragma once

#include <vector>

#include "binding/declare.h"

namespace binding {

extern Group stringVectorGroup;
extern Group parameterMapGroup;
extern Group playerGroup;
extern Group systemGroup;
extern Group settingsGroup;
extern Group mouseGroup;
extern Group fileGroup;
extern Group windowGroup;
extern Group songGroup;
extern Group demoBaseGroup;
extern Group launchGroup;

// Every group in the order the commands are created.
const std::vector<Group*>& commandGroups();

// A global Tcl variable that mirrors an engine variable through traces.
struct LinkedVariable {
    const char* name;
    const char* engineName; // as the conversion message spells them
    const char* engineType;
    Tcl_Obj* (*read)();
    Status (*write)(Tcl_Obj* value);
};
const std::vector<LinkedVariable>& linkedVariables();
extern const std::vector<LinkedVariable> fileVariables;

} // namespace binding
