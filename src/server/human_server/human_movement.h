#pragma once
// The arithmetic of a walking, turning human, kept apart from the entity so
// it can be checked on its own: speed limits and smoothing, the speed a
// human aims for along its path, and the turning of the body, the aim and
// the head with the limits between them.
#include <cstdint>

#include "core/maths.h"

// Human flags.
enum eHumanFlags : uint32_t {
  HUMANFLAG_HALTED = 0x1,
  HUMANFLAG_BODY_TURNING = 0x2,
  HUMANFLAG_AIM_TURNING = 0x4,
  HUMANFLAG_BODY_LOCKED = 0x8,
  HUMANFLAG_AIM_LOCKED = 0x10,
  HUMANFLAG_CROUCHED = 0x20,
  HUMANFLAG_SPRINTING = 0x40,
};

// One facing: directions are unit vectors in the ground plane.
struct sFacingInterpolator {
  Vector3 previous{1.0f, 0.0f, 0.0f};
  Vector3 current{1.0f, 0.0f, 0.0f};
  Vector3 target{1.0f, 0.0f, 0.0f};
  float step = 1.0f;  // fraction of the remaining angle covered this tick

  void SetAll(const Vector3& direction) { previous = current = target = direction; }
  // Starts a turn toward the direction: previous = current, target = direction.
  void TurnTo(const Vector3& direction) {
    previous = current;
    target = direction;
  }
};

namespace HumanMove {
constexpr float kWalkCorner = 0.4f;
constexpr float kSprintCorner = 2.0f;
constexpr float kSprintMoveModifier = 70.0f;
constexpr float kAlignmentSlow = 0.6f;
constexpr float kAimBodyCos = -0.30901557f;  // 108 degrees
constexpr float kAimBodySin = 0.9510565f;
constexpr float kHeadAimCos = 0.309018f;  // 72 degrees
constexpr float kHeadAimSin = 0.9510565f;
constexpr float kTurnDoneDot = 0.999f;
constexpr float kDirectionEpsilon = 1.1920929e-7f;

// clamp((modifiers + 100) x 0.01 x default, min, max) x 0.001 in metres (or
// turn fraction) per millisecond; the minimum wins over the maximum.
float ClampSpeed(int32_t modifierSum, float defaultPerSecond, float minimum, float maximum);
// A clamped speed (per ms) of a man who moves or turns at all (a default
// above 0) held to at least the floor (per second; the default when lower):
// items' modifiers of -100 percent or less, with a minimum of 0, held him
// where he stood or aiming for ever.
float HeldSpeed(float speed, float defaultPerSecond, float floorPerSecond);

struct sTargetInput {
  float moveSpeed = 0.0f;  // per ms
  bool stopped = false;  // no points left, halted, or the controlling client plans
  float remainingLength = 0.0f;
  float alignment = 1.0f;
  bool sprinting = false;
  bool crouched = false;
};
// The speed the human heads for this tick.
float TargetSpeed(const sTargetInput& in);
// current + (target - current) x clamp(dt x 0.004, 0, 1).
float SmoothSpeed(float current, float target, int32_t dt);

// The ground direction of v, normalised; false (out untouched) for a
// direction shorter than 1e-6 or not finite.
bool FlattenDirection(const Vector3& v, Vector3& out);

// `from` turned in the ground plane by the angle of (cosine, sine) toward
// the side on which `toward` lies.
Vector3 RotateToward(const Vector3& from, const Vector3& toward, float cosine, float sine);

// One tick of turning: body and aim by clamp(dt x turnSpeed, 0, 1), the head
// by twice that; the aim kept within 108 degrees of the body and the head
// within 72 degrees of the aim; the turning flags cleared once a facing is
// within dot 0.999 of its target.
void Turn(sFacingInterpolator& body, sFacingInterpolator& aim, sFacingInterpolator& head, int32_t dt,
          float turnSpeed, uint32_t& flags);
}  // namespace HumanMove
