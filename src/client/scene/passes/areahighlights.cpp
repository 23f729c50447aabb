// The "area highlights" pass: every record in use is marked into stencil bit
// 1 (circles and cones as their line-of-sight polygon extruded, so a blast
// preview stops at walls; model areas as their mesh), shaded where marked,
// given an edge ring (circles and models) and unmarked again, so records never
// mask each other.
#include "client/scene/passes/areahighlights.h"

#include <cmath>

#include "client/entities/actionwp_client.h"
#include "client/entities/human_client.h"
#include "client/entities/wall_client.h"
#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/gamerenderer_frame.h"
#include "client/scene/passes/overlays_internal.h"
#include "client/visibilityedges.h"

namespace {
// Keeps the table of highlight records and draws the ones in use. Callers hold slot numbers:
// adding hands one out, a lookup turns it into a record while it is in use, and freeing only
// clears the flag and the owner, so the record is reused later. The pass builds each record's
// outline or takes its mesh, then marks, shades, rings and unmarks it before going on to the next.
// That order matters, because records share one stencil bit and the outline buffers.
constexpr float kCircleVolumeHeight = 2.1f;
constexpr float kConeVolumeHeight = 0.1f;
constexpr float kConeSideCos = 1.2167964e-8f;  // a quarter turn in single precision
constexpr float kUVRepeat = 160.0f;
constexpr float kRingHeight = 0.05f;

// A human other than the owner acts on the owner's target.
bool TargetTakenByOther(const sAreaHighlight& a) {
  // No owner, or a target that cannot be found, counts as not taken, so the highlight is still
  // drawn.
  if (!a.owner || !g_GameClient) return false;
  const Entity_Common* target = g_GameClient->GetEntity(a.owner->action.targetId);
  if (!target) return false;
  const uint32_t by = target->GetReservedBy();
  // Zero means nobody has reserved the target; the owner's own reservation does not hide its
  // highlight.
  return by != 0 && by != a.owner->action.ownerId;
}

// A record without an owner is never in focus and so draws at the reduced alpha. The selected
// human is tested for null first, or an owner with no human would match an empty selection.
bool InFocus(const sAreaHighlight& a) {
  if (!a.owner) return false;
  if (g_SelectedHuman && a.owner->GetHuman() == g_SelectedHuman) return true;
  const uint32_t id = a.owner->GetId();
  return g_GameInput && (g_GameInput->hoveredId == id || g_GameInput->selectedId == id);
}
}  // namespace

// ---------------------------------------------------------------------------
// The table

int32_t GameRenderer::AddAreaHighlight() {
  // The lowest free slot wins: with 0 and 2 in use, 1 is handed out again.
  int32_t slot = 0;
  while (slot < areaHighlights.Count() && areaHighlights[slot]->inUse) ++slot;
  // The table never has fixed storage: a full table grows rather than give
  // one record two owners.
  if (slot == areaHighlights.Count()) {
    // The + 1 lets a table with no capacity grow at all; from empty the requests go 1, 3, 7.
    if (areaHighlights.Count() == areaHighlights.Capacity()) areaHighlights.Reserve(2 * areaHighlights.Count() + 1);
    // Each record is its own allocation, so pointers to records stay good when the table's storage
    // moves.
    areaHighlights.Add(new sAreaHighlight);
  }
  *areaHighlights[slot] = sAreaHighlight();
  // Set after the reset, which has just put the flag back to 0 along with everything the last user
  // left.
  areaHighlights[slot]->inUse = 1;
  return slot;
}

int32_t AreaHighlight_Add() { return g_GameRenderer ? SceneRenderer_Get()->AddAreaHighlight() : -1; }

// A caller must forget its slot once it is freed: the number is handed out again and would then
// reach another owner's record.
sAreaHighlight* AreaHighlight_Get(int32_t slot) {
  if (!g_GameRenderer || slot < 0 || slot >= SceneRenderer_Get()->areaHighlights.Count()) return nullptr;
  sAreaHighlight* a = SceneRenderer_Get()->areaHighlights[slot];
  return a && a->inUse ? a : nullptr;
}

// The owner goes as well as the flag, because the release by owner matches on that pointer without
// looking at the flag.
void AreaHighlight_Free(int32_t slot) {
  if (sAreaHighlight* a = AreaHighlight_Get(slot)) {
    a->inUse = 0;
    a->owner = nullptr;
  }
}

int32_t AreaHighlight_InUseCount() {
  int32_t n = 0;
  if (g_GameRenderer)
    for (const sAreaHighlight* a : SceneRenderer_Get()->areaHighlights) n += a->inUse != 0;
  return n;
}

// Goes through the whole table, since one owner may hold several records. It has to run before the
// owner is destroyed: the pass follows the raw pointer of records in use.
void AreaHighlight_ReleaseOwner(const ActionWP_Client* owner) {
  if (!g_GameRenderer || !owner) return;
  for (sAreaHighlight* a : SceneRenderer_Get()->areaHighlights)
    if (a->owner == owner) {
      a->inUse = 0;
      a->owner = nullptr;
    }
}

// An alpha of 0.8 out of focus becomes 0.2.
float AreaHighlight_ShadeAlpha(float alpha, bool inFocus) { return inFocus ? alpha : alpha * 0.25f; }

// Rotates with the sine taken as 1, so a unit direction gives sides of unit length: (1, 0) yields
// about (0, -1) for left and (0, 1) for right.
void AreaHighlight_ConeSides(const Vector2& d, Vector2& left, Vector2& right) {
  left = Vector2(d.y + kConeSideCos * d.x, -d.x + kConeSideCos * d.y);
  right = Vector2(-d.y + kConeSideCos * d.x, d.x + kConeSideCos * d.y);
}

// ---------------------------------------------------------------------------
// The pass

void GameRenderer::RenderAreaHighlights() {
  Frame::Trace("RenderAreaHighlights");
  if (areaHighlights.IsEmpty() || waypointsMode == 0) return;
  Render::SetStencilTest(true);
  // Limits stencil writes to this bit, so marking and unmarking leave the others alone, such as
  // the 0x80 mark that ambient occlusion uses.
  Render::SetStencilMask(1);
  // The volumes must not enter the depth buffer: the shading and the unmarking are tested against
  // the same scene depth as the marking.
  Render::SetDepthWrite(false);
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  Render::SetDepthTest(true);
  Render::SetDepthFunc(FUNC_LESS);
  VisibilityEdges* edges = g_VisibilityEdges;
  static Array<Vector2> s_Circle;

  for (const sAreaHighlight* record : areaHighlights) {
    const sAreaHighlight& a = *record;
    if (!a.inUse || TargetTakenByOther(a)) continue;
    const Matrix3x4& t = a.transform;
    const float radius = t.m[0];
    const Vector3 centre(t.m[3], t.m[7], t.m[11]);

    // a. The area's polygon.
    const Array<Vector2>* polygon = nullptr;
    float volumeHeight = 0.0f;
    Vector3 origin;
    if (a.kind == AREAHIGHLIGHT_CIRCLE) {
      // The buffer is reused from record to record. Without visibility edges it stays empty, where
      // an old outline would mark the wrong place.
      s_Circle.Clear();
      if (edges) edges->ComputeAround(Vector2(centre.x, centre.z), radius, s_Circle);
      polygon = &s_Circle;
      volumeHeight = kCircleVolumeHeight;
    } else if (a.kind == AREAHIGHLIGHT_CONE && edges) {
      Vector2 d(t.m[2], t.m[10]);
      const float length = d.Length();
      // The column may carry scale, so it is brought to unit length; a zero direction is left as
      // it is.
      if (length > 0.0f) d = d * (1.0f / length);
      Vector2 left, right;
      AreaHighlight_ConeSides(d, left, right);
      const Vector2 eye(a.coneOriginX, a.coneOriginZ);
      // The endpoints are shared and gathered over all polygons, so they are emptied once before
      // the loop. The sweep then fills the highlight outline, which the next call works on with
      // the cone's direction, width and length.
      edges->ClearEndpoints();
      for (int32_t i = 0; i < edges->GetPolygonCount(); ++i) {
        const VisibilityEdges::sPolygon& r = edges->GetPolygon(i);
        edges->CollectConeEdges(r.firstEdge, r.firstEdge + r.edgeCount, eye, d, left, right, edges->endpoints);
      }
      edges->Sweep(eye, edges->highlight);
      edges->BuildHighlightOutline(d, a.coneWidth, a.coneLength);
      polygon = &edges->highlight;
      volumeHeight = kConeVolumeHeight;
      // Shifts the outline so that the cone's midpoint falls on the transform's centre. Along x,
      // an origin of 10 and a length of 4 put the midpoint at 12; with the centre at 13 the shift
      // is 1.
      origin = Vector3(centre.x - (d.x * a.coneLength * 0.5f + a.coneOriginX), 0.0f,
                       centre.z - (d.y * a.coneLength * 0.5f + a.coneOriginZ));
    }
    // Reached by a cone when there are no visibility edges; a circle always has a polygon, even if
    // an empty one.
    if (a.kind != AREAHIGHLIGHT_MODEL && !polygon) continue;

    // Used for both marking and unmarking, so the two cover the same pixels. It leaves culling on
    // with face 0.
    auto drawMark = [&]() {
      if (polygon) {
        // The sweep's polygons come in either winding: both faces of the prism mark.
        Render::SetCulling(false, 0);
        DrawPolygonVolume(state->fovMaskProgram, volumeHeight, *polygon, origin);
        Render::SetCulling(true, 0);
      } else if (a.mesh && a.mesh->vao) {
        if (sShaderProgram* p = Overlay::UseProgram(state->flatColorProgram)) {
          Overlay::Matrices(*p, camera.projection, camera.view, t);
          Overlay::MultiplyColor(*p, Color(1.0f, 1.0f, 1.0f, 1.0f));
          Render::DrawVertexArray(a.mesh->vao, a.mesh->ibo != 0, 0, a.mesh->drawCount, a.primitive, 1);
        }
      }
    };

    // b. Mark.
    Render::SetColorMask(false, false, false, false);
    Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
    Render::SetStencilFunc(FUNC_ALWAYS, 1, 1);
    // Bit 1 is written only where the depth test passes, so parts of the shape behind nearer
    // scenery stay unmarked.
    Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_REPLACE);
    Render::SetCulling(true, 0);
    drawMark();

    // c. Shade where marked.
    Render::SetStencilFunc(FUNC_EQUAL, 1, 1);
    Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_KEEP);
    Render::SetColorMask(true, true, true, true);
    LayerBlend_Apply(a.blendMode);
    if (a.kind == AREAHIGHLIGHT_CONE) {
      // The stencil mark alone bounds a cone's shading.
      Render::SetDepthTest(false);
      Render::SetCulling(true, 0);
    } else {
      // The mesh's back faces, where they lie behind the ground they cover.
      Render::SetDepthTest(true);
      Render::SetDepthFunc(FUNC_GEQUAL);
      Render::SetCulling(true, 1);
    }
    const int32_t program = a.kind == AREAHIGHLIGHT_CONE ? state->areaHighlightEllipseProgram : state->areaHighlightProgram;
    if (a.mesh && a.mesh->vao) {
      if (sShaderProgram* p = Overlay::UseProgram(program)) {
        Overlay::Uniform1(*p, "inUVRepeat", kUVRepeat);
        // Length over width: 6 by 2 gives 3, and a zero width gives 0 instead of a division.
        if (a.kind == AREAHIGHLIGHT_CONE)
          Overlay::Uniform1(*p, "inEllipseRatio", a.coneWidth != 0.0f ? a.coneLength / a.coneWidth : 0.0f);
        Color c = a.color;
        // Dims a copy; the record's own alpha is untouched and is read again for the ring.
        c.a = AreaHighlight_ShadeAlpha(c.a, InFocus(a));
        Overlay::MultiplyColor(*p, c);
        // The fx cylinder is one metre across: a circle's mesh reaches its radius at twice its scale.
        Matrix3x4 model = t;
        // Scales the x and z columns only, leaving height and position alone: a radius of 3
        // becomes a scale of 6 on a cylinder reaching 0.5 from its axis, which is 3 again.
        if (a.kind == AREAHIGHLIGHT_CIRCLE)
          for (int32_t row = 0; row < 3; ++row) model.m[row * 4] *= 2.0f, model.m[row * 4 + 2] *= 2.0f;
        Overlay::Matrices(*p, camera.projection, camera.view, model);
        g_TextureManager.Bind(a.texture, 1);
        Render::DrawVertexArray(a.mesh->vao, a.mesh->ibo != 0, 0, a.mesh->drawCount, a.primitive, 1);
      }
    }

    // d. The edge ring.
    if (a.kind != AREAHIGHLIGHT_CONE && state->cylinderMesh && state->cylinderMesh->vao) {
      if (sShaderProgram* p = Overlay::UseProgram(state->soundCircleProgram)) {
        // The stencil test is still "equal to 1", so the ring shows only inside the marked area
        // and stops at walls with it.
        Render::SetDepthTest(true);
        Render::SetDepthFunc(FUNC_LESS);
        Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
        Matrix3x4 model;
        // The cylinder's rim on the circle; flat, so the ring lies on the ground it marks.
        model.m[0] = model.m[10] = 2.0f * radius;
        model.m[5] = 0.1f;
        model.SetTranslation(Vector3(centre.x, kRingHeight, centre.z));
        Overlay::Matrices(*p, camera.projection, camera.view, model);
        // Widens with the zoom from a base of 0.02: a zoom factor of 1 gives 0.044.
        Overlay::Uniform1(*p, "inRingWidth", zoomFactor * 0.024f + 0.02f);
        const int32_t at = p->GetUniformLocation("inCircleOrigin[0]");
        // Centre and radius travel in one vector, with the radius in w; a program without this
        // uniform reports a negative location and is skipped.
        if (at >= 0) g_GL.glUniform4f(at, centre.x, kRingHeight, centre.z, radius);
        // Takes the record's full alpha, not the dimmed one, so the ring stays clear when the
        // highlight is out of focus.
        Overlay::MultiplyColor(*p, Color(1.0f, 1.0f, 1.0f, a.color.a));
        Render::DrawVertexArray(state->cylinderMesh->vao, state->cylinderMesh->ibo != 0, 0, state->cylinderMesh->drawCount,
                                PRIM_TRIANGLES, 1);
      }
    }

    // e. Unmark.
    Render::SetColorMask(false, false, false, false);
    Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
    Render::SetDepthTest(true);
    Render::SetDepthFunc(FUNC_LESS);
    Render::SetCulling(true, 0);
    // Writes 0 under the same depth test as the marking. Depth has not changed in between, so what
    // was marked is cleared before the next record.
    Render::SetStencilFunc(FUNC_ALWAYS, 0, 1);
    Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_REPLACE);
    drawMark();
  }

  // The state back to the scene's defaults.
  Render::SetStencilTest(false);
  // Back to all bits, or a later stencil clear would reach only this pass's bit.
  Render::SetStencilMask(0xFF);
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  Render::SetDepthWrite(true);
  // The loop ends with colour writes off after unmarking; without this, later passes would draw
  // nothing visible.
  Render::SetColorMask(true, true, true, true);
  Render::SetCulling(true, 0);
  Render::SetDepthTest(true);
  Render::SetDepthFunc(FUNC_LESS);
}
