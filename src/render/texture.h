// Image files decoded into 8-bit RGB or RGBA 2D textures, and the loaders of
// a texture map that holds every file of "textures/" by base name.
#pragma once

#include <epoxy/gl.h>

#include <memory>
#include <optional>
#include <string>

#include "render/asset_map.h"
#include "render/gl_name.h"
#include "render/image_decoder.h"
#include "render/prefetch.h"

class Texture {
public:
    // Decodes path (read through fsys::File) and uploads it with internalFormat:
    // GL_RGBA and GL_SRGB8_ALPHA8 are decoded to RGBA, everything else to RGB.
    // Leaves the texture bound to GL_TEXTURE_2D on the active unit.
    // FATAL "SOIL: Couldn't load image %s" when the file is not an image, and
    // "SOIL: Image %s is too large: %dx%d" when its header asks for more than
    // GL_MAX_TEXTURE_SIZE a side or image::Limits' bytes; an INFO line before
    // either gives the reason.
    Texture(bool flipVertically, GLenum internalFormat, const std::string& path);
    // The same with the pixels of the file at path already decoded (with the
    // channels of internalFormat, flipped when wanted).
    Texture(GLenum internalFormat, const std::string& path, const image::Decoded& decoded);
    virtual ~Texture() = default;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    // Takes other's GL texture and name, releasing its own.
    Texture& operator=(Texture&& other) = default;

    static constexpr const char* notFound = "Couldn't find texture %s";

    // Binds to target on the active unit.
    virtual void bind(GLenum target);
    // Makes unit (GL_TEXTURE0 + n, not n) active and binds the texture there.
    virtual void bindToUnit(GLenum unit);

    GlTexture id;
    // Base name of the image file: no directory, no extension.
    std::string name;

private:
    void upload(GLenum internalFormat, const image::Decoded& decoded, const std::string& path);
};

// Adds the images of directory to what `ahead` reads, decoded and flipped as
// loadTextures decodes them; the textures are still made in order on the GL
// thread, with the same messages (an image over the context's size limit is
// loaded in turn, and refused there). Needs no GL context.
void prefetchTextures(Prefetch& ahead, const std::string& directory, Prefetched<image::Decoded>& into);

// Loads every file of "textures/" as an sRGB texture with alpha, flipped so
// that row 0 is the bottom row, each under its base name (a later file
// replaces an earlier one of the same name), taking what `prefetched`
// decoded. Returns the number of files.
int loadTextures(AssetMap<Texture>& textures, Prefetched<image::Decoded>* prefetched = nullptr);
// Loads one file as loadTextures does: a texture already stored under its
// base name takes the new image in place. Fatal errors as Texture's.
void loadTexture(AssetMap<Texture>& textures, const std::string& path);
