// Commands that belong to no engine class.
#include "audio/audio_system.h"
#include "binding/groups.h"
#include "binding/package.h"
#include "demo/karvelin.h"

#include <cstdint>

namespace binding {

namespace {

// The development features are not part of this build.
int debugModeEnabled()
{
    return 0;
}

// The demo's shader preprocessor gets an interpreter of its own with this package.
DemoBase* createDemo(Window& window, Song& song)
{
    return createDemoObject(window, song, Ruvon_Init);
}

// Doubles in 32-bit arithmetic, wrapping on overflow: a check of the integer path.
int test_double(int param)
{
    return static_cast<int>(static_cast<std::uint32_t>(param) * 2u);
}

} // namespace

Group systemGroup =
    Group()
        .function<&initializeSystem>("initializeSystem")
        .function<&audioInit>("audioInit")
        .function<&cleanupSystem>("cleanupSystem")
        .function<&getTime>("getTime")
        .function<&debugModeEnabled>("debugModeEnabled")
        .function<&createDemo>("createDemoObject", "window song")
        .function<&test_double>("test_double", "param");

} // namespace binding
