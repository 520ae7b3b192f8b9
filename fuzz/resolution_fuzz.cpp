// The launch dialog's "<width>x<height>" reader on any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/launch_dialog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    int width = 7;
    int height = 9;
    parseResolution(text, width, height);
    // Text without a leading number leaves both as they were.
    if (text.find_first_of("0123456789") == std::string::npos && (width != 7 || height != 9))
        __builtin_trap();
    return 0;
}
