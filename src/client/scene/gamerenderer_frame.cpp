// One frame of the game world: what to draw by client state, then for a
// running map the passes in their fixed order, each in its GPU scope, and the
// one road that brings the scene to the window (scene copy, FXAA or the
// multisampled window itself, or the pause effect over any of them).
#include "client/render/gltable.h"

#include <cstdio>

#include "client/game_client.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_frame.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/editing.h"
#include "client/scene/modelviewer.h"
#include "client/scene/passes/pass_support.h"
#include "core/options.h"
#include "services/profiler.h"

bool GameRenderer_PushFrameBuffer(uint32_t framebuffer) {
  const int32_t before = g_FrameBuffers.top;
  Render::PushFrameBuffer(framebuffer);
  return g_FrameBuffers.top > before;
}

namespace Frame {
TraceFn g_Trace = nullptr;

float PauseStrength(uint32_t now, uint32_t start) {
  const float elapsed = float(int64_t(now) - int64_t(start));
  const float s = elapsed * 0.010000001f;
  if (!(s > 0.0f)) return 0.0f;
  return s > 1.0f ? 1.0f : s;
}

eRoad RoadOf(int32_t antialiasing) {
  if (antialiasing == 1) return ROAD_FXAA;
  if (antialiasing >= 2 && antialiasing <= 4) return ROAD_MSAA;
  return ROAD_COPY;
}

int32_t SceneScaleOf(int32_t antialiasing, int32_t renderScale) {
  if (RoadOf(antialiasing) != ROAD_COPY) return 100;
  return renderScale < 25 ? 25 : (renderScale > 100 ? 100 : renderScale);
}
}  // namespace Frame

void GameRenderer::SceneViewport(const int32_t window[4], int32_t out[4]) const {
  for (int32_t i = 0; i < 4; ++i) out[i] = sceneScale >= 100 ? window[i] : window[i] * sceneScale / 100;
  if (out[2] < 1) out[2] = 1;
  if (out[3] < 1) out[3] = 1;
}

namespace {
// A GPU profiler scope, also seen by the frame's trace.
class Scope {
 public:
  explicit Scope(const char* name) : name_(name) {
    Profiler_BeginGPUTimer(name);
    TraceScope('+');
  }
  ~Scope() {
    Profiler_EndGPUTimer(name_);
    TraceScope('-');
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  void TraceScope(char sign) const {
    if (!Frame::g_Trace) return;
    char text[64];
    snprintf(text, sizeof(text), "%c%s", sign, name_);
    Frame::g_Trace(text);
  }
  const char* name_;
};

// A program that failed to build skips its pass instead of drawing with the
// default program.
using Pass::Program;
using Pass::Uniform1;
using Pass::Uniform2;
using Pass::Uniform4;

// 1 / width, 1 / height of the framebuffer on top; 0 for an empty one.
void SetRCPFrame(const sShaderProgram& p) {
  const sFrameBuffer* top = Render::GetTopFrameBuffer();
  const float w = top && top->width > 0 ? 1.0f / float(top->width) : 0.0f;
  const float h = top && top->height > 0 ? 1.0f / float(top->height) : 0.0f;
  Uniform2(p, "RCPFrame", w, h);
}

// One attribute-less triangle over the whole target (the vertex stage makes it).
void DrawFullscreenTriangle() {
  const sVertexLayout none = {};
  Render::DrawClientArrays(none, nullptr, 3, PRIM_TRIANGLES);
}

// Composition passes draw unblended without depth.
void FullscreenState() {
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(false);
}

bool Push(uint32_t framebuffer) { return GameRenderer_PushFrameBuffer(framebuffer); }

// Polygon mode and alpha-to-coverage are set only here: remembered, so an
// unchanged value costs no GL call (-1: not known yet).
int32_t g_PolygonMode = -1;
int32_t g_AlphaToCoverage = -1;
void SetPolygonMode(bool lines) {
  const int32_t mode = lines ? GL_LINE : GL_FILL;
  if (mode == g_PolygonMode || !g_GL.glPolygonMode) return;
  g_PolygonMode = mode;
  g_GL.glPolygonMode(GL_FRONT_AND_BACK, GLenum(mode));
}
void AlphaToCoverageOff() {
  if (g_AlphaToCoverage == 0) return;
  g_AlphaToCoverage = 0;
  g_GL.glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
}

// The level-of-detail bias of every unit, sent only when it changes.
float g_AppliedMipmapBias = 0.0f;
void ApplyMipmapBias(SceneRenderer& r, float bias) {
  if (bias == g_AppliedMipmapBias) return;
  g_AppliedMipmapBias = bias;
  r.SetMipmapBias(bias);
}
}  // namespace

void GameRenderer_ForgetFrameGLState() {
  g_PolygonMode = -1;
  g_AlphaToCoverage = -1;
  g_AppliedMipmapBias = 0.0f;
}

// ---------------------------------------------------------------------------
// The frame

void GameRenderer::Render(const int32_t frameViewport[4], const Camera& view) {
  // The camera and viewport of this frame.
  camera = view;
  for (int32_t i = 0; i < 4; ++i) viewport[i] = frameViewport[i];
  Render::SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  ++framesRendered;
  RefreshSceneSource();
  const sSceneSource& source = sceneSource;
  // What to draw.
  if (source.clientFlags & GAMECLIENT_MODEL_VIEWER) {
    Frame::Trace("ModelViewer::Render");
    ModelViewer::Render();
    return;
  }
  if (source.clientState == GAMECLIENT_STATE_LOGO) {
    RenderLogoScreen();
    return;
  }
  if (source.clientState == GAMECLIENT_STATE_INIT) {
    RenderLoadingScreen();
    return;
  }
  if (source.clientState == GAMECLIENT_STATE_IN_MAP) EnsureSceneTargets();
  // Nothing to divide by in an empty viewport.
  if (source.clientState != GAMECLIENT_STATE_IN_MAP || viewport[2] <= 0 || viewport[3] <= 0) {
    Render::Clear(1 | 2 | 4, 0);
    return;
  }
  // The scene draws into its targets at their size; the window's viewport
  // comes back for the composition.
  int32_t window[4];
  for (int32_t i = 0; i < 4; ++i) window[i] = viewport[i];
  SceneViewport(window, viewport);
  const bool scaled = sceneScale < 100;
  auto windowViewport = [&] {
    for (int32_t i = 0; i < 4; ++i) viewport[i] = window[i];
    Render::SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  };
  Render::SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  // 2D drawing happens in world space during the frame.
  g_Render2DProjection = camera.projection;
  g_Render2DModel.SetIdentity();
  g_Render2DView = camera.view;
  // GPU timings and the zoom of this camera height.
  g_GPUProfilingEnabled = gpuTimingsMode != 0;
  zoomFactor = ZoomFactorForHeight(camera.position.y);
  Scope frame("frame");
  state->currentSceneTexture = 0;
  // Lights: point-light shadows and the clusters.
  {
    Scope lights("lights");
    if (HaveShadowLightsChanged()) UpdatePointLightShadows();
    BuildLightClusters(HaveLightsChanged(), HaveDecalsChanged());
  }
  // Scene textures, the shadow camera and the outlines.
  BindSceneTextures();
  UpdateShadowCamera();
  RenderOutlines();
  // The static ground-occlusion casters once after a map load.
  if (rebuildStaticOccluders) {
    rebuildStaticOccluders = false;
    BuildRenderLists(false, 0, 1, false);
    RenderGOSSAO(1);
  }
  // Render lists, then the ground occlusion.
  const bool editor = Editing::IsOpen();
  BuildRenderLists(true, 3, editor ? 3 : 2, true);
  {
    Scope gossao("gossao");
    RenderGOSSAO(editor ? 3 : 2);
  }
  // Occlusion alone, or no entities: the terrain is all there is.
  if (gossaoShowOnly || !drawEntities) {
    // Straight into the window, at its size.
    windowViewport();
    Render::Clear(1 | 2 | 4, 0);
    RenderTerrain();
    return;
  }
  // The shadow map, ground bounce in the editor, fog of war.
  RenderShadowMap();
  if (editor) RenderTerrainBounce(false);
  {
    Scope fog("fog of war");
    RenderFogOfWar();
  }
  // Multisampling draws the scene straight into the window.
  const Frame::eRoad road = Frame::RoadOf(g_Options.antialiasing);
  const bool msaa = road == Frame::ROAD_MSAA;
  bool screenPushed = false;
  // The editor's view leaves room for its panels: the window round it is
  // cleared, so that no earlier picture (the list a panel has replaced, the
  // screen the editor was opened from) shows through their backgrounds.
  if (editor && !msaa) Render::Clear(1, 0);
  if (!msaa) {
    screenPushed = Push(state->screenColorFB);
    Frame::Trace("push screen");
  }
  // The scene target, cleared.
  Render::Clear(1 | 2 | 4, 0);
  Render::SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  SetPolygonMode(wireframe);
  // Solid entities, then depth and stencil resolved for the passes that read them.
  RenderSolidEntities();
  if (msaa) {
    Scope resolve("MSAA resolve d+s");
    Render::BlitFramebuffer(0, state->screenColorFB, 2 | 4);
  }
  // The main scene and the debug views over it.
  RenderMainScene();
  DrawHumanSkeletons();
  DrawPathfinderDebugTexture();
  DrawInvestigationDebugTexture();
  DrawWaypointPaths();
  DrawCollisionDebug();
  DrawLightClusterDebug();
  DrawDebugPlots();
  RenderStencilDebug();
  // The scene ends in its colour texture: resolved from MSAA, or its target popped.
  SetPolygonMode(false);
  if (msaa) {
    Scope resolve("MSAA resolve color");
    Render::BlitFramebuffer(0, state->screenColorFB, 1);
  } else if (screenPushed) {
    Render::PopFrameBuffer();
  }
  state->currentSceneTexture = state->screenColorTexture;
  // The scene's targets are laid out as the window, at their scale, with the
  // view in its place: a full-screen pass maps a whole target onto the whole
  // window, clipped to the view (the editor's view leaves room for its panels).
  const sFrameBuffer* top = Render::GetTopFrameBuffer();
  const int32_t whole[4] = {0, 0, top && top->width > 0 ? top->width : window[0] + window[2],
                            top && top->height > 0 ? top->height : window[1] + window[3]};
  for (int32_t i = 0; i < 4; ++i) viewport[i] = whole[i];
  Render::SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  g_GL.glEnable(GL_SCISSOR_TEST);
  g_GL.glScissor(window[0], window[1], window[2], window[3]);
  auto composed = [&] {
    g_GL.glDisable(GL_SCISSOR_TEST);
    windowViewport();
  };
  // A modal GUI item over the game shows the blurred scene instead, over the
  // whole window (its passes go through smaller targets: nothing is clipped).
  // The editor's boxes (where a save went, the question before leaving) keep
  // its map as drawn: the map is what is being edited.
  if (!editor && g_GameGUI && g_GameGUI->IsKeyboardCaptured()) {
    Scope blur("fullscreen blur");
    g_GL.glDisable(GL_SCISSOR_TEST);
    RenderPauseBlur();
    composed();
    return;
  }
  // FXAA, into the pause copy while the pause effect runs.
  const bool pause = pauseEffect && IsPauseEffectActive();
  if (road == Frame::ROAD_FXAA) {
    const bool copyPushed = pause && Push(state->pauseScreenCopyFB);
    if (copyPushed) Frame::Trace("push pause copy");
    ApplyFXAA();
    if (copyPushed) {
      Render::PopFrameBuffer();
      state->currentSceneTexture = state->pauseScreenCopyTexture;
    }
  }
  RenderPauseEffect();
  // No anti-aliasing: the scene copied to the window.
  if (road == Frame::ROAD_COPY && !pause) {
    FullscreenState();
    Scope copy("scene copy");
    CopyToScreen(state->currentSceneTexture);
  }
  composed();
  // Text at the window's own pixels, not stretched with the scene.
  if (scaled) RenderWorldLabels();
  Render::SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  {
    Scope distort("particles (distort)");
    if (g_Options.vfxQuality > 0) RenderParticles(true);
  }
}

void GameRenderer::RenderSolidEntities() {
  {
    Scope solid("entities (solid)");
    ApplyMipmapBias(SceneRenderer_Get(*this), showMipLevels ? 0.0f : mipmapBias);
    Render::SetDepthTest(true);
    Render::SetDepthFunc(FUNC_LESS);
    Render::SetDepthWrite(true);
    Render::SetCulling(true, 0);
    Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
    Render::SetStencilTest(false);
    Render::SetStencilMask(0xFFFF);
    Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_REPLACE);
    DrawRenderList(camera, RENDERLIST_SOLID);
    Render::SetStencilTest(false);
    AlphaToCoverageOff();
  }
  DrawEditorWalls();
  if (!viewerScene) RenderTerrain();
  ApplyMipmapBias(SceneRenderer_Get(*this), 0.0f);
}

void GameRenderer::RenderMainScene() {
  // Linear depth for the passes that read it.
  if (g_Options.volumetricFog || g_Options.vfxQuality != 0 || g_Options.ssao != 0) {
    Scope linear("linearize depth");
    if (sShaderProgram* p = Program(state->linearizeDepthProgram)) {
      Render::UseProgram(p->glName);
      const float n = camera.zNear, f = camera.zFar;
      const float r = n != 0.0f ? f / n : 0.0f;
      Uniform4(*p, "zLinearConversion", (1.0f - r) * 0.5f, (1.0f + r) * 0.5f, 1.0f - r, r);
      Uniform1(*p, "nearPlane", n);
      Uniform1(*p, "farPlane", f);
      g_TextureManager.Bind(state->screenDepthTexture, 0);
      const bool pushed = Push(state->screenLinearDepthFB);
      FullscreenState();
      Render::SetStencilTest(false);
      DrawFullscreenTriangle();
      if (pushed) Render::PopFrameBuffer();
      Render::SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    }
  }
  {
    Scope ssao("ssao");
    if (!viewerScene) RenderSSAO();
  }
  g_TextureManager.Bind(state->screenLinearDepthTex, 3);
  {
    Scope blend("entities (blend)");
    ApplyMipmapBias(SceneRenderer_Get(*this), showMipLevels ? 0.0f : mipmapBias);
    Render::SetDepthTest(true);
    Render::SetDepthFunc(FUNC_LEQUAL);
    Render::SetDepthWrite(false);
    Render::SetStencilTest(false);
    Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
    DrawRenderList(camera, RENDERLIST_BLENDED);
    AlphaToCoverageOff();
    DrawFadingHumans();
  }
  {
    Scope items("entities (2D)");
    Render::SetStencilTest(false);
    Render::SetCulling(false, 0);
    RenderItems_Draw();
    Render::SetCulling(true, 0);
  }
  // The model viewer's scene has none of the map's own layers.
  if (viewerScene) return;
  {
    Scope fov("fov");
    RenderFieldOfView();
  }
  {
    Scope highlights("area highlights");
    RenderAreaHighlights();
  }
  RenderRings();
  ApplyMipmapBias(SceneRenderer_Get(*this), 0.0f);
  {
    Scope fog("height fog");
    RenderHeightFog();
  }
  {
    Scope particles("particles");
    RenderParticles(false);
  }
  {
    Scope path("path");
    RenderPlannedPaths();
  }
  RenderSniperOverwatch();
  DrawSelectedViewArea();
  if (sceneScale >= 100) RenderWorldLabels();
}

// ---------------------------------------------------------------------------
// Composition

void GameRenderer::CopyToScreen(uint32_t texture) {
  Frame::Trace("CopyToScreen");
  sShaderProgram* p = Program(state->fullscreenTexturedProgram);
  if (!p) return;
  Render::UseProgram(p->glName);
  g_TextureManager.Bind(texture, 0);
  DrawFullscreenTriangle();
}

void GameRenderer::ApplyFXAA() {
  Scope fxaa("fxaa");
  FullscreenState();
  sShaderProgram* luma = Program(state->rgblProgram);
  sShaderProgram* edges = Program(state->fxaaProgram);
  if (!luma || !edges) return;
  // Colour with its luma in alpha.
  const bool pushed = Push(state->screenColorLumaFB);
  Render::UseProgram(luma->glName);
  SetRCPFrame(*luma);
  g_TextureManager.Bind(state->currentSceneTexture, 0);
  DrawFullscreenTriangle();
  if (pushed) Render::PopFrameBuffer();
  // The smoothed picture into the framebuffer on top.
  Render::UseProgram(edges->glName);
  SetRCPFrame(*edges);
  g_TextureManager.Bind(state->screenColorLumaTexture, 0);
  DrawFullscreenTriangle();
}

bool GameRenderer::IsPauseEffectActive() const {
  const uint32_t paused = uint32_t(GAMEFLAG_PAUSE) << (sceneSource.playerIndex & 3);
  // A deploying player is paused too, but the deploy screen shows him the
  // map to choose his spots on: in its colours, not greyed as a pause.
  const uint32_t deploying = uint32_t(GAMEFLAG_DEPLOY) << (sceneSource.playerIndex & 3);
  return (sceneSource.gameFlags & paused) != 0 && (sceneSource.gameFlags & deploying) == 0 && !Editing::IsOpen() &&
         g_Options.vfxQuality > 0;
}

void GameRenderer::RenderPauseEffect() {
  const uint32_t now = uint32_t(sceneSource.clientTimeMs);
  if (!pauseEffect || !IsPauseEffectActive()) {
    pauseStartTime = now;
    return;
  }
  Scope effect("pause effect");
  const float strength = Frame::PauseStrength(now, pauseStartTime);
  FullscreenState();
  sShaderProgram* p = Program(state->pauseScreenProgram);
  if (!p) return;
  Render::UseProgram(p->glName);
  Uniform1(*p, "inEffectStrength", strength);
  if (state->currentSceneTexture) g_TextureManager.SetFiltering(state->currentSceneTexture, TEXFILTER_LINEAR, TEXFILTER_LINEAR);
  g_TextureManager.Bind(state->currentSceneTexture, 0);
  g_TextureManager.Bind(state->distortNoiseTexture, 1);
  DrawFullscreenTriangle();
}

void GameRenderer::RenderStencilDebug() {
  if (stencilDebug < 0) return;
  Frame::Trace("RenderStencilDebug");
  if (!Program(state->colorProgram)) return;
  const uint32_t v = uint32_t(stencilDebug);
  Matrix4 projection;
  projection.m[10] = -1.0f;
  Render2D::UseProgramWithMatrices(state->colorProgram, projection, Matrix4(), Matrix4());
  Render::SetColorMask(true, true, true, true);
  Render::Clear(1, 0);
  Render::SetStencilTest(true);
  Render::SetStencilFunc(FUNC_EQUAL, int32_t(v), v ? v : 0xFFFFFFFFu);
  Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_KEEP);
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(false);
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  sQuadVertex quad[4];
  const float xy[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int32_t i = 0; i < 4; ++i) {
    quad[i].pos = Vector3(xy[i][0], xy[i][1], 0.0f);
    quad[i].uv = Vector2(0.0f, 0.0f);
    quad[i].color = 0xFF0000FFu;  // opaque red, red in the low byte
  }
  Render2D::DrawQuadVertices(quad);
  Render::SetStencilTest(false);
}

void GameRenderer::BlurPass(uint32_t source, uint32_t target, int32_t targetWidth, int32_t targetHeight) {
  const sTexture& s = g_TextureManager.GetTexture(source);
  const int32_t sw = s.width, sh = s.height;
  // Nothing to reduce below 4 pixels, nor a place to put it.
  if (sw < 4 || sh < 4 || targetWidth <= 0 || targetHeight <= 0) return;
  FullscreenState();
  sShaderProgram* p = Program(state->downscale4xProgram);
  if (!p) return;
  Matrix4 projection;
  const float rows[16] = {2.0f / float(targetWidth), 0, 0, -1, 0, 2.0f / float(targetHeight), 0, -1,
                          0, 0, -1, 0, 0, 0, 0, 1};
  for (int32_t i = 0; i < 16; ++i) projection.m[i] = rows[i];
  Render2D::UseProgramWithMatrices(state->downscale4xProgram, projection, Matrix4(), Matrix4());
  const int32_t minFilter = s.minFilter, magFilter = s.magFilter;
  g_TextureManager.SetFiltering(source, TEXFILTER_LINEAR, TEXFILTER_LINEAR);
  const float dx = 1.0f / float(sw), dy = 1.0f / float(sh);
  const float offsets[8] = {-dx, -dy, dx, -dy, -dx, dy, dx, dy};
  const int32_t at = p->GetUniformLocation("g_sampleOffsets[0]");
  if (at >= 0) g_GL.glUniform4fv(at, 2, offsets);
  const bool pushed = Push(target);
  g_TextureManager.Bind(source, 0);
  const float qw = float(sw / 4), qh = float(sh / 4);
  const float corners[4][4] = {{0, 0, 0, 0}, {qw, 0, 1, 0}, {qw, qh, 1, 1}, {0, qh, 0, 1}};
  sQuadVertex quad[4];
  for (int32_t i = 0; i < 4; ++i) {
    quad[i].pos = Vector3(corners[i][0], corners[i][1], 0.0f);
    quad[i].uv = Vector2(corners[i][2], corners[i][3]);
    quad[i].color = 0xFFFFFFFFu;
  }
  Render2D::DrawQuadVertices(quad);
  if (pushed) Render::PopFrameBuffer();
  g_TextureManager.SetFiltering(source, minFilter, magFilter);
}
