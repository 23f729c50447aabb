#pragma once
// STAND-IN for what the frame handler of GameInput needs of pieces that land
// with other work: the sniper's aim state with its human pick under the aim ray. Each block goes when its
// owner lands; the calls are journaled.
#include <cstdint>

#include "common/kernel/maths.h"

class Human_Client;
class SniperPosition_Client;

// ---- the sniper's aim, until the client sniper position keeps it
struct sSniperAim {
  Vector3 eyePoint;
  uint32_t targetId = 0;
  bool inSight = false;
  bool overwatch = false;
  Vector3 aimPoint;
  Vector3 lastTargetPosition;
  Vector3 overwatchPoint;
};
// The aim state of the sniper position (one per entity, kept for the process).
sSniperAim& SniperAim_Get(const SniperPosition_Client* sniper);
// A human on the line from the eye to the aim point; none here.
Human_Client* SniperAim_PickHumanUnderRay(const SniperPosition_Client* sniper, const Vector3& eye,
                                          const Vector3& aim);
// Whether nothing blocks the line (the AI's line test); always here.
bool SniperAim_IsLineClear(const Vector3& from, const Vector3& to);
// Forgets every aim state (tests).
void SniperAim_Clear();
