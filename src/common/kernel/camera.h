#pragma once
// The camera record and its defaults. Its behaviour (projection, movement,
// frustum) is the renderer's; the kernel only sets the defaults so that it
// never links the renderer.
#include <cstdint>

#include "common/kernel/maths.h"

struct Camera {
  Vector3 velocity;       // world units per update
  Vector3 basePosition;   // position without shake
  Vector3 position;       // the view is built from this
  Vector3 angles;         // degrees; (-90, 0, 0) looks straight down
  Matrix4 view;
  Vector3 moveMin;        // movement bounds
  Vector3 moveMax;
  float zNear;
  float zFar;
  float frustumLeft;      // extents at the near plane
  float frustumRight;
  float frustumBottom;
  float frustumTop;
  float fov;              // vertical, degrees
  float aspect;
  Matrix4 projection;
  int32_t shakeTimeMs;    // shake time left
  float shakeStrength;
  uint8_t tiltByHeight;

  Camera() { SetDefaults(); }
  void SetDefaults();
};
