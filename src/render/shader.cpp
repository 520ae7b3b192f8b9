#include "render/shader.h"

#include <cstdint>

#include "app/log.h"
#include "render/preprocessor.h"

std::unique_ptr<ShaderMap> shaderMap;

namespace {

constexpr GLsizei infoLogSize = 8192;

// A shader stage object, deleted when it goes out of scope.
class StageObject {
public:
    explicit StageObject(GLenum type) : id(glCreateShader(type)) {}
    ~StageObject() { glDeleteShader(id); }
    StageObject(const StageObject&) = delete;
    StageObject& operator=(const StageObject&) = delete;

    const GLuint id;
};

// Logs a non-empty info log, warnings of a good build included.
void logInfoLog(const char* tag, const char* log)
{
    if (log[0] != '\0')
        logInfo("GLSL: %s: %s", tag, log);
}

bool compileStage(const StageObject& stage, const std::string& text, const char* tag)
{
    const char* source = text.c_str();
    glShaderSource(stage.id, 1, &source, nullptr);
    glCompileShader(stage.id);

    GLint status = GL_FALSE;
    glGetShaderiv(stage.id, GL_COMPILE_STATUS, &status);
    char log[infoLogSize] = {};
    glGetShaderInfoLog(stage.id, infoLogSize, nullptr, log);
    logInfoLog(tag, log);
    return status == GL_TRUE;
}

bool linkProgram(GLuint program)
{
    glLinkProgram(program);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    char log[infoLogSize] = {};
    glGetProgramInfoLog(program, infoLogSize, nullptr, log);
    logInfoLog("LINK", log);
    return status == GL_TRUE;
}

// The text to compile for a shader file: the preprocessor's output when there
// is one (it reads the file itself), else the file as it is.
std::string shaderText(fsys::File& file)
{
    if (shaderPreprocessor)
        return shaderPreprocessor->process(file.getFilePath());
    return file.c_str();
}

} // namespace

ShaderProgram::ShaderProgram(const std::string& source)
{
    StageObject vertex(GL_VERTEX_SHADER);
    if (!compileStage(vertex, "#version 330\n#define VERT_SHADER\n" + source, "VS")) {
        vertexCompiled = false;
        return;
    }
    StageObject fragment(GL_FRAGMENT_SHADER);
    if (!compileStage(fragment, "#version 330\n#define FRAG_SHADER\n" + source, "FS")) {
        fragmentCompiled = false;
        return;
    }

    GLuint program = glCreateProgram();
    glAttachShader(program, vertex.id);
    glAttachShader(program, fragment.id);
    if (!linkProgram(program)) {
        linked = false;
        glDeleteProgram(program);
        return;
    }
    // The stage objects go with the scope; the program keeps what it linked.
    glDetachShader(program, vertex.id);
    glDetachShader(program, fragment.id);
    id = program;
}

ShaderProgram::~ShaderProgram()
{
    if (id != 0)
        glDeleteProgram(id);
}

Shader::Shader(const std::string& shaderPath) : path(shaderPath), file(shaderPath)
{
    program = std::make_unique<ShaderProgram>(shaderText(file));
}

void Shader::reload()
{
    uint64_t old = file.lastModified;
    file.updateLastModified();
    if (file.lastModified <= old) {
        logInfo("Reload: %s not modified, skipping", path.c_str());
        return;
    }

    file.reload();
    auto rebuilt = std::make_unique<ShaderProgram>(shaderText(file));
    if (!rebuilt->usable()) {
        logInfo("Reload: %s compilation failed", path.c_str());
        return;
    }
    program = std::move(rebuilt);
    file.updateLastModified();
    logInfo("Reload: %s last modified: %llu", path.c_str(), (unsigned long long)file.lastModified);
}

void Shader::setParams(const ParameterMap& params) const
{
    if (!program || program->id == 0)
        return;
    for (const auto& [name, value] : params) {
        if (name.size() < 3 || name.compare(0, 2, "p_") != 0)
            continue;
        GLint location = glGetUniformLocation(program->id, name.c_str());
        if (location != -1)
            glUniform1f(location, value);
    }
}

ShaderProgram& ShaderMap::loadShader(const std::string& fileName)
{
    std::string path = "shaders/" + fileName;
    logInfo("Loading shader: %s", path.c_str());
    auto shader = std::make_unique<Shader>(path);
    std::unique_ptr<Shader>& entry = shaders[shader->file.getBasename()];
    entry = std::move(shader);
    return *entry->program;
}

Shader& ShaderMap::findShader(const std::string& name)
{
    auto found = shaders.find(name);
    if (found == shaders.end())
        logFatal("Requesting non-existent shader '%s' from ShaderMap", name.c_str());
    return *found->second;
}

void ShaderMap::reloadShaders()
{
    for (auto& [name, shader] : shaders)
        shader->reload();
}
