/*
 * Loads the demo's assets and renders its frames with deferred shading. render fills the geometry
 * buffer, then the shadow map, shades from both into the colour buffer, post-processes that and
 * lays the overlays on top, so the order of the passes is fixed. The frame's parameters choose
 * shaders, lights, camera and overlays. Meshes and images may be read ahead on a thread, begun
 * before the first demo exists and taken over by loadAssets. Construction already makes OpenGL
 * calls, so a context must be current by then.
 */
#include "demo/karvelin.h"

#include <epoxy/gl.h>

#include <optional>
#include <string>

#include "demo/blocks.h"
#include "demo/passes.h"
#include "render/math.h"
#include "render/obj.h"
#include "render/prefetch.h"
#include "render/texture.h"
#include "window/window.h"

namespace {

// The five geometry_ files each have a shadow_ twin, which useShader picks by name for a
// depth-only pipeline; a new one drawn into the shadow map needs its twin listed too.
const char* const shaderFiles[] = {
    "shading.glsl",       "geometry.glsl",      "geometry_distort.glsl",  "geometry_sky.glsl",
    "geometry_face.glsl", "geometry_arcs.glsl", "geometry_titan_bg.glsl", "overlay.glsl",
    "depthrender.glsl",   "post.glsl",          "shadow_distort.glsl",    "shadow_sky.glsl",
    "shadow_face.glsl",   "shadow_arcs.glsl",   "shadow_titan_bg.glsl", "shading_empty.glsl",
};

// The meshes and images loadAssets reads ahead on one thread: the meshes
// while the render targets are made, then the images while the shaders build.
struct ReadAhead {
    explicit ReadAhead(const std::string& sourceDirectory) : thread(sourceDirectory)
    {
        // Meshes are queued before images because loadAssets asks for them in that order.
        thread.add<ObjMesh>("meshes/", ObjLoader::parseQuietly, meshes);
        prefetchTextures(thread, "textures/", images);
        thread.start();
    }
    Prefetched<ObjMesh> meshes;
    Prefetched<image::Decoded> images;
    Prefetch thread; // last, so that it is joined first
};

// Begun by the program before its window opens; the first demo made for the
// same asset source takes it.
std::unique_ptr<ReadAhead> startUpReadAhead;

// The start-up's read-ahead when it reads the asset source, else a new one
// (none when the assets are no files).
std::unique_ptr<ReadAhead> readAhead()
{
    std::optional<std::string> source = prefetch::assetSourceDirectory();
    // Taken out whatever happens next, so it serves one demo at most; if it read another
    // directory, or the assets are no files, it is dropped on return.
    std::unique_ptr<ReadAhead> ahead = std::move(startUpReadAhead);
    if (!source)
        return nullptr;
    if (ahead && ahead->thread.sourceDirectory() == *source)
        return ahead;
    return std::make_unique<ReadAhead>(*source);
}

} // namespace

void readAheadForFirstDemo(const std::string& sourceDirectory)
{
    startUpReadAhead = std::make_unique<ReadAhead>(sourceDirectory);
}

Karvelin::Karvelin(Window& window_, Song& song_, InterpSetUp preprocessorSetUp) : DemoBase(window_, song_)
{
    // The preprocessor and the pipeline must exist before loadAssets, which builds the shaders
    // with the one and sizes the render targets by the other.
    assets.preprocessor = std::make_unique<ShaderPreprocessor>(preprocessorSetUp);
    const Settings& size = window.getSettings();
    pipeline = std::make_unique<Pipeline>(ScreenSize{size.width, size.height});
    loadAssets();
}

void Karvelin::loadAssets()
{
    // Lives to the end of the function, as loadMeshes and loadTextures are handed pointers into
    // it.
    std::unique_ptr<ReadAhead> ahead = readAhead();
    // Clears an error left by earlier calls, so that it is not blamed on the loading below.
    glGetError();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);

    createRenderTargets(pipeline->screen.width, pipeline->screen.height, geometryBuffer, shadowMap, colorBuffer);

    loadMeshes(assets.meshes, ahead ? &ahead->meshes : nullptr);
    // These two are built in code, not read from meshes/; render looks up "quad" for the shading
    // pass.
    assets.meshes.store("tetra", std::make_unique<TetraMesh>());
    assets.meshes.store("quad", std::make_unique<QuadMesh>());
    for (const char* file : shaderFiles)
        loadShader(assets.shaders, assets.preprocessor.get(), file);
    loadTextures(assets.textures, ahead ? &ahead->images : nullptr);
}

void Karvelin::reloadAssets()
{
    // Only shaders are reloaded; meshes, textures and render targets stay as they are.
    reloadShaders(assets.shaders);
}

void Karvelin::setLights(float time, const ParameterMap& parameters)
{
    const float lightX = readParameter(parameters, "light_x");
    const float lightY = readParameter(parameters, "light_y");
    const float lightZ = readParameter(parameters, "light_z");
    const float targetY = readParameter(parameters, "light_target_y");

    Light& key = pipeline->lights[0];
    key.position = {lightX, lightY, lightZ};
    key.color = {1.0f, 1.0f, 1.0f};
    // Aims at (0, targetY, 0): from (3, 4, 0) with targetY 0 the vector (-3, -4, 0) has length 5
    // and becomes (-0.6, -0.8, 0).
    key.direction = normalizeByReciprocal({0.0f - lightX, targetY - lightY, 0.0f - lightZ});
    key.falloff = readParameter(parameters, "light_falloff");
    key.enabled = true;

    // Circles the origin with the frame time and looks at it; keeps its falloff.
    Light& circling = pipeline->lights[1];
    // At time 0 the light is at (8, 5, 0); a full circle takes 2 pi of time, at constant height.
    const float x = 8.0f * cosf64(time);
    const float z = 8.0f * sinf64(time);
    circling.position = {x, 5.0f, z};
    circling.color = {0.0f, 1.0f, 1.0f};
    circling.direction = normalizeByReciprocal({0.0f - x, 0.0f - 5.0f, 0.0f - z});
    circling.enabled = true;

    // Off at the start of every frame; renderScene runs after this.
    for (int i = 2; i <= 4; ++i)
        pipeline->lights[i].enabled = false;
}

void Karvelin::setCamera(const ParameterMap& parameters)
{
    const float distance = readParameter(parameters, "camdist");
    const float angle = readParameter(parameters, "rot");
    const float targetZ = readParameter(parameters, "targetz");
    const float targetHeight = readParameter(parameters, "targetheight");
    const float centreZ = readParameter(parameters, "camz");
    const float centreY = readParameter(parameters, "camy");
    const float centreX = readParameter(parameters, "camx");
    // The eye circles (centreX, centreZ) at the given distance, and the angle leaves its height
    // alone: distance 10, angle 0 and centre (0, 3, 2) put it at (10, 3, 2). The target does not
    // follow centreX; its x is 0.
    const vec3 eye = {centreX + distance * cosf64(angle), centreY, centreZ + distance * sinf64(angle)};
    pipeline->setLookAt(eye, {0.0f, targetHeight, targetZ}, {0.0f, 1.0f, 0.0f});
}

void Karvelin::render(float time, ParameterMap parameters)
{
    const float scene = readParameter(parameters, "scene");
    // The shadow pass below makes the same choice at 2, so that the shadows fit the shapes drawn
    // here; change both together.
    Shader& geometry = assets.shaders.find(scene >= 2.0f ? "geometry_distort" : "geometry");
    Shader& shading = assets.shaders.find("shading");
    Shader& emptyShading = assets.shaders.find("shading_empty");
    Shader& overlay = assets.shaders.find("overlay");
    Mesh& quad = assets.meshes.find("quad");
    Texture& white = assets.textures.find("white");

    // The overlays are drawn last but see this frame's values.
    glUseProgram(overlay.program->id);
    overlay.setParams(parameters);

    timer.begin(geometryPass);
    beginGeometryPass(*geometryBuffer, geometry, white);
    // Comes before the shader, lights and camera are set, so that it can't undo them.
    pipeline->reset();
    pipeline->setShader(&geometry);
    geometry.setParams(parameters);
    setLights(time, parameters);
    // 16:9 whatever the window's shape.
    pipeline->setPerspective(60.0f, 16.0f / 9.0f, 1.0f, 300.0f);
    setCamera(parameters);
    renderScene(*pipeline, assets, parameters, false);
    timer.end();

    // Made anew for each frame; the shadow pass draws through it, and the shading then takes it
    // along with the shadow map, so it must outlive both.
    Pipeline shadowPipeline(pipeline->screen);
    timer.begin(shadowPass);
    renderShadowPass(*pipeline, assets, assets.shaders.find(scene >= 2.0f ? "shadow_distort" : "geometry"),
                     shadowPipeline, *shadowMap, parameters);
    timer.end();
    timer.begin(shadingPass);
    shadeGeometryBuffer(*pipeline, parameters, shading, emptyShading, *geometryBuffer, *shadowMap, shadowPipeline,
                        *colorBuffer, quad);
    timer.end();
    timer.begin(postPass);
    postProcess(*pipeline, assets, parameters, *colorBuffer);
    timer.end();
    // Back to the state loadAssets set, whatever the passes above left.
    glEnable(GL_DEPTH_TEST);

    timer.begin(overlayPass);

    // An exact comparison works here because 0.5 has an exact float value, as has 1.5 below; a
    // scene of 0.6 shows no credits.
    if (scene == 0.5f)
        drawOverlay(assets, assets.textures.find("credits"), 0.0f, 0.0f, 1.0f, 1.0f);
    // Scene 1 shows the first logo, 1.5 the second over it, and from 2 on there is none.
    if (scene >= 1.0f && scene < 2.0f) {
        Texture& logo1 = assets.textures.find("logo1");
        Texture& logo2 = assets.textures.find("logo2");
        drawOverlay(assets, logo1, 0.0f, 0.0f, 1.0f, 1.0f);
        if (scene == 1.5f)
            drawOverlay(assets, logo2, 0.0f, 0.0f, 1.0f, 1.0f);
    }
    timer.end();
    timer.endFrame();

    pipeline->reset();
}

DemoBase* createDemoObject(Window& window, Song& song, InterpSetUp preprocessorSetUp)
{
    // The caller owns the new demo.
    return new Karvelin(window, song, preprocessorSetUp);
}
