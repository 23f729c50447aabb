#include "client/standins/gamerenderer_standin.h"

#include "client/render/render2d.h"
#include "client/standins/standin_journal.h"

GameRenderer* g_GameRenderer = nullptr;

GameRenderer::GameRenderer() { Standin_Record("GameRenderer::GameRenderer"); }
GameRenderer::~GameRenderer() {
  Standin_Record("GameRenderer::~GameRenderer");
  Render2D::ReleasePersistantResources();
}
// The real set-up makes the 2D resources too; menus and text need them first.
void GameRenderer::Init() {
  Standin_Record("GameRenderer::Init");
  Render2D::InitPersistantResources();
}
void GameRenderer::OnMapLoaded(const Camera&, Map*) { Standin_Record("GameRenderer::OnMapLoaded"); }
void GameRenderer::ClearMapLists() {
  Standin_Record("GameRenderer::ClearMapLists");
  noiseCircles.Clear();
}
void GameRenderer::SetUnblendedInstanceFlag(int32_t slot, uint32_t flag) {
  Standin_Record("GameRenderer::SetUnblendedInstanceFlag %d %u", slot, flag);
}
void GameRenderer::Render(const int32_t*, const Camera&) { ++framesRendered; }
void GameRenderer::RenderHUD(const int32_t*, const Camera&) {}

namespace Game {
void LoadFramebuffers() { Standin_Record("Game::LoadFramebuffers"); }
}  // namespace Game
