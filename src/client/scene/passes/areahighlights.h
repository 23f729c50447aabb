#pragma once
// Area highlights: the ground areas planned actions will affect (a blast
// circle, a breach or flash cone, a model-shaped marker), owned by action
// waypoints in the renderer's `areaHighlights` table. The table only grows;
// a record is free again when its in-use byte is cleared.
#include <cstdint>

#include "core/color.h"
#include "core/maths.h"

class ActionWP_Client;
struct VertexBuffer;

enum eAreaHighlightKind : int32_t {
  AREAHIGHLIGHT_MODEL = 0,   // the mesh's own shape
  AREAHIGHLIGHT_CIRCLE = 1,  // radius (0, 0), centre (0, 3) and (2, 3) of the transform
  AREAHIGHLIGHT_CONE = 2,    // direction (0, 2) and (2, 2) of the transform
};

struct sAreaHighlight {
  Matrix3x4 transform;
  Color color{1.0f, 1.0f, 1.0f, 1.0f};  // alpha: opacity
  uint32_t texture = 0;                 // bound on unit 1
  int32_t blendMode = 5;                // eLayerBlend: add_masked
  int32_t primitive = 4;                // ePrimitive: triangles
  VertexBuffer* mesh = nullptr;
  int32_t kind = AREAHIGHLIGHT_MODEL;
  float coneOriginX = 0.0f, coneOriginZ = 0.0f;
  float coneWidth = 0.0f, coneLength = 0.0f;  // across (to each side), along
  uint8_t inUse = 0;
  const ActionWP_Client* owner = nullptr;
};

// The renderer's AddAreaHighlight; -1 without a renderer.
int32_t AreaHighlight_Add();
// Null for a record that is not in use (or no such record).
sAreaHighlight* AreaHighlight_Get(int32_t slot);
// Clears the in-use byte and the owner; -1 and bad slots do nothing.
void AreaHighlight_Free(int32_t slot);
int32_t AreaHighlight_InUseCount();
// Frees every record the owner holds (a waypoint going away).
void AreaHighlight_ReleaseOwner(const ActionWP_Client* owner);

// The shade's alpha: the record's, at a quarter unless it is in focus.
float AreaHighlight_ShadeAlpha(float alpha, bool inFocus);
// The cone's sides: the direction turned a quarter turn each way.
void AreaHighlight_ConeSides(const Vector2& direction, Vector2& left, Vector2& right);
