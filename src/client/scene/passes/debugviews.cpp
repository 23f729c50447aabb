// The developer views drawn after the main scene (skeletons, the pathfinder
// and investigation grids, planned paths, collision lines, light clusters),
// the program swap of the shading views, and the small world-space shapes
// they share. They draw from client memory every frame: speed is not their
// point.
#include "client/scene/passes/debugviews.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "client/editing.h"
#include "client/entities/entity_client.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_frame.h"
#include "client/scene/gamerenderer_internal.h"
#include "common/collisionworld/collisionworld.h"
#include "common/cvm/cvmanimation/cvmanimation.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/gameplay/cellgrid.h"
#include "core/quad.h"
#include "core/utils.h"
#include "common/pathfinder/pathfinder.h"

// Draws boxes, lines, circles and textured grids for the views, and picks the shader variant that
// a shading view needs. A view checks its own switch, sets depth, blend and culling state, and
// hands small vertex arrays to the shape helpers. These bind a program with its matrices through
// Use and then go through Draw, where this hook sees the draw before GL does. The shapes take the
// render state as they find it, so a view has to set its state first, and what it leaves behind
// carries over to the next pass.
void (*g_DebugViewDrawHook)(int32_t, int32_t, const Vector3&, uint32_t) = nullptr;

namespace {
constexpr const char* kUnifiedV = "data/shaders/unified.vert";
constexpr const char* kUnifiedF = "data/shaders/unified.frag";
// Must stay even: DrawCollisionDebug adds two vertices at a time and flushes only when the count
// equals this, so an odd size would be stepped over and the array overrun.
constexpr int32_t kCollisionBatchVertices = 512;
constexpr uint32_t kGridLineColor = 0x14FFFFFFu;
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kOrange = 0xFFFFA500u;

// The closed cube of the box helpers: 12 triangles over corners numbered
// by bits (x, y, z) in the order the corner tables below give them.
const uint16_t kCubeIndices[36] = {0, 1, 2, 2, 3, 0, 1, 5, 6, 6, 2, 1, 5, 4, 7, 7, 6, 5,
                                   4, 0, 3, 3, 7, 4, 3, 2, 6, 6, 7, 3, 0, 4, 5, 5, 1, 0};
// Corner signs: front face (-z) 0..3 counter-clockwise, back face (+z) 4..7.
const float kCubeSigns[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};

// The hook reads the first vertex from memory, so attribute 0 must be the position and its offset
// a client address, as both layout helpers make it. With indices it still reports the array's
// first vertex, not the first one indexed.
void Draw(const sVertexLayout& layout, const uint16_t* indices, int32_t count, int32_t primitive,
          uint32_t color) {
  if (g_DebugViewDrawHook && layout.count > 0) {
    const Vector3* first = reinterpret_cast<const Vector3*>(layout.attributes[0].offset);
    g_DebugViewDrawHook(primitive, count, *first, color);
  }
  Render::DrawClientArrays(layout, indices, count, primitive);
}

// The default layout (position, texture coordinate, colour) over client vertices.
sVertexLayout QuadLayout(const sQuadVertex* vertices) {
  sVertexLayout layout = g_DefaultVertexLayout;
  // Adding the array's address turns offsets within a vertex into client pointers. Nothing is
  // copied, so the vertices must outlive the draw call.
  for (int32_t i = 0; i < layout.count; ++i) layout.attributes[i].offset += reinterpret_cast<uintptr_t>(vertices);
  return layout;
}

sVertexLayout PositionLayout(const Vector3* points) {
  sVertexLayout layout = {};
  layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, int32_t(sizeof(Vector3)), reinterpret_cast<uintptr_t>(points));
  return layout;
}

sShaderProgram* Program(int32_t index) {
  sShaderProgram* p = g_ShaderManager ? g_ShaderManager->GetProgramByIndex(index) : nullptr;
  return p && p->glName ? p : nullptr;
}

void SetModel(const sShaderProgram& program, const Matrix3x4& model) {
  if (program.modelMatrix >= 0) g_GL.glUniformMatrix3x4fv(program.modelMatrix, 1, GL_FALSE, model.m);
}

void SetColor(const sShaderProgram& program, uint32_t packed) {
  const Color c = Utils::ColorFromUInt32(packed);
  if (program.multiplyColor >= 0) g_GL.glUniform4fv(program.multiplyColor, 1, c.Data());
}

// The program with its camera, identity model (or the given one) and uniform colour.
sShaderProgram* Use(int32_t index, const Camera& camera, const Matrix3x4& model = Matrix3x4()) {
  // On null nothing has been bound, and the caller must not draw: the previous program would still
  // be in use. Binding comes before the uploads because the uniform calls act on the bound
  // program.
  sShaderProgram* p = Program(index);
  if (!p) return nullptr;
  Render::UseProgram(p->glName);
  GameRenderer_SetCameraMatrices(*p, camera);
  SetModel(*p, model);
  return p;
}

Vector3 NormalisedOrZero(const Vector3& v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return l > 0.0f ? Vector3(v.x / l, v.y / l, v.z / l) : v;
}

// The texture of a debug grid: made on first use with nearest filtering,
// resized when the grid changes size.
void PrepareGridTexture(uint32_t* id, const char* name, int32_t width, int32_t height) {
  if (*id == 0) {
    *id = g_TextureManager.CreateTexture(name, width, height, 0, TEXFMT_RGBA8, 0, false, nullptr, 0);
    g_TextureManager.SetFiltering(*id, TEXFILTER_NEAREST, TEXFILTER_NEAREST);
    return;
  }
  const sTexture& t = g_TextureManager.GetTexture(*id);
  if (int32_t(t.width) != width || int32_t(t.height) != height) g_TextureManager.ResizeTexture(*id, width, height, 1);
}

// The textured quad of a grid view over x in [-hx, hx], z in [-hz, hz] at
// ground height, then the state the grid lines draw in.
void DrawGridQuad(SceneRenderer& r, uint32_t texture, float hx, float hz) {
  // Corner (-hx, -hz) has texture coordinate (0, 0) and corner (hx, hz) has (1, 1), so texel
  // columns run along +x and rows along +z, the order in which the grid views fill them.
  sQuadVertex v[6];
  const sQuadVertex corners[4] = {{Vector3(-hx, 0.0f, hz), Vector2(0.0f, 1.0f), 0xFFFFFFFFu},
                                  {Vector3(hx, 0.0f, hz), Vector2(1.0f, 1.0f), 0xFFFFFFFFu},
                                  {Vector3(hx, 0.0f, -hz), Vector2(1.0f, 0.0f), 0xFFFFFFFFu},
                                  {Vector3(-hx, 0.0f, -hz), Vector2(0.0f, 0.0f), 0xFFFFFFFFu}};
  v[0] = corners[0], v[1] = corners[1], v[2] = corners[2];
  v[3] = corners[0], v[4] = corners[2], v[5] = corners[3];
  sShaderOptions key;
  key.SetOption(SHADER_VERTEX_MULTIPLY_COLOR, true);
  key.SetOption(SHADER_PIXEL_TEXTURE_DIFFUSE, true);
  key.layout = g_DefaultVertexLayout;
  const int32_t index = g_ShaderManager ? g_ShaderManager->GetProgram(kUnifiedV, kUnifiedF, key) : -1;
  Render::SetDepthTest(true);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(true);
  Render::SetCulling(false, g_RenderState.cullFace);
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  if (sShaderProgram* p = index >= 0 ? Use(index, r.camera) : nullptr) {
    SetColor(*p, 0xFFFFFFFFu);
    g_TextureManager.Bind(texture, 0);
    Draw(QuadLayout(v), nullptr, 6, PRIM_TRIANGLES, 0xFFFFFFFFu);
  }
  // Set even when no program was found, because the callers draw their lines right after this.
  // With the depth test off, the lines cannot flicker against the quad, which lies at the same
  // height.
  Render::SetDepthWrite(false);
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  Render::SetCulling(true, 0);
}
}  // namespace

int32_t DebugViews_CollisionBatches(int32_t lines, int32_t* out, int32_t capacity) {
  // At 512 vertices a batch holds 256 lines: 600 lines give 256, 256 and 88, and 3 is returned.
  // The return value is the full number even when out is null or capacity is smaller.
  // DrawCollisionDebug splits its lines by itself, so a change to either must be made in both.
  const int32_t perBatch = kCollisionBatchVertices / 2;
  int32_t n = 0;
  for (int32_t left = lines; left > 0; left -= perBatch, ++n)
    if (out && n < capacity) out[n] = left < perBatch ? left : perBatch;
  return n;
}

// ---------------------------------------------------------------------------
// The shading views' program swap

sShaderProgram* GameRenderer::GetProgramVariant(sShaderProgram* program) {
  if (!program) return program;
  sShaderOptions key = program->options;
  const bool lit = key.HasOption(SHADER_LIGHTING_ENABLED);
  // The first test that holds wins, so their order is a priority: with showMipLevels and
  // lightingOnly both on, a lit program gets only the mip view. A program without the feature a
  // view needs falls through to the next test, and if none holds the mask stays equal and the
  // program itself is returned.
  if (showMipLevels)
    key.SetOption(SHADER_VISUALIZE_MIP_LEVELS, true);
  else if (lightingOnly && lit)
    key.SetOption(SHADER_LIGHTING_ONLY, true);
  else if (decalDebug && key.HasOption(SHADER_CLUSTER_DECALS))
    key.SetOption(SHADER_DECALS_DEBUG, true);
  else if (showLightClusters && lit)
    key.SetOption(SHADER_LIGHTS_DEBUG, true);
  else if (!lightingEnabled && lit)
    key.SetOption(SHADER_LIGHTING_ENABLED, false);
  if (key.mask == program->options.mask || !g_ShaderManager) return program;
  return g_ShaderManager->GetProgramByIndex(g_ShaderManager->GetProgram(kUnifiedV, kUnifiedF, key));
}

// ---------------------------------------------------------------------------
// Shapes

void GameRenderer::DrawDebugLine(const Vector3& from, const Vector3& to, uint32_t color) {
  if (!Use(state->colorProgram, camera)) return;
  const sQuadVertex v[2] = {{from, Vector2(), color}, {to, Vector2(), color}};
  Draw(QuadLayout(v), nullptr, 2, PRIM_LINES, color);
}

void GameRenderer::DrawDebugCircle(float x, float y, float z, float radius, uint32_t color) {
  sShaderProgram* p = Use(state->flatColorProgram, camera);
  if (!p) return;
  SetColor(*p, color);
  // 24 steps of 0.2618 radians (15 degrees) make a full turn. Point 0 lies at x + radius, point 6
  // at z + radius, and the line loop joins point 23 to point 0, so no closing point is stored.
  Vector3 points[24];
  for (int32_t i = 0; i < 24; ++i) {
    const float a = float(i) * 0.2618f;
    points[i] = Vector3(x + radius * std::cos(a), y, z + radius * std::sin(a));
  }
  Draw(PositionLayout(points), nullptr, 24, PRIM_LINE_LOOP, color);
}

void GameRenderer::DrawDebugBox(const Vector3& a, const Vector3& b, const Matrix3x4& model, const Color& color) {
  if (!Use(state->colorProgram, camera, model)) return;
  // Centre and half size let the sign table place the corners: a = (0, 0, 0) and b = (2, 4, 6)
  // give (1, 2, 3) for both, so corner 0 lands on a and corner 6 on b. If b is below a on one
  // axis, the faces wind the other way, which matters when culling is on.
  const Vector3 c((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f);
  const Vector3 e((b.x - a.x) * 0.5f, (b.y - a.y) * 0.5f, (b.z - a.z) * 0.5f);
  const uint32_t packed = Utils::ColorToUInt32(color);
  sQuadVertex v[8];
  for (int32_t i = 0; i < 8; ++i) {
    v[i].pos = Vector3(c.x + kCubeSigns[i][0] * e.x, c.y + kCubeSigns[i][1] * e.y, c.z + kCubeSigns[i][2] * e.z);
    v[i].color = packed;
  }
  Draw(QuadLayout(v), kCubeIndices, 36, PRIM_TRIANGLES, packed);
}

// The box is centred on the model's origin, and any scale in the matrix scales the half sizes too.
// Whether the triangles come out filled or as wires depends on the polygon mode the caller has
// set.
void GameRenderer::DrawDebugOrientedBox(const Matrix3x4& model, float hx, float hy, float hz, uint32_t color) {
  sShaderProgram* p = Use(state->flatColorProgram, camera, model);
  if (!p) return;
  SetColor(*p, color);
  Vector3 corners[8];
  for (int32_t i = 0; i < 8; ++i)
    corners[i] = Vector3(kCubeSigns[i][0] * hx, kCubeSigns[i][1] * hy, kCubeSigns[i][2] * hz);
  Draw(PositionLayout(corners), kCubeIndices, 36, PRIM_TRIANGLES, color);
}

// ---------------------------------------------------------------------------
// Skeletons

namespace {
// Matrices are stored by rows, so elements axis, 4 + axis and 8 + axis are one column, the
// direction of that model axis in the world. Normalising drops its scale, so the line is 0.2 long
// however much the matrix scales.
void DrawAxes(SceneRenderer& r, const Matrix3x4& m) {
  const Vector3 o = m.GetTranslation();
  const uint32_t colors[3] = {kRed, kGreen, kBlue};
  for (int32_t axis = 0; axis < 3; ++axis) {
    const Vector3 d = NormalisedOrZero(Vector3(m.m[axis], m.m[4 + axis], m.m[8 + axis]));
    r.DrawDebugLine(o, Vector3(o.x + 0.2f * d.x, o.y + 0.2f * d.y, o.z + 0.2f * d.z), colors[axis]);
  }
}
}  // namespace

void GameRenderer::DrawHumanSkeletons() {
  Frame::Trace("DrawHumanSkeletons");
  if (!showHumanSkeletons) return;
  // Set in GL directly and put back to fill only at the end: a return added in between would leave
  // later passes in wireframe.
  g_GL.glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  Render::SetCulling(false, g_RenderState.cullFace);
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(false);
  const uint32_t ikHand = Utils::HashString("IKHandL"), prop = Utils::HashString("Prop_R");
  RefreshSceneSource();
  for (Entity_Client* e = sceneSource.entities ? sceneSource.entities->FirstOwner() : nullptr; e;
       e = e->clientNode.NextOwner()) {
    const CSkeleton* s = e->skeleton;
    if (!s) continue;
    Matrix3x4 world;
    e->GetWorldMatrix3x4(world);
    for (int32_t i = 0; i < s->nodeCount && i < CSkeleton::kMaxNodes; ++i) {
      const CSkeleton::sNode& node = s->nodes[i];
      // Node matrices are relative to the entity, so its world matrix goes on the left; the
      // parent's position below is taken to the world in the same way.
      const Matrix3x4 m = world * node.world;
      if (strcmp(node.name.name, "Bip001") == 0) {
        DrawDebugOrientedBox(m, 0.04f, 0.04f, 0.04f, kOrange);
        DrawAxes(SceneRenderer_Get(*this), m);
      } else {
        DrawDebugOrientedBox(m, 0.02f, 0.02f, 0.02f, kRed);
      }
      // Bones hanging from the root get no line: it would cross the whole body.
      const int32_t p = node.parentIndex;
      if (p == -1 || p == 0) continue;
      const CSkeleton::sNode* parent = nullptr;
      // Parent numbers run on from nodes into extraNodes: with nodeCount 50, parent 49 is
      // nodes[49] and parent 52 is extraNodes[2]. A number outside both gives no line.
      if (p > 0 && p < s->nodeCount)
        parent = &s->nodes[p];
      else if (p >= s->nodeCount && p - s->nodeCount < s->extraNodes.Count())
        parent = &s->extraNodes[p - s->nodeCount];
      if (parent) DrawDebugLine(m.GetTranslation(), world.TransformPoint(parent->world.GetTranslation()), kRed);
    }
    for (const CSkeleton::sNode& node : s->extraNodes) {
      const uint32_t color = node.name.hash == ikHand || node.name.hash == prop ? kGreen : kOrange;
      const Matrix3x4 m = world * node.world;
      DrawDebugOrientedBox(m, 0.02f, 0.02f, 0.02f, color);
      DrawAxes(SceneRenderer_Get(*this), m);
    }
  }
  Render::SetCulling(true, 0);
  g_GL.glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

// ---------------------------------------------------------------------------
// The pathfinder and investigation grids

namespace {
const Pathfinder* ClientPathfinder() {
  return g_GameClient ? g_GameClient->pathfinder : nullptr;
}
}  // namespace

void GameRenderer::DrawPathfinderDebugTexture() {
  Frame::Trace("DrawPathfinderDebugTexture");
  if (!showPathfindingMap) return;
  const int32_t W = mapInfo.width, H = mapInfo.height;
  const int32_t tw = 4 * W > 1 ? 4 * W : 1, th = 4 * H > 1 ? 4 * H : 1;
  PrepareGridTexture(&state->pathfinderDebugTexture, "pathfinder_debug_texture", tw, th);
  std::vector<uint8_t> texels(size_t(tw) * size_t(th) * 4u, 0);
  if (const Pathfinder* finder = pathfinderSource ? pathfinderSource : ClientPathfinder())
    GameRenderer_FillPathfinderTexels(*finder, texels.data(), tw, th);
  g_TextureManager.UploadSubImage(state->pathfinderDebugTexture, 0, 0, 0, tw, th, texels.data());
  const float hx = float(W) * 0.5f, hz = float(H) * 0.5f;
  DrawGridQuad(SceneRenderer_Get(*this), state->pathfinderDebugTexture, hx, hz);
  for (int32_t i = 0; i <= 4 * W; ++i) {
    const float x = float(i) * 0.25f - hx;
    DrawDebugLine(Vector3(x, 0.0f, -hz), Vector3(x, 0.0f, hz), kGridLineColor);
  }
  for (int32_t j = 0; j <= 4 * H; ++j) {
    const float z = float(j) * 0.25f - hz;
    DrawDebugLine(Vector3(hx, 0.0f, z), Vector3(-hx, 0.0f, z), kGridLineColor);
  }
}

// Source and target may differ in size: each is stepped by its own width, and only the overlap is
// written. Without cells the texels stay untouched. The buffer must hold width * height * 4 bytes.
void GameRenderer_FillPathfinderTexels(const Pathfinder& finder, uint8_t* texels, int32_t width, int32_t height) {
  const Pathfinder::sCell* cells = finder.GetCells();
  const int32_t fw = finder.GetWidth(), fh = finder.GetHeight();
  if (!cells) return;
  for (int32_t z = 0; z < height && z < fh; ++z)
    for (int32_t x = 0; x < width && x < fw; ++x) {
      const uint32_t word = cells[size_t(z) * size_t(fw) + size_t(x)].flags;
      uint8_t* t = texels + (size_t(z) * size_t(width) + size_t(x)) * 4u;
      // Shifting keeps the bytes in the same order on any machine: 0x04030201 gives red 1, green
      // 2, blue 3 and alpha 4.
      t[0] = uint8_t(word), t[1] = uint8_t(word >> 8), t[2] = uint8_t(word >> 16), t[3] = uint8_t(word >> 24);
    }
}

void GameRenderer::DrawInvestigationDebugTexture() {
  Frame::Trace("DrawInvestigationDebugTexture");
  if (!showInvestigationGrid) return;
  // A client joined to another player's game has no server grid to show.
  GameCommon* server = g_GameClient ? g_GameClient->Net_GetLoopbackPeer() : nullptr;
  CellGrid* grid = investigationSource ? investigationSource
                   : server && server->map ? server->GetInvestigationGrid()
                                          : nullptr;
  if (!grid || !grid->cells || grid->width <= 0 || grid->height <= 0) return;
  const int32_t w = grid->width, h = grid->height;
  const int32_t now = investigationSource ? investigationTime : server ? server->gameTime : 0;
  PrepareGridTexture(&state->investigateDebugTexture, "investigate_debug_texture", w, h);
  std::vector<uint8_t> texels(size_t(w) * size_t(h) * 4u, 0);
  for (int32_t i = 0; i < w * h; ++i) {
    int32_t* cell = grid->GetCell(i);
    if (!cell) continue;
    bool held = false;
    // In a pair, r[0] is nonzero while the reservation is held and r[1] is the time it runs out, 0
    // for no end. At now = 1000, (7, 1000) is cleared, while (7, 1200) and (7, 0) stay held. The
    // clearing writes through the pointer from GetCell, so drawing this view changes the cell.
    for (int32_t pair = 0; pair < CellGrid::kReservations; ++pair) {
      int32_t* r = cell + pair * 2;
      if (r[0] != 0 && r[1] != 0 && r[1] <= now) r[0] = r[1] = 0;  // expired, as the investigation clears it
      held = held || r[0] != 0;
    }
    texels[size_t(i) * 4u] = texels[size_t(i) * 4u + 3u] = held ? 255 : 0;
  }
  g_TextureManager.UploadSubImage(state->investigateDebugTexture, 0, 0, 0, w, h, texels.data());
  // A cell is 4 units wide, so half the grid is 2 * w: 10 cells span x from -20 to 20.
  const float hx = 2.0f * float(w), hz = 2.0f * float(h);
  DrawGridQuad(SceneRenderer_Get(*this), state->investigateDebugTexture, hx, hz);
  for (int32_t i = 0; i <= w; ++i) {
    const float x = 4.0f * float(i) - hx;
    DrawDebugLine(Vector3(x, 0.0f, -hz), Vector3(x, 0.0f, hz), kGridLineColor);
  }
  for (int32_t j = 0; j <= h; ++j) {
    const float z = 4.0f * float(j) - hz;
    DrawDebugLine(Vector3(hx, 0.0f, z), Vector3(-hx, 0.0f, z), kGridLineColor);
  }
}

// ---------------------------------------------------------------------------
// Planned paths

void GameRenderer::DrawWaypointPaths() {
  Frame::Trace("DrawWaypointPaths");
  if (waypointsMode < 2) return;
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  Render::SetDepthTest(true);
  Render::SetDepthFunc(FUNC_LEQUAL);
  Render::SetDepthWrite(false);
  // Raising the path through the model matrix lets the points be drawn straight from the human's
  // own array. The 0.16 keeps them clear of a floor at their own height, which could hide them in
  // the depth test.
  Matrix3x4 lift;
  lift.SetTranslation(Vector3(0.0f, 0.16f, 0.0f));
  sShaderProgram* p = Use(state->flatColorProgram, camera, lift);
  if (!p) return;
  SetColor(*p, 0xFF000000u);
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner()) {
    const PlannedPath& path = h->mainPath;
    // A negative index counts as 0. With 6 points and reachedIndex 4, points 4 and 5 are drawn; at
    // 6 nothing is left and the human is skipped.
    const int32_t first = h->reachedIndex < 0 ? 0 : h->reachedIndex;
    if (path.Count() <= first) continue;
    g_GL.glPointSize(h == g_SelectedHuman ? 5.0f : 4.0f);
    const Human_Template* t = static_cast<const Human_Template*>(h->GetTemplate());
    // A human without a template counts as a good guy. Good guys get points, whose size marks the
    // selected one; the others get a line strip, which the point size does not affect.
    const bool goodGuy = !t || t->type == HUMAN_GOODGUY;
    Draw(PositionLayout(path.Points() + first), nullptr, path.Count() - first,
         goodGuy ? PRIM_POINTS : PRIM_LINE_STRIP, 0xFF000000u);
  }
}

// ---------------------------------------------------------------------------
// Collision lines

void GameRenderer::DrawCollisionDebug() {
  Frame::Trace("DrawCollisionDebug");
  if (!showCollisionShapes) return;
  RefreshSceneSource();
  CollisionWorld* world = sceneSource.collisionWorld;
  if (!world) return;
  Array<CollisionWorld::sDebugLine> lines;
  world->GetDebugLines(lines);
  sShaderProgram* p = Use(state->flatColorProgram, camera);
  if (!p) return;
  SetColor(*p, 0xFFFFFF00u);
  g_GL.glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  Render::SetCulling(true, 0);
  Render::SetDepthTest(true);
  Render::SetDepthFunc(FUNC_LEQUAL);
  Render::SetDepthWrite(true);
  Vector3 batch[kCollisionBatchVertices];
  int32_t used = 0;
  // Walks from the last line to the first, so that i == 0 can send out a part-filled batch: 600
  // lines go out as 512, 512 and 176 vertices. With no lines nothing is drawn.
  for (int32_t i = lines.Count() - 1; i >= 0; --i) {
    batch[used++] = lines[i].from;
    batch[used++] = lines[i].to;
    if (used == kCollisionBatchVertices || i == 0) {
      Draw(PositionLayout(batch), nullptr, used, PRIM_LINES, 0xFFFFFF00u);
      used = 0;
    }
  }
  g_GL.glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

// ---------------------------------------------------------------------------
// Light clusters

void GameRenderer::DrawLightClusterDebug() {
  Frame::Trace("DrawLightClusterDebug");
  if (!showLightClusters) return;
  Render::SetDepthWrite(false);
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  Render::SetCulling(true, 0);
  const int32_t W = mapInfo.width, H = mapInfo.height;
  const float hx = float(W) * 0.5f, hz = float(H) * 0.5f;
  for (int32_t i = 0; i <= W; ++i) {
    const float x = float(i) - hx;
    DrawDebugLine(Vector3(x, 0.0f, -hz), Vector3(x, 0.0f, hz), kGridLineColor);
  }
  for (int32_t j = 0; j <= H; ++j) {
    const float z = float(j) - hz;
    DrawDebugLine(Vector3(-hx, 0.0f, z), Vector3(hx, 0.0f, z), kGridLineColor);
  }
  if (Editing::IsOpen()) return;

  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  // Slot 0 is skipped, and a zero in row[0][3] ends the list, so lights must be packed without
  // gaps: a zero in slot 3 hides those after it.
  for (int32_t n = 1; n < 128; ++n) {
    const float(*row)[4] = state->lightRows[n];
    if (row[0][3] == 0.0f) break;
    // The row stores one over the radius squared: 0.04 gives 5.
    const float r = 1.0f / std::sqrt(row[0][3]);
    const Vector3 P(row[0][0], row[0][1], row[0][2]);
    // Zero marks a light without a cone; other values are taken as the cosine of the cone's half
    // angle.
    const float cosine = row[2][3];
    if (cosine == 0.0f) {
      // On the ground, whatever the light's height: the clusters are 2D.
      DrawDebugCircle(P.x, 0.0f, P.z, r, 0xFFFFFFFFu);
      continue;
    }
    // The row holds the direction negated. u is horizontal and square to D, v is square to both,
    // and together they span the pyramid's base.
    const Vector3 D(-row[2][0], -row[2][1], -row[2][2]);
    const Vector3 u = NormalisedOrZero(Vector3(-D.z, 0.0f, D.x));
    const Vector3 v = NormalisedOrZero(Cross(u, D));
    // The clamp keeps a cosine just past 1 from making acos return NaN. The base lies r along D
    // with half side t: r = 5 and a cosine of 0.8 give a tangent of 0.75 and t = 3.75.
    const float c = cosine < -1.0f ? -1.0f : cosine > 1.0f ? 1.0f : cosine;
    const float t = r * std::tan(std::acos(c));
    const Vector3 B(P.x + r * D.x, P.y + r * D.y, P.z + r * D.z);
    auto corner = [&](float su, float sv) {
      return Vector3(B.x + t * (su * u.x + sv * v.x), B.y + t * (su * u.y + sv * v.y), B.z + t * (su * u.z + sv * v.z));
    };
    const Vector3 pyramid[5] = {P, corner(-1, -1), corner(1, -1), corner(1, 1), corner(-1, 1)};
    // One closed loop covers the four sides and the four base edges, some of them twice. The zeros
    // at the end repeat the tip and add segments of no length.
    static const uint16_t kPyramid[16] = {0, 1, 2, 3, 4, 1, 0, 2, 0, 3, 4, 0, 0, 0, 0, 0};
    sShaderProgram* p = Use(state->flatColorProgram, camera);
    if (!p) return;
    SetColor(*p, 0xFFFFFFFFu);
    Draw(PositionLayout(pyramid), kPyramid, 16, PRIM_LINE_LOOP, 0xFFFFFFFFu);
  }
}
