/*
 * Draws through a Pipeline: the transform functions change the top of its model stack, and
 * bindTexture and drawMesh work with its current shader. So a shader is chosen first, then its
 * textures are bound, then the mesh is placed and drawn between push and pop. The two set pieces
 * are built from these calls, leave the stack as they found it and draw with the shader their
 * caller chose.
 */
#include "demo/blocks.h"

#include <epoxy/gl.h>

#include <cmath>

#include "render/assets.h"
#include "render/pipeline.h"

// Not owned: drawMesh calls through it, so an observer must be taken out before it is destroyed.
DrawObserver* drawObserver = nullptr;

float readParameter(const ParameterMap& parameters, const std::string& name)
{
    // A caller can't tell a missing name from a stored 0.
    auto found = parameters.find(name);
    return found == parameters.end() ? 0.0f : found->second;
}

void setDirection(Light& light, vec3 v)
{
    light.direction = normalizeByReciprocal(v);
}

namespace {

// "geometry_arcs" is drawn into a depth-only pipeline as "shadow_arcs".
// "geometry" has no such form: it discards by its texture's alpha, which the
// shadow map must see.
std::string passShaderName(const Pipeline& pipeline, const std::string& shaderName)
{
    const std::string prefix = "geometry_";
    // A geometry_ shader drawn into a depth-only pipeline therefore needs a loaded shadow_ twin.
    if (!pipeline.depthOnly || shaderName.compare(0, prefix.size(), prefix) != 0)
        return shaderName;
    return "shadow_" + shaderName.substr(prefix.size());
}

} // namespace

void useShader(Pipeline& pipeline, const Assets& assets, const std::string& shaderName)
{
    Shader& shader = assets.shaders.find(passShaderName(pipeline, shaderName));
    glUseProgram(shader.program->id);
    pipeline.setShader(&shader);
}

void selectShader(Pipeline& pipeline, const Assets& assets, const ParameterMap& parameters,
                  const std::string& shaderName)
{
    useShader(pipeline, assets, shaderName);
    // Goes through pipeline.shader because that may be the shadow_ form, not the shader shaderName
    // names.
    pipeline.shader->setParams(parameters);
}

void bindTexture(Pipeline& pipeline, const Assets& assets, const std::string& textureName,
                 const std::string& samplerName)
{
    pipeline.bindTexture(assets.textures.find(textureName), samplerName);
}

void drawMesh(Pipeline& pipeline, const Assets& assets, const std::string& meshName)
{
    pipeline.drawMesh(assets.meshes.find(meshName), GL_TRIANGLES);
    if (drawObserver)
        drawObserver->meshDrawn(pipeline, meshName);
}

void push(Pipeline& pipeline)
{
    // Copies the top, so later transforms build on the parent's and pop brings the parent's back.
    pipeline.modelStack.push(pipeline.top());
}

void pushIdentity(Pipeline& pipeline)
{
    pipeline.modelStack.pushIdentity();
}

void pop(Pipeline& pipeline)
{
    pipeline.modelStack.pop();
}

void translate(Pipeline& pipeline, float x, float y, float z)
{
    // As T stands on the right, the transform called last acts on the mesh first.
    pipeline.top() = translate(pipeline.top(), {x, y, z});
}

void scale(Pipeline& pipeline, float sx, float sy, float sz)
{
    pipeline.top() = scale(pipeline.top(), {sx, sy, sz});
}

void scale(Pipeline& pipeline, float s)
{
    scale(pipeline, s, s, s);
}

void rotateY(Pipeline& pipeline, float angle)
{
    pipeline.top() = rotateY(pipeline.top(), angle);
}

void rotateZ(Pipeline& pipeline, float angle)
{
    rotateZ(pipeline.top(), angle);
}

void drawTitanRows(Pipeline& pipeline, const Assets& assets, const std::string& meshName, float halfWidth, int count,
                   float height, float depth, float v)
{
    constexpr float spacing = 12.0f;
    for (int side = 0; side < 2; ++side) {
        float x = float((2.0 * side - 1.0) * double(halfWidth));
        for (int j = 0; j < count; ++j) {
            push(pipeline);
            // fmod keeps v's sign, so rows moving towards -z wrap the other way.
            float phase = float(std::fmod(double(v), double(spacing)));
            // With v 30 the phase is 6, so at depth -5 column 2 stands at z = -24 + 6 - 5 = -23;
            // with v -30 it stands at -35.
            translate(pipeline, x, height, ((0.0f - spacing * float(j)) + phase) + depth);
            drawMesh(pipeline, assets, meshName);
            // Adds to the translation above, so the second titan needs no push of its own.
            translate(pipeline, 0.0f, 15.0f, 0.0f);
            drawMesh(pipeline, assets, meshName);
            pop(pipeline);
        }
    }
}

void drawStatueRing(Pipeline& pipeline, const Assets& assets, float spin)
{
    push(pipeline);
    // Halves distances as well as sizes: a statue's origin ends up (10 + 10) / 2 = 10 from the
    // ring's axis, at z = (15 - 20) / 2 = -2.5 in the caller's space.
    scale(pipeline, 0.5f);
    translate(pipeline, 0.0f, 0.0f, 15.0f);
    bindTexture(pipeline, assets, "huslight", "tex");
    for (int k = 0; k < 10; ++k) {
        float step = float(k);
        push(pipeline);
        // 0.628, not 2 pi / 10: the ring is left just short of closed.
        rotateZ(pipeline, step * 0.628f);
        translate(pipeline, 0.0f, 10.0f, -20.0f);
        rotateY(pipeline, step * 1.1f + spin);
        // Moves along y, the axis of the turn just made, so the spin does not swing a statue out
        // of its place.
        translate(pipeline, 0.0f, 10.0f, 0.0f);
        scale(pipeline, 1.0f, 2.0f, 1.0f);
        drawMesh(pipeline, assets, "demohus");
        pop(pipeline);
    }
    pop(pipeline);
}
