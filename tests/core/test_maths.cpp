// Vectors, matrices, quaternions, geometric tests, screen helpers, curves,
// triangulation and the noise hash.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/array.h"
#include "core/maths.h"

namespace {
// Rounded to float, so cos of kPi / 2 comes out near -4e-8 instead of 0. Expectations built from
// it therefore need a tolerance, not exact equality.
constexpr float kPi = 3.14159265f;

// Uses the non-fatal EXPECT_NEAR, so one wrong component still lets the other two be reported. An
// eps of 0 demands exact equality.
void ExpectNear(const Vector3& a, const Vector3& b, float eps, const std::string& what = "") {
  EXPECT_NEAR(a.x, b.x, eps) << what;
  EXPECT_NEAR(a.y, b.y, eps) << what;
  EXPECT_NEAR(a.z, b.z, eps) << what;
}

// Compares the first n floats of two flat arrays: 9 for a Matrix3, 12 for a Matrix3x4, 16 for a
// Matrix4. Both arrays must hold at least n elements, as nothing here checks their length.
void ExpectMatrixNear(const float* a, const float* b, int n, float eps, const std::string& what = "") {
  for (int i = 0; i < n; ++i) EXPECT_NEAR(a[i], b[i], eps) << what << " element " << i;
}

// Rotates v by the unit quaternion q (q v q*).
Vector3 Rotate(const Quaternion& q, const Vector3& v) {
  // Expands q v q* into two cross products: with t = 2 (u x v), the result is v + w t + u x t. The
  // shortcut holds for a unit quaternion; another length would not give a pure rotation, which is
  // why the callers check Length() first.
  const Vector3 u(q.x, q.y, q.z);
  const Vector3 t = Cross(u, v) * 2.0f;
  return v + t * q.w + Cross(u, t);
}

// Builds the reference rotations by hand, row by row, for column vectors, so the library's Euler
// code is not compared with itself. Axis 0 is x, 1 is y and any other value is z. For axis 1 and
// 90 degrees, c = 0 and s = 1, so (1, 0, 0) goes to (0, 0, -1).
Matrix3 AxisRotation(int axis, float degrees) {
  const float r = degrees * kPi / 180.0f, c = std::cos(r), s = std::sin(r);
  if (axis == 0) return {{1, 0, 0, 0, c, -s, 0, s, c}};
  if (axis == 1) return {{c, 0, s, 0, 1, 0, -s, 0, c}};
  return {{c, -s, 0, s, c, 0, 0, 0, 1}};
}

// Signed area in the (u, v) plane of the triangle a, b, c.
float TriangleArea(const Vector2& a, const Vector2& b, const Vector2& c) {
  // Positive when a, b, c turn counterclockwise with u to the right and v up: (0,0), (1,0), (0,1)
  // gives 0.5. Swapping two corners flips the sign, and collinear corners give 0.
  return 0.5f * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

// Shoelace sum over the edges; the modulo joins the last vertex back to the first. The absolute
// value makes the winding irrelevant. For the L below the edge terms are 0, 2, 1, 1, 2, 0, so the
// area is 3. It holds for polygons that do not cross themselves.
float PolygonArea(const std::vector<Vector2>& p) {
  float s = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Vector2& a = p[i];
    const Vector2& b = p[(i + 1) % p.size()];
    s += a.x * b.y - b.x * a.y;
  }
  return std::fabs(0.5f * s);
}

}  // namespace

// ---------------------------------------------------------------- vectors

TEST(Vectors, NormalizeAndNormalized) {
  Vector3 v(3, 0, 4);
  // Normalize returns the length from before the change. 3, 0, 4 gives exactly 5, while 0.6 and
  // 0.8 have no exact float form and so get the looser comparison.
  EXPECT_EQ(v.Normalize(), 5.0f);
  EXPECT_FLOAT_EQ(v.x, 0.6f);
  EXPECT_EQ(v.y, 0.0f);
  EXPECT_FLOAT_EQ(v.z, 0.8f);
  Vector3 zero;
  // A zero vector must stay zero and report length 0; dividing by the length would fill it with
  // NaN.
  EXPECT_EQ(zero.Normalize(), 0.0f);
  EXPECT_EQ(zero, Vector3(0, 0, 0));
  EXPECT_EQ(Vector3::Normalized(Vector3()), Vector3());
  // The tolerance of 0 is fair here: the length is exactly 2 and -2 / 2 is exactly -1.
  ExpectNear(Vector3::Normalized(Vector3(0, -2, 0)), Vector3(0, -1, 0), 0);

  Vector2 w(0, 0);
  w.Normalize();
  EXPECT_EQ(w, Vector2(0, 0));
  const Vector2 f = Vector2::FromXYNormalized(-6, 8);
  EXPECT_FLOAT_EQ(f.x, -0.6f);
  EXPECT_FLOAT_EQ(f.y, 0.8f);
  EXPECT_EQ(Vector2::FromXYNormalized(0, 0), Vector2(0, 0));
  EXPECT_EQ(Vector2::Normalized(Vector2(0, 5)), Vector2(0, 1));
}

TEST(Vectors, SlerpOfUnitVectors) {
  const Vector3 x(1, 0, 0), z(0, 0, 1);
  EXPECT_EQ(Vector3::Slerp(x, z, 0.0f), x);
  // A t outside 0 to 1 is held at the nearer end, and the end vectors come back exactly, not
  // through the sine weights.
  EXPECT_EQ(Vector3::Slerp(x, z, -1.0f), x);
  EXPECT_EQ(Vector3::Slerp(x, z, 1.0f), z);
  EXPECT_EQ(Vector3::Slerp(x, z, 2.0f), z);
  const float h = std::sqrt(0.5f);
  ExpectNear(Vector3::Slerp(x, z, 0.5f), Vector3(h, 0, h), 1e-6f);
  const Vector3 third = Vector3::Slerp(x, z, 1.0f / 3.0f);  // 30 degrees
  ExpectNear(third, Vector3(std::cos(kPi / 6), 0, std::sin(kPi / 6)), 1e-6f);

  // Opposite vectors turn about a perpendicular instead of shrinking to zero.
  for (float t : {0.25f, 0.5f, 0.75f}) {
    // For exactly opposite vectors the sine of the angle between them is 0, so the usual slerp
    // weights cannot be used. The half turn must still progress evenly: t = 0.25 is 45 degrees,
    // where the dot product with x is cos 45, about 0.7071.
    const Vector3 r = Vector3::Slerp(x, -x, t);
    EXPECT_NEAR(r.Length(), 1.0f, 1e-6f) << t;
    EXPECT_NEAR(r.y, 0.0f, 1e-6f) << "stays in the ground plane";
    EXPECT_NEAR(Dot(r, x), std::cos(t * kPi), 1e-5f) << t;
    // Turning about the y axis would leave this vector where it is, so a vertical pair needs a
    // different perpendicular. Which one is left open, hence the check on length alone.
    const Vector3 up(0, 1, 0);
    EXPECT_NEAR(Vector3::Slerp(up, -up, t).Length(), 1.0f, 1e-6f) << t;
  }
}

// ---------------------------------------------------------------- Euler angles

TEST(Euler, RowsAreRxRyRz) {
  // Three different angles, so a swapped axis or a changed order shows up in the elements.
  const float a = 10, b = 20, c = 30;
  Matrix3 m;
  m.SetFromEulerAngles(a, b, c);
  // With column vectors the rightmost factor acts first: a point is turned about z, then y, then
  // x.
  const Matrix3 expected = AxisRotation(0, a) * AxisRotation(1, b) * AxisRotation(2, c);
  ExpectMatrixNear(m.m, expected.m, 9, 1e-6f);

  Matrix4 m4;
  m4.m[3] = 5;  // overwritten: zero translation
  m4.SetFromEulerAngles(Vector3(a, b, c));
  // The 3x3 part must equal the Matrix3 result exactly. Row r starts at 4 * r in one and 3 * r in
  // the other, and element 3 of each row is the translation.
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(m4[4 * r + k], m[3 * r + k]);
    EXPECT_EQ(m4[4 * r + 3], 0.0f);
  }
  EXPECT_EQ(m4[12], 0.0f);
  EXPECT_EQ(m4[13], 0.0f);
  EXPECT_EQ(m4[14], 0.0f);
  EXPECT_EQ(m4[15], 1.0f);
}

TEST(Euler, RoundTripOverAGrid) {
  Matrix3 m;
  m.SetFromEulerAngles(10, 20, 30);
  ExpectNear(m.GetEulerAnglesDegrees(), Vector3(10, 20, 30), 1e-4f);
  // Covers 11 x 11 x 11 rotations. b stops at 85 degrees because at 90 the other two angles merge,
  // and past 90 the same rotation has another triple inside the range. a and c stop at 170 because
  // 180 and -180 are the same angle. The tolerance is wider than above since the elements that
  // give a and c shrink with cos b, about 0.087 at 85 degrees.
  for (float a = -170; a <= 170; a += 34)
    for (float b = -85; b <= 85; b += 17)
      for (float c = -170; c <= 170; c += 34) {
        m.SetFromEulerAngles(a, b, c);
        ExpectNear(m.GetEulerAnglesDegrees(), Vector3(a, b, c), 2e-3f,
                   "angles " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
      }
}

TEST(Euler, GimbalCases) {
  struct Case {
    float a, b, c;
    Vector3 expected;
  };
  // With b at 90 or -90 the x and z turns act about the same line, so just their sum or difference
  // can be recovered; it is reported in the first angle and the third is 0. The last case also
  // wraps: 170 - (-40) = 210, which comes back as -150.
  const Case cases[] = {
      {10, 90, 30, {40, 90, 0}},     // b = 90: (a + c, 90, 0)
      {-25, 90, 5, {-20, 90, 0}},    //
      {10, -90, 30, {-20, -90, 0}},  // b = -90: (a - c, -90, 0), the same rotation
      {0, -90, 0, {0, -90, 0}},
      {170, -90, -40, {-150, -90, 0}},
  };
  for (const Case& k : cases) {
    Matrix3 m;
    m.SetFromEulerAngles(k.a, k.b, k.c);
    const Vector3 got = m.GetEulerAnglesDegrees();
    ExpectNear(got, k.expected, 1e-3f, "b " + std::to_string(k.b));
    Matrix3 back;
    back.SetFromEulerAngles(got);  // the same rotation again
    ExpectMatrixNear(back.m, m.m, 9, 1e-5f);
  }
}

// ---------------------------------------------------------------- matrices

TEST(Matrices, Matrix4LayoutTranslationAndMultiply) {
  Matrix4 t;
  t.SetTranslationXYZ(1, 2, 3);
  EXPECT_EQ(t[3], 1.0f);
  EXPECT_EQ(t[7], 2.0f);
  EXPECT_EQ(t[11], 3.0f);
  Matrix4 u;
  u.SetTranslation(Vector3(4, 5, 6));
  // Translations add when multiplied: 1 + 4, 2 + 5 and 3 + 6 at elements 3, 7 and 11, the ends of
  // the first three rows.
  const Matrix4 tu = Matrix4::Multiply(t, u);
  EXPECT_EQ(tu[3], 5.0f);
  EXPECT_EQ(tu[7], 7.0f);
  EXPECT_EQ(tu[11], 9.0f);

  // (R x T) p = R (p + t): row i of a times the columns of b.
  Matrix4 r;
  r.SetFromEulerAngles(0, 90, 0);
  // The right factor acts first: p = (1, 1, 1) is moved to (2, 3, 4) and then turned to (4, 3,
  // -2). The opposite order would give (2, 3, 2), so the check tells the two apart. r has no
  // translation, which is why want leaves out its fourth column.
  const Matrix4 rt = r * t;
  const Vector3 p(1, 1, 1), q(p.x + 1, p.y + 2, p.z + 3);
  const Vector3 got(rt[0] * p.x + rt[1] * p.y + rt[2] * p.z + rt[3], rt[4] * p.x + rt[5] * p.y + rt[6] * p.z + rt[7],
                    rt[8] * p.x + rt[9] * p.y + rt[10] * p.z + rt[11]);
  const Vector3 want(r[0] * q.x + r[1] * q.y + r[2] * q.z, r[4] * q.x + r[5] * q.y + r[6] * q.z,
                     r[8] * q.x + r[9] * q.y + r[10] * q.z);
  ExpectNear(got, want, 1e-5f);
  Matrix4 id;
  // Spoils a diagonal element first, so that SetIdentity has something to overwrite.
  id.m[5] = 9;
  id.SetIdentity();
  EXPECT_EQ(id[5], 1.0f);
}

TEST(Matrices, InverseTimesMatrixIsIdentity) {
  // The fixed seed repeats the same matrices on each run, so the case number in a failure message
  // can be found again.
  std::mt19937 rng(4242);
  std::uniform_real_distribution<float> d(-3.0f, 3.0f);
  // A default-constructed matrix serves as the identity here and in several tests below.
  const Matrix4 identity;
  const Matrix3x4 identity34;
  for (int n = 0; n < 200; ++n) {
    Matrix4 a;
    for (float& v : a.m) v = d(rng);
    // Steps of 5 visit elements 0, 5, 10 and 15. The diagonal then lies between 5 and 11 while the
    // other elements stay within 3 of zero.
    for (int i = 0; i < 4; ++i) a.m[5 * i] += 8.0f;  // keep it well conditioned
    const Matrix4 prod = Matrix4::Multiply(Matrix4::Inverse(a), a);
    ExpectMatrixNear(prod.m, identity.m, 16, 1e-5f, "4x4 case " + std::to_string(n));

    Matrix3 rot;
    rot.SetFromEulerAngles(d(rng) * 60, d(rng) * 25, d(rng) * 60);
    Matrix3x4 b = Matrix3x4::FromRotationTranslation(rot, Vector3(d(rng), d(rng) * 10, d(rng)));
    // Elements 0, 4 and 8 are the first column of the 3x4 layout, so local x is doubled. A scaled
    // matrix is not inverted by transposing its rotation part, so a shortcut of that kind fails
    // here.
    b.m[0] *= 2.0f, b.m[4] *= 2.0f, b.m[8] *= 2.0f;  // with a scale
    const Matrix3x4 prod34 = Matrix3x4::Multiply(Matrix3x4::Inverse(b), b);
    ExpectMatrixNear(prod34.m, identity34.m, 12, 1e-5f, "3x4 case " + std::to_string(n));
  }
}

TEST(Matrices, SingularInverseReturnsTheInput) {
  Matrix4 a;
  // Each row is the one before plus 4, so the first row minus twice the second plus the third is
  // zero and no inverse exists. The input comes back unchanged: a caller cannot tell from the
  // result alone that the inversion failed.
  for (int i = 0; i < 16; ++i) a.m[i] = float(i + 1);  // rank 2
  const Matrix4 inv = Matrix4::Inverse(a);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(inv[i], a[i]);

  Matrix3x4 b;
  // The zero row makes the determinant 0 whatever the translation is. The 7 in the translation
  // column checks that the whole input is returned, not just its rotation part.
  b.m[8] = 0, b.m[9] = 0, b.m[10] = 0, b.m[11] = 7;  // third row of the 3x3 part empty
  const Matrix3x4 binv = Matrix3x4::Inverse(b);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(binv[i], b[i]);
}

TEST(Matrices, OrthoAndPerspectiveElements) {
  Matrix4 o;
  o.SetOrtho(-2, 6, -1, 3, 1, 11);
  // Width 8 and height 4 give scales 2/8 and 2/4; the centre (2, 1) gives offsets -4/8 and -2/4.
  // Depth 1 to 11 gives -2/10 and -12/10.
  const float orthoExpected[16] = {0.25f, 0, 0, -0.5f, 0, 0.5f, 0, -0.5f, 0, 0, -0.2f, -1.2f, 0, 0, 0, 1};
  ExpectMatrixNear(o.m, orthoExpected, 16, 1e-7f, "ortho");

  Matrix4 p;
  p.m[1] = 3;  // every other element becomes 0
  p.SetPerspective(2, 1, 1, 101);
  // The first two arguments are half extents at the near plane: 1/2 and 1/1 on the diagonal. Near
  // 1 and far 101 give -102/100 and -202/100. The -1 in the last row puts the distance ahead of
  // the eye into w.
  const float perspectiveExpected[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1.02f, -2.02f, 0, 0, -1, 0};
  ExpectMatrixNear(p.m, perspectiveExpected, 16, 1e-6f, "perspective");

  // The near plane goes to depth -1, the far plane to 1.
  for (const Matrix4* m : {&o, &p}) {
    for (float z : {1.0f, 11.0f}) {
      // Both matrices share near distance 1, but the far one is 11 for ortho and 101 for
      // perspective. View space looks down -z, so a distance enters as -zz. At 101 the perspective
      // gives 103.02 - 2.02 = 101 over w = 101, which is 1.
      const float zz = (m == &p && z == 11.0f) ? 101.0f : z;
      const float clipZ = m->m[10] * -zz + m->m[11];
      const float clipW = m->m[14] * -zz + m->m[15];
      EXPECT_NEAR(clipZ / clipW, z == 1.0f ? -1.0f : 1.0f, 1e-5f);
    }
  }
}

TEST(Matrices, Matrix3x4ProductLayoutAndForwardUp) {
  Matrix3 r = AxisRotation(1, 90);
  const Matrix3x4 a = Matrix3x4::FromRotationTranslation(r, Vector3(1, 2, 3));
  // Rows of the rotation, each followed by its translation component. The values are copied rather
  // than computed, so the comparison allows no error.
  const float layout[12] = {r[0], r[1], r[2], 1, r[3], r[4], r[5], 2, r[6], r[7], r[8], 3};
  ExpectMatrixNear(a.m, layout, 12, 0);
  const Matrix3x4 b = Matrix3x4::FromRotationTranslation(AxisRotation(0, 30), Vector3(-4, 0, 5));
  const Vector3 p(0.5f, -1, 2);
  // The product applies b first and then a, the same order as the nested calls.
  ExpectNear(Matrix3x4::Multiply(a, b).TransformPoint(p), a.TransformPoint(b.TransformPoint(p)), 1e-5f);
  Matrix3x4 id = a;
  id.SetIdentity();
  ExpectMatrixNear(id.m, Matrix3x4().m, 12, 0);

  // Columns s = normalise(U x F), F x s, F, with F kept as given.
  const Matrix3 f = Matrix3::FromForwardUp(Vector3(0, 0, 2), Vector3(0, 1, 0));
  // U x F = (2, 0, 0) normalises to s = (1, 0, 0), and F x s = (0, 2, 0). The length 2 of F thus
  // carries into the second and third columns: the result is a pure rotation just when F has unit
  // length and U is not parallel to it.
  const float expected[9] = {1, 0, 0, 0, 2, 0, 0, 0, 2};
  ExpectMatrixNear(f.m, expected, 9, 0);
  const Matrix3 g = Matrix3::FromForwardUp(Vector3(1, 0, 0), Vector3(0, 1, 0));
  const float expectedG[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  ExpectMatrixNear(g.m, expectedG, 9, 0);
  // Up along forward: s stays zero instead of becoming NaN.
  const Matrix3 h = Matrix3::FromForwardUp(Vector3(0, 3, 0), Vector3(0, 1, 0));
  // Here U x F is the zero vector, so a plain division by its length would be 0 / 0.
  for (float v : h.m) EXPECT_FALSE(std::isnan(v));
}

// ---------------------------------------------------------------- quaternions

TEST(Quaternions, FromRotationMatrixOnEveryBranch) {
  struct Case {
    Matrix3 m;
    const char* branch;
  };
  // The conversion has to divide by a component that is not near zero, so it branches on the
  // largest. The identity has trace 3; a half turn has trace -1 and w = 0, which leaves x, y or z
  // to divide by. The near-half turns reach the same branches with a small w whose sign matters.
  std::vector<Case> cases = {
      {Matrix3(), "trace"},
      {AxisRotation(0, 180), "x largest"},
      {AxisRotation(1, 180), "y largest"},
      {AxisRotation(2, 180), "z largest"},
      {AxisRotation(0, 170), "x largest, not exact"},
      {AxisRotation(2, -135), "z largest, negative"},
  };
  Matrix3 e;
  e.SetFromEulerAngles(35, -60, 120);
  cases.push_back({e, "general"});
  // The axis lies halfway between x and -y, so the x and y components tie for largest.
  e.SetFromEulerAngles(180, 0, 90);
  cases.push_back({e, "half turn about a diagonal"});
  const Vector3 probes[3] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0.3f, -0.5f, 0.8f)};
  for (const Case& c : cases) {
    const Quaternion q = Quaternion::FromRotationMatrix(c.m);
    EXPECT_NEAR(q.Length(), 1.0f, 1e-5f) << c.branch;
    // Compares turned vectors instead of components, because q and -q stand for the same rotation
    // and either would be a right answer.
    for (const Vector3& v : probes) ExpectNear(Rotate(q, v), c.m * v, 1e-5f, c.branch);
  }
  // Starts from values that match no component of the result, so a component left unwritten by the
  // output form shows.
  Quaternion out(9, 9, 9, 9);
  Quaternion::FromRotationMatrix(out, Matrix3());
  EXPECT_EQ(out, Quaternion(0, 0, 0, 1));
}

TEST(Quaternions, SlerpRules) {
  // A quaternion holds half the rotation angle, so 90 degrees about y uses the sine and cosine of
  // 45 degrees.
  const float s = std::sin(kPi / 4), c = std::cos(kPi / 4);
  const Quaternion id(0, 0, 0, 1), quarterY(0, s, 0, c);  // 90 degrees about y
  EXPECT_EQ(Quaternion::Slerp(id, quarterY, 0.0f), id);
  EXPECT_EQ(Quaternion::Slerp(id, quarterY, -0.5f), id);
  EXPECT_EQ(Quaternion::Slerp(id, quarterY, 1.0f), quarterY);
  EXPECT_EQ(Quaternion::Slerp(quarterY, quarterY, 0.3f), quarterY);

  // cos 45 degrees < 0.9: the slerp weights give exactly 45 degrees.
  const Quaternion half = Quaternion::Slerp(id, quarterY, 0.5f);
  // Halfway to 90 degrees is 45 degrees, whose half angle is kPi / 8.
  EXPECT_NEAR(half.y, std::sin(kPi / 8), 1e-6f);
  EXPECT_NEAR(half.w, std::cos(kPi / 8), 1e-6f);

  // b = -a is the same rotation: a for every t below 1.
  const Quaternion a = Quaternion::FromRotationMatrix(AxisRotation(0, 40));
  // The dot product of a and -a is -1. Taking the shorter arc flips one of them, so both ends
  // coincide, and the result keeps a's sign.
  for (float t : {0.1f, 0.5f, 0.9f}) {
    const Quaternion r = Quaternion::Slerp(a, -a, t);
    EXPECT_NEAR(r.x, a.x, 1e-6f);
    EXPECT_NEAR(r.w, a.w, 1e-6f);
  }

  // Close rotations (cos >= 0.9) use linear weights, then normalise.
  const Quaternion b = Quaternion::FromRotationMatrix(AxisRotation(0, 50));
  // 40 and 50 degrees are 5 degrees apart as quaternions, with a cosine of about 0.996, hence the
  // linear weights. At t = 0.5 both ends weigh the same, so the direction is that of the true 45
  // degree rotation.
  const Quaternion near = Quaternion::Slerp(a, b, 0.5f);
  EXPECT_NEAR(near.Length(), 1.0f, 1e-6f);
  const Quaternion mid = Quaternion::FromRotationMatrix(AxisRotation(0, 45));
  EXPECT_NEAR(near.x, mid.x, 1e-4f);
  // The shorter arc: b given negated still goes the short way.
  const Quaternion viaNegated = Quaternion::Slerp(a, -b, 0.5f);
  // The components themselves must match, not just the rotation: the result follows the sign of
  // the first argument, not of the negated second one.
  EXPECT_NEAR(viaNegated.x, near.x, 1e-6f);
  EXPECT_NEAR(viaNegated.w, near.w, 1e-6f);
}

TEST(Quaternions, LerpIsNormalisedOnTheShorterArc) {
  const Quaternion a = Quaternion::FromRotationMatrix(AxisRotation(2, 0));
  const Quaternion b = Quaternion::FromRotationMatrix(AxisRotation(2, 90));
  // At the midpoint a normalised lerp agrees with slerp by symmetry. At other values of t over a
  // 90 degree span the two differ, so this check would not carry over to them.
  const Quaternion r = Quaternion::Lerp(a, b, 0.5f);
  EXPECT_NEAR(r.Length(), 1.0f, 1e-6f);
  const Quaternion mid = Quaternion::FromRotationMatrix(AxisRotation(2, 45));
  EXPECT_NEAR(r.z, mid.z, 1e-6f);
  EXPECT_NEAR(r.w, mid.w, 1e-6f);
  const Quaternion n = Quaternion::Lerp(a, -b, 0.5f);
  EXPECT_NEAR(n.z, mid.z, 1e-6f);
  EXPECT_NEAR(n.w, mid.w, 1e-6f);
  // The shape of the zero input survives because the normalising step must skip a length of 0;
  // dividing would give NaN.
  const Quaternion zero = Quaternion::Lerp(Quaternion(0, 0, 0, 0), Quaternion(0, 0, 0, 0), 0.5f);
  EXPECT_EQ(zero, Quaternion(0, 0, 0, 0));  // length 0 stays as it is
}

// ---------------------------------------------------------------- polygons

// A concave L and the square that fills its notch: together the 2 x 2 square.
static const Vector2 kL[6] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
// Shares the edges (1,1)-(2,1) and (1,1)-(1,2) with the L, which is what the partition test below
// relies on.
static const Vector2 kNotch[4] = {{1, 1}, {2, 1}, {2, 2}, {1, 2}};

TEST(Polygons, PointInConcavePolygon) {
  struct Case {
    Vector2 p;
    bool inside;
  };
  const Case cases[] = {
      {{0.5f, 0.5f}, true},  {{1.5f, 0.5f}, true},   {{0.5f, 1.5f}, true},  {{1.5f, 1.5f}, false},
      {{-0.1f, 1}, false},   {{2.1f, 0.5f}, false},  {{1, 3}, false},       {{0.99f, 1.99f}, true},
  };
  std::vector<Vector3> l3;
  // The polygon sits at height 7 and the points at -3, so the XZ form passes just when it ignores
  // y. z takes the place of the second 2D coordinate.
  for (const Vector2& v : kL) l3.push_back(Vector3(v.x, 7.0f, v.y));
  for (const Case& c : cases) {
    EXPECT_EQ(Math_PointInPolygon2D(c.p, kL, 6), c.inside) << c.p.x << "," << c.p.y;
    EXPECT_EQ(Math_PointInPolygonXZ(Vector3(c.p.x, -3.0f, c.p.y), l3.data(), 6), c.inside) << c.p.x << "," << c.p.y;
  }
  // A polygon without vertices contains nothing, not even its would-be origin.
  EXPECT_FALSE(Math_PointInPolygon2D(Vector2(0, 0), kL, 0));
  EXPECT_FALSE(Math_PointInPolygonXZ(Vector3(0, 0, 0), l3.data(), 0));
}

TEST(Polygons, EdgesAndVerticesBelongToExactlyOnePolygon) {
  // Half-open crossings partition the plane: every point of the 2 x 2
  // square, edges and vertices included, lies in the L or in the notch,
  // never both; points outside in neither.
  std::vector<Vector3> l3, n3;
  for (const Vector2& v : kL) l3.push_back(Vector3(v.x, 0, v.y));
  for (const Vector2& v : kNotch) n3.push_back(Vector3(v.x, 0, v.y));
  for (int i = 0; i <= 8; ++i) {
    for (int j = 0; j <= 8; ++j) {
      // Quarter steps are exact in binary, so the grid points fall exactly on the edges and
      // corners at 0, 1 and 2 instead of beside them.
      const Vector2 p(i * 0.25f, j * 0.25f);
      // Adding the two answers tells both errors apart: 0 is a gap between the polygons, 2 an
      // overlap. A point on the shared edge must give 1.
      const int in2d = int(Math_PointInPolygon2D(p, kL, 6)) + int(Math_PointInPolygon2D(p, kNotch, 4));
      const int inXZ = int(Math_PointInPolygonXZ(Vector3(p.x, 0, p.y), l3.data(), 6)) +
                       int(Math_PointInPolygonXZ(Vector3(p.x, 0, p.y), n3.data(), 4));
      const bool inSquare = p.x < 2.0f && p.y < 2.0f;  // the outer max edges are open
      EXPECT_EQ(in2d, inSquare ? 1 : 0) << p.x << "," << p.y;
      EXPECT_EQ(inXZ, in2d) << p.x << "," << p.y;
    }
  }
}

TEST(Polygons, SegmentAgainstRectangleSlabs) {
  struct Case {
    Vector2 a, b;
    bool hit;
    const char* what;
  };
  const Vector2 lo(0, 0), hi(2, 1);
  // A segment hits when the stretches of it inside the x slab and the y slab overlap. From (-1,1)
  // to (1,3), x is inside from t = 0.5 on, but y just at t = 0, so it misses. Horizontal, vertical
  // and single-point segments have a zero difference on an axis, where the slab division is not
  // possible. Touching the border counts as a hit.
  const Case cases[] = {
      {{-1, 0.5f}, {3, 0.5f}, true, "horizontal through"},
      {{-1, 1.5f}, {3, 1.5f}, false, "horizontal above the slab"},
      {{1, -1}, {1, 2}, true, "vertical through"},
      {{3, -1}, {3, 2}, false, "vertical beside"},
      {{0.5f, 0.5f}, {1, 0.7f}, true, "inside"},
      {{1, 0.5f}, {1, 0.5f}, true, "a point inside"},
      {{5, 5}, {5, 5}, false, "a point outside"},
      {{-3, 0.5f}, {-1, 0.5f}, false, "ends before"},
      {{3, 0.5f}, {5, 0.5f}, false, "starts after, going away"},
      {{-1, -1}, {3, 3}, true, "diagonal through"},
      {{-1, 1}, {1, 3}, false, "diagonal past the corner"},
      {{-1, 0.5f}, {0, 0.5f}, true, "ends on the edge"},
  };
  for (const Case& c : cases) EXPECT_EQ(Math_SegmentIntersectsRect(c.a, c.b, lo, hi), c.hit) << c.what;
}

TEST(Polygons, RayAgainstOrientedBox) {
  const Vector3 lo(-1, -1, -1), hi(1, 1, 1);
  const Matrix3 id;
  float d = -1;
  EXPECT_TRUE(Math_RayIntersectsOBB(Vector3(-5, 0, 0), Vector3(1, 0, 0), lo, hi, Vector3(), id, &d));
  // The ray starts at x = -5 and enters at x = -1, so the distance is 4.
  EXPECT_FLOAT_EQ(d, 4.0f);
  EXPECT_FALSE(Math_RayIntersectsOBB(Vector3(-5, 2, 0), Vector3(1, 0, 0), lo, hi, Vector3(), id, &d));
  EXPECT_FALSE(Math_RayIntersectsOBB(Vector3(-5, 0, 0), Vector3(-1, 0, 0), lo, hi, Vector3(), id, &d));
  EXPECT_TRUE(Math_RayIntersectsOBB(Vector3(0, 0, 0), Vector3(0, 0, 1), lo, hi, Vector3(), id, &d));
  EXPECT_FLOAT_EQ(d, 1.0f);  // inside: the far side
  // The direction has length 2 and the distance pointer is null: the hit test must need neither a
  // unit direction nor somewhere to store the distance.
  EXPECT_TRUE(Math_RayIntersectsOBB(Vector3(0, 10, 0), Vector3(0, -2, 0), lo, hi, Vector3(), id, nullptr));

  // A box 3 wide in local x, turned 90 degrees about y and moved.
  const Matrix3 turn = AxisRotation(1, 90);
  const Vector3 pos(10, 0, 0);
  // The turn lays the box's long side along world z, so it spans x 9 to 11 and z -3 to 3. From z =
  // -10 the ray meets it after 7.
  EXPECT_TRUE(Math_RayIntersectsOBB(Vector3(10, 0, -10), Vector3(0, 0, 1), Vector3(-3, -1, -1), Vector3(3, 1, 1),
                                    pos, turn, &d));
  EXPECT_NEAR(d, 7.0f, 1e-5f);
  // x = 12.5 lies outside the turned box but inside the 7 to 13 an unturned one would cover, so
  // leaving out the rotation would report a hit.
  EXPECT_FALSE(Math_RayIntersectsOBB(Vector3(12.5f, 0, -10), Vector3(0, 0, 1), Vector3(-3, -1, -1),
                                     Vector3(3, 1, 1), pos, turn, &d));
}

TEST(Polygons, BoundsTransformAndPlaneTest) {
  Vector3 mn(7, 7, 7), mx(8, 8, 8);
  // Zero points leave both outputs as they were; a caller has to set them beforehand if the set
  // may be empty.
  Math_ComputeAABB(nullptr, 0, mn, mx);
  EXPECT_EQ(mn, Vector3(7, 7, 7));
  EXPECT_EQ(mx, Vector3(8, 8, 8));
  const Vector3 pts[3] = {{1, -2, 3}, {-4, 5, 0}, {2, 2, -6}};
  Math_ComputeAABB(pts, 3, mn, mx);
  EXPECT_EQ(mn, Vector3(-4, -2, -6));
  EXPECT_EQ(mx, Vector3(2, 5, 3));

  std::mt19937 rng(99);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  int accepted = 0;
  for (int n = 0; n < 300; ++n) {
    const Vector3 lo(d(rng) * 5, d(rng) * 5, d(rng) * 5);
    // Each side is 1 + d + 1, between 1 and 3, so hi stays above lo on each axis.
    const Vector3 hi = lo + Vector3(1 + d(rng) + 1, 1 + d(rng) + 1, 1 + d(rng) + 1);
    Matrix3 rot;
    rot.SetFromEulerAngles(d(rng) * 180, d(rng) * 80, d(rng) * 180);
    Matrix3x4 m = Matrix3x4::FromRotationTranslation(rot, Vector3(d(rng) * 9, d(rng) * 9, d(rng) * 9));
    // Scaling a single off-diagonal element skews the transform, so the bounds must hold for more
    // than rotations.
    m.m[1] *= 1.5f;
    Vector3 corners[8];
    for (int c = 0; c < 8; ++c)
      corners[c] = m.TransformPoint(Vector3((c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z));
    Vector3 tmin, tmax, cmin, cmax;
    // The direct transform is checked against the slow way: move all eight corners and take their
    // bounds.
    Math_TransformAABB(lo, hi, m, tmin, tmax);
    Math_ComputeAABB(corners, 8, cmin, cmax);
    ExpectNear(tmin, cmin, 1e-4f, "min " + std::to_string(n));
    ExpectNear(tmax, cmax, 1e-4f, "max " + std::to_string(n));

    // Plane test: selectors from the normal's signs pick the most positive
    // corner; the box is rejected exactly when all 8 corners are behind a plane.
    float planes[16];
    // One selector per plane: bit 1 for x, 2 for y, 4 for z. A normal of (0.6, -0.8, 0) gives 5,
    // choosing the maximum x, minimum y and maximum z. That corner lies furthest along the normal,
    // so if it is behind the plane the whole box is.
    uint8_t sel[4];
    for (int p = 0; p < 4; ++p) {
      Vector3 nrm = Vector3::Normalized(Vector3(d(rng), d(rng), d(rng)));
      planes[4 * p] = nrm.x, planes[4 * p + 1] = nrm.y, planes[4 * p + 2] = nrm.z;
      planes[4 * p + 3] = d(rng) * 8;
      // cornerA is the maximum: take from it where the normal is positive.
      sel[p] = uint8_t((nrm.x >= 0 ? 1 : 0) | (nrm.y >= 0 ? 2 : 0) | (nrm.z >= 0 ? 4 : 0));
    }
    // The world box of the transformed corners, as culling tests it.
    Vector3 wmin, wmax;
    Math_ComputeAABB(corners, 8, wmin, wmax);
    Vector3 box[8];
    for (int c = 0; c < 8; ++c)
      box[c] = Vector3((c & 1) ? wmax.x : wmin.x, (c & 2) ? wmax.y : wmin.y, (c & 4) ? wmax.z : wmin.z);
    // The slow reference: the box survives if, for each plane taken alone, at least one corner has
    // n . c + d >= 0. Different planes may be satisfied by different corners.
    bool expected = true;
    for (int p = 0; p < 4; ++p) {
      bool anyInFront = false;
      for (const Vector3& c : box)
        anyInFront |= planes[4 * p] * c.x + planes[4 * p + 1] * c.y + planes[4 * p + 2] * c.z >= -planes[4 * p + 3];
      expected &= anyInFront;
    }
    // The maximum corner goes first. Swapping the two would make the selectors pick the furthest
    // corner behind each plane instead.
    EXPECT_EQ(Math_AABBIntersectsPlanes4(wmax, wmin, planes, sel), expected) << n;
    accepted += expected;
  }
  EXPECT_GT(accepted, 30);  // both outcomes were exercised
  EXPECT_LT(accepted, 270);
}

// ---------------------------------------------------------------- screen helpers

namespace {
// Bundles one camera for the screen tests: its projection, its world-to-view transform in 3x4 and
// 4x4 form, and the eye position both were built from.
struct View {
  Matrix4 projection;
  Matrix3x4 view;  // world to view
  Matrix4 view4;
  Vector3 eye;
};

View MakeView(bool perspective) {
  View v;
  v.eye = Vector3(3, 20, -4);
  Matrix3 r;
  r.SetFromEulerAngles(70, -10, 5);
  // The translation is the negated, rotated eye, so the eye itself maps to R eye - R eye = 0, the
  // view-space origin.
  v.view = Matrix3x4::FromRotationTranslation(r, -(r * v.eye));
  // Copies the upper three rows; the last row stays 0, 0, 0, 1 from the default identity.
  for (int i = 0; i < 12; ++i) v.view4.m[i] = v.view.m[i];
  if (perspective) {
    // Half the height at the near plane: the tangent of half of 20 degrees times the near distance
    // 2, about 0.353. The width follows from a 16:9 aspect.
    const float top = std::tan(20.0f * kPi / 360.0f) * 2.0f;
    v.projection.SetPerspective(top * 1.7777778f, top, 2.0f, 100.0f);
  } else {
    v.projection.SetOrtho(-16, 16, -9, 9, 1, 60);
  }
  return v;
}

// World point to screen pixel through projection x view.
Vector3 Project(const View& v, const Vector3& w, const int32_t* vp) {
  const Vector3 e = v.view.TransformPoint(w);
  const float* p = v.projection.m;
  const float cx = p[0] * e.x + p[1] * e.y + p[2] * e.z + p[3];
  const float cy = p[4] * e.x + p[5] * e.y + p[6] * e.z + p[7];
  const float cz = p[8] * e.x + p[9] * e.y + p[10] * e.z + p[11];
  const float cw = p[12] * e.x + p[13] * e.y + p[14] * e.z + p[15];
  // Divides by w and maps -1 to 1 onto the viewport's origin and size. With origin 100 and width
  // 800, an x of 0 lands on 500. y is not flipped, so larger pixel rows mean larger clip y.
  return {vp[0] + (cx / cw + 1) * vp[2] * 0.5f, vp[1] + (cy / cw + 1) * vp[3] * 0.5f, cz / cw};
}
}  // namespace

TEST(Screen, UnprojectThenProjectGivesThePixelBack) {
  // The origin is not (0, 0), so leaving the viewport offset out on either way is noticed.
  const int32_t vp[4] = {100, 50, 800, 600};
  for (bool perspective : {true, false}) {
    const View v = MakeView(perspective);
    for (float x : {100.0f, 333.0f, 500.0f, 899.0f})
      for (float y : {50.0f, 271.0f, 649.0f}) {
        const Vector3 w = Math_UnprojectScreenPoint(v.projection, x, y, v.view, vp);
        const Vector3 back = Project(v, w, vp);
        EXPECT_NEAR(back.x, x, 0.02f) << perspective;
        EXPECT_NEAR(back.y, y, 0.02f) << perspective;
        EXPECT_NEAR(back.z, 1.0f, 1e-3f) << "on the far plane";
      }
  }
  // The centre pixel of a perspective view lies straight ahead at the far distance.
  const View v = MakeView(true);
  const Vector3 centre = Math_UnprojectScreenPoint(v.projection, 500, 350, v.view, vp);
  // The third row of the view rotation is the view z axis in world space. The camera looks down
  // -z, so forward is its negative.
  const Vector3 forward = -Vector3(v.view[8], v.view[9], v.view[10]);
  ExpectNear(centre, v.eye + forward * 100.0f, 2e-3f);
}

TEST(Screen, ProjectBoxAllSomeNoneBehind) {
  Matrix4 proj;
  proj.SetPerspective(1, 1, 1, 100);
  const Matrix4 view;  // eye at the origin looking down -z
  const int32_t vp[4] = {100, 50, 800, 600};
  // Filled with a value no expected rectangle contains, so an element left unwritten would show.
  int32_t rect[4] = {-7, -7, -7, -7};

  // None behind: a box centred on the axis lands on the viewport's centre.
  ASSERT_TRUE(Math_ProjectBoxToScreenRect(proj, view, Vector3(-1, -1, -12), Vector3(1, 1, -10), 0, vp, rect));
  // Nearest corners at z = -10 give ndc +-0.1: x 500 +- 40, y 350 +- 30.
  EXPECT_EQ(rect[0], 460);
  // The rectangle is x, y, width, height, not two corners: 350 - 30 = 320 here, then 2 x 40 and 2
  // x 30 for the size.
  EXPECT_EQ(rect[1], 320);
  EXPECT_EQ(rect[2], 80);
  EXPECT_EQ(rect[3], 60);

  // Some behind: the whole viewport.
  ASSERT_TRUE(Math_ProjectBoxToScreenRect(proj, view, Vector3(-1, -1, -10), Vector3(1, 1, 5), 0, vp, rect));
  // A corner behind the eye has no usable projection, so the bounds of the projected corners would
  // mean nothing. The full viewport is the cautious answer, as it cannot leave out a part of the
  // box.
  EXPECT_EQ(rect[0], 100);
  EXPECT_EQ(rect[1], 50);
  EXPECT_EQ(rect[2], 800);
  EXPECT_EQ(rect[3], 600);

  // All behind.
  EXPECT_FALSE(Math_ProjectBoxToScreenRect(proj, view, Vector3(-1, -1, 5), Vector3(1, 1, 10), 0, vp, rect));
  // The near offset moves the behind test.
  EXPECT_FALSE(Math_ProjectBoxToScreenRect(proj, view, Vector3(-1, -1, -12), Vector3(1, 1, -10), -100, vp, rect));

  // In front but off screen: false; a box on the viewport's edge: true.
  EXPECT_FALSE(Math_ProjectBoxToScreenRect(proj, view, Vector3(30, -1, -12), Vector3(32, 1, -10), 0, vp, rect));
  // x over distance runs from 9/11 = 0.82 to 11/10 = 1.1, across the edge at 1. The box before
  // starts at 30/12 = 2.5, wholly to the right.
  EXPECT_TRUE(Math_ProjectBoxToScreenRect(proj, view, Vector3(9, -1, -11), Vector3(11, 1, -10), 0, vp, rect));
}

// ---------------------------------------------------------------- curves and noise

TEST(Curves, SplineThroughEvenlySpacedPointsIsStraight) {
  Vector2 c0, c1, c2;
  Math_SplineControlPoints2D(Vector2(0, 0), Vector2(1, 2), Vector2(2, 4), Vector2(3, 6), c0, c1, c2);
  // The outputs are the first control point of each of the three segments, a third of the way
  // along it on a straight line: 0 + 1/3, 1 + 1/3 and 2 + 1/3.
  EXPECT_NEAR(c0.x, 1.0f / 3.0f, 1e-5f);
  EXPECT_NEAR(c1.x, 4.0f / 3.0f, 1e-5f);
  EXPECT_NEAR(c2.x, 7.0f / 3.0f, 1e-5f);
  EXPECT_NEAR(c0.y, 2.0f / 3.0f, 1e-5f);
  EXPECT_NEAR(c2.y, 14.0f / 3.0f, 1e-5f);

  // The formula's constants, on uneven points.
  Math_SplineControlPoints2D(Vector2(0, 0), Vector2(1, 0), Vector2(1, 1), Vector2(3, 1), c0, c1, c2);
  // Solved from the last control point back to the first. For x = 0, 1, 1, 3: k = 2 + 4 - 1 = 5,
  // e2 = (11 - 2.857) * 0.15556 = 1.2667, e1 = (5 - 1.2667) * 0.28571 = 1.0667, and c0 = (2 -
  // 1.0667) / 2 = 0.4667.
  const float k = 2 * 1 + 4 * 1 - (2 * 1 + 0) / 2.0f;
  const float e2 = (8 * 1 + 3 - k * 0.5714286f) * 0.15555556f;
  const float e1 = (k - e2) * 0.2857143f;
  EXPECT_FLOAT_EQ(c2.x, e2);
  EXPECT_FLOAT_EQ(c1.x, e1);
  EXPECT_FLOAT_EQ(c0.x, (2 * 1 + 0 - e1) / 2);
}

TEST(Noise, HashValues) {
  // The hash is a whole number below 2^24 divided by 2^24. A float holds such a fraction exactly,
  // so equality is a fair test and the result stays below 1.
  EXPECT_EQ(Math_NoiseHash01(0, 0), 693954.0f / 16777216.0f);
  EXPECT_EQ(Math_NoiseHash01(1, 2), 7768891.0f / 16777216.0f);
  EXPECT_EQ(Math_NoiseHash01(123456, 7), 2627984.0f / 16777216.0f);
  // The largest 32-bit argument pins down how the arithmetic wraps around.
  EXPECT_EQ(Math_NoiseHash01(0xFFFFFFFFu, 5), 1080256.0f / 16777216.0f);
  for (uint32_t i = 0; i < 10000; ++i) {
    const float v = Math_NoiseHash01(i, i * 7u);
    ASSERT_GE(v, 0.0f);
    ASSERT_LT(v, 1.0f);
  }
}

// ---------------------------------------------------------------- triangulation

namespace {
// Triangulates in both forms; checks indices, that triangles turn one way
// and returns the number of triangles and their total area.
int Triangulate(const std::vector<Vector2>& poly, float* area) {
  Array<uint16_t> out2d, outXZ;
  Math_TriangulatePolygon2D(poly.data(), int(poly.size()), out2d);
  std::vector<Vector3> xz;
  for (const Vector2& p : poly) xz.push_back(Vector3(p.x, 1.0f, p.y));
  Math_TriangulatePolygonXZ(xz.data(), int(xz.size()), outXZ);
  EXPECT_EQ(out2d.count, outXZ.count);
  // Bounded by both counts, because a mismatch above does not stop the function and the shorter
  // array must not be read past its end.
  for (int32_t i = 0; i < out2d.count && i < outXZ.count; ++i) EXPECT_EQ(out2d[i], outXZ[i]);
  EXPECT_EQ(out2d.count % 3, 0);
  // Room for three indices per vertex is expected, more than the 3 (n - 2) a simple polygon fills.
  EXPECT_GE(out2d.capacity, 3 * int32_t(poly.size()));
  float total = 0, sign = 0;
  for (int32_t t = 0; t + 2 < out2d.count; t += 3) {
    for (int k = 0; k < 3; ++k) EXPECT_LT(out2d[t + k], poly.size());
    const float a = TriangleArea(poly[out2d[t]], poly[out2d[t + 1]], poly[out2d[t + 2]]);
    // A triangle on collinear vertices has no turning direction, so it neither sets the sign nor
    // is tested against it. The first one with an area sets the direction for the rest.
    if (a != 0.0f) {
      if (sign == 0) sign = a;
      EXPECT_GT(a * sign, 0.0f) << "triangle " << t / 3 << " turns the other way";
    }
    // Absolute areas are added, so overlapping triangles push the total above the polygon's area
    // instead of cancelling out.
    total += std::fabs(a);
  }
  *area = total;
  return out2d.count / 3;
}
}  // namespace

TEST(Triangulation, SimplePolygonsGiveNMinus2TrianglesOfTheirArea) {
  struct Case {
    const char* name;
    std::vector<Vector2> poly;
  };
  std::vector<Case> cases = {
      {"square ccw", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {"square cw", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}},
      {"collinear vertex", {{0, 0}, {0.5f, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {"L", {kL, kL + 6}},
      {"L reversed", {kL[5], kL[4], kL[3], kL[2], kL[1], kL[0]}},
      {"comb", {{0, 0}, {7, 0}, {7, 3}, {6, 3}, {6, 1}, {5, 1}, {5, 3}, {4, 3}, {4, 1}, {3, 1}, {3, 3}, {2, 3},
                {2, 1}, {1, 1}, {1, 3}, {0, 3}}},
  };
  std::vector<Vector2> star;
  for (int i = 0; i < 40; ++i) {
    // Alternates radius 3 and 1 over 40 vertices, giving 20 spikes with a reflex vertex between
    // each pair.
    const float r = (i % 2) ? 1.0f : 3.0f, a = float(i) * 2.0f * kPi / 40.0f;
    star.push_back(Vector2(r * std::cos(a), r * std::sin(a)));
  }
  cases.push_back({"star", star});
  for (const Case& c : cases) {
    float area = 0;
    const int n = Triangulate(c.poly, &area);
    // Holds for a collinear vertex as well, so such a vertex is not dropped. The L gives 4
    // triangles, the comb 14 and the star 38.
    EXPECT_EQ(n, int(c.poly.size()) - 2) << c.name;
    // The tolerance scales with the area, since the polygons differ in size.
    EXPECT_NEAR(area, PolygonArea(c.poly), 1e-4f * PolygonArea(c.poly)) << c.name;
  }
}

TEST(Triangulation, ThreeVerticesFollowTheWinding) {
  Array<uint16_t> out;
  const Vector2 ccw[3] = {{0, 0}, {1, 0}, {0, 1}};  // edge sum negative: not forward
  Math_TriangulatePolygon2D(ccw, 3, out);
  ASSERT_EQ(out.count, 3);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 2);
  // The same triangle listed the other way. The indices come out reversed, so 2, 1, 0 walks (1,0),
  // (0,1), (0,0), counterclockwise like the first result. Reusing out also shows that a call
  // replaces the earlier indices: the count is 3, not 6.
  const Vector2 cw[3] = {{0, 0}, {0, 1}, {1, 0}};
  Math_TriangulatePolygon2D(cw, 3, out);
  ASSERT_EQ(out.count, 3);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 0);
}

TEST(Triangulation, DegenerateInputs) {
  float area = 0;
  // A bow-tie is not simple: fewer triangles than n - 2.
  EXPECT_LT(Triangulate({{0, 0}, {2, 2}, {4, 0}, {4, 2}, {2, 0}, {0, 2}}, &area), 4);

  Array<uint16_t> out;
  // A leftover entry, so that an early return which forgot to clear the array would be seen.
  out.Add(9);
  const Vector2 two[2] = {{0, 0}, {1, 1}};
  Math_TriangulatePolygon2D(two, 2, out);
  EXPECT_EQ(out.count, 0);  // cleared, nothing added

  // Over 65,535 vertices the 16-bit indices would wrap: no triangles.
  std::vector<Vector2> big(70000);
  // Points on a circle form a polygon that is valid apart from its size, so the vertex count is
  // the reason for the refusal.
  for (size_t i = 0; i < big.size(); ++i) {
    const float a = float(i) * 2.0f * kPi / float(big.size());
    big[i] = Vector2(std::cos(a), std::sin(a));
  }
  Math_TriangulatePolygon2D(big.data(), int(big.size()), out);
  EXPECT_EQ(out.count, 0);
}
