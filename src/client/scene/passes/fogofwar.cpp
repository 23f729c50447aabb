// What the squad knows and sees: the fog-of-war map accumulates every vision
// polygon and the objects seen once; the field of view darkens what no
// polygon covers now; the height fog lies over the map box and the ground
// beyond the map's edge is drawn from the edge texture.
#include "client/scene/passes/fogofwar.h"

#include <cmath>

#include "client/entities/deployslot_client.h"
#include "client/entities/entity_client.h"
#include "client/entities/fovcamera_client.h"
#include "client/entities/human_client.h"
#include "client/entities/light_client.h"
#include "client/entities/sniperposition_client.h"
#include "client/editing.h"
#include "client/render/render2d.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/gamerenderer_frame.h"
#include "client/scene/passes/pass_support.h"
#include "client/visibilityedges.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/game_common/game_common.h"
#include "common/gameplay/visibility.h"
#include "core/options.h"

// Marks what is seen now and what has been seen by drawing vision polygons, in two passes that
// work differently. RenderFogOfWar looks straight down and adds to a target that keeps its content
// from frame to frame, then blurs it for the scene. RenderFieldOfView and RenderHeightFog draw
// from the game camera and share the stencil buffer: the first uses the low four bits, the second
// 0x10 and 0x40, so neither may widen its mask. This counter remembers where in the list of
// objects still to be revealed the next frame's search starts.
int32_t g_FogRevealStart = 0;

namespace {
constexpr uint32_t kDeployingFlags = kAllClients * GAMEFLAG_DEPLOY;
constexpr int32_t kRevealTries = 4;
constexpr int32_t kMaxFovPolygons = 128;

// The unit cube's corners and its twelve triangles.
const float kCubeCorners[8][3] = {{-0.5f, -0.5f, 0.5f},  {0.5f, -0.5f, 0.5f},  {0.5f, 0.5f, 0.5f},
                                  {-0.5f, 0.5f, 0.5f},   {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f},
                                  {0.5f, 0.5f, -0.5f},   {-0.5f, 0.5f, -0.5f}};
const uint16_t kCubeIndices[36] = {0, 1, 2, 2, 3, 0, 1, 5, 6, 6, 2, 1, 5, 4, 7, 7, 6, 5,
                                   4, 0, 3, 3, 7, 4, 3, 2, 6, 6, 7, 3, 0, 4, 5, 5, 1, 0};

// World x to image x, world z to image y.
Matrix4 TopDownView() {
  // Sends world (x, y, z) to (x, z, -y), so (3, 2, 5) becomes (3, 5, -2): height ends up as depth
  // along the view.
  Matrix4 m;
  const float rows[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
  for (int32_t i = 0; i < 16; ++i) m.m[i] = rows[i];
  return m;
}

const Human_Template* TemplateOf(const Human_Client& h) {
  return static_cast<const Human_Template*>(h.GetTemplate());
}

// While a player deploys, his own squad's troopers do not see yet.
bool HiddenWhileDeploying(const Human_Client& h, bool deploying) {
  if (!deploying) return false;
  const Human_Template* t = TemplateOf(h);
  return t && t->type == HUMAN_GOODGUY && h.controllerMask == kAllClients && !t->isVIP;
}

Entity_Client* FindEntity(const sSceneSource& source, uint32_t id) {
  // The running game looks the id up; a fixed source, or no game, means searching the source's own
  // list.
  if (g_CurrentGame && !source.fixed) return static_cast<Entity_Client*>(g_CurrentGame->GetEntity(id));
  if (!source.entities) return nullptr;
  for (LinkedList<Entity_Client>* n = source.entities->first; n; n = n->next)
    if (n->owner && n->owner->id == id) return n->owner;
  return nullptr;
}

// Whether a living trooper of the squad sees the object now.
bool SeenBySquad(const Entity_Client& object) {
  const Entity_Template* ot = object.GetTemplate();
  // A FOW_FULL object needs just one living good guy, wherever he looks; others must pass the
  // visibility test from his eye, direction and field of view. Writing the health test as !(health
  // > 0) also turns away NaN.
  const bool full = ot && ot->fogOfWarVisibility == FOW_FULL;
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner()) {
    const Human_Template* t = TemplateOf(*h);
    if (!t || t->type != HUMAN_GOODGUY || !(h->health > 0.0f)) continue;
    if (full) return true;
    Vector3 eye, direction;
    h->GetEyeView(eye, direction);
    if (Gameplay_IsEntityVisible(eye, direction, t->fov.degrees, &object)) return true;
  }
  return false;
}

void DrawFan(const Array<Vector2>& polygon) {
  // The points carry only x and z; the height comes from the inHeight uniform, so the caller must
  // have bound the fan program first. Point 0 is the hub of the fan, and fewer than three points
  // make no triangle.
  if (polygon.Count() < 3) return;
  sVertexLayout layout = {};
  layout.Add(VATTR_POSITION, VCT_FLOAT, 2, false, int32_t(sizeof(Vector2)),
             reinterpret_cast<uintptr_t>(polygon.Data()));
  Render::DrawClientArrays(layout, nullptr, polygon.Count(), PRIM_TRIANGLE_FAN);
}

// A lamp of the map (a point light it placed, switched on) whose light falls
// on a deploy spot.
bool LightsDeploySpot(const Light_Client& light) {
  const Light_Client::sParams& p = light.GetParams();
  if (light.disabled || light.spawnedByEffect || p.type != Light_Client::sParams::TYPE_POINT) return false;
  // NaN, zero, negative and infinite radii are refused. Height is left out of the distance: with a
  // radius of 5, a spot 3 away in x and 4 in z just counts (25 <= 25).
  const float r = p.radiusMeters;
  if (!(r > 0.0f) || !std::isfinite(r)) return false;
  const Vector3& at = light.GetPosition();
  for (DeploySlot_Client* s = LinkedList<DeploySlot_Client>::ClassList().FirstOwner(); s;
       s = s->listNode.NextOwner()) {
    const float dx = s->GetPosition().x - at.x, dz = s->GetPosition().z - at.z;
    if (dx * dx + dz * dz <= r * r) return true;
  }
  return false;
}

// While a player deploys, his troopers see nothing yet: the ground that the
// lamps at the deploy spots light, as far as walls let their light go, is
// what he sees of where he places them (and stays seen).
void DrawDeployLightFans() {
  VisibilityEdges* edges = g_VisibilityEdges;
  if (!edges) return;
  static Array<Vector2> s_Fan;
  for (Light_Client* l = LinkedList<Light_Client>::ClassList().FirstOwner(); l; l = l->listNode.NextOwner()) {
    if (!LightsDeploySpot(*l)) continue;
    const Vector3& at = l->GetPosition();
    s_Fan.Clear();
    edges->ComputeAround(Vector2(at.x, at.z), l->GetParams().radiusMeters, s_Fan);
    // A whole circle: the fan closes on its first rim point.
    if (s_Fan.Count() >= 3 && !(s_Fan[1] == s_Fan[s_Fan.Count() - 1])) {
      // Copied out first, so that Add is not handed a reference into the array it may be growing.
      // Point 0 is the centre, which is why the rim starts at 1.
      const Vector2 first = s_Fan[1];
      s_Fan.Add(first);
    }
    DrawFan(s_Fan);
  }
}
}  // namespace

float FogOfWar_FovDepthFactor(float n, float f, float h) {
  if (!(h > 0.0f) || !(f + n != 0.0f)) return 1.0f;
  return 1.0f + 0.006f * n * f / ((f + n) * h * (h + 0.003f));
}

// Steps by 3 while a frame tries 4 entries, so neighbouring frames overlap by one. With 10 entries
// the starts run 0, 3, 6, 9 and back to 0. The result can equal count (start 0, count 3 gives 3),
// so users must take it modulo the count.
int32_t FogOfWar_NextRevealStart(int32_t start, int32_t count) { return count < start + 3 ? 0 : start + 3; }

// ---------------------------------------------------------------------------
// The fog-of-war map

void GameRenderer::RenderFogOfWar() {
  Frame::Trace("RenderFogOfWar");
  if (Editing::IsOpen() || g_FogOfWarReveal) return;
  // No map, no map targets.
  if (!state->fogOfWarFB || !state->fogOfWarTexture || mapInfo.width <= 0 || mapInfo.height <= 0) return;
  sShaderProgram* fans = Pass::Program(state->fowHideFovProgram);
  sShaderProgram* objects = Pass::Program(state->fowHideProgram);
  sShaderProgram* blur = Pass::Program(state->gossaoBlurProgram);
  const bool deploying = (sceneSource.gameFlags & kDeployingFlags) != 0;

  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(false);
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  Render::SetStencilTest(false);
  Render::SetColorMask(true, true, true, true);
  {
    // The map only ever gains what is seen: never cleared here.
    Pass::Target map(state->fogOfWarFB);
    const float w = float(mapInfo.width), d = float(mapInfo.height);
    Matrix4 projection;
    // The map is centred on the world origin and fills the target exactly. The range of 11 to
    // either side is height here, because of the top-down view: anything higher or lower is
    // clipped.
    projection.SetOrtho(-w * 0.5f, w * 0.5f, -d * 0.5f, d * 0.5f, -11.0f, 11.0f);
    const Matrix4 view = TopDownView();
    // Flat fans have no hidden side: drawn whichever way they wind.
    Render::SetCulling(false, 0);
    if (fans) {
      Render::UseProgram(fans->glName);
      Pass::Matrices(*fans, projection, view, Matrix4());
      Pass::Uniform1(*fans, "inHeight", 0.0f);
      Pass::Uniform1i(*fans, "inMidVert", 0);
      for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner())
        if (!HiddenWhileDeploying(*h, deploying)) DrawFan(h->visionOutline);
      for (SniperPosition_Client* s = LinkedList<SniperPosition_Client>::ClassList().FirstOwner(); s;
           s = s->listNode.NextOwner())
        DrawFan(s->cone);
      for (FOVCamera_Client* c = LinkedList<FOVCamera_Client>::ClassList().FirstOwner(); c;
           c = c->listNode.NextOwner())
        DrawFan(c->cone);
      if (deploying) DrawDeployLightFans();
    }
    // Seen objects: a few tries of the reveal list per frame.
    if (objects && !state->fogOccluderIds.IsEmpty() && !deploying) {
      // Once drawn into a target that is not cleared here, an object stays seen, so it can leave
      // the list for good. While a player deploys, the list waits.
      Render::UseProgram(objects->glName);
      Pass::Matrices(*objects, projection, view, Matrix4());
      for (int32_t i = 0; i < kRevealTries && !state->fogOccluderIds.IsEmpty(); ++i) {
        // The modulo wraps the search and keeps the index valid after entries were removed in this
        // same loop, which is why the count is read afresh each time. An entry whose entity is
        // missing or not seen yet stays in the list for a later frame.
        const int32_t at = (g_FogRevealStart + i) % state->fogOccluderIds.Count();
        Entity_Client* e = FindEntity(sceneSource, state->fogOccluderIds[at]);
        if (!e || !SeenBySquad(*e)) continue;
        Matrix3x4 rows;
        e->GetWorldMatrix3x4(rows);
        if (objects->modelMatrix >= 0) g_GL.glUniformMatrix3x4fv(objects->modelMatrix, 1, GL_FALSE, rows.m);
        for (int32_t slot : e->renderInstances) {
          const RenderInstance3D* instance = GetRenderInstance(slot);
          const VertexBuffer* mesh = instance ? instance->vertexBuffer : nullptr;
          if (!mesh || !mesh->vao) continue;
          Render::DrawVertexArray(mesh->vao, mesh->ibo != 0, 0, mesh->drawCount, instance->primitive, 1);
        }
        // The last entry takes its place.
        state->fogOccluderIds[at] = state->fogOccluderIds[state->fogOccluderIds.Count() - 1];
        state->fogOccluderIds.RemoveAt(state->fogOccluderIds.Count() - 1);
      }
      g_FogRevealStart = FogOfWar_NextRevealStart(g_FogRevealStart, state->fogOccluderIds.Count());
    }
    Render::SetCulling(true, 0);
  }

  // Two small blurs: half size, then back to full size.
  const sTexture& source = g_TextureManager.GetTexture(state->fogOfWarTexture);
  const float dx = source.width > 0 ? 1.0f / float(source.width) : 0.0f;
  const float dy = source.height > 0 ? 1.0f / float(source.height) : 0.0f;
  // Offsets and weight of the centre and four diagonal neighbours. The weights add up to 2, and
  // g_invSamplesWeight of 0.5 brings them back to 1, so the blur does not change the brightness.
  // The offsets are texels of the full-size map in both blurs.
  const float taps[5][3] = {{0, 0, 1.0f}, {dx, dy, 0.25f}, {dx, -dy, 0.25f}, {-dx, -dy, 0.25f}, {-dx, dy, 0.25f}};
  sQuadVertex quad[4];
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int32_t i = 0; i < 4; ++i) {
    quad[i].pos = Vector3(corners[i][0], corners[i][1], 0.0f);
    quad[i].uv = Vector2(corners[i][0] * 0.5f + 0.5f, corners[i][1] * 0.5f + 0.5f);
  }
  auto blurInto = [&](uint32_t framebuffer, uint32_t texture) {
    Pass::Target target(framebuffer);
    if (!blur || !target.Pushed()) return;
    Matrix4 projection;
    projection.m[10] = -1.0f;
    Render::UseProgram(blur->glName);
    Pass::Matrices(*blur, projection, Matrix4(), Matrix4());
    Pass::Uniform3v(*blur, "g_sampleOffsets[0]", 5, taps[0]);
    Pass::Uniform1(*blur, "g_invSamplesWeight", 0.5f);
    g_TextureManager.Bind(texture, 0);
    Render2D::DrawQuadVertices(quad);
  };
  blurInto(state->fogOfWarBlurred2FB, state->fogOfWarTexture);
  // With the reveal setting on, the blurred copy is filled with white instead, so the map itself
  // keeps what was really seen and shows it again once the setting is off.
  if (fogOfWarRevealSetting) {
    Pass::Target target(state->fogOfWarBlurredFB);
    if (target.Pushed()) Render::Clear(1, 0xFFFFFFFFu);
  } else {
    blurInto(state->fogOfWarBlurredFB, state->fogOfWarBlurred2Texture);
  }
  state->fogOfWarSceneTexture = state->fogOfWarBlurredTexture;
}

// ---------------------------------------------------------------------------
// The field of view

void GameRenderer::RenderFieldOfView() {
  Frame::Trace("RenderFieldOfView");
  if (Editing::IsOpen() || g_FogOfWarReveal) return;
  if (mapInfo.width <= 0 || mapInfo.height <= 0) return;
  sShaderProgram* mask = Pass::Program(state->fovMaskProgram);
  if (!mask) return;
  const float minY = mapInfo.sceneMinY, maxY = mapInfo.sceneMaxY;

  Matrix4 projection = camera.projection;
  // Sets the volumes a hair back in depth, so that faces lying in the same place as a surface give
  // way to it under FUNC_LESS. Only this copy of the matrix changes; the darkening quad below uses
  // the camera's own.
  projection.m[10] *= FogOfWar_FovDepthFactor(camera.zNear, camera.zFar, camera.position.y);
  Render::UseProgram(mask->glName);
  Pass::Matrices(*mask, projection, camera.view, Matrix4());
  Pass::Uniform1(*mask, "inHeight", maxY);
  Pass::Uniform4(*mask, "inColor", 1.0f, 1.0f, 1.0f, 1.0f);

  Render::SetDepthTest(true);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(false);
  Render::SetCulling(true, 0);
  Render::SetColorMask(false, false, false, false);
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  Render::SetStencilTest(true);
  Render::SetStencilFunc(FUNC_ALWAYS, 0, 0);
  Render::SetStencilMask(0x0F);

  const Array<Vector2>* polygons[kMaxFovPolygons];
  int32_t count = 0;
  // Stores pointers to the entities' own arrays, which must stay unchanged until
  // DrawPolygonVolumes has run. Past 128 polygons the rest are dropped without notice, and since
  // humans are added last, theirs go first.
  auto add = [&](const Array<Vector2>& polygon) {
    if (count < kMaxFovPolygons && !polygon.IsEmpty()) polygons[count++] = &polygon;
  };
  for (SniperPosition_Client* s = LinkedList<SniperPosition_Client>::ClassList().FirstOwner(); s;
       s = s->listNode.NextOwner())
    add(s->cone);
  for (FOVCamera_Client* c = LinkedList<FOVCamera_Client>::ClassList().FirstOwner(); c; c = c->listNode.NextOwner())
    add(c->cone);
  const bool deploying = (sceneSource.gameFlags & kDeployingFlags) != 0;
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner())
    if (!HiddenWhileDeploying(*h, deploying)) add(h->visionOutline);
  DrawPolygonVolumes(polygons, count, mask);

  // Whatever no volume covers is multiplied by grey (or the grain).
  Render::SetColorMask(true, true, true, true);
  // The quad lies at the lowest height, so it passes wherever a surface is at or in front of it,
  // while empty background at the far depth is left alone.
  Render::SetDepthFunc(FUNC_GEQUAL);
  Render::SetStencilFunc(FUNC_EQUAL, 0, 0x0F);
  // Replacing with the reference 0 on all three outcomes wipes the low four bits wherever the quad
  // covers, so the volumes' marks do not remain for what comes later.
  Render::SetStencilOp(STENCILOP_REPLACE, STENCILOP_REPLACE, STENCILOP_REPLACE);
  Render::SetBlend(true, BLEND_DST_COLOR, BLEND_ZERO);
  // The quad sits at minY, while a tall thing at the map's edge, seen at a slant, covers ground
  // beyond that edge. The margin equals the height range: a map 40 wide with heights 0 to 4 gives
  // hx = 24.
  const float r = maxY - minY;
  const float hx = float(mapInfo.width) * 0.5f + r, hz = float(mapInfo.height) * 0.5f + r;
  sShaderProgram* grain = fogOfWarNoise ? Pass::Program(state->fovGrainProgram) : nullptr;
  sShaderProgram* grey = Pass::Program(state->flatColorProgram);
  sShaderProgram* darken = grain ? grain : grey;
  if (darken) {
    Render::UseProgram(darken->glName);
    Pass::Matrices(*darken, camera.projection, camera.view, Matrix4());
    if (grain) {
      g_TextureManager.Bind(state->blueNoiseTexture, 0);
    } else {
      // The blend multiplies, so a channel of 200 becomes about 107.
      const float g = 136.0f / 255.0f;
      Pass::Uniform4(*darken, "inMultiplyColor[0]", g, g, g, 1.0f);
    }
    sQuadVertex quad[4];
    const float corners[4][2] = {{-hx, -hz}, {hx, -hz}, {hx, hz}, {-hx, hz}};
    for (int32_t i = 0; i < 4; ++i) {
      quad[i].pos = Vector3(corners[i][0], minY, corners[i][1]);
      quad[i].uv = Vector2(0.0f, 0.0f);
    }
    // Seen from above or below, the floor quad darkens.
    Render::SetCulling(false, 0);
    Render2D::DrawQuadVertices(quad);
    Render::SetCulling(true, 0);
  }
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  // The full write mask has to come back, because GL applies it to stencil clears too.
  Render::SetStencilMask(0xFF);
  Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_KEEP);
  Render::SetStencilTest(false);
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
}

// ---------------------------------------------------------------------------
// Height fog and the ground beyond the map

void GameRenderer::RenderHeightFog() {
  Frame::Trace("RenderHeightFog");
  if (!g_Options.volumetricFog || Editing::IsOpen()) return;
  if (mapInfo.width <= 0 || mapInfo.height <= 0) return;
  sShaderProgram* box = Pass::Program(state->flatColorPositionProgram);
  if (!box) return;
  const float w = float(mapInfo.width), d = float(mapInfo.height);
  const float minY = mapInfo.sceneMinY, maxY = mapInfo.sceneMaxY;

  // Bit 0x10 wherever a face of the map box lies behind the visible surface.
  Render::SetStencilTest(true);
  Render::SetColorMask(false, false, false, false);
  Render::SetDepthWrite(false);
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  Render::UseProgram(box->glName);
  Pass::Uniform4(*box, "inMultiplyColor[0]", 1.0f, 1.0f, 1.0f, 1.0f);
  Matrix4 model;
  // Stretches the unit cube over the map and centres it in height: with minY = -1 and maxY = 5 the
  // scale is 6 and the shift 2, so -0.5 and 0.5 land on -1 and 5.
  model.m[0] = w, model.m[5] = maxY - minY, model.m[10] = d;
  model.m[7] = (maxY + minY) * 0.5f;
  Pass::Matrices(*box, camera.projection, camera.view, model);
  // Writing 0x10 through the mask 0x50 also clears an old roof bit 0x40 in the same pixel. Pixels
  // the box does not mark keep their bits, so 0x10 must be clear there before this pass starts.
  Render::SetStencilMask(0x50);
  Render::SetStencilFunc(FUNC_ALWAYS, 0x10, 0xFF);
  Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_REPLACE);
  Render::SetDepthTest(true);
  Render::SetDepthFunc(FUNC_GEQUAL);
  Render::SetCulling(false, 0);
  sVertexLayout cube = {};
  cube.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 12, reinterpret_cast<uintptr_t>(kCubeCorners));
  Render::DrawClientArrays(cube, kCubeIndices, 36, PRIM_TRIANGLES);

  // Roofs get 0x40 whether or not their depth passes.
  Render::SetCulling(true, 0);
  Render::SetStencilMask(0x40);
  Render::SetStencilFunc(FUNC_ALWAYS, 0x40, 0xFF);
  Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_REPLACE, STENCILOP_REPLACE);
  Pass::Matrices(*box, camera.projection, camera.view, Matrix4());
  DrawRoofs(false, box);

  // The fog inside the box and not under a roof.
  Render::SetColorMask(true, true, true, true);
  Render::SetBlend(true, BLEND_ONE, BLEND_ONE_MINUS_SRC_ALPHA);
  // Looks at both bits at once: 0x10 passes, 0x50 (box under a roof) and 0 (outside the box) do
  // not.
  Render::SetStencilFunc(FUNC_EQUAL, 0x10, 0x50);
  Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_KEEP);
  Render::SetDepthTest(false);
  if (sShaderProgram* fog = Pass::Program(state->heightFogProgram)) {
    const sMapGraphics& g = mapInfo.graphics;
    const bool ortho = camera.projection.m[15] != 0.0f;
    // The frustum edges are scaled from the near plane to the far one, as a perspective view
    // widens with distance: near 0.5 and far 100 give e = 200, so a right edge of 0.3 becomes 60.
    // An orthographic view, known by a nonzero element 15, does not widen, and a near plane of 0
    // would divide by zero.
    const float e = ortho || camera.zNear == 0.0f ? 1.0f : camera.zFar / camera.zNear;
    const float l = camera.frustumLeft * e, r = camera.frustumRight * e;
    const float b = camera.frustumBottom * e, t = camera.frustumTop * e, f = -camera.zFar;
    // Same order as the quad's corners below, so that a vertex and its frustum corner share an
    // index.
    const float frustum[4][3] = {{l, b, f}, {r, b, f}, {r, t, f}, {l, t, f}};
    Render::UseProgram(fog->glName);
    Matrix4 projection;
    projection.SetOrtho(-1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f);
    Pass::Matrices(*fog, projection, Matrix4(), Matrix4());
    Pass::Uniform4(*fog, "inFogColor", g.fogColor.r, g.fogColor.g, g.fogColor.b, g.fogColor.a);
    Pass::Uniform1(*fog, "inFogDensity", g.fogDensity);
    Pass::Uniform3v(*fog, "inFrustumCorners[0]", 4, frustum[0]);
    const Matrix4 inverseView = Matrix4::Inverse(camera.view);
    const int32_t at = fog->GetUniformLocation("inInvViewMatrix");
    if (at >= 0) g_GL.glUniformMatrix4fv(at, 1, GL_TRUE, inverseView.m);
    g_TextureManager.Bind(state->mapEdgeTexture, 0);
    g_TextureManager.Bind(state->screenLinearDepthTex, 1);
    g_TextureManager.Bind(state->distortNoiseTexture, 4);
    Render::SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    sQuadVertex quad[4];
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int32_t i = 0; i < 4; ++i) {
      quad[i].pos = Vector3(corners[i][0], corners[i][1], 0.0f);
      quad[i].uv = Vector2(corners[i][0] * 0.5f + 0.5f, corners[i][1] * 0.5f + 0.5f);
    }
    Render2D::DrawQuadVertices(quad);
  }

  // Beyond the map: the edge texture on the ground where the box is not.
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  // Tests 0x10 alone, so roof bits have no say here.
  Render::SetStencilFunc(FUNC_NOTEQUAL, 0x10, 0x10);
  Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_KEEP);
  if (sShaderProgram* exterior = Pass::Program(state->mapExteriorProgram)) {
    Render::UseProgram(exterior->glName);
    Pass::Matrices(*exterior, camera.projection, camera.view, Matrix4());
    g_TextureManager.Bind(state->mapEdgeTexture, 0);
    const sTexture& edge = g_TextureManager.GetTexture(state->mapEdgeTexture);
    const float aspect = edge.height > 0 ? float(edge.width) / float(edge.height) : 1.0f;
    const Matrix4 unproject = Matrix4::Inverse(Matrix4::Multiply(camera.projection, camera.view));
    auto toWorld = [&](float x, float y, float z) {
      const float* m = unproject.m;
      const float v[4] = {x, y, z, 1.0f};
      float o[4];
      for (int32_t i = 0; i < 4; ++i) o[i] = m[4 * i] * v[0] + m[4 * i + 1] * v[1] + m[4 * i + 2] * v[2] + m[4 * i + 3];
      const float inv = o[3] != 0.0f ? 1.0f / o[3] : 1.0f;
      return Vector3(o[0] * inv, o[1] * inv, o[2] * inv);
    };
    const float sw = float(viewport[2]), sh = float(viewport[3]);
    const float screen[4][2] = {{sw, sh}, {0, sh}, {0, 0}, {sw, 0}};
    sQuadVertex quad[4];
    for (int32_t i = 0; i < 4; ++i) {
      const float nx = sw > 0.0f ? screen[i][0] / sw * 2.0f - 1.0f : 0.0f;
      const float ny = sh > 0.0f ? screen[i][1] / sh * 2.0f - 1.0f : 0.0f;
      // A ray from the near to the far plane through the screen corner meets the ground at y = 0:
      // an origin at height 10 and a direction of -40 in y give t = 0.25. Screen corner (sw, sh)
      // maps to (1, 1) and (0, 0) to (-1, -1).
      const Vector3 origin = toWorld(nx, ny, -1.0f);
      const Vector3 direction = toWorld(nx, ny, 1.0f) - origin;
      // A ray that never comes down reaches out as far as the far plane.
      const float t = direction.y < -1e-6f ? -origin.y / direction.y : 1.0f;
      const Vector3 ground = origin + direction * t;
      quad[i].pos = Vector3(ground.x, -0.01f, ground.z);
      // The texture spans 15 units along x. Along z the aspect keeps its proportions: one twice as
      // wide as high spans 7.5 units.
      quad[i].uv = Vector2(ground.x / 15.0f, ground.z * aspect / 15.0f);
    }
    // Nothing stands outside the map box: the stencil alone says where.
    Render::SetDepthTest(false);
    Render::SetCulling(false, 0);
    Render2D::DrawQuadVertices(quad);
    Render::SetCulling(true, 0);
  }
  Render::SetStencilTest(false);
  Render::SetStencilMask(0xFF);
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
}
