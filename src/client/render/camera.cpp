// The game camera's behaviour: projection, damped movement within bounds,
// shake, tilt by height and the frustum questions of culling.
#include <cmath>

#include "client/render/camera.h"
#include "core/random.h"

namespace {
constexpr float kPi = 3.14159265358979f;
constexpr float kDamping = 0.008f;               // of the velocity per ms
constexpr float kShakeCurve = 1.1739294e-8f;     // 1 / 440^3: full strength at 440 ms left
constexpr float kMinDirection = 0.00001f;
constexpr float kTiltLowHeight = 25.0f;
constexpr float kTiltSpan = 15.0f;
constexpr float kTiltDegrees = 6.0f;

// Returns the first three numbers of row i of a row-major matrix; the fourth, at 4 * i + 3, holds
// the translation. For the view these rows are the camera's right, up and backward axes in world
// space, on which the frustum code below relies.
Vector3 Row(const Matrix4& m, int i) { return Vector3(m.m[4 * i], m.m[4 * i + 1], m.m[4 * i + 2]); }
}  // namespace

void Camera::SetPerspective(float width, float height, float fovDegrees, float nearPlane, float farPlane) {
  if (height > 0.0f) aspect = width / height;
  // The tangent takes half the field of view, hence 360 and not 180: 90 degrees with a near plane
  // of 1 gives tan(45 degrees) = 1.
  frustumTop = std::tan(fovDegrees * kPi / 360.0f) * nearPlane;
  frustumBottom = -frustumTop;
  frustumRight = aspect * frustumTop;
  frustumLeft = -frustumRight;
  fov = fovDegrees;
  zNear = nearPlane;
  zFar = farPlane;
  projection.SetPerspective(frustumRight, frustumTop, zNear, zFar);
}

// The velocity is a whole step for this update and is not scaled by dtMs; the time only sets how
// strongly it is damped for the next one.
Vector3 Camera::MoveWithinBounds(int32_t dtMs, const Vector3& p, Vector3& v) const {
  const float length = v.Length();
  const Vector3 d = Vector3::Normalized(v);
  // The height never passes its bounds.
  if (d.y < 0.0f && std::fabs(d.y) >= kMinDirection) {
    // The distance along d at which the height meets its bound. From y = 10 with a bound of 4 and
    // d = (0.6, -0.8, 0) it is 7.5, so a step of length 10 is cut to 7.5 and its sideways part
    // shrinks with it.
    const float s = (moveMin.y - p.y) / d.y;
    if (s >= 0.0f) v = d * (s < length ? s : length);
  } else if (d.y > 0.0f && std::fabs(d.y) >= kMinDirection) {
    const float s = (moveMax.y - p.y) / d.y;
    if (s >= 0.0f) v = d * (s < length ? s : length);
  }
  // The step is taken before the damping, so this update moves by the undamped velocity.
  Vector3 n = p + v;
  // Past 125 ms the factor would turn the velocity round.
  float keep = 1.0f - float(dtMs) * kDamping;
  if (keep < 0.0f) keep = 0.0f;
  // At 16 ms keep is 0.872, a loss of 12.8 percent.
  v = v * keep;
  // Soft bounds: half the way back per update.
  if (n.x < moveMin.x) n.x -= 0.5f * (n.x - moveMin.x);
  // With a bound of 100 a position of 108 becomes 104 here and, at rest, 102 on the next update.
  if (n.x > moveMax.x) n.x -= 0.5f * (n.x - moveMax.x);
  if (n.z < moveMin.z) n.z -= 0.5f * (n.z - moveMin.z);
  if (n.z > moveMax.z) n.z -= 0.5f * (n.z - moveMax.z);
  return n;
}

void Camera::Update(int32_t dtMs) {
  const Vector3 n = MoveWithinBounds(dtMs, basePosition, velocity);
  Vector3 offset(0.0f, 0.0f, 0.0f);
  if (shakeTimeMs > 0) {
    const float t = float(shakeTimeMs);
    // The cube makes the shake die away smoothly: 1 at 440 ms left, 0.125 at 220 ms. Longer times
    // go above 1.
    const float k = t * t * t * kShakeCurve;
    const float amplitude = (Random_Float() * 0.04f + 0.07f) * shakeStrength * k;
    const float angle = float(Random_IntInRange(60, 79)) * k * shakeStrength;
    shakeTimeMs -= dtMs;
    // Sine and cosine of one angle give an offset of length amplitude in a random direction of the
    // xy plane.
    const Vector3 local(std::sin(angle) * amplitude, std::cos(angle) * amplitude, 0.0f);
    // The rows are still those of the previous update, since the view is rebuilt only further
    // down.
    offset = Vector3(Dot(Row(view, 0), local), Dot(Row(view, 1), local), Dot(Row(view, 2), local));
  }
  position = basePosition = n + offset;
  Matrix4 r;
  r.SetFromEulerAngles(-angles.x, -angles.y, -angles.z);
  view = r;
  // The translation is minus the rotated position, so that the camera's position maps to the
  // origin of view space.
  view.m[3] = -Dot(Row(r, 0), position);
  view.m[7] = -Dot(Row(r, 1), position);
  view.m[11] = -Dot(Row(r, 2), position);
  // The shake never accumulates.
  basePosition = position - offset;
  if (tiltByHeight) {
    // Full tilt at height 25 and below, none from 40 up: at 32.5 u is 0.5 and the angle -3
    // degrees.
    float u = (position.y - kTiltLowHeight) / kTiltSpan;
    u = u < 0.0f ? 0.0f : u > 1.0f ? 1.0f : u;
    Matrix4 tilt;
    tilt.SetFromEulerAngles(u * kTiltDegrees - kTiltDegrees, 0.0f, 0.0f);
    view = view * tilt;
    // Multiplied on the right, the tilt turns the world about its origin before the view applies,
    // which moves the eye. The position is therefore read back from the inverse; basePosition
    // stays untilted, so the next update starts clean of it.
    const Matrix4 inverse = Matrix4::Inverse(view);
    position = Vector3(inverse.m[3], inverse.m[7], inverse.m[11]);
  }
}

void Camera::GetFrustumCorners(Vector3 out[8]) const {
  const Vector3 x = Row(view, 0), y = Row(view, 1), z = Row(view, 2);
  // The camera looks along minus its z row, so depth is subtracted. Position and view must belong
  // together, as Update leaves them.
  const Vector3 nearCentre = position - z * zNear;
  const Vector3 farCentre = position - z * zFar;
  // An orthographic projection keeps its extents at every depth.
  const float grow = projection.m[15] == 0.0f && zNear != 0.0f ? zFar / zNear : 1.0f;
  const float h[4] = {frustumLeft, frustumRight, frustumRight, frustumLeft};
  const float v[4] = {frustumBottom, frustumBottom, frustumTop, frustumTop};
  for (int i = 0; i < 4; ++i) {
    out[i] = nearCentre + x * h[i] + y * v[i];
    // For a perspective with planes at 20 and 100 grow is 5, so the far corners lie five times as
    // far from the axis as the near ones.
    out[4 + i] = farCentre + x * (h[i] * grow) + y * (v[i] * grow);
  }
}

void Camera::ComputeFrustumPlanes(float planes[16], uint8_t signFlags[4]) const {
  // A point is inside when its clip x and y lie between -w and w. Each of these tests is row 3
  // plus or minus row 0 or 1 of this product, which yields the planes directly in world space.
  const Matrix4 m = projection * view;
  const float* r0 = &m.m[0];
  const float* r1 = &m.m[4];
  const float* r3 = &m.m[12];
  for (int c = 0; c < 4; ++c) {
    planes[0 + c] = r3[c] + r0[c];   // left
    planes[4 + c] = r3[c] - r0[c];   // right
    planes[8 + c] = r3[c] + r1[c];   // bottom
    planes[12 + c] = r3[c] - r1[c];  // top
  }
  for (int p = 0; p < 4; ++p) {
    float* plane = planes + 4 * p;
    const float length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
    // Dividing d along with the normal makes the plane equation give a distance in world units; a
    // plane without a normal is left as it is.
    if (length > 0.0f)
      for (int c = 0; c < 4; ++c) plane[c] /= length;
    signFlags[p] = uint8_t((plane[0] < 0.0f ? 1 : 0) | (plane[1] < 0.0f ? 2 : 0) | (plane[2] < 0.0f ? 4 : 0));
  }
}

void Camera::GetBasisVectors(Vector3* outPosition, Vector3* outForward, Vector3* outUp, Vector3* outLeft) const {
  // The inverse view leads from camera to world: its first three columns are the right, up and
  // backward axes and its fourth the position. Forward and left are hence negated.
  const Matrix4 i = Matrix4::Inverse(view);
  if (outPosition) *outPosition = Vector3(i.m[3], i.m[7], i.m[11]);
  if (outForward) *outForward = Vector3(-i.m[2], -i.m[6], -i.m[10]);
  if (outUp) *outUp = Vector3(i.m[1], i.m[5], i.m[9]);
  if (outLeft) *outLeft = Vector3(-i.m[0], -i.m[4], -i.m[8]);
}

void Camera::SetDefaults() {
  velocity = Vector3(0, 0, 0);
  basePosition = Vector3(0, 40, 0);
  position = Vector3(0, 40, 0);
  angles = Vector3(-90, 0, 0);
  view.SetIdentity();
  moveMin = Vector3(-9999, -9999, -9999);
  moveMax = Vector3(9999, 9999, 9999);
  zNear = 20.0f;
  zFar = 100.0f;
  // The extents stay empty and the projection an identity until SetPerspective is called; the fov
  // and aspect set here do not feed them.
  frustumLeft = frustumRight = frustumBottom = frustumTop = 0.0f;
  fov = 20.0f;
  aspect = 1.7777778f;
  projection.SetIdentity();
  shakeTimeMs = 0;
  shakeStrength = 0.0f;
  tiltByHeight = 0;
}
