// What a player drives: the demo interface, a plain demo that draws nothing,
// and the parameter map through which the animated values reach the demo.
#pragma once

#include <string>
#include <vector>

#include "base/parameters.h"

struct Assets;
class GpuTimer;
class Song;
class Window;

class DemoBase {
public:
    // Neither the window nor the song is owned; both must outlive the demo.
    DemoBase(Window& window, Song& song);
    virtual ~DemoBase() = default;
    DemoBase(const DemoBase&) = delete;
    DemoBase& operator=(const DemoBase&) = delete;

    virtual void update(Window& window, float time);
    // The demo gets its own copy of the map each frame.
    virtual void render(float time, ParameterMap parameters);
    virtual void reloadAssets();
    virtual Song& getSong();
    // The timer of the demo's render passes, if it has one (not owned).
    virtual GpuTimer* passTimer() { return nullptr; }
    // What the demo draws by name, for the development mode's reloads, if it
    // has any (not owned).
    virtual Assets* getAssets() { return nullptr; }

    Window& window;
    Song& song;
};

// The script's view of a map: lookups that never insert.
int checkParamExists(ParameterMap& map, const std::string& name);
// Replaces the contents of output with the map's names, in the map's order. Returns 0.
int getParamKeys(const ParameterMap& map, std::vector<std::string>& output);
// 0.0 for an absent name.
double getParamValue(ParameterMap& map, const std::string& name);
void setParamValue(ParameterMap& map, const std::string& name, float value);
