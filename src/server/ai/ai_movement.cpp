// The NPC movement controller and the weapon pickup task.
#include "server/ai/ai_movement.h"

#include "common/entity_common/entity_common.h"
#include "server/entities/dave_server.h"
#include "server/human_server/human_server.h"

namespace AI {

// STAND-IN until the movement issue plans paths, opens doors and waits for
// other humans.
void sMoveController::Update() {
  ++updateCalls;
  arrived = false;
}

// STAND-IN until the movement issue.
void sMoveController::Separate() { ++separateCalls; }

void sMoveController::Stop(int32_t code) {
  if (owner) {
    owner->moveSpeedModifier = 0;
    owner->turnSpeedModifier = 0;
    owner->ClearPath();
    owner->aiLookPoint = g_InvalidPoint2D;
    clampedDestination = Vector2(owner->position.x, owner->position.z);
  }
  if (moving) arrived = true;
  moving = false;
  running = false;
  if (dave) --dave->userCount;
  dave = nullptr;
  state = code;
}

// STAND-IN until the movement issue walks the suspect to a weapon.
void sPickupTask::Update() {}

}  // namespace AI
