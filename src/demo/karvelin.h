// The demo: a deferred renderer that draws one of four scenes chosen by the
// parameter "scene", shades it with a shadow from light 0, post-processes it
// and lays title images over it.
#pragma once

#include <memory>

#include "player/demo_base.h"
#include "render/fbo.h"
#include "render/gpu_timer.h"
#include "render/pipeline.h"
#include "render/preprocessor.h"

class MeshMap;
class ShaderMap;
class TextureMap;

class Karvelin : public DemoBase {
public:
    // Needs the window's GL context current. Creates the shader preprocessor
    // and the three asset registries, replacing any earlier ones, then loads
    // every asset and creates the render targets.
    // preprocessorSetUp: what the shader preprocessor's interpreter is given.
    Karvelin(Window& window, Song& song, InterpSetUp preprocessorSetUp);
    ~Karvelin() override;

    void render(float time, ParameterMap parameters) override;
    // Rebuilds the shaders whose files changed; meshes and textures stay.
    void reloadAssets() override;
    GpuTimer* passTimer() override { return &timer; }

    // The passes of a frame as the timer counts them.
    enum Pass { geometryPass, shadowPass, shadingPass, postPass, overlayPass };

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

    // What this demo installed process-wide, so that destruction releases
    // only its own objects and never those of a later demo.
    std::unique_ptr<ShaderPreprocessor> preprocessor;
    MeshMap* ownMeshMap = nullptr;
    ShaderMap* ownShaderMap = nullptr;
    TextureMap* ownTextureMap = nullptr;
};

// A new Karvelin for the script, which deletes it with delete_DemoBase.
DemoBase* createDemoObject(Window& window, Song& song, InterpSetUp preprocessorSetUp);
