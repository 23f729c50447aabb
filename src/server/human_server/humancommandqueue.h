#pragma once
// One queued human command and the human's fixed queue of 16. Plan
// waypoints, the AI and the damage code queue small timed steps; the human's
// update runs the head command each tick until its handler reports it done.
#include <cstdint>

#include "core/maths.h"
#include "common/human_snapshot/humancommand.h"
#include "server/human_server/staticqueue.h"

class Human_Server;


// "HCMD_SELECT_SLOT" ... "HCMD_NONE"; "HCMD_INVALID" outside 0..30.
const char* HumanCommand_GetName(int32_t type);

struct sHumanCommand {
  // (human, record) -> true when the command is finished.
  using Handler = bool (*)(Human_Server* human, sHumanCommand* command);

  int32_t type = HCMD_NONE;
  // 0 until the handler first runs; end times (server ms) or phases after.
  int32_t time = 0;
  Vector3 pointA;  // a point, or x and y as signed parameters (+1 / -1)
  Vector3 pointB;
  Matrix3x4 transform;  // base transform of commands moved by an animation
  int32_t slot = 0;
  uint32_t target = 0;  // entity id, 0 for none
  Handler handler = nullptr;

  // Type 30, time 0, both points invalid, identity transform, no slot,
  // target or handler.
  void Reset() { *this = sHumanCommand(); }
};

using HumanCommandQueue = StaticQueue<sHumanCommand, 16>;

// Reserves a record at the back or the front, resets it and stores the type
// and handler. A full queue logs the overflow line and gives null; so does a
// type outside 0..29.
sHumanCommand* HumanCommand_Add(HumanCommandQueue& queue, int32_t type, bool atBack, sHumanCommand::Handler handler);
