// The sniper overlay: the watched circle clipped to what the sniper sees, its
// ring, the reticle, the line of fire and the overwatch centre's marker; and
// the editor's view area of a selected sniper position or FOV camera.
#include <cmath>

#include "client/editing.h"
#include "client/entities/fovcamera_client.h"
#include "client/entities/sniperposition_client.h"
#include "client/game_client.h"
#include "client/render/render2d.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/gamerenderer_frame.h"
#include "client/scene/passes/overlays.h"
#include "client/scene/passes/overlays_internal.h"
#include "common/objectlibrary/objectlibrary.h"

namespace {
// The reticle floats at this height when the sniper has a target id and lies at kFlatHeight when
// it does not; the ring round the watched circle uses kFlatHeight too.
constexpr float kAimHeight = 1.47f;
constexpr float kFlatHeight = 0.11f;
constexpr float kSegment = 5.0f;
constexpr float kMaxLine = 300.0f;
// A line cut at 300 and split into pieces of 5 gives 60 segments, so 61 leaves one to spare. The
// same number sizes the local arrays of centres and quads.
constexpr int32_t kMaxSegments = 61;
constexpr const char* kMarkerTexture = "data/textures/gui_ingame/sniper_overwatch.dds";

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Packs red into the lowest byte and alpha into the highest. Each channel is clamped before
// rounding, so none can spill into its neighbour: (1, 0, 0, 0.5) becomes 0x800000FF.
uint32_t Pack(const Color& c) {
  auto byte = [](float v) { return uint32_t(std::lround(Clamp01(v) * 255.0f)); };
  return byte(c.r) | byte(c.g) << 8 | byte(c.b) << 16 | byte(c.a) << 24;
}

// A flat or upright quad: centre, unit axes, sizes, corner colour.
void Quad(const Vector3& c, const Vector3& right, const Vector3& second, float width, float height, uint32_t color,
          sQuadVertex out[4]) {
  // Half extents along each axis. The corners run round the quad in the same order as the texture
  // coordinates, so the two arrays must change together.
  const Vector3 r = right * (width * 0.5f), s = second * (height * 0.5f);
  const Vector3 p[4] = {c - r - s, c + r - s, c + r + s, c - r + s};
  const Vector2 uv[4] = {Vector2(0, 0), Vector2(1, 0), Vector2(1, 1), Vector2(0, 1)};
  for (int32_t i = 0; i < 4; ++i) {
    out[i].pos = p[i];
    out[i].uv = uv[i];
    out[i].color = color;
  }
}

// Quads are built in world space, so the model matrix is identity and only the camera's view and
// projection apply.
void Use2DMatrices(const Camera& camera) {
  g_Render2DProjection = camera.projection;
  g_Render2DView = camera.view;
  g_Render2DModel.SetIdentity();
}

uint32_t GLTexture(uint32_t id) { return g_TextureManager.GetTexture(id).glName; }
}  // namespace

// ---------------------------------------------------------------------------
// The overlay's pieces

float Sniper_AimProgress(int32_t now, int32_t aimStart, int32_t minAimMs, int32_t maxAimMs) {
  // Time aimed beyond the minimum, negative until that has passed. With start 1000, minimum 500,
  // maximum 1500 and now 2000, 500 of a span of 1000 gives 0.5.
  const int32_t aimed = now - aimStart - minAimMs;
  const int32_t span = maxAimMs - minAimMs;
  // Equal or reversed limits would break the division, so progress becomes a step: 0 before the
  // minimum time, 1 from then on.
  if (span <= 0) return aimed >= 0 ? 1.0f : 0.0f;
  return Clamp01(float(aimed) / float(span));
}

// Runs from half transparent red (1, 0, 0, 0.5) at 0 to opaque green (0, 0.75, 0, 1) at 1.
Color Sniper_RedToGreen(float a) { return Color(1.0f - a, 0.75f * a, 0.0f, 0.5f + 0.5f * a); }

Color Sniper_ReticleColor(bool manualAim, bool hasTarget, bool overwatch, bool inSight, float a) {
  const Color red(1.0f, 0.0f, 0.0f, 0.5f), grey(0.5f, 0.5f, 0.5f, 0.7f);
  // The order of the tests sets the priority: manual aim hides the aiming progress even with a
  // target, and overwatch counts only when there is neither.
  if (manualAim) return inSight ? red : grey;
  if (hasTarget) return Sniper_RedToGreen(a);
  return overwatch ? red : grey;
}

float Sniper_ReticleSize(bool hasTarget, float a, float zoom) {
  // The cube keeps the reticle wide for most of the aiming and closes it near the end: 1.04 at 0,
  // 1.01 at 0.5, 0.8 at 1.
  const float b = hasTarget ? 1.04f - 0.24f * a * a * a : 1.04f;
  // Blends from b at zoom 0 to 2.2 b at zoom 1, so without a target the size goes from 1.04 to
  // 2.288.
  return (b * 2.2f - b) * zoom + b;
}

// The line is hidden until a full 1000 ms have passed since the last shot, except under manual
// aim.
bool Sniper_LineShown(int32_t now, int32_t lastShotMs, bool manualAim) { return manualAim || now - lastShotMs > 999; }

int32_t Sniper_LineSegments(float length, bool inSight, float* centres, int32_t capacity) {
  float l = length < kMaxLine ? length : kMaxLine;
  // In sight, the line is drawn as if 0.25 shorter, so a length of 0.25 or less gives no segments.
  if (inSight) l -= 0.25f;
  int32_t n = 0;
  // Works back from the far end in whole segments. A length of 12 out of sight gives centres 9.5,
  // 4.5 and -0.5: the last piece keeps its full size and reaches behind the eye.
  while (l > 0.0f && n < capacity) {
    l -= kSegment;
    centres[n++] = l + kSegment * 0.5f;
  }
  return n;
}

int32_t Sniper_LineOfFireQuads(const Vector3& eye, const Vector3& target, bool inSight, TextureAnimation* animation,
                               uint32_t texture, float width, uint32_t color, sQuadVertex (*out)[4],
                               int32_t capacity) {
  Vector3 u = target - eye;
  const float length = u.Length();
  // Must come before the division below: a zero or non-finite length has no usable direction.
  if (!std::isfinite(length) || length <= 0.0f) return 0;
  u = u * (1.0f / length);
  float centres[kMaxSegments];
  // The smaller of the two capacities protects both the local centres and the caller's quads.
  const int32_t n = Sniper_LineSegments(length, inSight, centres, capacity < kMaxSegments ? capacity : kMaxSegments);
  // One sprite laid along the line, its second axis turned to the camera,
  // showing the sniper's flip-book (borrowed: the sniper advances it).
  RenderInstance2D sprite;
  sprite.SetTexture(texture);
  sprite.animation = animation;
  sprite.flags = RenderInstance2D::FLAG_BILLBOARD_RIGHT;
  sprite.SetAxes(u, Vector3(0.0f, 1.0f, 0.0f));
  sprite.width = kSegment;
  sprite.height = width;
  for (int32_t i = 0; i < n; ++i) {
    sprite.position = eye + u * centres[i];
    sprite.Update(0.0f);
    sprite.dirty = 1;
    sprite.UpdateVertices();
    for (int32_t k = 0; k < 4; ++k) {
      out[i][k] = sprite.corners[k];
      // Set on the copied corners after UpdateVertices, so the caller's colour is the one that
      // stays.
      out[i][k].color = color;
    }
  }
  // Lets go of the borrowed flip-book before the local sprite is destroyed.
  sprite.animation = nullptr;
  return n;
}

const Array<Vector2>& Sniper_UnitCircle() {
  static Array<Vector2> s_Circle;
  // Filled on the first call only: the centre, 60 rim points 6 degrees apart, then the first rim
  // point again, 62 in all. Sine goes into x, so the rim starts at (0, 1) and reaches (1, 0) at
  // point 16.
  if (s_Circle.IsEmpty()) {
    s_Circle.Reserve(62);
    s_Circle.Add(Vector2(0.0f, 0.0f));
    for (int32_t i = 1; i <= 60; ++i) {
      const float angle = float(i - 1) * 6.0f * 0.017453292f;
      s_Circle.Add(Vector2(std::sin(angle), std::cos(angle)));
    }
    s_Circle.Add(s_Circle[1]);
  }
  return s_Circle;
}

// ---------------------------------------------------------------------------
// The pass

void GameRenderer::RenderSniperOverwatch() {
  Frame::Trace("RenderSniperOverwatch");
  if (Editing::IsOpen()) return;
  SniperPosition_Client* sniper = LinkedList<SniperPosition_Client>::ClassList().FirstOwner();
  if (!sniper) return;
  // Read once per map: a missing value is logged by every look-up.
  if (sniperOverwatchRadius < 0.0f)
    sniperOverwatchRadius = g_ObjectLibrary ? g_ObjectLibrary->GetHumanParam("sniperOverwatchRadiusMeters") : 0.0f;
  // An unusable radius becomes 0, which drops the watched area but leaves the reticle, line and
  // marker.
  const float r = std::isfinite(sniperOverwatchRadius) && sniperOverwatchRadius > 0.0f ? sniperOverwatchRadius : 0.0f;
  const int32_t now = GameTimeMs();
  const Vector3 centre = sniper->overwatchPoint;
  const bool overwatch = sniper->overwatch != 0;

  // The watched area.
  if (overwatch && drawGUI && r > 0.0f) {
    static Array<Vector2> s_Circle;
    const Array<Vector2>& unit = Sniper_UnitCircle();
    s_Circle.Clear();
    for (const Vector2& p : unit) s_Circle.Add(Vector2(centre.x + p.x * r, centre.z + p.y * r));

    // Limits stencil writes to the low four bits, the same bits tested below. It precedes the
    // clear because a stencil clear obeys the write mask.
    Render::SetStencilMask(0x0F);
    Render::Clear(4, 0);
    if (sShaderProgram* p = Overlay::UseProgram(state->fovMaskProgram)) {
      const Matrix4 biased =
          Overlay::BiasedProjection(camera.projection, camera.zNear, camera.zFar, camera.position.y, 0.002f, 0.001f);
      Overlay::FanUniforms(*p, biased, camera.view, mapInfo.sceneMaxY, Color(1.0f, 1.0f, 1.0f, 1.0f));
      Render::SetDepthTest(true);
      Render::SetDepthFunc(FUNC_LESS);
      Render::SetDepthWrite(false);
      Render::SetCulling(true, 0);
      // This pass only counts. Colour and depth writes are off, so the prism leaves the picture
      // alone and both its draws compare against the same scene depth.
      Render::SetColorMask(false, false, false, false);
      Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
      Render::SetStencilTest(true);
      Render::SetStencilFunc(FUNC_ALWAYS, 0, 0);
      const Array<Vector2>* view = &sniper->cone;
      // A surface inside the prism fails only the back face and counts 1; one beyond it fails
      // neither, and one in front fails both, +1 - 1 = 0. A cone with under 3 or over 256 points
      // is skipped, leaving the count at 0.
      DrawPolygonVolumes(&view, 1, p);
      Render::SetCulling(true, 0);
    }
    Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
    Render::SetColorMask(true, true, true, true);
    Render::SetStencilTest(true);
    // Only pixels with a count pass. The operations are all KEEP, so the circle and then the ring
    // are clipped by the same counts.
    Render::SetStencilFunc(FUNC_NOTEQUAL, 0, 0x0F);
    Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_KEEP);
    if (sShaderProgram* p = Overlay::UseProgram(state->fovMaskProgram)) {
      Overlay::FanUniforms(*p, camera.projection, camera.view, 0.1f, Color(0.9f, 0.03f, 0.02f, 0.15f));
      Overlay::Uniform1(*p, "inMaxRangeBlend", 3.0f * r);
      Overlay::Uniform1(*p, "inFade", 1.0f);
      Overlay::Uniform2(*p, "inMiddlePoint", centre.x, centre.z);
      Render::SetCulling(false, 0);
      Overlay::DrawFan(s_Circle.begin(), s_Circle.Count());
      Render::SetCulling(true, 0);
    }
    if (state->soundRingMesh && state->soundRingMesh->vao)
      if (sShaderProgram* p = Overlay::UseProgram(state->soundCircleProgram)) {
        Matrix3x4 model;
        // The diagonal of the 3x4 matrix: the mesh is scaled by r on all three axes, then moved to
        // the centre.
        model.m[0] = model.m[5] = model.m[10] = r;
        model.SetTranslation(Vector3(centre.x, kFlatHeight, centre.z));
        Overlay::Matrices(*p, camera.projection, camera.view, model);
        Overlay::MultiplyColor(*p, Color(1.0f, 1.0f, 1.0f, 50.0f / 255.0f));
        Overlay::Uniform1(*p, "inRingWidth", zoomFactor * 0.024f + 0.02f);
        const int32_t at = p->GetUniformLocation("inCircleOrigin[0]");
        if (at >= 0) g_GL.glUniform4f(at, centre.x, kFlatHeight, centre.z, r);
        Render::DrawVertexArray(state->soundRingMesh->vao, state->soundRingMesh->ibo != 0, 0, state->soundRingMesh->drawCount,
                                PRIM_TRIANGLES, 1);
      }
    // Ends the clipping, so the sprites below can show outside the cone.
    Render::SetStencilTest(false);
  }
  Render::SetDepthWrite(false);

  // The reticle.
  const bool manual = sniper->held != 0;
  const bool inSight = sniper->inSight != 0;
  const Entity_Common* target =
      sniper->targetId && g_GameClient ? g_GameClient->GetEntity(sniper->targetId) : nullptr;
  const bool hasTarget = sniper->targetId != 0;
  const float a = Sniper_AimProgress(now, sniper->aimStart, sniper->minAimTime, sniper->maxAimTime);
  // An id may be set while its entity is not found; the reticle then stays at the last known
  // position. Without an id it marks the overwatch centre.
  const Vector3 aimPoint = target ? target->position : (hasTarget ? sniper->lastTargetPosition : centre);
  Use2DMatrices(camera);
  // The sprites lie flat or turn to the camera: either face may show.
  Render::SetCulling(false, 0);
  if (drawGUI && std::isfinite(aimPoint.x) && std::isfinite(aimPoint.z)) {
    Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
    Render::SetDepthTest(true);
    Render::SetDepthFunc(FUNC_LESS);
    // Ready means reloaded and aimed for at least the minimum time. The texture for a valid target
    // also needs sight and no manual aim.
    const bool ready = sniper->reloadEnd <= now && now - sniper->aimStart >= sniper->minAimTime;
    const uint32_t texture = ready && !manual && inSight ? state->sniperReticleTexture : state->sniperReticleNoTargetTexture;
    const float size = Sniper_ReticleSize(hasTarget, a, zoomFactor);
    sQuadVertex q[4];
    Quad(Vector3(aimPoint.x, hasTarget ? kAimHeight : kFlatHeight, aimPoint.z), Vector3(1.0f, 0.0f, 0.0f),
         Vector3(0.0f, 0.0f, 1.0f), size, size, Pack(Sniper_ReticleColor(manual, hasTarget, overwatch, inSight, a)),
         q);
    Render2D::ResetBatches();
    Render2D::BatchQuad(q, GLTexture(texture));
    Render2D::FlushBatches();
  }
  // From here on the line of fire and the marker are drawn over the scene, whatever stands in
  // front of them.
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);

  // The line of fire, from the far end towards the eye.
  if (Sniper_LineShown(now, sniper->lastShot, manual)) {
    // Without a target the line stays red. Its alpha is forced to 1, replacing the 0.5 to 1 that
    // the reticle uses.
    Color c = Sniper_RedToGreen(hasTarget ? a : 0.0f);
    c.a = 1.0f;
    sQuadVertex quads[kMaxSegments][4];
    // The line ends at the sniper's own aimPoint field, not at the local aimPoint that places the
    // reticle, so the two can differ.
    const int32_t n = Sniper_LineOfFireQuads(sniper->eyePoint, sniper->aimPoint, inSight, sniper->animation,
                                             state->sniperLineTexture, zoomFactor * 0.084f + 0.07f, Pack(c), quads,
                                             kMaxSegments);
    Render2D::ResetBatches();
    for (int32_t i = 0; i < n; ++i) Render2D::BatchQuad(quads[i], GLTexture(state->sniperLineTexture));
    Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE);
    Render2D::FlushBatches();
  }

  // The overwatch centre's marker.
  if (overwatch && drawGUI) {
    // Held until the map goes: loading it anew every frame would read the file every frame.
    if (!state->sniperMarkerTexture) state->sniperMarkerTexture = g_TextureManager.Load(kMarkerTexture, true);
    const uint32_t marker = state->sniperMarkerTexture;
    sQuadVertex q[4];
    // In Pack's byte order the colour is pure red with alpha 200 of 255.
    Quad(Vector3(centre.x, 0.1f, centre.z), Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 1.0f), 0.8f, 0.8f,
         0xC80000FFu, q);
    Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
    Render2D::ResetBatches();
    Render2D::BatchQuad(q, GLTexture(marker));
    Render2D::FlushBatches();
  }
  Render::SetCulling(true, 0);
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
}

// Fills the cone of the selected sniper position or FOV camera as a flat fan, without the stencil.
// It runs only while the editor is open, when RenderSniperOverwatch returns early.
void GameRenderer::DrawSelectedViewArea() {
  Frame::Trace("DrawSelectedViewArea");
  if (!Editing::IsOpen()) return;
  Entity_Client* selected = Editing::SelectedEntity();
  if (!selected) return;
  const Array<Vector2>* polygon = nullptr;
  if (selected->GetEntityType() == SniperPosition_Client::s_EntityType)
    polygon = &static_cast<SniperPosition_Client*>(selected)->cone;
  else if (selected->GetEntityType() == FOVCamera_Client::s_EntityType)
    polygon = &static_cast<FOVCamera_Client*>(selected)->cone;
  // Covers both a selection of another type, which leaves the pointer null, and a cone too small
  // to form a triangle.
  if (!polygon || polygon->Count() < 3) return;
  sShaderProgram* p = Overlay::UseProgram(state->fovMaskProgram);
  if (!p) return;
  Overlay::FanUniforms(*p, camera.projection, camera.view, 0.1f, Color(0.4f, 0.05f, 0.05f, 0.8f));
  Render::SetDepthTest(true);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(false);
  // With culling off the fan shows whichever way its rim turns.
  Render::SetCulling(false, 0);
  Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  Overlay::DrawFan(polygon->begin(), polygon->Count());
  Render::SetDepthWrite(true);
  Render::SetCulling(true, 0);
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
}
