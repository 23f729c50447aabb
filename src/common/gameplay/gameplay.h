#pragma once
// Gameplay queries that client and server share so both judge the world
// alike: field of view with equipment, low-cover probes, point-of-interest
// animations, the sweep of a walking human, path tests against doors, walls
// and small breakables. All work on g_CurrentGame.
#include <cstdint>

#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/gameplay/cellgrid.h"
#include "common/gameplay/loadout.h"
#include "core/maths.h"

class Entity_Common;
class Equipment_Template;
struct sPath;

// The template's field of view; the equipment's "fovDegrees",
// "fovRangeMeters" and "fovRadiusMeters" replace its values where present.
sFOVParams Gameplay_GetFOVParams(const Human_Template* human, const Equipment_Template* equipment);

// Low cover within 0.75 m of (x, z) towards a target at least 3 m away:
// the cover entity and the probe's hit point.
bool Gameplay_FindCoverTowards(float x, float z, float targetX, float targetZ, Entity_Common** outEntity,
                               Vector3* outPoint);
bool Gameplay_IsNearCover(float x, float z);
// Bit i set: low cover within 0.75 m in the direction i x 30 degrees.
uint32_t Gameplay_GetCoverDirections(float x, float z);

// The animation handle of a point of interest for phase 0 (in), 1 (loop) or
// 2 (out); without a loop handle phase 1 picks "interact1" to "interact6".
const char* Gameplay_GetPOIAnimation(int32_t entityId, int32_t phase);

// The upright capsule a walking human sweeps from one ground point to another.
void Gameplay_InitHumanSweep(CollisionWorld::sSweep& sweep, float fromX, float fromZ, float toX, float toZ);

// The first path point i (from firstIndex, stepping by 2) whose segment to
// point i + 2 crosses the entity; -1 when none. Walls count only within the
// first 1.6 m.
int32_t Gameplay_FindPathCrossing(const Vector3* points, int32_t count, int32_t firstIndex,
                                  const Entity_Common* entity);
// Moves the index back while the path points stay within 0.7 m of the
// entity's footprint (not before the path's current point).
void Gameplay_BacktrackPathNearEntity(const sPath& path, uint32_t entityId, int32_t& index,
                                      Vector3& outPoint);

// A breakable entity of at most 0.5 square metres within 1.5 m ahead at
// head height; null when none.
Entity_Common* Gameplay_FindSmallBreakableAhead(int32_t ignoredSlot, float x, float z, float dirX,
                                                float dirZ);

// A VIP who takes a path: he walks with the squad, his path drawn by the
// players like a trooper's (a good guy of the template), as against a VIP
// held like a hostage, who is found and led out. False for no template.
bool Gameplay_IsVIPWhoTakesAPath(const Human_Template* human);
