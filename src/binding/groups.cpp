#include "binding/groups.h"

#include "audio/demo_player.h"

namespace binding {

std::vector<const std::vector<Command>*> commandGroups()
{
    return {
        &stringVectorCommands,
        &parameterMapCommands,
        &demoPlayerCommands,
        &debugPlayerCommands,
        &releasePlayerCommands,
        &systemCommands,
        &settingsCommands,
        &mouseCommands,
        &fileCommands,
        &windowCommands,
        &songCommands,
        &demoBaseCommands,
        &launchCommands,
    };
}

std::vector<ClassInfo*> classTable()
{
    return {&stringVectorClass, &demoPlayerClass, &debugPlayerClass, &releasePlayerClass, &settingsClass,
            &mousePositionClass, &mouseStateClass, &fileClass, &windowClass, &songClass, &demoBaseClass};
}

void registerAcceptedTypes()
{
    acceptDerived<DemoPlayer, DebugPlayer>();
    acceptDerived<DemoPlayer, ReleasePlayer>();
}

const std::vector<LinkedVariable>& linkedVariables()
{
    return fileVariables;
}

} // namespace binding
