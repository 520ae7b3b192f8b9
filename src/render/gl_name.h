// Owning handles for OpenGL object names: generated on construction, deleted
// on destruction, moved but never copied. Every GL object of the rendering
// library lives in one of these, so an early exit path cannot leak a name.
#pragma once

#include <SDL.h>
#include <epoxy/gl.h>

#include <utility>

// Names die with their context. A script may delete the window before the
// demo that holds the assets; by then there is nothing left to delete, and a
// GL call without a context aborts in epoxy.
inline bool glContextCurrent()
{
    return SDL_GL_GetCurrentContext() != nullptr;
}

template <class Kind>
class GlName {
public:
    // Generates a new name (needs a current GL context).
    static GlName generate()
    {
        GlName name;
        Kind::generate(1, &name.name_);
        return name;
    }

    GlName() = default;
    ~GlName() { release(); }
    GlName(GlName&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
    GlName& operator=(GlName&& other) noexcept
    {
        if (this != &other) {
            release();
            name_ = std::exchange(other.name_, 0);
        }
        return *this;
    }
    GlName(const GlName&) = delete;
    GlName& operator=(const GlName&) = delete;

    GLuint get() const { return name_; }
    explicit operator bool() const { return name_ != 0; }

private:
    void release()
    {
        if (name_ != 0 && glContextCurrent())
            Kind::destroy(1, &name_);
        name_ = 0;
    }

    GLuint name_ = 0;
};

// epoxy's entry points are pointers filled in at run time, so each kind wraps
// them in functions rather than naming them as template arguments.
struct GlBufferKind {
    static void generate(GLsizei n, GLuint* names) { glGenBuffers(n, names); }
    static void destroy(GLsizei n, const GLuint* names) { glDeleteBuffers(n, names); }
};
struct GlVertexArrayKind {
    static void generate(GLsizei n, GLuint* names) { glGenVertexArrays(n, names); }
    static void destroy(GLsizei n, const GLuint* names) { glDeleteVertexArrays(n, names); }
};
struct GlTextureKind {
    static void generate(GLsizei n, GLuint* names) { glGenTextures(n, names); }
    static void destroy(GLsizei n, const GLuint* names) { glDeleteTextures(n, names); }
};
struct GlFramebufferKind {
    static void generate(GLsizei n, GLuint* names) { glGenFramebuffers(n, names); }
    static void destroy(GLsizei n, const GLuint* names) { glDeleteFramebuffers(n, names); }
};

struct GlQueryKind {
    static void generate(GLsizei n, GLuint* names) { glGenQueries(n, names); }
    static void destroy(GLsizei n, const GLuint* names) { glDeleteQueries(n, names); }
};

using GlBuffer = GlName<GlBufferKind>;
using GlVertexArray = GlName<GlVertexArrayKind>;
using GlTexture = GlName<GlTextureKind>;
using GlFramebuffer = GlName<GlFramebufferKind>;
using GlQuery = GlName<GlQueryKind>;
