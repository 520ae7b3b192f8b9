// Linked into every program of the sanitizer build. SDL unloads Mesa's driver
// when it closes the display, before LeakSanitizer looks at exit; the blocks
// the driver keeps for the process (two of 56 bytes from llvmpipe's first
// draw) are then pointed to from nowhere and reported as leaks. Loading the
// driver here once more, never to be unloaded, keeps its data in view.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace {

// Where Mesa looks for its drivers: LIBGL_DRIVERS_PATH, else the system's.
std::string driverDirectory()
{
    const char* paths = getenv("LIBGL_DRIVERS_PATH");
    if (paths && *paths) {
        std::string first(paths);
        return first.substr(0, first.find(':'));
    }
    return MESA_DRIVER_DIR;
}

__attribute__((constructor)) void keepGlDriverLoaded()
{
    // The drivers are one file under many names; the software one is what the tests use.
    dlopen((driverDirectory() + "/swrast_dri.so").c_str(), RTLD_LAZY | RTLD_NODELETE);
}

} // namespace
