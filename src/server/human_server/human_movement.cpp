/*
 * Computes walking speeds and turns a human's facings by one tick. It keeps no state: facings and
 * flags belong to the caller, and Turn changes them in place. Speeds are per millisecond once they
 * leave ClampSpeed, and the other speed functions expect that unit.
 */
#include "server/human_server/human_movement.h"

#include <algorithm>
#include <cmath>

namespace HumanMove {

float ClampSpeed(int32_t modifierSum, float defaultPerSecond, float minimum, float maximum) {
  // Modifiers of -30 on a default of 4 per second give 2.8, returned as 0.0028 per millisecond.
  const float value = float(modifierSum + 100) * 0.01f * defaultPerSecond;
  const float clamped = minimum > value ? minimum : std::min(value, maximum);
  return clamped * 0.001f;
}

float HeldSpeed(float speed, float defaultPerSecond, float floorPerSecond) {
  const float floor = std::min(defaultPerSecond, floorPerSecond) * 0.001f;
  return speed < floor ? floor : speed;
}

float TargetSpeed(const sTargetInput& in) {
  const float corner = in.sprinting ? kSprintCorner : kWalkCorner;
  float target;
  // The first matching case wins, so a short remaining path hides poor alignment. Crouching
  // multiplies on top: a misaligned crouched sprint gets 0.4 x 0.65 = 0.26 of the move speed.
  if (in.stopped)
    target = in.moveSpeed * 0.75f;
  else if (in.remainingLength < corner)
    target = in.moveSpeed * 0.55f;
  else if (in.alignment < kAlignmentSlow)
    target = in.moveSpeed * (in.sprinting ? 0.4f : 0.8f);
  else
    target = in.moveSpeed;
  if (in.crouched) target *= 0.65f;
  return target;
}

float SmoothSpeed(float current, float target, int32_t dt) {
  // A 50 ms tick closes a fifth of the gap; from 250 ms on the target is reached at once.
  const float t = std::clamp(float(dt) * 0.004f, 0.0f, 1.0f);
  return current + (target - current) * t;
}

bool FlattenDirection(const Vector3& v, Vector3& out) {
  if (!std::isfinite(v.x) || !std::isfinite(v.z)) return false;
  Vector3 d(v.x, 0.0f, v.z);
  if (d.Length() < 1e-6f) return false;
  d.Normalize();
  out = d;
  return true;
}

Vector3 RotateToward(const Vector3& from, const Vector3& toward, float cosine, float sine) {
  // The ground-plane perpendicular of `from` on the side of `toward`.
  Vector3 side(-from.z, 0.0f, from.x);
  // Directions exactly in line give a dot of 0 and keep the first perpendicular.
  if (Dot(side, toward) < 0.0f) side = -side;
  Vector3 r = from * cosine + side * sine;
  r.y = 0.0f;
  r.Normalize();
  return r;
}

namespace {
bool Differs(const Vector3& a, const Vector3& b) {
  return std::fabs(a.x - b.x) >= kDirectionEpsilon || std::fabs(a.y - b.y) >= kDirectionEpsilon ||
         std::fabs(a.z - b.z) >= kDirectionEpsilon;
}

void Step(sFacingInterpolator& f, float t) {
  f.step = t;
  if (Differs(f.current, f.target)) {
    const Vector3 next = Vector3::Slerp(f.current, f.target, t);
    // A degenerate input must never leave a NaN behind.
    if (std::isfinite(next.x) && std::isfinite(next.y) && std::isfinite(next.z)) f.current = next;
  }
}
}  // namespace

void Turn(sFacingInterpolator& body, sFacingInterpolator& aim, sFacingInterpolator& head, int32_t dt,
          float turnSpeed, uint32_t& flags) {
  const float t = std::clamp(float(dt) * turnSpeed, 0.0f, 1.0f);
  const float headT = std::clamp(float(dt) * 2.0f * turnSpeed, 0.0f, 1.0f);

  // The order matters: the aim is limited against the body as already turned, and the head against
  // the limited aim. An aim 120 degrees off the body is pulled back to 108.
  Step(body, t);
  Step(aim, t);
  if (Dot(aim.current, body.current) < kAimBodyCos)
    aim.current = RotateToward(body.current, aim.current, kAimBodyCos, kAimBodySin);
  Step(head, headT);
  if (Dot(head.current, aim.current) < kHeadAimCos)
    head.current = RotateToward(aim.current, head.current, kHeadAimCos, kHeadAimSin);

  // Tested after the limits, so an aim held back by the body keeps its flag until the body has
  // followed.
  if (Dot(body.current, body.target) > kTurnDoneDot) flags &= ~uint32_t(HUMANFLAG_BODY_TURNING);
  if (Dot(aim.current, aim.target) > kTurnDoneDot) flags &= ~uint32_t(HUMANFLAG_AIM_TURNING);
}

}  // namespace HumanMove
