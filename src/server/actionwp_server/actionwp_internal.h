#pragma once
// Helpers shared by the waypoint machinery, the action types and the plan.
#include <cstdint>

#include "core/maths.h"

class ActionWP_Server;
class Entity_Common;
class Human_Server;

namespace ActionWPInternal {

Entity_Common* FindEntity(uint32_t id);
Human_Server* AsHuman(Entity_Common* e);
// The human's current plan action (the first he has not finished) when he is
// alive and it has started on the target; null otherwise.
const ActionWP_Server* CurrentActionOn(const Human_Server* human, uint32_t targetId);
bool IsOfTypeName(const Entity_Common* e, const char* typeName);
// Whether a line about a client's bad input may be logged now (one a second
// per client and kind).
bool LogAllowed(uint32_t senderMask, int32_t kind);
// The human is busy when it is not a "BadGuy" and its brain runs an activity
// of its own.
bool IsBusy(const Human_Server* h);
// The length of the tick being run and the unscaled server time, in ms.
int32_t TickLength();
uint32_t ServerTime();

// Single queued steps; a refused one is dropped after the queue's log line.
void QueueHalt(Human_Server* h, bool release);
void QueueStance(Human_Server* h, bool crouch);
void QueueSelectSlot(Human_Server* h, int32_t slot);
void QueueLockFacing(Human_Server* h, bool lock);

}  // namespace ActionWPInternal
