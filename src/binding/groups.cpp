/*
 * Gives package setup its two lists: pointers to the command groups, built once on the first call,
 * and the linked variables, returned by reference.
 */
#include "binding/groups.h"

namespace binding {

const std::vector<Group*>& commandGroups()
{
    static const std::vector<Group*> groups = {
        &stringVectorGroup, &parameterMapGroup, &playerGroup, &systemGroup,   &settingsGroup, &mouseGroup,
        &fileGroup,         &windowGroup,       &songGroup,   &demoBaseGroup, &launchGroup,
    };
    return groups;
}

const std::vector<LinkedVariable>& linkedVariables()
{
    return fileVariables;
}

} // namespace binding
