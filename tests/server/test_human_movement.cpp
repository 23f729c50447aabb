// Speeds, target speeds, smoothing and the turning of body, aim and head.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "server/human_server/human_movement.h"

namespace {

using namespace HumanMove;

Vector3 Dir(float degrees) {
  const float r = degrees * 0.017453292f;
  return Vector3(std::cos(r), 0.0f, std::sin(r));
}

TEST(HumanMovement, SpeedClampTable) {
  struct Case {
    int32_t modifiers;
    float def, min, max, expected;  // expected per second
  };
  const Case cases[] = {
      {0, 3.0f, 1.0f, 6.0f, 3.0f},     // plain default
      {-20, 3.0f, 1.0f, 6.0f, 2.4f},   // a heavy item
      {70, 3.0f, 1.0f, 6.0f, 5.1f},    // sprint modifier
      {200, 3.0f, 1.0f, 6.0f, 6.0f},   // capped at the maximum
      {-90, 3.0f, 1.0f, 6.0f, 1.0f},   // raised to the minimum
      {-90, 3.0f, 2.0f, 1.5f, 2.0f},   // min above max: the minimum wins when the value is below it
      {0, 3.0f, 2.0f, 1.5f, 1.5f},     // ... otherwise the maximum caps
      {-100, 3.0f, 0.0f, 6.0f, 0.0f},  // a standstill
  };
  for (const Case& c : cases)
    EXPECT_NEAR(ClampSpeed(c.modifiers, c.def, c.min, c.max), c.expected * 0.001f, 1e-7f)
        << c.modifiers << " " << c.min << " " << c.max;
}

// A man who moves at all is never brought to a standstill by his items'
// modifiers (a heavy item of -100 percent once held him where he stood, with
// his plan waiting): the speed is held to the floor, or to his default when
// that is lower; a man of no speed at all keeps it.
TEST(HumanMovement, ItemsNeverBringAManWhoMovesToAStandstill) {
  const struct {
    int32_t modifiers;
    float def, min, max, floor, expected;  // per second
  } cases[] = {
      {-100, 3.0f, 0.0f, 6.0f, 0.5f, 0.5f},   // a standstill, held
      {-250, 3.0f, 0.0f, 6.0f, 0.5f, 0.5f},   // below it
      {-90, 3.0f, 0.0f, 6.0f, 0.5f, 0.5f},    // slower than the floor
      {-50, 3.0f, 0.0f, 6.0f, 0.5f, 1.5f},    // faster: as clamped
      {-100, 0.3f, 0.0f, 6.0f, 0.5f, 0.3f},   // a default below the floor
      {-100, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f},   // no speed at all
      {-100, 540.0f, 0.0f, 720.0f, 1.0f, 1.0f},  // turning
  };
  for (const auto& c : cases)
    EXPECT_NEAR(HeldSpeed(ClampSpeed(c.modifiers, c.def, c.min, c.max), c.def, c.floor), c.expected * 0.001f, 1e-7f)
        << c.modifiers << " " << c.def;
}

TEST(HumanMovement, TargetSpeedTable) {
  struct Case {
    bool stopped;
    float remaining, alignment;
    bool sprinting, crouched;
    float factor;
  };
  const Case cases[] = {
      {true, 10.0f, 1.0f, false, false, 0.75f},    // halted, paused or at the end
      {true, 0.0f, 0.0f, true, true, 0.75f * 0.65f},
      {false, 0.39f, 1.0f, false, false, 0.55f},   // a corner within 0.4 m
      {false, 0.41f, 1.0f, false, false, 1.0f},
      {false, 1.9f, 1.0f, true, false, 0.55f},     // sprinting corners at 2 m
      {false, 2.1f, 1.0f, true, false, 1.0f},
      {false, 5.0f, 0.59f, false, false, 0.8f},    // turned more than ~53 degrees away
      {false, 5.0f, 0.59f, true, false, 0.4f},
      {false, 5.0f, 0.6f, false, false, 1.0f},
      {false, 5.0f, 1.0f, true, true, 0.65f},      // crouched sprint
      {false, 5.0f, 0.5f, false, true, 0.8f * 0.65f},
  };
  for (const Case& c : cases) {
    sTargetInput in;
    in.moveSpeed = 0.004f;
    in.stopped = c.stopped;
    in.remainingLength = c.remaining;
    in.alignment = c.alignment;
    in.sprinting = c.sprinting;
    in.crouched = c.crouched;
    EXPECT_NEAR(TargetSpeed(in), 0.004f * c.factor, 1e-8f) << c.remaining << " " << c.alignment;
  }
}

TEST(HumanMovement, SmoothingIsClampedToOneStep) {
  EXPECT_FLOAT_EQ(SmoothSpeed(0.0f, 1.0f, 25), 0.1f);
  EXPECT_FLOAT_EQ(SmoothSpeed(0.0f, 1.0f, 250), 1.0f);
  EXPECT_FLOAT_EQ(SmoothSpeed(0.0f, 1.0f, 1000), 1.0f);  // never overshoots
  EXPECT_FLOAT_EQ(SmoothSpeed(0.5f, 1.0f, 0), 0.5f);
  EXPECT_FLOAT_EQ(SmoothSpeed(0.5f, 1.0f, -10), 0.5f);
}

TEST(HumanMovement, AimAndHeadStayWithinTheirLimits) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
  std::uniform_int_distribution<int32_t> dt(1, 400);
  std::uniform_real_distribution<float> turn(0.0f, 0.02f);
  for (int i = 0; i < 2000; ++i) {
    sFacingInterpolator body, aim, head;
    body.SetAll(Dir(angle(rng)));
    aim.SetAll(Dir(angle(rng)));
    head.SetAll(Dir(angle(rng)));
    body.target = Dir(angle(rng));
    aim.target = Dir(angle(rng));
    head.target = Dir(angle(rng));
    uint32_t flags = HUMANFLAG_BODY_TURNING | HUMANFLAG_AIM_TURNING;
    for (int tick = 0; tick < 3; ++tick) {
      Turn(body, aim, head, dt(rng), turn(rng), flags);
      ASSERT_GE(Dot(aim.current, body.current), kAimBodyCos - 1e-5f) << i;
      ASSERT_GE(Dot(head.current, aim.current), kHeadAimCos - 1e-5f) << i;
      for (const sFacingInterpolator* f : {&body, &aim, &head}) {
        ASSERT_TRUE(std::isfinite(f->current.x) && std::isfinite(f->current.z));
        ASSERT_NEAR(f->current.Length(), 1.0f, 1e-4f);
        ASSERT_NEAR(f->current.y, 0.0f, 1e-6f);
      }
    }
  }
}

TEST(HumanMovement, LimitsTurnTowardTheSideOfTheFacing) {
  // Aim 150 degrees left of the body is pulled back to 108 degrees on the same side.
  sFacingInterpolator body, aim, head;
  body.SetAll(Dir(0.0f));
  aim.SetAll(Dir(150.0f));
  head.SetAll(Dir(150.0f));
  uint32_t flags = 0;
  Turn(body, aim, head, 16, 0.0f, flags);
  EXPECT_NEAR(std::atan2(aim.current.z, aim.current.x) * 57.29578f, 108.0f, 0.01f);
  // The head followed the aim's side too (42 degrees from it, within 72).
  EXPECT_NEAR(std::atan2(head.current.z, head.current.x) * 57.29578f, 150.0f, 0.01f);

  aim.SetAll(Dir(-150.0f));
  head.SetAll(Dir(60.0f));  // 150 degrees from the new aim
  Turn(body, aim, head, 16, 0.0f, flags);
  EXPECT_NEAR(std::atan2(aim.current.z, aim.current.x) * 57.29578f, -108.0f, 0.01f);
  EXPECT_NEAR(std::atan2(head.current.z, head.current.x) * 57.29578f, -36.0f, 0.01f);
}

TEST(HumanMovement, TurningCoversAFractionAndClearsFlagsAtTheEnd) {
  sFacingInterpolator body, aim, head;
  body.SetAll(Dir(0.0f));
  aim.SetAll(Dir(0.0f));
  head.SetAll(Dir(0.0f));
  body.target = aim.target = head.target = Dir(90.0f);
  uint32_t flags = HUMANFLAG_BODY_TURNING | HUMANFLAG_AIM_TURNING | HUMANFLAG_CROUCHED;
  Turn(body, aim, head, 10, 0.05f, flags);  // t = 0.5, head t = 1
  EXPECT_FLOAT_EQ(body.step, 0.5f);
  EXPECT_FLOAT_EQ(head.step, 1.0f);
  EXPECT_NEAR(std::atan2(body.current.z, body.current.x) * 57.29578f, 45.0f, 0.01f);
  EXPECT_NEAR(std::atan2(head.current.z, head.current.x) * 57.29578f, 90.0f, 0.01f);
  EXPECT_EQ(flags, uint32_t(HUMANFLAG_BODY_TURNING | HUMANFLAG_AIM_TURNING | HUMANFLAG_CROUCHED));
  for (int i = 0; i < 20; ++i) Turn(body, aim, head, 10, 0.05f, flags);
  EXPECT_EQ(flags, uint32_t(HUMANFLAG_CROUCHED));
  // Turning speed 0 leaves every facing where it is.
  body.target = Dir(-90.0f);
  const Vector3 before = body.current;
  Turn(body, aim, head, 100, 0.0f, flags);
  EXPECT_EQ(body.current, before);
}

TEST(HumanMovement, DegenerateDirectionsAreRefused) {
  Vector3 out(1.0f, 0.0f, 0.0f);
  EXPECT_FALSE(FlattenDirection(Vector3(0.0f, 5.0f, 0.0f), out));
  EXPECT_FALSE(FlattenDirection(Vector3(NAN, 0.0f, 1.0f), out));
  EXPECT_FALSE(FlattenDirection(Vector3(INFINITY, 0.0f, 1.0f), out));
  EXPECT_EQ(out, Vector3(1.0f, 0.0f, 0.0f));
  ASSERT_TRUE(FlattenDirection(Vector3(3.0f, 7.0f, 4.0f), out));
  EXPECT_NEAR(out.x, 0.6f, 1e-6f);
  EXPECT_NEAR(out.z, 0.8f, 1e-6f);
  EXPECT_EQ(out.y, 0.0f);
  // Opposite current and target turn about the vertical without a NaN.
  sFacingInterpolator body, aim, head;
  body.SetAll(Dir(0.0f));
  body.target = Dir(180.0f);
  uint32_t flags = 0;
  Turn(body, aim, head, 10, 0.05f, flags);
  EXPECT_TRUE(std::isfinite(body.current.x) && std::isfinite(body.current.z));
  EXPECT_NEAR(body.current.Length(), 1.0f, 1e-5f);
}

}  // namespace
