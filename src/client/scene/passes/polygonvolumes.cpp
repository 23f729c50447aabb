// Fan polygons as closed prisms in the stencil: the field of view and the
// sniper's overwatch count how many volumes cover each pixel (z-fail, so a
// camera inside a volume still counts right).
#include "client/scene/passes/polygonvolumes.h"

#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/shadermanager.h"
#include "client/scene/gamerenderer.h"

void BuildPrismStripIndices(int32_t n, uint16_t* indices, int32_t capacity, int32_t* indexCount) {
  int32_t count = 0;
  auto put = [&](int32_t index) {
    if (count < capacity) indices[count++] = uint16_t(index);
  };
  if (n >= 2 && indices && capacity > 0) {
    // Top cap: the centre repeated between the rim points.
    for (int32_t i = 1; i < n; ++i) put(0), put(i);
    put(0), put(0), put(n), put(n);
    // Bottom cap, wound the other way.
    for (int32_t i = 1; i < n; ++i) put(n + i), put(n);
    put(n + 1), put(n + 1);
    // Walls along the rim and back to its first point.
    for (int32_t i = 1; i < n; ++i) put(i), put(n + i);
    put(1), put(n + 1);
  }
  if (indexCount) *indexCount = count;
}

void GameRenderer::DrawPolygonVolumes(const Array<Vector2>* const* polygons, int32_t count, sShaderProgram* program) {
  if (!polygons || count <= 0 || !program || !program->glName) return;
  Render::UseProgram(program->glName);
  const int32_t midVert = program->GetUniformLocation("inMidVert");
  // One more point than the largest polygon: an open fan gets its centre again.
  static Vector2 s_Points[2 * (kPolygonVolumeMaxPoints + 1)];
  static uint16_t s_Indices[kPolygonVolumeIndexCapacity + 6];
  static Vector2 s_Fan[kPolygonVolumeMaxPoints + 1];
  for (int32_t p = 0; p < count; ++p) {
    const Array<Vector2>* polygon = polygons[p];
    if (!polygon) continue;
    int32_t n = polygon->Count();
    if (n < 3 || n > kPolygonVolumeMaxPoints) continue;
    // A cone's rim does not come back to its first point: the centre closes
    // it, else the walls' closing wedge cuts across the cone and the prism
    // counts to nothing.
    for (int32_t i = 0; i < n; ++i) s_Fan[i] = (*polygon)[i];
    if (!(s_Fan[n - 1] == s_Fan[1])) s_Fan[n++] = s_Fan[0];
    // The strip's faces point outwards for a rim that turns clockwise seen
    // from above (x right, z up); a rim that turns the other way is read backwards.
    const Vector2* q = s_Fan;
    float area = 0.0f;
    for (int32_t i = 1; i + 1 < n; ++i)
      area += (q[i].x - q[0].x) * (q[i + 1].y - q[0].y) - (q[i + 1].x - q[0].x) * (q[i].y - q[0].y);
    s_Points[0] = s_Points[n] = q[0];
    for (int32_t i = 1; i < n; ++i) s_Points[i] = s_Points[n + i] = area > 0.0f ? q[n - i] : q[i];
    int32_t indexCount = 0;
    BuildPrismStripIndices(n, s_Indices, kPolygonVolumeIndexCapacity + 6, &indexCount);
    if (midVert >= 0) g_GL.glUniform1i(midVert, n);
    sVertexLayout layout = {};
    layout.Add(VATTR_POSITION, VCT_FLOAT, 2, false, int32_t(sizeof(Vector2)), reinterpret_cast<uintptr_t>(s_Points));
    Render::SetCulling(true, 1);
    Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_INCR, STENCILOP_KEEP);
    Render::DrawClientArrays(layout, s_Indices, indexCount, PRIM_TRIANGLE_STRIP);
    Render::SetCulling(true, 0);
    Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_DECR, STENCILOP_KEEP);
    Render::DrawClientArrays(layout, s_Indices, indexCount, PRIM_TRIANGLE_STRIP);
  }
  // Face culling stays on, back faces.
  Render::SetCulling(true, 0);
}
