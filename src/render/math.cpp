/*
 * Vector and 4x4 matrix arithmetic for building and applying transforms. Matrices are indexed
 * column first, then row, and multiply column vectors, so in a product the right-hand factor acts
 * first. The transform builders fill in an identity matrix and, apart from perspective, multiply
 * it onto the right of another one; lookAt ends by calling translate. Trigonometry runs in double
 * and is rounded to float when stored.
 */
#include "render/math.h"

#include <cmath>
#include <numbers>

vec3 operator+(vec3 a, vec3 b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

vec3 operator-(vec3 a, vec3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

vec3 operator*(vec3 v, float s)
{
    return {v.x * s, v.y * s, v.z * s};
}

float dot(vec3 a, vec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Right-handed: x cross y gives z, and swapping the arguments flips the sign. lookAt depends on
// this order.
vec3 cross(vec3 a, vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A zero vector comes back unchanged instead of dividing by zero. So does one so short that its
// squared length underflows to 0, so the result is not guaranteed to have unit length.
vec3 normalize(vec3 v)
{
    float lengthSquared = dot(v, v);
    if (lengthSquared > 0.0f) {
        float length = std::sqrt(lengthSquared);
        return {v.x / length, v.y / length, v.z / length};
    }
    return v;
}

// Multiplies by a rounded reciprocal where normalize divides each component, so the two can differ
// in the last bits. Swapping one for the other may change results slightly.
vec3 normalizeByReciprocal(vec3 v)
{
    float lengthSquared = dot(v, v);
    if (!(lengthSquared > 0.0f))
        return v;
    // The square root rounded once to float, as sqrtf gives it.
    float inverseLength = 1.0f / float(std::sqrt(double(lengthSquared)));
    return {v.x * inverseLength, v.y * inverseLength, v.z * inverseLength};
}

float sinf64(float angle)
{
    return float(std::sin(double(angle)));
}

float cosf64(float angle)
{
    return float(std::cos(double(angle)));
}

// Writes just the diagonal and relies on a default-constructed mat4 being zero elsewhere.
mat4 identity()
{
    mat4 result;
    for (int i = 0; i < 4; ++i)
        result[i][i] = 1.0f;
    return result;
}

// Entry (r, c) is row r of a times column c of b. The sums go into a separate matrix, so assigning
// the product back to an operand, as rotateZ does, is fine.
mat4 operator*(const mat4& a, const mat4& b)
{
    mat4 result;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a[k][r] * b[c][k];
            result[c][r] = sum;
        }
    return result;
}

// The result stays homogeneous: there is no division by w here.
vec4 operator*(const mat4& m, vec4 v)
{
    float in[4] = {v.x, v.y, v.z, v.w};
    float out[4] = {};
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
            out[r] += m[k][r] * in[k];
    return {out[0], out[1], out[2], out[3]};
}

// Divides the adjugate by the determinant. For a diagonal of 2, 4, 1, 1 the adjugate's diagonal is
// 4, 2, 8, 8 and the determinant 8, giving 0.5, 0.25, 1, 1. The matrix must be invertible: a
// determinant of 0 leaves infinities or NaNs.
mat4 inverse(const mat4& matrix)
{
    const float* m = matrix.m;
    mat4 adjugate;
    float* inv = adjugate.m;

    // Cofactors, transposed, of the flat column-major array.
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14]
        + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14]
        - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13]
        + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13]
        - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14]
        - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14]
        + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13]
        - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13]
        + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7]
        - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14]
        - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13]
        + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13]
        - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7]
        + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7]
        - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7]
        + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6]
        - m[8] * m[2] * m[5];

    // The first column of the matrix times the first row of the adjugate gives the determinant,
    // reusing cofactors already computed. It must be taken before the loop below scales them.
    float determinant = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    for (float& element : adjugate.m)
        element /= determinant;
    return adjugate;
}

// fovy is the full vertical angle in degrees: 90 gives a half angle of pi/4 and q = 1. With an
// aspect (width over height) of 2, x is then scaled by 0.5. zNear and zFar must differ, as their
// difference is a divisor.
mat4 perspective(float fovy, float aspect, float zNear, float zFar)
{
    // Half the angle in radians, computed in double and stored as float; its
    // tangent again in double, the quotient stored as float.
    float half = float(fovy * 0.5 / 360.0 * 2.0 * std::numbers::pi);
    float q = float(1.0 / std::tan(double(half)));

    mat4 result = identity();
    result[0][0] = q / aspect;
    result[1][1] = q;
    result[2][2] = -(zFar + zNear) / (zFar - zNear);
    result[2][3] = -1.0f;
    result[3][2] = -(2.0f * zNear * zFar) / (zFar - zNear);
    return result;
}

mat4 lookAt(vec3 eye, vec3 center, vec3 up)
{
    // eye and center must differ, and up must not be parallel to the view direction; otherwise a
    // cross product is zero and the rotation collapses. u needs no normalizing, being the cross
    // product of two perpendicular unit vectors.
    vec3 f = normalize(center - eye);
    vec3 s = normalize(cross(f, up));
    vec3 u = cross(s, f);

    // The axes s, u and -f form the rows, which turns the view direction towards negative z.
    mat4 rotation = identity();
    rotation[0][0] = s.x;
    rotation[1][0] = s.y;
    rotation[2][0] = s.z;
    rotation[0][1] = u.x;
    rotation[1][1] = u.y;
    rotation[2][1] = u.z;
    rotation[0][2] = -f.x;
    rotation[1][2] = -f.y;
    rotation[2][2] = -f.z;
    // Translation is the right-hand factor, so the eye moves to the origin before the rotation
    // applies.
    return translate(rotation, {-eye.x, -eye.y, -eye.z});
}

// Moves points before m acts on them: if m scales by 2, a translation of 1 along x shifts the
// result by 2.
mat4 translate(const mat4& m, vec3 v)
{
    mat4 t = identity();
    t[3][0] = v.x;
    t[3][1] = v.y;
    t[3][2] = v.z;
    return m * t;
}

// Scales before m acts, so a translation already in m keeps its length.
mat4 scale(const mat4& m, vec3 v)
{
    mat4 t = identity();
    t[0][0] = v.x;
    t[1][1] = v.y;
    t[2][2] = v.z;
    return m * t;
}

// The angle is in radians; a positive quarter turn takes +y to +z.
mat4 rotateX(const mat4& m, float angle)
{
    float c = float(std::cos(double(angle)));
    float s = float(std::sin(double(angle)));
    mat4 t = identity();
    t[1][1] = c;
    t[1][2] = s;
    t[2][1] = -s;
    t[2][2] = c;
    return m * t;
}

// A positive quarter turn takes +z to +x.
mat4 rotateY(const mat4& m, float angle)
{
    float c = float(std::cos(double(angle)));
    float s = float(std::sin(double(angle)));
    mat4 t = identity();
    t[0][0] = c;
    t[0][2] = -s;
    t[2][0] = s;
    t[2][2] = c;
    return m * t;
}

// Changes m in place, where rotateX and rotateY return a new matrix. A positive quarter turn takes
// +y to +x.
void rotateZ(mat4& m, float angle)
{
    float c = float(std::cos(double(angle)));
    float s = float(std::sin(double(angle)));
    mat4 t = identity();
    t[0][0] = c;
    t[0][1] = -s;
    t[1][0] = s;
    t[1][1] = c;
    m = m * t;
}
