// Vector and matrix functions and the matrix stack, checked on points they move.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "render/math.h"
#include "render/pipeline.h"

namespace {

const float pi = std::numbers::pi_v<float>;

// With w = 1 a translation takes effect. The result is not divided by w, so the projection test
// can look at w itself.
vec4 apply(const mat4& m, vec3 p)
{
    return m * vec4{p.x, p.y, p.z, 1.0f};
}

void expectNear(vec4 actual, vec4 expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_NEAR(actual.w, expected.w, tolerance);
}

// Compares in storage order, so a failing element 13 means column 3, row 1. A tolerance of 0 asks
// for exact equality.
void expectNear(const mat4& actual, const mat4& expected, float tolerance = 1e-5f)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i;
}

TEST(MathTest, ColumnMajorLayout)
{
    mat4 m = translate(identity(), {1.0f, 2.0f, 3.0f});
    // The translation is column 3: elements 12, 13, 14.
    EXPECT_EQ(m.m[12], 1.0f);
    EXPECT_EQ(m.m[13], 2.0f);
    EXPECT_EQ(m.m[14], 3.0f);
    // Column 3, row 1 is element 3 * 4 + 1 = 13. Comparing addresses shows that indexing reaches
    // the matrix's own storage and not a copy.
    EXPECT_EQ(&m[3][1], &m.m[13]);
}

TEST(MathTest, ProductAppliesTheRightFactorFirst)
{
    mat4 a = rotateY(identity(), 0.7f);
    mat4 b = translate(identity(), {1.0f, -2.0f, 0.5f});
    vec3 p{0.3f, 0.2f, -4.0f};
    // Moving the point by b and then by a must give the same as the single matrix a * b.
    expectNear(apply(a * b, p), a * apply(b, p));
    expectNear(identity() * a, a, 0.0f);
}

TEST(MathTest, TransformsArePostMultiplied)
{
    // translate then scale on the stack: the scale acts on the vertex first.
    mat4 translateThenScale = scale(translate(identity(), {1.0f, 0.0f, 0.0f}), {2.0f, 2.0f, 2.0f});
    // The scale turns x = 1 into 2, then the translation adds 1: 3.
    expectNear(apply(translateThenScale, {1.0f, 0.0f, 0.0f}), {3.0f, 0.0f, 0.0f, 1.0f});
    mat4 scaleThenTranslate = translate(scale(identity(), {2.0f, 2.0f, 2.0f}), {1.0f, 0.0f, 0.0f});
    // In the other order the translation gives 1 + 1 = 2 first, and the scale doubles it to 4.
    expectNear(apply(scaleThenTranslate, {1.0f, 0.0f, 0.0f}), {4.0f, 0.0f, 0.0f, 1.0f});
    expectNear(apply(scale(identity(), {1.0f, -3.0f, 0.5f}), {2.0f, 2.0f, 2.0f}), {2.0f, -6.0f, 1.0f, 1.0f});
}

TEST(MathTest, RotationSenses)
{
    struct Case {
        const char* name;
        mat4 m;
        vec3 from;
        vec4 to;
    };
    // rotateZ changes the matrix it is given, while rotateX and rotateY return a new one, so the z
    // matrices have to be ready before the table is filled.
    mat4 z = identity();
    rotateZ(z, pi / 2);
    mat4 zSmall = identity();
    // A quarter turn has a cosine of about 0, so it says little about the cosine entries. At 0.3
    // radians both matter: x goes to about (0.955, -0.296).
    rotateZ(zSmall, 0.3f);
    const Case cases[] = {
        // Counter-clockwise about x and y.
        {"rotateX y->z", rotateX(identity(), pi / 2), {0, 1, 0}, {0, 0, 1, 1}},
        {"rotateX z->-y", rotateX(identity(), pi / 2), {0, 0, 1}, {0, -1, 0, 1}},
        {"rotateY z->x", rotateY(identity(), pi / 2), {0, 0, 1}, {1, 0, 0, 1}},
        {"rotateY x->-z", rotateY(identity(), pi / 2), {1, 0, 0}, {0, 0, -1, 1}},
        // Clockwise about z.
        {"rotateZ x->-y", z, {1, 0, 0}, {0, -1, 0, 1}},
        {"rotateZ y->x", z, {0, 1, 0}, {1, 0, 0, 1}},
        {"rotateZ small", zSmall, {1, 0, 0}, {std::cos(0.3f), -std::sin(0.3f), 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectNear(apply(c.m, c.from), c.to);
    }
}

TEST(MathTest, RotateZWorksOnTheGivenMatrix)
{
    mat4 m = translate(identity(), {5.0f, 0.0f, 0.0f});
    // The point (1, 0, 0) turns to (0, -1, 0) and is then moved by 5 along x.
    rotateZ(m, pi / 2);
    // Post-multiplied: the turn acts first, then the translation.
    expectNear(apply(m, {1.0f, 0.0f, 0.0f}), {5.0f, -1.0f, 0.0f, 1.0f});
}

TEST(MathTest, PerspectiveOfTheTextbookCase)
{
    // The arguments are the field of view in degrees, the aspect ratio, near and far. With near 1
    // and far 3 the depth terms are -(3 + 1) / (3 - 1) = -2 and -(2 * 1 * 3) / (3 - 1) = -3.
    mat4 m = perspective(90.0f, 1.0f, 1.0f, 3.0f);
    EXPECT_FLOAT_EQ(m[0][0], 1.0f);
    EXPECT_FLOAT_EQ(m[1][1], 1.0f);
    EXPECT_EQ(m[2][2], -2.0f);
    EXPECT_EQ(m[3][2], -3.0f);
    EXPECT_EQ(m[2][3], -1.0f);
    EXPECT_EQ(m[3][3], 1.0f);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            // Besides the diagonal, two elements may differ from zero: [2][3], which brings z into
            // w, and [3][2], the depth offset.
            bool set = c == r || (c == 2 && r == 3) || (c == 3 && r == 2);
            if (!set) {
                EXPECT_EQ(m[c][r], 0.0f) << c << "," << r;
            }
        }
    // w of a point is 1 - z_eye, not -z_eye.
    EXPECT_FLOAT_EQ(apply(m, {0.0f, 0.0f, -5.0f}).w, 6.0f);
}

TEST(MathTest, PerspectivePrecision)
{
    // The half angle is rounded to float before its tangent is taken in double,
    // so 90 degrees gives the float just below 1, not 1.
    EXPECT_EQ(perspective(90.0f, 1.0f, 1.0f, 3.0f)[1][1], 0.99999994f);

    mat4 m = perspective(60.0f, 2.0f, 0.1f, 100.0f);
    // Repeats the calculation with the same roundings, because the checks below are exact. Here
    // half is about pi / 6 and q about 1.732; doing the tangent in float could change the last
    // bit.
    float half = float(60.0f * 0.5 / 360.0 * 2.0 * std::numbers::pi);
    float q = float(1.0 / std::tan(double(half)));
    EXPECT_EQ(m[1][1], q);
    EXPECT_EQ(m[0][0], q / 2.0f);
    EXPECT_EQ(m[2][2], -(100.0f + 0.1f) / (100.0f - 0.1f));
    EXPECT_EQ(m[3][2], -(2.0f * 0.1f * 100.0f) / (100.0f - 0.1f));
}

TEST(MathTest, LookAtMovesTheEyeToTheOrigin)
{
    // point is in world space and expected is the same point seen from the eye, where what lies
    // ahead has a negative z.
    struct Case {
        const char* name;
        vec3 eye, center, up;
        vec3 point;
        vec4 expected;
    };
    const Case cases[] = {
        {"down -z", {0, 0, 5}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, -5, 1}},
        {"down -z, point", {0, 0, 5}, {0, 0, 0}, {0, 1, 0}, {1, 2, 0}, {1, 2, -5, 1}},
        // Looking down -x, world +z is to the left.
        {"down -x", {5, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, -5, 1}},
        // up need not be unit length.
        {"long up", {5, 0, 0}, {0, 0, 0}, {0, 7, 0}, {0, 0, 1}, {-1, 0, -5, 1}},
        {"eye itself", {3, -2, 1}, {4, 4, 4}, {0, 1, 0}, {3, -2, 1}, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectNear(apply(lookAt(c.eye, c.center, c.up), c.point), c.expected);
    }
}

TEST(MathTest, LookAtWithCenterAtEyeDividesByNothing)
{
    mat4 m = lookAt({1, 2, 3}, {1, 2, 3}, {0, 1, 0});
    // The view direction is the zero vector here, which normalize leaves alone, so the axes come
    // out as zeros. A division by the zero length would give NaN, and NaN fails EXPECT_EQ against
    // any number.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(m[c][r], c == 3 && r == 3 ? 1.0f : 0.0f) << c << "," << r;
}

TEST(MathTest, InverseUndoesTheMatrix)
{
    mat4 camera = lookAt({4, 3, 7}, {0, 1, 0}, {0, 1, 0});
    mat4 projection = perspective(60.0f, 1.5f, 0.5f, 200.0f);
    mat4 model = scale(rotateX(translate(identity(), {1, 2, 3}), 0.4f), {2, 0.5f, 3});
    // A rigid camera, a projection, a model with unequal scales, and their product, which gathers
    // the rounding errors of all three; hence the wider tolerance of 1e-4.
    for (const mat4& m : {camera, projection, model, projection * camera * model}) {
        expectNear(inverse(m) * m, identity(), 1e-4f);
        expectNear(m * inverse(m), identity(), 1e-4f);
    }
    // A pure translation by whole numbers has an exact inverse, so no tolerance is allowed.
    expectNear(inverse(translate(identity(), {1, -2, 3})), translate(identity(), {-1, 2, -3}), 0.0f);
}

TEST(MathTest, NormalizeLeavesTheZeroVector)
{
    vec3 zero = normalize({0, 0, 0});
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.y, 0.0f);
    EXPECT_EQ(zero.z, 0.0f);
    vec3 unit = normalize({3, 0, 4});
    // The length is 5, so the parts are 3 / 5 and 4 / 5.
    EXPECT_FLOAT_EQ(unit.x, 0.6f);
    EXPECT_FLOAT_EQ(unit.z, 0.8f);
}

TEST(MatrixStackTest, PushPopTopClear)
{
    MatrixStack stack;
    mat4 moved = translate(identity(), {1, 2, 3});
    stack.push(moved);
    moved.m[0] = 42.0f; // the stack holds a copy
    stack.pushIdentity();
    EXPECT_EQ(stack.size(), 2u);
    EXPECT_EQ(stack.top().m[12], 0.0f);

    stack.top().m[12] = 9.0f; // writable in place
    EXPECT_EQ(stack.pop().m[12], 9.0f);
    // pop returned the edited identity, which leaves the first matrix on top. Its element 0 is
    // still 1, although moved was set to 42 after the push.
    EXPECT_EQ(stack.top().m[0], 1.0f);
    EXPECT_EQ(stack.top().m[12], 1.0f);

    // Grows without a fixed limit.
    for (int i = 0; i < 10000; ++i)
        stack.pushIdentity();
    // The one matrix left from above plus the 10000 pushed in the loop.
    EXPECT_EQ(stack.size(), 10001u);
    stack.clear();
    EXPECT_EQ(stack.size(), 0u);
}

} // namespace
