#include "server/game_server/game_server.h"

#include "common/collisionworld/collisionworld.h"

GameServer* g_GameServer = nullptr;
bool g_LocalServerActive = true;

GameServer::GameServer() {
  // The server's world simulates debris bodies.
  collisionWorld = new CollisionWorld(true);
  collisionWorld->Init();
}
GameServer::~GameServer() = default;

void GameServer::Update(uint64_t) {
  if (!g_LocalServerActive) return;
}

BitPacker* GameServer::Net_QueueMessage(bool, int32_t, uint32_t, void*, int32_t) { return nullptr; }

void GameServer::Net_OnRawMessageReceived(uint64_t, const void*, int32_t) {}
