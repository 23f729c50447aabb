#pragma once
// How an NPC moves: the movement controller every NPC brain owns, and the
// task that lets an unarmed suspect fetch a weapon lying on the map. Both are
// records of their brain; activities steer the human only through them.
#include <cstdint>

#include "common/kernel/maths.h"

class Dave_Server;
class Human_Server;

namespace AI {

class BrainNPC;

struct sMoveController {
  // Result codes of `state`.
  enum eState : int32_t { STATE_STOPPED = 0, STATE_NO_PATH = 1, STATE_ARRIVED = 2, STATE_MOVING = 3 };

  Human_Server* owner = nullptr;
  Dave_Server* dave = nullptr;       // the door passed through, holding one use of it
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

  // STAND-IN until the movement issue: Update and Separate do nothing yet;
  // these count their calls so the brain's order of work can be checked.
  int32_t updateCalls = 0;
  int32_t separateCalls = 0;

  // Once per brain update.
  void Update();
  // Nudges a standing human away from one too close.
  void Separate();
  // Ends any move at once: speeds back to normal, no path, no combat look
  // point, the door let go; `state` becomes the code.
  void Stop(int32_t code);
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

  // STAND-IN until the movement issue: nothing yet.
  void Update();
};

}  // namespace AI
