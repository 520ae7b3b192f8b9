/*
 * Gives demos frame methods that do nothing unless overridden, and scripts plain functions for
 * reading and writing a parameter map.
 */
#include "player/demo_base.h"

DemoBase::DemoBase(Window& window, Song& song) : window(window), song(song)
{
}

void DemoBase::update(Window&, float)
{
}

void DemoBase::render(float, ParameterMap)
{
}

void DemoBase::reloadAssets()
{
}

Song& DemoBase::getSong()
{
    return song;
}

int checkParamExists(ParameterMap& map, const std::string& name)
{
    return map.contains(name) ? 1 : 0;
}

int getParamKeys(const ParameterMap& map, std::vector<std::string>& output)
{
    output.clear();
    for (const auto& entry : map)
        output.push_back(entry.first);
    return 0;
}

double getParamValue(ParameterMap& map, const std::string& name)
{
    auto found = map.find(name);
    // Looked up with find, because operator[] would add the missing name and a mere read would
    // grow the map.
    return found == map.end() ? 0.0 : found->second;
}

void setParamValue(ParameterMap& map, const std::string& name, float value)
{
    map[name] = value;
}
