// The blurred scene under a modal GUI item: the finished picture reduced to
// a quarter, blurred there in two separable Gaussian passes, brought up to
// half size and drawn over the framebuffer that was bound at the call.
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_frame.h"
#include "client/scene/gamerenderer_internal.h"

namespace {
constexpr float kSigma = 1.6f;

// The unit quad over the whole target, texture coordinates 0 to 1.
void DrawUnitQuad() {
  static const float kCorners[4][4] = {{-1, -1, 0, 0}, {1, -1, 1, 0}, {1, 1, 1, 1}, {-1, 1, 0, 1}};
  sQuadVertex quad[4];
  for (int32_t i = 0; i < 4; ++i) {
    quad[i].pos = Vector3(kCorners[i][0], kCorners[i][1], 0.0f);
    quad[i].uv = Vector2(kCorners[i][2], kCorners[i][3]);
    quad[i].color = 0xFFFFFFFFu;
  }
  Render2D::DrawQuadVertices(quad);
}

// Draws a texture over the whole of a framebuffer with the program in use.
void Copy(uint32_t texture, uint32_t framebuffer) {
  if (!GameRenderer_PushFrameBuffer(framebuffer)) return;
  const sFrameBuffer* top = Render::GetTopFrameBuffer();
  if (top) Render::SetViewport(0, 0, top->width, top->height);
  g_TextureManager.Bind(texture, 0);
  DrawUnitQuad();
  Render::PopFrameBuffer();
}
}  // namespace

void GameRenderer::RenderPauseBlur() {
  Frame::Trace("RenderPauseBlur");
  // Flat 2D state.
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(false);
  Render::SetStencilTest(false);
  // A quarter of the scene.
  // Across, then down.
  const uint32_t q0 = state->screenColorTexture4x[0], q1 = state->screenColorTexture4x[1], h0 = state->screenColorTexture2x[0];
  const sTexture& quarter = g_TextureManager.GetTexture(q0);
  if (!state->currentSceneTexture || !q0 || !q1 || !h0) return;
  BlurPass(state->currentSceneTexture, state->screenColor4xFB[0], quarter.width, quarter.height);
  // Across, then down.
  Matrix4 projection;
  projection.m[10] = -1.0f;
  const Matrix4 identity;
  if (state->gaussianBlur9Program >= 0 && g_ShaderManager) {
    sShaderProgram* p = g_ShaderManager->GetProgramByIndex(state->gaussianBlur9Program);
    Render2D::UseProgramWithMatrices(state->gaussianBlur9Program, projection, identity, identity);
    const int32_t at = p ? p->GetUniformLocation("g_sampleOffsets[0]") : -1;
    float kernel[5][3];
    ComputeBlurKernel(quarter.width, quarter.height, kernel, true, kSigma);
    if (at >= 0) g_GL.glUniform3fv(at, 5, kernel[0]);
    Copy(q0, state->screenColor4xFB[1]);
    ComputeBlurKernel(quarter.width, quarter.height, kernel, false, kSigma);
    if (at >= 0) g_GL.glUniform3fv(at, 5, kernel[0]);
    Copy(q1, state->screenColor4xFB[0]);
  }
  // Up to half size, then over the framebuffer bound at the call.
  if (state->texturedProgram >= 0) {
    Render2D::UseProgramWithMatrices(state->texturedProgram, projection, identity, identity);
    Copy(q0, state->screenColor2xFB[0]);
    Render::SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    g_TextureManager.Bind(h0, 0);
    DrawUnitQuad();
  }
}
