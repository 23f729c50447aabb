#pragma once
// How an NPC moves: the movement controller every NPC brain owns, and the
// task that lets an unarmed suspect fetch a weapon lying on the map. Both are
// records of their brain; activities steer the human only through them.
#include <cstdint>

#include "core/maths.h"

class Dave_Server;
class EquipmentPickup_Server;
class Human_Server;

namespace AI {

class BrainNPC;

struct sMoveController {
  // Result codes of `state`.
  enum eState : int32_t { STATE_STOPPED = 0, STATE_NO_PATH = 1, STATE_ARRIVED = 2, STATE_MOVING = 3 };

  // The movement work runs at most this often (server ms).
  static constexpr int32_t kUpdateIntervalMs = 150;

  Human_Server* owner = nullptr;
  // The door passed through, holding one use of it; kept by id so a removed
  // door is simply dropped.
  uint32_t daveId = 0;
  Vector2 destination;               // (x, z) as asked
  Vector2 clampedDestination;        // clamped to the map; the human's position after Stop
  Vector2 beforeLastPoint;           // last-but-one point of the planned path, or invalid
  int32_t defaultSpeedModifier = 0;  // percent when walking; the brain sets it every update
  int32_t lastUpdateTime = 0;
  int32_t state = STATE_STOPPED;
  bool moving = false;
  bool running = false;
  bool arrived = false;  // only during the update in which a move ended
  bool closeDoorsBehind = true;
  bool noFreeSpotRetry = false;

  sMoveController() = default;
  sMoveController(const sMoveController&) = delete;
  sMoveController& operator=(const sMoveController&) = delete;
  // A brain that goes away gives its door use back.
  ~sMoveController() { ReleaseDoor(false); }

  // Plans a path to the destination and starts walking or running it.
  void MoveTo(const Vector2& destination, bool run, bool noFreeSpotRetry);
  // Once per brain update.
  void Update();
  // Nudges a standing human away from one too close.
  void Separate();
  // Ends any move at once: speeds back to normal, no path, no combat look
  // point, the door let go; `state` becomes the code.
  void Stop(int32_t code);
  // Path length left from the human's position, 0 when not moving.
  float GetRemainingDistance() const;
  // The door passed through while it still exists, else null.
  Dave_Server* GetDave() const;
  // Gives the door use back; closes the door behind when asked, nobody else
  // uses it and `closeDoorsBehind` is set.
  void ReleaseDoor(bool closeBehind);

  // Successive path queries alternate between avoiding the grid's avoid bits
  // and not; map loading resets the alternation so seeded runs repeat.
  static void ResetPathQueryToggle();

 private:
  void PlanPath(const Vector2& goal);
  void UpdateDoors();
  void UpdateWaiting();
  // False when the goal is occupied and no free point beside it was found (Stop(1) done).
  bool SettleBesideOccupiedGoal();
};

struct sPickupTask {
  enum eState : int32_t {
    STATE_START = 0,
    STATE_WALKING = 1,
    STATE_TURNING = 2,
    STATE_DONE = 3,
    STATE_SEARCH_AGAIN = 4,
    STATE_NOT_FOUND = 5,
  };

  BrainNPC* brain = nullptr;
  int32_t state = STATE_DONE;
  uint32_t pickupId = 0;  // the reserved pickup, 0 when none
  Vector3 point;          // the pickup's bounds centre when it was reserved

  void Update();

 private:
  void Search();
  // Reserves the pickup and runs to it.
  void Reserve(EquipmentPickup_Server* pickup);
  EquipmentPickup_Server* GetPickup() const;
};

// Free, its own, or held by a human that is gone, dead or on its way out.
bool PickupMayReserve(const EquipmentPickup_Server* pickup, const Human_Server* human);

}  // namespace AI
