#include "demo/karvelin.h"

#include <epoxy/gl.h>

#include "demo/blocks.h"
#include "demo/passes.h"
#include "render/math.h"
#include "render/mesh.h"
#include "render/preprocessor.h"
#include "render/shader.h"
#include "render/texture.h"
#include "window/window.h"

namespace {

const char* const shaderFiles[] = {
    "shading.glsl",       "geometry.glsl",      "geometry_distort.glsl",  "geometry_sky.glsl",
    "geometry_face.glsl", "geometry_arcs.glsl", "geometry_titan_bg.glsl", "overlay.glsl",
    "depthrender.glsl",   "post.glsl",          "shadow_distort.glsl",    "shadow_sky.glsl",
    "shadow_face.glsl",   "shadow_arcs.glsl",   "shadow_titan_bg.glsl",
};

} // namespace

Karvelin::Karvelin(Window& window_, Song& song_, InterpSetUp preprocessorSetUp) : DemoBase(window_, song_)
{
    preprocessor = std::make_unique<ShaderPreprocessor>(preprocessorSetUp);
    shaderPreprocessor = preprocessor.get();
    meshMap = std::make_unique<MeshMap>();
    shaderMap = std::make_unique<ShaderMap>();
    textureMap = std::make_unique<TextureMap>();
    ownMeshMap = meshMap.get();
    ownShaderMap = shaderMap.get();
    ownTextureMap = textureMap.get();
    pipeline = std::make_unique<Pipeline>();
    loadAssets();
}

Karvelin::~Karvelin()
{
    pipeline.reset();
    if (shaderPreprocessor == preprocessor.get())
        shaderPreprocessor = nullptr;
    preprocessor.reset();
    geometryBuffer.reset();
    shadowMap.reset();
    colorBuffer.reset();
    if (meshMap.get() == ownMeshMap)
        meshMap.reset();
    if (shaderMap.get() == ownShaderMap)
        shaderMap.reset();
    if (textureMap.get() == ownTextureMap)
        textureMap.reset();
}

void Karvelin::loadAssets()
{
    glGetError();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);

    createRenderTargets(screenSettings.width, screenSettings.height, geometryBuffer, shadowMap, colorBuffer);

    meshMap->loadMeshes();
    meshMap->addMesh("tetra", std::make_unique<TetraMesh>());
    meshMap->addMesh("quad", std::make_unique<QuadMesh>());
    for (const char* file : shaderFiles)
        shaderMap->loadShader(file);
    textureMap->loadTextures();
}

void Karvelin::reloadAssets()
{
    shaderMap->reloadShaders();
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
    key.direction = normalizeByReciprocal({0.0f - lightX, targetY - lightY, 0.0f - lightZ});
    key.falloff = readParameter(parameters, "light_falloff");
    key.enabled = true;

    // Circles the origin with the frame time and looks at it; keeps its falloff.
    Light& circling = pipeline->lights[1];
    const float x = 8.0f * cosf64(time);
    const float z = 8.0f * sinf64(time);
    circling.position = {x, 5.0f, z};
    circling.color = {0.0f, 1.0f, 1.0f};
    circling.direction = normalizeByReciprocal({0.0f - x, 0.0f - 5.0f, 0.0f - z});
    circling.enabled = true;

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
    const vec3 eye = {centreX + distance * cosf64(angle), centreY, centreZ + distance * sinf64(angle)};
    pipeline->setLookAt(eye, {0.0f, targetHeight, targetZ}, {0.0f, 1.0f, 0.0f});
}

void Karvelin::render(float time, ParameterMap parameters)
{
    const float scene = readParameter(parameters, "scene");
    Shader& geometry = shaderMap->findShader(scene >= 2.0f ? "geometry_distort" : "geometry");
    Shader& shading = shaderMap->findShader("shading");
    Shader& overlay = shaderMap->findShader("overlay");
    Mesh& quad = *meshMap->findMesh("quad");
    Texture& white = *textureMap->findTexture("white");

    // The overlays are drawn last but see this frame's values.
    glUseProgram(overlay.program->id);
    overlay.setParams(parameters);

    timer.begin(geometryPass);
    beginGeometryPass(*geometryBuffer, geometry, white);
    pipeline->reset();
    pipeline->setShader(&geometry);
    geometry.setParams(parameters);
    setLights(time, parameters);
    // 16:9 whatever the window's shape.
    pipeline->setPerspective(60.0f, 16.0f / 9.0f, 1.0f, 300.0f);
    setCamera(parameters);
    renderScene(*pipeline, parameters, false);
    timer.end();

    Pipeline shadowPipeline;
    timer.begin(shadowPass);
    renderShadowPass(*pipeline, shaderMap->findShader(scene >= 2.0f ? "shadow_distort" : "geometry"), shadowPipeline,
                     *shadowMap, parameters);
    timer.end();
    timer.begin(shadingPass);
    shadeGeometryBuffer(*pipeline, parameters, shading, *geometryBuffer, *shadowMap, shadowPipeline, *colorBuffer,
                        quad);
    timer.end();
    timer.begin(postPass);
    postProcess(*pipeline, parameters, *colorBuffer);
    timer.end();
    glEnable(GL_DEPTH_TEST);

    timer.begin(overlayPass);

    if (scene == 0.5f)
        drawOverlay(*textureMap->findTexture("credits"), 0.0f, 0.0f, 1.0f, 1.0f);
    if (scene >= 1.0f && scene < 2.0f) {
        Texture& logo1 = *textureMap->findTexture("logo1");
        Texture& logo2 = *textureMap->findTexture("logo2");
        drawOverlay(logo1, 0.0f, 0.0f, 1.0f, 1.0f);
        if (scene == 1.5f)
            drawOverlay(logo2, 0.0f, 0.0f, 1.0f, 1.0f);
    }
    timer.end();
    timer.endFrame();

    pipeline->reset();
}

DemoBase* createDemoObject(Window& window, Song& song, InterpSetUp preprocessorSetUp)
{
    return new Karvelin(window, song, preprocessorSetUp);
}
