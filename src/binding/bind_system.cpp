// Commands that belong to no engine class.
#include "audio/audio_system.h"
#include "binding/groups.h"
#include "demo/karvelin.h"

#include <cstdint>

namespace binding {

namespace {

// The development features are not part of this build.
int debugModeEnabled()
{
    return 0;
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
        .function<&createDemoObject>("createDemoObject", "window song")
        .function<&test_double>("test_double", "param");

} // namespace binding
