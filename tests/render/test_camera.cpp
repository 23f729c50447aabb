// The game camera: bounded and damped movement, shake, tilt by height, the
// perspective and the frustum questions.
#include <gtest/gtest.h>

#include <cmath>

#include "client/render/camera.h"
#include "core/random.h"

namespace {
// Degrees in a radian: multiply to read an acos result in degrees, divide to pass degrees to tan.
constexpr float kRadToDeg = 57.2957795f;

// Sets both positions alike, so the camera starts with no offset from its base; the shake test
// measures its amplitude as the distance between them.
Camera Still(const Vector3& base) {
  Camera c;
  c.basePosition = c.position = base;
  return c;
}

TEST(Camera, MovementStaysWithinItsBoundsAndDamps) {
  struct Case {
    const char* name;
    Vector3 base, velocity;
    int dt;
    Vector3 position, velocityAfter;
  };
  // Velocity is a distance per Update, not per millisecond: 1 moves the camera by 1 at 16 ms and
  // at 200 ms alike. Damping comes after the move and fits 1 - 0.008 x ms, held at zero: 16 ms
  // gives 0.872. A move cut short by a height limit cuts the velocity first, so -100 becomes -20
  // and then -17.44. Past an x or z limit the excess is halved instead: 14.8 is 10 beyond 4.8 and
  // ends at 9.8.
  const Case cases[] = {
      {"down onto the minimum height exactly", {0, 40, 0}, {0, -100, 0}, 16, {0, 20, 0}, {0, -20 * 0.872f, 0}},
      {"up onto the maximum height", {0, 40, 0}, {0, 100, 0}, 0, {0, 90, 0}, {0, 50, 0}},
      {"16 ms keep 87.2 % of the velocity", {0, 40, 0}, {1, 0, 0}, 16, {1, 40, 0}, {0.872f, 0, 0}},
      {"past 125 ms the velocity stops, never turns", {0, 40, 0}, {1, 0, 0}, 200, {1, 40, 0}, {0, 0, 0}},
      {"10 past the x maximum ends 5 past", {14.8f, 40, 0}, {0, 0, 0}, 16, {9.8f, 40, 0}, {0, 0, 0}},
      {"and below the z minimum likewise", {0, 40, -14.8f}, {0, 0, 0}, 16, {0, 40, -9.8f}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Camera camera = Still(c.base);
    camera.moveMin = Vector3(-4.8f, 20, -4.8f);
    camera.moveMax = Vector3(4.8f, 90, 4.8f);
    camera.velocity = c.velocity;
    camera.Update(c.dt);
    EXPECT_NEAR(camera.position.x, c.position.x, 1e-4f);
    // Compared exactly, since a height limit has to be met to the bit; x and z go through
    // arithmetic that rounds.
    EXPECT_EQ(camera.position.y, c.position.y);
    EXPECT_NEAR(camera.position.z, c.position.z, 1e-4f);
    EXPECT_NEAR(camera.velocity.x, c.velocityAfter.x, 1e-4f);
    EXPECT_NEAR(camera.velocity.y, c.velocityAfter.y, 1e-4f);
  }
}

TEST(Camera, TiltFollowsTheHeight) {
  struct Case {
    float height, tiltDegrees;
  };
  // The points fit 6 degrees up to height 25 and a straight fall to 0 at 40: at 35 that is 6 x 5 /
  // 15 = 2.
  for (const Case& c : {Case{20, 6}, Case{25, 6}, Case{35, 2}, Case{40, 0}, Case{60, 0}}) {
    SCOPED_TRACE(c.height);
    Camera camera = Still(Vector3(0, c.height, 0));
    camera.tiltByHeight = 1;
    camera.Update(0);
    Vector3 position, forward, up, left;
    camera.GetBasisVectors(&position, &forward, &up, &left);
    // Straight down, turned by the tilt.
    EXPECT_NEAR(std::acos(-forward.y) * kRadToDeg, c.tiltDegrees, 1e-2f);
    EXPECT_NEAR(Dot(forward, up), 0.0f, 1e-5f);
  }
}

TEST(Camera, ShakeFallsWithTheCubeOfItsTimeAndLeavesNoTrace) {
  // A fixed seed makes the run repeatable, while the checks below accept the whole random range.
  Random_Seed(7);
  Camera camera = Still(Vector3(1, 30, 2));
  camera.Update(0);  // a view matrix to shake along
  camera.shakeStrength = 1.0f;
  struct Step {
    int timeLeft;
    float k;  // the amplitude lies in [0.07, 0.11] x k
  };
  // k is the cube of the time left over 440: 220 gives 0.5 cubed = 0.125, and 110 gives 0.25 cubed
  // = 0.015625.
  for (const Step& s : {Step{440, 1.0f}, Step{220, 0.125f}, Step{110, 0.015625f}}) {
    SCOPED_TRACE(s.timeLeft);
    // Set again for each step, because Update runs the time down.
    camera.shakeTimeMs = s.timeLeft;
    camera.Update(10);
    const float amplitude = (camera.position - Vector3(1, 30, 2)).Length();
    EXPECT_GE(amplitude, 0.07f * s.k * 0.999f);
    EXPECT_LE(amplitude, 0.11f * s.k * 1.001f);
    EXPECT_EQ(camera.basePosition, Vector3(1, 30, 2));
  }
  camera.shakeTimeMs = 500;
  for (int i = 0; i < 5; ++i) camera.Update(100);
  EXPECT_LE(camera.shakeTimeMs, 0);
  // With the time used up by the five steps, one more Update has to put the position back on the
  // base exactly, with no leftover offset.
  camera.Update(100);
  EXPECT_EQ(camera.position, Vector3(1, 30, 2));
}

TEST(Camera, PerspectiveAndBasis) {
  Camera camera;
  camera.SetPerspective(1600, 900, 20, 20, 100);
  EXPECT_NEAR(camera.aspect, 16.0f / 9.0f, 1e-6f);
  // Half of the 20 degree field of view, taken at the near distance 20: tan(10 degrees) x 20 is
  // about 3.53.
  EXPECT_NEAR(camera.frustumTop, std::tan(10.0f / kRadToDeg) * 20.0f, 1e-5f);
  EXPECT_NEAR(camera.frustumLeft, -camera.aspect * camera.frustumTop, 1e-5f);
  // In row order, index 14 is the last row's third column; -1 there makes clip w the negated view
  // z.
  EXPECT_EQ(camera.projection.m[14], -1.0f);
  // No height: the aspect stays.
  camera.SetPerspective(640, 0, 30, 10, 200);
  // A height of 0 cannot give a ratio, so the earlier 16:9 is kept while the field of view still
  // changes.
  EXPECT_NEAR(camera.aspect, 16.0f / 9.0f, 1e-6f);
  EXPECT_EQ(camera.fov, 30.0f);

  camera.Update(0);
  Vector3 position, forward, up, left;
  camera.GetBasisVectors(&position, &forward, &up, &left);
  EXPECT_NEAR((position - Vector3(0, 40, 0)).Length(), 0.0f, 1e-4f);
  EXPECT_NEAR((forward - Vector3(0, -1, 0)).Length(), 0.0f, 1e-5f);
  EXPECT_NEAR(Dot(left, up), 0.0f, 1e-5f);
  EXPECT_NEAR(left.Length(), 1.0f, 1e-5f);
}

TEST(Camera, TheFourSidePlanesHoldTheEightCorners) {
  struct Case {
    const char* name;
    Vector3 angles, position;
    bool orthographic;
  };
  const Case cases[] = {
      {"straight down", {-90, 0, 0}, {0, 40, 0}, false},
      {"pitched and turned", {-60, 35, 0}, {12, 25, -7}, false},
      {"rolled too", {-45, -120, 15}, {-3, 10, 4}, false},
      {"orthographic", {-70, 10, 0}, {0, 30, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Camera camera = Still(c.position);
    camera.angles = c.angles;
    camera.SetPerspective(320, 180, 25, 5, 80);
    if (c.orthographic) {
      // The extents and the matrix are both replaced, as SetPerspective filled both; changing one
      // alone would leave them describing different volumes.
      camera.frustumLeft = -8;
      camera.frustumRight = 8;
      camera.frustumBottom = -4.5f;
      camera.frustumTop = 4.5f;
      camera.projection.SetOrtho(-8, 8, -4.5f, 4.5f, 5, 80);
    }
    camera.Update(0);
    Vector3 corners[8];
    camera.GetFrustumCorners(corners);
    float planes[16];
    uint8_t signs[4];
    camera.ComputeFrustumPlanes(planes, signs);
    if (c.orthographic) EXPECT_NEAR((corners[4] - corners[5]).Length(), 16.0f, 1e-3f);
    Vector3 centre;
    // The mean of eight corners lies inside the frustum because the volume is convex, which makes
    // it a fair point for the direction test.
    for (const Vector3& corner : corners) centre += corner * 0.125f;
    for (int p = 0; p < 4; ++p) {
      const float* plane = planes + 4 * p;
      const Vector3 normal(plane[0], plane[1], plane[2]);
      EXPECT_NEAR(normal.Length(), 1.0f, 1e-4f);
      // One bit for each negative component of the normal: signs (-, +, -) give 1 | 4 = 5.
      EXPECT_EQ(signs[p], (plane[0] < 0 ? 1 : 0) | (plane[1] < 0 ? 2 : 0) | (plane[2] < 0 ? 4 : 0));
      for (int k = 0; k < 8; ++k) EXPECT_GE(Dot(normal, corners[k]) + plane[3], -2e-3f) << p << "," << k;
      // Normals point inwards: the middle of the frustum is in front of all four.
      EXPECT_GT(Dot(normal, centre) + plane[3], 0.1f) << p;
    }
    // Each plane holds exactly the four corners of its side.
    const int sides[4][4] = {{0, 3, 4, 7}, {1, 2, 5, 6}, {0, 1, 4, 5}, {2, 3, 6, 7}};
    // Rows follow the order of the planes. Each corner stands in two rows, since it lies on the
    // edge where two neighbouring sides meet.
    for (int p = 0; p < 4; ++p)
      for (int k : sides[p]) EXPECT_NEAR(Dot(Vector3(planes[4 * p], planes[4 * p + 1], planes[4 * p + 2]), corners[k]) +
                                             planes[4 * p + 3],
                                         0.0f, 2e-3f);
  }
}
}  // namespace
