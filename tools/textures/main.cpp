// texgen: writes every texture of the demo as a PNG into the given directory.
// Usage: texgen <directory>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "image.h"
#include "noise.h"
#include "text.h"

namespace {

constexpr float kPi = 3.14159265f;
// Ends in a slash because font file names are appended directly. If a font is missing there, the
// Font constructor throws and main() stops with exit code 1.
const std::string kFontDir = "/usr/share/fonts/truetype/dejavu/";

// Blends alpha along with the colour and passes t on unclamped, so callers limit their own
// weights.
Rgba mix(Rgba a, Rgba b, float t)
{
    return {lerp(a.r, b.r, t), lerp(a.g, b.g, t), lerp(a.b, b.b, t), lerp(a.a, b.a, t)};
}

// Leaves alpha alone, so darkening an opaque colour keeps it opaque.
Rgba scaled(Rgba c, float k)
{
    return {c.r * k, c.g * k, c.b * k, c.a};
}

// Fills an image from a function of the texture coordinates u, v in [0, 1).
Image paint(int size, const std::function<Rgba(float, float)>& colour)
{
    Image image(size, size);
    // Sampling at pixel centres keeps u and v strictly inside 0 and 1: a size of 4 gives 0.125,
    // 0.375, 0.625 and 0.875.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.set(x, y, colour((float(x) + 0.5f) / float(size), (float(y) + 0.5f) / float(size)));
    return image;
}

Image flat(Rgba colour)
{
    return paint(4, [colour](float, float) { return colour; });
}

// A thin bright line where a value crosses a multiple of `spacing`.
float contour(float value, float spacing, float width)
{
    // Distance to the nearest multiple, back in the units of value; width is therefore half the
    // line's full thickness. With value 0.25, spacing 0.12 and width 0.012, d is 0.01 and the
    // result about 0.17.
    float d = std::fabs(value / spacing - std::round(value / spacing)) * spacing;
    return std::clamp(1.0f - d / width, 0.0f, 1.0f);
}

Image marble()
{
    return paint(512, [](float u, float v) {
        float turbulence = fbm(u * 4, v * 4, 0, 6, 11, 4);
        // The phase gains one whole turn across u and two down v, so the undisturbed stripes meet
        // at opposite edges; turbulence then bends them.
        float wave = std::sin(2 * kPi * (u + 2 * v) + 5.0f * turbulence);
        // Peaks where the sine crosses zero, and the sixth power keeps veins thin: a wave of 0.5
        // already drops to about 0.016.
        float vein = std::pow(1.0f - std::fabs(wave), 6.0f);
        float cloud = 0.5f + 0.5f * fbm(u * 8, v * 8, 1, 4, 12, 8);
        Rgba stone = mix({0.82f, 0.81f, 0.80f, 1}, {0.96f, 0.95f, 0.93f, 1}, cloud);
        return mix(stone, {0.28f, 0.31f, 0.40f, 1}, 0.8f * vein);
    });
}

// The statues' stone: pale and warm, with glowing engraved contours.
Image huslight()
{
    return paint(512, [](float u, float v) {
        float grain = 0.5f + 0.5f * fbm(u * 16, v * 16, 2, 4, 21, 16);
        float height = fbm(u * 4, v * 4, 3, 5, 22, 4);
        Rgba stone = scaled({0.74f, 0.69f, 0.62f, 1}, 0.8f + 0.3f * grain);
        // The second term draws faint level lines every eighth of the height, about 1.5 pixels to
        // either side. Where both kinds of line cross, the sum can reach 1.6, hence the min()
        // below.
        float glow = contour(height, 0.12f, 0.012f) + 0.6f * contour(v, 0.125f, 0.003f);
        return mix(stone, {1.0f, 0.86f, 0.55f, 1}, std::min(glow, 1.0f));
    });
}

// Dark bronze plates with verdigris in the seams and rivets at the corners.
Image titan()
{
    return paint(512, [](float u, float v) {
        float patina = 0.5f + 0.5f * fbm(u * 8, v * 8, 4, 5, 31, 8);
        // Position inside one plate, 0 to 1 each way. With 8 plates across and 4 down, a plate is
        // 64 by 128 pixels, so equal plate distances are twice as long vertically.
        float plateU = u * 8 - std::floor(u * 8), plateV = v * 4 - std::floor(v * 4);
        float edge = std::min({plateU, 1 - plateU, plateV, 1 - plateV});
        float seam = std::clamp(1.0f - edge / 0.04f, 0.0f, 1.0f);
        // Folding about the plate's middle makes one formula serve all four corners.
        float ru = std::min(plateU, 1 - plateU) - 0.08f, rv = std::min(plateV, 1 - plateV) - 0.06f;
        // The weights 4 and 16 undo the 1:2 plate shape: the radius is 0.025 of 64 pixels across
        // and 0.0125 of 128 down, 1.6 pixels both ways, so rivets come out round.
        float rivet = std::clamp(1.0f - std::sqrt(ru * ru * 4 + rv * rv * 16) / 0.05f, 0.0f, 1.0f);
        Rgba bronze = scaled({0.42f, 0.30f, 0.19f, 1}, 0.7f + 0.5f * patina);
        // Off the seams, verdigris appears only where patina exceeds 0.6; lower values go negative
        // and are clamped away.
        Rgba metal = mix(bronze, {0.16f, 0.40f, 0.34f, 1}, std::clamp(seam + 0.4f * (patina - 0.6f), 0.0f, 1.0f));
        return mix(metal, {0.85f, 0.70f, 0.45f, 1}, rivet);
    });
}

// The face's mask: porcelain with painted rings and a stripe down the middle.
Image adfaces()
{
    return paint(512, [](float u, float v) {
        float du = u - 0.5f, dv = v - 0.45f;
        // Noise is added to the radius, not the colour, so the rings wobble but keep their even
        // spacing.
        float distance = std::sqrt(du * du + dv * dv) + 0.05f * fbm(u * 6, v * 6, 5, 4, 41);
        float rings = contour(distance, 0.07f, 0.008f);
        float stripe = std::clamp(1.0f - std::fabs(du) / 0.02f, 0.0f, 1.0f) * (v > 0.5f ? 1.0f : 0.0f);
        // Two soft spots, mirrored by fabs(du), centred 0.22 to either side of the middle at v =
        // 0.57.
        float blush =
            std::exp(-((std::fabs(du) - 0.22f) * (std::fabs(du) - 0.22f) + (dv - 0.12f) * (dv - 0.12f)) / 0.006f);
        Rgba skin = scaled({0.93f, 0.89f, 0.86f, 1}, 0.92f + 0.08f * fbm(u * 32, v * 32, 6, 3, 42));
        // Paint order matters: each mix covers the one before, so the stripe lies over the rings
        // and the rings over the blush.
        skin = mix(skin, {0.85f, 0.45f, 0.45f, 1}, 0.5f * blush);
        skin = mix(skin, {0.55f, 0.08f, 0.12f, 1}, rings);
        return mix(skin, {0.08f, 0.45f, 0.55f, 1}, stripe);
    });
}

// Particle sprites: colour with a soft alpha that is zero at the border.
Image sprite(Rgba colour, const std::function<float(float, float)>& shape)
{
    return paint(128, [&](float u, float v) {
        float x = 2 * u - 1, y = 2 * v - 1;
        // Fades over the outer tenth of the half-width, about 6 pixels, measured as a square so
        // all four sides match. The outermost pixel centres still keep a factor of about 0.08.
        float border = std::clamp((1.0f - std::max(std::fabs(x), std::fabs(y))) / 0.1f, 0.0f, 1.0f);
        Rgba c = colour;
        // The shape replaces the alpha of the given colour, and shapes may exceed 1 because they
        // are clamped here.
        c.a = std::clamp(shape(x, y), 0.0f, 1.0f) * border;
        return c;
    });
}

float glow(float x, float y)
{
    return std::exp(-(x * x + y * y) * 6.0f);
}

float ring(float x, float y)
{
    float r = std::sqrt(x * x + y * y);
    // Brightest at radius 0.6, with a faint core of 0.35 in the middle.
    return std::exp(-(r - 0.6f) * (r - 0.6f) / 0.008f) + 0.35f * glow(x, y);
}

float star(float x, float y)
{
    // Each arm fades slowly along its own axis and fast across it; max() stops the two adding up
    // at the crossing. With the core the centre reaches 2, which sprite() clamps.
    float arms = std::max(std::exp(-std::fabs(x) * 4 - y * y * 120), std::exp(-std::fabs(y) * 4 - x * x * 120));
    return arms + glow(x * 2, y * 2);
}

// Text over a soft glow of its own shape, on a transparent background.
struct Layer {
    Mask mask;
    Rgba colour;
};

// Masks must be at least width by height, since Mask::at() does not check bounds.
Image composite(int width, int height, const std::vector<Layer>& layers)
{
    Image image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Rgba out{0, 0, 0, 0};
            for (const Layer& layer : layers) { // later layers go over earlier ones
                float a = layer.mask.at(x, y) * layer.colour.a;
                float total = a + out.a * (1 - a);
                if (total <= 0)
                    continue;
                // Colours are stored unmultiplied by alpha, so the weighted sum is divided by the
                // total. White-ish text at 0.5 over black shadow at 0.7 gives total 0.85 and red
                // 0.95 * 0.5 / 0.85, about 0.56.
                auto over = [&](float top, float below) { return (top * a + below * out.a * (1 - a)) / total; };
                out = {over(layer.colour.r, out.r), over(layer.colour.g, out.g), over(layer.colour.b, out.b), total};
            }
            image.set(x, y, out);
        }
    }
    return image;
}

// Blurring thins out narrow strokes, so the gain restores strength: at 2.5, 0.2 becomes 0.5 and
// 0.5 saturates at 1. Taking the mask by value leaves the caller's unchanged.
Mask boosted(Mask mask, float gain)
{
    for (float& v : mask.value)
        v = std::min(1.0f, v * gain);
    return mask;
}

constexpr int kOverlayWidth = 1024, kOverlayHeight = 576; // stretched over a 16:9 screen

Image credits()
{
    Font bold(kFontDir + "DejaVuSans-Bold.ttf"), book(kFontDir + "DejaVuSans.ttf");
    Mask text(kOverlayWidth, kOverlayHeight);
    bold.draw(text, "KARVELIN", {44, 10}, 64, 392);
    const char* lines[][2] = {{"code", "the ruvon engine, in C++ and Tcl"},
                              {"music", "rendered by our own synthesiser"},
                              {"models", "sculpted from distance fields"},
                              {"images", "painted by procedures"}};
    for (int i = 0; i < 4; ++i) {
        // Both columns share a baseline, from 436 down to 520 in steps of 28.
        book.draw(text, lines[i][0], {20, 1}, 68, 436 + 28 * i);
        book.draw(text, lines[i][1], {20, 1}, 170, 436 + 28 * i);
    }
    Mask shadow = boosted(blur(text, 4), 2.5f);
    return composite(kOverlayWidth, kOverlayHeight, {{shadow, {0, 0, 0, 0.7f}}, {text, {0.95f, 0.95f, 0.92f, 1}}});
}

Image logo1()
{
    Font bold(kFontDir + "DejaVuSans-Bold.ttf");
    Mask text(kOverlayWidth, kOverlayHeight);
    bold.draw(text, "KARVELIN", {128, 18, Align::Centre}, kOverlayWidth / 2, 300);
    // A bar 600 by 4 pixels, centred on x = 512 like the text. It is drawn before the blur so that
    // it gets a halo too.
    for (int y = 330; y < 334; ++y)
        for (int x = 212; x < 812; ++x)
            text.at(x, y) = 1.0f;
    Mask halo = boosted(blur(text, 10), 2.0f);
    return composite(kOverlayWidth, kOverlayHeight, {{halo, {0.2f, 0.8f, 1.0f, 0.8f}}, {text, {1.0f, 1.0f, 1.0f, 1}}});
}

Image logo2()
{
    Font book(kFontDir + "DejaVuSans.ttf");
    Mask text(kOverlayWidth, kOverlayHeight);
    book.draw(text, "a real-time demo on ruvon", {32, 6, Align::Centre}, kOverlayWidth / 2, 382);
    Mask halo = boosted(blur(text, 5), 2.0f);
    return composite(kOverlayWidth, kOverlayHeight,
                     {{halo, {1.0f, 0.45f, 0.2f, 0.7f}}, {text, {1.0f, 0.9f, 0.75f, 1}}});
}

// The name becomes the file name, and make is not run until main() reaches the entry.
struct Texture {
    const char* name;
    std::function<Image()> make;
};

const std::vector<Texture> kTextures = {
    {"white",
     [] {
         return flat({1, 1, 1, 1});
     }},
    {"black",
     [] {
         return flat({0, 0, 0, 1});
     }},
    {"marble", marble},
    {"huslight", huslight},
    {"titans4b", titan},
    {"adfaces", adfaces},
    {"a1",
     [] {
         return sprite({0.6f, 0.9f, 1.0f, 1}, glow);
     }},
    {"a2",
     [] {
         return sprite({1.0f, 0.6f, 0.3f, 1}, ring);
     }},
    {"a3",
     [] {
         return sprite({1.0f, 0.95f, 0.8f, 1}, star);
     }},
    {"credits", credits},
    {"logo1", logo1},
    {"logo2", logo2},
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: texgen <directory>\n");
        return 2;
    }
    try {
        // The first exception ends the loop: later textures are not attempted, and nothing here
        // removes those already written.
        for (const Texture& texture : kTextures)
            writePng(std::string(argv[1]) + "/" + texture.name + ".png", texture.make());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "texgen: %s\n", error.what());
        return 1;
    }
    std::printf("%zu textures written to %s\n", kTextures.size(), argv[1]);
    return 0;
}
