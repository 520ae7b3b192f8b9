// Textures from real image files (BMP written here, PNG and JPEG converted by
// ImageMagick), uploaded to a real GL context and read back with glGetTexImage.
#include <gtest/gtest.h>

#include <optional>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fsys/fsys.h"
#include "gl_test.h"
#include "render/texture.h"
#include "test_support.h"

namespace {

struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

// GoogleTest prints the two sides of a failed comparison through this operator. The casts to int
// matter because a `uint8_t` would be streamed as a character.
std::ostream& operator<<(std::ostream& out, const Rgba& c)
{
    return out << '(' << int(c.r) << ',' << int(c.g) << ',' << int(c.b) << ',' << int(c.a) << ')';
}

// An image in file order: row 0 is the top row.
struct Image {
    int width, height;
    std::vector<Rgba> pixels;
    // Rows lie one after another with x running fastest, so (2, 1) in a 3 wide image is index 5.
    // Nothing checks the bounds: x and y must lie inside the image and `pixels` must hold width *
    // height entries.
    Rgba at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// 3 x 3, every pixel different, half transparent: odd RGB rows of 9 bytes.
Image testImage()
{
    Image image{3, 3, {}};
    // Each channel depends on the position in its own way, so a swapped channel, row or column
    // shows up as a wrong value. Pixel (2, 1) is 200, 120, 50; the largest values are 200, 210 and
    // 80, so nothing wraps in a byte.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            image.pixels.push_back(Rgba{uint8_t(40 + 80 * x), uint8_t(30 + 90 * y), uint8_t(10 * (x + 3 * y)), 128});
    return image;
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes)
{
    // A bare name such as "px.pam" has no parent part, hence no directory to create: it lands in
    // the working directory.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// 24-bit BMP: bottom-up rows of BGR, each padded to 4 bytes.
void writeBmp(const std::filesystem::path& path, const Image& image)
{
    auto le32 = [](std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += char((v >> (8 * i)) & 0xff);
    };
    auto le16 = [](std::string& out, uint16_t v) {
        out += char(v & 0xff);
        out += char(v >> 8);
    };
    // Rounds the row up to a multiple of 4: a width of 3 gives 9 bytes, stored as 12, and a width
    // of 1 gives 3 bytes, stored as 4.
    uint32_t rowBytes = (uint32_t(image.width) * 3 + 3) & ~3u;
    uint32_t dataSize = rowBytes * uint32_t(image.height);
    std::string out = "BM";
    // The pixels start after 54 bytes, 14 of file header and 40 of info header. The 3 x 3 image
    // has 3 * 12 = 36 bytes of pixels, so this field says 90. The fields below must stay in this
    // order and at these widths, since the reader finds them by offset.
    le32(out, 54 + dataSize);
    le32(out, 0);
    le32(out, 54);
    le32(out, 40);
    le32(out, uint32_t(image.width));
    le32(out, uint32_t(image.height));
    le16(out, 1);
    le16(out, 24);
    le32(out, 0);
    le32(out, dataSize);
    le32(out, 2835);
    le32(out, 2835);
    le32(out, 0);
    le32(out, 0);
    for (int y = image.height - 1; y >= 0; --y) {
        std::string row;
        for (int x = 0; x < image.width; ++x) {
            Rgba c = image.at(x, y);
            row += char(c.b);
            row += char(c.g);
            row += char(c.r);
        }
        // Fills the row with zero bytes up to its stored size. Without them the next row would
        // start too early and the rest of the image would be read shifted.
        row.resize(rowBytes, '\0');
        out += row;
    }
    writeBytes(path, out);
}

// Uncompressed 32-bit TGA: bottom-up rows of BGRA, 8 alpha bits.
void writeTga(const std::filesystem::path& path, const Image& image)
{
    // Header fields not set below stay zero: no identification text, no colour map, origin at 0,
    // 0. The last byte holds just the count of alpha bits, and its clear origin bits tell a reader
    // that the first row is the bottom one.
    std::string out(18, '\0');
    out[2] = 2;
    out[12] = char(image.width & 0xff);
    out[13] = char(image.width >> 8);
    out[14] = char(image.height & 0xff);
    out[15] = char(image.height >> 8);
    out[16] = 32;
    out[17] = 8;
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            Rgba c = image.at(x, y);
            out += char(c.b);
            out += char(c.g);
            out += char(c.r);
            out += char(c.a);
        }
    }
    writeBytes(path, out);
}

// PAM with alpha, which ImageMagick turns into PNG or JPEG.
void writePam(const std::filesystem::path& path, const Image& image)
{
    std::string out = "P7\nWIDTH " + std::to_string(image.width) + "\nHEIGHT " + std::to_string(image.height)
        + "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    // PAM stores its top row first, the order `Image` uses, so the pixels go out as they are.
    for (const Rgba& c : image.pixels) {
        out += char(c.r);
        out += char(c.g);
        out += char(c.b);
        out += char(c.a);
    }
    writeBytes(path, out);
}

// `options` is left unquoted so that the shell splits it into separate arguments, while the paths
// are quoted. The command must succeed, but `ASSERT_EQ` returns from this function alone: after a
// failure the calling test is marked as failed and still runs on.
void convert(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& options = "")
{
    if (to.has_parent_path())
        std::filesystem::create_directories(to.parent_path());
    // 8-bit RGBA: ImageMagick would otherwise pick a 4-bit palette for so few colours.
    std::string format = to.extension() == ".png" ? "PNG32:" : "";
    std::string command = "convert '" + from.string() + "' " + options + " '" + format + to.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Level 0 of the bound 2D texture as RGBA bytes; row 0 is GL's first row.
std::vector<Rgba> readBack(GLuint texture, int width, int height)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    std::vector<Rgba> pixels(static_cast<size_t>(width) * height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

class TextureTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // Taken before the move, so that `TearDown` can leave the temporary directory before the
        // `dir` member is destroyed and removes it. The tests rely on the move when they name
        // files as "textures/...".
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override { std::filesystem::current_path(previous); }

    TempDir dir;
    std::filesystem::path previous;
};

TEST_F(TextureTest, FilesAreDecodedFlippedAndUploadedWithAllChannels)
{
    Image image = testImage();
    writeBmp("textures/px.bmp", image);
    writePam("px.pam", image);
    convert("px.pam", "textures/px.png");
    // TGA once crashed the decoder: it writes the file's channel count unchecked.
    writeTga("textures/px.tga", image);

    // Each file is loaded both flipped and as stored. The 24-bit BMP has no place for the alpha of
    // 128 in the test image, so its pixels are expected back with 255; PNG and TGA must keep the
    // 128.
    const struct {
        const char* path;
        bool flip;
        bool hasAlpha;
    } cases[] = {
        {"textures/px.bmp", true, false}, {"textures/px.bmp", false, false}, {"textures/px.png", true, true},
        {"textures/px.png", false, true}, {"textures/px.tga", true, true},   {"textures/px.tga", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.flip ? " flipped" : " as stored"));
        Texture texture(c.flip, GL_SRGB8_ALPHA8, c.path);
        EXPECT_EQ(texture.name, "px");
        std::vector<Rgba> pixels = readBack(texture.id.get(), 3, 3);
        ASSERT_EQ(glGetError(), GL_NO_ERROR);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 3; ++x) {
                // Flipped, GL row 0 holds the file's bottom row: its first pixel is image (0, 2),
                // which is 40, 210, 60. As stored, it is image (0, 0), which is 40, 30, 0.
                Rgba expected = image.at(x, c.flip ? 2 - y : y);
                if (!c.hasAlpha)
                    expected.a = 255;
                EXPECT_EQ(pixels[static_cast<size_t>(y) * 3 + x], expected) << "GL row " << y << ", column " << x;
            }
        }
    }
}

TEST_F(TextureTest, JpegBandsAreFlipped)
{
    // 16 x 16: red top half, blue bottom half, on JPEG block bounds so that the
    // lossy coding keeps the colours close.
    Image image{16, 16, {}};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.pixels.push_back(y < 8 ? Rgba{230, 20, 20, 255} : Rgba{20, 20, 230, 255});
    writePam("bands.pam", image);
    // Alpha goes because JPEG has none, and the 1x1 sampling keeps the colour at full resolution,
    // so red and blue do not blend across the edge between the bands.
    convert("bands.pam", "textures/bands.jpg", "-alpha off -quality 100 -sampling-factor 1x1");

    Texture texture(true, GL_SRGB8_ALPHA8, "textures/bands.jpg");
    EXPECT_EQ(texture.name, "bands");
    std::vector<Rgba> pixels = readBack(texture.id.get(), 16, 16);
    // Allows 12 steps of coding loss per colour, far less than the 210 between the bands' reds, so
    // a wrong band cannot pass. The bytes are promoted to int before subtracting, so the
    // difference can be negative. Alpha is not coded and must match exactly.
    auto near = [](Rgba a, Rgba b) {
        return std::abs(a.r - b.r) <= 12 && std::abs(a.g - b.g) <= 12 && std::abs(a.b - b.b) <= 12 && a.a == b.a;
    };
    // Flipping sends GL row y to file row 15 - y: row 2 reads file row 13, in the blue half, and
    // row 13 reads file row 2, in the red half. Both lie well away from the edge at row 8.
    EXPECT_PRED2(near, pixels[2 * 16 + 5], (Rgba{20, 20, 230, 255})) << "GL row 2 is the file's bottom band";
    EXPECT_PRED2(near, pixels[13 * 16 + 5], (Rgba{230, 20, 20, 255})) << "GL row 13 is the file's top band";
}

TEST_F(TextureTest, InternalFormatChoosesTheDecodedChannels)
{
    Image image = testImage();
    writePam("px.pam", image);
    convert("px.pam", "textures/px.png");
    // TGA once crashed the decoder: it writes the file's channel count unchecked.
    writeTga("textures/px.tga", image);

    // The same PNG is loaded under each format, and the log line tells how many channels were
    // asked of the decoder: 4 with GL_RGBA (0x1908) or 3 with GL_RGB (0x1907). GL_R8 is not among
    // the formats the loader knows: it decodes as RGB, and GL then stores the red channel alone.
    const struct {
        GLenum internalFormat;
        bool keepsAlpha;
        bool redOnly;
        const char* decodeLine;
    } cases[] = {
        {GL_SRGB8_ALPHA8, true, false, "DEBUG: SOIL: 4,0x1908, px = textures/px.png 3x3\n"},
        {GL_RGBA, true, false, "DEBUG: SOIL: 4,0x1908, px = textures/px.png 3x3\n"},
        {GL_SRGB8, false, false, "DEBUG: SOIL: 3,0x1907, px = textures/px.png 3x3\n"},
        {GL_RGB, false, false, "DEBUG: SOIL: 3,0x1907, px = textures/px.png 3x3\n"},
        {GL_R8, false, true, "DEBUG: Unknown texture internalformat, falling back to SOIL_LOAD_RGB\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "internal format 0x" << std::hex << c.internalFormat);
        // The capture spans just the constructor, so the log holds this texture's messages. It
        // must end before the checks, which print that log when they fail.
        testing::internal::CaptureStderr();
        Texture texture(false, c.internalFormat, "textures/px.png");
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("INFO: Loading texture 'textures/px.png'\n"), std::string::npos) << log;
        EXPECT_NE(log.find(c.decodeLine), std::string::npos) << log;

        std::vector<Rgba> pixels = readBack(texture.id.get(), 3, 3);
        ASSERT_EQ(glGetError(), GL_NO_ERROR);
        // Loaded without a flip, so both arrays run in file order and one index serves both. Pixel
        // 4 is 120, 120, 40, 128 in the image: it is expected with alpha 255 under GL_RGB, and as
        // 120, 0, 0, 255 under GL_R8.
        for (size_t i = 0; i < pixels.size(); ++i) {
            Rgba expected = image.pixels[i];
            if (!c.keepsAlpha)
                expected.a = 255;
            if (c.redOnly)
                expected.g = expected.b = 0;
            EXPECT_EQ(pixels[i], expected) << "pixel " << i;
        }
    }
}

TEST_F(TextureTest, BindingChoosesTheUnitAndTarget)
{
    writeBmp("textures/px.bmp", testImage());
    Texture texture(true, GL_SRGB8_ALPHA8, "textures/px.bmp");
    // These queries go to whatever texture is bound, and the test binds nothing first: it relies
    // on the constructor leaving its texture bound to the active unit.
    GLint parameter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &parameter);
    EXPECT_EQ(parameter, GL_REPEAT);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &parameter);
    EXPECT_EQ(parameter, GL_LINEAR);

    // The argument is the GL enum, not a bare index. The call must also leave that unit active, or
    // the binding read next would be another unit's.
    texture.bindToUnit(GL_TEXTURE0 + 12);
    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(active, GL_TEXTURE0 + 12);
    EXPECT_EQ(static_cast<GLuint>(bound), texture.id.get());

    // Moves to another unit and clears its binding, so that the check passes only if `bind`
    // attaches the texture to the active unit instead of returning to unit 12.
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, 0);
    texture.bind(GL_TEXTURE_2D);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), texture.id.get());
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(TextureTest, DestructionDeletesTheTexture)
{
    writeBmp("textures/px.bmp", testImage());
    GLuint name = 0;
    {
        Texture texture(true, GL_SRGB8_ALPHA8, "textures/px.bmp");
        // Copied out because the `Texture` is gone when the name is checked again. `glIsTexture`
        // is true for names that have been bound, which the constructor has done by now.
        name = texture.id.get();
        EXPECT_TRUE(glIsTexture(name));
    }
    EXPECT_FALSE(glIsTexture(name));
}

TEST_F(TextureTest, MapHoldsEveryFileByBaseNameTheLaterListedWinning)
{
    // Two files share the base name "a" and differ in colour, so the colour read back tells which
    // of them the map kept.
    Image red{1, 1, {Rgba{255, 0, 0, 255}}};
    Image green{1, 1, {Rgba{0, 255, 0, 255}}};
    writeBmp("textures/a.bmp", red);
    writePam("green.pam", green);
    convert("green.pam", "textures/a.png");
    writeBmp("textures/b.bmp", red);

    std::vector<std::string> listed;
    // The order of a directory listing can differ between file systems, so the expected winner is
    // taken from the listing itself instead of being fixed here.
    fsys::listDirectoryFiles("textures/", listed);
    ASSERT_EQ(listed.size(), 3u);
    std::string lastA;
    // `rfind` with position 0 tests for a prefix. Later matches overwrite earlier ones, which
    // leaves the last "a." file in `lastA`.
    for (const std::string& f : listed)
        if (f.rfind("a.", 0) == 0)
            lastA = f;

    // Decoded as they are made, or ahead on the prefetch's thread: the same.
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "prefetched" : "decoded in turn");
        // Declared before `thread` and therefore destroyed after it: the prefetch is handed a
        // reference to this store and must not outlive it.
        Prefetched<image::Decoded> images;
        Prefetch thread(fsys::getAssetSourceDir());
        if (ahead) {
            prefetchTextures(thread, "textures/", images);
            thread.start();
        }
        AssetMap<Texture> textures;
        // The result counts files loaded, 3, while the map ends up with 2 entries, since a.bmp and
        // a.png fall on one name.
        EXPECT_EQ(loadTextures(textures, ahead ? &images : nullptr), 3);
        EXPECT_EQ(textures.size(), 2u);
        Rgba a = readBack(textures.find("a").id.get(), 1, 1)[0];
        EXPECT_EQ(a, lastA == "a.png" ? green.pixels[0] : red.pixels[0]) << "listed last: " << lastA;
        EXPECT_EQ(textures.find("b").name, "b");
        if (ahead) {
            // `loadTextures` has already taken this image, so a second take must come back empty.
            EXPECT_FALSE(images.take("textures/b.bmp")) << "each image is taken once";
        }
    }
}

// What a development run does on a save: whoever holds the texture (a scene
// between two frames) draws the new image, and the old one is released.
TEST_F(TextureTest, ReloadedFileIsSeenByWhoeverHoldsTheTexture)
{
    writeBmp("textures/a.bmp", Image{1, 1, {Rgba{255, 0, 0, 255}}});
    AssetMap<Texture> textures;
    loadTexture(textures, "textures/a.bmp");
    // The reference stands for a scene that looked its texture up once. A reload must therefore
    // replace the contents of this object and leave it at the same address.
    Texture& held = textures.find("a");
    GLuint old = held.id.get();

    // The new image has another size as well as other colours. Reading its second pixel, which the
    // old 1 x 1 image did not have, shows that the storage was replaced too.
    writeBmp("textures/a.bmp", Image{2, 1, {Rgba{0, 0, 255, 255}, Rgba{0, 255, 0, 255}}});
    loadTexture(textures, "textures/a.bmp");
    EXPECT_EQ(&textures.find("a"), &held);
    EXPECT_EQ(textures.size(), 1u);
    EXPECT_EQ(readBack(held.id.get(), 2, 1)[1], (Rgba{0, 255, 0, 255}));
    // This also needs the new texture to have another name than the old one: a name deleted first
    // could be handed out again for the new texture and would then still count as a texture.
    EXPECT_FALSE(glIsTexture(old));
}

// Not built on `TextureTest`, because the window belongs in the child process that is expected to
// exit, where `ChildWindow` makes it. GoogleTest runs suites whose names end in DeathTest before
// the others.
class TextureDeathTest : public DisplayTempDirTest {};

// Also with the images decoded ahead: what the prefetch could not decode is
// loaded in turn, with its messages.
TEST_F(TextureDeathTest, NonImageFileInTheDirectoryIsFatal)
{
    dir.write("textures/notes.txt", "not an image\n");
    for (bool ahead : {false, true}) {
        // The block runs in a child process, which must exit with code 1 and leave matching text
        // on stderr. The pattern is a regular expression, hence the escaped dots, and it wants the
        // two lines directly after one another.
        EXPECT_EXIT(
            {
                ChildWindow child;
                Prefetched<image::Decoded> images;
                Prefetch thread(fsys::getAssetSourceDir());
                if (ahead) {
                    prefetchTextures(thread, "textures/", images);
                    thread.start();
                }
                AssetMap<Texture> textures;
                loadTextures(textures, ahead ? &images : nullptr);
            },
            testing::ExitedWithCode(1),
            "INFO: SOIL: textures/notes\\.txt does not decode: unknown image type\n"
            "FATAL: SOIL: Couldn't load image textures/notes\\.txt\n");
    }
}

// Files the decoder refuses: the INFO line gives its reason or the size, then
// the FATAL line names the file. The huge ones are headers only: refused
// before a pixel is decoded, at once.
TEST_F(TextureDeathTest, RefusedImagesAreFatalWithTheirReason)
{
    // Named through the source directory, because the working directory is the temporary one by
    // now.
    std::string png = readFile(std::filesystem::path(RUVON_TEST_SOURCE_DIR) / "data/textures/black.png");
    auto withHeaderSize = [&](unsigned char high) {
        std::string huge = png;
        // Width and height, big-endian 32-bit from byte 16: high * 256 each.
        huge.replace(16, 8, std::string{0, 0, char(high), 0, 0, 0, char(high), 0});
        return huge;
    };
    // Forty bytes of a PNG keep the 8-byte signature and the 25-byte IHDR chunk and stop within
    // the head of the next chunk. A high byte of 0x40 gives 64 * 256 = 16384 a side, which at 4
    // channels is 1024 MB, twice the limit in the message. The decoder's own reasons are matched
    // loosely as `[^\n]+`, so their wording may change.
    const struct {
        const char* name;
        std::string bytes;
        const char* pattern;
    } cases[] = {
        {"empty.png", "",
         "INFO: SOIL: textures/empty\\.png does not decode: [^\n]+\n"
         "FATAL: SOIL: Couldn't load image textures/empty\\.png\n"},
        {"cut.png", png.substr(0, 40),
         "INFO: SOIL: textures/cut\\.png does not decode: [^\n]+\n"
         "FATAL: SOIL: Couldn't load image textures/cut\\.png\n"},
        {"huge.png", withHeaderSize(0x40),
         "INFO: SOIL: textures/huge\\.png is 16384x16384, over the limit of [0-9]+ pixels a side and 512 MB "
         "decoded with 4 channels\n"
         "FATAL: SOIL: Image textures/huge\\.png is too large: 16384x16384\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One relative path serves both calls: `dir.write` resolves it below the temporary
        // directory, which is also the working directory `Texture` loads from.
        std::string path = std::string("textures/") + c.name;
        dir.write(path, c.bytes);
        EXPECT_EXIT(
            {
                ChildWindow child;
                Texture texture(true, GL_SRGB8_ALPHA8, path);
            },
            testing::ExitedWithCode(1), c.pattern);
    }
}

// Looking up a name that was never loaded ends the program, so callers of `find` get a texture or
// do not return. No GL object is made here, which is why the child opens no window.
TEST_F(TextureDeathTest, UnknownNameIsFatal)
{
    EXPECT_EXIT(
        {
            AssetMap<Texture> textures;
            textures.find("marble");
        },
        testing::ExitedWithCode(1), "FATAL: Couldn't find texture marble\n");
}

} // namespace
