// GPU programs built from one file holding both stages, the loaders of a map
// of them by short name, their "p_" parameters and hot reload.
#pragma once

#include <epoxy/gl.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/parameters.h"
#include "fsys/fsys.h"
#include "render/asset_map.h"

class ShaderPreprocessor;

// One linked program built from a source text that selects its stage with
// VERT_SHADER / FRAG_SHADER. A failed build keeps id 0 and logs why.
class ShaderProgram {
public:
    explicit ShaderProgram(const std::string& source);
    ~ShaderProgram();
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    // Both stages compiled and the program linked.
    bool usable() const { return vertexCompiled && fragmentCompiled && linked; }
    // The uniform's location, -1 when the program has none of that name; GL
    // is asked once per name and program.
    GLint location(std::string_view name) const;

    // The locations the pipeline sets on every draw, found once at the link.
    struct DrawUniforms {
        GLint model = -1;          // modelMatrix
        GLint viewProjection = -1; // viewProjectMatrix
        GLint screenWidth = -1;    // screen.size.x
        GLint screenHeight = -1;   // screen.size.y
    };
    // A float uniform "p_..." of the program, set from the parameter of its name.
    struct Parameter {
        std::string name;
        GLint location;
    };

    GLuint id = 0;
    DrawUniforms drawUniforms;
    std::vector<Parameter> parameters;
    bool vertexCompiled = true;
    bool fragmentCompiled = true;
    bool linked = true;
    std::string failure; // the info log of the step that failed

private:
    void findUniforms();

    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    mutable std::unordered_map<std::string, GLint, NameHash, std::equal_to<>> locations;
};

// One entry of the map: its file and the program currently built from it.
class Shader {
public:
    // Opens "path" (FATAL when it cannot be read) and builds its program from
    // the preprocessor's text for it, or from the file as it is without one
    // (not owned; it must outlive the shader). A program that fails to build
    // is kept all the same, for a later reload.
    Shader(const std::string& path, ShaderPreprocessor* preprocessor);
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;
    // Takes other's file, program and preprocessor, releasing its own program.
    Shader& operator=(Shader&& other) = default;

    static constexpr const char* notFound = "Requesting non-existent shader '%s' from ShaderMap";

    // Rebuilds the program when the file's write time has grown. A failed
    // build keeps the old program, and is retried only after the next edit.
    void reload();
    // Builds the program again from the file and its includes as they are now.
    // A failed build keeps the old program; so does a file that cannot be
    // read (FATAL from the file layer), which is tried again after its next
    // change.
    void rebuild();
    // The file or one of the files it includes was written since the last
    // build; false while the file itself is missing.
    bool sourcesChanged() const;
    // The failed build's messages with their places as "file:line: message",
    // through the includes; empty after a good build.
    std::string failurePlaces() const;
    // Sets every float uniform whose name is a key "p_..." of at least three
    // characters. Acts on the current program: make this one current first.
    // Costs a lookup per such uniform of the program, not per parameter.
    void setParams(const ParameterMap& params) const;

    std::unique_ptr<ShaderProgram> program;
    std::string path; // "shaders/" + file name
    std::unique_ptr<fsys::File> file;

private:
    // A file the last build read, by its number in the preprocessor's output:
    // 0 is this shader's own file, then its includes.
    struct Source {
        std::string path;
        std::filesystem::path fullPath;
        std::filesystem::file_time_type time;
    };
    // The program from the file as the preprocessor gives it now; records the
    // files it read with their write times.
    std::unique_ptr<ShaderProgram> build();

    ShaderPreprocessor* preprocessor;
    std::vector<Source> sources;
    std::string failure;
};

// Loads "shaders/" + fileName through preprocessor (as Shader does) under its
// base name; an entry of that name takes the new shader in place. Returns the
// entry's program.
ShaderProgram& loadShader(AssetMap<Shader>& shaders, ShaderPreprocessor* preprocessor, const std::string& fileName);
// reload() on every entry.
void reloadShaders(const AssetMap<Shader>& shaders);
// Exactly the shaders whose file or included files changed since their last
// build (or their last failed read).
std::vector<Shader*> changedShaders(const AssetMap<Shader>& shaders);
