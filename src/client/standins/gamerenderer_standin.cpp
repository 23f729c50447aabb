#include "client/standins/gamerenderer_standin.h"

#include "client/standins/standin_journal.h"

GameRenderer* g_GameRenderer = nullptr;

GameRenderer::GameRenderer() { Standin_Record("GameRenderer::GameRenderer"); }
GameRenderer::~GameRenderer() { Standin_Record("GameRenderer::~GameRenderer"); }
void GameRenderer::Init() { Standin_Record("GameRenderer::Init"); }
void GameRenderer::Render(const int32_t*, const Camera&) { ++framesRendered; }
void GameRenderer::RenderHUD(const int32_t*, const Camera&) {}

namespace Game {
void LoadFramebuffers() { Standin_Record("Game::LoadFramebuffers"); }
}  // namespace Game
