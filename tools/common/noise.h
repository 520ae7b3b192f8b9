// Hash-based value noise: the same seed gives the same pattern everywhere.
#pragma once

#include <cmath>
#include <cstdint>

// Mixes in one coordinate at a time, with a shift and an odd multiplier between them, so that
// exchanging x and y gives another hash. Negative coordinates convert modulo 2^32 and unsigned
// products wrap, so every input is defined.
inline uint32_t hashLattice(int x, int y, int z, uint32_t seed)
{
    uint32_t h = seed * 0x9e3779b1u;
    h ^= uint32_t(x) * 0x85ebca6bu;
    h = (h ^ (h >> 13)) * 0xc2b2ae35u;
    h ^= uint32_t(y) * 0x27d4eb2fu;
    h = (h ^ (h >> 15)) * 0x165667b1u;
    h ^= uint32_t(z) * 0x9e3779b9u;
    h = (h ^ (h >> 16)) * 0x85ebca6bu;
    return h ^ (h >> 13);
}

// In [-1, 1].
inline float latticeValue(int x, int y, int z, uint32_t seed)
{
    // Keeps the top 24 bits, which a float holds exactly: 0 gives -1, 0x800000 gives 0 and
    // 0xFFFFFF just under 1.
    return float(hashLattice(x, y, z, seed) >> 8) / float(1 << 23) - 1.0f;
}

// The slope is zero at t = 0 and t = 1, so neighbouring cells join without a crease; 0.25 gives
// 0.15625.
inline float smoothWeight(float t)
{
    return t * t * (3.0f - 2.0f * t);
}

inline float lerp(float a, float b, float t)
{
    return a + (b - a) * t;
}

// 3D value noise; `period` > 0 wraps x and y so that textures tile.
inline float valueNoise(float x, float y, float z, uint32_t seed, int period = 0)
{
    int x0 = int(std::floor(x)), y0 = int(std::floor(y)), z0 = int(std::floor(z));
    float tx = smoothWeight(x - float(x0)), ty = smoothWeight(y - float(y0)), tz = smoothWeight(z - float(z0));
    // The second modulo handles negative coordinates: with period 4, -1 % 4 is -1, and (-1 + 4) %
    // 4 is 3.
    auto wrap = [period](int v) { return period > 0 ? ((v % period) + period) % period : v; };
    float corner[2][2][2];
    for (int dz = 0; dz < 2; ++dz)
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
                corner[dz][dy][dx] = latticeValue(wrap(x0 + dx), wrap(y0 + dy), z0 + dz, seed);
    float plane[2];
    for (int dz = 0; dz < 2; ++dz)
        plane[dz] =
            lerp(lerp(corner[dz][0][0], corner[dz][0][1], tx), lerp(corner[dz][1][0], corner[dz][1][1], tx), ty);
    return lerp(plane[0], plane[1], tz);
}

// Fractal sum of octaves, roughly in [-1, 1]; each octave doubles the period.
inline float fbm(float x, float y, float z, int octaves, uint32_t seed, int period = 0)
{
    float sum = 0, amplitude = 0.5f, scale = 1.0f;
    for (int o = 0; o < octaves; ++o) {
        // The period grows with the frequency, so every octave repeats over the same span of x and
        // y; a period of 0 stays 0 and wraps nothing.
        sum += amplitude * valueNoise(x * scale, y * scale, z * scale, seed + uint32_t(o), period * int(scale));
        amplitude *= 0.5f;
        scale *= 2.0f;
    }
    return sum;
}
