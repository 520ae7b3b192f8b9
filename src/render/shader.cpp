#include "render/shader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <sstream>

#include "base/log.h"
#include "render/preprocessor.h"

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

bool compileStage(const StageObject& stage, const std::string& text, const char* tag, std::string& failure)
{
    const char* source = text.c_str();
    glShaderSource(stage.id, 1, &source, nullptr);
    glCompileShader(stage.id);

    GLint status = GL_FALSE;
    glGetShaderiv(stage.id, GL_COMPILE_STATUS, &status);
    char log[infoLogSize] = {};
    glGetShaderInfoLog(stage.id, infoLogSize, nullptr, log);
    logInfoLog(tag, log);
    if (status != GL_TRUE)
        failure = log;
    return status == GL_TRUE;
}

bool linkProgram(GLuint program, std::string& failure)
{
    glLinkProgram(program);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    char log[infoLogSize] = {};
    glGetProgramInfoLog(program, infoLogSize, nullptr, log);
    logInfoLog("LINK", log);
    if (status != GL_TRUE)
        failure = log;
    return status == GL_TRUE;
}

// The text to compile for a shader file: the preprocessor's output when there
// is one (it reads the file itself), else the file as it is.
std::string shaderText(fsys::File& file, ShaderPreprocessor* preprocessor)
{
    if (preprocessor)
        return preprocessor->process(file.getFilePath());
    return file.c_str();
}

} // namespace

ShaderProgram::ShaderProgram(const std::string& source)
{
    StageObject vertex(GL_VERTEX_SHADER);
    if (!compileStage(vertex, "#version 330\n#define VERT_SHADER\n" + source, "VS", failure)) {
        vertexCompiled = false;
        return;
    }
    StageObject fragment(GL_FRAGMENT_SHADER);
    if (!compileStage(fragment, "#version 330\n#define FRAG_SHADER\n" + source, "FS", failure)) {
        fragmentCompiled = false;
        return;
    }

    GLuint program = glCreateProgram();
    glAttachShader(program, vertex.id);
    glAttachShader(program, fragment.id);
    if (!linkProgram(program, failure)) {
        linked = false;
        glDeleteProgram(program);
        return;
    }
    // The stage objects go with the scope; the program keeps what it linked.
    glDetachShader(program, vertex.id);
    glDetachShader(program, fragment.id);
    id = program;
    findUniforms();
}

// Every active uniform's location, by the name GL gives it ("lights[0]" for an
// array also as "lights").
void ShaderProgram::findUniforms()
{
    GLint count = 0;
    GLint longest = 0;
    glGetProgramiv(id, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(id, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    std::vector<char> buffer(static_cast<size_t>(std::max(longest, 1)));
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(id, GLuint(i), GLsizei(buffer.size()), &length, &size, &type, buffer.data());
        std::string name(buffer.data(), size_t(length));
        GLint where = glGetUniformLocation(id, name.c_str());
        locations.emplace(name, where);
        if (name.size() > 3 && name.ends_with("[0]"))
            locations.emplace(name.substr(0, name.size() - 3), where);
        if (type == GL_FLOAT && size == 1 && name.size() >= 3 && name.starts_with("p_") && where != -1)
            parameters.push_back({name, where});
    }
    drawUniforms = {location("modelMatrix"), location("viewProjectMatrix"), location("screen.size.x"),
                    location("screen.size.y")};
}

GLint ShaderProgram::location(std::string_view name) const
{
    if (id == 0)
        return -1;
    auto found = locations.find(name);
    if (found != locations.end())
        return found->second;
    // Not an active uniform by GL's own name (an element of an array, say):
    // GL decides, once.
    std::string key(name);
    GLint where = glGetUniformLocation(id, key.c_str());
    locations.emplace(std::move(key), where);
    return where;
}

ShaderProgram::~ShaderProgram()
{
    if (id != 0)
        glDeleteProgram(id);
}

namespace {

std::filesystem::file_time_type writeTime(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::file_time_type time = std::filesystem::last_write_time(path, error);
    return error ? std::filesystem::file_time_type::min() : time;
}

} // namespace

Shader::Shader(const std::string& shaderPath, ShaderPreprocessor* shaderPreprocessor)
    : path(shaderPath), file(std::make_unique<fsys::File>(shaderPath)), preprocessor(shaderPreprocessor)
{
    program = build();
}

// The preprocessor numbers the files it read in comments at the top of its
// output ("// source 1: shaders/include/common.glsl"); the driver's messages
// name the files by these numbers.
std::unique_ptr<ShaderProgram> Shader::build()
{
    std::string text = shaderText(*file, preprocessor);
    sources.clear();
    static const std::regex sourceLine(R"(^// source (\d+): (.+)$)");
    std::istringstream lines(text);
    std::smatch match;
    for (std::string line; std::getline(lines, line) && std::regex_match(line, match, sourceLine);)
        sources.push_back({match[2], fsys::buildDataPath(match[2]), {}});
    if (sources.empty())
        sources.push_back({path, file->getFullPath(), {}});
    for (Source& source : sources)
        source.time = writeTime(source.fullPath);
    auto built = std::make_unique<ShaderProgram>(text);
    failure = built->usable() ? "" : built->failure;
    return built;
}

bool Shader::sourcesChanged() const
{
    // An editor may save by removing the file first: wait until it is back,
    // reading a missing shader file is fatal.
    if (sources.empty() || writeTime(sources.front().fullPath) == std::filesystem::file_time_type::min())
        return false;
    for (const Source& source : sources)
        if (writeTime(source.fullPath) != source.time)
            return true;
    return false;
}

std::string Shader::failurePlaces() const
{
    static const std::regex place(R"(^(\d+):(\d+)\(\d+\): (.*)$)");
    std::istringstream lines(failure);
    std::string out;
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty())
            continue;
        size_t number = 0;
        if (std::regex_match(line, match, place) && (number = std::stoul(match[1])) < sources.size())
            out += sources[number].path + ":" + match[2].str() + ": " + match[3].str() + "\n";
        else
            out += path + ": " + line + "\n";
    }
    return out;
}

void Shader::reload()
{
    uint64_t old = file->lastModified;
    file->updateLastModified();
    if (file->lastModified <= old) {
        logInfo("Reload: %s not modified, skipping", path.c_str());
        return;
    }

    rebuild();
}

void Shader::rebuild()
{
    // Seen now: a file that fails to read is not read again every frame.
    for (Source& source : sources)
        source.time = writeTime(source.fullPath);
    file->reload();
    std::unique_ptr<ShaderProgram> rebuilt = build();
    if (!rebuilt->usable()) {
        logInfo("Reload: %s compilation failed", path.c_str());
        return;
    }
    program = std::move(rebuilt);
    file->updateLastModified();
    logInfo("Reload: %s last modified: %llu", path.c_str(), (unsigned long long)file->lastModified);
}

void Shader::setParams(const ParameterMap& params) const
{
    if (!program || program->id == 0)
        return;
    for (const ShaderProgram::Parameter& parameter : program->parameters) {
        auto found = params.find(parameter.name);
        if (found != params.end())
            glUniform1f(parameter.location, found->second);
    }
}

ShaderProgram& loadShader(AssetMap<Shader>& shaders, ShaderPreprocessor* preprocessor, const std::string& fileName)
{
    std::string path = "shaders/" + fileName;
    logInfo("Loading shader: %s", path.c_str());
    auto shader = std::make_unique<Shader>(path, preprocessor);
    std::string name = shader->file->getBasename();
    return *shaders.store(name, std::move(shader)).program;
}

void reloadShaders(const AssetMap<Shader>& shaders)
{
    for (const auto& [name, shader] : shaders)
        shader->reload();
}

std::vector<Shader*> changedShaders(const AssetMap<Shader>& shaders)
{
    std::vector<Shader*> changed;
    for (const auto& [name, shader] : shaders)
        if (shader->sourcesChanged())
            changed.push_back(shader.get());
    return changed;
}
