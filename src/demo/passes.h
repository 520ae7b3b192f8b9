// The deferred passes of one frame: G-buffer set-up, scene dispatch, shadow
// map, shading, post-processing and title overlays.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/parameters.h"
#include "render/pipeline.h"

struct Assets;
class FBO;
class Mesh;
class Shader;
class Texture;

// Texture formats of the three render targets; width and height are the target's.
void createRenderTargets(int32_t width, int32_t height, std::unique_ptr<FBO>& geometryBuffer,
                         std::unique_ptr<FBO>& shadowMap, std::unique_ptr<FBO>& colorBuffer);

// Draws the scene chosen by "scene": face from 4, arcs from 3, procession
// from 2, statue in [0, 1); nothing otherwise (NaN included).
void renderScene(Pipeline& pipeline, const Assets& assets, const ParameterMap& parameters, bool shadowPass);

// Clears the screen and the G-buffer, makes geometryShader current with
// "white" on unit 1 as its "tex" and unit 20 as its "emitMap", and turns the
// stencil test on so that every fragment drawn marks its pixel with 1.
void beginGeometryPass(FBO& geometryBuffer, Shader& geometryShader, Texture& white);

// Binds and clears the shadow map and gives the shadow pipeline the camera of
// light 0 of the main pipeline, with geometryShader as its shader.
void prepareShadowPass(const std::array<Light, Pipeline::lightCount>& lights, Shader& geometryShader,
                       Pipeline& shadowPipeline, FBO& shadowMap);

// Ends the G-buffer's marking (the stencil test goes off), then draws the
// scene once more from light 0 into the shadow map, front faces culled,
// with the depth-only forms of the shaders; geometryShader is the frame's
// own in that form.
void renderShadowPass(const Pipeline& pipeline, const Assets& assets, Shader& geometryShader, Pipeline& shadowPipeline,
                      FBO& shadowMap, const ParameterMap& parameters);

// Lights the G-buffer into colorBuffer with two full-screen quads: shading
// where the G-buffer pass marked the stencil, emptyShading (the haze and the
// halos) elsewhere. Leaves the depth and stencil tests off and colorBuffer bound.
void shadeGeometryBuffer(Pipeline& pipeline, const ParameterMap& parameters, Shader& shading, Shader& emptyShading,
                         FBO& geometryBuffer, FBO& shadowMap, const Pipeline& shadowPipeline, FBO& colorBuffer,
                         Mesh& quad);

// Draws colorBuffer onto the screen through "post".
void postProcess(Pipeline& pipeline, const Assets& assets, const ParameterMap& parameters, FBO& colorBuffer);

// Draws texture over the screen as an alpha-blended quad through "overlay":
// the quad is moved by (x, y), then scaled.
void drawOverlay(const Assets& assets, Texture& texture, float x, float y, float scaleX, float scaleY);
