#include "binding/groups.h"

namespace binding {

std::vector<const std::vector<Command>*> commandGroups()
{
    return {
        &stringVectorCommands,
        &systemCommands,
        &settingsCommands,
        &launchCommands,
    };
}

std::vector<ClassInfo*> classTable()
{
    return {&stringVectorClass, &settingsClass};
}

void registerAcceptedTypes()
{
}

const std::vector<LinkedVariable>& linkedVariables()
{
    static const std::vector<LinkedVariable> variables = {};
    return variables;
}

} // namespace binding
