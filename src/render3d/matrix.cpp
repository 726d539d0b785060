/*
 * Computes matrix products and transposes, and builds the translation, rotation and perspective
 * matrices they work on. The builders overwrite all sixteen elements, so out may hold anything
 * beforehand. The product and the transpose accept an output that is also an input, and need a
 * full copy only when a matrix is squared in place. No state is kept between calls.
 */
#include "render3d/matrix.h"

#include <cmath>

namespace zora6 {

Matrix4& identityMatrix(Matrix4& out) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out.m[r][c] = r == c ? 1.0f : 0.0f;
        }
    }
    return out;
}

namespace {

// Reads only row r of a and column c of b, which is what lets a product overwrite one of its
// inputs a row or a column at a time.
float productElement(const Matrix4& a, const Matrix4& b, int r, int c) {
    return a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c] +
           a.m[r][3] * b.m[3][c];
}

// out may be a: each row of a is read completely before that row of out is written.
void multiplyByRows(Matrix4& out, const Matrix4& a, const Matrix4& b) {
    for (int r = 0; r < 4; ++r) {
        float row[4];
        for (int c = 0; c < 4; ++c) {
            row[c] = productElement(a, b, r, c);
        }
        for (int c = 0; c < 4; ++c) {
            out.m[r][c] = row[c];
        }
    }
}

// out may be b: each column of b is read completely before that column of out is written.
void multiplyByColumns(Matrix4& out, const Matrix4& a, const Matrix4& b) {
    for (int c = 0; c < 4; ++c) {
        float column[4];
        for (int r = 0; r < 4; ++r) {
            column[r] = productElement(a, b, r, c);
        }
        for (int r = 0; r < 4; ++r) {
            out.m[r][c] = column[r];
        }
    }
}

} // namespace

Matrix4& multiplyMatrix(Matrix4& out, const Matrix4& a, const Matrix4& b) {
    const bool outIsA = &out == &a;
    const bool outIsB = &out == &b;
    // Squaring in place: finished rows would spoil the columns still to be read, and finished
    // columns the rows, so b is copied first.
    if (outIsA && outIsB) {
        const Matrix4 copyOfB = b;
        multiplyByRows(out, a, copyOfB);
    } else if (outIsB) {
        multiplyByColumns(out, a, b);
    } else {
        multiplyByRows(out, a, b);
    }
    return out;
}

Matrix4& transposeMatrix(Matrix4& out, const Matrix4& m) {
    for (int r = 0; r < 4; ++r) {
        for (int c = r + 1; c < 4; ++c) {
            // Both elements of the mirrored pair are read before either is written, so in place
            // this is a swap.
            const float upper = m.m[r][c];
            const float lower = m.m[c][r];
            out.m[r][c] = lower;
            out.m[c][r] = upper;
        }
    }
    if (&out != &m) {
        for (int i = 0; i < 4; ++i) {
            out.m[i][i] = m.m[i][i];
        }
    }
    return out;
}

Matrix4& translationMatrix(Matrix4& out, float tx, float ty, float tz) {
    identityMatrix(out);
    out.m[3][0] = tx;
    out.m[3][1] = ty;
    out.m[3][2] = tz;
    return out;
}

// The formulas assume a unit q. With z = w = 0.7071, zz and wz are about 1, so row 0 becomes (0,
// 1, 0, 0): the x axis turns onto y.
Matrix4& rotationMatrix(Matrix4& out, const Quaternion& q) {
    const float x2 = q.x + q.x, y2 = q.y + q.y, z2 = q.z + q.z;
    const float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
    const float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
    const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
    out.m[0][0] = 1.0f - yy - zz;
    out.m[0][1] = xy + wz;
    out.m[0][2] = xz - wy;
    out.m[0][3] = 0.0f;
    out.m[1][0] = xy - wz;
    out.m[1][1] = 1.0f - xx - zz;
    out.m[1][2] = yz + wx;
    out.m[1][3] = 0.0f;
    out.m[2][0] = xz + wy;
    out.m[2][1] = yz - wx;
    out.m[2][2] = 1.0f - xx - yy;
    out.m[2][3] = 0.0f;
    out.m[3][0] = 0.0f;
    out.m[3][1] = 0.0f;
    out.m[3][2] = 0.0f;
    out.m[3][3] = 1.0f;
    return out;
}

// zn must differ from zf, and the sine of half fovY must not be 0. With zn = 1 and zf = 101,
// out[2][2] and out[3][2] are -1.01: z = -1 gives depth 0, and z = -101 gives 101 / 101 = 1.
Matrix4& perspectiveMatrix(Matrix4& out, float fovY, float aspect, float zn, float zf) {
    const float half = fovY * 0.5f;
    const float cosine = std::cos(half);
    const float sine = std::sin(half);
    const float c = cosine / sine;
    out = Matrix4{};
    out.m[0][0] = aspect * c;
    out.m[1][1] = c;
    out.m[2][2] = zf / (zn - zf);
    out.m[2][3] = -1.0f;
    out.m[3][2] = out.m[2][2] * zn;
    return out;
}

Vector4& getColumn(int index, const Matrix4& m, Vector4& out) {
    out = {m.m[0][index], m.m[1][index], m.m[2][index], m.m[3][index]};
    return out;
}

Matrix4& setColumn(int index, Matrix4& m, const Vector4& v) {
    m.m[0][index] = v.x;
    m.m[1][index] = v.y;
    m.m[2][index] = v.z;
    m.m[3][index] = v.w;
    return m;
}

} // namespace zora6
