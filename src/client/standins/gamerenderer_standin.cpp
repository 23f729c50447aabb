/*
 * Reduces the scene to a cleared window with the GUI on top: Render clears and counts the frame,
 * and RenderHUD sets the 2D state and draws the GUI items. Init makes the 2D resources and the
 * white texture, and the destructor releases both.
 */
#include "client/standins/gamerenderer_standin.h"

#include "client/game_client.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/texturemanagerimpl.h"
#include "client/standins/standin_journal.h"
#include "common/kernel/os.h"

GameRenderer* g_GameRenderer = nullptr;

GameRenderer::GameRenderer() { Standin_Record("GameRenderer::GameRenderer"); }
GameRenderer::~GameRenderer() {
  Standin_Record("GameRenderer::~GameRenderer");
  g_TextureManager.Release(whiteTexture);
  Render2D::ReleasePersistantResources();
}
// The real set-up makes the 2D resources too; menus and text need them first.
void GameRenderer::Init() {
  Standin_Record("GameRenderer::Init");
  Render2D::InitPersistantResources();
  // A handle of 0 means not loaded yet, so a repeated Init does not load the texture again.
  if (!whiteTexture) whiteTexture = g_TextureManager.Load("data/textures/gui/white.tga", true);
}
void GameRenderer::OnMapLoaded(const Camera&, Map*) { Standin_Record("GameRenderer::OnMapLoaded"); }
void GameRenderer::ClearMapLists() {
  Standin_Record("GameRenderer::ClearMapLists");
  noiseCircles.Clear();
}
void GameRenderer::SetUnblendedInstanceFlag(int32_t slot, uint32_t flag) {
  Standin_Record("GameRenderer::SetUnblendedInstanceFlag %d %u", slot, flag);
}
// No world yet: the window is cleared, so the HUD draws on a fresh picture.
void GameRenderer::Render(const int32_t*, const Camera&) {
  Render::Clear(1 | 2 | 4, 0);
  ++framesRendered;
}
void GameRenderer::RenderHUD(const int32_t viewport[4], const Camera& camera) {
  if (!g_GameClient || g_GameClient->GetState() < GAMECLIENT_STATE_MENUS) return;
  // Only the address is kept, so the camera must outlive every use of hudCamera.
  hudCamera = &camera;
  for (int32_t i = 0; i < 4; ++i) hudViewport[i] = viewport[i];
  Render::SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  // With depth test and depth writes off, GUI items cover each other purely in the order they are
  // drawn.
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(false);
  Render::SetCulling(false, 0);  // back faces
  Render::SetStencilTest(false);
  // The 2D matrices are globals, so they must be set before DrawGUIItems runs.
  g_Render2DProjection = camera.projection;
  g_Render2DModel.SetIdentity();
  g_Render2DView = camera.view;
  DrawGUIItems();
  // Microseconds divided by 1000 give milliseconds; the cast to 32 bits makes the value wrap after
  // about 49.7 days.
  Render2D::PurgeTextCache(uint32_t(OS_GetTimeMicroseconds() / 1000u));
}

namespace Game {
void LoadFramebuffers() { Standin_Record("Game::LoadFramebuffers"); }
}  // namespace Game
