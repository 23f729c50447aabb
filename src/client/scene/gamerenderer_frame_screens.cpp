// The two full-window screens before the first map: the logo movie (client
// state 0) and the loading screen (state 1), both on the same near-black.
#include <cmath>

#include "client/render/movieplayer.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/texturemanagerimpl.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/gamerenderer_frame.h"
#include "core/utils.h"

namespace {
constexpr const char* kLogoMovie = "data/movies/logo.ogv";
constexpr const char* kLoadingText = "data/textures/gui/loading_text.dds";
constexpr const char* kLoadingBackground = "data/textures/gui/bg_texture.dds";
constexpr uint32_t kClearColorSRGB = 0xFF161617u;

uint8_t ToByte(float v) {
  const float scaled = v * 255.0f;
  if (!(scaled > 0.0f)) return 0;
  return scaled >= 255.0f ? 255 : uint8_t(scaled);  // truncated
}

// All channels and depth writable, then colour, depth 1 and stencil 0.
void ClearStartScreen() {
  Render::SetColorMask(true, true, true, true);
  Render::SetDepthWrite(true);
  Render::Clear(1 | 2 | 4, Frame::StartScreenClearColor());
}

void SetQuad(sQuadVertex quad[4], float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
             uint32_t color) {
  // Bottom-left, bottom-right, top-right, top-left.
  const float corners[4][4] = {{x0, y0, u0, v0}, {x1, y0, u1, v0}, {x1, y1, u1, v1}, {x0, y1, u0, v1}};
  for (int32_t i = 0; i < 4; ++i) {
    quad[i].pos = Vector3(corners[i][0], corners[i][1], 0.0f);
    quad[i].uv = Vector2(corners[i][2], corners[i][3]);
    quad[i].color = color;
  }
}

uint32_t GLNameOf(uint32_t texture) { return g_TextureManager.GetTexture(texture).glName; }

// The texture of a GUI image, loaded once; later frames find it again
// without taking another reference.
uint32_t GUITexture(const char* path) {
  uint32_t id = 0;
  if (g_TextureManagerImpl.FindByName(path, &id) && g_TextureManager.GetTexture(id).refCount > 0) return id;
  return g_TextureManager.Load(path, true);
}
}  // namespace

namespace Frame {
sRect FitMovie(int32_t w, int32_t h, const int32_t viewport[4]) {
  sRect r = {0, 0, 0, 0};
  const int32_t W = viewport[2], H = viewport[3];
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return r;
  const int32_t fitted = w + int32_t(std::floor(double(H - h) * double(w) / double(h) + 0.5));
  if (fitted > W - 1) {
    r.width = W;
    r.height = h + int32_t(std::floor(double(W - w) / (double(w) / double(h)) + 0.5));
    r.x = viewport[0];
    r.y = viewport[1] + (H - r.height) / 2;
  } else {
    r.height = H;
    r.width = fitted;
    r.x = viewport[0] + (W - fitted) / 2;
    r.y = viewport[1];
  }
  return r;
}

bool LoadingCanvas(int32_t width, int32_t height, int32_t* canvasWidth, int32_t* canvasHeight) {
  if (width <= 0 || height <= 0) return false;
  const float a = float(width) / float(height);
  if (a > 1.76f) {
    *canvasHeight = 1440;
    *canvasWidth = int32_t(1440.0f * a);
  } else {
    *canvasWidth = 2560;
    *canvasHeight = int32_t(2560.0f / a);
  }
  return true;
}

uint32_t StartScreenClearColor() {
  const Color linear = Utils::ColorFromUInt32Linear(kClearColorSRGB);
  return uint32_t(ToByte(linear.r)) | uint32_t(ToByte(linear.g)) << 8 | uint32_t(ToByte(linear.b)) << 16 |
         uint32_t(ToByte(linear.a)) << 24;
}
}  // namespace Frame

void GameRenderer::RenderLogoScreen() {
  Frame::Trace("RenderLogoScreen");
  // The movie and its texture on first use; a movie that did not open
  // leaves no texture and shows the clear colour only.
  if (!state->logoMovie) {
    state->logoMovie = new MoviePlayer;
    state->logoNextFrameTime = 0;
    state->logoTexture = 0;
    if (state->logoMovie->Load(kLogoMovie) == 0 && state->logoMovie->GetWidth() > 0 && state->logoMovie->GetHeight() > 0) {
      state->logoTexture = g_TextureManager.CreateTexture("initial_logo_anim", state->logoMovie->GetWidth(),
                                                   state->logoMovie->GetHeight(), 1, TEXFMT_SRGB8, 0, false, nullptr, 0);
      g_TextureManager.SetWrapMode(state->logoTexture, TEXWRAP_CLAMP_TO_EDGE, TEXWRAP_CLAMP_TO_EDGE, 0);
    }
  }
  const int32_t w = state->logoTexture ? state->logoMovie->GetWidth() : 0, h = state->logoTexture ? state->logoMovie->GetHeight() : 0;
  // The next picture when its time has come; frames keep the size of the
  // load, which is the texture's.
  const uint32_t now = uint32_t(sceneSource.clientTimeMs);
  if (state->logoTexture && now >= state->logoNextFrameTime) {
    int32_t duration = 0;
    if (const uint8_t* pixels = state->logoMovie->DecodeNextFrame(false, &duration))
      g_TextureManager.UploadLevel(state->logoTexture, 0, pixels);
    state->logoNextFrameTime = now + uint32_t(duration > 0 ? duration : 0);
  }
  // The movie fitted into the viewport, drawn in pixels.
  const Frame::sRect fit = Frame::FitMovie(w, h, viewport);
  Matrix4 projection;
  projection.SetOrtho(float(viewport[0]), float(viewport[2]), float(viewport[1]), float(viewport[3]), -1.0f, 1.0f);
  g_Render2DProjection = projection;
  g_Render2DView.SetIdentity();
  g_Render2DModel.SetIdentity();
  ClearStartScreen();
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  if (fit.width <= 0 || fit.height <= 0) return;
  // Rows run top to bottom in the movie: v flipped.
  sQuadVertex quad[4];
  SetQuad(quad, float(fit.x), float(fit.y), float(fit.x + fit.width), float(fit.y + fit.height), 0.0f, 1.0f, 1.0f,
          0.0f, 0xFFFFFFFFu);
  Render2D::DrawQuad(quad, GLNameOf(state->logoTexture), -1);
}

void GameRenderer::RenderLoadingScreen() {
  Frame::Trace("RenderLoadingScreen");
  ClearStartScreen();
  int32_t cw = 0, ch = 0;
  if (!Frame::LoadingCanvas(viewport[2], viewport[3], &cw, &ch)) return;
  const uint32_t text = GUITexture(kLoadingText);
  g_TextureManager.SetWrapMode(text, TEXWRAP_CLAMP_TO_EDGE, TEXWRAP_CLAMP_TO_EDGE, 0);
  const uint32_t background = GUITexture(kLoadingBackground);
  g_TextureManager.SetWrapMode(background, TEXWRAP_REPEAT, TEXWRAP_CLAMP_TO_EDGE, 0);
  Matrix4 projection;
  projection.SetOrtho(-float(cw) * 0.5f, float(cw) * 0.5f, -float(ch) * 0.5f, float(ch) * 0.5f, -1.0f, 1.0f);
  g_Render2DProjection = projection;
  g_Render2DView.SetIdentity();
  g_Render2DModel.SetIdentity();
  // The background multiplies the cleared colour.
  sQuadVertex quad[4];
  SetQuad(quad, -3840.0f, -960.0f, 3840.0f, 960.0f, 0.0f, 0.0f, 3.0f, 1.0f, 0x42FFFFFFu);
  Render::SetBlend(true, BLEND_DST_COLOR, BLEND_ZERO);
  Render2D::DrawQuad(quad, GLNameOf(background), -1);
  // The text, left-aligned at x 860 and centred on y -550.
  const sTexture& t = g_TextureManager.GetTexture(text);
  const float halfHeight = float(t.height) * 0.5f;
  SetQuad(quad, 860.0f, -550.0f - halfHeight, 860.0f + float(t.width), -550.0f + halfHeight, 0.0f, 0.0f, 1.0f,
          1.0f, 0xFFFFFFFFu);
  Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  Render2D::DrawQuad(quad, GLNameOf(text), -1);
}
