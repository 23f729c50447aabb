#pragma once
// STAND-IN for the renderer's debug overlay lists: the editor's tools queue
// lines here each frame (the prefab outline, the generator's drawings) and
// tests read them back. Nothing draws them yet.
#include <cstdint>

#include "common/kernel/array.h"
#include "common/kernel/maths.h"

struct sDebugOverlayLine {
  Vector3 a, b;
  uint32_t color;  // packed RGBA, red in the low byte
};
extern Array<sDebugOverlayLine> g_DebugOverlayLines;

void DebugOverlay_AddLine(const Vector3& a, const Vector3& b, uint32_t color);
// The outline of the ground rectangle (x0, z0) - (x1, z1) at height y.
void DebugOverlay_AddRect(float x0, float z0, float x1, float z1, float y, uint32_t color);
// Starts a frame's lists.
void DebugOverlay_Clear();
