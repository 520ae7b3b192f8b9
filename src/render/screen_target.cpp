/*
 * Holds one framebuffer name for the whole process, 0 until set.
 */
#include "render/screen_target.h"

namespace {

GLuint screen = 0;

} // namespace

GLuint screenFramebuffer()
{
    return screen;
}

void setScreenFramebuffer(GLuint framebuffer)
{
    screen = framebuffer;
}
