/*
 * Decodes image files to 8-bit pixels, flips them when asked and uploads them as 2D textures. An
 * image gets to upload in one of two ways: a constructor reads and decodes the file itself, or
 * loadTextures hands over pixels that a Prefetch decoded earlier. Both ways flip and choose
 * channels alike for the texture map, so a prefetched image gives the same texture as one loaded
 * in turn. The prefetch half runs without a GL context; the constructors, upload and textureLimits
 * need one current on their thread.
 */
#include "render/texture.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/log.h"
#include "fsys/fsys.h"
#include "render/image_decoder.h"

namespace {

// The image must fit one texture of this context and a sane share of memory.
image::Limits textureLimits()
{
    // Stays 0 if the query writes nothing, as after a GL error; the floor below then gives 1024. A
    // context that reports 16384 keeps 16384.
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    image::Limits limits;
    // Every OpenGL 3.3 context allows at least this.
    limits.maxSide = maxSide >= 1024 ? maxSide : 1024;
    return limits;
}

// Ends the run for an image that did not decode; the INFO line says why.
[[noreturn]] void refuseImage(const image::Decoded& decoded, const std::string& path, int channels,
                              const image::Limits& limits)
{
    // The INFO line has to come first in both cases, because logFatal ends the run. maxBytes >> 20
    // gives whole MB, rounded down.
    if (decoded.outcome == image::Outcome::TooLarge) {
        logInfo("SOIL: %s is %dx%d, over the limit of %d pixels a side and %zu MB decoded with %d channels",
                path.c_str(), decoded.width, decoded.height, limits.maxSide, limits.maxBytes >> 20, channels);
        logFatal("SOIL: Image %s is too large: %dx%d", path.c_str(), decoded.width, decoded.height);
    }
    logInfo("SOIL: %s does not decode: %s", path.c_str(), decoded.reason.c_str());
    logFatal("SOIL: Couldn't load image %s", path.c_str());
}

// Swaps rows in place from the outside in, with one spare row as the only extra memory. Rows must
// be packed: width * channels bytes, no padding.
void flipRows(unsigned char* pixels, int width, int height, int channels)
{
    size_t rowBytes = static_cast<size_t>(width) * channels;
    std::vector<unsigned char> spare(rowBytes);
    // Stops at the middle: height 4 swaps rows 0-3 and 1-2; height 5 swaps 0-4 and 1-3, then meets
    // row 2 as its own mirror.
    for (int r = 0; 2 * r < height; ++r) {
        unsigned char* top = pixels + rowBytes * r;
        unsigned char* bottom = pixels + rowBytes * (height - 1 - r);
        // The middle row of an odd height; memcpy must not be given overlapping ranges.
        if (top == bottom)
            continue;
        std::memcpy(spare.data(), top, rowBytes);
        std::memcpy(top, bottom, rowBytes);
        std::memcpy(bottom, spare.data(), rowBytes);
    }
}

// What the texture's internal format decodes to.
int channelsFor(GLenum internalFormat)
{
    // The decoder's channel count and upload's pixel format both come from here, so the buffer and
    // what GL reads from it agree in bytes per pixel.
    return internalFormat == GL_RGBA || internalFormat == GL_SRGB8_ALPHA8 ? 4 : 3;
}

// The channels of loadTextures' textures (sRGB with alpha).
const GLenum loadedFormat = GL_SRGB8_ALPHA8;

// An image file's pixels as loadTextures makes them, or nothing.
std::optional<image::Decoded> decodeFlipped(std::string_view bytes, const image::Limits& limits)
{
    image::Decoded decoded = image::decode(bytes, channelsFor(loadedFormat), limits);
    // The reason is dropped: without pixels, loadTextures turns to loadTexture, which decodes
    // again and reports the failure.
    if (decoded.outcome != image::Outcome::Decoded)
        return std::nullopt;
    flipRows(decoded.pixels.get(), decoded.width, decoded.height, channelsFor(loadedFormat));
    return decoded;
}

} // namespace

Texture::Texture(bool flipVertically, GLenum internalFormat, const std::string& path)
{
    logInfo("Loading texture '%s'", path.c_str());
    fsys::File file(path);
    name = file.getBasename();
    // Only a view, so file has to stay in scope until the decode is done.
    std::string_view bytes = file.bytes();

    int channels = channelsFor(internalFormat);
    // Only logs: GL still gets internalFormat unchanged, with RGB pixels.
    if (channels == 3 && internalFormat != GL_RGB && internalFormat != GL_SRGB8)
        logDebug("Unknown texture internalformat, falling back to SOIL_LOAD_RGB");

    image::Limits limits = textureLimits();
    image::Decoded decoded = image::decode(bytes, channels, limits);
    if (decoded.outcome != image::Outcome::Decoded)
        refuseImage(decoded, path, channels, limits);
    if (flipVertically)
        flipRows(decoded.pixels.get(), decoded.width, decoded.height, channels);
    upload(internalFormat, decoded, path);
}

Texture::Texture(GLenum internalFormat, const std::string& path, const image::Decoded& decoded)
{
    logInfo("Loading texture '%s'", path.c_str());
    name = fsys::extractBasename(path);
    upload(internalFormat, decoded, path);
}

// The common end of both constructors. name must be set before the call, and decoded must hold
// width * height pixels with the channels of internalFormat.
void Texture::upload(GLenum internalFormat, const image::Decoded& decoded, const std::string& path)
{
    int channels = channelsFor(internalFormat);
    GLenum pixelFormat = channels == 4 ? GL_RGBA : GL_RGB;
    int width = decoded.width;
    int height = decoded.height;
    logDebug("SOIL: %d,0x%x, %s = %s %dx%d", channels, pixelFormat, name.c_str(), path.c_str(), width, height);

    id = GlTexture::generate();
    glBindTexture(GL_TEXTURE_2D, id.get());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // GL's default minifying filter expects mipmaps. Only level 0 is uploaded, so with that
    // default the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Decoded rows are packed; GL's default 4-byte row alignment would shear
    // RGB images whose row length is not a multiple of 4.
    GLint oldAlignment = 4;
    // The alignment is context state shared with other uploads, so it is saved and put back. A
    // 5-pixel RGB row has 15 bytes; at alignment 4, GL would step 16.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &oldAlignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, pixelFormat, GL_UNSIGNED_BYTE,
                 decoded.pixels.get());
    glPixelStorei(GL_UNPACK_ALIGNMENT, oldAlignment);
}

void Texture::bind(GLenum target)
{
    glBindTexture(target, id.get());
}

void Texture::bindToUnit(GLenum unit)
{
    // The unit stays active afterwards, so later binds and uploads land on it.
    glActiveTexture(unit);
    glBindTexture(GL_TEXTURE_2D, id.get());
}

void prefetchTextures(Prefetch& ahead, const std::string& directory, Prefetched<image::Decoded>& into)
{
    // Default limits, since asking for the real ones takes a GL context; loadTextures compares the
    // sides with those later.
    ahead.add<image::Decoded>(directory, [](std::string_view bytes) { return decodeFlipped(bytes, image::Limits{}); },
                              into);
}

int loadTextures(AssetMap<Texture>& textures, Prefetched<image::Decoded>* prefetched)
{
    const std::string directory = "textures/";
    const image::Limits limits = textureLimits();
    logDebug("Loading texture assets from %s", directory.c_str());
    std::vector<std::string> files;
    fsys::listDirectoryFiles(directory, files);
    for (const std::string& file : files) {
        std::string path = directory + file;
        std::optional<image::Decoded> image = prefetched ? prefetched->take(path) : std::nullopt;
        if (image && (image->width > limits.maxSide || image->height > limits.maxSide))
            image.reset();
        if (!image) {
            loadTexture(textures, path);
            continue;
        }
        auto texture = std::make_unique<Texture>(loadedFormat, path, *image);
        // Copied first: the string lives inside the object that is moved into the store.
        std::string name = texture->name;
        textures.store(name, std::move(texture));
    }
    // Counts files, not map entries: two files with one base name count as 2.
    return static_cast<int>(files.size());
}

void loadTexture(AssetMap<Texture>& textures, const std::string& path)
{
    auto texture = std::make_unique<Texture>(true, loadedFormat, path);
    std::string name = texture->name;
    textures.store(name, std::move(texture));
}
