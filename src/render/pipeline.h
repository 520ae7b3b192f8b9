// Per-pass rendering state: camera, model matrix stack, the eight scene
// lights and the current shader, uploaded before every draw as plain
// uniforms and two std140 uniform blocks.
#pragma once

#include <epoxy/gl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "render/gl_name.h"
#include "render/math.h"

class Mesh;
class Shader;
class ShaderProgram;
class Texture;

struct Light {
    vec3 position;
    vec3 color;                          // intensity too: values far above 1 occur
    vec3 direction = {0.0f, 0.0f, 1.0f}; // normalised by whoever writes it
    bool enabled = false;
    // Set by the frame, but the light block has no slot for it: the shading never sees it.
    float falloff = 0.5f;
};

// Unbounded stack of matrices; the top is the current model matrix.
class MatrixStack {
public:
    void push(const mat4& m) { entries.push_back(m); }
    void pushIdentity() { entries.push_back(identity()); }
    // FATAL "Trying to pop from an empty matrix stack!".
    mat4 pop();
    // Writable in place. FATAL "Trying to read top of an empty matrix stack!".
    mat4& top();
    void clear() { entries.clear(); }
    size_t size() const { return entries.size(); }

private:
    std::deque<mat4> entries;
};

// Texture units, named once. The render passes bind their targets and defaults on
// fixed units; Pipeline::bindTexture hands out units from draws up, one per sampler,
// from each reset. The overlay pass shares draws' first unit: it runs after the
// scene's draws are done with theirs.
namespace textureUnit {
constexpr int geometryBuffer = 0; // the shading pass: the five G-buffer targets on 0 to 4
constexpr int shadowMap = 5;      // the shading pass
constexpr int colorBuffer = 0;    // the post pass
constexpr int white = 1;          // the geometry pass's "tex" until a draw binds its own
constexpr int draws = 10;         // Pipeline::bindTexture, upwards
constexpr int overlay = 10;       // the overlay pass
constexpr int noEmitMap = 20;     // the geometry pass's "emitMap" until a draw binds one: nothing is bound there
} // namespace textureUnit

// The size in pixels of what a frame is drawn to: the window, or a capture's
// target of the same size.
struct ScreenSize {
    int32_t width;
    int32_t height;
};

class Pipeline {
public:
    static constexpr int lightCount = 8;
    static constexpr int firstTextureUnit = textureUnit::draws;
    // Binding points and sizes of the two std140 blocks.
    static constexpr GLuint transformBinding = 0;
    static constexpr GLuint lightBinding = 1;
    static constexpr GLsizeiptr transformBlockSize = 4 * sizeof(mat4);
    static constexpr GLsizeiptr lightRecordSize = 48;
    static constexpr GLsizeiptr lightBlockSize = lightCount * lightRecordSize;

    // Creates both uniform buffers, then reset(). screen: what
    // "screen.size.x" and "screen.size.y" are given.
    explicit Pipeline(ScreenSize screen);
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Texture units from firstTextureUnit again; the stack holds one identity.
    void reset();
    void setPerspective(float fovy, float aspect, float zNear, float zFar);
    void setLookAt(vec3 eye, vec3 center, vec3 up);
    // Records the shader of the following draws and binds its blocks, if it
    // has them, to this pipeline's buffers. The caller makes its program current.
    void setShader(Shader* newShader);
    // The current model matrix. FATAL when the stack is empty.
    mat4& top() { return modelStack.top(); }

    // viewProjection = projection x view, then uploadUniforms with the
    // current shader's program. FATAL without a shader or with an empty stack.
    void updateUniforms();
    // "modelMatrix", "viewProjectMatrix", "screen.size.x", "screen.size.y"
    // (the screen's width and height), whichever program has, then
    // updateTransformBlock.
    void uploadUniforms(const ShaderProgram& program);
    // The whole transform buffer, then the light buffer when the current
    // shader has the light block.
    void updateTransformBlock();
    // The whole light buffer, whether or not the shader has the block.
    void updateLightBlock();
    // updateUniforms, then the mesh's draw with mode.
    void drawMesh(Mesh& mesh, GLenum mode);
    // Binds texture to unit nextTextureUnit and points the sampler there; a
    // sampler the current program lacks leaves the unit free for the next call.
    void bindTexture(Texture& texture, const std::string& samplerName);

    ScreenSize screen;
    mat4 view = identity();
    mat4 projection = identity();
    mat4 inverseView = identity();
    mat4 inverseProjection = identity();
    mat4 viewProjection = identity();
    std::array<Light, lightCount> lights;
    MatrixStack modelStack;
    Shader* shader = nullptr; // not owned
    // Draws only depth (the shadow map): the scenes take their shaders' depth-only forms.
    bool depthOnly = false;
    int32_t nextTextureUnit = firstTextureUnit;
    GlBuffer transformBuffer;
    GlBuffer lightBuffer;
    GLuint transformBlockIndex = GL_INVALID_INDEX;
    GLuint lightBlockIndex = GL_INVALID_INDEX;
};
