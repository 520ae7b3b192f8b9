/*
 * Turns strings into per-pixel coverage with FreeType and softens such masks for glows and
 * shadows. A Font owns one FreeType library and one face for its whole life, and the size set on
 * that face is shared by measuring and drawing. Drawing adds to the caller's mask, so several
 * strings can build up before a blur returns a new one.
 */
#include "text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <stdexcept>

struct Font::Library {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

Font::Font(const std::string& path) : ft_(new Library)
{
    // The destructor does not run when a constructor throws, so the failure path frees by hand. If
    // the first call fails, the second is not tried.
    if (FT_Init_FreeType(&ft_->library) != 0 || FT_New_Face(ft_->library, path.c_str(), 0, &ft_->face) != 0) {
        if (ft_->library)
            FT_Done_FreeType(ft_->library);
        delete ft_;
        throw std::runtime_error("cannot open font " + path);
    }
}

Font::~Font()
{
    // The face goes first, because closing the library also destroys its faces.
    FT_Done_Face(ft_->face);
    FT_Done_FreeType(ft_->library);
    delete ft_;
}

// Width of the text in pixels; also leaves the face set to the style's size.
int Font::advance(const std::string& text, const TextStyle& style)
{
    FT_Set_Pixel_Sizes(ft_->face, 0, FT_UInt(style.pixelSize));
    int width = 0;
    for (unsigned char c : text) {
        // Advances come in 1/64 pixel, so 1856 >> 6 gives 29.
        if (FT_Load_Char(ft_->face, c, FT_LOAD_DEFAULT) == 0)
            width += int(ft_->face->glyph->advance.x >> 6) + style.tracking;
    }
    // Drops the tracking after the last letter, which would push centred text to the left.
    return text.empty() ? 0 : width - style.tracking;
}

void Font::draw(Mask& mask, const std::string& text, const TextStyle& style, int x, int y)
{
    int pen = style.align == Align::Centre ? x - advance(text, style) / 2 : x;
    // Left-aligned text skips advance(), so the size must be set here too.
    FT_Set_Pixel_Sizes(ft_->face, 0, FT_UInt(style.pixelSize));
    for (unsigned char c : text) {
        if (FT_Load_Char(ft_->face, c, FT_LOAD_RENDER) != 0)
            continue;
        const FT_GlyphSlot glyph = ft_->face->glyph;
        const FT_Bitmap& bitmap = glyph->bitmap;
        for (int row = 0; row < int(bitmap.rows); ++row) {
            for (int col = 0; col < int(bitmap.width); ++col) {
                int px = pen + glyph->bitmap_left + col, py = y - glyph->bitmap_top + row;
                if (px < 0 || py < 0 || px >= mask.width || py >= mask.height)
                    continue;
                float coverage = bitmap.buffer[row * bitmap.pitch + col] / 255.0f;
                mask.at(px, py) = std::min(1.0f, mask.at(px, py) + coverage);
            }
        }
        pen += int(glyph->advance.x >> 6) + style.tracking;
    }
}

namespace {

// One box blur pass along x (horizontal) or y, edges clamped.
Mask boxPass(const Mask& in, int radius, bool horizontal)
{
    Mask out(in.width, in.height);
    int lengthAlong = horizontal ? in.width : in.height, lines = horizontal ? in.height : in.width;
    for (int line = 0; line < lines; ++line) {
        auto sample = [&](int i) {
            i = std::clamp(i, 0, lengthAlong - 1);
            return horizontal ? in.at(i, line) : in.at(line, i);
        };
        float sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += sample(i);
        for (int i = 0; i < lengthAlong; ++i) {
            (horizontal ? out.at(i, line) : out.at(line, i)) = sum / float(2 * radius + 1);
            sum += sample(i + radius + 1) - sample(i - radius);
        }
    }
    return out;
}

} // namespace

Mask blur(const Mask& mask, int radius)
{
    // Reach adds up over the passes: radius 4 spreads coverage up to 12 pixels each way.
    Mask out = mask;
    for (int pass = 0; pass < 3; ++pass)
        out = boxPass(boxPass(out, radius, true), radius, false);
    return out;
}
