// An 8-bit RGBA image and the PNG writer the texture generator saves it with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Rgba {
    float r, g, b, a; // 0..1; clamped when stored
};

struct Image {
    int width, height;
    std::vector<uint8_t> pixels; // RGBA, top row first

    Image(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h) * 4, 0) {}
    void set(int x, int y, Rgba c);
    Rgba get(int x, int y) const;
};

// Writes a truecolour-with-alpha PNG (stb_image_write over zlib); the bytes
// depend only on the pixels. The file is replaced only once the new one is
// complete. Throws std::runtime_error when it cannot be written.
void writePng(const std::string& path, const Image& image);
