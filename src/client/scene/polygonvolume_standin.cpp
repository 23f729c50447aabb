// STAND-IN for the polygon volumes of the particle and fog-of-war passes,
// until those land: a ground fan extruded into a closed prism and drawn as one
// triangle strip from client memory. Goes when its owners land.
#include "client/render/gl_table.h"
#include "client/render/render.h"
#include "client/render/shadermanager.h"
#include "client/scene/gamerenderer.h"
#include "client/editor/editor.h"

namespace {
constexpr int32_t kMaxVolumePoints = 512;
constexpr int32_t kMaxVolumesPoints = 256;
constexpr int32_t kVolumeIndexCapacity = 3074;
constexpr int32_t kVolumesIndexCapacity = 1538;

sShaderProgram* VolumeProgram(int32_t index) {
  if (index < 0 || !g_ShaderManager) return nullptr;
  sShaderProgram* p = g_ShaderManager->GetProgramByIndex(index);
  return p && p->glName ? p : nullptr;
}

// The points of a prism's rings: the fan's own, and for an open fan (a cone,
// whose rim does not come back to its first point) the centre once more, so
// the walls also close the cone's sides and the strip's closing wedge is flat.
int32_t PrismPoints(const Array<Vector2>& polygon, Array<Vector2>& out) {
  out.Clear();
  for (const Vector2& p : polygon) out.Add(p);
  const int32_t n = polygon.Count();
  if (n >= 3 && !(polygon[n - 1] == polygon[1])) out.Add(polygon[0]);
  return out.Count();
}

// The points twice (top ring, then bottom ring) as (x, z, top mark), then
// the strip: the mark lifts the top ring, whatever number the vertex has.
void DrawPrism(const Array<Vector2>& points, int32_t capacity) {
  static Array<Vector3> s_Vertices;
  static Array<uint16_t> s_Indices;
  const int32_t n = points.Count();
  s_Vertices.Clear();
  for (int32_t pass = 0; pass < 2; ++pass)
    for (const Vector2& p : points) s_Vertices.Add(Vector3(p.x, p.y, pass == 0 ? 1.0f : 0.0f));
  s_Indices.Resize(capacity);
  int32_t count = 0;
  BuildPrismStripIndices(n, s_Indices.begin(), capacity, &count);
  sVertexLayout layout = {};
  layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 12, reinterpret_cast<uintptr_t>(s_Vertices.begin()));
  Render::DrawClientArrays(layout, s_Indices.begin(), count, PRIM_TRIANGLE_STRIP);
}
}  // namespace

void BuildPrismStripIndices(int32_t n, uint16_t* out, int32_t capacity, int32_t* outCount) {
  int32_t k = 0;
  auto put = [&](int32_t index) {
    if (k < capacity) out[k++] = uint16_t(index);
  };
  if (n > 0) {
    for (int32_t i = 1; i < n; ++i) put(0), put(i);
    put(0), put(0), put(n), put(n);
    for (int32_t i = 1; i < n; ++i) put(n + i), put(n);
    put(n + 1), put(n + 1);
    for (int32_t i = 1; i < n; ++i) put(i), put(n + i);
    put(1), put(n + 1);
  }
  *outCount = k;
}

void GameRenderer::DrawPolygonVolume(int32_t program, float height, const Array<Vector2>& polygon,
                                     const Vector3& position) {
  static Array<Vector2> s_Points;
  const int32_t n = PrismPoints(polygon, s_Points);
  sShaderProgram* p = VolumeProgram(program);
  if (!p || n < 3 || polygon.Count() > kMaxVolumePoints || n > kMaxVolumePoints + 1) return;
  Render::UseProgram(p->glName);
  // Pulled a little towards the camera so the volume wins against the ground it stands on.
  Matrix4 projection = camera.projection;
  const float h = camera.position.y;
  if (!g_Editor && h > 0.0f) {
    const float nearPlane = camera.zNear, farPlane = camera.zFar;
    projection.m[10] *= 1.0f + 0.002f * nearPlane * farPlane / ((nearPlane + farPlane) * h * (h + 0.001f));
  }
  if (p->projMatrix >= 0) g_GL.glUniformMatrix4fv(p->projMatrix, 1, GL_TRUE, projection.m);
  if (p->viewMatrix >= 0) g_GL.glUniformMatrix4fv(p->viewMatrix, 1, GL_TRUE, camera.view.m);
  Matrix3x4 model;
  model.SetTranslation(position);
  if (p->modelMatrix >= 0) g_GL.glUniformMatrix3x4fv(p->modelMatrix, 1, GL_FALSE, model.m);
  const int32_t atHeight = p->GetUniformLocation("inHeight");
  if (atHeight >= 0) g_GL.glUniform1f(atHeight, height);
  const int32_t atMid = p->GetUniformLocation("inMidVert");
  if (atMid >= 0) g_GL.glUniform1i(atMid, n);
  DrawPrism(s_Points, kVolumeIndexCapacity + 6);
}

void GameRenderer::DrawPolygonVolumes(const Array<Vector2>* const* polygons, int32_t count, int32_t program) {
  sShaderProgram* p = VolumeProgram(program);
  if (!p || !polygons) return;
  Render::UseProgram(p->glName);
  const int32_t atMid = p->GetUniformLocation("inMidVert");
  for (int32_t i = 0; i < count; ++i) {
    static Array<Vector2> s_Points;
    const Array<Vector2>* polygon = polygons[i];
    if (!polygon || polygon->Count() < 3 || polygon->Count() > kMaxVolumesPoints) continue;
    const int32_t n = PrismPoints(*polygon, s_Points);
    if (atMid >= 0) g_GL.glUniform1i(atMid, n);
    // z-fail counting in one draw: back faces behind the scene count up,
    // front faces down. The counts wrap: the sweep's polygons come in either
    // winding, and a mirrored prism must count to -1, not stop at 0.
    Render::SetCulling(false, 0);
    g_GL.glStencilOpSeparate(GL_BACK, GL_KEEP, GL_INCR_WRAP, GL_KEEP);
    g_GL.glStencilOpSeparate(GL_FRONT, GL_KEEP, GL_DECR_WRAP, GL_KEEP);
    DrawPrism(s_Points, kVolumesIndexCapacity + 6);
    // Back to operations the state cache knows.
    Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_KEEP);
    g_GL.glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    Render::SetCulling(true, 0);
  }
}
