// Geometry on the GPU: one vertex array with one vertex buffer and an optional
// index buffer, every vertex in one 52-byte format; the two built-in meshes
// and the loaders of a mesh map.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/asset_map.h"
#include "render/gl_name.h"

// Attribute locations 0 to 3 of the shaders read these fields.
struct Vertex {
    float position[4]; // location 0, w = 1
    float color[4];    // location 1
    float normal[3];   // location 2
    float texCoord[2]; // location 3
};
static_assert(sizeof(Vertex) == 52, "shaders and layouts assume 52-byte vertices");

// How one attribute is read from the vertex buffer.
struct VertexAttribute {
    int32_t size;    // components, 1 to 4
    GLenum type;     // GL_FLOAT
    bool normalized; // false
    int32_t stride;  // 52
    uint32_t offset; // byte offset inside the vertex
};

// A disabled location's attribute is all zero.
struct VertexLayout {
    bool enabled[4];
    bool indexed;
    VertexAttribute attributes[4];
};

// Position, normal and texture coordinate; indexed. The OBJ meshes and the quad.
extern const VertexLayout objLayout;
// Position and colour; not indexed.
extern const VertexLayout tetraLayout;

// The GL objects of one mesh; indexBuffer only when indexed.
struct MeshBuffers {
    GlVertexArray vertexArray;
    GlBuffer vertexBuffer;
    GlBuffer indexBuffer;
    VertexLayout layout;
};

class Mesh {
public:
    // Keeps the data and uploads it; indices are used only when layout.indexed.
    Mesh(const VertexLayout& layout, std::vector<Vertex> vertices, std::vector<uint32_t> indices = {});
    virtual ~Mesh() = default;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;
    // Takes other's data and GL objects, releasing its own.
    Mesh& operator=(Mesh&& other) = default;

    static constexpr const char* notFound = "Couldn't find mesh %s";

    // One glDrawElements of all indices when indexed, else one glDrawArrays of all vertices.
    virtual void draw(GLenum mode);

    MeshBuffers buffers;
    std::vector<Vertex> vertices;
    VertexLayout layout;
    int32_t vertexCount = 0;
    std::vector<uint32_t> indices;
    int32_t indexCount = 0;
    GLenum indexType = GL_UNSIGNED_INT;
};

// The square from -1 to 1 in the z = 0 plane, facing +z: 4 vertices, 6 indices.
class QuadMesh : public Mesh {
public:
    QuadMesh();
};

// A coloured tetrahedron: 12 vertices, 4 triangles.
class TetraMesh : public Mesh {
public:
    TetraMesh();
};

struct ObjMesh;
template <class T>
class Prefetched;

// Loads every file of "meshes/" as OBJ, each under its base name (a later file
// replaces an earlier one of the same name), taking what `prefetched` parsed
// (ObjLoader::parseQuietly read ahead).
// Returns the number of files.
int loadMeshes(AssetMap<Mesh>& meshes, Prefetched<ObjMesh>* prefetched = nullptr);
// Loads one OBJ file as loadMeshes does: a mesh already stored under its base
// name takes the new data in place. Fatal errors as ObjLoader's.
void loadMesh(AssetMap<Mesh>& meshes, const std::string& path);
