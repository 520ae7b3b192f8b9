#include "image.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace {

// zlib at its best level: the same bytes on every run, and smaller files than
// the encoder's own deflate.
unsigned char* zlibCompress(unsigned char* data, int length, int* outLength, int level)
{
    uLongf size = compressBound(uLong(length));
    auto* out = static_cast<unsigned char*>(malloc(size));
    if (!out || compress2(out, &size, data, uLong(length), level) != Z_OK) {
        free(out);
        return nullptr;
    }
    *outLength = int(size);
    return out;
}

} // namespace

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STBIW_ZLIB_COMPRESS zlibCompress
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

uint8_t toByte(float v)
{
    return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

void appendBytes(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

} // namespace

void Image::set(int x, int y, Rgba c)
{
    uint8_t* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
    p[0] = toByte(c.r);
    p[1] = toByte(c.g);
    p[2] = toByte(c.b);
    p[3] = toByte(c.a);
}

Rgba Image::get(int x, int y) const
{
    const uint8_t* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

void writePng(const std::string& path, const Image& image)
{
    // Every row filtered by the difference to the pixel on the left, which
    // suits smooth procedural images; the file depends only on the pixels.
    stbi_write_force_png_filter = 1;
    stbi_write_png_compression_level = 9;
    std::string png;
    if (!stbi_write_png_to_func(appendBytes, &png, image.width, image.height, 4, image.pixels.data(), image.width * 4))
        throw std::runtime_error("cannot encode " + path);

    // Written beside the file and renamed over it once complete.
    std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(png.data(), std::streamsize(png.size()));
        out.close();
        if (!out) {
            std::remove(part.c_str());
            throw std::runtime_error("cannot write " + part);
        }
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        throw std::runtime_error("cannot replace " + path);
    }
}
