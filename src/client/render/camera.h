#pragma once
// The camera record: its defaults, projection, movement and frustum.
#include <cstdint>

#include "core/maths.h"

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

  // ---- defined in the graphics core (client/render/camera.cpp)
  // Perspective from a vertical field of view in degrees; a height of 0 or
  // less keeps the aspect.
  void SetPerspective(float width, float height, float fovDegrees, float nearPlane, float farPlane);
  // One client frame: damped movement within the bounds, shake, view matrix, tilt.
  void Update(int32_t dtMs);
  // The next position from p and the velocity (damped in place).
  Vector3 MoveWithinBounds(int32_t dtMs, const Vector3& p, Vector3& moveVelocity) const;
  // Near left-bottom, right-bottom, right-top, left-top, then far in that order.
  void GetFrustumCorners(Vector3 out[8]) const;
  // Left, right, bottom, top planes (a, b, c, d each, normals pointing
  // inwards) and per plane the sign bits of its normal (1 x, 2 y, 4 z).
  void ComputeFrustumPlanes(float planes[16], uint8_t signFlags[4]) const;
  void GetBasisVectors(Vector3* outPosition, Vector3* outForward, Vector3* outUp, Vector3* outLeft) const;
};
