// What the scene renderer takes from the client's view: the zoom factor of
// the camera's height and the developer fog-of-war reveal.
#include <cmath>

#include "client/render/render.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"

uint8_t g_FogOfWarReveal = 0;

namespace {
constexpr float kZoomFarHeight = 90.0f;
constexpr float kZoomSpan = 65.0f;  // from 25 m to 90 m
}  // namespace

void GameRenderer::ToggleFogOfWarReveal() {
  g_FogOfWarReveal = g_FogOfWarReveal ? 0 : 1;
  if (!g_FogOfWarReveal || !state->fogOfWarBlurredFB) return;
  // The whole map at once, before the next fog-of-war update runs.
  if (!GameRenderer_PushFrameBuffer(state->fogOfWarBlurredFB)) return;
  Render::SetColorMask(true, true, true, true);
  Render::Clear(1, 0xFFFFFFFFu);
  Render::PopFrameBuffer();
}

float GameRenderer::ZoomFactorForHeight(float height) {
  const float f = 1.0f - (kZoomFarHeight - height) / kZoomSpan;
  if (!(f > 0.0f)) return 0.0f;  // NaN too
  return f > 1.0f ? 1.0f : f;
}

bool GameRenderer_RevealsHidden() {
  return g_FogOfWarReveal != 0 || (g_GameRenderer && g_GameRenderer->fogOfWarRevealSetting);
}
