// The demo: a deferred renderer that draws one of four scenes chosen by the
// parameter "scene", shades it with a shadow from light 0, post-processes it
// and lays title images over it.
#pragma once

#include <memory>
#include <string>

#include "player/demo_base.h"
#include "render/assets.h"
#include "render/fbo.h"
#include "render/gpu_timer.h"
#include "render/pipeline.h"
#include "render/preprocessor.h"

class Karvelin : public DemoBase {
public:
    // Needs the window's GL context current. Creates its own shader
    // preprocessor, loads every asset and creates the render targets at the
    // window's size. preprocessorSetUp: what the shader preprocessor's
    // interpreter is given.
    Karvelin(Window& window, Song& song, InterpSetUp preprocessorSetUp);

    void render(float time, ParameterMap parameters) override;
    // Rebuilds the shaders whose files changed; meshes and textures stay.
    void reloadAssets() override;
    GpuTimer* passTimer() override { return &timer; }
    Assets* getAssets() override { return &assets; }

    // The passes of a frame as the timer counts them.
    enum Pass { geometryPass, shadowPass, shadingPass, postPass, overlayPass };

    // Declared first, so that it goes last: the pipeline points at its shaders.
    Assets assets;
    std::unique_ptr<FBO> geometryBuffer;
    std::unique_ptr<FBO> shadowMap;
    std::unique_ptr<FBO> colorBuffer;
    std::unique_ptr<Pipeline> pipeline;
    // Off until a development run or a benchmark switches it on.
    GpuTimer timer{{"gbuffer", "shadow", "shading", "post", "overlay"}};

private:
    void loadAssets();
    void setLights(float time, const ParameterMap& parameters);
    void setCamera(const ParameterMap& parameters);
};

// Starts reading the demo's meshes and images below sourceDirectory (the
// asset source's name to be) on a thread of its own, before there is a window
// or a GL context; the first Karvelin made with that asset source takes what
// it read, and checks every file again. Later demos read their own.
void readAheadForFirstDemo(const std::string& sourceDirectory);

// A new Karvelin for the script, which deletes it with delete_DemoBase.
DemoBase* createDemoObject(Window& window, Song& song, InterpSetUp preprocessorSetUp);
