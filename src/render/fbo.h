// Off-screen render targets: one framebuffer with 2D textures attached,
// colour textures first and at most one depth (or depth-stencil) texture last.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <vector>

#include "render/gl_name.h"

// One texture of a render target: how its storage is allocated.
struct FBOTextureFormat {
    GLenum internalFormat; // GL_RGB16F, GL_RGBA8, GL_DEPTH_COMPONENT32F, ...
    GLenum format;         // GL_RGBA, GL_RGB, GL_DEPTH_COMPONENT, ...
    GLenum type;           // GL_UNSIGNED_BYTE, GL_UNSIGNED_INT, ...
    int32_t width;
    int32_t height;
};

// GL_DEPTH_COMPONENT, its sized forms and the two depth-stencil formats.
bool isDepthFormat(GLenum format);
// GL_DEPTH24_STENCIL8 and GL_DEPTH32F_STENCIL8: attached as depth and stencil.
bool hasStencil(GLenum format);

class FBO {
public:
    // Allocates and attaches one texture per format entry and leaves the
    // framebuffer bound. FATAL "Depth component not last in format list" and
    // "Framebuffer not complete! Status: 0x%X".
    FBO(int32_t width, int32_t height, const FBOTextureFormat* formats, int32_t count);
    FBO(const FBO&) = delete;
    FBO& operator=(const FBO&) = delete;

    // Binds the framebuffer and sets the viewport to width x height.
    void bind();
    // Texture made from format entry index. FATAL "Invalid texture index %d".
    GLuint getTexture(int32_t index) const;

    int32_t textureCount = 0;
    int32_t width = 0;
    int32_t height = 0;
    GlFramebuffer framebuffer;
    std::vector<GlTexture> textures;
    // GL_COLOR_ATTACHMENT0 + i for colour texture i.
    std::vector<GLenum> drawBuffers;
};
