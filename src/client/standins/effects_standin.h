#pragma once
// STAND-IN for the client's effects, line history and co-op drawing until they land.
#include <cstdint>

// A fading copy of an edited path or of a co-op drawing.
struct sLineHistory {
  int32_t startTime = 0;
  int32_t points = 0;
};

class GameClient;
// The in-map effects step: particle systems and the line history.
void GameClient_UpdateEffects(GameClient* client, int32_t ms);
// The line-history vertex buffers, made where they do not exist yet.
void GameClient_CreateLineHistoryBuffers();
