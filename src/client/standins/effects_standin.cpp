#include "client/standins/effects_standin.h"

#include "client/game_client.h"
#include "client/scene/gamerenderer.h"
#include "client/standins/standin_journal.h"

// Particle systems run on the game step; the line history waits for its owner.
void GameClient_UpdateEffects(GameClient*, int32_t ms) {
  if (g_GameRenderer) g_GameRenderer->effects.UpdateParticleSystems(float(ms) * 0.001f, float(ms) * 0.001f);
}

void GameClient::Net_DrawingReceived(BitPacker* in) {
  const int32_t sender = int32_t(in->ReadBits(8));
  Standin_Record("GameClient::Net_DrawingReceived %d", sender);
}
void GameClient_CreateLineHistoryBuffers() { Standin_Record("GameClient_CreateLineHistoryBuffers"); }
