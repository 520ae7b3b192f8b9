// Meshes on a real GL 3.3 core context: the vertex layouts as GL records
// them, the uploaded data, real draws into a render target, the mesh map.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gl_test.h"
#include "render/mesh.h"
#include "fsys/fsys.h"
#include "render/obj.h"
#include "render/prefetch.h"
#include "test_support.h"

namespace {

// Every draw call the meshes make, recorded on the way to GL.
struct DrawCall {
    std::string kind;
    GLenum mode;
    GLsizei count;
    // Stays 0 for an array draw, which has no index type.
    GLenum type;
};
// Shared by both recorders. A test that counts draws relies on SetUp, or on its own clear, to
// start from an empty list.
std::vector<DrawCall> draws;
PFNGLDRAWELEMENTSPROC realDrawElements = nullptr;
PFNGLDRAWARRAYSPROC realDrawArrays = nullptr;

// The signature and GLAPIENTRY must match epoxy's pointer type, since this function takes the
// place of the entry. It passes the call on, so that the pixels and the primitive query are real.
void GLAPIENTRY recordDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices)
{
    draws.push_back({"elements", mode, count, type});
    realDrawElements(mode, count, type, indices);
}

void GLAPIENTRY recordDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    draws.push_back({"arrays", mode, count, 0});
    realDrawArrays(mode, first, count);
}

// A failed compile is recorded as a test failure but the shader is still returned; the caller has
// to delete it.
GLuint compile(GLenum stage, const char* source)
{
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    EXPECT_TRUE(ok);
    return shader;
}

// Writes the texture coordinate (location 3) as colour, at the position (location 0).
GLuint texCoordProgram()
{
    // Locations 0 and 3 are the position and texture coordinate slots of the vertex arrays that
    // VertexArraysFollowTheLayouts checks. The version 330 source fits a 3.3 core context.
    GLuint vs = compile(GL_VERTEX_SHADER,
                        "#version 330 core\n"
                        "layout(location = 0) in vec4 position;\n"
                        "layout(location = 3) in vec2 texCoord;\n"
                        "out vec2 uv;\n"
                        "void main() { uv = texCoord; gl_Position = position; }\n");
    GLuint fs = compile(GL_FRAGMENT_SHADER,
                        "#version 330 core\n"
                        "in vec2 uv;\n"
                        "out vec4 colour;\n"
                        "void main() { colour = vec4(uv, 0.0, 1.0); }\n");
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // A shader that is still attached is merely marked here; GL frees it together with the
    // program, which the caller owns.
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
}

class MeshTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // The meshes are found by relative paths such as "meshes/tri.obj", so the test works
        // inside its own directory and remembers where to go back to.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        draws.clear();
        // epoxy resolves an entry on its first call, through the public pointer:
        // resolve both before putting the recorders in front of them.
        glDrawElements(GL_TRIANGLES, 0, GL_UNSIGNED_INT, nullptr);
        glDrawArrays(GL_TRIANGLES, 0, 0);
        // Drops errors raised by the two empty draws, so that a later glGetError check sees what
        // the test itself caused.
        while (glGetError() != GL_NO_ERROR) {}
        realDrawElements = epoxy_glDrawElements;
        realDrawArrays = epoxy_glDrawArrays;
        // glDrawElements is a macro for this pointer, so from here on the meshes' own draw calls
        // reach the recorder first.
        epoxy_glDrawElements = recordDrawElements;
        epoxy_glDrawArrays = recordDrawArrays;
    }
    void TearDown() override
    {
        // The saved pointer is null until some SetUp has got as far as storing it; putting back
        // null would break every later draw in the process.
        if (realDrawElements) {
            epoxy_glDrawElements = realDrawElements;
            epoxy_glDrawArrays = realDrawArrays;
        }
        // Leaves the temporary directory while it still exists: dir is a member and is destroyed
        // after TearDown.
        if (!previous.empty())
            std::filesystem::current_path(previous);
    }

    // Draws mesh into an 8 x 8 RGBA8 target; returns the primitives GL made and the pixels.
    GLuint drawIntoTarget(Mesh& mesh, std::vector<uint8_t>& pixels)
    {
        GLuint texture = 0, framebuffer = 0, query = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // The null pointer allocates the texture without filling it; the clear below gives the
        // pixels a known start.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0);
        glViewport(0, 0, 8, 8);
        // Blue marks what no triangle has touched: the fragment shader writes 0 to blue, so a 255
        // there is still the clear colour.
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);

        GLuint program = texCoordProgram();
        glUseProgram(program);
        glGenQueries(1, &query);
        // Counts the primitives handed on for rasterising, whether or not they cover a pixel. The
        // query must enclose the mesh's draw and nothing else.
        glBeginQuery(GL_PRIMITIVES_GENERATED, query);
        mesh.draw(GL_TRIANGLES);
        glEndQuery(GL_PRIMITIVES_GENERATED);
        GLuint primitives = 0;
        // Asking for GL_QUERY_RESULT waits until the draw has been counted.
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);

        // glReadPixels writes 256 bytes straight into the vector, so it must have its full size
        // first. Rows come bottom first, 32 bytes each, which fits GL's default row alignment of 4
        // without padding.
        pixels.assign(8 * 8 * 4, 0);
        glReadPixels(0, 0, 8, 8, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        // A program in use is not freed until it is replaced, so it is put out of use before the
        // delete.
        glUseProgram(0);
        glDeleteProgram(program);
        glDeleteQueries(1, &query);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
        return primitives;
    }

    TempDir dir;
    std::filesystem::path previous;
};

// The built-in quad and the same square read from OBJ (its two faces share
// two corners): four vertices, one indexed draw of six.
TEST_F(MeshTest, QuadAndObjSquareAreOneIndexedDrawOfSixCoveringTheTarget)
{
    // The faces name corners 1, 3, 2 and 2, 3, 4. Of these six, corners 2 and 3 occur twice with
    // the same references, which leaves four vertices.
    dir.write("square.obj", "v -1 -1 0\nv -1 1 0\nv 1 -1 0\nv 1 1 0\n"
                            "vt 0 0\nvt 0 1\nvt 1 0\nvt 1 1\nvn 0 0 1\n"
                            "f 1/1/1 3/3/1 2/2/1\nf 2/2/1 3/3/1 4/4/1\n");
    struct SquareCase {
        const char* name;
        std::unique_ptr<Mesh> mesh;
    };
    SquareCase cases[] = {{"quad", std::make_unique<QuadMesh>()}, {"square.obj", ObjLoader::load("square.obj")}};
    for (SquareCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is shared by both cases; without this the second would count the first one's
        // draw too.
        draws.clear();
        EXPECT_EQ(c.mesh->vertexCount, 4);
        EXPECT_EQ(c.mesh->indexCount, 6);
        std::vector<uint8_t> pixels;
        GLuint primitives = drawIntoTarget(*c.mesh, pixels);
        EXPECT_EQ(glGetError(), GL_NO_ERROR);

        // An assertion rather than an expectation, because draws[0] below must exist.
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].kind, "elements");
        EXPECT_EQ(draws[0].mode, static_cast<GLenum>(GL_TRIANGLES));
        EXPECT_EQ(draws[0].count, 6);
        EXPECT_EQ(draws[0].type, static_cast<GLenum>(GL_UNSIGNED_INT));
        // Six indices make two triangles.
        EXPECT_EQ(primitives, 2u);

        // Every pixel is covered, and the texture coordinate runs from 0 at the
        // left and bottom to 1 at the right and top.
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                // Four bytes a pixel in rows of eight: pixel (3, 2) starts at (2 * 8 + 3) * 4 =
                // 76.
                const uint8_t* p = &pixels[static_cast<size_t>(y * 8 + x) * 4];
                EXPECT_EQ(p[2], 0) << "pixel " << x << "," << y << " not covered";
                // The coordinate is taken at the pixel's centre: column 0 gives 0.5 / 8 * 255,
                // about 16, and column 7 about 239. The margin of 2 leaves room for rounding.
                EXPECT_NEAR(p[0], (x + 0.5) / 8 * 255, 2) << x << "," << y;
                EXPECT_NEAR(p[1], (y + 0.5) / 8 * 255, 2) << x << "," << y;
            }
        }
    }
}

TEST_F(MeshTest, NotIndexedMeshesAreOneArrayDrawOfAllVertices)
{
    TetraMesh tetra;
    // What matters is the recorded call and not the picture, so no program or target is set up.
    tetra.draw(GL_TRIANGLES);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].kind, "arrays");
    EXPECT_EQ(draws[0].count, 12);
}

TEST_F(MeshTest, ObjWithoutFacesDrawsNothing)
{
    // A "v" line merely fills the list of positions. Vertices are made from face corners, so a
    // file without faces has none.
    dir.write("points.obj", "v 1 2 3\nv 4 5 6\n");
    std::unique_ptr<Mesh> points = ObjLoader::load("points.obj");
    EXPECT_EQ(points->vertexCount, 0);
    EXPECT_EQ(points->indexCount, 0);
    std::vector<uint8_t> pixels;
    EXPECT_EQ(drawIntoTarget(*points, pixels), 0u);
    // Byte 2 is the blue of the first pixel, still at its clear value.
    EXPECT_EQ(pixels[2], 255) << "nothing drawn over the clear colour";
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
}

// The attribute arrays as GL records them in each mesh's vertex array.
TEST_F(MeshTest, VertexArraysFollowTheLayouts)
{
    // For a location that is not enabled, size and offset are placeholders and are not compared.
    struct Attribute {
        bool enabled;
        GLint size;
        // Counted in bytes from the start of a Vertex.
        uintptr_t offset;
    };
    struct LayoutCase {
        const char* name;
        std::unique_ptr<Mesh> mesh;
        bool indexed;
        Attribute attributes[4];
    };
    dir.write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\n");
    // A Vertex is 13 floats: position at 0, colour at 16, normal at 32 and texture coordinate at
    // 44, which makes the stride 52. OBJ and quad meshes leave the colour at location 1 off, and
    // the tetrahedron leaves off the normal and the texture coordinate.
    LayoutCase cases[] = {
        {"obj", ObjLoader::load("tri.obj"), true, {{true, 4, 0}, {false, 0, 0}, {true, 3, 32}, {true, 2, 44}}},
        {"quad", std::make_unique<QuadMesh>(), true, {{true, 4, 0}, {false, 0, 0}, {true, 3, 32}, {true, 2, 44}}},
        {"tetra", std::make_unique<TetraMesh>(), false, {{true, 4, 0}, {true, 4, 16}, {false, 0, 0}, {false, 0, 0}}},
    };
    for (LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The attribute state and the index buffer binding belong to the vertex array, so it must
        // be bound for the queries below.
        glBindVertexArray(c.mesh->buffers.vertexArray.get());
        for (GLuint i = 0; i < 4; ++i) {
            const Attribute& expected = c.attributes[i];
            GLint enabled = 0;
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
            EXPECT_EQ(enabled != 0, expected.enabled) << "location " << i;
            if (!expected.enabled)
                continue;
            // normalized starts at 1, the opposite of what is expected, and the others at 0, so
            // that a query that writes nothing does not pass.
            GLint size = 0, stride = 0, type = 0, normalized = 1, buffer = 0;
            void* offset = nullptr;
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &normalized);
            // Each attribute keeps the buffer that was bound when its pointer was set, so this
            // holds whatever GL_ARRAY_BUFFER is bound to now.
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
            glGetVertexAttribPointerv(i, GL_VERTEX_ATTRIB_ARRAY_POINTER, &offset);
            EXPECT_EQ(size, expected.size) << "location " << i;
            EXPECT_EQ(stride, 52) << "location " << i;
            EXPECT_EQ(type, GL_FLOAT) << "location " << i;
            EXPECT_EQ(normalized, GL_FALSE) << "location " << i;
            EXPECT_EQ(static_cast<GLuint>(buffer), c.mesh->buffers.vertexBuffer.get()) << "location " << i;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(offset), expected.offset) << "location " << i;
        }
        GLint elements = -1;
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elements);
        // A mesh without indices must have no index buffer bound in its vertex array, which GL
        // reports as 0.
        EXPECT_EQ(static_cast<GLuint>(elements), c.indexed ? c.mesh->buffers.indexBuffer.get() : 0u);
        EXPECT_EQ(static_cast<bool>(c.mesh->buffers.indexBuffer), c.indexed);
        glBindVertexArray(0);
    }
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
}

TEST_F(MeshTest, BuffersHoldTheBuiltInData)
{
    QuadMesh quad;
    TetraMesh tetra;
    ASSERT_EQ(quad.vertexCount, 4);
    ASSERT_EQ(quad.indexCount, 6);
    ASSERT_EQ(tetra.vertexCount, 12);
    EXPECT_EQ(tetra.indexCount, 0);

    // Read back from GL and not from the mesh object, so the check covers the upload itself.
    std::vector<Vertex> stored(4);
    glBindBuffer(GL_ARRAY_BUFFER, quad.buffers.vertexBuffer.get());
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, 4 * sizeof(Vertex), stored.data());
    const Vertex v1 = stored[1];
    EXPECT_EQ(std::vector<float>(v1.position, v1.position + 4), (std::vector<float>{-1, 1, 0, 1}));
    EXPECT_EQ(std::vector<float>(v1.color, v1.color + 4), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(std::vector<float>(v1.normal, v1.normal + 3), (std::vector<float>{0, 0, 1}));
    EXPECT_EQ(std::vector<float>(v1.texCoord, v1.texCoord + 2), (std::vector<float>{0, 1}));
    EXPECT_EQ(std::vector<float>(stored[2].texCoord, stored[2].texCoord + 2), (std::vector<float>{1, 0}));

    std::vector<uint32_t> indices(6);
    // The index buffer is reached through the vertex array's binding, so binding the array is
    // enough to read it.
    glBindVertexArray(quad.buffers.vertexArray.get());
    glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, 6 * sizeof(uint32_t), indices.data());
    glBindVertexArray(0);
    // Two triangles that share the edge from vertex 1 to vertex 2.
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 2, 1, 1, 2, 3}));

    stored.resize(12);
    glBindBuffer(GL_ARRAY_BUFFER, tetra.buffers.vertexBuffer.get());
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, 12 * sizeof(Vertex), stored.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(std::vector<float>(stored[2].position, stored[2].position + 4),
              (std::vector<float>{-0.87f, -0.35f, 0.5f, 1}));
    EXPECT_EQ(std::vector<float>(stored[5].color, stored[5].color + 4), (std::vector<float>{1, 0, 1, 1}));
    EXPECT_EQ(std::vector<float>(stored[11].color, stored[11].color + 4), (std::vector<float>{1, 0, 1, 1}));
    // A byte comparison works here because a Vertex is nothing but floats, 13 * 4 = 52 bytes, with
    // no padding that could differ.
    EXPECT_EQ(std::memcmp(stored.data(), tetra.vertices.data(), 12 * sizeof(Vertex)), 0);
}

TEST_F(MeshTest, DestructionDeletesArrayAndBuffers)
{
    GLuint array = 0, vertexBuffer = 0, indexBuffer = 0;
    {
        QuadMesh quad;
        array = quad.buffers.vertexArray.get();
        vertexBuffer = quad.buffers.vertexBuffer.get();
        indexBuffer = quad.buffers.indexBuffer.get();
        // GL counts a generated name as an object only after it has been bound once, so these also
        // show that the constructor bound all three.
        EXPECT_TRUE(glIsVertexArray(array));
        EXPECT_TRUE(glIsBuffer(vertexBuffer));
        EXPECT_TRUE(glIsBuffer(indexBuffer));
    }
    // The quad went out of scope while the context was still current, so its names must be unknown
    // to GL by now.
    EXPECT_FALSE(glIsVertexArray(array));
    EXPECT_FALSE(glIsBuffer(vertexBuffer));
    EXPECT_FALSE(glIsBuffer(indexBuffer));
}

TEST_F(MeshTest, MapLoadsEveryFileByBaseNameAndBuiltInsReplaceNamesakes)
{
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\n";
    dir.write("meshes/tri.obj", triangle);
    // The second face uses the same three corners again: six indices but three vertices. The
    // vertex count is what tells this mesh from the built-in quad, which has six indices as well.
    dir.write("meshes/quad.obj", triangle + "f 3/1/1 2/1/1 1/1/1\n");
    // A file with another extension counts too, under its name without that extension.
    dir.write("meshes/statue.model", triangle);

    AssetMap<Mesh> meshes;
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadMeshes(meshes), 3);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("DEBUG: Loading meshes from meshes/\n"), std::string::npos) << log;
    EXPECT_EQ(meshes.size(), 3u);
    EXPECT_EQ(meshes.find("tri").indexCount, 3);
    EXPECT_EQ(meshes.find("statue").indexCount, 3);
    EXPECT_EQ(meshes.find("quad").indexCount, 6);
    EXPECT_EQ(meshes.find("quad").vertexCount, 3);

    // Storing under a name in use replaces the mesh, so the size below stays at 3.
    meshes.store("quad", std::make_unique<QuadMesh>());
    EXPECT_EQ(meshes.find("quad").vertexCount, 4);
    EXPECT_EQ(meshes.find("quad").indexCount, 6);
    EXPECT_EQ(meshes.size(), 3u);
}

// What a development run does on a save: whoever holds the mesh (a scene
// between two frames) draws the new data, and the old GL objects go.
TEST_F(MeshTest, ReloadedFileIsSeenByWhoeverHoldsTheMesh)
{
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\n";
    dir.write("meshes/tri.obj", triangle);
    AssetMap<Mesh> meshes;
    loadMesh(meshes, "meshes/tri.obj");
    // The reference is kept across the reload. It stays good because the map renews the mesh in
    // place, as the address check below confirms.
    Mesh& held = meshes.find("tri");
    GLuint oldArray = held.buffers.vertexArray.get();
    GLuint oldBuffer = held.buffers.vertexBuffer.get();
    GLuint oldIndices = held.buffers.indexBuffer.get();
    // Makes sure the old index buffer existed, or its absence after the reload would prove
    // nothing.
    EXPECT_TRUE(glIsBuffer(oldIndices));

    dir.write("meshes/tri.obj", triangle + "f 3/1/1 2/1/1 1/1/1\n");
    loadMesh(meshes, "meshes/tri.obj");
    EXPECT_EQ(&meshes.find("tri"), &held);
    EXPECT_EQ(held.indexCount, 6);
    EXPECT_TRUE(glIsVertexArray(held.buffers.vertexArray.get()));
    // GL may hand out a deleted name again, so this holds when the new objects are made before the
    // old ones go. Deleting first could give the new array the old number.
    EXPECT_FALSE(glIsVertexArray(oldArray));
    EXPECT_FALSE(glIsBuffer(oldBuffer));
    EXPECT_FALSE(glIsBuffer(oldIndices));
}

// Read ahead on another thread, the meshes are the loader's own; a file
// changed after the thread read it is read again in turn, so the change is
// not lost.
TEST_F(MeshTest, ReadAheadGivesTheLoadersMeshesAndLeavesChangedFilesToIt)
{
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\n";
    dir.write("meshes/kept.obj", triangle);
    dir.write("meshes/edited.obj", triangle);
    dir.write("meshes/removed.obj", triangle + "f 3/1/1 2/1/1 1/1/1\n");

    // Declared before ahead and so destroyed after it, because the thread puts its results here.
    Prefetched<ObjMesh> read;
    Prefetch ahead(fsys::getAssetSourceDir());
    ahead.add<ObjMesh>("meshes/", ObjLoader::parseQuietly, read);
    ahead.start();
    // No such file exists, so the answer is known only once the whole directory has been read. The
    // changes below therefore come after the thread's reading, which is the case under test.
    EXPECT_FALSE(read.take("meshes/other.obj")); // waits for the directory
    // Three faces instead of one: the loader must arrive at 9 indices, where the version read
    // ahead had 3.
    dir.write("meshes/edited.obj", triangle + "f 3/1/1 2/1/1 1/1/1\nf 1/1/1 3/1/1 2/1/1\n");
    std::filesystem::remove(dir.path() / "meshes/removed.obj");

    AssetMap<Mesh> meshes;
    // The removed file is not counted although it was read ahead: the meshes loaded are those in
    // the directory now.
    EXPECT_EQ(loadMeshes(meshes, &read), 2);
    EXPECT_EQ(meshes.find("kept").indexCount, 3);
    EXPECT_EQ(meshes.find("edited").indexCount, 9);
    EXPECT_EQ(meshes.size(), 2u);
    EXPECT_FALSE(read.take("meshes/kept.obj")) << "each mesh is taken once";
}

// Needs no GL context of its own: these cases end before a mesh is uploaded, or open a window in
// the child. The name's DeathTest ending makes gtest run the suite ahead of the others.
class MeshDeathTest : public TempDirTest {};

TEST_F(MeshDeathTest, UnknownNameIsFatal)
{
    AssetMap<Mesh> meshes;
    EXPECT_EXIT(meshes.find("titan"), testing::ExitedWithCode(1), "FATAL: Couldn't find mesh titan\n");
}

TEST_F(MeshDeathTest, MalformedFileIsReportedWithItsPathAndLine)
{
    dir.write("meshes/bad.obj", "v 0 0 0\nf 1/1/1 1/1/1 1/1/1 1/1/1\n");
    // Also read ahead: the loader reads what the thread gave up in turn.
    for (bool ahead : {false, true}) {
        // All objects are made inside the statement so that the reading thread starts in the
        // child; a fork copies the calling thread and no other.
        EXPECT_EXIT(
            {
                Prefetched<ObjMesh> read;
                Prefetch thread(fsys::getAssetSourceDir());
                if (ahead) {
                    thread.add<ObjMesh>("meshes/", ObjLoader::parseQuietly, read);
                    thread.start();
                }
                AssetMap<Mesh> meshes;
                loadMeshes(meshes, ahead ? &read : nullptr);
            },
            testing::ExitedWithCode(1),
            "DEBUG: meshes/bad\\.obj, line 2\nINFO: ObjLoader: refusing a face of meshes/bad\\.obj at line 2\n"
            "FATAL: ObjLoader: unsupported number of vertices in a face: 4\n");
    }
}

} // namespace

namespace {

// A script may delete its window before the demo that holds the meshes: they
// are released after the GL context is gone, and that must end cleanly.
TEST_F(MeshDeathTest, MapReleasedAfterTheWindowEndsCleanly)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    // The nested blocks fix the order: the window closes first, then the map releases its quad.
    // std::exit does not destroy locals, so it has to stand outside both blocks.
    EXPECT_EXIT(
        {
            {
                AssetMap<Mesh> meshes;
                {
                    ChildWindow child;
                    meshes.store("quad", std::make_unique<QuadMesh>());
                }
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
