// meshgen: sculpts the demo's meshes from distance fields and writes them as
// OBJ files into the given directory.
// Usage: meshgen <directory>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mesh.h"
#include "noise.h"
#include "sdf.h"

namespace {

constexpr float kPi = 3.14159265f;

// A weathered surface: small bumps on top of the sculpted shape.
float weathering(Vec3 p, float size, uint32_t seed)
{
    // The factor 5 makes the noise cells 0.2 wide. The noise stays within -1 to 1, so the field
    // shifts by at most size.
    return size * valueNoise(p.x * 5, p.y * 5, p.z * 5, seed);
}

// The statue: a robed figure on a pedestal holding a ring over its head.
// Stands from y = -5 to about 4.4.
float statue(Vec3 p)
{
    // Folding x onto its absolute value means that a limb written once at positive x appears on
    // both sides. Parts on the centre line use p instead.
    Vec3 m = mirrorX(p);
    float angle = std::atan2(p.x, p.z);
    // Nine folds around the y axis, twisting slowly with height. The clamp gives them full depth
    // up to y = -1, half at y = 0 and none from y = 1, so the upper body stays smooth.
    float folds = 0.05f * std::sin(9 * angle + 0.7f * p.y) * std::clamp((1.0f - p.y) / 2.0f, 0.0f, 1.0f);
    float robe = taperedCapsule(p, {0, -3.2f, 0}, {0, 1.0f, 0}, 1.15f, 0.55f) + folds;
    float body = blend(robe, ellipsoid(p, {0, 1.3f, 0.05f}, {0.75f, 0.85f, 0.5f}), 0.3f);
    body = blend(body, capsule(p, {0, 1.9f, 0}, {0, 2.5f, 0.05f}, 0.22f), 0.15f);
    body = blend(body, ellipsoid(p, {0, 2.85f, 0.08f}, {0.42f, 0.52f, 0.46f}), 0.12f);
    float arm = blend(capsule(m, {0.65f, 1.8f, 0}, {1.3f, 2.7f, 0.15f}, 0.2f),
                      capsule(m, {1.3f, 2.7f, 0.15f}, {0.95f, 3.85f, 0.2f}, 0.17f), 0.08f);
    arm = blend(arm, sphere(m, {0.93f, 3.98f, 0.2f}, 0.2f), 0.06f);
    body = blend(body, arm, 0.15f);
    // The ring lies flat. Each hand's centre is about 0.27 from the ring's centre line, less than
    // the two radii 0.2 and 0.1 together, so ring and hands overlap and join. Moving either needs
    // this checked again.
    body = blend(body, torus(p, {0, 4.25f, 0.2f}, 0.95f, 0.1f), 0.08f);
    float base = blend(roundBox(p, {0, -4.3f, 0}, {1.5f, 0.7f, 1.5f}, 0.15f),
                       roundBox(p, {0, -3.45f, 0}, {1.15f, 0.2f, 1.15f}, 0.08f), 0.05f);
    return blend(body, base, 0.2f) + weathering(p, 0.02f, 7);
}

// The titan: an armoured giant standing on y = 0, about 12.7 tall, so that
// two stacked 15 apart never touch.
float titan(Vec3 p)
{
    Vec3 m = mirrorX(p);
    // Thigh and shin share the knee point and its radius 0.5, so the limb has no step there; the
    // arm is built the same way around its elbow.
    float leg = blend(taperedCapsule(m, {0.75f, 0.6f, 0}, {0.8f, 3.4f, 0.1f}, 0.4f, 0.5f),
                      taperedCapsule(m, {0.8f, 3.4f, 0.1f}, {0.7f, 6.1f, 0}, 0.5f, 0.65f), 0.15f);
    leg = blend(leg, roundBox(m, {0.75f, 0.3f, 0.25f}, {0.38f, 0.3f, 0.75f}, 0.15f), 0.15f);
    float trunk =
        blend(ellipsoid(p, {0, 6.4f, 0}, {1.25f, 0.8f, 0.8f}), ellipsoid(p, {0, 8.6f, 0}, {1.55f, 2.0f, 1.0f}), 0.4f);
    trunk = blend(trunk, roundBox(p, {0, 9.0f, 0.3f}, {1.2f, 1.1f, 0.6f}, 0.4f), 0.1f);
    float arm = blend(taperedCapsule(m, {1.85f, 10.0f, 0}, {2.1f, 7.7f, 0.15f}, 0.5f, 0.4f),
                      taperedCapsule(m, {2.1f, 7.7f, 0.15f}, {1.95f, 5.7f, 0.45f}, 0.4f, 0.33f), 0.12f);
    arm = blend(arm, sphere(m, {1.95f, 5.4f, 0.5f}, 0.45f), 0.1f);
    arm = blend(arm, sphere(m, {1.75f, 10.1f, 0}, 0.62f), 0.15f);
    float head = blend(capsule(p, {0, 10.4f, 0}, {0, 11.1f, 0.05f}, 0.4f),
                       ellipsoid(p, {0, 11.75f, 0.1f}, {0.6f, 0.75f, 0.65f}), 0.2f);
    head = blend(head, roundBox(p, {0, 12.35f, -0.05f}, {0.1f, 0.35f, 0.65f}, 0.08f), 0.1f);
    float body = blend(blend(trunk, leg, 0.3f), arm, 0.25f);
    return blend(body, head, 0.2f) + weathering(p, 0.03f, 8);
}

// The face: a calm sculpted head looking along +z, cut flat below the neck.
float face(Vec3 p)
{
    Vec3 m = mirrorX(p);
    float head = blend(ellipsoid(p, {0, 0.15f, -0.05f}, {0.95f, 1.2f, 1.05f}),
                       ellipsoid(p, {0, -0.6f, 0.3f}, {0.68f, 0.55f, 0.65f}), 0.3f);
    head = blend(head, sphere(m, {0.48f, -0.1f, 0.62f}, 0.32f), 0.2f);                          // cheekbones
    head = blend(head, capsule(m, {0.05f, 0.38f, 0.92f}, {0.55f, 0.36f, 0.78f}, 0.13f), 0.15f); // brows
    head = blend(head, taperedCapsule(p, {0, 0.32f, 0.98f}, {0, -0.22f, 1.22f}, 0.08f, 0.13f), 0.1f);
    head = blend(head, sphere(m, {0.1f, -0.27f, 1.1f}, 0.1f), 0.08f);                  // nostrils
    head = blend(head, ellipsoid(p, {0, -0.5f, 0.98f}, {0.26f, 0.07f, 0.12f}), 0.12f); // lips
    head = blend(head, ellipsoid(p, {0, -0.66f, 0.95f}, {0.23f, 0.08f, 0.12f}), 0.12f);
    head = blend(head, ellipsoid(m, {0.95f, 0.05f, -0.05f}, {0.12f, 0.3f, 0.2f}), 0.1f); // ears
    head = blend(head, capsule(p, {0, -0.7f, -0.25f}, {0, -2.0f, -0.3f}, 0.55f), 0.3f);  // neck
    // The sockets are carved before the eyes are added. The eyes reach forward to z = 0.92 and the
    // sockets start at z = 0.8, so carving afterwards would cut the fronts of the eyes away.
    head = carve(head, sphere(m, {0.36f, 0.14f, 1.0f}, 0.2f), 0.1f);                     // eye sockets
    head = blend(head, sphere(m, {0.36f, 0.13f, 0.76f}, 0.16f), 0.04f);                  // eyes
    // The line of the mouth, a thin groove midway between the lips at y = -0.5 and -0.66. It spans
    // both sides by itself and needs no mirroring.
    head = carve(head, capsule(p, {-0.22f, -0.58f, 1.1f}, {0.22f, -0.58f, 1.1f}, 0.025f), 0.02f);
    // The maximum keeps only what lies above y = -1.7: at y = -2 the second term is 0.3, which is
    // outside whatever the head says. Doubling p halves the width of the bumps to suit this
    // smaller model.
    return std::max(head, -(p.y + 1.7f)) + weathering(p * 2, 0.005f, 9);
}

// The sky: a plain sphere of radius 6, seen from inside through a mirroring scale.
Mesh skySphere()
{
    const int rings = 32, segments = 64;
    const float radius = 6;
    Mesh mesh;
    // Both loops include their last value. Column 64 repeats the positions of column 0 but has u =
    // 1 instead of 0, so the texture doesn't run backwards across the closing strip. That makes 33
    // * 65 = 2145 vertices.
    for (int i = 0; i <= rings; ++i) {
        float theta = kPi * float(i) / rings;
        for (int j = 0; j <= segments; ++j) {
            float phi = 2 * kPi * float(j) / segments;
            Vec3 n{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
            mesh.positions.push_back(n * radius);
            mesh.normals.push_back(n);
            mesh.uvs.push_back({float(j) / segments, 1.0f - float(i) / rings});
        }
    }
    auto at = [](int i, int j) { return i * (segments + 1) + j; };
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < segments; ++j) {
            // Counter-clockwise seen from outside; the rows at the poles have one
            // collapsed triangle each, which is left out.
            if (i > 0)
                mesh.triangles.push_back({at(i, j), at(i, j + 1), at(i + 1, j)});
            // Leaving out 64 triangles at each pole gives 2 * 32 * 64 - 128 = 3968 in total.
            if (i < rings - 1)
                mesh.triangles.push_back({at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
        }
    }
    return mesh;
}

// The texture function runs on the finished vertices, after polygonise has moved them onto the
// surface.
Mesh sculpt(const Field& field, const Grid& grid, const std::function<std::array<float, 2>(Vec3)>& uv)
{
    Mesh mesh = polygonise(field, grid);
    mapTexture(mesh, uv);
    return mesh;
}

struct Model {
    // Also the stem of the output file: main writes it as name.obj.
    const char* name;
    const char* description;
    // Called only when main reaches the entry, so one mesh is held at a time.
    std::function<Mesh()> make;
};

// Each grid box leaves a margin around its shape, because polygonise needs a positive field on the
// boundary. A shape that grows needs a larger box, and a smaller cell raises the number of samples
// with its cube.
const std::vector<Model> kModels = {
    {"shape", "sky sphere, radius 6", skySphere},
    {"demohus", "statue, y from -5 to 4.4",
     [] {
         return sculpt(statue, {{-1.9f, -5.3f, -1.9f}, {1.9f, 4.8f, 1.9f}, 0.09f}, [](Vec3 p) {
             // Projects along a slanted direction, so that surfaces facing x and surfaces facing z
             // both get a changing u. v runs from 0 at y = -5 to 1 at y = 5.
             return std::array<float, 2>{0.25f * (p.x + 0.7f * p.z), (p.y + 5) / 10};
         });
     }},
    {"titans4b", "titan, feet on y = 0, 12.7 tall",
     [] {
         return sculpt(titan, {{-2.9f, -0.3f, -1.6f}, {2.9f, 13.1f, 1.6f}, 0.17f}, [](Vec3 p) {
             // v reaches 1 at y = 6.5 and 2 at y = 13, so the texture is laid twice over the
             // height.
             return std::array<float, 2>{0.2f * (p.x + 0.6f * p.z), p.y / 13 * 2};
         });
     }},
    {"face", "face looking along +z, about 1.3 in radius",
     [] {
         return sculpt(face, {{-1.3f, -1.85f, -1.4f}, {1.3f, 1.6f, 1.55f}, 0.042f}, [](Vec3 p) {
             // Projects straight along z, so front and back share texels: x from -1.3 to 1.3 gives
             // u from 0 to 1, and y from -1.7 to 1.6 gives v from 0 to 1.
             return std::array<float, 2>{p.x / 2.6f + 0.5f, (p.y + 1.7f) / 3.3f};
         });
     }},
};

void report(const char* name, const Mesh& mesh)
{
    // Starts with the ends reversed, so that the first vertex sets both.
    Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    for (const Vec3& p : mesh.positions) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    std::printf("%-9s %6zu vertices %6zu triangles  x %.2f..%.2f  y %.2f..%.2f  z %.2f..%.2f\n", name,
                mesh.positions.size(), mesh.triangles.size(), double(lo.x), double(hi.x), double(lo.y), double(hi.y),
                double(lo.z), double(hi.z));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: meshgen <directory>\n");
        return 2;
    }
    try {
        for (const Model& model : kModels) {
            Mesh mesh = model.make();
            // The directory must exist already, since opening a file doesn't create it. An
            // exception here ends the run and leaves the models written earlier in place.
            writeObj(std::string(argv[1]) + "/" + model.name + ".obj", mesh,
                     std::string("Karvelin ") + model.name + ": " + model.description);
            report(model.name, mesh);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "meshgen: %s\n", error.what());
        return 1;
    }
    return 0;
}
