#include "demo/scenes.h"

#include <epoxy/gl.h>

#include <cmath>
#include <initializer_list>

#include "demo/blocks.h"
#include "render/assets.h"
#include "render/pipeline.h"

namespace {

// A missing asset is fatal before the scene has changed any state.
template <class T>
void require(const AssetMap<T>& map, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        map.find(name);
}

void drawSmallStatues(Pipeline& pipeline, const Assets& assets)
{
    for (int i = 0; i < 8; ++i) {
        float index = float(i);
        push(pipeline);
        rotateY(pipeline, index);
        scale(pipeline, 0.5f);
        float angle = 4.0f * index;
        float y = float(2.0 * std::sin(2.0 * double(i) + 2.0) - 17.0);
        translate(pipeline, 10.0f * cosf64(angle), y, 11.0f * sinf64(angle));
        drawMesh(pipeline, assets, "demohus");
        pop(pipeline);
    }
}

// 100 quads on a band around the statue; even ones drift one way with the
// beat, odd ones the other, each stretching and turning as it goes.
void drawParticles(Pipeline& pipeline, const Assets& assets, float beat, float height)
{
    bindTexture(pipeline, assets, "a1", "tex");
    for (int i = 0; i < 100; ++i) {
        if (i == 33)
            bindTexture(pipeline, assets, "a2", "tex");
        if (i == 66)
            bindTexture(pipeline, assets, "a3", "tex");
        float index = float(i);
        push(pipeline);
        scale(pipeline, 0.5f);

        float direction = float(2 * (i % 2) - 1);
        float angle = float(0.1 * double(direction * beat) + double(3.9f * index));
        float wobble = float(5.0 * double(sinf64(2.1f * index)));
        float y = float(3.0 * std::sin(double(i)) + double(height));
        translate(pipeline, cosf64(angle) * (wobble + 12.0f), y, sinf64(angle) * (wobble + 13.0f));
        scale(pipeline, sinf64(1.5f * index + 0.5f * beat) + 1.0f, cosf64(1.6f * index + 0.1f * beat) + 1.0f, 1.0f);
        rotateY(pipeline, 0.2f * beat + index);
        rotateZ(pipeline, float(0.5 * double(beat) + double(i)));
        drawMesh(pipeline, assets, "quad");
        pop(pipeline);
    }
}

} // namespace

void renderStatueScene(Pipeline& pipeline, const Assets& assets, const ParameterMap& parameters, bool /*shadowPass*/)
{
    float beat = readParameter(parameters, "p_beat");

    Light* lights = pipeline.lights.data();
    lights[0].color = {4.0f, 0.2f, 0.5f};
    lights[1].enabled = true;
    lights[1].color = vec3{0.0f, 3.0f, 3.5f} * 0.9f;
    lights[1].position = {-5.0f, 20.0f, 0.0f};
    setDirection(lights[1], {5.0f, 5.0f, 0.0f});

    // The sky: the negative scale turns its faces inwards for back-face culling.
    selectShader(pipeline, assets, parameters, "geometry_sky");
    pushIdentity(pipeline);
    bindTexture(pipeline, assets, "white", "emitMap");
    push(pipeline);
    scale(pipeline, -20.0f);
    drawMesh(pipeline, assets, "shape");
    pop(pipeline);

    // The frame has set this shader's parameters already. The sky must hide nothing.
    useShader(pipeline, assets, "geometry");
    glClear(GL_DEPTH_BUFFER_BIT);
    bindTexture(pipeline, assets, "black", "emitMap");
    bindTexture(pipeline, assets, "huslight", "tex");

    // The large statue; its transform stays on top for the small statues and the particles.
    pushIdentity(pipeline);
    scale(pipeline, 1.5f);
    translate(pipeline, 0.0f, 8.0f, 0.0f);
    rotateY(pipeline, 3.14f);
    drawMesh(pipeline, assets, "demohus");

    drawSmallStatues(pipeline, assets);
    drawParticles(pipeline, assets, beat, readParameter(parameters, "particle_a"));
}

void renderProcessionScene(Pipeline& pipeline, const Assets& assets, const ParameterMap& parameters,
                           bool /*shadowPass*/)
{
    require(assets.meshes, {"titans4b"});
    require(assets.textures, {"titans4b"});

    Light* lights = pipeline.lights.data();
    lights[0].enabled = true;
    lights[0].color = {0.0f, 12.0f, 16.0f};
    lights[1].enabled = true;
    lights[1].color = {22.5f, 0.0f, 1.5f};
    lights[1].position = {25.0f, 0.0f, 0.0f};
    setDirection(lights[1], {-25.0f, 4.0f, 0.0f});
    lights[2].enabled = true;
    lights[2].position = {0.0f, 0.0f, 50.0f};
    setDirection(lights[2], {0.0f, 0.0f, -50.0f});
    lights[2].color = {20.0f, 20.0f, 20.0f};

    // Drawn with the frame's geometry shader.
    bindTexture(pipeline, assets, "titans4b", "tex");
    scale(pipeline, 0.5f);
    float v = float(double(readParameter(parameters, "p_time")) * 8.0);
    drawTitanRows(pipeline, assets, "titans4b", 11.0f, 16, 0.0f, 12.0f, v);
}

void renderArcsScene(Pipeline& pipeline, const Assets& assets, const ParameterMap& parameters, bool /*shadowPass*/)
{
    float beat = readParameter(parameters, "p_beat");
    require(assets.meshes, {"titans4b"});
    require(assets.textures, {"titans4b"});
    require(assets.meshes, {"demohus"});
    require(assets.shaders, {"geometry_arcs", "geometry_face"});
    require(assets.textures, {"huslight"});

    selectShader(pipeline, assets, parameters, "geometry_arcs");

    Light* lights = pipeline.lights.data();
    lights[0].enabled = true;
    lights[0].color = {0.0f, 22.0f, 32.0f};
    lights[1].enabled = true;
    lights[1].color = {15.0f, 0.0f, 1.0f};
    lights[1].position = {25.0f, 0.0f, 0.0f};
    setDirection(lights[1], {-25.0f, 4.0f, 0.0f});

    bindTexture(pipeline, assets, "titans4b", "tex");
    bindTexture(pipeline, assets, "black", "emitMap");
    scale(pipeline, 0.5f);
    push(pipeline);

    // Seven rings of 16 titans, growing towards the back; the front rings
    // turn one way with the beat, the last two the other.
    constexpr double eighthOfPi = 0.39269908169872414;
    for (int i = 0; i < 7; ++i) {
        float ring = float(i);
        push(pipeline);
        translate(pipeline, 0.0f, 0.0f, 20.0f - 10.0f * ring);
        float f = ring / 7.0f;
        scale(pipeline, float(double(f) * 2.2 + double(0.1f)));
        for (int j = 0; j < 16; ++j) {
            push(pipeline);
            float start = float(double(j) * eighthOfPi);
            rotateZ(pipeline, start + (0.6f - f) * beat);
            translate(pipeline, 0.0f, 13.0f, 0.0f);
            drawMesh(pipeline, assets, "titans4b");
            pop(pipeline);
        }
        pop(pipeline);
    }
    pop(pipeline);

    selectShader(pipeline, assets, parameters, "geometry_face");
    drawStatueRing(pipeline, assets, beat);
}

void renderFaceScene(Pipeline& pipeline, const Assets& assets, const ParameterMap& parameters, bool shadowPass)
{
    float time = readParameter(parameters, "p_time");
    require(assets.meshes, {"face", "demohus", "titans4b"});
    require(assets.textures, {"adfaces", "huslight", "titans4b"});
    require(assets.shaders, {"geometry_titan_bg", "geometry_face"});

    Light* lights = pipeline.lights.data();
    lights[0].enabled = true;
    lights[0].color = {0.0f, 320.0f, 320.0f};
    lights[1].enabled = true;
    lights[1].color = {160.0f, 0.0f, 0.0f};
    lights[1].position = {0.0f, 10.0f, 40.0f};
    setDirection(lights[1], {0.0f, -10.0f, -40.0f});
    // Light 2 sits where the frame put light 0, in red and switched off.
    lights[2] = lights[0];
    lights[2].enabled = false;
    lights[2].color = {320.0f, 0.0f, 0.0f};

    // The marching titans behind everything.
    selectShader(pipeline, assets, parameters, "geometry_titan_bg");
    bindTexture(pipeline, assets, "titans4b", "tex");
    push(pipeline);
    scale(pipeline, 3.0f);
    float v = float(double(-readParameter(parameters, "p_beat")) * 32.0);
    drawTitanRows(pipeline, assets, "titans4b", 21.0f, 24, -10.0f, 84.0f, v);
    pop(pipeline);

    // In the G-buffer the face and statues always cover the titans; the
    // shadow map keeps the titans, so they still cast shadows.
    if (!shadowPass)
        glClear(GL_DEPTH_BUFFER_BIT);

    selectShader(pipeline, assets, parameters, "geometry_face");
    bindTexture(pipeline, assets, "adfaces", "tex");
    scale(pipeline, 6.0f);
    drawMesh(pipeline, assets, "face");
    drawStatueRing(pipeline, assets, time);
}
