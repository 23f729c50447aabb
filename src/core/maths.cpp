/*
 * Does the float arithmetic for directions, rotations and transforms, and builds geometric tests,
 * screen projection, curve fitting, polygon triangulation and hash noise on it. Matrices are
 * stored row by row and act on column vectors, so in a product the right factor applies first; a
 * 3x4 matrix carries its translation in the last column and implies a bottom row of 0 0 0 1.
 * Nothing here keeps state between calls. Degenerate input is mostly answered with a fallback
 * value, not with an error.
 */
#include "core/maths.h"
#include "core/noisehash.h"

#include <cfloat>

#include "core/array.h"

static constexpr float kDegToRad = 0.017453292f;
static constexpr float kRadToDeg = 57.29578f;

// ---------------------------------------------------------------- vectors

Vector3 Vector3::Slerp(const Vector3& a, const Vector3& b, float t) {
  // Outside 0 to 1 the ends are returned as given, without normalising them.
  if (t <= 0.0f) return a;
  if (t >= 1.0f) return b;
  float d = Dot(a, b);
  // Rounding can push the dot product of two unit vectors slightly past 1, where acos gives NaN.
  if (d < -1.0f) d = -1.0f;
  if (d > 1.0f) d = 1.0f;
  const float theta = std::acos(d);
  // Removing from b its share along a leaves the direction at right angles to a, so the result is
  // a circle walk: cos along a, sin along u. From (1, 0, 0) to (0, 0, 1) at t = 0.5, theta is 90
  // degrees and the result (0.707, 0, 0.707).
  Vector3 u = b - a * d;
  if (u.Normalize() <= 1e-6f && d < 0.0f) {
    // Opposite vectors: no plane is given, turn about the vertical (in the
    // ground plane) rather than through the zero vector.
    const Vector3 side(-a.z, 0.0f, a.x);
    // The side vector is at right angles to a, as -a.z * a.x + a.x * a.z = 0. It vanishes when a
    // itself is vertical, and then the X axis serves.
    u = side.LengthSquared() > 1e-12f ? Vector3::Normalized(side) : Vector3(1.0f, 0.0f, 0.0f);
  }
  return Vector3::Normalized(a * std::cos(t * theta) + u * std::sin(t * theta));
}

// ---------------------------------------------------------------- quaternions

Quaternion Quaternion::Slerp(const Quaternion& a, const Quaternion& b, float t) {
  if (a == b || t <= 0.0f) return a;
  if (t >= 1.0f) return b;
  Quaternion to = b;
  float cosine = a.Dot(b);
  // q and -q are the same rotation; flipping one end when the dot product is negative takes the
  // shorter way round. It also keeps the cosine at 0 or above for the acos below.
  if (cosine < 0.0f) {
    to = -b;
    cosine = -cosine;
  }
  float wa, wb;
  // From 0.9 up (less than about 26 degrees apart) linear weights are close enough, and they avoid
  // dividing by a sine that goes to zero as the ends meet.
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
  // Linear weights cut across the arc and give a length below 1, so the result must be brought
  // back to unit length.
  r.Normalize();
  return r;
}

// Cheaper than Slerp: it takes the same shorter way, but the turning speed varies along it. t is
// not clamped, so values outside 0 to 1 extrapolate.
Quaternion Quaternion::Lerp(const Quaternion& a, const Quaternion& b, float t) {
  const Quaternion to = a.Dot(b) < 0.0f ? -b : b;
  const float s = 1.0f - t;
  Quaternion r(a.x * s + to.x * t, a.y * s + to.y * t, a.z * s + to.z * t, a.w * s + to.w * t);
  r.Normalize();
  return r;
}

// Expects a pure rotation without scale. Each branch derives one component from the diagonal, with
// s four times that component, and divides the others by s. The branches pick a component that is
// at least 0.5 in size, so s never comes near zero. The identity has trace 3, which gives s = 4
// and w = 1.
void Quaternion::FromRotationMatrix(Quaternion& q, const Matrix3& r) {
  const float m00 = r[0], m01 = r[1], m02 = r[2];
  const float m10 = r[3], m11 = r[4], m12 = r[5];
  const float m20 = r[6], m21 = r[7], m22 = r[8];
  const float trace = m00 + m11 + m22;
  if (trace > 0.0f) {
    const float s = std::sqrt(trace + 1.0f) * 2.0f;
    q.w = 0.25f * s;
    q.x = (m21 - m12) / s;
    q.y = (m02 - m20) / s;
    q.z = (m10 - m01) / s;
  } else if (m00 > m11 && m00 > m22) {
    // Here w is small or zero, so x leads. A half turn about X has the diagonal 1, -1, -1: s = 4,
    // x = 1 and w = 0.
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
}

// Needs a unit quaternion, otherwise the matrix also scales and shears. The translation is set to
// zero. A quarter turn about Y (y = w = 0.7071) puts 1 into the first row's third entry, so the Z
// axis turns onto X.
void Quaternion::ToMatrix(const Quaternion& q, Matrix3x4& out) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  out = {{1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * (x * y - w * z), 2.0f * (x * z + w * y), 0.0f,
          2.0f * (x * y + w * z), 1.0f - 2.0f * x * x - 2.0f * z * z, 2.0f * (y * z - w * x), 0.0f,
          2.0f * (x * z - w * y), 2.0f * (y * z + w * x), 1.0f - 2.0f * x * x - 2.0f * y * y, 0.0f}};
}

// The translation is dropped, and the 3x3 part must be free of scale.
Quaternion Quaternion::FromMatrix(const Matrix3x4& m) { return FromRotationMatrix(m.GetRotation()); }

// ---------------------------------------------------------------- Matrix3

static void EulerRows(float a, float b, float c, float out[9]) {
  // The rows are the product X(a) * Y(b) * Z(c) of turns in degrees, so a column vector is turned
  // about Z first and about X last. GetEulerAnglesDegrees reads these very entries back, so the
  // two must change together.
  const float ra = a * kDegToRad, rb = b * kDegToRad, rc = c * kDegToRad;
  const float sa = std::sin(ra), ca = std::cos(ra);
  const float sb = std::sin(rb), cb = std::cos(rb);
  const float sc = std::sin(rc), cc = std::cos(rc);
  out[0] = cb * cc;
  out[1] = -cb * sc;
  out[2] = sb;
  out[3] = sa * sb * cc + ca * sc;
  out[4] = ca * cc - sa * sb * sc;
  out[5] = -sa * cb;
  out[6] = sa * sc - ca * sb * cc;
  out[7] = ca * sb * sc + sa * cc;
  out[8] = ca * cb;
}

void Matrix3::SetFromEulerAngles(float a, float b, float c) { EulerRows(a, b, c, m); }

Vector3 Matrix3::GetEulerAnglesDegrees() const {
  // m[2] is sin b, so k is the size of cos b. The clamp keeps a sine rounded past 1 from giving
  // the root of a negative number.
  const float k2 = 1.0f - m[2] * m[2];
  const float k = std::sqrt(k2 > 0.0f ? k2 : 0.0f);
  if (k > 1.1920929e-7f) {
    // k is positive, so b comes back between -90 and 90. Angles set with b outside that range
    // return as another triple for the same rotation: (0, 120, 0) gives b = 60 with half turns for
    // a and c.
    return {std::atan2(-m[5], m[8]) * kRadToDeg, std::atan2(m[2], k) * kRadToDeg,
            std::atan2(-m[1], m[0]) * kRadToDeg};
  }
  // At b = 90 the rows hold a + c, at b = -90 they hold c - a: the sign of
  // m[3] flips there, or the angles would not rebuild the same rotation.
  if (m[2] < 0.0f) return {std::atan2(-m[3], m[4]) * kRadToDeg, -90.0f, 0.0f};
  // Only the sum of a and c can be recovered here, so c is set to 0 and a takes it all: a = 30, c
  // = 20 come back as 50 and 0.
  return {std::atan2(m[3], m[4]) * kRadToDeg, 90.0f, 0.0f};
}

// The columns are side, corrected up and forward. f must have unit length; up may lean and have
// another length, but must not be parallel to f, or the cross product gives no side. Forward (0,
// 0, 1) with up (0, 1, 0) gives the identity.
Matrix3 Matrix3::FromForwardUp(const Vector3& f, const Vector3& up) {
  const Vector3 s = Vector3::Normalized(Cross(up, f));
  const Vector3 t = Cross(f, s);
  return {{s.x, t.x, f.x, s.y, t.y, f.y, s.z, t.z, f.z}};
}

Matrix3 Matrix3::operator*(const Matrix3& o) const {
  Matrix3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r.m[3 * i + j] = m[3 * i] * o.m[j] + m[3 * i + 1] * o.m[3 + j] + m[3 * i + 2] * o.m[6 + j];
  return r;
}

// ---------------------------------------------------------------- Matrix3x4

Matrix3x4 Matrix3x4::Multiply(const Matrix3x4& a, const Matrix3x4& b) {
  Matrix3x4 r;
  for (int i = 0; i < 3; ++i) {
    const float* ra = a.m + 4 * i;
    for (int j = 0; j < 4; ++j) r.m[4 * i + j] = ra[0] * b.m[j] + ra[1] * b.m[4 + j] + ra[2] * b.m[8 + j];
    // b's translation has been turned by the 3x3 part of a; a's own translation joins only the
    // last column, because the implied bottom row of b is 0 0 0 1.
    r.m[4 * i + 3] += ra[3];
  }
  return r;
}

Matrix3x4 Matrix3x4::FromRotationTranslation(const Matrix3& r, const Vector3& t) {
  return {{r[0], r[1], r[2], t.x, r[3], r[4], r[5], t.y, r[6], r[7], r[8], t.z}};
}

// Inverts by cofactors instead of transposing, so scale and shear are undone too. A matrix that
// cannot be inverted comes back unchanged, with no sign of it to the caller.
Matrix3x4 Matrix3x4::Inverse(const Matrix3x4& a) {
  const float* m = a.m;
  // Cofactors of the 3x3 part.
  const float c00 = m[5] * m[10] - m[6] * m[9];
  const float c01 = m[6] * m[8] - m[4] * m[10];
  const float c02 = m[4] * m[9] - m[5] * m[8];
  const float det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  // The limit applies to the determinant, which grows with the cube of a uniform scale: a scale
  // below about 0.00002 already counts as singular.
  if (std::fabs(det) < 1e-14f) return a;
  const float inv = 1.0f / det;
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
  for (int i = 0; i < 3; ++i)
    r.m[4 * i + 3] = -(r.m[4 * i] * m[3] + r.m[4 * i + 1] * m[7] + r.m[4 * i + 2] * m[11]);
  return r;
}

// ---------------------------------------------------------------- Matrix4

Matrix4 Matrix4::Multiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[4 * i + j] = a.m[4 * i] * b.m[j] + a.m[4 * i + 1] * b.m[4 + j] + a.m[4 * i + 2] * b.m[8 + j] +
                       a.m[4 * i + 3] * b.m[12 + j];
  return r;
}

// General inverse for projections as well: inv collects the transposed cofactors, which are then
// divided by the determinant. As with Matrix3x4, a singular matrix is returned unchanged.
Matrix4 Matrix4::Inverse(const Matrix4& a) {
  const float* m = a.m;
  float inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // The first row of a times the first column of inv gives the determinant, so no further products
  // are needed.
  const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  if (std::fabs(det) < 1e-14f) return a;
  const float s = 1.0f / det;
  Matrix4 r;
  for (int i = 0; i < 16; ++i) r.m[i] = inv[i] * s;
  return r;
}

// Maps the box to -1 to 1 on each axis for an eye looking along -Z: z = -zNear goes to -1 and z =
// -zFar to 1. With left 0 and right 800, x = 800 gives 2 - 1 = 1. Opposite sides must differ, as
// their difference is a divisor.
void Matrix4::SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar) {
  for (float& v : m) v = 0.0f;
  m[0] = 2.0f / (right - left);
  m[5] = 2.0f / (top - bottom);
  m[10] = -2.0f / (zFar - zNear);
  m[15] = 1.0f;
  m[3] = -(right + left) / (right - left);
  m[7] = -(top + bottom) / (top - bottom);
  m[11] = -(zFar + zNear) / (zFar - zNear);
}

// The half sizes are measured on the near plane, and the view is centred on the axis. With zNear 1
// and zFar 3, m[10] is -2 and m[11] is -3: z = -1 gives (2 - 3) / 1 = -1, and z = -3 gives (6 - 3)
// / 3 = 1.
void Matrix4::SetPerspective(float halfWidth, float halfHeight, float zNear, float zFar) {
  for (float& v : m) v = 0.0f;
  m[0] = zNear / halfWidth;
  m[5] = zNear / halfHeight;
  m[10] = -(zFar + zNear) / (zFar - zNear);
  m[11] = -2.0f * zFar * zNear / (zFar - zNear);
  // Makes w equal to -z, the distance in front of the eye, so the later division by w shrinks what
  // is far away.
  m[14] = -1.0f;
}

void Matrix4::SetFromEulerAngles(float a, float b, float c) {
  float r[9];
  EulerRows(a, b, c, r);
  const float rows[16] = {r[0], r[1], r[2], 0, r[3], r[4], r[5], 0, r[6], r[7], r[8], 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) m[i] = rows[i];
}

// ---------------------------------------------------------------- geometric tests

// Half-open crossing test of one edge (i to j) in the plane (u, v). A
// horizontal edge never passes the range test, so no 0/0.
static inline bool EdgeCrosses(float u, float v, float ui, float vi, float uj, float vj) {
  // An edge owns its lower end but not its upper one, so a ray towards +u through a vertex where
  // the outline passes on upwards counts one crossing, not two. For the edge (0, 0) to (2, 2) and
  // the point (0.5, 1), the crossing lies at u = 1 and counts.
  if ((vi <= v && v < vj) || (vj <= v && v < vi)) return u < (v - vi) * (uj - ui) / (vj - vi) + ui;
  return false;
}

// Odd number of crossings means inside, for either winding and for concave outlines; y is ignored.
// Of a square from 0 to 1, the border x = 0 belongs to it and x = 1 does not, so neighbouring
// polygons do not both claim a point. With count 0 the answer is false.
bool Math_PointInPolygonXZ(const Vector3& p, const Vector3* v, int count) {
  bool inside = false;
  for (int i = 0, j = count - 1; i < count; j = i++)
    if (EdgeCrosses(p.x, p.z, v[i].x, v[i].z, v[j].x, v[j].z)) inside = !inside;
  return inside;
}

bool Math_PointInPolygon2D(const Vector2& p, const Vector2* v, int count) {
  bool inside = false;
  for (int i = 0, j = count - 1; i < count; j = i++) {
    if (v[i].y == v[j].y) continue;
    if (EdgeCrosses(p.x, p.y, v[i].x, v[i].y, v[j].x, v[j].y)) inside = !inside;
  }
  return inside;
}

bool Math_SegmentIntersectsRect(const Vector2& start, const Vector2& end, const Vector2& rectMin,
                                const Vector2& rectMax) {
  // The part of the segment still inside is kept as a range of t, from 0 at the start to 1 at the
  // end, and each axis narrows it.
  float tNear = 0.0f, tFar = 1.0f;
  for (int axis = 0; axis < 2; ++axis) {
    const float s = start[axis];
    const float d = end[axis] - s;
    // The segment does not move along this axis: dividing would give 0/0 or infinity, so its fixed
    // coordinate decides. A segment of zero length ends up as a point-in-rectangle test.
    if (d == 0.0f) {
      if (s < rectMin[axis] || s > rectMax[axis]) return false;
      continue;
    }
    float t1 = (rectMin[axis] - s) / d;
    float t2 = (rectMax[axis] - s) / d;
    if (t1 > t2) {
      const float tmp = t1;
      t1 = t2;
      t2 = tmp;
    }
    if (t1 > tNear) tNear = t1;
    if (t2 < tFar) tFar = t2;
  }
  // With tFar > 0, a segment that touches the rectangle only at its start and leads away is no
  // hit: from x = 1 to x = 2 against 0 to 1 gives tFar = 0. The reverse segment, ending on the
  // border, is one.
  return tFar >= tNear && tFar > 0.0f;
}

bool Math_RayIntersectsOBB(const Vector3& origin, const Vector3& direction, const Vector3& localMin,
                           const Vector3& localMax, const Vector3& boxPosition, const Matrix3& boxRotation,
                           float* outDistance) {
  // Moves the ray into the box's own axes, where the box is a plain min/max box. The transpose
  // undoes the rotation only if boxRotation has no scale.
  const Vector3 o = boxRotation.TransposeMultiply(origin - boxPosition);
  const Vector3 d = boxRotation.TransposeMultiply(direction);
  float tNear = -FLT_MAX, tFar = FLT_MAX;
  for (int axis = 0; axis < 3; ++axis) {
    if (d[axis] == 0.0f) {
      // Parallel to this slab: inside it or never.
      if (o[axis] < localMin[axis] || o[axis] > localMax[axis]) return false;
      continue;
    }
    float t1 = (localMin[axis] - o[axis]) / d[axis];
    float t2 = (localMax[axis] - o[axis]) / d[axis];
    if (t1 > t2) {
      const float tmp = t1;
      t1 = t2;
      t2 = tmp;
    }
    if (t1 > tNear) tNear = t1;
    if (t2 < tFar) tFar = t2;
  }
  // A negative tNear means the origin is inside or past the box, so the exit is reported. Along X
  // from -5 against -1 to 1 the range is 4 to 6 and the distance 4; from the centre it is 1. The
  // unit is the length of direction. A miss that gets this far also writes the value; a parallel
  // miss above leaves it alone.
  if (outDistance) *outDistance = tNear < 0.0f ? tFar : tNear;
  // When the whole box lies behind the origin, tFar is negative and the test fails.
  return tFar >= (tNear > 0.0f ? tNear : 0.0f);
}

void Math_ComputeAABB(const Vector3* points, int count, Vector3& outMin, Vector3& outMax) {
  // No points leave the outputs as they were, so the caller must have set them.
  if (count <= 0) return;
  // The start values are 2^32 and its negative, so coordinates must stay within that range for the
  // bounds to follow them.
  Vector3 lo(4294967296.0f, 4294967296.0f, 4294967296.0f);
  Vector3 hi(-4294967296.0f, -4294967296.0f, -4294967296.0f);
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < 3; ++k) {
      if (points[i][k] < lo[k]) lo[k] = points[i][k];
      if (points[i][k] > hi[k]) hi[k] = points[i][k];
    }
  }
  outMin = lo;
  outMax = hi;
}

void Math_TransformAABB(const Vector3& min, const Vector3& max, const Matrix3x4& m, Vector3& outMin,
                        Vector3& outMax) {
  // Each matrix entry adds its smaller product to the low bound and its larger one to the high
  // bound, which gives the bounds of all eight turned corners without visiting them. An entry of
  // -2 on the range 1 to 3 adds -6 to lo and -2 to hi. The outputs are written last, so they may
  // be the input vectors.
  Vector3 lo = m.GetTranslation(), hi = lo;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const float a = m.m[4 * i + j] * min[j];
      const float b = m.m[4 * i + j] * max[j];
      if (a < b) {
        lo[i] += a;
        hi[i] += b;
      } else {
        lo[i] += b;
        hi[i] += a;
      }
    }
  }
  outMin = lo;
  outMax = hi;
}

// A plane is four floats, normal then distance, and its selector has one bit per axis: set takes
// cornerA, clear takes cornerB. To reject only boxes wholly outside, the selector must pick the
// corner farthest along the normal. True can still be returned for a box outside near the planes'
// edges.
bool Math_AABBIntersectsPlanes4(const Vector3& cornerA, const Vector3& cornerB, const float* planes,
                                const uint8_t* selectors) {
  // All four planes without early exits: culling sees a mix of boxes, and
  // mispredicted exits cost more than the arithmetic.
  bool inside = true;
  for (int i = 0; i < 4; ++i) {
    const float* p = planes + 4 * i;
    const uint8_t s = selectors[i];
    const float x = (s & 1) ? cornerA.x : cornerB.x;
    const float y = (s & 2) ? cornerA.y : cornerB.y;
    const float z = (s & 4) ? cornerA.z : cornerB.z;
    // For the plane (1, 0, 0, -5), x = 4 is outside because 4 < 5, while x = 5 touches and stays
    // in.
    inside &= !(p[0] * x + p[1] * y + p[2] * z < -p[3]);
  }
  return inside;
}

// ---------------------------------------------------------------- screen helpers

Vector3 Math_UnprojectScreenPoint(const Matrix4& P, float screenX, float screenY, const Matrix3x4& view,
                                  const int32_t* viewport) {
  // Maps the viewport (x, y, width, height) to -1 to 1: pixel 400 of 800 from 0 gives 0. Screen y
  // must grow in the same direction as the projection's y.
  const float nx = 2.0f * (screenX - float(viewport[0])) / float(viewport[2]) - 1.0f;
  const float ny = 2.0f * (screenY - float(viewport[1])) / float(viewport[3]) - 1.0f;
  Vector3 v;
  if (P[14] != 0.0f) {
    // Perspective: the inverse in closed form. P^-1 (x, y, 1, 1) is
    // (x / m0, y / m5, -1, (1 + m10) / m11).
    const float w = (1.0f + P[10]) / P[11];
    // This is the point on the far plane, and the short form holds for a centred matrix as
    // SetPerspective makes it. With zNear 1 and zFar 3, w = (1 - 2) / -3 = 1/3, so z = -3.
    v = Vector3(nx / P[0] / w, ny / P[5] / w, -1.0f / w);
  } else {
    const Matrix4 inv = Matrix4::Inverse(P);
    const float w = inv[12] * nx + inv[13] * ny + inv[14] + inv[15];
    v = Vector3((inv[0] * nx + inv[1] * ny + inv[2] + inv[3]) / w, (inv[4] * nx + inv[5] * ny + inv[6] + inv[7]) / w,
                (inv[8] * nx + inv[9] * ny + inv[10] + inv[11]) / w);
  }
  // Takes the point from view space back to world space; the transpose is the inverse only for a
  // view without scale.
  return view.GetRotation().TransposeMultiply(v - view.GetTranslation());
}

// Clamped before truncation: a corner near the eye plane may project far
// outside any int range.
static inline int32_t ScreenCoord(float v) {
  // Written as a negated comparison so that NaN lands here too; converting NaN or an out-of-range
  // float to int is undefined.
  if (!(v > -1e8f)) return -100000000;
  if (v > 1e8f) return 100000000;
  return int32_t(v);
}

bool Math_ProjectBoxToScreenRect(const Matrix4& a, const Matrix4& b, const Vector3& boxMin, const Vector3& boxMax,
                                 float nearOffset, const int32_t* viewport, int32_t* outRect) {
  // b is applied to the corners first, then a, so the view belongs in b and the projection in a.
  const Matrix4 M = Matrix4::Multiply(a, b);
  int32_t minX = 99999, minY = 99999, maxX = -99999, maxY = -99999;
  int behind = 0;
  for (int c = 0; c < 8; ++c) {
    const float px = (c & 1) ? boxMax.x : boxMin.x;
    const float py = (c & 2) ? boxMax.y : boxMin.y;
    const float pz = (c & 4) ? boxMax.z : boxMin.z;
    // r2 is the corner's depth before the division by w. With a SetPerspective matrix it is -zNear
    // on the near plane, so a nearOffset of zNear cuts exactly there.
    const float r2 = M[8] * px + M[9] * py + M[10] * pz + M[11];
    const float w = M[12] * px + M[13] * py + M[14] * pz + M[15];
    // At or behind the eye plane (w <= 0) a corner has no screen position either.
    if (r2 + nearOffset < 0.0f || !(w > 0.0f)) {
      ++behind;
      continue;
    }
    const float ndcX = (M[0] * px + M[1] * py + M[2] * pz + M[3]) / w;
    const float ndcY = (M[4] * px + M[5] * py + M[6] * pz + M[7]) / w;
    const int32_t sx = ScreenCoord(float(viewport[0]) + (ndcX + 1.0f) * float(viewport[2]) * 0.5f);
    const int32_t sy = ScreenCoord(float(viewport[1]) + (ndcY + 1.0f) * float(viewport[3]) * 0.5f);
    if (sx < minX) minX = sx;
    if (sx > maxX) maxX = sx;
    if (sy < minY) minY = sy;
    if (sy > maxY) maxY = sy;
  }
  // Nothing is in front: outRect stays unwritten.
  if (behind == 8) return false;
  // A box reaching behind the eye has no bounded outline from its front corners alone, so the
  // whole viewport stands in for it and the box counts as visible.
  if (behind > 0) {
    for (int i = 0; i < 4; ++i) outRect[i] = viewport[i];
    return true;
  }
  // The rectangle is x, y, width, height and is not cut to the viewport. It is written even when
  // the overlap test below returns false; touching borders count as overlap.
  outRect[0] = minX;
  outRect[1] = minY;
  outRect[2] = maxX - minX;
  outRect[3] = maxY - minY;
  return maxX >= viewport[0] && minX <= viewport[0] + viewport[2] && maxY >= viewport[1] &&
         minY <= viewport[1] + viewport[3];
}

// ---------------------------------------------------------------- curves

void Math_SplineControlPoints2D(const Vector2& p0, const Vector2& p1, const Vector2& p2, const Vector2& p3,
                                Vector2& c0, Vector2& c1, Vector2& c2) {
  // Solves, per axis, for the first inner control points of the three Bezier pieces of a natural
  // cubic spline through p0 to p3. The equations are 2 c0 + c1 = p0 + 2 p1, c0 + 4 c1 + c2 = 4 p1
  // + 2 p2 and 2 c1 + 7 c2 = 8 p2 + p3. k is what remains after eliminating c0: 3.5 c1 + c2 = k.
  for (int i = 0; i < 2; ++i) {
    const float k = 2.0f * p2[i] + 4.0f * p1[i] - (2.0f * p1[i] + p0[i]) / 2.0f;
    // 0.5714286 is 2 / 3.5, and 0.15555556 is 1 / (7 - 2 / 3.5). For the points 0, 1, 2, 3, k is
    // 7, c2 = 15 * 0.1556 = 2.333, c1 = 1.333 and c0 = 0.333: a third of the way into each piece.
    c2[i] = (8.0f * p2[i] + p3[i] - k * 0.5714286f) * 0.15555556f;
    c1[i] = (k - c2[i]) * 0.2857143f;
    c0[i] = (2.0f * p1[i] + p0[i] - c1[i]) / 2.0f;
  }
}

// ---------------------------------------------------------------- triangulation

// Ear clipping over the plane (u, v) of the vertices.
template <typename GetUV>
static void Triangulate(int count, Array<uint16_t>& out, GetUV uv) {
  out.Reserve(3 * (count > 0 ? count : 0));
  // Cleared before the count check, so a refused polygon leaves an empty list and not the previous
  // result.
  out.Clear();
  if (count < 3 || count > 65535) return;  // indices are 16-bit

  // Sums twice the signed area, positive for a clockwise outline with u to the right and v up. The
  // unit square taken counter-clockwise gives -2, so forward is false.
  float s = 0.0f;
  for (int i = 0; i < count; ++i) {
    const Vector2 a = uv(i), b = uv((i + 1) % count);
    s += (b.y + a.y) * (b.x - a.x);
  }
  const bool forward = s >= 0.0f;

  if (count == 3) {
    // Clockwise input is emitted in reverse, so the triangles come out counter-clockwise in (u, v)
    // for either winding.
    const uint16_t order[3] = {uint16_t(forward ? 2 : 0), 1, uint16_t(forward ? 0 : 2)};
    for (uint16_t i : order) out.Add(i);
    return;
  }

  // Small polygons avoid the heap; the list holds the vertices not yet clipped, in outline order.
  uint16_t small[64];
  uint16_t* list = count <= 64 ? small : new uint16_t[size_t(count)];
  for (int i = 0; i < count; ++i) list[i] = uint16_t(i);
  int n = count;

  bool clipped = true;
  // A full pass without an ear ends the loop, so an outline that crosses itself cannot hang it;
  // the triangles found so far are kept. A simple polygon gives count - 2 triangles.
  while (clipped && n >= 3) {
    clipped = false;
    for (int i = 0; i < n; ++i) {
      const int prev = list[(i + n - 1) % n], cur = list[i], next = list[(i + 1) % n];
      const Vector2 p = uv(prev), c = uv(cur), x = uv(next);
      const float e = (x.y - c.y) * (p.x - c.x) - (x.x - c.x) * (p.y - c.y);
      // Only corners that bulge outwards can be ears. Counter-clockwise (0, 0), (1, 0), (1, 1)
      // gives e = -1 and passes. A straight corner, e = 0, is clipped too, as a flat triangle, so
      // that it cannot block the rest.
      if (!(e == 0.0f || (forward ? e > 0.0f : e < 0.0f))) continue;
      const Vector2 tri[3] = {p, c, x};
      bool empty = true;
      for (int k = 0; k < n && empty; ++k) {
        const int idx = list[k];
        // The triangle's own corners are skipped by index, since the border rule of the point test
        // could report them as inside.
        if (idx == prev || idx == cur || idx == next) continue;
        if (Math_PointInPolygon2D(uv(idx), tri, 3)) empty = false;
      }
      if (!empty) continue;
      const uint16_t a = uint16_t(forward ? next : prev), z = uint16_t(forward ? prev : next);
      out.Add(a);
      out.Add(uint16_t(cur));
      out.Add(z);
      // Closing the gap keeps the outline order that the neighbour lookups rely on.
      for (int k = i; k + 1 < n; ++k) list[k] = list[k + 1];
      --n;
      clipped = true;
      if (n < 3) break;
      --i;  // look at the corner that moved into this place
    }
  }
  if (list != small) delete[] list;
}

// Ignores y. Counter-clockwise in (x, z) means that the cross product of a triangle's first two
// edges points to -Y. The indices refer to v.
void Math_TriangulatePolygonXZ(const Vector3* v, int count, Array<uint16_t>& out) {
  Triangulate(count, out, [v](int i) { return Vector2(v[i].x, v[i].z); });
}

void Math_TriangulatePolygon2D(const Vector2* v, int count, Array<uint16_t>& out) {
  Triangulate(count, out, [v](int i) { return v[i]; });
}

// ---------------------------------------------------------------- noise

uint32_t Math_NoiseHash32(uint32_t a, uint32_t b) {
  // Relies on unsigned wrap-around. With a fixed, each step can be reversed (odd factor, shifted
  // xor), so different b never give the same hash. Changing a constant changes all noise built on
  // it.
  const uint32_t x = b - a * 1255572915u;
  const uint32_t c = (x ^ (x >> 8)) + 1759714724u;
  const uint32_t d = (c ^ (c << 8)) * 458671337u;
  return d ^ (d >> 8);
}

float Math_NoiseHash01(uint32_t a, uint32_t b) {
  // 24 bits fit a float exactly, so the result is at least 0 and stays below 1; all 32 bits could
  // round up to 1. 0x800000 gives 0.5.
  return float(Math_NoiseHash32(a, b) & 0xFFFFFFu) * (1.0f / 16777216.0f);
}
