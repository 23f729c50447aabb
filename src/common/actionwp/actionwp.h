#pragma once
// The plan-action record: one action placed on a human's planned path (kick
// this door, throw a grenade there, wait for go-code B). Client and server
// share it; it travels in entity events and in the waypoint's snapshot.
#include <cstdint>

#include "core/array.h"
#include "core/maths.h"

struct BitPacker;
struct CollisionShape;

enum eActionWPType : int32_t {
  ACTIONWP_IGNORE = 0,
  ACTIONWP_RELOAD_WEAPON = 1,
  ACTIONWP_SWITCH_WEAPON = 2,
  ACTIONWP_LOOK_AT_DIR = 3,
  ACTIONWP_LOOK_AT_DIR_LOCKED = 4,
  ACTIONWP_LOOK_AT_POINT = 5,
  ACTIONWP_WAIT_FOR_GOCODE = 6,
  ACTIONWP_SPRINT = 7,
  ACTIONWP_CROUCH_TOGGLE = 8,
  ACTIONWP_JUMP_OVER_OBSTACLE = 9,
  ACTIONWP_JUMP_THROUGH_WINDOW = 10,
  ACTIONWP_GRENADE_LAUNCHER = 11,
  ACTIONWP_DAVE_KICK = 12,
  ACTIONWP_DAVE_OPEN = 13,
  ACTIONWP_THROW_GRENADE = 14,
  ACTIONWP_PLANT_EXPLOSIVES = 15,
  ACTIONWP_WAITING_FOR_DETONATION = 16,
  ACTIONWP_SPY_CAMERA = 17,
  ACTIONWP_CROWBAR = 18,
  ACTIONWP_DYNAMIC_HAMMER = 19,
  ACTIONWP_PICK_LOCK = 20,
  ACTIONWP_WINDOW_CLEAR = 21,
  ACTIONWP_ARREST = 22,
  ACTIONWP_TOGGLE_FOLLOW = 23,
  ACTIONWP_SECURE_HOSTAGE = 24,
  ACTIONWP_EVACUATE_HOSTAGE = 25,
  ACTIONWP_AI_STOP_FOLLOW = 26,
  ACTIONWP_AI_EVACUATE = 27,
  ACTIONWP_DAVE_LOCKPICK_MACHINE = 28,
  ACTIONWP_DAVE_BREACH_SHOTGUN = 29,
  ACTIONWP_DAVE_BREACH_BOLTCUTTER = 30,
  ACTIONWP_DEFUSE_TIMEBOMB = 31,
  ACTIONWP_RETRIEVE_EVIDENCE = 32,
  ACTIONWP_TYPE_COUNT = 33,
};

// The name of a type ("IGNORE", "DAVE_KICK", ...); null outside 0..32.
const char* ActionWP_GetTypeName(int32_t type);
// The type of a name (exact match); -1 when unknown.
int32_t ActionWP_GetTypeByName(const char* name);
// The action opens a locked door (a lock pick, a crowbar, the hammer or a
// charge): it may work on a door whose lock another man only waits at. The
// server lets it; the ring offers nothing else there.
bool ActionWP_UndoesLock(int32_t type);

struct sActionWPData {
  enum eFlags : uint32_t {
    FLAG_DONE = 0x1,
    FLAG_STARTED = 0x2,
    FLAG_FACING_LOCK = 0x4,  // facing lock requested
    FLAG_DETACHED = 0x8,
  };
  enum eGoCode : int32_t {
    GOCODE_NONE = 0,
    GOCODE_A = 1,
    GOCODE_B = 2,
    GOCODE_C = 3,
    GOCODE_D = 4,
    GOCODE_HOLD = 5
  };
  static constexpr int32_t kMaxItemSlot = 12;
  static constexpr int32_t kWireBits = 342;

  int32_t type = ACTIONWP_IGNORE;
  uint32_t targetId = 0;             // 0: no target
  Vector3 point1{1.0f, 0.0f, 0.0f};  // aim point of look and throw actions
  Vector3 point2;                    // origin (on a wall: the point on the wall)
  int32_t itemSlot = 0;              // inventory slot 1 to 12 of the item used
  uint32_t ownerId = 0;
  uint32_t flags = 0;
  int32_t goCode = GOCODE_NONE;
  Vector3 position;         // where the waypoint was placed
  int32_t pathIndex = 0;    // owner's path point the action stands at
  int32_t progress = 0;     // executing side's scratch; never sent
  int16_t holdTimer = 800;  // ms; never sent

  // Always 342 bits; a value too wide for its field is clamped to it (logged).
  void Write(BitPacker* out) const;
  // Reads the same fields and leaves progress and holdTimer. False, with the
  // record unchanged, for a type above 32, a go-code above 5, an item slot
  // above 12, a non-finite point or a short stream; the bits are consumed either way.
  bool Read(BitPacker* in);

  // Unit direction and distance from the origin to point1 (zero direction, distance 0 when equal).
  void GetAimDirection(Vector3& direction, float& distance) const;
  // The target's position now (point2 for a wall). False without a target
  // entity, or when it has not moved more than 0.01 m from the placement in the ground plane.
  bool GetTargetPosition(Vector3& out) const;
  // The waypoint's pick shapes and local bounds, for a waypoint placed at p.
  void BuildCollisionShapes(const Vector3& p, Array<CollisionShape>& shapes, Vector3& boundsMin,
                            Vector3& boundsMax) const;
};
