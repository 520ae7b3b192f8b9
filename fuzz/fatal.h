// Shared by the fuzz targets: a fatal error the engine reports on purpose is
// an expected outcome, so the hook turns it into an exception the target
// catches instead of the process exiting (which libFuzzer counts as a crash).
#pragma once

#include <stdexcept>
#include <string>

#include "app/log.h"

struct FatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline void throwFatal(const char* message)
{
    throw FatalError(message);
}

inline void installFatalHook()
{
    fatalHook = throwFatal;
}
