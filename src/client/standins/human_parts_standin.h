#pragma once
// STAND-IN for pieces a human's effects ask of the camera, the lighting and
// vision sides until they land: each records its call, but the cone, which
// gives a plain fan every frame so the fog of war still opens.
#include <cstdint>

#include "common/kernel/array.h"
#include "common/kernel/maths.h"

class Entity_Client;

// GameClient's camera shake.
void HumanFX_CameraShake(int32_t durationMs, float strength);
// The peripheral-lighting damage effect of a hit trooper.
void HumanFX_RequestDamageLighting();
// A muzzle light moved to the point and restarted (its animation time 0, switched on).
void HumanFX_RestartLight(Entity_Client* light, const Vector3& at);
// VisibilityEdges::ComputeCone until the edge store lands.
void HumanFX_ComputeCone(const Vector3& eye, const Vector3& direction, float fovDegrees, float eyeRadius,
                         Array<Vector2>& out);
