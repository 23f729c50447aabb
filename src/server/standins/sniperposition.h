#pragma once
// STAND-IN for the squad's sniper position on the server, until its own class
// lands: the first "SniperPosition" entity of the server's list serves as the
// first friendly sniper, its eye point worked out as the real one keeps it
// (the default aim distance behind the marker along its facing, 16 m up).
#include "common/kernel/maths.h"

class GameServer;

// False when the server has no sniper position.
bool SniperPosition_FirstEyePoint(const GameServer* server, Vector3* eye);
