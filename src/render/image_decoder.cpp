#include "render/image_decoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

// PNG, BMP and TGA, decoded from memory; JPEG goes to libjpeg-turbo, whose
// decoder is the most tested there is (this stb_image's JPEG decoder writes
// and reads past its tables on damaged files). Every other decoder is code
// that outside data could reach for nothing.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// Pixels are released with free() whichever decoder made them. Every block
// the decoder asks for is held to what an image of the header's size needs
// (see Allowance below): a damaged length field asks for gigabytes.
namespace image {
void* boundedMalloc(size_t size);
void* boundedRealloc(void* block, size_t size);
} // namespace image
#define STBI_MALLOC(size) image::boundedMalloc(size)
#define STBI_REALLOC(block, size) image::boundedRealloc(block, size)
#define STBI_FREE(block) free(block)
// A second line behind the header check below; sides this long are never
// textures, and the decoder refuses them while reading the header.
#define STBI_MAX_DIMENSIONS (1 << 16)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace image {

void FreePixels::operator()(unsigned char* pixels) const
{
    free(pixels);
}

namespace {

// The largest block the decoder on this thread may ask for, and whether it
// asked for more. Unlimited outside a decode.
struct Allowance {
    size_t largest = SIZE_MAX;
    bool exceeded = false;
};
thread_local Allowance allowance;

bool allowed(size_t size)
{
    if (size <= allowance.largest)
        return true;
    allowance.exceeded = true;
    return false;
}

} // namespace

void* boundedMalloc(size_t size)
{
    return allowed(size) ? malloc(size) : nullptr;
}

void* boundedRealloc(void* block, size_t size)
{
    return allowed(size) ? realloc(block, size) : nullptr;
}

namespace {

// What the header promises, before any pixel is decoded.
struct Header {
    int width = 0;
    int height = 0;
    int fileChannels = 0;
    // Bytes the decoder holds per pixel and channel of the file, besides the
    // pixels it hands back: 16-bit samples, or a JPEG's coefficients.
    int bytesPerFileSample = 0;
};

bool fitsLimits(const Header& header, int channels, const Limits& limits)
{
    if (header.width <= 0 || header.height <= 0)
        return false;
    if (header.width > limits.maxSide || header.height > limits.maxSide)
        return false;
    uint64_t perPixel = uint64_t(channels) + uint64_t(header.fileChannels) * uint64_t(header.bytesPerFileSample);
    uint64_t bytes = uint64_t(header.width) * uint64_t(header.height) * perPixel;
    return bytes <= limits.maxBytes;
}

// Fills the outcome for a header over the limits; false when it is within them.
bool refuseTooLarge(const Header& header, int channels, const Limits& limits, Decoded& result)
{
    result.width = header.width;
    result.height = header.height;
    if (fitsLimits(header, channels, limits))
        return false;
    result.outcome = Outcome::TooLarge;
    result.reason = "over the size limit";
    return true;
}

// ---- JPEG: libjpeg-turbo ----

bool isJpeg(std::string_view bytes)
{
    return bytes.size() >= 2 && uint8_t(bytes[0]) == 0xff && uint8_t(bytes[1]) == 0xd8;
}

struct DestroyDecompressor {
    void operator()(void* handle) const { tjDestroy(handle); }
};

Decoded decodeJpeg(std::string_view bytes, int channels, const Limits& limits)
{
    Decoded result;
    std::unique_ptr<void, DestroyDecompressor> decompressor(tjInitDecompress());
    if (!decompressor) {
        result.reason = "the JPEG decoder could not start";
        return result;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    unsigned long length = bytes.size();
    Header header;
    int subsampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(decompressor.get(), data, length, &header.width, &header.height, &subsampling, &colourspace)
        != 0) {
        result.reason = tjGetErrorStr2(decompressor.get());
        return result;
    }
    header.fileChannels = colourspace == TJCS_GRAY ? 1 : (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK) ? 4 : 3;
    // A progressive file keeps every coefficient, two bytes each, until the end.
    header.bytesPerFileSample = 2;
    if (refuseTooLarge(header, channels, limits, result))
        return result;

    size_t size = size_t(header.width) * size_t(header.height) * size_t(channels);
    Pixels pixels(static_cast<unsigned char*>(malloc(size)));
    if (!pixels) {
        result.reason = "out of memory";
        return result;
    }
    // A damaged file is refused, not shown half grey; a file of hundreds of
    // scans (a few kilobytes that take minutes) too.
    int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    if (tjDecompress2(decompressor.get(), data, length, pixels.get(), header.width, 0, header.height,
                      channels == 4 ? TJPF_RGBA : TJPF_RGB, flags)
        != 0) {
        result.reason = tjGetErrorStr2(decompressor.get());
        return result;
    }
    result.pixels = std::move(pixels);
    result.outcome = Outcome::Decoded;
    return result;
}

// ---- PNG, BMP, TGA: stb_image ----

std::string stbReason()
{
    // An unknown critical PNG chunk of type 0 leaves an empty reason.
    const char* reason = stbi_failure_reason();
    return reason && *reason ? reason : "damaged data";
}

Decoded decodeOthers(std::string_view bytes, int channels, const Limits& limits)
{
    Decoded result;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    int length = int(bytes.size());

    Header header;
    if (!stbi_info_from_memory(data, length, &header.width, &header.height, &header.fileChannels)) {
        result.reason = stbReason();
        return result;
    }
    // The decoder holds the file's samples while it makes the pixels; 16-bit
    // ones take two bytes.
    header.bytesPerFileSample = stbi_is_16_bit_from_memory(data, length) ? 2 : 1;
    if (refuseTooLarge(header, channels, limits, result))
        return result;

    // The decoder's blocks: the compressed data gathered from the file's
    // chunks (growing by doubling), and rows of up to four 16-bit samples a
    // pixel and a filter byte. A length field past the file's end asks for
    // more than that.
    uint64_t imageBytes = (uint64_t(header.width) + 1) * uint64_t(header.height) * 8;
    allowance = {size_t(std::min<uint64_t>(2 * uint64_t(length) + 65536 + imageBytes, SIZE_MAX)), false};
    Header decoded;
    result.pixels.reset(
        stbi_load_from_memory(data, length, &decoded.width, &decoded.height, &decoded.fileChannels, channels));
    bool exceeded = allowance.exceeded;
    allowance = {};
    if (!result.pixels) {
        result.reason = exceeded ? "damaged data: it asks for more memory than an image of its size needs"
                                 : stbReason();
        return result;
    }
    // The header was read twice; a decoder that disagreed with itself is not trusted.
    if (decoded.width != header.width || decoded.height != header.height) {
        result.pixels.reset();
        result.reason = "the header's size changed while decoding";
        return result;
    }
    result.outcome = Outcome::Decoded;
    return result;
}

} // namespace

Decoded decode(std::string_view bytes, int channels, const Limits& limits)
{
    if (bytes.size() > size_t(INT_MAX)) {
        Decoded result;
        result.reason = "file too long";
        return result;
    }
    return isJpeg(bytes) ? decodeJpeg(bytes, channels, limits) : decodeOthers(bytes, channels, limits);
}

} // namespace image
