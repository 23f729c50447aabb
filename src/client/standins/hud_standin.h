#pragma once
// STAND-IN for what the HUD reads of the input handler's pick that GameInput
// does not carry yet: the hover point in the world and the hovered path
// index. The frame handler (input issue) fills GameInput's own fields; until
// then tests and the handler's stand-in set this record.
#include <cstdint>

#include "common/kernel/maths.h"

struct sHoverPick {
  Vector3 point;
  int32_t pathIndex = 0;
};
sHoverPick& GameInput_HoverPick();
