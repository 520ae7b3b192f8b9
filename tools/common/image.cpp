#include "image.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace {

uint8_t toByte(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

void putBigEndian32(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xff));
}

// Length, type, data, and the CRC over type and data.
void appendChunk(std::string& out, const char* type, const std::string& data)
{
    putBigEndian32(out, uint32_t(data.size()));
    std::string typed = std::string(type, 4) + data;
    out += typed;
    putBigEndian32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
}

// Every row with filter type 1 (difference to the pixel on the left), which
// suits smooth procedural images.
std::string filteredRows(const Image& image)
{
    size_t stride = size_t(image.width) * 4;
    std::string rows;
    rows.reserve((stride + 1) * size_t(image.height));
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* row = &image.pixels[size_t(y) * stride];
        rows.push_back(char(1));
        for (size_t i = 0; i < stride; ++i)
            rows.push_back(char(uint8_t(row[i] - (i >= 4 ? row[i - 4] : 0))));
    }
    return rows;
}

std::string deflate(const std::string& raw)
{
    uLongf size = compressBound(uLong(raw.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  uLong(raw.size()), 9) != Z_OK)
        throw std::runtime_error("zlib could not compress the image");
    out.resize(size);
    return out;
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
    std::string header;
    putBigEndian32(header, uint32_t(image.width));
    putBigEndian32(header, uint32_t(image.height));
    header += std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, deflate, filtered, no interlace

    std::string png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", deflate(filteredRows(image)));
    appendChunk(png, "IEND", "");

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(png.data(), std::streamsize(png.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}
