#pragma once
// STAND-IN for the renderer's action timer effect over a door until it lands:
// the call is journaled and a plain effect follows the door for the action's
// length, so the door's end of action (StopRenderFXOfEntity) removes it.
#include <cstdint>

#include "common/kernel/maths.h"

class Entity_Client;

void Dave_CreateTimerFX(Entity_Client* door, int32_t lengthMs, int32_t valueMs, const Vector3& offset);
