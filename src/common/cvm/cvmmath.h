#pragma once
// Small vector and matrix helpers of the model and animation code, on top of
// the shared maths library.
#include "core/maths.h"

namespace cvmmath {

// Hamilton product a x b.
inline Quaternion Hamilton(const Quaternion& a, const Quaternion& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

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
