/*
 * Uploads vertex and index data into GL objects, draws it, and fills a mesh map from a directory
 * of OBJ files. A layout table says which attribute locations are enabled, where each lies in a
 * vertex and whether there is an index buffer. The constructor records this once in a vertex
 * array, so a draw only binds that array and issues one call. Construction and drawing both need a
 * current GL context.
 */
#include "render/mesh.h"

#include <cstddef>
#include <utility>

#include "base/log.h"
#include "fsys/fsys.h"
#include "render/obj.h"
#include "render/prefetch.h"

namespace {

// The stride is one whole Vertex, so attributes differ only in component count and start: the
// normal follows position and color at 16 + 16 = 32 bytes.
constexpr VertexAttribute floats(int32_t size, size_t offset)
{
    return VertexAttribute{size, GL_FLOAT, false, sizeof(Vertex), static_cast<uint32_t>(offset)};
}

constexpr VertexAttribute none{0, 0, false, 0, 0};

} // namespace

const VertexLayout objLayout{
    {true, false, true, true},
    true,
    {floats(4, offsetof(Vertex, position)), none, floats(3, offsetof(Vertex, normal)),
     floats(2, offsetof(Vertex, texCoord))},
};

const VertexLayout tetraLayout{
    {true, true, false, false},
    false,
    {floats(4, offsetof(Vertex, position)), floats(4, offsetof(Vertex, color)), none, none},
};

// The count is read from the member, as vertexData is already moved from; this relies on vertices
// being declared before vertexCount in the class.
Mesh::Mesh(const VertexLayout& vertexLayout, std::vector<Vertex> vertexData, std::vector<uint32_t> indexData)
    : vertices(std::move(vertexData)), layout(vertexLayout), vertexCount(static_cast<int32_t>(vertices.size()))
{
    if (layout.indexed) {
        indices = std::move(indexData);
        indexCount = static_cast<int32_t>(indices.size());
    }
    buffers.layout = layout;

    buffers.vertexArray = GlVertexArray::generate();
    glBindVertexArray(buffers.vertexArray.get());
    for (GLuint i = 0; i < 4; ++i) {
        if (layout.enabled[i])
            glEnableVertexAttribArray(i);
    }
    if (layout.indexed)
        buffers.indexBuffer = GlBuffer::generate();

    buffers.vertexBuffer = GlBuffer::generate();
    glBindBuffer(GL_ARRAY_BUFFER, buffers.vertexBuffer.get());
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)), vertices.data(),
                 GL_STATIC_DRAW);
    // glVertexAttribPointer records the buffer bound to GL_ARRAY_BUFFER at the call, so the vertex
    // buffer must be bound before this loop.
    for (GLuint i = 0; i < 4; ++i) {
        if (!layout.enabled[i])
            continue;
        const VertexAttribute& a = layout.attributes[i];
        glVertexAttribPointer(i, a.size, a.type, a.normalized ? GL_TRUE : GL_FALSE, a.stride,
                              reinterpret_cast<const void*>(static_cast<uintptr_t>(a.offset)));
    }
    if (layout.indexed) {
        // Bound while the vertex array is, so the array records it.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers.indexBuffer.get());
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)),
                     indices.data(), GL_STATIC_DRAW);
    }
    glBindVertexArray(0);
}

void Mesh::draw(GLenum mode)
{
    glBindVertexArray(buffers.vertexArray.get());
    // The null pointer means byte offset 0 in the index buffer that the vertex array recorded.
    if (layout.indexed)
        glDrawElements(mode, indexCount, indexType, nullptr);
    else
        glDrawArrays(mode, 0, vertexCount);
    glBindVertexArray(0);
}

namespace {

Vertex quadVertex(float x, float y, float u, float v)
{
    return Vertex{{x, y, 0, 1}, {1, 1, 1, 1}, {0, 0, 1}, {u, v}};
}

Vertex tetraVertex(float x, float y, float z, float r, float g, float b)
{
    return Vertex{{x, y, z, 1}, {r, g, b, 1}, {0, 0, 0}, {0, 0}};
}

} // namespace

// Both triangles run counter-clockwise seen from +z: 0, 2, 1 goes bottom left, bottom right, top
// left.
QuadMesh::QuadMesh()
    : Mesh(objLayout,
           {quadVertex(-1, -1, 0, 0), quadVertex(-1, 1, 0, 1), quadVertex(1, -1, 1, 0), quadVertex(1, 1, 1, 1)},
           {0, 2, 1, 1, 2, 3})
{
}

// Corners are repeated per triangle because one position can need several colors: (0.87, -0.35,
// 0.5) is magenta in the second triangle and red in the third.
TetraMesh::TetraMesh()
    : Mesh(tetraLayout,
           {
               tetraVertex(0, 0.65f, 0, 1, 0, 0),
               tetraVertex(0, -0.35f, -1, 1, 0, 0),
               tetraVertex(-0.87f, -0.35f, 0.5f, 1, 1, 0),
               tetraVertex(0, -0.35f, -1, 1, 0, 0),
               tetraVertex(0, 0.65f, 0, 1, 0, 0),
               tetraVertex(0.87f, -0.35f, 0.5f, 1, 0, 1),
               tetraVertex(0.87f, -0.35f, 0.5f, 1, 0, 0),
               tetraVertex(0, 0.65f, 0, 1, 0, 0),
               tetraVertex(-0.87f, -0.35f, 0.5f, 1, 1, 0),
               tetraVertex(0, -0.35f, -1, 1, 0, 0),
               tetraVertex(0.87f, -0.35f, 0.5f, 1, 0, 0),
               tetraVertex(-0.87f, -0.35f, 0.5f, 1, 0, 1),
           })
{
}

int loadMeshes(AssetMap<Mesh>& meshes, Prefetched<ObjMesh>* prefetched)
{
    const std::string directory = "meshes/";
    logDebug("Loading meshes from %s", directory.c_str());
    std::vector<std::string> files;
    fsys::listDirectoryFiles(directory, files);
    for (const std::string& file : files) {
        std::string path = directory + file;
        // An empty result, like a null prefetched, sends the file to loadMesh, which parses it
        // with error reports on.
        std::optional<ObjMesh> parsed = prefetched ? prefetched->take(path) : std::nullopt;
        if (parsed)
            meshes.store(fsys::extractBasename(path), ObjLoader::make(std::move(*parsed)));
        else
            loadMesh(meshes, path);
    }
    return static_cast<int>(files.size());
}

void loadMesh(AssetMap<Mesh>& meshes, const std::string& path)
{
    meshes.store(fsys::extractBasename(path), ObjLoader::load(path));
}
