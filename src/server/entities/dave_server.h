#pragma once
// Dave_Server: a door, hinged or sliding. It swings or slides open and shut
// over time, is kicked or forced open, unlocked over time with a tool and
// blown open by a charge; it stops its swing short of obstacles, knocks back
// hostiles standing in its swing, makes noise for the AI and tells clients
// its lock, movement and the tool at work through its snapshot. Humans act
// on it through their door commands; walls cut their openings around it.
#include <cstdint>

#include "core/maths.h"
#include "server/entities/listedentity_server.h"

class Dave_Template;
class Equipment_Template;
class Human_Server;

class Dave_Server final : public ListedEntity_Server<Dave_Server> {
 public:
  enum eState : int32_t { STATE_OPEN = 0, STATE_CLOSED = 1, STATE_OPENING = 2, STATE_CLOSING = 3 };
  enum eOpenMode : int32_t { MODE_OPEN = 0, MODE_KICK = 1, MODE_FORCED = 2 };

  static constexpr float kProbeFractions[3] = {0.25f, 0.5f, 0.85f};
  static constexpr float kFreeSwingDegrees = 85.0f;     // obstacles inside it never limit the swing
  static constexpr float kObstacleMarginDegrees = 12.566371f;
  static constexpr float kProbeHeight = 0.1f;
  static constexpr uint32_t kProbeFlags = 12;          // blocksMovement | blocksVision
  static constexpr float kSlideFraction = 0.95f;
  static constexpr float kSwingReach = 0.65f;          // of the width: the knock-back circle
  static constexpr float kSwingMargin = 0.4f;
  static constexpr float kKnockbackDistance = 1.5f;
  static constexpr float kKnockbackDamage = 1.0f;
  static constexpr float kKnockbackImpulse = 10.0f;
  static constexpr int32_t kKnockbackKind = 3;
  static constexpr float kKickDebrisImpulse = 10.0f;
  static constexpr float kForcedDebrisImpulse = 0.5f;
  static constexpr float kDebrisHeight = 0.5f;
  static constexpr int32_t kMinDebrisPieces = 5;
  static constexpr int32_t kMaxDebrisPieces = 4;
  static constexpr int32_t kNoiseParam = 4;

  explicit Dave_Server(Entity_Template* tmpl);

  // ---- slots
  void WriteSnapshot(BitPacker* out) const override;
  void Init() override;
  void Update(int32_t dt) override;
  void TakeDamage(sDamageInfo info) override;
  void Kill() override;
  static EntityType* s_EntityType;

  // Starts opening away from the point; false when already open or opening.
  // Noise, statistics, knock-back and debris only for a "GoodGuy" opener.
  bool Open(const Vector3& point, Human_Server* human, int32_t mode, const Equipment_Template* tool);
  // Starts closing from wherever the door is; nothing when closed or closing.
  void Close();
  // restart: stored and remaining both become the time; otherwise the
  // remaining time resumes from the stored one.
  void SetUnlockTime(int32_t timeMs, bool restart);
  // A running unlock keeps its remaining time in the stored one and stops.
  void StopUnlock();
  void KnockBackBehind();
  float LimitSwing(float targetAngle, float fraction) const;
  Matrix4 GetHingeMatrix(float angle) const;
  void SpawnBreakDebris(const Vector3& point, const Vector3& direction, float impulse);

  // ---- queries
  const Dave_Template* GetDaveTemplate() const;
  bool IsSliding() const;
  bool IsOpenOrOpening() const { return state == STATE_OPEN || state == STATE_OPENING; }
  bool IsClosedOrClosing() const { return state == STATE_CLOSED || state == STATE_CLOSING; }
  bool IsLocked() const { return locked; }
  // A timed unlock counts down (or, given no time at all, completes at the next update).
  bool IsUnlockRunning() const { return unlockTimeRemaining > 0 || unlockDue; }
  // The closed door's local z axis in the world (unit length): the side a
  // point lies on decides which way the door swings.
  Vector3 GetClosedLocalZ() const;
  // Where the moving leaf is now (sight tests aim at it when the bounds'
  // centre is hidden).
  Vector3 GetLeafPosition() const { return position; }
  // The human reserving the door (null when none or not a human).
  Human_Server* GetReserver() const;

  // ---- fields, in the record's order after the class-list node
  int32_t state = STATE_CLOSED;
  int32_t openMode = MODE_OPEN;
  const Equipment_Template* tool = nullptr;
  bool locked = false;
  Matrix3x4 closedPose;  // rotation times scale, and position, at Init
  int32_t userCount = 0;  // humans of the AI passing through it
  int32_t unlockTimeStored = 0;
  int32_t unlockTimeRemaining = 0;
  int32_t movementTimeRemaining = 0;
  float closedGroundBounds[4] = {};  // minimum x, minimum z, maximum x, maximum z
  float startAngle = 0.0f, targetAngle = 0.0f, currentAngle = 0.0f;
  float openAngle = 0.0f;
  Vector3 pivot, pivotLeft, pivotRight;  // model space
  int32_t openingSide = 0;               // 1: opened from the negative local z side
  Vector3 slideVector;                   // local frame: the full opening offset
  float slideLength = 0.0f;
  // A movement was started and has not ended yet: a zero-length movement
  // still ends (state and collision) at the next update.
  bool moving = false;
  // An unlock of no time at all completes at the next update.
  bool unlockDue = false;

 private:
  void FinishMovement();
  void CompleteUnlock();
  void ApplyLocalMatrix(const Matrix4& local);
  // The slot record first (an ignore-self query restores shapes from it),
  // then every shape.
  void SetCollisionFlags(uint32_t flags);
  float GetLocalWidth() const { return localBoundsMax.x - localBoundsMin.x; }
};
