#pragma once
// The editor overlay's drawing primitives: flat lines and shapes on the
// ground plane in one colour program, without depth test. Colours are packed
// (red in the low byte, sRGB); alpha 255 draws unblended, anything else with
// (SRC_ALPHA, ONE_MINUS_SRC_ALPHA). A small log records each primitive and
// each batch drawn while it is switched on, so tests and the benchmark can
// see what a frame drew without reading pixels.
#include <cstdint>
#include <string>
#include <vector>

#include "core/maths.h"

class Entity_Client;

// Packs (r, g, b, a) bytes with red in the low byte.
constexpr uint32_t EditorColor(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

enum eEditorDrawKind : int32_t {
  EDITORDRAW_LINE = 0,
  EDITORDRAW_RECT = 1,
  EDITORDRAW_CIRCLE = 2,
  EDITORDRAW_BOX = 3,
  EDITORDRAW_CONE = 4,
  EDITORDRAW_HANDLES = 5,     // a handle batch drawn (count = vertices)
  EDITORDRAW_GRID = 6,        // one grid (value = spacing in mm)
  EDITORDRAW_GRID_BATCH = 7,  // a batch of grid lines (count = lines)
  EDITORDRAW_PATH_BATCH = 8,  // a line strip of path points (count = points)
  EDITORDRAW_TEXT = 9,        // an overlay text drawn (text, x, y)
  EDITORDRAW_QUAD = 10,       // a textured or flat quad (brush overlay)
};

struct sEditorDrawRecord {
  int32_t kind = 0;
  uint32_t color = 0;
  float lineWidth = 1.0f;
  int32_t count = 0;  // lines, points or vertices of a batch
  int32_t value = 0;  // grid spacing (mm); filled flag of a rectangle
  float x = 0.0f, y = 0.0f;  // text position; centre of a circle or rectangle
  float size = 0.0f;         // circle radius, rectangle half width
  std::string text;
};

// The recording seam: while on, every primitive and batch appends a record.
struct sEditorDrawLog {
  bool recording = false;
  std::vector<sEditorDrawRecord> records;
  // Draw calls made by the overlay since the last Clear (recorded or not).
  int32_t drawCalls = 0;
  void Clear() {
    records.clear();
    drawCalls = 0;
  }
};
extern sEditorDrawLog g_EditorDrawLog;

// A batch of handle squares (two triangles each) drawn when full.
struct sEditorHandleBatch {
  static constexpr int32_t kMaxVertices = 720;
  float xyz[kMaxVertices * 3];
  int32_t count = 0;
  uint32_t color = 0;
};

void EditorDraw_SetColor(uint32_t color);
void EditorDraw_Line(uint32_t color, const Vector2& a, const Vector2& b);
void EditorDraw_Rect(bool filled, uint32_t color, float halfWidth, float halfDepth, const Vector2& centre);
void EditorDraw_Circle(uint32_t color, float radius, const Vector2& centre);
void EditorDraw_Box(const Vector3& min, const Vector3& max, const Matrix3x4& matrix, uint32_t color);
void EditorDraw_Cone(const Matrix3x4& matrix, uint32_t color, float halfAngleDegrees, float length);
void EditorDraw_AddHandleQuad(const Vector3& point, const Matrix3x4& matrix, float halfSize,
                              sEditorHandleBatch& batch, uint32_t color);
void EditorDraw_FlushHandles(sEditorHandleBatch& batch);
void EditorDraw_Grid(int32_t spacingMm, float lineWidth, float mapWidth, float mapDepth);
// A line strip in batches of 512 points (each batch starts where the last ended).
void EditorDraw_Strip(uint32_t color, const Vector3* points, int32_t count);
void EditorDraw_SetLineWidth(float width);

// The overlay text queue: formatted (cut at 511 characters) and queued,
// drawn and emptied at the end of the overlay.
void Editor_QueueOverlayText(float x, float y, uint32_t color, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int32_t Editor_OverlayTextCount();

// Tints the entity's render instances white where it may stand, red where not.
void Editor_TintByPlacement(Entity_Client* e);
// True where the entity may stand (the test behind the tint).
bool Editor_IsPlacementValid(const Entity_Client* e);

// The adaptive grid spacing (mm) at a zoom (pixels per metre) and grid size.
int32_t Editor_GridSpacing(float viewScale, int32_t gridSize);
