#include "binding/groups.h"

namespace binding {

std::vector<const std::vector<Command>*> commandGroups()
{
    return {
        &stringVectorCommands,
        &systemCommands,
        &settingsCommands,
        &mouseCommands,
        &fileCommands,
        &windowCommands,
        &launchCommands,
    };
}

std::vector<ClassInfo*> classTable()
{
    return {&stringVectorClass, &settingsClass, &mousePositionClass, &mouseStateClass, &fileClass, &windowClass};
}

void registerAcceptedTypes()
{
}

const std::vector<LinkedVariable>& linkedVariables()
{
    return fileVariables;
}

} // namespace binding
