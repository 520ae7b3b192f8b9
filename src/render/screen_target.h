// The framebuffer that stands for the screen in the demo's passes: the
// window's own (0) unless a capture renders into a target of its own size.
#pragma once

#include <epoxy/gl.h>

GLuint screenFramebuffer();
void setScreenFramebuffer(GLuint framebuffer);
