// The editor's visual aids over the rendered map: placement tints, the grid,
// paths and waits, target links, ranges, the box, handles, the selection and
// hover outlines and the cursor coordinates. Everything is drawn flat on the
// ground in one colour program with the editor camera, without depth test.
#include "client/editor/editor_overlay.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/editor/editor.h"
#include "client/editor/editor_internal.h"
#include "client/entities/entity_client.h"
#include "client/entities/light_client.h"
#include "client/entities/soundemitter_client.h"
#include "client/entities/trigger_client.h"
#include "client/entities/wall_client.h"
#include "client/entities/waypoints_client.h"
#include "client/game_client.h"
#include "client/render/font.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/renderinstance.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytemplates/entitytemplates.h"
#include "core/log.h"
#include "core/os.h"
#include "core/ratelimit.h"
#include "core/utils.h"
#include "common/pathfinder/pathfinder.h"

// Turns the editor's state into line, triangle and text draws for a frame. Editor::RenderOverlay
// leads the pass: it stores the camera matrices, sets the render states and calls the other Draw
// methods, which hand their shapes to the EditorDraw primitives. A primitive sets its colour
// first, because DrawPoints draws with whatever program and colour are bound. Without a depth test
// later draws cover earlier ones, so the call order is the layering. Texts are queued during the
// pass, drawn after the shapes and then dropped. g_EditorDrawLog counts draw calls at all times
// but keeps records only while recording is on.
sEditorDrawLog g_EditorDrawLog;

namespace {
// Lines per draw call of EditorDraw_Grid; its static buffer holds two points for each of them.
constexpr int32_t kGridBatchLines = 256;
// Points per draw call of EditorDraw_Strip. Neighbouring batches share a point, so this must stay
// above 1 or the loop there would not advance.
constexpr int32_t kPathBatchPoints = 512;
constexpr int32_t kCircleSegments = 36;
constexpr int32_t kTextLength = 512;
constexpr float kHandleHalf = 0.125f;
constexpr float kPlacementRadius = 0.47f;
constexpr float kPlacementHalfHeight = 2.0f;
constexpr float kPlacementCentreY = 1.0f;
constexpr uint32_t kBlockedCells = 6;
constexpr const char* kOverlayFont = "paragraph_3";

constexpr uint32_t kWhite = EditorColor(255, 255, 255, 255);
constexpr uint32_t kRed = EditorColor(255, 0, 0, 255);
constexpr uint32_t kGridColor = EditorColor(50, 50, 50, 127);
constexpr uint32_t kLinkStrong = EditorColor(0, 0, 255, 208);
constexpr uint32_t kLinkWeak = EditorColor(0, 0, 255, 64);

// A text waiting for the end of the pass. x and y are pixels counted from a corner of the
// viewport; RenderOverlay moves them to its centre when drawing.
struct sOverlayText {
  char text[kTextLength];
  float x, y;
  uint32_t color;
};
// Grows as needed (2n + 1) and empties each frame.
Array<sOverlayText> s_Texts;

// The matrices of the frame's ground drawing.
Matrix4 s_Projection, s_View;
// Copy of the width last set through EditorDraw_SetLineWidth, kept so that Record can store it. A
// direct Render::SetLineWidth call would leave it stale.
float s_LineWidth = 1.0f;
LogRateLimiter<4> s_FontWarnings;

// Gives null while the renderer, the shader manager or the flat program is absent. Callers then
// skip the GL work but still count and record.
sShaderProgram* FlatProgram() {
  if (!g_GameRenderer || !g_ShaderManager || g_GameRenderer->FlatColorProgram() < 0) return nullptr;
  return g_ShaderManager->GetProgramByIndex(g_GameRenderer->FlatColorProgram());
}

void Record(int32_t kind, uint32_t color, int32_t count, int32_t value = 0, float x = 0.0f, float y = 0.0f,
            float size = 0.0f) {
  // Records are only appended here, so the reader of the log has to empty it between frames.
  if (!g_EditorDrawLog.recording) return;
  sEditorDrawRecord r;
  r.kind = kind;
  r.color = color;
  // The width is taken from the current state, so a caller must set its line width before it
  // records.
  r.lineWidth = s_LineWidth;
  r.count = count;
  r.value = value;
  r.x = x;
  r.y = y;
  r.size = size;
  g_EditorDrawLog.records.push_back(r);
}

// Points in world space (x, y, z triples) with the current colour.
void DrawPoints(const float* xyz, int32_t count, int32_t primitive) {
  if (count <= 0) return;
  // Counted before the program check, so the number of draw calls is the same whether or not the
  // flat program exists.
  ++g_EditorDrawLog.drawCalls;
  if (!FlatProgram()) return;
  sVertexLayout layout = {};
  // The offset is a client memory address, three tightly packed floats (12 bytes) per point. The
  // array must therefore stay alive until the draw call returns.
  layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 12, reinterpret_cast<uintptr_t>(xyz));
  Render::DrawClientArrays(layout, nullptr, count, primitive);
}

void Put(float* out, const Vector3& p) {
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

uint32_t SpriteColor(const Entity_Client* e) { return e->sprite ? e->sprite->corners[0].color : kRed; }

// The colour of an entity's handles and paths: its sprite colour (red
// without), alpha masked by 200, and by 64 unless it is hovered or the head.
uint32_t EntityColor(const Editor& ed, const Entity_Client* e) {
  // The masks work on bits and do not scale: a sprite alpha of 255 becomes 200 and then 64, while
  // 128 stays 128 and then becomes 0.
  uint32_t c = SpriteColor(e);
  uint32_t a = (c >> 24) & 200u;
  // Members of a multiple selection keep the stronger alpha too, since their selection ring is not
  // alone.
  if (e != ed.hover.entity && e != ed.selection.entity && e->selectionRing.IsAlone()) a &= 64u;
  return (c & 0x00FFFFFFu) | (a << 24);
}

// The loaded game map takes precedence over the renderer's map info. With neither, both sizes stay
// 0 and EditorDraw_Grid draws nothing.
void MapSize(float& width, float& depth) {
  width = depth = 0.0f;
  if (g_GameClient && g_GameClient->map) {
    width = float(g_GameClient->map->terrainWidth);
    depth = float(g_GameClient->map->terrainHeight);
  } else if (g_GameRenderer) {
    width = float(g_GameRenderer->mapInfo.width);
    depth = float(g_GameRenderer->mapInfo.height);
  }
}

// Looks the font up by name hash and falls back to the first font, so null comes back only when
// there is no font manager or it has no fonts.
IFont* OverlayFont() {
  if (!g_FontManager || g_FontManager->GetFontCount() == 0) return nullptr;
  const uint32_t hash = Utils::HashName(kOverlayFont);
  for (IFont* f : g_FontManager->fonts)
    if (f->name.hash == hash) return f;
  // The interval is one hour in microseconds. Without the limiter a missing font would write a log
  // line on each frame that draws text.
  if (s_FontWarnings.Allow(hash, 0, OS_GetTimeMicroseconds(), 3600ull * 1000000ull))
    g_Logger.Printf("[Error] cannot find font %s\n", kOverlayFont);
  return g_FontManager->GetFontByIndex(0);
}

// Collision filter for the placement test. The void pointer is the userData of the query, the
// entity being placed, so its own bodies do not count as obstacles.
int32_t IgnoreEntity(Entity_Common* entity, uint32_t, void* self) {
  return entity == self ? CollisionWorld::FILTER_IGNORE : CollisionWorld::FILTER_BLOCK;
}
}  // namespace

// ---------------------------------------------------------------------------
// Primitives

void EditorDraw_SetColor(uint32_t color) {
  // The matrices go in along with the program on each colour change, so a shape still lands
  // correctly after another program, such as the one for text or textured quads, was in use. The
  // model matrix is the identity because points arrive in world space.
  if (sShaderProgram* p = FlatProgram()) {
    Render2D::UseProgramWithMatrices(g_GameRenderer->FlatColorProgram(), s_Projection, s_View, Matrix4());
    const Color c = Utils::ColorFromUInt32Linear(color);
    // A negative location means that the program has no such uniform.
    if (p->multiplyColor >= 0) g_GL.glUniform4f(p->multiplyColor, c.r, c.g, c.b, c.a);
  }
  // Only full alpha turns blending off. A translucent colour leaves it on after the draw, which is
  // why the drawing methods switch it off when they finish.
  if ((color >> 24) == 255u)
    Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  else
    Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
}

void EditorDraw_SetLineWidth(float width) {
  s_LineWidth = width;
  Render::SetLineWidth(width);
}

// Ground points are Vector2 values whose y holds the world z. The record keeps only the start
// point.
void EditorDraw_Line(uint32_t color, const Vector2& a, const Vector2& b) {
  Record(EDITORDRAW_LINE, color, 1, 0, a.x, a.y);
  EditorDraw_SetColor(color);
  const float xyz[6] = {a.x, 0.0f, a.y, b.x, 0.0f, b.y};
  DrawPoints(xyz, 2, PRIM_LINES);
}

void EditorDraw_Rect(bool filled, uint32_t color, float halfWidth, float halfDepth, const Vector2& c) {
  Record(EDITORDRAW_RECT, color, 4, filled ? 1 : 0, c.x, c.y, halfWidth);
  EditorDraw_SetColor(color);
  // The corners run around the outline, so the same four points serve as a triangle fan when
  // filled and as a closed line loop when not.
  const float xyz[12] = {c.x - halfWidth, 0.0f, c.y - halfDepth, c.x + halfWidth, 0.0f, c.y - halfDepth,
                         c.x + halfWidth, 0.0f, c.y + halfDepth, c.x - halfWidth, 0.0f, c.y + halfDepth};
  DrawPoints(xyz, 4, filled ? PRIM_TRIANGLE_FAN : PRIM_LINE_LOOP);
}

void EditorDraw_Circle(uint32_t color, float radius, const Vector2& c) {
  Record(EDITORDRAW_CIRCLE, color, kCircleSegments, 0, c.x, c.y, radius);
  EditorDraw_SetColor(color);
  float xyz[kCircleSegments * 3];
  for (int32_t i = 0; i < kCircleSegments; ++i) {
    // With 36 segments the points lie 10 degrees apart. The line loop joins the last to the first,
    // so the first is not repeated.
    const float a = float(i) * (2.0f * float(M_PI) / float(kCircleSegments));
    Put(xyz + 3 * i, Vector3(c.x + radius * std::cos(a), 0.0f, c.y + radius * std::sin(a)));
  }
  DrawPoints(xyz, kCircleSegments, PRIM_LINE_LOOP);
}

// The corners are transformed one by one, so a box given in local space turns with the matrix.
// With the identity matrix the bounds are taken as world space.
void EditorDraw_Box(const Vector3& mn, const Vector3& mx, const Matrix3x4& m, uint32_t color) {
  Record(EDITORDRAW_BOX, color, 12);
  EditorDraw_SetColor(color);
  Vector3 corner[8];
  // Bit 0 of the index picks x, bit 1 y and bit 2 z, a set bit meaning the maximum. Corner 5, for
  // example, is (max x, min y, max z).
  for (int32_t i = 0; i < 8; ++i)
    corner[i] = m.TransformPoint(Vector3(i & 1 ? mx.x : mn.x, i & 2 ? mx.y : mn.y, i & 4 ? mx.z : mn.z));
  // An edge joins two corners whose indices differ in one bit: 1 and 5 differ in bit 2, so that
  // edge runs along z. The table depends on the bit order above.
  static const int32_t kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                        {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  float xyz[24 * 3];
  for (int32_t i = 0; i < 12; ++i) {
    Put(xyz + 6 * i, corner[kEdges[i][0]]);
    Put(xyz + 6 * i + 3, corner[kEdges[i][1]]);
  }
  DrawPoints(xyz, 24, PRIM_LINES);
}

void EditorDraw_Cone(const Matrix3x4& m, uint32_t color, float halfAngleDegrees, float length) {
  Record(EDITORDRAW_CONE, color, 8, 0, 0.0f, 0.0f, length);
  EditorDraw_SetColor(color);
  // Along the matrix's local z axis.
  const float r = std::tan(halfAngleDegrees * float(M_PI) / 180.0f) * length;
  const Vector3 apex = m.TransformPoint(Vector3(0.0f, 0.0f, 0.0f));
  Vector3 base[4] = {m.TransformPoint(Vector3(-r, -r, length)), m.TransformPoint(Vector3(r, -r, length)),
                     m.TransformPoint(Vector3(r, r, length)), m.TransformPoint(Vector3(-r, r, length))};
  float xyz[16 * 3];
  // Each pass adds two lines, apex to corner and corner to the next corner. The mask with 3 leads
  // the last corner back to the first, which makes 8 lines from 16 points.
  for (int32_t i = 0; i < 4; ++i) {
    Put(xyz + 12 * i, apex);
    Put(xyz + 12 * i + 3, base[i]);
    Put(xyz + 12 * i + 6, base[i]);
    Put(xyz + 12 * i + 9, base[(i + 1) & 3]);
  }
  DrawPoints(xyz, 16, PRIM_LINES);
}

// Draws the collected quads in one call and empties the batch for reuse. Whoever adds quads must
// flush once more at the end, or the last ones are not drawn.
void EditorDraw_FlushHandles(sEditorHandleBatch& batch) {
  if (batch.count == 0) return;
  Record(EDITORDRAW_HANDLES, batch.color, batch.count);
  EditorDraw_SetColor(batch.color);
  DrawPoints(batch.xyz, batch.count, PRIM_TRIANGLES);
  batch.count = 0;
}

void EditorDraw_AddHandleQuad(const Vector3& point, const Matrix3x4& m, float half, sEditorHandleBatch& batch,
                              uint32_t color) {
  // A batch has a single colour, so a new colour first draws what was collected in the old one.
  if (batch.count > 0 && batch.color != color) EditorDraw_FlushHandles(batch);
  // A quad takes six vertices and must fit whole, so the batch is drawn before it could overflow.
  if (batch.count + 6 > sEditorHandleBatch::kMaxVertices) EditorDraw_FlushHandles(batch);
  batch.color = color;
  // Only the centre goes through the matrix. The quad itself stays aligned with the world axes and
  // keeps its size however the entity is turned.
  const Vector3 p = m.TransformPoint(point);
  const Vector3 q[4] = {Vector3(p.x - half, p.y, p.z - half), Vector3(p.x + half, p.y, p.z - half),
                        Vector3(p.x + half, p.y, p.z + half), Vector3(p.x - half, p.y, p.z + half)};
  // Two triangles that share the diagonal from corner 0 to corner 2.
  static const int32_t kOrder[6] = {0, 1, 2, 0, 2, 3};
  for (int32_t i = 0; i < 6; ++i) Put(batch.xyz + 3 * (batch.count + i), q[kOrder[i]]);
  batch.count += 6;
}

void EditorDraw_Grid(int32_t spacingMm, float lineWidth, float mapWidth, float mapDepth) {
  // The negated comparisons also turn away NaN sizes, which a plain test for <= 0 would let
  // through.
  if (spacingMm <= 0 || !(mapWidth > 0.0f) || !(mapDepth > 0.0f)) return;
  EditorDraw_SetLineWidth(lineWidth);
  Record(EDITORDRAW_GRID, kGridColor, 0, spacingMm);
  EditorDraw_SetColor(kGridColor);
  const float s = float(spacingMm) * 0.001f;
  // Static, so about 1500 floats stay off the stack. The function must not be entered again while
  // it runs.
  static float xyz[kGridBatchLines * 2 * 3];
  int32_t lines = 0;
  auto flush = [&]() {
    if (lines == 0) return;
    Record(EDITORDRAW_GRID_BATCH, kGridColor, lines, spacingMm);
    DrawPoints(xyz, lines * 2, PRIM_LINES);
    lines = 0;
  };
  auto add = [&](const Vector3& a, const Vector3& b) {
    Put(xyz + 6 * lines, a);
    Put(xyz + 6 * lines + 3, b);
    // Draws as soon as the buffer is full, so the next line has room. The flush after both loops
    // draws the remainder.
    if (++lines == kGridBatchLines) flush();
  };
  // Lines are laid out from the map's centre to both sides. A width of 64 at 250 mm gives 32 /
  // 0.25 = 128, so 257 lines from -128 to 128. The small addend keeps the border line when the
  // division falls just below a whole number.
  const int32_t kx = int32_t(std::floor(mapWidth * 0.5f / s + 1e-4f));
  const int32_t kz = int32_t(std::floor(mapDepth * 0.5f / s + 1e-4f));
  for (int32_t i = -kx; i <= kx; ++i)
    add(Vector3(float(i) * s, 0.0f, -mapDepth * 0.5f), Vector3(float(i) * s, 0.0f, mapDepth * 0.5f));
  for (int32_t i = -kz; i <= kz; ++i)
    add(Vector3(-mapWidth * 0.5f, 0.0f, float(i) * s), Vector3(mapWidth * 0.5f, 0.0f, float(i) * s));
  flush();
}

void EditorDraw_Strip(uint32_t color, const Vector3* points, int32_t count) {
  if (count < 2) return;
  EditorDraw_SetColor(color);
  static float xyz[kPathBatchPoints * 3];
  // Batches overlap by one point so that the strip has no gap between draw calls. For 1000 points
  // the first batch takes 0 to 511 and the second 511 to 999. The bound count - 1 prevents a last
  // batch of a single point.
  for (int32_t start = 0; start < count - 1; start += kPathBatchPoints - 1) {
    const int32_t n = count - start < kPathBatchPoints ? count - start : kPathBatchPoints;
    for (int32_t i = 0; i < n; ++i) Put(xyz + 3 * i, points[start + i]);
    Record(EDITORDRAW_PATH_BATCH, color, n);
    DrawPoints(xyz, n, PRIM_LINE_STRIP);
  }
}

// Picks a grid spacing in millimetres that grows in powers of two as the view zooms out. At scale
// 20, 85 / 20 rounds to 4 and a gridSize of 125 gives 500; at scale 10 it rounds to 9, goes up to
// 16, gives 2000 and is held at 1000.
int32_t Editor_GridSpacing(float viewScale, int32_t gridSize) {
  const float scale = viewScale > 0.0f ? viewScale : 1.0f;
  int32_t n = int32_t(std::floor(85.0f / scale + 0.5f));
  if (n < 1) n = 1;
  int32_t p = 1;
  while (p < n && p < (1 << 20)) p <<= 1;
  // Computed in 64 bits because the power of two can reach 1 << 20, and its product with gridSize
  // may exceed 32 bits before the clamp.
  int64_t s = int64_t(p) * gridSize;
  if (s < 125) s = 125;
  if (s > 1000) s = 1000;
  return int32_t(s);
}

// ---------------------------------------------------------------------------
// Texts

void Editor_QueueOverlayText(float x, float y, uint32_t color, const char* format, ...) {
  // Texts are formatted at once, so the arguments need not outlive the call. Anything beyond 511
  // characters is cut off by vsnprintf.
  sOverlayText t;
  va_list args;
  va_start(args, format);
  vsnprintf(t.text, sizeof(t.text), format, args);
  va_end(args);
  t.x = x;
  t.y = y;
  t.color = color;
  // The + 1 lets the list grow from empty, where doubling alone would stay at 0.
  if (s_Texts.Count() >= s_Texts.Capacity()) s_Texts.Reserve(2 * s_Texts.Count() + 1);
  s_Texts.Add(t);
}

int32_t Editor_OverlayTextCount() { return s_Texts.Count(); }

// ---------------------------------------------------------------------------
// Placement tints

bool Editor_IsPlacementValid(const Entity_Client* e) {
  if (!e || !g_GameClient) return true;
  const Vector3 p = e->GetPosition();
  if (Editor_IsType(e, "Human")) {
    const Human_Template* t = static_cast<const Human_Template*>(e->GetTemplate());
    if (t && t->type == HUMAN_GOODGUY) {
      CollisionWorld* world = g_GameClient->collisionWorld;
      if (!world) return true;
      CollisionWorld::sOverlapQuery q;
      CollisionWorld::InitOverlapQuery(q);
      q.type = CollisionWorld::SHAPE_CAPSULE;
      q.size[0] = kPlacementRadius;
      q.size[1] = kPlacementHalfHeight;
      // The height is fixed, so the entity's own y has no influence on the result.
      q.position = Vector3(p.x, kPlacementCentreY, p.z);
      // A quarter turn about z exchanges the x and y axes, so a capsule lying along x stands
      // upright.
      q.rotation.SetFromEulerAngles(0.0f, 0.0f, -90.0f);
      q.flagsMask = PHYSICS_BLOCKS_MOVEMENT;
      q.ignoredSlot = e->collisionSlot;  // not the human's own body
      q.filter = &IgnoreEntity;
      q.userData = const_cast<Entity_Client*>(e);
      return !world->OverlapAny(q);
    }
  }
  const Pathfinder* finder = g_GameClient->pathfinder;
  if (!finder) return true;
  return finder->IsFree(p.x, p.z, kBlockedCells);
}

// Sets the colour on every call, white included, so the red disappears once the entity stands on a
// free spot. Slots without a render instance are skipped.
void Editor_TintByPlacement(Entity_Client* e) {
  if (!e || !g_GameRenderer) return;
  const Color tint = Editor_IsPlacementValid(e) ? Color(1.0f, 1.0f, 1.0f, 1.0f) : Color(1.0f, 0.0f, 0.0f, 1.0f);
  for (int32_t slot : e->renderInstances)
    if (RenderInstance3D* r = g_GameRenderer->GetRenderInstance(slot)) r->color = tint;
}

// ---------------------------------------------------------------------------
// The overlay

void Editor::DrawWaypointPaths() {
  if (!g_GameClient) return;
  const float w = float(viewport[2]), h = float(viewport[3]);
  // Static so that its memory is reused from path to path and frame to frame; it is cleared before
  // each path.
  static Array<Vector3> points;
  for (Waypoints_Client* p = LinkedList<Waypoints_Client>::ClassList().FirstOwner(); p;
       p = p->listNode.NextOwner()) {
    const uint32_t color = EntityColor(*this, p);
    const sPath& path = p->path;
    points.Clear();
    // Path points are already in world space and need no entity matrix. Their y is dropped to keep
    // the strip on the ground.
    for (int32_t i = 0; i < path.points.count; ++i) points.Add(Vector3(path.points[i].x, 0.0f, path.points[i].z));
    EditorDraw_Strip(color, points.Data(), points.Count());
    // The wait list may be shorter than the point list, so both counts bound the loop.
    for (int32_t i = 0; i < path.points.count && i < path.waits.count; ++i) {
      if (path.waits[i] == 0) continue;
      const Vector3& q = path.points[i];
      // Projects the point by hand into viewport pixels. In an 800 by 600 viewport at scale 20
      // without offset, the point x 5, z -3 lands at 500, 360. Waits are in milliseconds, so 1500
      // reads "1.5s".
      Editor_QueueOverlayText(w * 0.5f + viewScale * q.x - viewOffset.x, h * 0.5f - viewScale * q.z - viewOffset.y,
                              color, "%.1fs", double(path.waits[i]) / 1000.0);
    }
  }
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
}

// Links that touch the hovered entity or the selection head are drawn strong. Of the rest only
// links to an AltSpawnPoint appear, faintly; others stay hidden.
void Editor::DrawTargetLinks() {
  if (!g_GameClient) return;
  Entity_Client* head = selection.entity;
  for (LinkedList<Entity_Client>* n = g_GameClient->entityList.first; n; n = n->next) {
    Entity_Client* e = n->owner;
    for (uint32_t id : e->targets) {
      Entity_Client* t = Editor_FindEntity(id);
      // A target id may no longer match an entity; such a link is left out.
      if (!t) continue;
      const Vector2 a(e->GetPosition().x, e->GetPosition().z), b(t->GetPosition().x, t->GetPosition().z);
      if (e == hover.entity || t == hover.entity || (head && (e == head || t == head)))
        EditorDraw_Line(kLinkStrong, a, b);
      else if (Editor_IsType(t, "AltSpawnPoint"))
        EditorDraw_Line(kLinkWeak, a, b);
    }
  }
  // While targets are being added, a line runs from each entity of the selection to the cursor to
  // preview the links.
  if (selection.addTargets && head) {
    Array<Entity_Client*> ring;
    Editor_RingMembers(head, ring);
    for (Entity_Client* e : ring)
      EditorDraw_Line(kLinkStrong, Vector2(e->GetPosition().x, e->GetPosition().z), cursorRaw);
  }
}

// Blue marks the maximum attenuation distance and green the minimum, opaque for the selection
// head. The cast is unchecked, so callers must pass a SoundEmitter.
void Editor::DrawSoundEmitterRanges(Entity_Client* s) {
  const SoundEmitter_Client* emitter = static_cast<const SoundEmitter_Client*>(s);
  const bool head = s == selection.entity;
  const Vector2 at(s->GetPosition().x, s->GetPosition().z);
  EditorDraw_Circle(head ? EditorColor(0, 0, 255, 255) : EditorColor(0, 0, 255, 80),
                    emitter->sound.maxAttenuationDistance, at);
  EditorDraw_Circle(head ? EditorColor(0, 255, 0, 255) : EditorColor(0, 255, 0, 80),
                    emitter->sound.minAttenuationDistance, at);
}

void Editor::DrawEditHandles() {
  if (!g_GameClient) return;
  static sEditorHandleBatch batch;
  batch.count = 0;
  Entity_Client* head = selection.entity;
  // With a shape or wall at the head of the selection only its own handles are drawn, so those of
  // other entities do not clutter the view.
  const bool only = head && (head->polyShape || Editor_IsType(head, "Wall"));
  auto handlesOf = [&](Entity_Client* e) {
    const bool isWall = Editor_IsType(e, "Wall");
    const bool isPath = Editor_IsType(e, "Waypoints");
    if (!e->polyShape && !isWall && !isPath) return;
    const uint32_t color = EntityColor(*this, e);
    Matrix3x4 world;
    e->GetWorldMatrix3x4(world);
    if (e->polyShape)
      for (const Vector3& q : e->polyShape->points)
        EditorDraw_AddHandleQuad(q * e->GetScale(), world, kHandleHalf, batch, color);
    if (isPath) {
      const sPath& path = static_cast<Waypoints_Client*>(e)->path;
      // The identity matrix is used here because path points are stored in world space, unlike
      // shape points.
      for (int32_t i = 0; i < path.points.count; ++i)
        EditorDraw_AddHandleQuad(path.points[i], Matrix3x4(), kHandleHalf, batch, color);
    }
    if (isWall) {
      Wall_Client* wall = static_cast<Wall_Client*>(e);
      const Wall_Template* t = wall->GetWallTemplate();
      // Wall handles are as wide as the wall. Without a template the width is 0.25, so half is
      // 0.125, the same as kHandleHalf.
      const float half = (t ? t->widthMeters : 0.25f) * 0.5f;
      Matrix3x4 at;
      // Wall nodes are offsets from the wall's position; only a translation is applied, no
      // rotation or scale.
      at.SetTranslation(wall->GetPosition());
      bool first = true;
      Vector3 firstPoint;
      // Walks the node trees with an explicit stack instead of recursion. It ends only because the
      // nodes form trees: a cycle would be walked forever.
      Array<WallNode*> stack;
      for (WallNode* root : wall->network.trees)
        if (root) stack.Add(root);
      while (stack.Count() > 0) {
        WallNode* node = stack[stack.Count() - 1];
        stack.Resize(stack.Count() - 1);
        const Vector3 p(node->x, 0.0f, node->z);
        EditorDraw_AddHandleQuad(p, at, half, batch, color);
        // The first node taken is the last root pushed, since the stack is emptied from its end.
        // It is the one marked red below.
        if (first) firstPoint = at.TransformPoint(p);
        first = false;
        for (int32_t i = 0; i < node->childCount; ++i)
          if (node->children[i]) stack.Add(node->children[i]);
      }
      if (!first) {
        // The collected handles must be drawn first, or a later flush would cover the red marker.
        EditorDraw_FlushHandles(batch);
        EditorDraw_Rect(true, kRed, half, half, Vector2(firstPoint.x, firstPoint.z));
      }
    }
  };
  if (only) {
    handlesOf(head);
  } else {
    for (LinkedList<Entity_Client>* n = g_GameClient->entityList.first; n; n = n->next) handlesOf(n->owner);
  }
  EditorDraw_FlushHandles(batch);
}

// Draws the outline of one picked entity. For shapes and paths pickValue is a point number counted
// from 1, for walls a node id, and 0 means that no part is picked. A shape is handled before any
// type, so an entity with a polyShape does not reach the type branches.
void Editor::DrawEntityOverlay(Entity_Client* e, int32_t pickValue, bool isHover, uint32_t color) {
  Matrix3x4 world;
  e->GetWorldMatrix3x4(world);
  const Vector2 at(e->GetPosition().x, e->GetPosition().z);
  auto box = [&]() { EditorDraw_Box(e->localBoundsMin * e->GetScale(), e->localBoundsMax * e->GetScale(), world, color); };
  if (e->polyShape) {
    const Array<Vector3>& pts = e->polyShape->points;
    const float s = e->GetScale();
    // A closed shape uses its sprite colour at full alpha; an open one is red.
    const uint32_t lineColor = e->polyShape->IsClosed() ? SpriteColor(e) | 0xFF000000u : kRed;
    for (int32_t i = 0; i + 1 < pts.count; ++i) {
      const Vector3 a = world.TransformPoint(pts[i] * s), b = world.TransformPoint(pts[i + 1] * s);
      EditorDraw_Line(lineColor, Vector2(a.x, a.z), Vector2(b.x, b.z));
    }
    // With the last point picked, a line to the cursor previews the next segment. The count check
    // stops pickValue 0 from matching an empty shape.
    if (!isHover && pickValue == pts.count && pts.count > 0) {
      const Vector3 last = world.TransformPoint(pts[pts.count - 1] * s);
      EditorDraw_Line(lineColor, Vector2(last.x, last.z), cursor);
    }
    if (pickValue > 0 && pickValue <= pts.count) {
      const Vector3 q = world.TransformPoint(pts[pickValue - 1] * s);
      EditorDraw_Rect(true, kRed, kHandleHalf, kHandleHalf, Vector2(q.x, q.z));
    }
    return;
  }
  if (Editor_IsType(e, "Waypoints")) {
    const sPath& path = static_cast<Waypoints_Client*>(e)->path;
    const uint32_t pathColor = EntityColor(*this, e);
    // On an empty path pickValue 0 equals the count, so the preview line starts at the entity
    // itself. This differs from the shape branch, which draws no line then.
    if (!isHover && pickValue == path.points.count) {
      const Vector3 last = path.points.count > 0 ? path.points[path.points.count - 1] : e->GetPosition();
      EditorDraw_Line(pathColor, Vector2(last.x, last.z), cursor);
    }
    if (pickValue > 0 && pickValue <= path.points.count) {
      const Vector3& q = path.points[pickValue - 1];
      EditorDraw_Rect(true, kRed, kHandleHalf, kHandleHalf, Vector2(q.x, q.z));
    }
    box();
    return;
  }
  if (Editor_IsType(e, "SoundEmitter")) {
    box();
    DrawSoundEmitterRanges(e);
    return;
  }
  if (Editor_IsType(e, "Light")) {
    const Light_Client* light = static_cast<const Light_Client*>(e);
    const sLightRecord& r = light->clusterState;
    // Clamps to the range 0 to 1 before scaling, as light colours may exceed 1, and rounds: 0.5
    // becomes 128.
    auto byte = [](float v) { return uint32_t((v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v)) * 255.0f + 0.5f); };
    const uint32_t lightColor = EditorColor(byte(r.color[0]), byte(r.color[1]), byte(r.color[2]), 255);
    if (r.type == sLightRecord::TYPE_SPOT) {
      // The cone's axis is the light's direction.
      const Vector3 z = light->GetLightDirection();
      // The cross product with the up vector vanishes when both are parallel, so a nearly vertical
      // light uses the x axis as up instead.
      const Vector3 up = std::fabs(z.y) < 0.99f ? Vector3(0.0f, 1.0f, 0.0f) : Vector3(1.0f, 0.0f, 0.0f);
      // x is up cross z, normalised, and y is z cross x. For a light pointing straight down, z =
      // (0, -1, 0), this gives x = (0, 0, -1) and y = (1, 0, 0).
      Vector3 x = Vector3(up.y * z.z - up.z * z.y, up.z * z.x - up.x * z.z, up.x * z.y - up.y * z.x);
      const float len = std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z);
      if (len > 0.0f) x = x * (1.0f / len);
      const Vector3 y(z.y * x.z - z.z * x.y, z.z * x.x - z.x * x.z, z.x * x.y - z.y * x.x);
      Matrix3x4 m;
      // Three rows of four: the axes form the columns and the position the last column. The copy
      // relies on the matrix storing its 12 floats in this order.
      const float rows[12] = {x.x, y.x, z.x, e->GetPosition().x, x.y, y.y, z.y, e->GetPosition().y,
                              x.z, y.z, z.z, e->GetPosition().z};
      memcpy(m.m, rows, sizeof(rows));
      EditorDraw_Cone(m, lightColor, r.angleDegrees, r.baseRadius);
    } else if (r.type == sLightRecord::TYPE_POINT) {
      EditorDraw_Circle(lightColor, r.baseRadius, at);
    }
    box();
    return;
  }
  if (Editor_IsType(e, "Wall")) {
    Wall_Client* wall = static_cast<Wall_Client*>(e);
    // An id that is 0 or not found gives no node, and the whole wall gets its box instead.
    WallNode* node = pickValue != 0 ? wall->network.FindNode(uint32_t(pickValue)) : nullptr;
    if (node) {
      const Wall_Template* t = wall->GetWallTemplate();
      const float half = (t ? t->widthMeters : 0.25f) * 0.5f;
      const Vector2 n(wall->GetPosition().x + node->x, wall->GetPosition().z + node->z);
      EditorDraw_Rect(true, kRed, half, half, n);
      if (!isHover) {
        // The band a click would add.
        Vector2 d(cursor.x - n.x, cursor.y - n.y);
        const float len = std::sqrt(d.x * d.x + d.y * d.y);
        // A cursor exactly on the node gives no direction, and dividing by the length would fail.
        if (len > 0.0f) {
          // The direction turned by 90 degrees and cut to half the wall's width. For d = (3, 4)
          // and half 0.125 the length is 5 and side is (-0.1, 0.075).
          const Vector2 side(-d.y / len * half, d.x / len * half);
          EditorDraw_Line(color, Vector2(n.x + side.x, n.y + side.y), Vector2(cursor.x + side.x, cursor.y + side.y));
          EditorDraw_Line(color, Vector2(n.x - side.x, n.y - side.y), Vector2(cursor.x - side.x, cursor.y - side.y));
          EditorDraw_Line(color, Vector2(cursor.x + side.x, cursor.y + side.y),
                          Vector2(cursor.x - side.x, cursor.y - side.y));
        }
      }
      return;
    }
    box();
    return;
  }
  if (Editor_IsType(e, "EnvParticles")) {
    // Particle entities show their box on hover only; a selected one gets no outline here.
    if (isHover) box();
    return;
  }
  box();
}

void Editor::DrawPickRecord(const sPickInfo& record, uint32_t color) {
  Entity_Client* head = record.entity;
  if (!head) return;
  // Hover is recognised by address, so the editor's own hover member must be passed, not a copy.
  const bool isHover = &record == &hover;
  EditorDraw_SetLineWidth(1.75f);
  Matrix3x4 identity;
  // A multiple selection gets one box around all of it, in addition to the members' own outlines.
  if (!head->selectionRing.IsAlone()) {
    Vector3 mn, mx;
    Editor_GetRingBounds(head, mn, mx);
    EditorDraw_Box(mn, mx, identity, color);
  }
  if (!head->groupRing.IsAlone()) {
    // Starts from inverted extremes, so the first member's bounds replace them.
    Vector3 mn(3.4028235e38f, 3.4028235e38f, 3.4028235e38f), mx(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
    const CircLinkedList<Entity_Client>* g = &head->groupRing;
    // The ring is circular and starts at the head itself, so the test comes after the step; a loop
    // testing first would end at once.
    do {
      const Entity_Client* m = g->owner;
      mn = Vector3(std::fmin(mn.x, m->worldBoundsMin.x), std::fmin(mn.y, m->worldBoundsMin.y),
                   std::fmin(mn.z, m->worldBoundsMin.z));
      mx = Vector3(std::fmax(mx.x, m->worldBoundsMax.x), std::fmax(mx.y, m->worldBoundsMax.y),
                   std::fmax(mx.z, m->worldBoundsMax.z));
      g = g->next;
    } while (g != &head->groupRing);
    EditorDraw_Box(mn, mx, identity, color);
  }
  EditorDraw_SetLineWidth(1.5f);
  Array<Entity_Client*> ring;
  Editor_RingMembers(head, ring);
  // pickValue refers to a point or node of the head, so other members get 0.
  for (Entity_Client* e : ring) DrawEntityOverlay(e, e == head ? record.pickValue : 0, isHover, color);
  EditorDraw_SetLineWidth(1.0f);
}

void Editor::RenderOverlay() {
  const bool space = Editor_KeyHeld(GAMEKEY_SPACE);
  // Holding space hides the overlay except with the brushes. The queue must still be emptied, or
  // texts queued this frame would show up later. Placement tints are not updated either and keep
  // their last colours.
  if (space && tool != EDITOR_TOOL_BRUSHES) {
    s_Texts.Clear();
    return;
  }
  // Where placed humans and spawn points may stand.
  if (g_GameClient)
    for (LinkedList<Entity_Client>* n = g_GameClient->entityList.first; n; n = n->next)
      if (Editor_IsType(n->owner, "Human") || Editor_IsType(n->owner, "AltSpawnPoint"))
        Editor_TintByPlacement(n->owner);

  // Drawn flat over the editor's camera.
  Render::SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  // Must happen before the first EditorDraw_SetColor or GroundQuad call, both of which read these
  // matrices.
  s_Projection = camera.projection;
  s_View = camera.view;
  // This method does not put the depth and culling states back, so whatever is drawn next has to
  // set its own.
  Render::SetDepthWrite(false);
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetCulling(false, 0);
  EditorDraw_SetLineWidth(1.0f);

  // The grid.
  float mapW = 0.0f, mapD = 0.0f;
  MapSize(mapW, mapD);
  if (gridShown) {
    const int32_t s = Editor_GridSpacing(viewScale, gridSize);
    // At a spacing of 1000 the fine grid would coincide with the coarse one below, so it is
    // skipped. The coarse one comes second and lies on top.
    if (s < 1000) EditorDraw_Grid(s, 1.0f, mapW, mapD);
    EditorDraw_Grid(1000, 2.0f, mapW, mapD);
    EditorDraw_SetLineWidth(1.0f);
  }
  // Waypoint paths and target links.
  DrawWaypointPaths();
  DrawTargetLinks();
  // Sound emitter ranges on their tab, or for a selected emitter.
  Entity_Client* head = selection.entity;
  if (entitiesPanel.currentTab == 4 || Editor_IsType(head, "SoundEmitter"))
    for (SoundEmitter_Client* s = LinkedList<SoundEmitter_Client>::ClassList().FirstOwner(); s;
         s = s->listNode.NextOwner())
      DrawSoundEmitterRanges(s);
  // Trigger areas on their tab, or for a selected trigger.
  if (entitiesPanel.currentTab == 7 || Editor_IsType(head, "Trigger"))
    for (Trigger_Client* t = LinkedList<Trigger_Client>::ClassList().FirstOwner(); t; t = t->listNode.NextOwner()) {
      const bool isHead = t == head;
      const Vector2 at(t->GetPosition().x, t->GetPosition().z);
      if (t->radius > 0.0f)
        EditorDraw_Circle(isHead ? EditorColor(0, 0, 255, 255) : EditorColor(0, 0, 255, 80), t->radius, at);
      if (t->noiseRadius != 0.0f)
        EditorDraw_Circle(isHead ? kWhite : EditorColor(187, 187, 187, 187), t->noiseRadius, at);
    }
  // The selection box, or the paste area.
  const bool paste = tool == EDITOR_TOOL_BRUSHES && brushes.mode == TerrainBrushes::MODE_PASTE;
  if (boxSelecting || paste) {
    EditorDraw_SetLineWidth(2.0f);
    // From here to the end of the block this flag hides the member of the same name, which is why
    // the mode was read beforehand.
    const bool brushes = tool == EDITOR_TOOL_BRUSHES;
    const uint32_t c = brushes ? EditorColor(0, 255, 0, 127) : EditorColor(0, 255, 0, 255);
    if (paste) {
      // The division by 4 is an integer one and drops the remainder: a copied width of 10 gives 2
      // and so a half width of 1.
      const float hw = float(copiedWidth / 4) * 0.5f, hd = float(copiedHeight / 4) * 0.5f;
      EditorDraw_Rect(brushes, c, hw, hd, cursor);
    } else {
      // Midpoint and absolute half extents make the box independent of the drag direction: from
      // (2, 8) to (6, 2) the centre is (4, 5) and the halves are 2 and 3.
      const Vector2 centre((boxStart.x + cursor.x) * 0.5f, (boxStart.y + cursor.y) * 0.5f);
      EditorDraw_Rect(brushes, c, std::fabs(cursor.x - boxStart.x) * 0.5f, std::fabs(cursor.y - boxStart.y) * 0.5f,
                      centre);
    }
    EditorDraw_SetLineWidth(1.0f);
  }
  // Edit handles and the picked entities, unless the terrain is shown alone.
  if (!(tool == EDITOR_TOOL_BRUSHES && brushes.canvasOnly)) {
    DrawEditHandles();
    DrawPickRecord(selection, kRed);
    // An entity already in the selection keeps its bright outline; the darker hover colour, drawn
    // later, would cover it.
    bool hoverSelected = false;
    if (hover.entity && head) {
      Array<Entity_Client*> ring;
      Editor_RingMembers(head, ring);
      for (Entity_Client* e : ring) hoverSelected |= e == hover.entity;
    }
    if (!hoverSelected) DrawPickRecord(hover, EditorColor(160, 0, 0, 255));
  }
  if (tool == EDITOR_TOOL_BRUSHES) DrawBrushOverlay();
  // The cursor's map coordinates.
  const float w = float(viewport[2]), h = float(viewport[3]);
  // Queued last, but drawn in the same loop as the wait times from DrawWaypointPaths.
  Editor_QueueOverlayText(w - 60.0f, h - 30.0f, kWhite, "X:%4.1f", double(cursor.x));
  Editor_QueueOverlayText(w - 60.0f, h - 55.0f, kWhite, "Z:%4.1f", double(cursor.y));
  // Pixels over the viewport, origin at its centre.
  IFont* font = s_Texts.Count() > 0 ? OverlayFont() : nullptr;
  if (font) {
    // Render2D keeps its matrices in globals. They are copied and restored so that other 2D
    // drawing does not inherit the overlay's projection.
    const Matrix4 savedP = g_Render2DProjection, savedV = g_Render2DView, savedM = g_Render2DModel;
    g_Render2DProjection.SetOrtho(-w * 0.5f, w * 0.5f, -h * 0.5f, h * 0.5f, -1.0f, 1.0f);
    g_Render2DView.SetIdentity();
    g_Render2DModel.SetIdentity();
    for (const sOverlayText& t : s_Texts) {
      // Filled in here and not through Record, because a text record carries its string.
      if (g_EditorDrawLog.recording) {
        sEditorDrawRecord r;
        r.kind = EDITORDRAW_TEXT;
        r.color = t.color;
        r.x = t.x;
        r.y = t.y;
        r.text = t.text;
        g_EditorDrawLog.records.push_back(r);
      }
      ++g_EditorDrawLog.drawCalls;
      Render2D::DrawText(font, t.color, t.x - w * 0.5f, t.y - h * 0.5f, t.text);
    }
    g_Render2DProjection = savedP;
    g_Render2DView = savedV;
    g_Render2DModel = savedM;
  }
  // Runs without a font too, so the queue cannot grow from frame to frame.
  s_Texts.Clear();
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
}

// ---------------------------------------------------------------------------
// The Brushes tool: the stroke being painted and the brush under the cursor.

namespace {
// A textured ground quad of the map view (y a hair above the ground).
void GroundQuad(uint32_t glTexture, float x0, float z0, float x1, float z1, uint32_t color) {
  sQuadVertex c[4];
  c[0].pos = Vector3(x0, 0.01f, z0), c[0].uv = Vector2(0.0f, 0.0f);
  c[1].pos = Vector3(x1, 0.01f, z0), c[1].uv = Vector2(1.0f, 0.0f);
  c[2].pos = Vector3(x1, 0.01f, z1), c[2].uv = Vector2(1.0f, 1.0f);
  c[3].pos = Vector3(x0, 0.01f, z1), c[3].uv = Vector2(0.0f, 1.0f);
  for (sQuadVertex& v : c) v.color = color;
  // Replaces the flat program, so a primitive drawn afterwards must set its colour again before
  // DrawPoints.
  Render2D::UseProgramWithMatrices(-1, s_Projection, s_View, Matrix4());
  Render::BindTexture(0, TEXKIND_2D, glTexture);
  Render2D::DrawQuadVertices(c);
  ++g_EditorDrawLog.drawCalls;
}
}  // namespace

void Editor::DrawBrushOverlay() {
  const TerrainBrushes& b = brushes;
  if (b.mode == TerrainBrushes::MODE_COPY || b.mode == TerrainBrushes::MODE_PASTE) return;
  float mapW = 0.0f, mapD = 0.0f;
  MapSize(mapW, mapD);
  // The stroke: its coverage over the whole map in a grey of its opacity,
  // written only into the channel of its layer.
  if (const TerrainBrushes::sStroke* s = b.currentStroke) {
    if (b.tempTexture) {
      // The two powers combine to an exponent of about 0.18, which lifts low opacities strongly:
      // 0.5 gives a level of 0.88 and a grey of 225, and 1 gives 255.
      const float level = std::pow(std::pow(s->opacity, 0.4f), 1.0f / 2.2f);
      const uint32_t g = uint32_t(255.0f * level + 0.5f) & 0xFF;
      const int32_t layer = s->layer;
      Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
      // Layers 1 to 4 stand for red, green, blue and alpha, so layer 3 writes blue alone. A layer
      // of 0 or less writes to all channels.
      if (layer > 0)
        Render::SetColorMask(layer == 1, layer == 2, layer == 3, layer == 4);
      if (s->subtract) Render::SetBlendEquation(2);
      // Row 0 of the target is the map's +z edge.
      GroundQuad(g_TextureManager.GetTexture(b.tempTexture).glName, -mapW * 0.5f, mapD * 0.5f, mapW * 0.5f,
                 -mapD * 0.5f, g | g << 8 | g << 16 | 0xFF000000u);
      // Blend equation and colour mask are global render states; left as they are, they would
      // distort the brush cursor and everything drawn later.
      if (s->subtract) Render::SetBlendEquation(0);
      Render::SetColorMask(true, true, true, true);
    }
  }
  // The brush under the cursor.
  const int32_t brush =
      b.selectedBrush >= 0 && b.selectedBrush < b.brushTextures.Count() ? b.brushTextures[b.selectedBrush] : 0;
  // A selectedBrush outside the list yields 0, and so does an entry without a texture; neither
  // draws a cursor.
  if (brush) {
    // The size is held at 0.25 or more, so a tiny brush is still visible, with a half size of at
    // least 0.125.
    const float half = (b.size > 0.25f ? b.size : 0.25f) * 0.5f;
    Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
    GroundQuad(g_TextureManager.GetTexture(uint32_t(brush)).glName, cursor.x - half, cursor.y - half,
               cursor.x + half, cursor.y + half, EditorColor(255, 255, 255, 100));
    Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  }
}
