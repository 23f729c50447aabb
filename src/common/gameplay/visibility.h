#pragma once
// Line-of-sight and area queries on the collision world of g_CurrentGame:
// whether an entity can be seen from an eye, the entities in a breaching
// charge's blast area, and the entities in sight of an explosion's centre.
#include <cstdint>

#include "core/maths.h"

class Entity_Common;

constexpr int32_t kMaxBlastAreaEntities = 128;
constexpr int32_t kMaxRadiusOverlapHits = 512;

// Walls are always visible. Otherwise the entity's centre, or for an entity
// of more than 0.5 m3 one of its box corners, must lie inside the field of
// view (ground plane; anything closer than 1.5 m counts) with a clear vision
// ray from the eye.
bool Gameplay_IsEntityVisible(const Vector3& eye, const Vector3& direction, float fovDegrees,
                              const Entity_Common* entity);

// The entities in the half ellipse of length L along `direction` and half
// width h across (`side`) from `base`: walls always, others when they are
// behind the eye or seen from it. At most 128 go to `out`.
void Gameplay_GetEntitiesInBox(const Vector3& eye, const Vector3& base, const Vector3& direction,
                               const Vector3& side, float halfWidth, int32_t& outCount, float length,
                               uint32_t flagsMask, Entity_Common** out);

// The entities within the radius that the centre sees (no roofs or floors),
// skipping the ignored collision slot (-1 for none); at most `maximum`.
void Gameplay_GetVisibleEntitiesInRadius(const Vector3& centre, float radius, uint32_t flagsMask,
                                         int32_t ignoredSlot, Entity_Common** out, int32_t maximum,
                                         int32_t& outCount);
