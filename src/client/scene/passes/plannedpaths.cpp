// The "path" pass: every living human's plan ribbon and end marker, the
// fading line history and the co-op stroke, the cover ring and fan, the
// line-of-fire warning, the obstacle-jump preview, the action-waypoint
// markers and the throw ribbons. World sprites are collected in the render
// item list and drawn sorted near the end.
#include "client/scene/passes/plannedpaths.h"

#include <cmath>
#include <cstring>

#include "client/entities/actionwp_client.h"
#include "client/entities/human_client.h"
#include "client/entities/wall_client.h"
#include "client/game_client.h"
#include "client/game_client_effects.h"
#include "client/gameinput.h"
#include "client/path/plannedpath.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/render_internal.h"
#include "client/render/renderinstance.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/gamerenderer_frame.h"
#include "client/editing.h"
#include "common/gameplay/gameplay.h"
#include "common/objectlibrary/objectlibrary.h"

namespace {
// Serves both as the shader height offset of the plan ribbons and as the y of end markers and
// cover sectors, so all of them lie in one plane just above y = 0.
constexpr float kPathHeight = 0.11f;
constexpr int32_t kStripPrimitive = 5;  // GL triangle strip
// PathPass_HistoryAlpha also holds the square of this value, 9000000, as a literal; change both
// together or the fade no longer reaches 0 at the cutoff.
constexpr int32_t kHistoryMs = 3000;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kInsertMarkerColor = 0xFF0007B2u;  // red 178, green 7, blue 0

// Current opacity, 0 to 1, of each 30 degree sector of the fan. It lives across frames because
// UpdateCoverFan moves each value only part of the way per call.
float g_CoverFan[12] = {};

// Without a renderer this is 0, so sizes written as zoom * a + b fall back to their smallest value
// b.
float Zoom() { return g_GameRenderer ? g_GameRenderer->zoomFactor : 0.0f; }

// Alpha is the top byte of a packed colour and red the lowest. The clamp comes before the shift
// because a larger value would lose its high bits: 300 would end up as 44 instead of 255.
uint32_t WithAlpha(uint32_t color, int32_t alpha) {
  alpha = alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha);
  return (color & 0x00FFFFFFu) | uint32_t(alpha) << 24;
}

const sTexture& Tex(uint32_t id) { return g_TextureManager.GetTexture(id); }
// A texture without height counts as square, which keeps the division defined.
float Aspect(uint32_t id) {
  const sTexture& t = Tex(id);
  return t.height > 0 ? float(t.width) / float(t.height) : 1.0f;
}

void MakeQuad(const Vector3& center, const Vector3& right, const Vector3& second, float width, float height,
              uint32_t color, sQuadVertex out[4], float uRepeat = 1.0f) {
  PathPass_Quad(center, right, second, width, height, color, uRepeat, out);
}
void AddQuad(const sQuadVertex quad[4], uint32_t texture, bool onTop) { PathPass_AddItem(quad, texture, onTop); }

// A square sprite lying on the ground.
void AddGroundIcon(const Vector3& at, float size, uint32_t texture, uint32_t color, bool onTop) {
  sQuadVertex q[4];
  // The axes +X and -Z make the quad's front face point up, towards a camera above the ground.
  MakeQuad(at, Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, -1.0f), size, size, color, q);
  AddQuad(q, texture, onTop);
}

// The camera's right and up axes: sprites that face the camera.
void CameraAxes(Vector3& right, Vector3& up) {
  // The upper 3x3 of a view matrix is the inverse of the camera's rotation, so its rows, read here
  // with a stride of 4, are the camera's axes in world space.
  const Matrix4& v = SceneRenderer_Get()->camera.view;
  right = Vector3(v.m[0], v.m[4], v.m[8]);
  up = Vector3(v.m[1], v.m[5], v.m[9]);
}

// Binds the path program with an identity model matrix, its texture and the uniforms shared by a
// whole ribbon. Call it before SetPathUniforms, and again whenever the texture or tiling changes.
// Gives null when the program can't be found, and callers then draw no ribbons.
sShaderProgram* PathProgram(SceneRenderer& r, uint32_t texture, float tiling, float height) {
  Render2D::UseProgramWithMatrices(r.state->pathProgram, r.camera.projection, r.camera.view, Matrix4());
  sShaderProgram* p = g_ShaderManager ? g_ShaderManager->GetProgramByIndex(r.state->pathProgram) : nullptr;
  if (!p) return nullptr;
  g_TextureManager.Bind(texture, 0);
  g_GL.glUniform1f(p->GetUniformLocation("inHeightOffset"), height);
  g_GL.glUniform1f(p->GetUniformLocation("inTexTilingFactor"), tiling);
  // The ribbon widens as the zoom factor rises, from 0.045 at 0 to 0.099 at 1, so it stays
  // readable.
  g_GL.glUniform1f(p->GetUniformLocation("inPathWidth"), Zoom() * 0.054f + 0.045f);
  if (p->multiplyColor >= 0) g_GL.glUniform4f(p->multiplyColor, 1.0f, 1.0f, 1.0f, 1.0f);
  return p;
}

// glUniform calls act on the program in use, so PathProgram must have run first. The two branch
// indices count ribbon vertices, not path points.
void SetPathUniforms(sShaderProgram* p, const Color& color, const Vector3& current, float b0, float b1) {
  g_GL.glUniform4f(p->GetUniformLocation("inPathColor"), color.r, color.g, color.b, color.a);
  g_GL.glUniform3f(p->GetUniformLocation("inCurrentPos"), current.x, current.y, current.z);
  g_GL.glUniform2f(p->GetUniformLocation("inBranchIndices"), b0, b1);
}

// Both first and count are in vertices. A ribbon that has not been built, or has nothing left to
// show, is skipped quietly, so callers need not test for it.
void DrawStrip(const VertexBuffer* ribbon, int32_t first, int32_t count) {
  if (!ribbon || !ribbon->vao || count < 1) return;
  Render::DrawVertexArray(ribbon->vao, false, uintptr_t(first), count, kStripPrimitive, 1);
}

// Falling back to 1 makes PathPass_ColorIndex choose the shared colour 0.
int32_t ConnectedPlayers() { return g_GameClient ? g_GameClient->CountPlayers() : 1; }
int32_t InputMode() { return g_GameInput ? g_GameInput->mode : 0; }
uint32_t SelectedId() { return g_GameInput ? g_GameInput->selectedId : 0; }

// The end of the path being edited (edit buffer while inserting), or the human's place.
Vector3 EditEnd(const Human_Client* h) {
  // While a detour is drawn the pen is at the end of insertPath, otherwise at the end of mainPath.
  // Path points are 2D, so endPoint.y is a world z.
  const PlannedPath& path = h->pathEditMode == Human_Client::PATHEDIT_DETOUR ? h->insertPath : h->mainPath;
  if (path.Count() > 0) return Vector3(path.endPoint.x, kPathHeight, path.endPoint.y);
  return Vector3(h->GetPosition().x, kPathHeight, h->GetPosition().z);
}
}  // namespace

// ---------------------------------------------------------------------------
// Render items

int32_t RenderItems_Add(const sRenderItem& item) {
  if (!g_GameRenderer) return -1;
  Array<sRenderItem>& items = SceneRenderer_Get()->renderLists.items;
  if (items.Count() >= items.Capacity()) {
    if (items.IsFixed()) return items.Count() - 1;
    // The + 1 lets an empty list grow at all: 0, 1, 3, 7 and so on.
    RenderItems_Grow(2 * items.Count() + 1);
  }
  return items.Add(item);
}

void RenderItems_Grow(int32_t capacity) {
  if (!g_GameRenderer) return;
  Array<sRenderItem>& items = SceneRenderer_Get()->renderLists.items;
  if (items.IsFixed() || capacity <= items.Capacity()) return;
  const int32_t count = items.Count();
  items.Reserve(capacity);
  // New items start as unit squares.
  sQuad unit;
  unit.Init();
  // The list is stretched to its full capacity only so that the spare slots can be written, then
  // cut back to the old count; callers see the same items as before.
  items.Resize(capacity);
  for (int32_t i = count; i < capacity; ++i) {
    items[i] = sRenderItem();
    memcpy(items[i].corners, unit.v, sizeof(unit.v));
  }
  items.Resize(count);
}

void PathPass_Quad(const Vector3& center, const Vector3& right, const Vector3& second, float width, float height,
                   uint32_t color, float uRepeat, sQuadVertex out[4]) {
  // Width and height are full extents, so half of each goes to either side of the centre. The
  // corners below run round the edge in order, with u following the first axis and v the second.
  const Vector3 r = right * (width * 0.5f), s = second * (height * 0.5f);
  out[0].pos = center - r - s, out[0].uv = Vector2(0.0f, 0.0f);
  out[1].pos = center + r - s, out[1].uv = Vector2(uRepeat, 0.0f);
  out[2].pos = center + r + s, out[2].uv = Vector2(uRepeat, 1.0f);
  out[3].pos = center - r + s, out[3].uv = Vector2(0.0f, 1.0f);
  for (int32_t i = 0; i < 4; ++i) out[i].color = color;
}

// Nothing is drawn here: the quad waits in the list until RenderPlannedPaths sorts and draws it,
// so it must be added before that point.
void PathPass_AddItem(const sQuadVertex quad[4], uint32_t texture, bool onTop) {
  sRenderItem item;
  item.blendMode = LAYERBLEND_NORMAL;
  item.depthTest = onTop ? 0 : 1;
  // The size comes from the item because the quad parameter is really a pointer, and its own
  // sizeof would be that of a pointer.
  memcpy(item.corners, quad, sizeof(item.corners));
  item.glTexture = Tex(texture).glName;
  RenderItems_Add(item);
}

// ---------------------------------------------------------------------------
// Colours, rings, fan, warnings, history

int32_t PathPass_ColorIndex(uint32_t mask, int32_t connectedPlayers) {
  if (mask == kAllClients || mask == 0 || connectedPlayers == 1) return 0;
  // The lowest set bit wins: mask 6 (players 1 and 2) gives index 2. Bits above 3 are not looked
  // at, so a mask with only those falls through to 0.
  for (int32_t bit = 0; bit < 4; ++bit)
    if (mask & (1u << bit)) return bit + 1;
  return 0;
}

uint32_t PathPass_TeamColor(int32_t index) {
  const Array<uint32_t>* table = g_ObjectLibrary ? &g_ObjectLibrary->teamColors : nullptr;
  if (!table || table->Count() == 0) return kWhite;
  const int32_t n = table->Count();
  // The remainder of a negative number is negative in C++, so n is added and the remainder taken
  // again: index -1 with 5 colours gives 4.
  return (*table)[((index % n) + n) % n];
}

Color PathPass_LinearColor(uint32_t packed) {
  // The sRGB curve is linear near black and a power above it. Byte 10 still takes the linear
  // branch, while 128 becomes about 0.216.
  auto lin = [](uint32_t byte) {
    const float c = float(byte) / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  };
  return Color(lin(packed & 0xFF), lin(packed >> 8 & 0xFF), lin(packed >> 16 & 0xFF), float(packed >> 24) / 255.0f);
}

const Vector3* PathPass_RingDirections() {
  static Vector3 table[13];
  static bool built = false;
  if (!built) {
    for (int32_t k = 0; k < 12; ++k) {
      // The half step centres sector 0 on +X: it runs from -15 to +15 degrees, sector 1 from 15 to
      // 45.
      const float a = (float(k) - 0.5f) * 30.0f * 3.14159265f / 180.0f;
      table[k] = Vector3(std::cos(a), 0.0f, std::sin(a));
    }
    // The repeated entry lets sector 11 read direction k + 1 without wrapping.
    table[12] = table[0];
    built = true;
  }
  return table;
}

// Needs k from 0 to 11, since it reads directions k and k + 1. The sides are straight, so a full
// ring is a twelve-sided band rather than a true circle.
void PathPass_SectorQuad(float x, float z, int32_t k, float r1, float r2, uint32_t color, sQuadVertex out[4]) {
  const Vector3* d = PathPass_RingDirections();
  const Vector3 c(x, kPathHeight, z);
  out[0].pos = c + d[k] * r1, out[0].uv = Vector2(0.0f, 0.0f);
  out[1].pos = c + d[k + 1] * r1, out[1].uv = Vector2(1.0f, 0.0f);
  out[2].pos = c + d[k + 1] * r2, out[2].uv = Vector2(1.0f, 1.0f);
  out[3].pos = c + d[k] * r2, out[3].uv = Vector2(0.0f, 1.0f);
  for (int32_t i = 0; i < 4; ++i) out[i].color = color;
}

// An opening sector goes 0, 0.15, 0.2775 and so on towards 1. The cut to exactly 0 ends a fade
// that would otherwise only approach it, and UpdateCoverFan relies on that 0 to skip the sector.
// The first opening step is well above the cut, so a sector can't get stuck closed.
float PathPass_EaseFan(float value, bool covered) {
  value += ((covered ? 1.0f : 0.0f) - value) * 0.15f;
  return value < 0.01f ? 0.0f : value;
}

sLineOfFireWarning PathPass_LineOfFireWarning(const Vector3& human, const Vector3& blocker, float zoom) {
  sLineOfFireWarning w;
  Vector3 d = human - blocker;
  w.distance = d.Length();
  // Coinciding positions have no direction; zero avoids the division and leaves the icon and line
  // centres on the blocker.
  w.direction = w.distance > 0.0f ? d * (1.0f / w.distance) : Vector3();
  const Vector3& u = w.direction;
  w.iconSize = zoom * 0.3f + 0.25f;
  w.iconCenter = Vector3(blocker.x + 0.5f * u.x, 1.47f, blocker.z + 0.5f * u.z);
  // The line stops 0.6 short of both ends: at distance 3 it is 1.8 long around the midpoint.
  // Closer than 1.2 the length turns negative, and the caller must then leave the line out.
  w.lineLength = w.distance - 1.2f;
  w.lineWidth = zoom * 0.036f + 0.03f;
  w.lineCenter = Vector3(blocker.x + u.x * w.distance * 0.5f, 1.47f, blocker.z + u.z * w.distance * 0.5f);
  return w;
}

float PathPass_HistoryAlpha(int32_t ageMs) {
  const float t = float(ageMs) / float(kHistoryMs);
  if (t >= 1.0f) return -1.0f;
  // The divisor is 3000 squared, so the product is t cubed: the line stays strong for long and
  // drops late. At 1500 ms the alpha is 1 - 0.25 * 0.5 = 0.875.
  return 1.0f - float(ageMs) * float(ageMs) / 9000000.0f * t;
}

// ---------------------------------------------------------------------------
// The pass

void GameRenderer::RenderLineHistory() {
  sShaderProgram* p = PathProgram(SceneRenderer_Get(*this), state->pathDrawingTexture, 9.090909f / Aspect(state->pathDrawingTexture), kPathHeight);
  if (!p) return;
  Render::SetCulling(true, 0);
  Render::SetStencilTest(false);
  // Without a depth test these lines show through walls, unlike the plan ribbons.
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(false);
  Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  // The shader wants the position of a human on the path. These ribbons have none, so a point far
  // outside the map is given instead.
  const Vector3 nowhere(9999.0f, 9999.0f, 9999.0f);
  GameClient* client = g_GameClient;
  if (!client) return;
  for (const sLineHistory& slot : client->lineHistory) {
    if (!slot.buffer) continue;
    const float alpha = PathPass_HistoryAlpha(client->clientTime - slot.time);
    if (alpha < 0.0f) continue;
    // Colour 0 is the shared team colour, so player n uses n + 1, the same numbering as
    // PathPass_ColorIndex.
    Color c = PathPass_LinearColor(PathPass_TeamColor(slot.playerIndex + 1));
    c.a = alpha;
    SetPathUniforms(p, c, nowhere, 0.0f, 0.0f);
    DrawStrip(slot.buffer, 0, slot.vertexCount);
  }
  // Two vertices make one cross-section, so a strip needs four before it covers any area.
  if (g_GameInput && g_GameInput->stroke.GetDrawCount() > 3) {
    const Color c = PathPass_LinearColor(PathPass_TeamColor(client->connection.ownPlayerIndex + 1));
    SetPathUniforms(p, c, nowhere, 0.0f, 0.0f);
    DrawStrip(g_GameInput->stroke.ribbon, 0, g_GameInput->stroke.GetDrawCount());
  }
}

// Draws the hidden part of the fan at once and queues the visible part for the sorted sprites, so
// it must run before RenderItems_Sort.
void GameRenderer::UpdateCoverFan() {
  Human_Client* h = dynamic_cast<Human_Client*>(g_GameClient ? g_GameClient->GetEntity(SelectedId()) : nullptr);
  if (InputMode() != GAMEINPUT_MODE_PATH_DRAWING || !h) {
    // The values are cleared at once rather than faded, so the next drawing session opens its fan
    // from nothing.
    for (float& v : g_CoverFan) v = 0.0f;
    return;
  }
  const Vector3 c = EditEnd(h);
  const uint32_t mask = Gameplay_GetCoverDirections(c.x, c.z);
  const float zoom = Zoom();
  Render::SetDepthTest(true);
  // With this test the direct draw below passes only where the scene is already as near or nearer,
  // that is, where the fan is hidden.
  Render::SetDepthFunc(FUNC_GEQUAL);
  for (int32_t k = 0; k < 12; ++k) {
    // Bit k of the mask stands for sector k of the ring. Easing comes before the skip so that a
    // sector which has just lost cover still fades out.
    g_CoverFan[k] = PathPass_EaseFan(g_CoverFan[k], (mask >> k) & 1);
    if (g_CoverFan[k] == 0.0f) continue;
    sQuadVertex q[4];
    PathPass_SectorQuad(c.x, c.z, k, zoom * 0.42f + 0.35f, zoom * 0.54f + 0.45f,
                        WithAlpha(kWhite, int32_t(g_CoverFan[k] * 255.0f)), q);
    AddQuad(q, state->selectionCoverSectionTexture, false);
    // The same quad is reused at 60 percent of the queued one's alpha (153 of 255), so the part
    // behind walls looks weaker.
    for (sQuadVertex& v : q) v.color = WithAlpha(kWhite, int32_t(g_CoverFan[k] * 153.0f));
    g_Render2DProjection = camera.projection;
    g_Render2DView = camera.view;
    // The corners are already in world space, so no model transform may apply.
    g_Render2DModel.SetIdentity();
    Render2D::DrawQuad(q, Tex(state->selectionCoverSectionTexture).glName, -1);
  }
  Render::SetDepthTest(true);
  Render::SetDepthFunc(FUNC_LESS);
}

void GameRenderer::DrawObstacleJumpPreview() {
  Human_Client* h = dynamic_cast<Human_Client*>(g_GameClient ? g_GameClient->GetEntity(SelectedId()) : nullptr);
  if (InputMode() != GAMEINPUT_MODE_PATH_DRAWING || !h || !g_GameClient) return;
  const PlannedPath& path = h->pathEditMode == Human_Client::PATHEDIT_DETOUR ? h->insertPath : h->mainPath;
  const float jump = PlannedPath_JumpLength(path.escapeEntity);
  const Vector3 e = h->GetPlanEndPoint();
  Vector3 cursor;
  if (!g_GameClient->GetMouseGroundPoint(&cursor)) return;
  Vector3 dir(cursor.x - e.x, 0.0f, cursor.z - e.z);
  float dist = dir.Length();
  // With the cursor almost on the path's end there is no usable direction, and the division below
  // would blow up.
  if (dist < 0.01f) return;
  dir = dir * (1.0f / dist);
  // The arrow follows the cursor up to the jump length, while the landing test and the icon use
  // the full jump whatever the cursor's distance.
  if (dist > jump) dist = jump;
  const Vector2 from(e.x, e.z), to(e.x + dir.x * (jump + 0.1f), e.z + dir.z * (jump + 0.1f));
  // The preview appears only when a free landing spot is found slightly beyond the jump length,
  // for this human's own collision slot.
  if (!PlannedPath_FindCollisionFreeEnd(from, to, path.escapeEntity, nullptr, h->collisionSlot)) return;
  // Fades in as the cursor moves out and is solid from half a unit short of the full jump: with a
  // jump of 2, a distance of 0.5 gives 0.5 and 1.5 gives 1.
  const float a = std::fmin((dist + 0.5f) / jump, 1.0f);
  const uint32_t color = WithAlpha(kWhite, int32_t(a * 255.0f));
  const Vector3 side(-dir.z, 0.0f, dir.x);
  const sTexture& shaft = Tex(state->aimDirPathTexture);
  // World size of one texture pixel when the shaft is 0.1 wide. The arrow head uses the same
  // scale, so the two match.
  const float texel = shaft.height > 0 ? 0.1f / float(shaft.height) : 0.0f;
  // A 32 by 16 shaft covers 0.2 units per repeat, so a distance of 1 repeats it five times and the
  // pattern isn't stretched.
  const float repeat = shaft.width > 0 ? dist / (float(shaft.width) * texel) : 1.0f;
  sQuadVertex q[3][4];
  MakeQuad(Vector3(e.x, 0.1f, e.z) + dir * (dist * 0.5f), dir, side, dist, 0.1f, color, q[0], repeat);
  const sTexture& head = Tex(state->aimDirArrowTexture);
  MakeQuad(Vector3(e.x, 0.1f, e.z) + dir * dist, dir, side, float(head.width) * texel, float(head.height) * texel,
           color, q[1]);
  const sActionWPSettings* s = ActionWP_Client::FindSettings(ACTIONWP_JUMP_OVER_OBSTACLE, nullptr);
  if (!s) s = ActionWP_Client::GetSettings(0);
  const float icon = Zoom() * 0.48f + 0.4f;
  MakeQuad(Vector3(e.x, 0.1f, e.z) + dir * jump, Vector3(1, 0, 0), Vector3(0, 0, -1), icon, icon, color, q[2]);
  g_Render2DProjection = camera.projection;
  g_Render2DView = camera.view;
  g_Render2DModel.SetIdentity();
  // The three quads overlap on the same plane, so without a depth test their order decides: shaft,
  // head, then icon on top.
  Render::SetDepthTest(false);
  Render2D::DrawQuad(q[0], shaft.glName, -1);
  Render2D::DrawQuad(q[1], head.glName, -1);
  if (s) Render2D::DrawQuad(q[2], Tex(s->pathTexture).glName, -1);
}

void GameRenderer::RenderPlannedPaths() {
  Frame::Trace("RenderPlannedPaths");
  // Leaves before any render state changes, so there is nothing to restore.
  if (waypointsMode == 0 || Editing::IsOpen()) return;
  // 1, 2.
  SetMipmapBias(mipmapBias);
  // The list is refilled every frame; without this the sprites of earlier frames would pile up.
  renderLists.items.Clear();
  RenderFOVPreview();
  // Paths and their waypoints, with the path program.
  const float zoom = Zoom();
  sShaderProgram* p = PathProgram(SceneRenderer_Get(*this), state->pathNormalTexture, 11.111111f / Aspect(state->pathNormalTexture), kPathHeight);
  Render::SetCulling(true, 0);
  Render::SetStencilTest(false);
  Render::SetDepthTest(true);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(false);
  Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  PathPass_RingDirections();

  // Every living human.
  Vector3 camRight, camUp;
  CameraAxes(camRight, camUp);
  const int32_t players = ConnectedPlayers();
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h && p; h = h->listNode.NextOwner()) {
    if (int32_t(h->health) < 1) continue;
    const bool selected = h == g_SelectedHuman;
    Color color = PathPass_LinearColor(PathPass_TeamColor(PathPass_ColorIndex(h->controllerMask, players)));
    const VertexBuffer* plan = h->mainPath.ribbon;
    // A ribbon has two vertices per path point, so starting at twice the current index leaves out
    // the part already walked: index 7 starts at vertex 14.
    const int32_t first = 2 * h->mainPath.path.currentIndex;
    const int32_t count = plan ? plan->drawCount - first : 0;
    if (plan && count >= 4) {
      // The tiling comes from the normal texture even for the highlighted one, so selecting a
      // human doesn't shift the pattern.
      PathProgram(SceneRenderer_Get(*this), selected ? state->pathHighlightedTexture : state->pathNormalTexture,
                  11.111111f / Aspect(state->pathNormalTexture), kPathHeight);
      // The two splice ends can come in either order; the shader gets the smaller first. They are
      // path indices, hence the doubling into vertices below.
      const int32_t b0 = h->spliceStart < h->spliceEnd ? h->spliceStart : h->spliceEnd;
      const int32_t b1 = h->spliceStart < h->spliceEnd ? h->spliceEnd : h->spliceStart;
      SetPathUniforms(p, color, h->GetPosition(), 2.0f * float(b0), 2.0f * float(b1));
      if (selected) {
        // The visible pass writes stencil bit 8 wherever it passes the depth test. The second pass
        // needs that mark to tell which pixels are already covered.
        Render::SetStencilTest(true);
        Render::SetStencilFunc(FUNC_ALWAYS, 8, 8);
        Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_REPLACE);
      }
      DrawStrip(plan, first, count);
      if (selected) {
        // Where walls hide it: once more, faint, only where the visible pass left no mark.
        Render::SetStencilFunc(FUNC_EQUAL, 0, 8);
        Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_KEEP);
        // The reversed depth test limits the faint pass to pixels behind the scene, and the
        // stencil test keeps it off ribbon pixels drawn a moment ago.
        Render::SetDepthFunc(FUNC_GEQUAL);
        PathProgram(SceneRenderer_Get(*this), state->pathHighlightedTexture, 11.111111f / Aspect(state->pathNormalTexture), kPathHeight);
        Color faint = color;
        faint.a = 0.2f;
        SetPathUniforms(p, faint, h->GetPosition(), 2.0f * float(b0), 2.0f * float(b1));
        DrawStrip(plan, first, count);
        Render::SetStencilTest(false);
      }
    }
    // The faint pass leaves the reversed test on; it must be undone before the insert path and the
    // next human.
    Render::SetDepthFunc(FUNC_LESS);
    if (h->insertPath.GetDrawCount() > 0) {
      PathProgram(SceneRenderer_Get(*this), state->pathHighlightedTexture, 11.111111f / Aspect(state->pathNormalTexture), kPathHeight);
      Color solid = color;
      solid.a = 1.0f;
      SetPathUniforms(p, solid, h->GetPosition(), 0.0f, 0.0f);
      // A detour is drawn whole, from vertex 0, because nobody has started along it yet.
      DrawStrip(h->insertPath.ribbon, 0, h->insertPath.GetDrawCount());
    }

    // End markers.
    const bool drawing = InputMode() == GAMEINPUT_MODE_PATH_DRAWING && SelectedId() == h->GetId();
    const bool marker = (plan && count >= 4) || drawing;
    // Also decides the depth test of the warning and cover ring below, not only of the end
    // markers.
    const bool onTop = selected && marker;
    if (marker) {
      const float size = zoom * 0.48f + 0.4f;
      AddGroundIcon(EditEnd(h), size, selected ? state->ignorePathHighlightedTexture : state->ignorePathTexture, kWhite, onTop);
      // A detour has two ends: the white marker above sits at the detour's end, and this tinted
      // one keeps the main plan's end in sight.
      if (h->pathEditMode == Human_Client::PATHEDIT_DETOUR) {
        const Vector3 end = h->mainPath.Count() > 0
                                ? Vector3(h->mainPath.endPoint.x, kPathHeight, h->mainPath.endPoint.y)
                                : Vector3(h->GetPosition().x, kPathHeight, h->GetPosition().z);
        AddGroundIcon(end, size, selected ? state->ignorePathHighlightedTexture : state->ignorePathTexture, kInsertMarkerColor,
                      onTop);
      }
    }

    // Line-of-fire warning.
    if (Entity_Client* blocker = h->lofBlockerId && g_GameClient
                                     ? static_cast<Entity_Client*>(g_GameClient->GetEntity(h->lofBlockerId))
                                     : nullptr) {
      const sLineOfFireWarning w = PathPass_LineOfFireWarning(h->GetPosition(), blocker->GetPosition(), zoom);
      sQuadVertex q[4];
      // The icon faces the camera, while the line below runs from blocker to human and takes only
      // its width from the camera's up axis.
      MakeQuad(w.iconCenter, camRight, camUp, w.iconSize, w.iconSize, kWhite, q);
      AddQuad(q, state->lofBlockWarningTexture, onTop);
      if (w.lineLength > 0.0f) {
        Vector3 across = Vector3(camUp.x, camUp.y, camUp.z);
        MakeQuad(w.lineCenter, w.direction, across, w.lineLength, w.lineWidth, kWhite, q);
        AddQuad(q, state->lofBlockLineTexture, onTop);
      }
    }

    // Cover ring.
    if (!h->IsActive() && h->command != 27 && h->command != 28 && h->coverDirections != 0) {
      for (int32_t k = 0; k < 12; ++k) {
        // Same radii as the fan, but at full opacity and without easing: bit k simply shows or
        // hides sector k.
        if (!((h->coverDirections >> k) & 1)) continue;
        sQuadVertex q[4];
        PathPass_SectorQuad(h->GetPosition().x, h->GetPosition().z, k, zoom * 0.42f + 0.35f, zoom * 0.54f + 0.45f,
                            kWhite, q);
        AddQuad(q, state->selectionCoverSectionTexture, onTop);
      }
    }
  }

  // The line history, the cover fan, the jump preview.
  RenderLineHistory();
  // Still ahead of the sort below, since it queues sprites. It also leaves the depth test on,
  // hence the reset that follows.
  UpdateCoverFan();
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
  // Drawn directly, so the queued sprites later come out over it.
  DrawObstacleJumpPreview();

  // Waypoint visuals follow the action-waypoints setting.
  const bool showVisuals = actionWaypointsMode < 2;
  for (ActionWP_Client* wp = LinkedList<ActionWP_Client>::ClassList().FirstOwner(); wp;
       wp = wp->listNode.NextOwner()) {
    // Visuals are built or released only when the setting changes, not on every frame.
    if (wp->visualsEnabled == showVisuals) continue;
    wp->visualsEnabled = showVisuals;
    if (showVisuals) {
      wp->RefreshVisuals();
      if (g_GameInput) g_GameInput->StartTargetPlacement(wp->throwTarget);
    } else {
      wp->ReleaseVisuals();
    }
  }
  // Mode 0 shows visuals and markers, mode 1 visuals only, and from 2 on neither.
  if (actionWaypointsMode == 0) AddWaypointMarkers();

  // Everything for this frame has to be in the list by now; later additions would miss the draw
  // and be cleared next frame.
  RenderItems_Sort();
  // The sprites lie either way up (a waypoint's icon turns with its axes):
  // both faces are drawn, as the scene's own 2D items are.
  Render::SetCulling(false, 0);
  RenderItems_Draw();
  Render::SetCulling(true, 0);

  // Throw ribbons.
  if (sShaderProgram* t = PathProgram(SceneRenderer_Get(*this), state->grenadePathTexture, 11.111111f / Aspect(state->grenadePathTexture), 0.0f)) {
    // The sprites before this were drawn with changed depth state, so the ribbons set their own.
    Render::SetDepthTest(true);
    Render::SetDepthFunc(FUNC_LESS);
    for (ActionWP_Client* wp = LinkedList<ActionWP_Client>::ClassList().FirstOwner(); wp;
         wp = wp->listNode.NextOwner()) {
      RenderInstance3D* arc = wp->arcInstance ? GetRenderInstance(wp->arcInstance) : nullptr;
      if (!arc || !arc->vertexBuffer) continue;
      const Entity_Common* target = g_GameClient ? g_GameClient->GetEntity(wp->action.targetId) : nullptr;
      // A throw whose target is reserved for someone else shows no ribbon; an unreserved target,
      // or one reserved for this owner, does.
      if (target && target->GetReservedBy() != 0 && target->GetReservedBy() != wp->action.ownerId) continue;
      SetPathUniforms(t, Color(1.0f, 1.0f, 1.0f, 1.0f), wp->GetPosition(), 0.0f, 0.0f);
      DrawStrip(arc->vertexBuffer, 0, arc->vertexBuffer->drawCount);
    }
  }

  Render::SetDepthTest(true);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetStencilTest(false);
  // Undoes the bias set at the start, so it doesn't leak into later passes.
  SetMipmapBias(0.0f);
}
