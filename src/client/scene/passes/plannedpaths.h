#pragma once
// The "path" pass's pieces that do not need the GPU: the render item list,
// team colours, ring sectors, the cover fan's easing, the line-of-fire
// warning's geometry and the line history's fade.
#include <cstdint>

#include "core/color.h"
#include "core/maths.h"
#include "core/quad.h"

struct sRenderItem;

// Copies the item to the end of the frame's render item list; its index.
// A full list grows to 2n + 1 items; a full fixed one stores nothing and
// gives count - 1.
int32_t RenderItems_Add(const sRenderItem& item);
// Room for `capacity` items (never for fixed storage, never smaller); new
// items start as unit-square quads.
void RenderItems_Grow(int32_t capacity);

// A quad: centre, two unit axes, size, corner colour, texture repeats along the first axis.
void PathPass_Quad(const Vector3& center, const Vector3& right, const Vector3& second, float width, float height,
                   uint32_t color, float uRepeat, sQuadVertex out[4]);
// The quad as a render item (normal blending; no depth test when on top).
void PathPass_AddItem(const sQuadVertex quad[4], uint32_t texture, bool onTop);

// The team colour index of a human: 0 unless it has its own players (mask
// neither 0 nor 15) in a game of more than one connected player; then the
// lowest controlling player + 1.
int32_t PathPass_ColorIndex(uint32_t controllerMask, int32_t connectedPlayers);
// Team colour of an index (modulo the list), white for an empty list; packed RGBA.
uint32_t PathPass_TeamColor(int32_t index);
// Packed sRGB to linear floats, alpha kept.
Color PathPass_LinearColor(uint32_t packed);

// The 13 ground directions of the cover ring: entry k at (k - 0.5) x 30
// degrees, entry 12 = entry 0. Built on first use.
const Vector3* PathPass_RingDirections();
// The quad of sector k around (x, z) between the radii, at height 0.11.
void PathPass_SectorQuad(float x, float z, int32_t k, float innerRadius, float outerRadius, uint32_t color,
                         sQuadVertex out[4]);
// One frame of a cover fan direction: 15 percent of the way to its target,
// 0 below 0.01.
float PathPass_EaseFan(float value, bool covered);

// The line-of-fire warning between a human and the entity in its way.
struct sLineOfFireWarning {
  Vector3 direction;  // blocker to human, unit (zero when they coincide)
  float distance = 0.0f;
  Vector3 iconCenter;
  float iconSize = 0.0f;
  Vector3 lineCenter;
  float lineLength = 0.0f, lineWidth = 0.0f;
};
sLineOfFireWarning PathPass_LineOfFireWarning(const Vector3& human, const Vector3& blocker, float zoom);

// Alpha of a line history slot `ageMs` old: 1 - t^3 with t = age / 3000;
// negative once it has faded (t >= 1).
float PathPass_HistoryAlpha(int32_t ageMs);
