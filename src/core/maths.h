#pragma once
// Vectors, matrices and quaternions shared by every subsystem. Plain value
// types; y is height, x and z span the ground. Matrix4 is row-major with
// column vectors: (row r, column c) at 4r + c, translation at 3, 7, 11.
// Angles are degrees at the Euler interfaces, radians everywhere else.
// Only the one-liners live here; the rest is in maths.cpp to keep this
// header cheap to include.
#include <cmath>
#include <cstdint>

template <typename T>
class Array;
struct Matrix3;
struct Matrix3x4;

struct Vector2 {
  float x = 0.0f, y = 0.0f;
  constexpr Vector2() = default;
  constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}
  Vector2 operator+(const Vector2& o) const { return {x + o.x, y + o.y}; }
  Vector2 operator-(const Vector2& o) const { return {x - o.x, y - o.y}; }
  Vector2 operator*(float s) const { return {x * s, y * s}; }
  Vector2 operator-() const { return {-x, -y}; }
  Vector2& operator+=(const Vector2& o) { x += o.x; y += o.y; return *this; }
  Vector2& operator-=(const Vector2& o) { x -= o.x; y -= o.y; return *this; }
  Vector2& operator*=(float s) { x *= s; y *= s; return *this; }
  bool operator==(const Vector2& o) const { return x == o.x && y == o.y; }
  bool operator!=(const Vector2& o) const { return !(*this == o); }
  float& operator[](int i) { return (&x)[i]; }
  float operator[](int i) const { return (&x)[i]; }
  float Length() const { return std::sqrt(x * x + y * y); }
  float LengthSquared() const { return x * x + y * y; }

  // A zero vector stays unchanged.
  void Normalize() {
    const float len = Length();
    if (len > 0.0f) x /= len, y /= len;
  }
  static Vector2 FromXYNormalized(float x, float y) {
    Vector2 v(x, y);
    v.Normalize();
    return v;
  }
  static Vector2 Normalized(const Vector2& v) { return FromXYNormalized(v.x, v.y); }
};

struct Vector3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  constexpr Vector3() = default;
  constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
  Vector3 operator-() const { return {-x, -y, -z}; }
  Vector3& operator+=(const Vector3& o) { x += o.x; y += o.y; z += o.z; return *this; }
  Vector3& operator-=(const Vector3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
  Vector3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
  bool operator==(const Vector3& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const Vector3& o) const { return !(*this == o); }
  float& operator[](int i) { return (&x)[i]; }
  float operator[](int i) const { return (&x)[i]; }
  float Length() const { return std::sqrt(x * x + y * y + z * z); }
  float LengthSquared() const { return x * x + y * y + z * z; }

  // Returns the former length; a zero vector stays unchanged and gives 0.
  float Normalize() {
    const float len = Length();
    if (len > 0.0f) x /= len, y /= len, z /= len;
    return len;
  }
  static Vector3 Normalized(const Vector3& v) {
    Vector3 r = v;
    r.Normalize();
    return r;
  }
  // Spherical interpolation of unit vectors; t <= 0 gives a, t >= 1 gives b.
  static Vector3 Slerp(const Vector3& a, const Vector3& b, float t);
};

inline float Dot(const Vector2& a, const Vector2& b) { return a.x * b.x + a.y * b.y; }
inline float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector3 Cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Distance(const Vector2& a, const Vector2& b) { return (a - b).Length(); }
inline float Distance(const Vector3& a, const Vector3& b) { return (a - b).Length(); }

struct Quaternion {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
  constexpr Quaternion() = default;
  constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  bool operator==(const Quaternion& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
  bool operator!=(const Quaternion& o) const { return !(*this == o); }
  Quaternion operator-() const { return {-x, -y, -z, -w}; }
  float Dot(const Quaternion& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
  float Length() const { return std::sqrt(x * x + y * y + z * z + w * w); }
  // Left unchanged when the length is 0.
  void Normalize() {
    const float len = Length();
    if (len > 0.0f) x /= len, y /= len, z /= len, w /= len;
  }

  // Equal inputs or t <= 0: a; t >= 1: b; the shorter arc; normalised.
  static Quaternion Slerp(const Quaternion& a, const Quaternion& b, float t);
  // a(1 - t) + b t on the shorter arc, normalised.
  static Quaternion Lerp(const Quaternion& a, const Quaternion& b, float t);
  // The unit quaternion of a rotation matrix.
  static void FromRotationMatrix(Quaternion& out, const Matrix3& m);
  static Quaternion FromRotationMatrix(const Matrix3& m) {
    Quaternion q;
    FromRotationMatrix(q, m);
    return q;
  }
  // The rotation part of a 3x4 matrix from a unit quaternion, translation zero.
  static void ToMatrix(const Quaternion& q, Matrix3x4& out);
  // The quaternion of a 3x4 matrix's rotation part (as FromRotationMatrix).
  static Quaternion FromMatrix(const Matrix3x4& m);
};

// 3x3, row-major.
struct Matrix3 {
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float& operator[](int i) { return m[i]; }
  float operator[](int i) const { return m[i]; }

  void SetIdentity() { *this = Matrix3(); }
  // R = Rx(a) * Ry(b) * Rz(c), angles in degrees.
  void SetFromEulerAngles(float a, float b, float c);
  void SetFromEulerAngles(const Vector3& angles) { SetFromEulerAngles(angles.x, angles.y, angles.z); }
  // The inverse of SetFromEulerAngles; at b = +-90 degrees c is 0.
  Vector3 GetEulerAnglesDegrees() const;
  // Columns s = normalise(up x forward), forward x s, forward (not normalised).
  static Matrix3 FromForwardUp(const Vector3& forward, const Vector3& up);

  Matrix3 Transposed() const { return {{m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}}; }
  Vector3 operator*(const Vector3& v) const {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
  }
  // Transposed times v (the inverse rotation for an orthonormal matrix).
  Vector3 TransposeMultiply(const Vector3& v) const {
    return {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
            m[2] * v.x + m[5] * v.y + m[8] * v.z};
  }
  Matrix3 operator*(const Matrix3& o) const;
};

// Three rows of four: rotation/scale in the first three columns, translation in the fourth.
struct Matrix3x4 {
  float m[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  float& operator[](int i) { return m[i]; }
  float operator[](int i) const { return m[i]; }

  void SetIdentity() { *this = Matrix3x4(); }
  // The affine product a x b (bottom rows taken as 0, 0, 0, 1).
  static Matrix3x4 Multiply(const Matrix3x4& a, const Matrix3x4& b);
  static Matrix3x4 FromRotationTranslation(const Matrix3& rotation, const Vector3& translation);
  // By cofactors; the input unchanged when |det| < 1e-14.
  static Matrix3x4 Inverse(const Matrix3x4& a);

  Matrix3 GetRotation() const { return {{m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]}}; }
  Vector3 GetTranslation() const { return {m[3], m[7], m[11]}; }
  void SetTranslation(const Vector3& t) { m[3] = t.x, m[7] = t.y, m[11] = t.z; }
  Vector3 TransformPoint(const Vector3& p) const {
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
            m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
  }
  Vector3 TransformVector(const Vector3& v) const {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[4] * v.x + m[5] * v.y + m[6] * v.z,
            m[8] * v.x + m[9] * v.y + m[10] * v.z};
  }
  Matrix3x4 operator*(const Matrix3x4& o) const { return Multiply(*this, o); }
};

// 4x4, row-major, column vectors.
struct Matrix4 {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float& operator[](int i) { return m[i]; }
  float operator[](int i) const { return m[i]; }

  void SetIdentity() { *this = Matrix4(); }
  // out = a x b: row i of a times the columns of b.
  static Matrix4 Multiply(const Matrix4& a, const Matrix4& b);
  // By cofactors; the input unchanged when |det| < 1e-14.
  static Matrix4 Inverse(const Matrix4& a);
  // Identity with the translation at 3, 7, 11.
  void SetTranslation(const Vector3& t) { SetTranslationXYZ(t.x, t.y, t.z); }
  void SetTranslationXYZ(float x, float y, float z) {
    SetIdentity();
    m[3] = x, m[7] = y, m[11] = z;
  }
  // OpenGL clip conventions.
  void SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar);
  // Half extents of the view at the near plane.
  void SetPerspective(float halfWidth, float halfHeight, float zNear, float zFar);
  // Rx(a) * Ry(b) * Rz(c) in degrees, zero translation.
  void SetFromEulerAngles(float a, float b, float c);
  void SetFromEulerAngles(const Vector3& angles) { SetFromEulerAngles(angles.x, angles.y, angles.z); }
  Matrix4 operator*(const Matrix4& o) const { return Multiply(*this, o); }
};

// Even-odd crossing rule with half-open edges: a point on a shared edge or
// vertex belongs to exactly one of two neighbouring polygons.
bool Math_PointInPolygonXZ(const Vector3& point, const Vector3* vertices, int count);
bool Math_PointInPolygon2D(const Vector2& point, const Vector2* vertices, int count);
// Slab clipping of the segment's [0, 1] against the rectangle.
bool Math_SegmentIntersectsRect(const Vector2& start, const Vector2& end, const Vector2& rectMin,
                                const Vector2& rectMax);
// Ray against a box given by local bounds, position and rotation. The
// distance (when asked) is t near, or t far when the origin is inside.
bool Math_RayIntersectsOBB(const Vector3& origin, const Vector3& direction, const Vector3& localMin,
                           const Vector3& localMax, const Vector3& boxPosition, const Matrix3& boxRotation,
                           float* outDistance);
// Bounds of the points; a count of 0 leaves the outputs untouched.
void Math_ComputeAABB(const Vector3* points, int count, Vector3& outMin, Vector3& outMax);
void Math_TransformAABB(const Vector3& min, const Vector3& max, const Matrix3x4& m, Vector3& outMin,
                        Vector3& outMax);
// planes: four (a, b, c, d) in a row. Selector bit 0 takes x from cornerA
// (else from cornerB), bit 1 y, bit 2 z. False as soon as the chosen corner
// lies behind a plane.
bool Math_AABBIntersectsPlanes4(const Vector3& cornerA, const Vector3& cornerB, const float* planes,
                                const uint8_t* selectors);

// viewport: x, y, width, height. The world point under the screen point on the far plane.
Vector3 Math_UnprojectScreenPoint(const Matrix4& projection, float screenX, float screenY,
                                  const Matrix3x4& view, const int32_t* viewport);
// The screen rectangle (x, y, width, height) of a box through a x b. False
// when every corner is behind or the box misses the viewport; the viewport
// itself when only some corners are behind.
bool Math_ProjectBoxToScreenRect(const Matrix4& a, const Matrix4& b, const Vector3& boxMin, const Vector3& boxMax,
                                 float nearOffset, const int32_t* viewport, int32_t* outRect);

// First control points of the three cubic Bezier segments of a smooth curve
// through four points.
void Math_SplineControlPoints2D(const Vector2& p0, const Vector2& p1, const Vector2& p2, const Vector2& p3,
                                Vector2& c0, Vector2& c1, Vector2& c2);

// Ear clipping into 3 indices per triangle. A non-simple polygon yields
// fewer triangles; more than 65,535 vertices yield none.
void Math_TriangulatePolygonXZ(const Vector3* vertices, int count, Array<uint16_t>& outIndices);
void Math_TriangulatePolygon2D(const Vector2* vertices, int count, Array<uint16_t>& outIndices);

// Stateless hash of two counters to [0, 1).
float Math_NoiseHash01(uint32_t a, uint32_t b);
