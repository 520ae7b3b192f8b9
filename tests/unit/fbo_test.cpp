// Render targets on a real GL 3.3 core context: the demo's three targets,
// their draw buffers and attachments, and the refused format lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gl_test.h"
#include "render/fbo.h"
#include "test_support.h"

namespace {

// Builds FBO objects from lists of texture formats in a live GL context and checks them by
// querying GL itself as well as the object's own fields. The format lists below are shared between
// tests, and each keeps its depth entry last, because the constructor exits on a depth entry that
// comes before a colour one. Construction leaves the new framebuffer bound, which the attachment
// and draw buffer queries rely on, so tests that stay in this process bind framebuffer 0 again
// before they end. The refusals end the process with status 1 and therefore run in child
// processes.
constexpr int W = 40;
// Width and height differ so that a swap of the two fails the size and viewport checks.
constexpr int H = 24;

// Position matters: entries 0 to 3 become colour attachments 0 to 3 and entry 4 the depth-stencil
// texture. Tests below use the literal 4 both as the number of colour textures and as the last
// index, so a change here must be carried over to them, to the expected draw buffers and to the
// expected log line.
const std::vector<FBOTextureFormat> geometryFormats = {
    {GL_RGB16F, GL_RGBA, GL_UNSIGNED_INT, W, H},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, W, H},
    {GL_RGB16F, GL_RGB, GL_UNSIGNED_INT, W, H},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT, W, H},
    {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, W, H},
};
// The entry's 1024 x 1024 differs from the W x H the test passes to the constructor, so the size
// check shows that a texture takes its size from its entry.
const std::vector<FBOTextureFormat> shadowFormats = {
    {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 1024, 1024},
};
const std::vector<FBOTextureFormat> colorFormats = {
    {GL_RGB16F, GL_RGB, GL_UNSIGNED_INT, W, H},
    {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, W, H},
};
// A second depth-stencil format, so that the stencil attachment check does not rest on
// GL_DEPTH32F_STENCIL8 alone.
const std::vector<FBOTextureFormat> packedFormats = {
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, W, H},
    {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, W, H},
};

struct TargetCase {
    const char* name;
    const std::vector<FBOTextureFormat>* formats;
    std::vector<GLenum> drawBuffers; // GL_DRAW_BUFFER0.. as GL reports them
    // With nullptr the test requires that no "FBO: Set" line was logged; it does not skip the
    // check.
    const char* logLine;             // expected INFO line, or nullptr for none
};

class FBOTest : public GlTest {};

TEST_F(FBOTest, DemoTargetsAreCompleteWithTheirAttachmentsAndDrawBuffers)
{
    const TargetCase cases[] = {
        {"geometry buffer",
         &geometryFormats,
         {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3},
         "INFO: FBO: Set 4 draw buffers\n"},
        {"shadow map", &shadowFormats, {GL_NONE}, nullptr},
        {"colour buffer", &colorFormats, {GL_COLOR_ATTACHMENT0}, "INFO: FBO: Set 1 draw buffers\n"},
        {"packed depth and stencil", &packedFormats, {GL_COLOR_ATTACHMENT0}, "INFO: FBO: Set 1 draw buffers\n"},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<FBOTextureFormat>& formats = *c.formats;
        int count = static_cast<int>(formats.size());

        testing::internal::CaptureStderr();
        FBO fbo(W, H, formats.data(), count);
        std::string log = testing::internal::GetCapturedStderr();
        // GL keeps an error flag until it is read, so reading it here ties an error to
        // construction; the read at the end of the loop body covers the queries in between.
        EXPECT_EQ(glGetError(), GL_NO_ERROR);

        EXPECT_EQ(fbo.textureCount, count);
        GLint bound = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), fbo.framebuffer.get());
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        // Must come before the per-texture loop, which changes the GL_TEXTURE_2D binding.
        EXPECT_EQ(static_cast<GLuint>(bound), fbo.getTexture(count - 1)) << "last texture stays bound";

        for (size_t i = 0; i < c.drawBuffers.size(); ++i) {
            GLint drawBuffer = -1;
            glGetIntegerv(GL_DRAW_BUFFER0 + static_cast<GLenum>(i), &drawBuffer);
            EXPECT_EQ(static_cast<GLenum>(drawBuffer), c.drawBuffers[i]) << "draw buffer " << i;
        }
        // The draw buffer just past the expected ones must be off: with four colour targets,
        // GL_DRAW_BUFFER4 has to read GL_NONE.
        if (c.drawBuffers.size() > 1) {
            GLint next = -1;
            glGetIntegerv(GL_DRAW_BUFFER0 + static_cast<GLenum>(c.drawBuffers.size()), &next);
            EXPECT_EQ(next, GL_NONE);
        }

        // Texture i sits at colour attachment i, the depth texture at the depth attachment,
        // each allocated with its entry's format and size.
        for (int i = 0; i < count; ++i) {
            bool depth = isDepthFormat(formats[i].internalFormat);
            // Using the list index as the attachment number works only because depth is last: in
            // the geometry list i = 4 goes to GL_DEPTH_ATTACHMENT and leaves no gap among the
            // colours.
            GLenum attachment = depth ? GL_DEPTH_ATTACHMENT : GL_COLOR_ATTACHMENT0 + i;
            GLint attached = 0;
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                                  &attached);
            EXPECT_EQ(static_cast<GLuint>(attached), fbo.getTexture(i)) << "texture " << i;
            // A depth-stencil texture is the stencil attachment too; a depth one leaves it empty.
            if (depth) {
                GLint stencil = -1;
                glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
                                                      GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &stencil);
                // GL reports object name 0 for an empty attachment, which is what
                // GL_DEPTH_COMPONENT32F must give here.
                EXPECT_EQ(static_cast<GLuint>(stencil), hasStencil(formats[i].internalFormat) ? fbo.getTexture(i) : 0u);
            }

            glBindTexture(GL_TEXTURE_2D, fbo.getTexture(i));
            GLint internalFormat = 0, width = 0, height = 0, minFilter = 0, wrap = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
            EXPECT_EQ(static_cast<GLenum>(internalFormat), formats[i].internalFormat);
            EXPECT_EQ(width, formats[i].width);
            EXPECT_EQ(height, formats[i].height);
            // GL's default minifying filter needs mipmaps, and a texture with level 0 alone would
            // be incomplete under it.
            EXPECT_EQ(minFilter, GL_NEAREST);
            EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);

            EXPECT_NE(log.find(depth ? "Type: DEPTH" : "Type: COLOR"), std::string::npos);
        }
        if (c.logLine)
            EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("FBO: Set"), std::string::npos) << log;
        EXPECT_EQ(glGetError(), GL_NO_ERROR);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

TEST_F(FBOTest, DebugLineNamesFormatSizeAndKind)
{
    const FBOTextureFormat formats[] = {
        {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 16, 8},
        {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 16, 8},
    };
    testing::internal::CaptureStderr();
    FBO fbo(16, 8, formats, 2);
    std::string log = testing::internal::GetCapturedStderr();
    // The format is logged as the constant's hexadecimal value: 0x8058 is GL_RGBA8 and 0x8CAC is
    // GL_DEPTH_COMPONENT32F.
    EXPECT_NE(log.find("DEBUG: FBO Texture: 0x8058, 16 x 8. Type: COLOR\n"), std::string::npos) << log;
    EXPECT_NE(log.find("DEBUG: FBO Texture: 0x8CAC, 16 x 8. Type: DEPTH\n"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO: FBO: Set 1 draw buffers\n"), std::string::npos) << log;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Fragment output i lands in colour texture i: clearing each draw buffer with its own
// colour and reading the textures back shows the routing is the one the shaders expect.
TEST_F(FBOTest, DrawBufferIWritesTextureI)
{
    FBO fbo(W, H, geometryFormats.data(), static_cast<int>(geometryFormats.size()));
    fbo.bind();
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], W);
    EXPECT_EQ(viewport[3], H);

    for (int i = 0; i < 4; ++i) {
        // Red identifies the buffer: 0.25, 0.5, 0.75 and 1.0 for i = 0 to 3, so two swapped
        // attachments would show.
        const float colour[4] = {0.25f * static_cast<float>(i + 1), 0.5f, 0.0f, 1.0f};
        glClearBufferfv(GL_COLOR, i, colour);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (int i = 0; i < 4; ++i) {
        glBindTexture(GL_TEXTURE_2D, fbo.getTexture(i));
        std::vector<float> pixels(static_cast<size_t>(W) * H * 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
        // The tolerance is one 8-bit step, since GL_RGBA8 rounds: 0.25 is stored as 64/255, about
        // 0.251. One pixel is enough because a clear fills the whole target.
        EXPECT_NEAR(pixels[0], 0.25f * static_cast<float>(i + 1), 1.0f / 255) << "texture " << i;
        EXPECT_NEAR(pixels[1], 0.5f, 1.0f / 255) << "texture " << i;
    }
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
}

TEST_F(FBOTest, DestructionDeletesFramebufferAndTextures)
{
    // The names are copied out because the object is gone when they are checked; the inner block
    // makes its destructor run first.
    GLuint framebuffer = 0;
    std::vector<GLuint> textures;
    {
        FBO fbo(W, H, geometryFormats.data(), static_cast<int>(geometryFormats.size()));
        framebuffer = fbo.framebuffer.get();
        for (int i = 0; i < fbo.textureCount; ++i)
            textures.push_back(fbo.getTexture(i));
        EXPECT_TRUE(glIsFramebuffer(framebuffer));
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    EXPECT_FALSE(glIsFramebuffer(framebuffer));
    for (GLuint texture : textures)
        EXPECT_FALSE(glIsTexture(texture)) << texture;
}

TEST_F(FBOTest, LastTextureIndexIsValid)
{
    FBO fbo(W, H, geometryFormats.data(), static_cast<int>(geometryFormats.size()));
    // Index 4 is textureCount - 1, the upper edge of the valid range; a bounds check off by one
    // would end the process here.
    EXPECT_EQ(fbo.getTexture(4), fbo.textures[4].get());
    EXPECT_NE(fbo.getTexture(4), 0u);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The fatal paths, each in a child process with a window of its own.
class FBODeathTest : public DisplayTempDirTest {};

// The pattern wants the depth entry's own log line before the fatal one, so the refusal comes
// after that entry was handled. The (.|\n)* allows other lines between them.
TEST_F(FBODeathTest, DepthEntryBeforeColourIsRefused)
{
    const FBOTextureFormat formats[] = {
        {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, W, H},
        {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, W, H},
    };
    EXPECT_EXIT(
        {
            ChildWindow child;
            FBO fbo(W, H, formats, 2);
        },
        testing::ExitedWithCode(1), "Type: DEPTH\n(.|\n)*FATAL: Depth component not last in format list\n");
}

TEST_F(FBODeathTest, IncompleteFramebufferNamesItsStatus)
{
    // No attachment at all: GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT.
    EXPECT_EXIT(
        {
            ChildWindow child;
            FBO fbo(W, H, nullptr, 0);
        },
        testing::ExitedWithCode(1), "FATAL: Framebuffer not complete! Status: 0x8CD7\n");
}

TEST_F(FBODeathTest, TextureIndexOutsideTheListIsFatal)
{
    const struct {
        int index;
        const char* message;
    } cases[] = {
        {1, "FATAL: Invalid texture index 1\n"},
        {-1, "FATAL: Invalid texture index -1\n"},
    };
    // Each index needs its own child, since the first fatal call ends the process. The FBO is
    // built with a count of 1 from a list of two, so index 1 is already outside: the limit is the
    // count passed in.
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                ChildWindow child;
                FBO fbo(W, H, colorFormats.data(), 1);
                fbo.getTexture(c.index);
            },
            testing::ExitedWithCode(1), c.message);
    }
}

} // namespace
