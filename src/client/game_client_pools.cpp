// The client's entry points to the renderer's effect pools.
#include "client/game_client.h"
#include "client/scene/gamerenderer.h"

// The result is null while no renderer exists, so callers must check it before use.
RenderFX* GameClient::CreateRenderFX() { return g_GameRenderer ? g_GameRenderer->effects.CreateRenderFX() : nullptr; }

// Without a renderer nothing is created and the handle is 0; the two calls below then do nothing.
uint32_t GameClient::CreateParticles(const sParticleTemplate* particles) {
  return g_GameRenderer ? g_GameRenderer->effects.CreateParticles(particles) : 0;
}

void GameClient::SpawnParticlesAt(const sParticleTemplate* particles, float x, float y, float z, const float r[9]) {
  if (g_GameRenderer) g_GameRenderer->effects.SpawnParticlesAt(particles, x, y, z, r);
}

void GameClient::ReleaseParticles(uint32_t handle) {
  if (g_GameRenderer) g_GameRenderer->effects.ReleaseParticles(handle);
}
