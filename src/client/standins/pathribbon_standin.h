#pragma once
// STAND-IN for two pieces of the scene renderer still to come: the ribbon a
// planned path or a drawing is drawn with, and the frame's zoom factor.
#include <cstdint>

#include "common/kernel/maths.h"

struct VertexBuffer;

// Rebuilds the ribbon of points first..end - 1 into the buffer (two vertices a
// point); the buffer's vertex count after it. The stand-in builds nothing.
int32_t PlannedPath_FillRenderBuffer(VertexBuffer* buffer, const Vector3* points, int32_t first, int32_t end);
// The renderer's zoom factor, 0 (nearest) to 1 (farthest).
float GameRenderer_ZoomFactor();
