// The sun's shadow: one orthographic depth map from the directional light
// each frame, fitted round the map box (editor, or "Projection type" 0) or
// round the slice of the map the camera sees, and snapped to whole texels so
// shadows do not shimmer as the camera moves.
#include "client/scene/passes/shadows.h"

#include <cmath>

#include "client/editing.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/gamerenderer_frame.h"
#include "client/scene/passes/pass_support.h"
#include "services/profiler.h"

namespace {
constexpr float kSlideAbove = 9.0f;   // the slice starts this far above the highest object
constexpr float kMaxSliceDepth = 30.0f;
constexpr float kLightDistance = 0.55f;  // of the map width, from the centre

// x down to a whole multiple of the step.
float SnapDown(float x, float step) { return step > 0.0f ? std::floor(x / step) * step : x; }
}  // namespace

void Shadow_SliceDepths(float cameraHeight, float fy, float sceneMinY, float sceneMaxY, float* zNear, float* zFar) {
  const float top = sceneMaxY + kSlideAbove;
  const float n = std::fmax(cameraHeight - top, 1.0f);
  const float reach = fy < 0.0f ? std::fmin((sceneMinY - top) / fy, kMaxSliceDepth) : kMaxSliceDepth;
  *zNear = n;
  *zFar = n + reach;
}

void GameRenderer::FitShadowCamera(Camera* light, const Camera& view) {
  if (!light) return;
  light->view.SetIdentity();
  light->projection.SetIdentity();
  const sSceneDirectionalLight* sun = directionalLight;
  const float w = float(mapInfo.width), d = float(mapInfo.height);
  // No light, or no map to cover: nothing to fit.
  if (!sun || !(w > 0.0f) || !(d > 0.0f)) return;

  // The light's axes: it looks along its direction, from 0.55 W up the beam.
  Vector3 forward = sun->direction;
  if (!(forward.Length() > 1e-6f)) forward = Vector3(0.0f, -1.0f, 0.0f);
  forward = Vector3::Normalized(forward);
  const Vector3 z = forward * -1.0f;
  const Vector3 up = std::fabs(forward.y) > 0.99f ? Vector3(0.0f, 0.0f, -1.0f) : Vector3(0.0f, 1.0f, 0.0f);
  const Vector3 x = Vector3::Normalized(Cross(up, z));
  const Vector3 y = Cross(z, x);
  const Vector3 eye = forward * (-kLightDistance * w);
  Matrix4& v = light->view;
  const Vector3 axes[3] = {x, y, z};
  for (int32_t r = 0; r < 3; ++r) {
    v.m[4 * r] = axes[r].x, v.m[4 * r + 1] = axes[r].y, v.m[4 * r + 2] = axes[r].z;
    v.m[4 * r + 3] = -Dot(axes[r], eye);
  }
  light->position = eye;

  // The corners to cover.
  const bool slice = !Editing::IsOpen() && shadowProjectionType == 1;
  Vector3 corners[8];
  const float minY = mapInfo.sceneMinY, maxY = mapInfo.sceneMaxY;
  if (!slice) {
    for (int32_t i = 0; i < 8; ++i)
      corners[i] = Vector3((i & 1) ? w * 0.5f : -w * 0.5f, (i & 2) ? maxY + 3.0f : minY, (i & 4) ? d * 0.5f : -d * 0.5f);
  } else {
    Camera c = view;
    float zNear = 1.0f, zFar = 1.0f;
    Shadow_SliceDepths(view.position.y, -view.view.m[9], minY, maxY, &zNear, &zFar);
    if (view.projection.m[15] == 0.0f) {
      c.SetPerspective(float(viewport[2]), float(viewport[3]), view.fov, zNear, zFar);
    } else {
      c.zNear = zNear, c.zFar = zFar;
      c.projection.SetOrtho(view.frustumLeft, view.frustumRight, view.frustumBottom, view.frustumTop, zNear, zFar);
    }
    c.GetFrustumCorners(corners);
    for (Vector3& p : corners) {
      p.x = std::fmax(-w * 0.5f, std::fmin(w * 0.5f, p.x));
      p.z = std::fmax(-d * 0.5f, std::fmin(d * 0.5f, p.z));
    }
  }

  // Their bounds in light space.
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (const Vector3& p : corners) {
    for (int32_t r = 0; r < 3; ++r) {
      const float t = v.m[4 * r] * p.x + v.m[4 * r + 1] * p.y + v.m[4 * r + 2] * p.z + v.m[4 * r + 3];
      lo[r] = std::fmin(lo[r], t);
      hi[r] = std::fmax(hi[r], t);
    }
  }

  // Stabilised: sizes in steps, corners on whole texels.
  if (slice && shadowProjectionStability > 0 && shadowResolution > 0) {
    const float texel = 1.0f / float(shadowResolution);
    for (int32_t r = 0; r < 2; ++r) {
      float extent = hi[r] - lo[r];
      if (!(extent > 0.0f)) continue;  // nothing to snap to
      if (shadowProjectionStability == 2) extent = 3.0f * std::exp2(std::ceil(std::log2(extent / 3.0f)));
      const float step = extent * texel;
      lo[r] = SnapDown(lo[r], step);
      hi[r] = shadowProjectionStability == 1 ? SnapDown(hi[r], step) : lo[r] + extent;
    }
  }

  // The projection; a box without depth or extent (nothing to see) keeps identity.
  for (int32_t r = 0; r < 3; ++r)
    if (!(hi[r] > lo[r])) {
      light->view.SetIdentity();
      return;
    }
  light->projection.SetOrtho(lo[0], hi[0], lo[1], hi[1], -hi[2], -lo[2]);
  light->zNear = -hi[2];
  light->zFar = -lo[2];
}

void GameRenderer::RenderShadowMap() {
  Frame::Trace("RenderShadowMap");
  if (!dynamicShadowsEnabled || !directionalLight || !state->dirShadowFB) return;
  Profiler_BeginGPUTimer("shadowmap");
  Camera light;
  light.SetDefaults();
  FitShadowCamera(&light, camera);
  {
    Pass::Target target(state->dirShadowFB);
    if (target.Pushed()) {
      Render::Clear(2, 0);
      Render::SetDepthTest(true);
      Render::SetDepthFunc(FUNC_LESS);
      Render::SetDepthWrite(true);
      Render::SetStencilTest(false);
      Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
      Render::SetColorMask(false, false, false, false);
      Render::SetCulling(true, 1);
      DrawRenderList(light, RENDERLIST_DEPTH);
      Render::SetColorMask(true, true, true, true);
      Render::SetCulling(true, 0);
    }
  }
  Profiler_EndGPUTimer("shadowmap");
}
