#include "client/standins/effects_standin.h"

#include "client/game_client.h"
#include "client/standins/standin_journal.h"

void GameClient_UpdateEffects(GameClient*, int32_t) {}

// The effect pools: a particle system is a number that nothing draws.
uint32_t GameClient::CreateParticles(const sParticleTemplate*) { return ++particleHandles; }
void GameClient::ReleaseParticles(uint32_t) {}

void GameClient::Net_DrawingReceived(BitPacker* in) {
  const int32_t sender = int32_t(in->ReadBits(8));
  Standin_Record("GameClient::Net_DrawingReceived %d", sender);
}
void GameClient_CreateLineHistoryBuffers() { Standin_Record("GameClient_CreateLineHistoryBuffers"); }
