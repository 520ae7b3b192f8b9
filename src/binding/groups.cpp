#include "binding/groups.h"

namespace binding {

std::vector<const std::vector<Command>*> commandGroups()
{
    return {
        &stringVectorCommands,
        &systemCommands,
        &settingsCommands,
        &fileCommands,
        &launchCommands,
    };
}

std::vector<ClassInfo*> classTable()
{
    return {&stringVectorClass, &settingsClass, &fileClass};
}

void registerAcceptedTypes()
{
}

const std::vector<LinkedVariable>& linkedVariables()
{
    return fileVariables;
}

} // namespace binding
