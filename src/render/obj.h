// The Wavefront OBJ subset the demo's meshes use: "v", "vt", "vn" and
// triangular "f" lines with vert/tex/norm references. Parsing needs no GL, so
// it can be measured and tested on its own; load adds the upload.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/mesh.h"

// An OBJ file as one indexed triangle list: one vertex per distinct
// position/texture/normal reference of the faces, numbered in order of first
// use, and three indices per face in file order. A renderer's vertex cache
// then runs the vertex stage about once per vertex instead of once per corner.
struct ObjMesh {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;

    // Every corner's vertex in index order: the unshared triangles a draw reads.
    std::vector<Vertex> corners() const;
};

class ObjLoader {
public:
    // Reads path through fsys::File and builds a mesh with objLayout.
    static std::unique_ptr<Mesh> load(const std::string& path);
    // The faces of text, in file order. fileName is only for error reports.
    // Every malformed face or reference is FATAL.
    static ObjMesh parse(std::string_view text, const std::string& fileName);
    // What parse returns, or nothing where parse would report and end the
    // run; logs nothing. Safe on any thread.
    static std::optional<ObjMesh> parseQuietly(std::string_view text);
    // Builds a mesh with objLayout from a parsed file.
    static std::unique_ptr<Mesh> make(ObjMesh mesh);
};

// Reads one number at the start of text as scanf's "%f" does (leading
// whitespace skipped). Returns the number of characters consumed, 0 when no
// number could be read. text need not be terminated.
size_t scanObjFloat(std::string_view text, float& value);
