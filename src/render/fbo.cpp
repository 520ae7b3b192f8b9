/*
 * Builds an off-screen render target in one pass over a format list: each entry gets texture
 * storage, sampling state and an attachment point chosen by isDepthFormat and hasStencil. The
 * colour attachments gathered on the way become the draw buffers, and completeness is checked
 * last, once everything is attached. After that, bind selects the target for drawing and
 * getTexture hands out its textures.
 */
#include "render/fbo.h"

#include "base/log.h"

// A format absent from this list counts as colour, so the constructor gives it a colour attachment
// and a draw buffer.
bool isDepthFormat(GLenum format)
{
    switch (format) {
        case GL_DEPTH_COMPONENT:
        case GL_DEPTH_COMPONENT16:
        case GL_DEPTH_COMPONENT24:
        case GL_DEPTH_COMPONENT32:
        case GL_DEPTH_COMPONENT32F:
        case GL_DEPTH24_STENCIL8:
        case GL_DEPTH32F_STENCIL8: return true;
        default: return false;
    }
}

bool hasStencil(GLenum format)
{
    return format == GL_DEPTH24_STENCIL8 || format == GL_DEPTH32F_STENCIL8;
}

FBO::FBO(int32_t width, int32_t height, const FBOTextureFormat* formats, int32_t count)
    : textureCount(count), width(width), height(height)
{
    framebuffer = GlFramebuffer::generate();
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.get());
    textures.reserve(count);
    for (int32_t i = 0; i < count; ++i)
        textures.push_back(GlTexture::generate());

    for (int32_t i = 0; i < count; ++i) {
        const FBOTextureFormat& entry = formats[i];
        bool depth = isDepthFormat(entry.internalFormat);
        glBindTexture(GL_TEXTURE_2D, textures[i].get());
        logDebug("FBO Texture: 0x%X, %d x %d. Type: %s", entry.internalFormat, entry.width, entry.height,
                 depth ? "DEPTH" : "COLOR");
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(entry.internalFormat), entry.width, entry.height, 0,
                     entry.format, entry.type, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // GL's default minification filter expects mipmaps; with level 0 alone the texture would
        // be incomplete when sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

        GLenum attachment;
        if (depth) {
            if (i != count - 1)
                logFatal("Depth component not last in format list");
            attachment = hasStencil(entry.internalFormat) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
        } else {
            // Colour entries precede the depth entry, so i counts colour attachments.
            attachment = GL_COLOR_ATTACHMENT0 + i;
            drawBuffers.push_back(attachment);
        }
        glFramebufferTexture(GL_FRAMEBUFFER, attachment, textures[i].get(), 0);
    }

    // Decided by the attachments actually made, so the list handed to GL never
    // names more buffers than there are colour textures.
    GLsizei colourCount = static_cast<GLsizei>(drawBuffers.size());
    // Two colour entries and a depth entry give colourCount 2 with count 3. A depth-only target
    // gives 0 and turns colour output off.
    if (colourCount == 0) {
        glDrawBuffer(GL_NONE);
    } else {
        glDrawBuffers(colourCount, drawBuffers.data());
        if (colourCount < count)
            logInfo("FBO: Set %d draw buffers", colourCount);
    }

    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        logFatal("Framebuffer not complete! Status: 0x%X", status);
}

void FBO::bind()
{
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.get());
    // The size given to the constructor, not that of any format entry.
    glViewport(0, 0, width, height);
}

// The FBO keeps ownership: callers must not delete the name or use it once the FBO is gone.
GLuint FBO::getTexture(int32_t index) const
{
    if (index < 0 || index >= textureCount)
        logFatal("Invalid texture index %d", index);
    return textures[index].get();
}
