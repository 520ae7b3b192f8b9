/*
 * Holds the camera, the model matrix stack, the lights and the current shader, and hands them to
 * GL when a mesh is drawn. The camera setters only store matrices and their inverses; setShader
 * connects the program's uniform blocks to two buffers shared by all programs; drawMesh uploads
 * the values and draws. A shader must therefore be set before drawing or binding a texture, and
 * the model stack must not be empty then.
 */
#include "render/pipeline.h"

#include <cstring>

#include "base/log.h"
#include "render/mesh.h"
#include "render/shader.h"
#include "render/texture.h"

namespace {

// Program 0 is answered here, since GL would raise an error for it.
GLuint blockIndex(GLuint program, const char* name)
{
    return program != 0 ? glGetUniformBlockIndex(program, name) : GL_INVALID_INDEX;
}

void setMatrix(GLint location, const mat4& m)
{
    if (location != -1)
        glUniformMatrix4fv(location, 1, GL_FALSE, m.m);
}

void setFloat(GLint location, float value)
{
    if (location != -1)
        glUniform1f(location, value);
}

// Only reserves storage: the contents are undefined until glBufferSubData fills them, and that
// call cannot enlarge the buffer.
GlBuffer createUniformBuffer(GLsizeiptr size)
{
    GlBuffer buffer = GlBuffer::generate();
    glBindBuffer(GL_UNIFORM_BUFFER, buffer.get());
    glBufferData(GL_UNIFORM_BUFFER, size, nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    return buffer;
}

// Binds the program's block to a binding point and this buffer to that point.
GLuint bindBlock(GLuint program, const char* name, GLuint binding, const GlBuffer& buffer, GLsizeiptr size)
{
    GLuint index = blockIndex(program, name);
    // A block the program lacks, or that the linker dropped as unused, leaves the bindings as they
    // were.
    if (index != GL_INVALID_INDEX) {
        glUniformBlockBinding(program, index, binding);
        glBindBufferRange(GL_UNIFORM_BUFFER, binding, buffer.get(), 0, size);
    }
    return index;
}

Shader& requireShader(Shader* shader, const char* operation)
{
    if (!shader)
        logFatal("%s called with nullptr shader", operation);
    return *shader;
}

} // namespace

mat4 MatrixStack::pop()
{
    if (entries.empty())
        logFatal("Trying to pop from an empty matrix stack!");
    // Copied first, because pop_back destroys the entry.
    mat4 popped = entries.back();
    entries.pop_back();
    return popped;
}

mat4& MatrixStack::top()
{
    if (entries.empty())
        logFatal("Trying to read top of an empty matrix stack!");
    return entries.back();
}

Pipeline::Pipeline(ScreenSize screenSize)
    : screen(screenSize),
      transformBuffer(createUniformBuffer(transformBlockSize)),
      lightBuffer(createUniformBuffer(lightBlockSize))
{
    reset();
}

void Pipeline::reset()
{
    nextTextureUnit = firstTextureUnit;
    modelStack.clear();
    // Gives uploadUniforms a model matrix even when the caller pushes none.
    modelStack.pushIdentity();
}

void Pipeline::setPerspective(float fovy, float aspect, float zNear, float zFar)
{
    projection = perspective(fovy, aspect, zNear, zFar);
    inverseProjection = inverse(projection);
}

void Pipeline::setLookAt(vec3 eye, vec3 center, vec3 up)
{
    view = lookAt(eye, center, up);
    inverseView = inverse(view);
}

void Pipeline::setShader(Shader* newShader)
{
    shader = &requireShader(newShader, "Pipeline::setShader");
    GLuint program = shader->program->id;
    transformBlockIndex =
        bindBlock(program, "TransformMatrices", transformBinding, transformBuffer, transformBlockSize);
    lightBlockIndex = bindBlock(program, "LightArray", lightBinding, lightBuffer, lightBlockSize);
}

void Pipeline::updateUniforms()
{
    Shader& current = requireShader(shader, "Pipeline::updateUniforms");
    // Formed at each upload, so setPerspective and setLookAt may come in either order. The view
    // acts on a vertex first.
    viewProjection = projection * view;
    uploadUniforms(*current.program);
}

// The glUniform calls write to the program in use, so this program must be current here.
void Pipeline::uploadUniforms(const ShaderProgram& program)
{
    const mat4& model = modelStack.top();
    const ShaderProgram::DrawUniforms& at = program.drawUniforms;
    setMatrix(at.model, model);
    setMatrix(at.viewProjection, viewProjection);
    setFloat(at.screenWidth, float(screen.width));
    setFloat(at.screenHeight, float(screen.height));
    updateTransformBlock();
}

void Pipeline::updateTransformBlock()
{
    // The four matrices lie back to back, as std140 places four mat4.
    mat4 block[4] = {view, projection, inverseView, inverseProjection};
    glBindBuffer(GL_UNIFORM_BUFFER, transformBuffer.get());
    glBufferSubData(GL_UNIFORM_BUFFER, 0, transformBlockSize, block);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);

    if (lightBlockIndex != GL_INVALID_INDEX)
        updateLightBlock();
}

void Pipeline::updateLightBlock()
{
    // std140 array of struct { vec3 position; vec3 color; vec3 direction; bool enabled; }:
    // each vec3 starts a 16-byte slot, the bool fills the last slot's fourth word.
    unsigned char block[lightBlockSize] = {};
    for (int i = 0; i < lightCount; ++i) {
        const Light& light = lights[i];
        // Direction starts at byte 32 and takes 12, so enabled lands at 44 and the record's data
        // ends at 48. The unused words at 12 and 28 keep the initialiser's zeros.
        unsigned char* record = block + i * lightRecordSize;
        int32_t enabled = light.enabled ? 1 : 0;
        std::memcpy(record + 0, &light.position, sizeof(vec3));
        std::memcpy(record + 16, &light.color, sizeof(vec3));
        std::memcpy(record + 32, &light.direction, sizeof(vec3));
        std::memcpy(record + 44, &enabled, sizeof(enabled));
    }
    glBindBuffer(GL_UNIFORM_BUFFER, lightBuffer.get());
    glBufferSubData(GL_UNIFORM_BUFFER, 0, lightBlockSize, block);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

void Pipeline::drawMesh(Mesh& mesh, GLenum mode)
{
    updateUniforms();
    mesh.draw(mode);
}

void Pipeline::bindTexture(Texture& texture, const std::string& samplerName)
{
    Shader& current = requireShader(shader, "Pipeline::bindTexture");
    texture.bindToUnit(GL_TEXTURE0 + nextTextureUnit);
    GLint location = current.program->location(samplerName);
    // A unit is used up only when the program has the sampler. With nextTextureUnit at 3, a
    // missing sampler leaves it at 3 and the next texture replaces this one there. The uniform
    // takes the plain number 3, not GL_TEXTURE0 + 3.
    if (location != -1) {
        glUniform1i(location, nextTextureUnit);
        ++nextTextureUnit;
    }
}
