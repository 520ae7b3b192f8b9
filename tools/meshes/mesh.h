// Triangle meshes from distance fields (surface nets) and their OBJ form.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "sdf.h"

struct Mesh {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;                 // unit length, one per position
    std::vector<std::array<float, 2>> uvs;     // one per position
    std::vector<std::array<int, 3>> triangles; // counter-clockwise seen from outside
};

using Field = std::function<float(Vec3)>;

struct Grid {
    Vec3 min, max;
    float cell; // edge length of the sampling cells
};

// The surface where the field is zero, one vertex per cell it crosses, with
// normals from the field's gradient. The field must be positive at the
// grid's boundary, so that the surface is closed.
Mesh polygonise(const Field& field, const Grid& grid);

// Fills `uvs` from a function of the position.
void mapTexture(Mesh& mesh, const std::function<std::array<float, 2>(Vec3)>& uv);

// v, vt and vn lines with four decimals, then one f line per triangle with
// v/vt/vn triples (the three share the index). Throws on a write error.
void writeObj(const std::string& path, const Mesh& mesh, const std::string& comment);
