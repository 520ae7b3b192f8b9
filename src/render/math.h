// Vectors and 4x4 matrices of the renderer: 32-bit floats, column-major
// matrices as glUniformMatrix4fv takes them untransposed. Transforms are
// post-multiplied: translate(m, v) is m x T, so T acts on a vertex first.
#pragma once

struct vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct vec4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
};

vec3 operator+(vec3 a, vec3 b);
vec3 operator-(vec3 a, vec3 b);
vec3 operator*(vec3 v, float s);
float dot(vec3 a, vec3 b);
vec3 cross(vec3 a, vec3 b);
// v divided by its length when its squared length is above 0, else v unchanged.
vec3 normalize(vec3 v);
// v times 1 / its length, under the same condition. It rounds differently from
// normalize, and the light directions of the demo's pictures are made with it.
vec3 normalizeByReciprocal(vec3 v);

// sin and cos of a single-precision angle taken in double and rounded back, so the
// frame's last bits do not depend on the float overloads of the C library.
float sinf64(float angle);
float cosf64(float angle);

struct mat4 {
    // Element 4c + r is column c, row r; m[c][r] reads and writes it.
    float m[16] = {};

    float* operator[](int column) { return m + 4 * column; }
    const float* operator[](int column) const { return m + 4 * column; }
};

mat4 identity();
// The ordinary matrix product: applied to a column vector, b acts first.
mat4 operator*(const mat4& a, const mat4& b);
vec4 operator*(const mat4& m, vec4 v);
// Adjugate divided by determinant; a singular matrix gives infinities or NaNs.
mat4 inverse(const mat4& m);

// fovy in degrees. m[3][3] stays 1, so the clip w of a point is 1 - z_eye.
mat4 perspective(float fovy, float aspect, float zNear, float zFar);
// A camera at eye looking at center; eye == center gives a zero rotation part.
mat4 lookAt(vec3 eye, vec3 center, vec3 up);

mat4 translate(const mat4& m, vec3 v);
mat4 scale(const mat4& m, vec3 v);
// Counter-clockwise by angle radians about x or y.
mat4 rotateX(const mat4& m, float angle);
mat4 rotateY(const mat4& m, float angle);
// In place, and clockwise seen from +z (a turn by -angle): the scenes are
// built on this sense, so it differs from rotateX and rotateY on purpose.
void rotateZ(mat4& m, float angle);
