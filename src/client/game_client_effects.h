#pragma once
// The client's effects: equipment FX spawned on the client, the in-map step
// of sprite effects and particle systems, the history of drawn lines and the
// co-op drawings other players send through the server.
#include <cstdint>

#include "core/maths.h"

class GameClient;
struct BitPacker;
struct VertexBuffer;

// A drawn line fading out: an edited path or a co-op drawing stroke.
struct sLineHistory {
  static constexpr int32_t kVertices = 1600;
  VertexBuffer* buffer = nullptr;  // owned, kVertices vertices
  int32_t vertexCount = 0;
  int32_t playerIndex = 0;
  int32_t time = 0;  // client time, ms
  uint8_t active = 0;  // a co-op stroke still being drawn
};

// Points of each player's co-op drawing (x, 0, z), for the whole process.
constexpr int32_t kDrawingPlayers = 4;
constexpr int32_t kDrawingPoints = 800;
extern Vector3 g_CoopDrawingPoints[kDrawingPlayers][kDrawingPoints];

// The in-map effect step, after the entities: gameMs of game time, frameMs of real time.
void GameClient_UpdateEffects(GameClient* client, int32_t gameMs, int32_t frameMs);
// Makes the line-history vertex buffers that do not exist yet; frees them all.
void GameClient_CreateLineHistoryBuffers(GameClient* client);
void GameClient_FreeLineHistoryBuffers(GameClient* client);

// One chunk of a co-op drawing as a client sends it (CCMD_RELAY_B): the end
// flag, else the offset of the first point and the points' x and z.
void Drawing_WriteChunk(BitPacker* out, bool end, uint32_t offset, const Vector3* points, int32_t count);
