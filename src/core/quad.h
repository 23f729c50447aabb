#pragma once
// The 2D quad vertex (24 bytes: position, texture coordinate, packed RGBA)
// and the four-corner quad; the renderer draws them, the core sets them up.
#include <cstdint>

#include "core/maths.h"

struct sQuadVertex {
  Vector3 pos;
  Vector2 uv;
  uint32_t color = 0xFFFFFFFFu;
};
static_assert(sizeof(sQuadVertex) == 24, "the default vertex layout has a 24-byte stride");

struct sQuad {
  sQuadVertex v[4];
  // The unit square (-1..1, z 0) with texture coordinates 0..1 and white corners.
  void Init();
};
