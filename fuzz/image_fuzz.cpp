// The texture decoder on any bytes: refused, or pixels of the size its header
// gave, within the limits, every byte of them there to read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "render/image_decoder.h"

namespace {

// Sides as large as a GL texture may be, but far fewer decoded bytes than the
// engine allows: a header of a few bytes can ask for all of them, and the
// per-pixel loops of a large image (traced compare by compare) would spend
// the run's time on one path. 64 KiB still takes every path of every format.
const image::Limits limits{16384, size_t(1) << 16};

void check(const image::Decoded& decoded, int channels)
{
    if (decoded.outcome != image::Outcome::Decoded) {
        if (decoded.pixels || decoded.reason.empty())
            __builtin_trap();
        return;
    }
    if (!decoded.pixels || decoded.width <= 0 || decoded.height <= 0 || decoded.width > limits.maxSide
        || decoded.height > limits.maxSide)
        __builtin_trap();
    size_t bytes = size_t(decoded.width) * size_t(decoded.height) * size_t(channels);
    if (bytes > limits.maxBytes)
        __builtin_trap();
    // Reads the whole buffer: AddressSanitizer reports one shorter than promised.
    unsigned sum = 0;
    for (size_t i = 0; i < bytes; ++i)
        sum += decoded.pixels[i];
    volatile unsigned keep = sum;
    (void)keep;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (int channels : {3, 4})
        check(image::decode(bytes, channels, limits), channels);
    return 0;
}
