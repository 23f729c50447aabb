#pragma once
// Who sees whom: the view cone of an observer and the two sight tests the
// perception pass (GameServer::UpdatePerception) uses for objects and doors.
// Everything lies in the ground plane (x, z); sight rays run at eye height.
#include <cstdint>

class Entity_Server;
class Dave_Server;

struct sViewCone {
  Entity_Server* entity = nullptr;
  int32_t humanType = -1;  // -1: not a human
  float eyeX = 0.0f, eyeZ = 0.0f;
  float dirX = 0.0f, dirZ = 0.0f;  // as the observer gave it, not normalised again
  float eyeRadius = 0.0f;
  float distance = 0.0f;
  float cosLimit = 0.0f;  // |cos(degrees / 2) x (dirX^2 + dirZ^2)|
  bool spyCamera = false;
};

constexpr float kPerceptionRayHeight = 1.8f;

// The observer's cone from its GetViewCone over the defaults (90 degrees, 8 m, 0.65 m).
void Perception_GetViewCone(Entity_Server* observer, sViewCone* cone);
// The general test against the centre of the entity's world bounds.
bool Perception_CanSee(const sViewCone& cone, Entity_Server* entity);
// The door test: no direction test; a blocked first ray gets a second one to the moving leaf.
bool Perception_CanSeeDave(const sViewCone& cone, Dave_Server* door);

// Sees every sight ray the pass casts (benchmarks compare the pass with the
// bare rays); null when unused.
using PerceptionRayHook = void (*)(float eyeX, float eyeZ, float dirX, float dirZ, float distance);
void Perception_SetRayHook(PerceptionRayHook hook);
