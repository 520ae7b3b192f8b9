#include "demo/passes.h"

#include <epoxy/gl.h>

#include "demo/blocks.h"
#include "demo/scenes.h"
#include "render/assets.h"
#include "render/fbo.h"
#include "render/math.h"
#include "render/screen_target.h"

namespace {

constexpr int32_t shadowMapSize = 1024;

// Location -1 (a uniform the program lacks or dropped) is ignored by GL.
void setSampler(const Shader& shader, const char* name, GLint unit)
{
    glUniform1i(glGetUniformLocation(shader.program->id, name), unit);
}

void setMatrix(const Shader& shader, const char* name, const mat4& m)
{
    glUniformMatrix4fv(glGetUniformLocation(shader.program->id, name), 1, GL_FALSE, m.m);
}

} // namespace

void createRenderTargets(int32_t width, int32_t height, std::unique_ptr<FBO>& geometryBuffer,
                         std::unique_ptr<FBO>& shadowMap, std::unique_ptr<FBO>& colorBuffer)
{
    // albedo, normal, position, material, depth: the shading samples them in
    // this order. The stencil marks the pixels the geometry covered.
    const FBOTextureFormat geometryFormats[] = {
        {GL_RGB16F, GL_RGBA, GL_UNSIGNED_INT, width, height},
        {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, width, height},
        {GL_RGB16F, GL_RGB, GL_UNSIGNED_INT, width, height},
        {GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT, width, height},
        {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, width, height},
    };
    const FBOTextureFormat shadowFormats[] = {
        {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, shadowMapSize, shadowMapSize},
    };
    // The G-buffer's depth and stencil are copied beside the colour: the
    // shading is drawn where the stencil says, while it samples the depth.
    const FBOTextureFormat colorFormats[] = {
        {GL_RGB16F, GL_RGB, GL_UNSIGNED_INT, width, height},
        {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, width, height},
    };
    geometryBuffer = std::make_unique<FBO>(width, height, geometryFormats, 5);
    shadowMap = std::make_unique<FBO>(shadowMapSize, shadowMapSize, shadowFormats, 1);
    colorBuffer = std::make_unique<FBO>(width, height, colorFormats, 2);
}

void renderScene(Pipeline& pipeline, const Assets& assets, const ParameterMap& parameters, bool shadowPass)
{
    // Single-precision tests; NaN fails all of them and draws nothing.
    const float s = readParameter(parameters, "scene");
    if (s >= 4.0f)
        renderFaceScene(pipeline, assets, parameters, shadowPass);
    else if (s >= 3.0f)
        renderArcsScene(pipeline, assets, parameters, false);
    else if (s >= 2.0f)
        renderProcessionScene(pipeline, assets, parameters, false);
    else if (s < 1.0f && s >= 0.0f)
        renderStatueScene(pipeline, assets, parameters, false);
}

void beginGeometryPass(FBO& geometryBuffer, Shader& geometryShader, Texture& white)
{
    glBindFramebuffer(GL_FRAMEBUFFER, screenFramebuffer());
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, screenFramebuffer());
    geometryBuffer.bind();
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Every fragment the geometry writes marks its pixel; a scene's clear of
    // the depth between layers leaves the marks.
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 1, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);

    glUseProgram(geometryShader.program->id);
    glActiveTexture(GL_TEXTURE0 + textureUnit::white);
    white.bind(GL_TEXTURE_2D);
    setSampler(geometryShader, "emitMap", textureUnit::noEmitMap);
    setSampler(geometryShader, "tex", textureUnit::white);
}

void prepareShadowPass(const std::array<Light, Pipeline::lightCount>& lights, Shader& geometryShader,
                       Pipeline& shadowPipeline, FBO& shadowMap)
{
    shadowMap.bind();
    glClear(GL_DEPTH_BUFFER_BIT);

    glUseProgram(geometryShader.program->id);
    shadowPipeline.reset();
    shadowPipeline.depthOnly = true;
    shadowPipeline.setShader(&geometryShader);
    shadowPipeline.setPerspective(60.0f, 1.0f, 1.0f, 200.0f);
    // Only the view: the shadow camera never needs its inverse.
    const Light& light = lights[0];
    shadowPipeline.view = lookAt(light.position, light.position + light.direction, vec3{0.0f, 1.0f, 0.0f});
    shadowPipeline.modelStack.pushIdentity();

    shadowPipeline.viewProjection = shadowPipeline.projection * shadowPipeline.view;
    shadowPipeline.uploadUniforms(*geometryShader.program);
    setMatrix(geometryShader, "shadowTransform", shadowPipeline.viewProjection);
}

void renderShadowPass(const Pipeline& pipeline, const Assets& assets, Shader& geometryShader, Pipeline& shadowPipeline,
                      FBO& shadowMap, const ParameterMap& parameters)
{
    // The G-buffer's marks are made.
    glDisable(GL_STENCIL_TEST);
    shadowPipeline.reset();
    shadowPipeline.setShader(&geometryShader);
    prepareShadowPass(pipeline.lights, geometryShader, shadowPipeline, shadowMap);
    geometryShader.setParams(parameters);

    // The far side of closed meshes goes into the map, which keeps lit faces
    // from shadowing themselves.
    glCullFace(GL_FRONT);
    renderScene(shadowPipeline, assets, parameters, true);
    glCullFace(GL_BACK);
}

namespace {

// The uniforms both shading programs take, on the current program.
void setShadingUniforms(Pipeline& pipeline, const ParameterMap& parameters, Shader& shading)
{
    glUseProgram(shading.program->id);
    shading.setParams(parameters);
    pipeline.setShader(&shading);
    pipeline.uploadUniforms(*shading.program);
    pipeline.updateLightBlock();
    // The shader's loops end after the last light that is on.
    GLint lightCount = 0;
    for (GLint i = 0; i < Pipeline::lightCount; ++i)
        if (pipeline.lights[i].enabled)
            lightCount = i + 1;
    glUniform1i(glGetUniformLocation(shading.program->id, "lightCount"), lightCount);
}

} // namespace

void shadeGeometryBuffer(Pipeline& pipeline, const ParameterMap& parameters, Shader& shading, Shader& emptyShading,
                         FBO& geometryBuffer, FBO& shadowMap, const Pipeline& shadowPipeline, FBO& colorBuffer,
                         Mesh& quad)
{
    glBindFramebuffer(GL_FRAMEBUFFER, screenFramebuffer());
    glViewport(0, 0, geometryBuffer.width, geometryBuffer.height);

    setShadingUniforms(pipeline, parameters, shading);
    static const char* const geometrySamplers[] = {
        "albedobuffer", "normalbuffer", "positionbuffer", "materialbuffer", "depthbuffer",
    };
    for (GLint i = 0; i < 5; ++i) {
        glActiveTexture(GL_TEXTURE0 + textureUnit::geometryBuffer + i);
        glBindTexture(GL_TEXTURE_2D, geometryBuffer.getTexture(i));
        setSampler(shading, geometrySamplers[i], textureUnit::geometryBuffer + i);
    }
    glActiveTexture(GL_TEXTURE0 + textureUnit::shadowMap);
    glBindTexture(GL_TEXTURE_2D, shadowMap.getTexture(0));
    setSampler(shading, "shadowbuffer", textureUnit::shadowMap);
    setMatrix(shading, "shadowTransform", shadowPipeline.viewProjection);

    glDisable(GL_DEPTH_TEST);
    // Same size as the screen, so the viewport stays.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, geometryBuffer.framebuffer.get());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, colorBuffer.framebuffer.get());
    glBlitFramebuffer(0, 0, geometryBuffer.width, geometryBuffer.height, 0, 0, colorBuffer.width, colorBuffer.height,
                      GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, colorBuffer.framebuffer.get());

    // A software renderer runs every branch of a shader for every pixel, but
    // skips the pixels a stencil test has refused: the covered pixels and the
    // empty ones each get a program of their own.
    glEnable(GL_STENCIL_TEST);
    glStencilMask(0);
    glStencilFunc(GL_EQUAL, 1, 0xFF);
    quad.draw(GL_TRIANGLES);

    setShadingUniforms(pipeline, parameters, emptyShading);
    glStencilFunc(GL_NOTEQUAL, 1, 0xFF);
    quad.draw(GL_TRIANGLES);
    glStencilMask(0xFF);
    glDisable(GL_STENCIL_TEST);
}

void postProcess(Pipeline& pipeline, const Assets& assets, const ParameterMap& parameters, FBO& colorBuffer)
{
    Shader& post = assets.shaders.find("post");
    glUseProgram(post.program->id);
    post.setParams(parameters);
    pipeline.setShader(&post);
    pipeline.uploadUniforms(*post.program);
    pipeline.updateLightBlock();

    glBindFramebuffer(GL_FRAMEBUFFER, screenFramebuffer());
    glActiveTexture(GL_TEXTURE0 + textureUnit::colorBuffer);
    glBindTexture(GL_TEXTURE_2D, colorBuffer.getTexture(0));
    setSampler(post, "colorbuffer", textureUnit::colorBuffer);
    assets.meshes.find("quad").draw(GL_TRIANGLES);
}

void drawOverlay(const Assets& assets, Texture& texture, float x, float y, float scaleX, float scaleY)
{
    Shader& overlay = assets.shaders.find("overlay");
    glUseProgram(overlay.program->id);
    texture.bindToUnit(GL_TEXTURE0 + textureUnit::overlay);
    setSampler(overlay, "tex", textureUnit::overlay);
    // scale x translation: the move applies first.
    const mat4 model = translate(scale(identity(), vec3{scaleX, scaleY, 1.0f}), vec3{x, y, 0.0f});
    setMatrix(overlay, "modelMatrix", model);

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    assets.meshes.find("quad").draw(GL_TRIANGLES);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
}
