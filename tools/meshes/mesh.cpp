/*
 * Turns a distance field into a triangle mesh and writes meshes as OBJ text. polygonise samples
 * the field on a grid, puts one vertex in each cell that the surface crosses, and joins the four
 * cells around a crossed grid edge with two triangles. Only then are the vertices pulled onto the
 * surface, and the normals are taken last, at the final positions. Positions, normals and texture
 * coordinates share one index, so a polygonised mesh has to go through mapTexture before writeObj.
 */
#include "mesh.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

// Central differences, at six field evaluations a call. The samples are 2 * eps apart, hence the
// factor 0.5 / eps. The result points outwards, towards growing values, and is about 1 long where
// the field is a true distance.
Vec3 gradient(const Field& field, Vec3 p, float eps)
{
    Vec3 dx{eps, 0, 0}, dy{0, eps, 0}, dz{0, 0, eps};
    return Vec3{field(p + dx) - field(p - dx), field(p + dy) - field(p - dy), field(p + dz) - field(p - dz)}
    * (0.5f / eps);
}

// The samples of the field on the corners of the grid's cells.
class Samples {
public:
    Samples(const Field& field, const Grid& grid) : grid_(grid)
    {
        // Rounding up lets the grid cover the whole box, passing max by less than a cell: 3.8 /
        // 0.09 = 42.2 gives 43 cells and 44 corners.
        nx = int(std::ceil((grid.max.x - grid.min.x) / grid.cell));
        ny = int(std::ceil((grid.max.y - grid.min.y) / grid.cell));
        nz = int(std::ceil((grid.max.z - grid.min.z) / grid.cell));
        values_.resize(size_t(nx + 1) * size_t(ny + 1) * size_t(nz + 1));
        for (int k = 0; k <= nz; ++k)
            for (int j = 0; j <= ny; ++j)
                for (int i = 0; i <= nx; ++i)
                    values_[index(i, j, k)] = field(point(i, j, k));
    }
    Vec3 point(int i, int j, int k) const { return grid_.min + Vec3{float(i), float(j), float(k)} * grid_.cell; }
    float value(int i, int j, int k) const { return values_[index(i, j, k)]; }
    // Zero counts as outside, here and in cellVertex. The two tests must agree, or polygonise
    // could find a crossed edge whose cells have no vertex.
    bool inside(int i, int j, int k) const { return value(i, j, k) < 0; }

    int nx, ny, nz; // cells per axis; corners are one more

private:
    size_t index(int i, int j, int k) const
    {
        // x varies fastest, then y, then z; the factors are corner counts, one more than the
        // cells.
        return (size_t(k) * size_t(ny + 1) + size_t(j)) * size_t(nx + 1) + size_t(i);
    }
    Grid grid_;
    std::vector<float> values_;
};

// The twelve edges of a cell as pairs of corners; corner c is at (c&1, c>>1&1, c>>2&1).
constexpr int kCellEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                   {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// The vertex of a cell: the mean of the points where its edges cross zero; -1
// when the surface misses the cell.
int cellVertex(const Samples& s, int i, int j, int k, Mesh& mesh)
{
    Vec3 corner[8];
    float value[8];
    for (int c = 0; c < 8; ++c) {
        int ci = i + (c & 1), cj = j + ((c >> 1) & 1), ck = k + ((c >> 2) & 1);
        corner[c] = s.point(ci, cj, ck);
        value[c] = s.value(ci, cj, ck);
    }
    Vec3 sum;
    int crossings = 0;
    for (const auto& edge : kCellEdges) {
        float a = value[edge[0]], b = value[edge[1]];
        if ((a < 0) == (b < 0))
            continue;
        // Where a straight line between the two values reaches zero: a = -1 and b = 3 give t =
        // 0.25. The signs differ at this point, so a - b can't be zero.
        float t = a / (a - b);
        sum = sum + corner[edge[0]] + (corner[edge[1]] - corner[edge[0]]) * t;
        ++crossings;
    }
    if (crossings == 0)
        return -1;
    mesh.positions.push_back(sum * (1.0f / float(crossings)));
    return int(mesh.positions.size()) - 1;
}

// Two triangles over the four cells around a grid edge that the surface
// crosses, turned so that they face away from the inside.
void addQuad(Mesh& mesh, const Field& field, float eps, const int v[4])
{
    // A crossed edge belongs to all four cells, so each should have its vertex; -1 must not reach
    // the indexing below.
    if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0)
        return;
    const std::array<int, 3> halves[2] = {{v[0], v[1], v[2]}, {v[0], v[2], v[3]}};
    for (std::array<int, 3> t : halves) {
        Vec3 a = mesh.positions[size_t(t[0])], b = mesh.positions[size_t(t[1])], c = mesh.positions[size_t(t[2])];
        Vec3 n = cross(b - a, c - a);
        if (dot(n, n) < 1e-14f)
            continue; // collapsed: draws nothing
        // The gradient points outwards, so a normal against it means clockwise winding, and
        // swapping two corners reverses it. Callers therefore needn't care which end of the edge
        // is inside.
        if (dot(n, gradient(field, (a + b + c) * (1.0f / 3.0f), eps)) < 0)
            std::swap(t[1], t[2]);
        mesh.triangles.push_back(t);
    }
}

// Pulls each vertex onto the surface along the gradient, at most half a cell.
void settle(Mesh& mesh, const Field& field, float cell)
{
    for (Vec3& p : mesh.positions) {
        Vec3 start = p;
        for (int step = 0; step < 3; ++step) {
            Vec3 g = gradient(field, p, cell * 0.25f);
            float g2 = dot(g, g);
            // A nearly flat field gives no direction, and dividing by g2 would throw the vertex
            // far away.
            if (g2 < 1e-12f)
                break;
            // A Newton step: a field of 0.1 with a gradient of length 1 moves the point 0.1
            // against the gradient. Up to three steps make up for fields that are not exact
            // distances.
            p = p - g * (field(p) / g2);
        }
        Vec3 moved = p - start;
        // The limit keeps a vertex near its cell, so that the triangles already built around it
        // don't stretch across the mesh.
        if (length(moved) > 0.5f * cell)
            p = start + normalized(moved) * (0.5f * cell);
    }
}

} // namespace

Mesh polygonise(const Field& field, const Grid& grid)
{
    Samples s(field, grid);
    Mesh mesh;
    std::vector<int> vertexOf(size_t(s.nx) * size_t(s.ny) * size_t(s.nz), -1);
    // Returns a reference, so the same helper stores the vertex numbers and looks them up.
    auto cell = [&](int i, int j, int k) -> int& {
        return vertexOf[(size_t(k) * size_t(s.ny) + size_t(j)) * size_t(s.nx) + size_t(i)];
    };
    for (int k = 0; k < s.nz; ++k)
        for (int j = 0; j < s.ny; ++j)
            for (int i = 0; i < s.nx; ++i)
                cell(i, j, k) = cellVertex(s, i, j, k, mesh);

    float eps = grid.cell * 0.25f;
    // A grid edge has four cells around it when both other coordinates are inner.
    auto inner = [](int c, int cells) { return c >= 1 && c < cells; };
    for (int k = 0; k <= s.nz; ++k) {
        for (int j = 0; j <= s.ny; ++j) {
            for (int i = 0; i <= s.nx; ++i) {
                bool here = s.inside(i, j, k);
                if (i < s.nx && inner(j, s.ny) && inner(k, s.nz) && here != s.inside(i + 1, j, k)) {
                    // The cells go in a ring around the edge, here and in the two cases below.
                    // addQuad splits along the diagonal from the first to the third, and a zigzag
                    // order would fold the quad over itself.
                    int v[4] = {cell(i, j - 1, k - 1), cell(i, j, k - 1), cell(i, j, k), cell(i, j - 1, k)};
                    addQuad(mesh, field, eps, v);
                }
                if (j < s.ny && inner(i, s.nx) && inner(k, s.nz) && here != s.inside(i, j + 1, k)) {
                    int v[4] = {cell(i - 1, j, k - 1), cell(i, j, k - 1), cell(i, j, k), cell(i - 1, j, k)};
                    addQuad(mesh, field, eps, v);
                }
                if (k < s.nz && inner(i, s.nx) && inner(j, s.ny) && here != s.inside(i, j, k + 1)) {
                    int v[4] = {cell(i - 1, j - 1, k), cell(i, j - 1, k), cell(i, j, k), cell(i - 1, j, k)};
                    addQuad(mesh, field, eps, v);
                }
            }
        }
    }
    settle(mesh, field, grid.cell);
    for (const Vec3& p : mesh.positions)
        mesh.normals.push_back(normalized(gradient(field, p, eps)));
    return mesh;
}

void mapTexture(Mesh& mesh, const std::function<std::array<float, 2>(Vec3)>& uv)
{
    // Clearing first lets a second call replace the coordinates instead of appending to them.
    mesh.uvs.clear();
    for (const Vec3& p : mesh.positions)
        mesh.uvs.push_back(uv(p));
}

// Needs one normal and one texture coordinate per position, since each face corner uses a single
// number for all three. The comment must be one line, because only its start gets the # sign.
void writeObj(const std::string& path, const Mesh& mesh, const std::string& comment)
{
    // Binary mode keeps the line ends the same on every platform.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        throw std::runtime_error("cannot write " + path);
    std::fprintf(out, "# %s\n# %zu vertices, %zu triangles\n", comment.c_str(), mesh.positions.size(),
                 mesh.triangles.size());
    for (const Vec3& p : mesh.positions)
        std::fprintf(out, "v %.4f %.4f %.4f\n", double(p.x), double(p.y), double(p.z));
    for (const auto& uv : mesh.uvs)
        std::fprintf(out, "vt %.4f %.4f\n", double(uv[0]), double(uv[1]));
    for (const Vec3& n : mesh.normals)
        std::fprintf(out, "vn %.4f %.4f %.4f\n", double(n.x), double(n.y), double(n.z));
    for (const auto& t : mesh.triangles) {
        int a = t[0] + 1, b = t[1] + 1, c = t[2] + 1; // OBJ counts from 1
        std::fprintf(out, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c);
    }
    if (std::fclose(out) != 0)
        throw std::runtime_error("cannot write " + path);
}
