// A tiny data tree for the demo: every shader, mesh and texture the frame and
// the scenes look up. Each geometry shader ignores the camera and fills its
// own vertical stripe of the lower three quarters of the screen with its own
// colour, the overlay shader fills the top quarter, and the pixels no geometry
// covered are dark grey, so a read-back of the screen tells which shaders drew
// and which overlays went on top.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace demodata {

struct GeometryShader {
    const char* name;
    int stripe;
    unsigned char red, green, blue;
};

// Six stripes, left to right.
inline const GeometryShader geometryShaders[] = {
    {"geometry", 0, 255, 0, 0},        {"geometry_distort", 1, 0, 255, 0}, {"geometry_sky", 2, 0, 0, 255},
    {"geometry_face", 3, 255, 255, 0}, {"geometry_arcs", 4, 0, 255, 255},  {"geometry_titan_bg", 5, 255, 0, 255},
};
constexpr int stripeCount = 6;
// Top of the stripes in normalised device coordinates; the overlays lie above.
constexpr float stripeTop = 0.5f;

inline void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The colour is multiplied by a step of the samplers, so "tex" and "emitMap"
// stay active uniforms without changing what is drawn.
inline std::string geometrySource(const GeometryShader& shader)
{
    auto number = [](double v) { return std::to_string(v); };
    return R"(
#ifdef VERT_SHADER
layout(location = 0) in vec4 position;
uniform mat4 modelMatrix;
uniform mat4 viewProjectMatrix;
void main()
{
    float left = -1.0 + )"
        + number(shader.stripe * 2.0 / stripeCount) + R"(;
    gl_Position = vec4(left + (position.x + 1.0) * )"
        + number(1.0 / stripeCount) + R"(,
                       -1.0 + (position.y + 1.0) * )"
        + number((stripeTop + 1.0) / 2.0) + R"(,
                       position.z, 1.0);
}
#endif
#ifdef FRAG_SHADER
uniform sampler2D tex;
uniform sampler2D emitMap;
uniform mat4 shadowTransform;
layout(location = 0) out vec4 albedo;
layout(location = 1) out vec4 normal;
layout(location = 2) out vec4 position;
layout(location = 3) out vec4 material;
void main()
{
    float keep = step(-1.0, texture(tex, vec2(0.5)).r + texture(emitMap, vec2(0.5)).r);
    albedo = vec4(vec3()"
        + number(shader.red / 255.0) + ", " + number(shader.green / 255.0) + ", " + number(shader.blue / 255.0)
        + R"() * keep, 1.0);
    normal = vec4(0.5, 0.5, 1.0, 1.0);
    position = vec4(0.25);
    material = vec4(1.0);
}
#endif
)";
}

// Passes the albedo through when every buffer is readable.
inline const char* const shadingSource = R"(
#ifdef VERT_SHADER
layout(location = 0) in vec4 position;
layout(location = 3) in vec2 texCoord;
out vec2 uv;
void main() { uv = texCoord; gl_Position = vec4(position.xy, 0.0, 1.0); }
#endif
#ifdef FRAG_SHADER
uniform sampler2D albedobuffer;
uniform sampler2D normalbuffer;
uniform sampler2D positionbuffer;
uniform sampler2D materialbuffer;
uniform sampler2D depthbuffer;
uniform sampler2D shadowbuffer;
uniform mat4 shadowTransform;
struct LightSource { vec3 position; vec3 color; vec3 direction; bool enabled; };
layout(std140) uniform LightArray { LightSource lights[8]; };
in vec2 uv;
out vec4 color;
void main()
{
    float keep = step(-1e30, texture(normalbuffer, uv).r + texture(positionbuffer, uv).r +
                             texture(depthbuffer, uv).r + texture(shadowbuffer, uv).r +
                             shadowTransform[0][0] + lights[0].color.r);
    color = vec4(texture(albedobuffer, uv).rgb * texture(materialbuffer, uv).r * keep, 1.0);
}
#endif
)";

// The pixels no geometry covered, in dark grey (64 of 255).
inline const char* const emptyShadingSource = R"(
#ifdef VERT_SHADER
layout(location = 0) in vec4 position;
void main() { gl_Position = vec4(position.xy, 0.0, 1.0); }
#endif
#ifdef FRAG_SHADER
out vec4 color;
void main() { color = vec4(vec3(64.0 / 255.0), 1.0); }
#endif
)";

// Copies the colour buffer, dimmed by p_dim.
inline const char* const postSource = R"(
#ifdef VERT_SHADER
layout(location = 0) in vec4 position;
layout(location = 3) in vec2 texCoord;
out vec2 uv;
void main() { uv = texCoord; gl_Position = vec4(position.xy, 0.0, 1.0); }
#endif
#ifdef FRAG_SHADER
uniform sampler2D colorbuffer;
uniform float p_dim;
in vec2 uv;
out vec4 color;
void main() { color = vec4(texture(colorbuffer, uv).rgb * (1.0 - p_dim), 1.0); }
#endif
)";

// The image in the top quarter, dimmed by p_dim; alpha as the image has it.
inline const char* const overlaySource = R"(
#ifdef VERT_SHADER
layout(location = 0) in vec4 position;
layout(location = 3) in vec2 texCoord;
uniform mat4 modelMatrix;
out vec2 uv;
void main()
{
    vec4 p = modelMatrix * position;
    uv = texCoord;
    gl_Position = vec4(p.x, 0.75 + 0.25 * p.y, 0.0, 1.0);
}
#endif
#ifdef FRAG_SHADER
uniform sampler2D tex;
uniform float p_dim;
in vec2 uv;
out vec4 color;
void main() { vec4 t = texture(tex, uv); color = vec4(t.rgb * (1.0 - p_dim), t.a); }
#endif
)";

inline const char* const depthrenderSource = R"(
#ifdef VERT_SHADER
layout(location = 0) in vec4 position;
void main() { gl_Position = position; }
#endif
#ifdef FRAG_SHADER
out vec4 color;
void main() { color = vec4(gl_FragCoord.z); }
#endif
)";

// Returns each shader file as it is.
inline const char* const preprocessorScript = R"(
proc process_shader {path} {
    set file [new_File $path]
    set text [File_c_str $file]
    delete_File $file
    return $text
}
)";

// The unit square twice: facing the viewer at z = 0 and facing away at
// z = 0.5, so the back-face pass draws depth 0.5 and the front-face-culled
// shadow pass depth 0.75.
inline const char* const meshSource = R"(v -1 -1 0
v 1 -1 0
v 1 1 0
v -1 1 0
v -1 -1 0.5
v 1 -1 0.5
v 1 1 0.5
v -1 1 0.5
vt 0 0
vn 0 0 1
f 1/1/1 2/1/1 3/1/1
f 1/1/1 3/1/1 4/1/1
f 5/1/1 7/1/1 6/1/1
f 5/1/1 8/1/1 7/1/1
)";

inline void appendBigEndian(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((v >> shift) & 0xff);
}

inline uint32_t crc32(const std::string& bytes)
{
    uint32_t crc = 0xffffffffu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void appendChunk(std::string& png, const std::string& type, const std::string& data)
{
    appendBigEndian(png, uint32_t(data.size()));
    png += type + data;
    appendBigEndian(png, crc32(type + data));
}

// A 2 x 2 PNG of one RGBA colour, its zlib stream one stored block.
inline void writeImage(const std::filesystem::path& path, unsigned char r, unsigned char g, unsigned char b,
                       unsigned char a)
{
    std::string rows;
    for (int y = 0; y < 2; ++y)
        rows += std::string{0, char(r), char(g), char(b), char(a), char(r), char(g), char(b), char(a)};
    uint32_t s1 = 1, s2 = 0;
    for (unsigned char byte : rows) {
        s1 = (s1 + byte) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    const uint16_t length = uint16_t(rows.size());
    std::string zlib =
        {0x78, 0x01, 0x01, char(length & 0xff), char(length >> 8), char(~length & 0xff), char((~length >> 8) & 0xff)};
    zlib += rows;
    appendBigEndian(zlib, (s2 << 16) | s1);

    std::string header;
    appendBigEndian(header, 2);
    appendBigEndian(header, 2);
    header += std::string{8, 6, 0, 0, 0}; // 8 bits, RGBA, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", zlib);
    appendChunk(png, "IEND", "");
    writeText(path, png);
}

// The whole tree below root: shaders/, meshes/, textures/, scripts/.
inline void writeTree(const std::filesystem::path& root)
{
    const std::string prefix = "geometry_";
    for (const GeometryShader& shader : geometryShaders) {
        const std::string name = shader.name;
        writeText(root / "shaders" / (name + ".glsl"), geometrySource(shader));
        // The depth-only form of the shadow pass paints what its shader paints.
        if (name.compare(0, prefix.size(), prefix) == 0)
            writeText(root / "shaders" / ("shadow_" + name.substr(prefix.size()) + ".glsl"), geometrySource(shader));
    }
    writeText(root / "shaders/shading.glsl", shadingSource);
    writeText(root / "shaders/shading_empty.glsl", emptyShadingSource);
    writeText(root / "shaders/post.glsl", postSource);
    writeText(root / "shaders/overlay.glsl", overlaySource);
    writeText(root / "shaders/depthrender.glsl", depthrenderSource);
    writeText(root / "scripts/preprocessor.tcl", preprocessorScript);
    for (const char* mesh : {"shape", "demohus", "titans4b", "face"})
        writeText(root / "meshes" / (std::string(mesh) + ".obj"), meshSource);
    for (const char* texture : {"white", "black", "huslight", "a1", "a2", "a3", "titans4b", "adfaces"})
        writeImage(root / "textures" / (std::string(texture) + ".png"), 255, 255, 255, 255);
    writeImage(root / "textures/credits.png", 255, 0, 0, 255);
    writeImage(root / "textures/logo1.png", 0, 255, 0, 255);
    writeImage(root / "textures/logo2.png", 0, 0, 255, 128);
}

} // namespace demodata
