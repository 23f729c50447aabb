#pragma once
// Helpers shared by client and server on top of the collision world and the
// model collision shapes: thrown-object and debris steps, shape volumes and
// ground outlines. Outline points are (world x, world z), counter-clockwise
// with x as the first axis; an edge (dx, dz) faces outward along (dz, -dx).
#include <cstddef>
#include <cstdint>

#include "common/collisionworld/collisionworld.h"
#include "core/maths.h"

class Entity_Template;

// What thrown objects need to know of an entity. The common entity base
// installs the lookup; until then no entity is known (never a Human, Roof or
// Floor, no slot, not hidden).
struct sCollisionEntityInfo {
  const Entity_Template* entityTemplate = nullptr;
  int32_t collisionSlot = -1;
  bool hidden = false;  // hidden from the players by the fog of war
};
using CollisionEntityInfoFn = void (*)(Entity_Common* entity, sCollisionEntityInfo& out);
void Collision_SetEntityInfoFn(CollisionEntityInfoFn fn);

// Query filter of thrown objects; the thrower entity is the user data.
int32_t Collision_ProjectileFilter(Entity_Common* hitEntity, uint32_t shapeFlags, void* thrower);

// One step of a thrown projectile on the current game's world; returns the
// distance moved. The server stops on solid (2), the throw preview on 10.
float Collision_StepProjectile(float stepMs, Entity_Common* thrower, int32_t ignoredSlot,
                               const Vector3& position, const Vector3& velocity, float gravityFactor,
                               Vector3& outPosition, Vector3& outVelocity, Entity_Common*& outHitEntity,
                               uint32_t stopFlags);

// One step of a bouncing debris particle on the current game's world.
void Collision_StepDebris(float stepMs, const Vector3& position, const Vector3& velocity,
                          Vector3& outPosition, Vector3& outVelocity);

void GetProjectionOutline_Circle(const Vector3& centre, float radius, float margin, Vector2* outPoints,
                                 int32_t maxPoints, int32_t& outCount);
void GetProjectionOutline_Box(const Vector3& halfExtents, const Matrix4& world, Vector2* outPoints,
                              int32_t maxPoints, int32_t& outCount, float margin);
// Silhouette of a convex hull seen from above; -1 when no polygon faces up,
// else the point count.
int32_t GetProjectionOutline(const CollisionWorld::sConvexHull& hull, const Matrix4& world,
                             Vector2* outPoints, int32_t maxPoints, int32_t& outCount, float margin);
// Moves the edges from each odd point to the next outward by the margin.
void GetProjectionOutline_Offset(Vector2* points, int32_t count, float margin);

// Reflected CRC-32 with the register starting at 0 (the cooked-mesh key's sum).
uint32_t Collision_Crc32(const void* data, size_t size);
