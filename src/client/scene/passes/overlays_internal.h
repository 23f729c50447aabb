#pragma once
// What the planning overlays (field-of-view preview, sniper overwatch, noise
// rings, area highlights) share: programs by registry index and their uniforms.
#include <cstdint>

#include "client/render/gl_table.h"
#include "client/render/render.h"
#include "client/render/shadermanager.h"
#include "core/color.h"
#include "core/maths.h"

namespace Overlay {
// A built program of the registry made current; null for -1 or a failed one.
inline sShaderProgram* UseProgram(int32_t index) {
  if (index < 0 || !g_ShaderManager) return nullptr;
  sShaderProgram* p = g_ShaderManager->GetProgramByIndex(index);
  if (!p || !p->glName) return nullptr;
  Render::UseProgram(p->glName);
  return p;
}
inline void Uniform1(const sShaderProgram& p, const char* name, float x) {
  const int32_t at = p.GetUniformLocation(name);
  if (at >= 0) g_GL.glUniform1f(at, x);
}
inline void Uniform1i(const sShaderProgram& p, const char* name, int32_t x) {
  const int32_t at = p.GetUniformLocation(name);
  if (at >= 0) g_GL.glUniform1i(at, x);
}
inline void Uniform2(const sShaderProgram& p, const char* name, float x, float y) {
  const int32_t at = p.GetUniformLocation(name);
  if (at >= 0) g_GL.glUniform2f(at, x, y);
}
inline void Uniform4(const sShaderProgram& p, const char* name, const Color& c) {
  const int32_t at = p.GetUniformLocation(name);
  if (at >= 0) g_GL.glUniform4f(at, c.r, c.g, c.b, c.a);
}
inline void Matrices(const sShaderProgram& p, const Matrix4& projection, const Matrix4& view,
                     const Matrix3x4& model) {
  if (p.projMatrix >= 0) g_GL.glUniformMatrix4fv(p.projMatrix, 1, GL_TRUE, projection.m);
  if (p.viewMatrix >= 0) g_GL.glUniformMatrix4fv(p.viewMatrix, 1, GL_TRUE, view.m);
  if (p.modelMatrix >= 0) g_GL.glUniformMatrix3x4fv(p.modelMatrix, 1, GL_FALSE, model.m);
}
inline void MultiplyColor(const sShaderProgram& p, const Color& c) {
  if (p.multiplyColor >= 0) g_GL.glUniform4f(p.multiplyColor, c.r, c.g, c.b, c.a);
}
// The fov_mask programs' common values: the matrices (identity model), the
// height of a fan (inMidVert 0), its colour, no per-instance tint.
inline void FanUniforms(const sShaderProgram& p, const Matrix4& projection, const Matrix4& view, float height,
                        const Color& color) {
  Matrices(p, projection, view, Matrix3x4());
  Uniform1(p, "inHeight", height);
  Uniform1i(p, "inMidVert", 0);
  Uniform4(p, "inColor", color);
  MultiplyColor(p, Color(1.0f, 1.0f, 1.0f, 1.0f));
}
// A ground fan (first point the centre) from client memory.
inline void DrawFan(const Vector2* points, int32_t count) {
  if (count < 3) return;
  Render::DrawPoints2D(&points[0].x, count, PRIM_TRIANGLE_FAN);
}
// The projection with its depth term pulled towards the camera by the
// factor 1 + k n f / ((n + f) h (h + e)); a camera at or below the ground keeps it.
inline Matrix4 BiasedProjection(const Matrix4& projection, float nearPlane, float farPlane, float height, float k,
                                float e) {
  Matrix4 out = projection;
  if (height > 0.0f && nearPlane + farPlane != 0.0f)
    out.m[10] *= 1.0f + k * nearPlane * farPlane / ((nearPlane + farPlane) * height * (height + e));
  return out;
}
}  // namespace Overlay
