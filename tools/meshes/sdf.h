// Signed distance fields: a small vector type, primitives and the smooth
// blends the models are sculpted with. Negative inside, positive outside.
#pragma once

#include <algorithm>
#include <cmath>

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

// One-line helpers, read as a table.
// clang-format off
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
inline Vec3 operator/(Vec3 a, Vec3 b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// clang-format on
inline Vec3 normalized(Vec3 a)
{
    float l = length(a);
    return l > 0 ? a * (1.0f / l) : Vec3{0, 1, 0};
}
// clang-format off
inline Vec3 mirrorX(Vec3 p) { return {std::fabs(p.x), p.y, p.z}; }

inline float sphere(Vec3 p, Vec3 centre, float radius) { return length(p - centre) - radius; }
// clang-format on

// Close to the true distance near the surface, which is all polygonising needs.
inline float ellipsoid(Vec3 p, Vec3 centre, Vec3 radii)
{
    Vec3 q = p - centre;
    float k0 = length(q / radii), k1 = length((q / radii) / radii);
    return k1 > 0 ? k0 * (k0 - 1.0f) / k1 : -std::min({radii.x, radii.y, radii.z});
}

inline float capsule(Vec3 p, Vec3 a, Vec3 b, float radius)
{
    Vec3 pa = p - a, ba = b - a;
    float h = std::clamp(dot(pa, ba) / dot(ba, ba), 0.0f, 1.0f);
    return length(pa - ba * h) - radius;
}

// A capsule whose radius changes from ra at a to rb at b.
inline float taperedCapsule(Vec3 p, Vec3 a, Vec3 b, float ra, float rb)
{
    Vec3 pa = p - a, ba = b - a;
    float h = std::clamp(dot(pa, ba) / dot(ba, ba), 0.0f, 1.0f);
    return length(pa - ba * h) - (ra + (rb - ra) * h);
}

inline float roundBox(Vec3 p, Vec3 centre, Vec3 half, float rounding)
{
    Vec3 q = p - centre;
    Vec3 d{std::fabs(q.x) - half.x + rounding, std::fabs(q.y) - half.y + rounding, std::fabs(q.z) - half.z + rounding};
    Vec3 outside{std::max(d.x, 0.0f), std::max(d.y, 0.0f), std::max(d.z, 0.0f)};
    return length(outside) + std::min(std::max({d.x, d.y, d.z}), 0.0f) - rounding;
}

// A ring in the x-z plane around `centre`.
inline float torus(Vec3 p, Vec3 centre, float major, float minor)
{
    Vec3 q = p - centre;
    float ring = std::sqrt(q.x * q.x + q.z * q.z) - major;
    return std::sqrt(ring * ring + q.y * q.y) - minor;
}

// Polynomial smooth minimum: joins shapes with a fillet of size k.
inline float blend(float a, float b, float k)
{
    float h = std::clamp(0.5f + 0.5f * (b - a) / k, 0.0f, 1.0f);
    return b + (a - b) * h - k * h * (1.0f - h);
}

// Carves b out of a with a fillet of size k.
// clang-format off
inline float carve(float a, float b, float k) { return -blend(-a, b, k); }
// clang-format on
