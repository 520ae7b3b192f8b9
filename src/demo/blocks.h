// The drawing vocabulary the scenes are written in, and the two set pieces
// that more than one scene draws: the titan rows and the statue ring.
// Every asset is looked up by name in the demo's assets on every use; nothing
// is cached, so a reload shows in the next draw.
#pragma once

#include <string>

#include "base/parameters.h"
#include "render/math.h"

class Pipeline;
struct Assets;
struct Light;

// Sees every mesh draw of the scenes right after it is issued. Tests install
// one; the demo leaves drawObserver null.
class DrawObserver {
public:
    virtual ~DrawObserver() = default;
    virtual void meshDrawn(Pipeline& pipeline, const std::string& meshName) = 0;
};
extern DrawObserver* drawObserver;

// The parameter's value, 0 when the map does not hold it.
float readParameter(const ParameterMap& parameters, const std::string& name);

// Stores v multiplied by 1 / |v| (single precision); a zero vector is stored as it is.
void setDirection(Light& light, vec3 v);

// Makes the named shader current and the pipeline's shader, without
// uploading parameters: for a shader that already has them. A depth-only
// pipeline takes "geometry_<name>" as its depth-only form "shadow_<name>".
void useShader(Pipeline& pipeline, const Assets& assets, const std::string& shaderName);
// useShader, then the "p_" parameters.
void selectShader(Pipeline& pipeline, const Assets& assets, const ParameterMap& parameters,
                  const std::string& shaderName);
// The named texture on the next free unit, for the current shader's sampler.
void bindTexture(Pipeline& pipeline, const Assets& assets, const std::string& textureName,
                 const std::string& samplerName);
// Uniforms, then the named mesh as triangles.
void drawMesh(Pipeline& pipeline, const Assets& assets, const std::string& meshName);

// The model stack; each transform multiplies the top in place (top x T).
void push(Pipeline& pipeline);
void pushIdentity(Pipeline& pipeline);
void pop(Pipeline& pipeline);
void translate(Pipeline& pipeline, float x, float y, float z);
void scale(Pipeline& pipeline, float sx, float sy, float sz);
void scale(Pipeline& pipeline, float s);
void rotateY(Pipeline& pipeline, float angle);
// Clockwise seen from +z, as the library's rotateZ.
void rotateZ(Pipeline& pipeline, float angle);

// Two rows of count columns at x = -halfWidth and +halfWidth, spaced 12 along
// -z from depth, each column a titan with a second one 15 above it. v slides
// the rows; its phase wraps every spacing, so the rows move without a jump.
void drawTitanRows(Pipeline& pipeline, const Assets& assets, const std::string& meshName, float halfWidth, int count,
                   float height, float depth, float v);
// Ten stretched statues on a ring about z, each spun about its own y by spin.
void drawStatueRing(Pipeline& pipeline, const Assets& assets, float spin);
