// The image decoders on real files (a shipped texture, and ImageMagick's JPEG,
// TGA and BMP of it) damaged the ways hostile files are: length bytes, header
// fields and RLE counts changed, cut short, or asking for a huge size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "render/image_decoder.h"
#include "test_support.h"

namespace {

std::string shippedTexture(const char* name)
{
    // The path starts at the source directory the build passes in, so the test finds its data
    // whatever directory it is run from.
    return readFile(std::filesystem::path(RUVON_TEST_SOURCE_DIR) / "data" / "textures" / name);
}

// The shipped marble texture (512x512) in another format, by ImageMagick;
// format is an output prefix such as "BMP3:".
std::string converted(const TempDir& dir, const std::string& name, const std::string& options = "",
                      const std::string& format = "")
{
    std::filesystem::path from = std::filesystem::path(RUVON_TEST_SOURCE_DIR) / "data" / "textures" / "marble.png";
    std::filesystem::path to = dir.path() / name;
    // The paths are quoted so that spaces in them survive the shell; options stay unquoted so that
    // "-quality 90" splits into two arguments. With an empty format, the ending of name picks the
    // output format.
    std::string command = "convert '" + from.string() + "' " + options + " '" + format + to.string() + "'";
    // A failed conversion is recorded but does not stop here: readFile still runs, and the cases
    // built on its result follow.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readFile(to);
}

// Overwrites bytes from offset on, in a copy, so one intact file can serve many cases. Values that
// would fall past the end are dropped: the length never changes.
std::string withBytes(std::string bytes, size_t offset, std::initializer_list<uint8_t> values)
{
    for (uint8_t value : values)
        if (offset < bytes.size())
            bytes[offset++] = char(value);
    return bytes;
}

// Gives the first occurrence. A missing pattern fails the test but still returns 0, so the caller
// goes on with a usable number instead of npos.
size_t find(const std::string& bytes, const std::string& what)
{
    size_t at = bytes.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return at == std::string::npos ? 0 : at;
}

struct Case {
    std::string name;
    std::string bytes;
    image::Outcome outcome;
    // A width of 0 means that neither side is checked, as in the NotAnImage rows, where there is
    // no size to rely on.
    int width = 0;
    int height = 0;
};

void expectOutcomes(const std::vector<Case>& cases, const image::Limits& limits)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both pixel layouts must give the same outcome, so a row's limits have to hold for three
        // channels as well as four.
        for (int channels : {3, 4}) {
            image::Decoded decoded = image::decode(c.bytes, channels, limits);
            EXPECT_EQ(decoded.outcome, c.outcome) << "reason: " << decoded.reason;
            // Pixels come with Decoded and with no other outcome; a refused image must leave the
            // pointer null.
            EXPECT_EQ(decoded.pixels != nullptr, c.outcome == image::Outcome::Decoded);
            if (c.outcome == image::Outcome::NotAnImage) {
                EXPECT_NE(decoded.reason, "");
            }
            // TooLarge rows set a size too: the decoder has to report the dimensions it refused.
            if (c.width > 0) {
                EXPECT_EQ(decoded.width, c.width);
                EXPECT_EQ(decoded.height, c.height);
            }
        }
    }
}

using image::Outcome;

TEST(ImageDecoder, DamagedPngs)
{
    const std::string png = shippedTexture("marble.png");
    // A PNG chunk is a four-byte big-endian length, then its type, so four bytes before "IDAT" is
    // the length's highest byte. Writing 0x7f there asks for at least 0x7f000000 bytes, about 2
    // GB.
    size_t idat = find(png, "IDAT") - 4;
    // Offsets follow the fixed PNG start: 8 bytes of signature, IHDR's length at 8 to 11, its
    // type, then width at 16, height at 20, bit depth at 24 and colour type at 25. With its
    // checksum the header ends at 33. Sizes are big-endian: 0, 0, 0x40, 0 is 16384. The edits
    // leave IHDR's checksum stale, so the TooLarge rows need a decoder that gets to the size
    // without refusing on it.
    expectOutcomes(
        {
            {"intact", png, Outcome::Decoded, 512, 512},
            {"IHDR length byte", withBytes(png, 11, {0x0e}), Outcome::NotAnImage},
            {"IDAT length byte", withBytes(png, idat, {0x7f}), Outcome::NotAnImage},
            {"bit depth 7", withBytes(png, 24, {7}), Outcome::NotAnImage},
            {"colour type 5", withBytes(png, 25, {5}), Outcome::NotAnImage},
            {"zero width", withBytes(png, 16, {0, 0, 0, 0}), Outcome::NotAnImage},
            {"cut in the middle", png.substr(0, png.size() / 2), Outcome::NotAnImage},
            {"cut after the header", png.substr(0, 33), Outcome::NotAnImage},
            {"no signature", png.substr(8), Outcome::NotAnImage},
            {"16384x16384", withBytes(png, 16, {0, 0, 0x40, 0, 0, 0, 0x40, 0}), Outcome::TooLarge, 16384, 16384},
            {"32768x32768 grey", withBytes(png, 16, {0, 0, 0x80, 0, 0, 0, 0x80, 0, 8, 0}), Outcome::TooLarge, 32768,
             32768},
            // Over a gigabyte of samples: the decoder refuses it while reading the header.
            {"32768x32768 RGB", withBytes(png, 16, {0, 0, 0x80, 0, 0, 0, 0x80, 0, 8, 2}), Outcome::NotAnImage},
        },
        image::Limits{});
}

// A length field is believed only as far as an image of the header's size
// needs: the block is refused, not allocated and then found short.
TEST(ImageDecoder, LengthFieldsAskingForGigabytesAreRefusedUnallocated)
{
    const std::string png = shippedTexture("marble.png");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a 2 GB data chunk in a 12x8 image of 269 bytes (found by the fuzzer)",
         readFile(std::filesystem::path(RUVON_TEST_SOURCE_DIR) / "fuzz" / "corpus" / "image" / "png-idat-2gb.png")},
        {"marble's data chunk at 2 GB", withBytes(png, find(png, "IDAT") - 4, {0x7f})},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        image::Decoded decoded = image::decode(bytes, 4, image::Limits{});
        EXPECT_EQ(decoded.outcome, Outcome::NotAnImage);
        // The outcome alone would not tell the two refusals apart, since a block allocated and
        // then found short is NotAnImage as well; the reason shows which check fired.
        EXPECT_NE(decoded.reason.find("asks for more memory"), std::string::npos) << decoded.reason;
    }
}

TEST(ImageDecoder, DamagedJpegsTgasAndBmps)
{
    TempDir dir;
    const std::string jpeg = converted(dir, "marble.jpg", "-quality 90");
    // From the frame marker, two bytes of marker, two of length and one of precision put the
    // height at +5, the width at +7 and the component count at +9, big-endian: 0xff, 0xdc is
    // 65500.
    size_t sof = find(jpeg, "\xff\xc0");
    const std::string tga = converted(dir, "marble.tga", "-compress RLE");
    const std::string bmp = converted(dir, "marble.bmp", "-type TrueColor", "BMP3:");
    // The RLE count case needs this: in an uncompressed file byte 18 would be no packet header,
    // and changing it would test nothing about runs.
    ASSERT_EQ(tga[2], 10) << "an RLE true-colour TGA";
    // 16 x 32 = 512 codes in one Huffman table: more than the decoder's arrays hold.
    const std::string hugeHuffmanTable =
        withBytes(jpeg, find(jpeg, "\xff\xc4") + 5, {32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32});
    // TGA and BMP fields are little-endian, unlike those of PNG and JPEG: 0x20, 0x4e is 0x4e20, or
    // 20000. In a TGA packet header the top bit marks a run and the low seven bits hold the count
    // less one, so 0xff is a run of 127 + 1 = 128 pixels. A TGA cut short is expected to decode at
    // full size, where a cut JPEG or PNG is refused.
    expectOutcomes(
        {
            {"JPEG intact", jpeg, Outcome::Decoded, 512, 512},
            {"JPEG zero height", withBytes(jpeg, sof + 5, {0, 0}), Outcome::NotAnImage},
            {"JPEG two components", withBytes(jpeg, sof + 9, {2}), Outcome::NotAnImage},
            {"JPEG 65500x65500", withBytes(jpeg, sof + 5, {0xff, 0xdc, 0xff, 0xdc}), Outcome::TooLarge, 65500, 65500},
            {"JPEG cut short", jpeg.substr(0, jpeg.size() / 3), Outcome::NotAnImage},
            {"JPEG Huffman table of 512 codes", hugeHuffmanTable, Outcome::NotAnImage},
            {"the same after fill bytes", "\xff\xff\xff" + hugeHuffmanTable, Outcome::NotAnImage},
            {"TGA intact", tga, Outcome::Decoded, 512, 512},
            {"TGA first RLE count 128", withBytes(tga, 18, {0xff}), Outcome::Decoded, 512, 512},
            {"TGA image type 99", withBytes(tga, 2, {99}), Outcome::NotAnImage},
            {"TGA 65535x65535", withBytes(tga, 12, {0xff, 0xff, 0xff, 0xff}), Outcome::TooLarge, 65535, 65535},
            {"TGA cut short", tga.substr(0, tga.size() / 2), Outcome::Decoded, 512, 512},
            {"BMP intact", bmp, Outcome::Decoded, 512, 512},
            {"BMP 7 bits a pixel", withBytes(bmp, 28, {7}), Outcome::NotAnImage},
            {"BMP pixel offset past the end", withBytes(bmp, 10, {0xf0, 0xff, 0xff, 0x7f}), Outcome::NotAnImage},
            {"BMP 20000x20000", withBytes(bmp, 18, {0x20, 0x4e, 0, 0, 0x20, 0x4e, 0, 0}), Outcome::TooLarge, 20000,
             20000},
            {"GIF, not read", converted(dir, "marble.gif"), Outcome::NotAnImage},
            {"empty", "", Outcome::NotAnImage},
            {"text", "not an image\n", Outcome::NotAnImage},
        },
        image::Limits{});
}

TEST(ImageDecoder, LimitsCountSidesAndDecodedBytes)
{
    TempDir dir;
    const std::string png8 = shippedTexture("marble.png");
    // The PNG48 prefix asks for three 16-bit samples a pixel, which is the 6 in the "6 + 3" rows.
    const std::string png16 = converted(dir, "marble16.png", "-depth 16", "PNG48:");
    const std::string jpeg = converted(dir, "marble.jpg");
    const size_t pixels = 512 * 512;
    // Limits are written as longest side, then bytes. Pairs one apart pin the edge as inclusive:
    // 262144 pixels at 4 + 4 bytes need 2097152, which passes, while 2097151 is refused. The bytes
    // member is a reference, so the strings above must outlive the table.
    const struct {
        const char* name;
        const std::string& bytes;
        int channels;
        image::Limits limits;
        Outcome outcome;
    } cases[] = {
        // The file's RGBA samples and the pixels made from them: 4 + 4 bytes.
        {"side at the limit", png8, 4, {512, pixels * 8}, Outcome::Decoded},
        {"side over the limit", png8, 4, {511, pixels * 8}, Outcome::TooLarge},
        {"bytes one short", png8, 4, {512, pixels * 8 - 1}, Outcome::TooLarge},
        {"RGB of an RGBA file: 4 + 3", png8, 3, {512, pixels * 7}, Outcome::Decoded},
        {"RGB of an RGBA file, one short", png8, 3, {512, pixels * 7 - 1}, Outcome::TooLarge},
        {"16-bit RGB samples count twice: 6 + 3", png16, 3, {512, pixels * 9}, Outcome::Decoded},
        {"16-bit RGB, one short", png16, 3, {512, pixels * 9 - 1}, Outcome::TooLarge},
        // A JPEG's coefficients, two bytes for each of its three samples: 6 + 4.
        {"JPEG", jpeg, 4, {512, pixels * 10}, Outcome::Decoded},
        {"JPEG, one short", jpeg, 4, {512, pixels * 10 - 1}, Outcome::TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row decodes with its own channel count, not with both as in expectOutcomes, because
        // the output pixels are part of the bytes counted.
        image::Decoded decoded = image::decode(c.bytes, c.channels, c.limits);
        EXPECT_EQ(decoded.outcome, c.outcome) << decoded.reason;
        // The size is expected in the refused rows too, so it must be filled in before a limit
        // turns the image away.
        EXPECT_EQ(decoded.width, 512);
        EXPECT_EQ(decoded.height, 512);
    }
}

} // namespace
