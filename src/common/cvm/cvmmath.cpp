/*
 * Inverts 3x4 transforms, blends rotations, and converts between quaternions and the rotation part
 * of a matrix. Matrices are stored by rows, with the translation in elements 3, 7 and 11. The
 * conversions assume unit quaternions and unscaled rotations, so scale has to be divided out of
 * the columns before FromMatrix. No state is shared between calls.
 */
#include "common/cvm/cvmmath.h"

namespace cvmmath {

// Divides the cofactors by the determinant, so scale and shear are inverted too, not just
// rotation.
Matrix3x4 Inverse(const Matrix3x4& a) {
  const float* m = a.m;
  const float c00 = m[5] * m[10] - m[6] * m[9];
  const float c01 = m[6] * m[8] - m[4] * m[10];
  const float c02 = m[4] * m[9] - m[5] * m[8];
  const double det = double(m[0]) * c00 + double(m[1]) * c01 + double(m[2]) * c02;
  // A matrix that is nearly flat comes back unchanged, with no sign to the caller. A uniform scale
  // of 0.00001 has determinant 1e-15 and falls under this.
  if (std::fabs(det) < 1e-14) return a;
  const float inv = float(1.0 / det);
  Matrix3x4 r;
  r.m[0] = c00 * inv;
  r.m[1] = (m[2] * m[9] - m[1] * m[10]) * inv;
  r.m[2] = (m[1] * m[6] - m[2] * m[5]) * inv;
  r.m[4] = c01 * inv;
  r.m[5] = (m[0] * m[10] - m[2] * m[8]) * inv;
  r.m[6] = (m[2] * m[4] - m[0] * m[6]) * inv;
  r.m[8] = c02 * inv;
  r.m[9] = (m[1] * m[8] - m[0] * m[9]) * inv;
  r.m[10] = (m[0] * m[5] - m[1] * m[4]) * inv;
  // Translation: -R^-1 t.
  const float tx = m[3], ty = m[7], tz = m[11];
  // Needs the finished inverse rotation. Scale 2 with x translation 6 gives 0.5 and -3.
  r.m[3] = -(r.m[0] * tx + r.m[1] * ty + r.m[2] * tz);
  r.m[7] = -(r.m[4] * tx + r.m[5] * ty + r.m[6] * tz);
  r.m[11] = -(r.m[8] * tx + r.m[9] * ty + r.m[10] * tz);
  return r;
}

Quaternion Slerp(const Quaternion& a, const Quaternion& b, float t) {
  if (a == b || t <= 0.0f) return a;
  if (t >= 1.0f) return b;
  Quaternion to = b;
  float cosine = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // A quaternion and its negative are the same rotation; flipping one makes the blend take the
  // shorter way.
  if (cosine < 0.0f) {
    to = Quaternion(-b.x, -b.y, -b.z, -b.w);
    cosine = -cosine;
  }
  float wa, wb;
  // Close rotations blend linearly, which avoids dividing by a sine near 0; the normalising below
  // restores unit length.
  if (cosine < 0.9f) {
    const float theta = std::acos(cosine);
    const float s = std::sin(theta);
    wa = std::sin((1.0f - t) * theta) / s;
    wb = std::sin(t * theta) / s;
  } else {
    wa = 1.0f - t;
    wb = t;
  }
  Quaternion r(a.x * wa + to.x * wb, a.y * wa + to.y * wb, a.z * wa + to.z * wb, a.w * wa + to.w * wb);
  const float len = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
  if (len > 0.0f) r = Quaternion(r.x / len, r.y / len, r.z / len, r.w / len);
  return r;
}

// Clears the translation, so a caller must set it afterwards.
void ToMatrix(const Quaternion& q, Matrix3x4& out) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  float* m = out.m;
  m[0] = 1.0f - 2.0f * y * y - 2.0f * z * z;
  m[1] = 2.0f * (x * y - w * z);
  m[2] = 2.0f * (x * z + w * y);
  m[3] = 0.0f;
  m[4] = 2.0f * (x * y + w * z);
  m[5] = 1.0f - 2.0f * x * x - 2.0f * z * z;
  m[6] = 2.0f * (y * z - w * x);
  m[7] = 0.0f;
  m[8] = 2.0f * (x * z - w * y);
  m[9] = 2.0f * (y * z + w * x);
  m[10] = 1.0f - 2.0f * x * x - 2.0f * y * y;
  m[11] = 0.0f;
}

Quaternion FromMatrix(const Matrix3x4& r) {
  const float m00 = r.m[0], m01 = r.m[1], m02 = r.m[2];
  const float m10 = r.m[4], m11 = r.m[5], m12 = r.m[6];
  const float m20 = r.m[8], m21 = r.m[9], m22 = r.m[10];
  const float trace = m00 + m11 + m22;
  Quaternion q;
  // Each branch divides by a component that is well away from 0. A half turn about x has trace -1
  // and takes the second branch: s is 4, x is 1 and w is 0.
  if (trace > 0.0f) {
    const float s = std::sqrt(trace + 1.0f) * 2.0f;
    q.w = 0.25f * s;
    q.x = (m21 - m12) / s;
    q.y = (m02 - m20) / s;
    q.z = (m10 - m01) / s;
  } else if (m00 > m11 && m00 > m22) {
    const float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
    q.w = (m21 - m12) / s;
    q.x = 0.25f * s;
    q.y = (m01 + m10) / s;
    q.z = (m02 + m20) / s;
  } else if (m11 > m22) {
    const float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
    q.w = (m02 - m20) / s;
    q.x = (m01 + m10) / s;
    q.y = 0.25f * s;
    q.z = (m12 + m21) / s;
  } else {
    const float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
    q.w = (m10 - m01) / s;
    q.x = (m02 + m20) / s;
    q.y = (m12 + m21) / s;
    q.z = 0.25f * s;
  }
  return q;
}

}  // namespace cvmmath
