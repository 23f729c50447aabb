#pragma once
// Quaternion and 3x4 matrix operations of the model and animation code.
// STAND-IN: Slerp, Multiply and Inverse copy the shared maths library's rules
// until that library provides them; then these forward to it.
#include <cmath>

#include "common/kernel/maths.h"

namespace cvmmath {

// Affine product a x b (bottom rows taken as 0, 0, 0, 1).
inline Matrix3x4 Multiply(const Matrix3x4& a, const Matrix3x4& b) {
  Matrix3x4 r;
  for (int row = 0; row < 3; ++row) {
    const float* ar = &a.m[row * 4];
    for (int c = 0; c < 4; ++c)
      r.m[row * 4 + c] = ar[0] * b.m[c] + ar[1] * b.m[4 + c] + ar[2] * b.m[8 + c];
    r.m[row * 4 + 3] += ar[3];
  }
  return r;
}

// Inverse of an affine transform by cofactors; unchanged when singular.
Matrix3x4 Inverse(const Matrix3x4& a);

// Shorter-arc spherical interpolation: equal inputs or t <= 0 give a, t >= 1
// gives b; weights 1 - t and t once the angle is small; normalised.
Quaternion Slerp(const Quaternion& a, const Quaternion& b, float t);

// Hamilton product a x b.
inline Quaternion Multiply(const Quaternion& a, const Quaternion& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Rotation part of a 3x4 matrix from a unit quaternion; translation zero.
void ToMatrix(const Quaternion& q, Matrix3x4& out);
// Unit quaternion of the rotation part (trace branch, else the largest diagonal element).
Quaternion FromMatrix(const Matrix3x4& m);

inline Vector3 Translation(const Matrix3x4& m) { return {m.m[3], m.m[7], m.m[11]}; }
inline void SetTranslation(Matrix3x4& m, const Vector3& t) {
  m.m[3] = t.x;
  m.m[7] = t.y;
  m.m[11] = t.z;
}
// Column c of the rotation part: the transform's local axis in its parent.
inline Vector3 Axis(const Matrix3x4& m, int c) { return {m.m[c], m.m[4 + c], m.m[8 + c]}; }
inline void SetAxis(Matrix3x4& m, int c, const Vector3& v) {
  m.m[c] = v.x;
  m.m[4 + c] = v.y;
  m.m[8 + c] = v.z;
}
// Unit vector; the zero vector stays zero.
inline Vector3 Normalised(const Vector3& v) {
  const float len = v.Length();
  return len > 0.0f ? Vector3(v.x / len, v.y / len, v.z / len) : v;
}

}  // namespace cvmmath
