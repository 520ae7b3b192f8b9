#include "render/image_decoder.h"

#include <algorithm>
#include <climits>
#include <cstdint>

// Only the formats the demo's data uses, decoded from memory: every other
// decoder is code that outside data could reach for nothing.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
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
    stbi_image_free(pixels);
}

namespace {

const char* failureReason()
{
    // An unknown critical PNG chunk of type 0 leaves an empty reason.
    const char* reason = stbi_failure_reason();
    return reason && *reason ? reason : "damaged data";
}

// What the header promises, before any pixel is decoded.
struct Header {
    int width = 0;
    int height = 0;
    int fileChannels = 0;
    bool sixteenBit = false;
};

// A JPEG Huffman table lists at most 256 codes; this stb_image writes more
// past the end of its tables. Every table of every DHT marker in the file is
// read as the decoder reads it (a marker's tables, one after the other, zeros
// past the end of the data); any with more codes refuses the file. Markers are
// looked for anywhere, since a damaged file need not keep its structure.
bool jpegHuffmanTablesFit(std::string_view bytes)
{
    auto byteAt = [&](size_t at) { return at < bytes.size() ? uint8_t(bytes[at]) : uint8_t(0); };
    // A JPEG to the decoder: its start of image after any number of fill bytes.
    size_t start = bytes.find_first_not_of('\xff');
    if (start == 0 || start == std::string_view::npos || byteAt(start) != 0xd8)
        return true;
    for (size_t marker = bytes.find("\xff\xc4"); marker != std::string_view::npos;
         marker = bytes.find("\xff\xc4", marker + 1)) {
        long left = long(byteAt(marker + 2)) << 8 | byteAt(marker + 3);
        left -= 2;
        size_t at = marker + 4;
        while (left > 0 && at < bytes.size()) {
            int codes = 0;
            for (int i = 0; i < 16; ++i)
                codes += byteAt(at + 1 + size_t(i));
            if (codes > 256)
                return false;
            at += 17 + size_t(codes);
            left -= 17 + codes;
        }
    }
    return true;
}

bool fitsLimits(const Header& header, int channels, const Limits& limits)
{
    if (header.width <= 0 || header.height <= 0)
        return false;
    if (header.width > limits.maxSide || header.height > limits.maxSide)
        return false;
    // The decoder holds the file's channels or the forced ones, whichever is more.
    uint64_t perPixel = uint64_t(std::max(channels, header.fileChannels)) * (header.sixteenBit ? 2 : 1);
    uint64_t bytes = uint64_t(header.width) * uint64_t(header.height) * perPixel;
    return bytes <= limits.maxBytes;
}

} // namespace

Decoded decode(std::string_view bytes, int channels, const Limits& limits)
{
    Decoded result;
    if (bytes.size() > size_t(INT_MAX)) {
        result.reason = "file too long";
        return result;
    }
    if (!jpegHuffmanTablesFit(bytes)) {
        result.reason = "bad DHT header";
        return result;
    }
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    int length = int(bytes.size());

    Header header;
    if (!stbi_info_from_memory(data, length, &header.width, &header.height, &header.fileChannels)) {
        result.reason = failureReason();
        return result;
    }
    header.sixteenBit = stbi_is_16_bit_from_memory(data, length) != 0;
    result.width = header.width;
    result.height = header.height;
    if (!fitsLimits(header, channels, limits)) {
        result.outcome = Outcome::TooLarge;
        result.reason = "over the size limit";
        return result;
    }

    Header decoded;
    result.pixels.reset(stbi_load_from_memory(data, length, &decoded.width, &decoded.height, &decoded.fileChannels,
                                              channels));
    if (!result.pixels) {
        result.reason = failureReason();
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

} // namespace image
