#pragma once
// What the clustered lighting reads of one light and one decal. The light and
// decal entities keep one record each and set `changed` when it moves or
// animates; the renderer clears the flag as it collects them.
#include <cstdint>

#include "core/maths.h"

struct sLightRecord {
  enum : int32_t { TYPE_POINT = 2, TYPE_SPOT = 3 };
  enum : int32_t { LIMIT_NONE = 0, LIMIT_BOX = 1, LIMIT_SHADOW = 2 };
  int32_t type = 0;  // other types are not clustered
  int32_t limitType = LIMIT_NONE;
  uint8_t changed = 1;
  uint8_t disabled = 0;
  float baseRadius = 0.0f;  // metres, as authored
  float radius = 0.0f;      // as animated
  Vector3 position;
  Vector3 direction;  // the way the light shines (spot lights)
  float angleDegrees = 0.0f;
  float color[3] = {1.0f, 1.0f, 1.0f};  // sRGB
  float colorMultiplier = 1.0f;
  // limitX, limitXNeg, limitY, limitYNeg: towards -x, +x, -z, +z.
  float limits[4] = {40.0f, 40.0f, 40.0f, 40.0f};
  // Ground-plane box: minimum x, minimum z, maximum x, maximum z.
  float bounds[4] = {};
};

struct sDecalRecord {
  uint8_t changed = 1;
  // Passed over at the last rebuild: its texture held no picture yet.
  uint8_t awaitingPicture = 0;
  uint32_t texture = 0;
  // Atlas rectangle: u extent, v extent, u start, v start.
  float sprite[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  float aspect = 1.0f;  // of the texture
  float width = 1.0f;   // drawn width, metres
  Vector3 position;
  Quaternion rotation;
  Vector3 boundsMin, boundsMax;  // world
};
