#pragma once
// The planning overlays' pieces that do not need the GPU: the field-of-view
// preview's choice and fade, the sniper overlay's aim, reticle and line of
// fire, the noise rings' life and the selection rings' pulse.
#include <cstdint>

#include "core/array.h"
#include "core/color.h"
#include "core/maths.h"

class GameRenderer;
class TextureAnimation;
struct sQuadVertex;

// ---- field-of-view preview
enum eFOVPreviewKind : int32_t {
  FOVPREVIEW_NONE = -1,   // nothing to show: the fade starts again
  FOVPREVIEW_ERROR = -2,  // nothing to show, the fade kept (a look waypoint without owner)
  FOVPREVIEW_CIRCLE = 0,
  FOVPREVIEW_CONE = 1,
  FOVPREVIEW_SNIPER = 2,
};
struct sFOVPreviewChoice {
  int32_t kind = FOVPREVIEW_NONE;
  Color color;            // sRGB, alpha the transparency setting
  Vector3 origin;         // circle centre or cone eye
  Vector3 direction;      // of a cone (x, z)
  float fovDegrees = 0.0f;
  float dragFade = 1.0f;  // while a look waypoint is dragged
  const Array<Vector2>* sniperPolygon = nullptr;
};
// Which preview the frame shows (the hovered, selected and dragged entities
// of the input, the renderer's settings). Logs a waypoint without owner at
// most once a second.
sFOVPreviewChoice FOVPreview_Choose(const GameRenderer& renderer);
// A dragged look waypoint's strength at a ground distance: 0 up to 0.8 m, 1 from 1.6 m.
float FOVPreview_DragFade(float distance);
// The fade of a preview shown since *fadeStart (set to now when 0): 0 to 1 over 230 ms.
float FOVPreview_Fade(int32_t* fadeStart, int32_t now);

// ---- sniper overwatch
// Aim progress a: 0 until the minimum aim time has passed, 1 at the maximum
// (at once when the maximum is not above the minimum).
float Sniper_AimProgress(int32_t now, int32_t aimStart, int32_t minAimMs, int32_t maxAimMs);
// Red (1, 0, 0, 0.5) to green (0, 0.75, 0, 1) by a.
Color Sniper_RedToGreen(float a);
// The reticle's colour (linear floats).
Color Sniper_ReticleColor(bool manualAim, bool hasTarget, bool overwatch, bool inSight, float a);
// The reticle's drawn side: base 1.04 (1.04 - 0.24 a^3 with a target), 2.2 times zoomed out.
float Sniper_ReticleSize(bool hasTarget, float a, float zoom);
// The line of fire shows 1000 ms after the last shot, or while aiming by hand.
bool Sniper_LineShown(int32_t now, int32_t lastShotMs, bool manualAim);
// Centres (distance from the eye) of the 5 m segments of a line of `length`
// (capped at 300; 0.25 shorter with the target in sight), laid from the far
// end; at most `capacity`, the count is returned.
int32_t Sniper_LineSegments(float length, bool inSight, float* centres, int32_t capacity);
// The line of fire from the eye to the target as those segments: sprites of
// `texture` (`width` across, turned to the render camera) showing the current
// frame of the flip-book `animation` (may be null), corner colour `color`.
// Returns the count written to `out`.
int32_t Sniper_LineOfFireQuads(const Vector3& eye, const Vector3& target, bool inSight, TextureAnimation* animation,
                               uint32_t texture, float width, uint32_t color, sQuadVertex (*out)[4], int32_t capacity);
// The 62-point fan of the unit circle: centre, 60 rim points 6 degrees apart, the first rim point again.
const Array<Vector2>& Sniper_UnitCircle();

// ---- noise rings
struct sNoiseRingShape {
  float radiusFactor = 0.0f;  // of the noise's radius
  float strength = 0.0f;
};
// The ring `ageMs` after the noise: grows over the first 30 % of its 1.2 s, fades over the last 25 %.
sNoiseRingShape NoiseRing_Shape(int32_t ageMs);

// ---- selection rings
// Width and height of a ring sprite: 1 + 1.2 zoom.
float SelectionRing_Size(float zoom);
// From the ring's middle to the middle of its line, as the ring pictures
// draw it (29/64 of the sprite's side): the white ring round a hostile who
// gave up, as the screen shows it at that zoom.
float SelectionRing_LineRadius(float zoom);
// The highlight pulse p at a total time: 0.35 + 0.15 sin(t x 0.002), in [0, 1].
float SelectionRing_Pulse(int32_t totalMs);
// The pulsing highlight colour: linear (204, 227, 240) times p, alpha p^2.
Color SelectionRing_HighlightColor(float pulse);
