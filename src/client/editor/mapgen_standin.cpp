// STAND-IN for the renderer's debug overlay lists (see mapgen_standin.h).
#include "client/editor/mapgen_standin.h"

// Appends lines to one global array, where they pile up until cleared; a rectangle is stored as
// four separate lines.
Array<sDebugOverlayLine> g_DebugOverlayLines;

void DebugOverlay_AddLine(const Vector3& a, const Vector3& b, uint32_t color) {
  sDebugOverlayLine l;
  l.a = a;
  l.b = b;
  l.color = color;
  g_DebugOverlayLines.Add(l);
}

void DebugOverlay_AddRect(float x0, float z0, float x1, float z1, float y, uint32_t color) {
  const Vector3 c[4] = {{x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1}};
  // The mask wraps the index, so side 3 joins corner 3 to corner 0.
  for (int32_t i = 0; i < 4; ++i) DebugOverlay_AddLine(c[i], c[(i + 1) & 3], color);
}

void DebugOverlay_Clear() { g_DebugOverlayLines.Clear(); }
