// Image files from memory into packed 8-bit pixels, top row first. The files
// come from outside: the size in the header is checked against the limits
// before anything is decoded, so a small file cannot ask for gigabytes.
// Reads PNG, BMP and TGA (stb_image) and JPEG (libjpeg-turbo).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace image {

struct Limits {
    // Pixels a side: the GL maximum texture size.
    int maxSide = 16384;
    // Bytes the decoder may hold for the image: the pixels it hands back and
    // the file's samples it makes them from (two bytes each when they are
    // 16-bit, and for a JPEG's coefficients). 8192x8192 RGBA from an 8-bit
    // RGBA PNG takes all of it.
    size_t maxBytes = size_t(512) << 20;
};

struct FreePixels {
    void operator()(unsigned char* pixels) const;
};
using Pixels = std::unique_ptr<unsigned char[], FreePixels>;

enum class Outcome {
    Decoded,
    NotAnImage, // unknown format or damaged data; `reason` says which
    TooLarge,   // width and height are the header's, nothing was decoded
};

struct Decoded {
    Outcome outcome = Outcome::NotAnImage;
    // width * height * channels bytes when decoded.
    Pixels pixels;
    int width = 0;
    int height = 0;
    // The decoder's reason when not decoded.
    std::string reason;
};

// Decodes with `channels` (3 or 4) channels whatever the file has.
Decoded decode(std::string_view bytes, int channels, const Limits& limits);

} // namespace image
