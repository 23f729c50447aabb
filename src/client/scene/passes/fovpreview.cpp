// The field-of-view preview: while the player plans, the ground a trooper
// would see shows as a soft polygon that fades in, masked to the surfaces
// that take it ("coverFOVPreview", stencil bit 0x20) and blurred at its edges.
#include <cmath>

#include "client/entities/actionwp_client.h"
#include "client/entities/human_client.h"
#include "client/entities/sniperposition_client.h"
#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/render/render2d.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/passes/overlays.h"
#include "client/scene/passes/overlays_internal.h"
#include "client/visibilityedges.h"
#include "common/entitytemplates/entitytemplates.h"
#include "core/log.h"
#include "core/os.h"
#include "services/profiler.h"
#include "core/quad.h"
#include "core/ratelimit.h"
#include "core/utils.h"

namespace {
// Measured per axis from the human's position, so the cursor's ground point must fall in a box
// 0.92 units wide on x, y and z.
constexpr float kHoverReach = 0.46f;
// The blend range for sniper polygons, which have no radius of their own here as circles and cones
// do.
constexpr float kSniperRangeBlend = 400.0f;
constexpr float kFadePerMs = 0.004347826f;  // fully in after 230 ms
constexpr uint32_t kCoverBit = 0x20;
constexpr int32_t kPolygonReserve = 180;

LogRateLimiter<4, uint32_t> s_OwnerLog;

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Id 0 and a missing game client both give null, so callers test the result before using it. The
// cast goes no further than the common base; a check of GetEntityType must come before any
// narrower one.
Entity_Client* ClientEntity(uint32_t id) {
  return id && g_GameClient ? static_cast<Entity_Client*>(g_GameClient->GetEntity(id)) : nullptr;
}

Human_Client* AsHuman(Entity_Client* e) {
  return e && e->GetEntityType() == Human_Client::s_EntityType ? static_cast<Human_Client*>(e) : nullptr;
}

bool IsLook(int32_t type) {
  return type == ACTIONWP_LOOK_AT_DIR || type == ACTIONWP_LOOK_AT_DIR_LOCKED || type == ACTIONWP_LOOK_AT_POINT;
}

// Drops the height so the cone lies flat. A facing with no horizontal length falls back to the
// forward axis; the negated test also sends a NaN length there.
Vector3 Facing(const Human_Client& h) {
  Vector3 f(h.facing.x, 0.0f, h.facing.z);
  if (!(f.Length() > 0.0f)) f = h.GetForwardAxis();
  return f;
}
}  // namespace

// ---------------------------------------------------------------------------
// Choice and fade

float FOVPreview_DragFade(float distance) { return Clamp01((distance - 0.8f) * 1.25f); }

// A fadeStart of 0 means no fade is running: the first call stores the current time and gives 0.
// With a start of 1000, a call at 1115 gives 0.5, and from 1230 on the result stays at 1.
// RenderFOVPreview puts the 0 back when there is nothing to draw.
float FOVPreview_Fade(int32_t* fadeStart, int32_t now) {
  if (*fadeStart == 0) *fadeStart = now;
  return Clamp01(float(now - *fadeStart) * kFadePerMs);
}

// The cases run in order of priority and the first that matches returns, so moving one changes
// which preview wins. Paths that return c before setting its kind hand back the default choice.
sFOVPreviewChoice FOVPreview_Choose(const GameRenderer& r) {
  sFOVPreviewChoice c;
  const GameInput* input = g_GameInput;
  if (!input) return c;
  Entity_Client* selected = ClientEntity(input->selectedId);
  Entity_Client* hovered = ClientEntity(input->hoveredId);
  // The waypoint being placed is matched by id and takes the place of whatever the lookup
  // returned. The test against 0 keeps an empty hover from matching a waypoint whose id is 0.
  if (g_PreviewWaypoint && input->hoveredId != 0 && input->hoveredId == g_PreviewWaypoint->GetId())
    hovered = g_PreviewWaypoint;
  // Hovering the waypoint being placed counts as hovering its owner.
  if (hovered && hovered == g_PreviewWaypoint)
    if (Human_Client* owner = g_PreviewWaypoint->GetHuman()) hovered = owner;
  const bool onGround = input->cursor.onGround;
  const Vector3 cursor = input->cursor.ground;
  const Color friendly = r.fovFriendlyColor;

  // Drawing a path: the circle around its end.
  if (input->mode == GAMEINPUT_MODE_PATH_DRAWING) {
    Human_Client* h = AsHuman(selected);
    // The selection may be empty or something other than a human while a path is drawn, so
    // g_SelectedHuman stands in.
    if (!h) h = g_SelectedHuman;
    if (!h) return c;
    c.kind = FOVPREVIEW_CIRCLE;
    c.origin = h->GetPlanEndPoint();
    c.color = friendly;
    return c;
  }
  // A hovered human right under the cursor: its view cone.
  if (Human_Client* h = AsHuman(hovered)) {
    const Vector3 d = cursor - h->GetPosition();
    // Failing this test does not end the search: a hovered human who is also the selected one
    // still gets the circle below.
    if (onGround && std::fabs(d.x) <= kHoverReach && std::fabs(d.y) <= kHoverReach && std::fabs(d.z) <= kHoverReach) {
      const eHumanType type = h->GetHumanType();
      // Other human types return here and do not fall through, so they show no preview even when
      // selected.
      if (type != HUMAN_GOODGUY && type != HUMAN_BADGUY) return c;
      c.kind = FOVPREVIEW_CONE;
      c.origin = h->GetPosition();
      c.direction = Facing(*h);
      c.fovDegrees = h->GetFieldOfView().degrees;
      c.color = type == HUMAN_BADGUY ? r.fovEnemyColor : friendly;
      return c;
    }
  }
  // The selected human hovered farther off: the circle around the cursor.
  if (hovered && hovered == selected && AsHuman(hovered)) {
    // Off the ground there is no point to centre the circle on.
    if (!onGround) return c;
    c.kind = FOVPREVIEW_CIRCLE;
    c.origin = cursor;
    c.color = friendly;
    return c;
  }
  // A selected sniper position: what it covers.
  if (selected && selected->GetEntityType() == SniperPosition_Client::s_EntityType) {
    c.kind = FOVPREVIEW_SNIPER;
    // Points at the entity's own polygon without copying it; RenderFOVPreview copies the points
    // out in the same call.
    c.sniperPolygon = &static_cast<SniperPosition_Client*>(selected)->cone;
    c.color = r.fovSniperColor;
    return c;
  }
  // A look waypoint, dragged or hovered.
  const bool dragging = input->mode == GAMEINPUT_MODE_WAYPOINT_DRAG;
  // During a drag the waypoint is the selected entity, and the pointer may be over something else.
  Entity_Client* e = dragging ? selected : hovered;
  if (!e || e->GetEntityType() != ActionWP_Client::s_EntityType) return c;
  const ActionWP_Client* wp = static_cast<const ActionWP_Client*>(e);
  if (!IsLook(wp->action.type)) return c;
  Human_Client* owner = wp->GetHuman();
  if (!owner) {
    // The limiter is keyed by waypoint id and works in milliseconds, hence the division; without
    // it a waypoint in this state could log on each frame.
    if (s_OwnerLog.Allow(wp->GetId(), 0, uint32_t(OS_GetTimeMicroseconds() / 1000u), 1000u))
      g_Logger.Printf("[Error] waypoint with NULL owner, wp_id=%u\n", wp->GetId());
    // Not the same as no preview: RenderFOVPreview returns at once on this kind and leaves the
    // fade start alone, whereas an empty choice resets it.
    c.kind = FOVPREVIEW_ERROR;
    return c;
  }
  c.kind = FOVPREVIEW_CONE;
  // Once the look has started the cone leaves from where the owner stands now; until then it
  // leaves from the waypoint.
  c.origin = (wp->action.flags & sActionWPData::FLAG_STARTED) ? owner->GetPosition() : wp->GetPosition();
  if (dragging) {
    Vector3 ground;
    // The aim follows the pick ray's ground point; when the ray gives none, the cursor's stored
    // ground point is used.
    if (!GameInput::RayGroundPoint(input->cursor.origin, input->cursor.direction, &ground)) ground = cursor;
    const Vector3 d(ground.x - wp->GetPosition().x, 0.0f, ground.z - wp->GetPosition().z);
    const float distance = d.Length();
    // With the cursor exactly on the waypoint there is no direction to normalise, so +X avoids a
    // division by zero. It does not show, as the drag fade is 0 at that distance.
    c.direction = distance > 0.0f ? d * (1.0f / distance) : Vector3(1.0f, 0.0f, 0.0f);
    // Up to 0.8 units from the waypoint the cone is invisible; at 1.2 it is at half strength and
    // from 1.6 at full, so a tiny drag does not flash a cone in a jittery direction.
    c.dragFade = FOVPreview_DragFade(distance);
  } else {
    float distance = 0.0f;
    wp->action.GetAimDirection(c.direction, distance);
  }
  c.fovDegrees = owner->GetFieldOfView().degrees;
  c.color = friendly;
  return c;
}

// ---------------------------------------------------------------------------
// The pass

void GameRenderer::RenderFOVPreview() {
  // Static so that its storage is reused from frame to frame; it must be cleared before each fill.
  static Array<Vector2> s_Polygon;
  if (s_Polygon.Capacity() < kPolygonReserve) s_Polygon.Reserve(kPolygonReserve);
  s_Polygon.Clear();
  const sFOVPreviewChoice choice = FOVPreview_Choose(*this);
  if (choice.kind == FOVPREVIEW_ERROR) return;
  if (choice.kind != FOVPREVIEW_NONE) {
    VisibilityEdges* edges = g_VisibilityEdges;
    if (choice.kind == FOVPREVIEW_CIRCLE) {
      if (edges) edges->ComputeAround(Vector2(choice.origin.x, choice.origin.z), fovCircularRadius, s_Polygon);
    } else if (choice.kind == FOVPREVIEW_CONE) {
      if (edges) edges->ComputeCone(choice.origin, choice.direction, choice.fovDegrees, 0.0f, s_Polygon);
    } else if (choice.sniperPolygon) {
      for (const Vector2& p : *choice.sniperPolygon) s_Polygon.Add(p);
    }
  }
  // Fewer than three points enclose no area. This also catches an empty choice and a null
  // g_VisibilityEdges, and zeroing the start makes the next preview fade in from nothing.
  if (s_Polygon.Count() < 3) {
    fovFadeStart = 0;
    return;
  }

  Profiler_BeginGPUTimer("outline_objects");
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  Render::SetDepthWrite(false);
  Render::SetCulling(true, 0);

  // The polygon's screen rectangle.
  Vector3 mn(INFINITY, 0.0f, INFINITY), mx(-INFINITY, 0.0f, -INFINITY);
  // The polygon's y is the world's z; the box is flat, with its height left at 0.
  for (const Vector2& p : s_Polygon) {
    mn.x = std::fmin(mn.x, p.x), mn.z = std::fmin(mn.z, p.y);
    mx.x = std::fmax(mx.x, p.x), mx.z = std::fmax(mx.z, p.y);
  }
  // Has to be read before outlineFB is pushed below, or the top of the stack would be the mask's
  // own target.
  const sFrameBuffer* top = Render::GetTopFrameBuffer();
  const int32_t view[4] = {0, 0, top ? top->width : viewport[2], top ? top->height : viewport[3]};
  int32_t rect[4] = {view[0], view[1], view[2], view[3]};
  if (!Math_ProjectBoxToScreenRect(camera.projection, camera.view, mn, mx, 0.0f, view, rect)) {
    rect[0] = rect[1] = rect[2] = rect[3] = 0;
  }
  // Stays on through the mask and both blur passes to confine their work to the polygon's
  // rectangle, and goes off before the polygon itself is drawn.
  g_GL.glEnable(GL_SCISSOR_TEST);
  // OpenGL rejects a negative width or height, so these are held at 0; an empty rectangle lets no
  // pixel through.
  g_GL.glScissor(rect[0], rect[1], rect[2] > 0 ? rect[2] : 0, rect[3] > 0 ? rect[3] : 0);

  // The mask: where the solid pass marked "coverFOVPreview" surfaces.
  Render::PushFrameBuffer(state->outlineFB);
  Render::Clear(1, 0);
  Render::SetStencilMask(0xFF);
  Render::SetStencilTest(true);
  // The bit serves as both reference and mask, so other stencil bits do not matter: 0x21 passes,
  // 0x01 fails. The KEEP operations leave the marks as they were.
  Render::SetStencilFunc(FUNC_EQUAL, kCoverBit, kCoverBit);
  Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_KEEP);
  if (Overlay::UseProgram(state->fullscreenUnifiedProgram)) {
    const sVertexLayout none = {};
    Render::DrawClientArrays(none, nullptr, 3, PRIM_TRIANGLES);
  }
  Render::SetStencilTest(false);
  Render::PopFrameBuffer();

  // Its edges blurred, across then down.
  const sTexture& outline = g_TextureManager.GetTexture(state->outlineTexture);
  Matrix4 flipZ;
  flipZ.m[10] = -1.0f;
  sQuad quad;
  quad.Init();
  // Pass 0 reads outlineTexture and writes outlineBlurredFB; pass 1 reads that back and writes
  // outlineFB. Neither samples the texture it draws to, and the finished mask ends up in
  // outlineTexture, which the last draw binds.
  for (int32_t pass = 0; pass < 2; ++pass) {
    const uint32_t source = pass == 0 ? state->outlineTexture : state->outlineBlurredTexture;
    Render::PushFrameBuffer(pass == 0 ? state->outlineBlurredFB : state->outlineFB);
    Render2D::UseProgramWithMatrices(state->gaussianBlur9Program, flipZ, Matrix4(), Matrix4());
    if (sShaderProgram* p = Overlay::UseProgram(state->gaussianBlur9Program)) {
      float kernel[5][3];
      ComputeBlurKernel(outline.width, outline.height, kernel, pass == 0, 1.6f);
      const int32_t at = p->GetUniformLocation("g_sampleOffsets[0]");
      // The location is negative when the program has no such uniform in use; otherwise all five
      // rows of the kernel go up in one call.
      if (at >= 0) g_GL.glUniform3fv(at, 5, kernel[0]);
      g_TextureManager.SetFiltering(source, TEXFILTER_LINEAR, TEXFILTER_LINEAR);
      g_TextureManager.Bind(source, 0);
      Render2D::DrawQuadVertices(quad.v);
    }
    Render::PopFrameBuffer();
  }
  g_GL.glDisable(GL_SCISSOR_TEST);
  Profiler_EndGPUTimer("outline_objects");

  // Fade in; a switch between previews keeps the fade going.
  const float f = FOVPreview_Fade(&fovFadeStart, sceneSource.clientTimeMs) * choice.dragFade;
  Color color = Utils::SRGBToLinear(choice.color);
  // Alpha is coverage and not a colour channel, so it is taken unconverted from the choice.
  color.a = choice.color.a;
  color = Color(color.r * f, color.g * f, color.b * f, color.a * f);
  const float rangeBlend = choice.kind == FOVPREVIEW_CIRCLE  ? fovCircularRadius
                           : choice.kind == FOVPREVIEW_CONE ? fovDirectionalRadius
                                                            : kSniperRangeBlend;
  sShaderProgram* p = Overlay::UseProgram(state->fovMaskFalloffProgram);
  if (!p) return;
  Overlay::FanUniforms(*p, camera.projection, camera.view, -0.01f, color);
  Overlay::Uniform1(*p, "inMaxRangeBlend", rangeBlend);
  // The first point is taken as the centre of the falloff, so whatever fills the polygon must put
  // its origin there.
  Overlay::Uniform2(*p, "inMiddlePoint", s_Polygon[0].x, s_Polygon[0].y);
  Overlay::Uniform1(*p, "inFade", f);
  g_TextureManager.SetFiltering(state->outlineTexture, TEXFILTER_LINEAR, TEXFILTER_LINEAR);
  g_TextureManager.Bind(state->outlineTexture, 0);
  Render::SetCulling(false, 0);
  // A destination factor of one makes the draw additive: it can brighten the ground but not darken
  // it. Culling is off meanwhile, so the winding of the points does not matter, and is turned back
  // on afterwards.
  Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE);
  Overlay::DrawFan(s_Polygon.begin(), s_Polygon.Count());
  Render::SetCulling(true, 0);
}
