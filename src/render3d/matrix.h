// Single-precision vectors and 4x4 matrices for the scene renderer.
//
// Points are row vectors multiplied on the left (p' = p . M); a transform applying A and then
// B is A . B. The translation of an affine matrix sits in row 3. Every operation writes into
// caller storage and returns it, so calls nest; none allocates.
#pragma once

namespace zora6 {

struct Vector3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    friend bool operator==(const Vector3&, const Vector3&) = default;
};

struct Vector4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
    friend bool operator==(const Vector4&, const Vector4&) = default;
};

// w is the scalar part; the default is the identity rotation.
struct Quaternion {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
    friend bool operator==(const Quaternion&, const Quaternion&) = default;
};

// Row-major: m[r][c] is row r, column c.
struct Matrix4 {
    float m[4][4] = {};
    friend bool operator==(const Matrix4&, const Matrix4&) = default;
};

Matrix4& identityMatrix(Matrix4& out);

// (v.x, v.y, v.z, 1) . m, each column summed x, y, z, then the row-3 term. Inline: the
// renderer takes one per mesh vertex per frame, and a call costs as much as the sums.
inline Vector4& transformPoint(Vector4& out, const Vector3& v, const Matrix4& m) {
    float result[4];
    for (int j = 0; j < 4; ++j) {
        result[j] = v.x * m.m[0][j] + v.y * m.m[1][j] + v.z * m.m[2][j] + m.m[3][j];
    }
    out = {result[0], result[1], result[2], result[3]};
    return out;
}

// a . b. out may be a, b or both; the result is always the product of the inputs on entry.
Matrix4& multiplyMatrix(Matrix4& out, const Matrix4& a, const Matrix4& b);

// out may be m (transposition in place).
Matrix4& transposeMatrix(Matrix4& out, const Matrix4& m);

Matrix4& translationMatrix(Matrix4& out, float tx, float ty, float tz);

// The rotation q describes, used as p . R; q is not normalised first.
Matrix4& rotationMatrix(Matrix4& out, const Quaternion& q);

// fovY in radians. out[0][0] = aspect x cot(fovY/2) (the aspect multiplies), out[1][1] =
// cot(fovY/2), out[2][2] = zf / (zn - zf), out[2][3] = -1, out[3][2] = out[2][2] x zn, so w' = -z.
Matrix4& perspectiveMatrix(Matrix4& out, float fovY, float aspect, float zn, float zf);

// Column index (0-3) of m.
Vector4& getColumn(int index, const Matrix4& m, Vector4& out);

// Replaces column index (0-3) of m by v.
Matrix4& setColumn(int index, Matrix4& m, const Vector4& v);

} // namespace zora6
