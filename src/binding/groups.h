// The package's contents, one group of command rows per engine class or subsystem.
#pragma once

#include <vector>

#include "binding/command.h"
#include "binding/object.h"

namespace binding {

extern const std::vector<Command> stringVectorCommands;
extern const std::vector<Command> parameterMapCommands;
extern const std::vector<Command> demoPlayerCommands;
extern const std::vector<Command> debugPlayerCommands;
extern const std::vector<Command> releasePlayerCommands;
extern const std::vector<Command> systemCommands;
extern const std::vector<Command> settingsCommands;
extern const std::vector<Command> mouseCommands;
extern const std::vector<Command> fileCommands;
extern const std::vector<Command> windowCommands;
extern const std::vector<Command> songCommands;
extern const std::vector<Command> demoBaseCommands;
extern const std::vector<Command> launchCommands;

extern ClassInfo stringVectorClass;
extern ClassInfo settingsClass;
extern ClassInfo fileClass;
extern ClassInfo mousePositionClass;
extern ClassInfo mouseStateClass;
extern ClassInfo windowClass;
extern ClassInfo songClass;
extern ClassInfo demoBaseClass;
extern ClassInfo demoPlayerClass;
extern ClassInfo debugPlayerClass;
extern ClassInfo releasePlayerClass;

// Every group in the order the commands are created.
std::vector<const std::vector<Command>*> commandGroups();
// Every class that has a class command.
std::vector<ClassInfo*> classTable();
// Lets derived classes' pointer strings stand for their bases.
void registerAcceptedTypes();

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

// A class command row.
inline Command classCommandRow(ClassInfo& cls)
{
    Command row{cls.name, "", &classCommand};
    row.cls = &cls;
    return row;
}

} // namespace binding
