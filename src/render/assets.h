// Everything a demo draws by name, owned by the demo object: two demos alive
// at once each have their own. The scenes, the passes and the development
// mode's reloads are handed it.
#pragma once

#include <memory>

#include "render/asset_map.h"
#include "render/mesh.h"
#include "render/preprocessor.h"
#include "render/shader.h"
#include "render/texture.h"

struct Assets {
    // The shaders' source text; null while shader files are compiled as they
    // are. Declared first: the shaders point at it.
    std::unique_ptr<ShaderPreprocessor> preprocessor;
    AssetMap<Mesh> meshes;
    AssetMap<Shader> shaders;
    AssetMap<Texture> textures;
};
