/*
 * Supplies the float vectors with their component-wise arithmetic, products and lengths, and the
 * quaternion and matrix records, which here only store, index or compare their values. Default
 * objects are ready to use: vectors start at zero, quaternions and matrices at identity.
 * Comparisons are exact, without a tolerance, and no index is range-checked.
 */
#pragma once
// Vectors, matrices and quaternions shared by every subsystem. Plain value
// types; y is height, x and z span the ground. Matrix4 is row-major with
// column vectors: (row r, column c) at 4r + c, translation at 3, 7, 11.
#include <cmath>
#include <cstdint>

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
  // Exact per component: -0 equals 0, and a vector holding a NaN is unequal even to itself.
  bool operator==(const Vector2& o) const { return x == o.x && y == o.y; }
  bool operator!=(const Vector2& o) const { return !(*this == o); }
  float Length() const { return std::sqrt(x * x + y * y); }
  // Saves the square root; compare it with a squared limit. (3, 4) has length 5 and squared length
  // 25.
  float LengthSquared() const { return x * x + y * y; }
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
  // 0, 1, 2 give x, y, z by stepping on from x, so the members must stay in this order.
  float& operator[](int i) { return (&x)[i]; }
  float operator[](int i) const { return (&x)[i]; }
  float Length() const { return std::sqrt(x * x + y * y + z * z); }
  float LengthSquared() const { return x * x + y * y + z * z; }
};

inline float Dot(const Vector2& a, const Vector2& b) { return a.x * b.x + a.y * b.y; }
// Positive when the vectors point the same way, 0 when perpendicular, negative when opposed; for
// unit vectors it is the cosine of the angle.
inline float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The order matters: swapping a and b flips the sign. (1, 0, 0) with (0, 1, 0) gives (0, 0, 1),
// while x with z gives (0, -1, 0), which points down.
inline Vector3 Cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Height counts too; for a distance along the ground, give both points the same y.
inline float Distance(const Vector3& a, const Vector3& b) { return (a - b).Length(); }

// The real part w comes last, in the constructor too. Equality compares components, so q and its
// negation differ although they describe the same rotation.
struct Quaternion {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
  constexpr Quaternion() = default;
  constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  bool operator==(const Quaternion& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
  bool operator!=(const Quaternion& o) const { return !(*this == o); }
};

// 3x3, row-major.
struct Matrix3 {
  // Row r, column c is at 3r + c: index 5 is row 1, column 2.
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float& operator[](int i) { return m[i]; }
  float operator[](int i) const { return m[i]; }
};

// Three rows of four: rotation/scale in the first three columns, translation in the fourth.
struct Matrix3x4 {
  // Indexed 4r + c like Matrix4, so these are its first twelve elements; the missing last row is
  // understood as 0, 0, 0, 1.
  float m[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  float& operator[](int i) { return m[i]; }
  float operator[](int i) const { return m[i]; }
};

// 4x4, row-major, column vectors.
struct Matrix4 {
  // Index 6 is row 1, column 2. OpenGL by default reads matrices column by column, so one passed
  // there needs transposing.
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float& operator[](int i) { return m[i]; }
  float operator[](int i) const { return m[i]; }
};
