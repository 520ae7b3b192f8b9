// Text rasterised with FreeType into a coverage mask, for the title overlays.
#pragma once

#include <string>
#include <vector>

// Coverage 0..1 per pixel, top row first.
struct Mask {
    int width, height;
    std::vector<float> value;
    Mask(int w, int h) : width(w), height(h), value(size_t(w) * size_t(h), 0.0f) {}
    float at(int x, int y) const { return value[size_t(y) * size_t(width) + size_t(x)]; }
    float& at(int x, int y) { return value[size_t(y) * size_t(width) + size_t(x)]; }
};

enum class Align { Left, Centre };

struct TextStyle {
    int pixelSize;
    int tracking = 0; // extra pixels between letters
    Align align = Align::Left;
};

class Font {
public:
    // Throws std::runtime_error when the font cannot be opened.
    explicit Font(const std::string& path);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // Adds the text into the mask with its baseline at y; x is the left edge
    // or the centre, as the style says.
    void draw(Mask& mask, const std::string& text, const TextStyle& style, int x, int y);

private:
    int advance(const std::string& text, const TextStyle& style);
    struct Library;
    Library* ft_;
};

// Three box blurs of the given radius: close to a Gaussian glow.
Mask blur(const Mask& mask, int radius);
