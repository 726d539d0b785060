/*
 * Checks the matrix functions against hand-worked values and a plain reference product, with
 * entries addressed as m[row][column]. Results built from whole and half numbers are compared
 * exactly, those that pass through a sine or cosine within a small tolerance. The functions write
 * to an output argument, so the tests also pass an input as the output and use the returned
 * reference to nest calls.
 */
#include "render3d/matrix.h"

#include <cmath>

#include <gtest/gtest.h>

namespace zora6 {
namespace {

// Start 1 gives the first row 1, 2, 3, -2, as indices divisible by 3 are subtracted. The result is
// not symmetric, so swapped rows and columns show.
Matrix4 sequenceMatrix(float start) {
    Matrix4 m;
    for (int i = 0; i < 16; ++i) {
        m.m[i / 4][i % 4] = start + static_cast<float>(i) * (i % 3 == 0 ? -1.0f : 1.0f);
    }
    return m;
}

// Plain product, written out element by element.
Matrix4 product(const Matrix4& a, const Matrix4& b) {
    Matrix4 out;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c] +
                          a.m[r][3] * b.m[3][c];
        }
    }
    return out;
}

TEST(Matrix, MultiplyGivesTheProductOfTheInputsWhateverAliases) {
    const Matrix4 a = sequenceMatrix(1.0f);
    const Matrix4 b = sequenceMatrix(-3.5f);
    // The entries are small whole or half numbers, so each sum is exact in float and the order of
    // additions cannot upset the comparison.
    const Matrix4 ab = product(a, b);

    Matrix4 out;
    EXPECT_EQ(multiplyMatrix(out, a, b), ab);

    // Storing results while the inputs are still being read would spoil entries that later sums
    // need.
    Matrix4 outIsA = a;
    EXPECT_EQ(multiplyMatrix(outIsA, outIsA, b), ab);

    Matrix4 outIsB = b;
    EXPECT_EQ(multiplyMatrix(outIsB, a, outIsB), ab);

    Matrix4 all = a;
    EXPECT_EQ(multiplyMatrix(all, all, all), product(a, a));
}

TEST(Matrix, MultiplyReturnsItsOutputForNesting) {
    Matrix4 a = sequenceMatrix(2.0f), out;
    EXPECT_EQ(&multiplyMatrix(out, a, a), &out);
}

TEST(Matrix, TransposeInPlaceKeepsTheDiagonal) {
    const Matrix4 m = sequenceMatrix(5.0f);
    Matrix4 copy;
    transposeMatrix(copy, m);
    // Swapping each pair twice would give m back; m[0][1] = 6 against m[1][0] = 9 tells the two
    // apart.
    Matrix4 inPlace = m;
    transposeMatrix(inPlace, inPlace);
    EXPECT_EQ(inPlace, copy);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(inPlace.m[r][c], m.m[c][r]);
        }
    }
}

TEST(Matrix, RotationOfTheIdentityQuaternionAndAQuarterTurn) {
    Matrix4 r, identity;
    identityMatrix(identity);
    EXPECT_EQ(rotationMatrix(r, Quaternion{0, 0, 0, 1}), identity);

    // A quaternion holds the sine and cosine of half the angle, so a 90 degree turn uses 45.
    const float s = std::sin(static_cast<float>(M_PI) / 4.0f);
    const float c = std::cos(static_cast<float>(M_PI) / 4.0f);
    rotationMatrix(r, Quaternion{0, 0, s, c});
    Vector4 p;
    transformPoint(p, Vector3{1, 0, 0}, r);
    EXPECT_NEAR(p.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.y, 1.0f, 1e-6f);
    EXPECT_NEAR(p.z, 0.0f, 1e-6f);
    EXPECT_EQ(p.w, 1.0f);
}

TEST(Matrix, RotationDoesNotNormalise) {
    // (0, 0, 2, 0) as given: 1 - zz = 1 - 2 x 4 = -7, where its unit form would give -1.
    Matrix4 r;
    rotationMatrix(r, Quaternion{0, 0, 2, 0});
    EXPECT_EQ(r.m[0][0], -7.0f);
}

TEST(Matrix, PerspectiveOfAQuarterTurnField) {
    Matrix4 p;
    perspectiveMatrix(p, static_cast<float>(M_PI) / 2.0f, 1.6f, 1.0f, -100.0f);
    EXPECT_NEAR(p.m[0][0], 1.6f, 1e-6f);
    EXPECT_NEAR(p.m[1][1], 1.0f, 1e-6f);
    // Near 1 and far -100 give the divisor 1 - (-100) = 101.
    EXPECT_FLOAT_EQ(p.m[2][2], -100.0f / 101.0f);
    EXPECT_FLOAT_EQ(p.m[3][2], -100.0f / 101.0f);
    EXPECT_EQ(p.m[2][3], -1.0f);
    EXPECT_EQ(p.m[3][3], 0.0f);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Five entries are named; the other eleven, m[3][3] among them, must be exactly zero.
            const bool named = (r == c && r < 3) || (r == 2 && c == 3) || (r == 3 && c == 2);
            if (!named) {
                EXPECT_EQ(p.m[r][c], 0.0f) << r << "," << c;
            }
        }
    }
}

TEST(Matrix, TranslateAPoint) {
    Matrix4 t;
    Vector4 p;
    transformPoint(p, Vector3{1, 2, 3}, translationMatrix(t, 10, 20, 30));
    EXPECT_EQ(p, (Vector4{11, 22, 33, 1}));
}

TEST(Matrix, ColumnsReadAndWrite) {
    Matrix4 m = sequenceMatrix(0.0f);
    const Matrix4 before = m;
    Vector4 column;
    getColumn(2, m, column);
    EXPECT_EQ(column, (Vector4{m.m[0][2], m.m[1][2], m.m[2][2], m.m[3][2]}));
    setColumn(1, m, Vector4{-1, -2, -3, -4});
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(m.m[r][1], -1.0f - static_cast<float>(r));
        EXPECT_EQ(m.m[r][0], before.m[r][0]);
        EXPECT_EQ(m.m[r][2], before.m[r][2]);
        EXPECT_EQ(m.m[r][3], before.m[r][3]);
    }
}

} // namespace
} // namespace zora6
