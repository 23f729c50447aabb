#pragma once
// What the planning overlays (field-of-view preview, sniper overwatch, noise
// rings, area highlights) share beside the passes' helpers.
#include <cstdint>

#include "client/scene/passes/pass_support.h"

namespace Overlay {
using Pass::Matrices;
using Pass::MultiplyColor;
using Pass::Uniform1;
using Pass::Uniform1i;
using Pass::Uniform2;
using Pass::Uniform4;
using Pass::UseProgram;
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
