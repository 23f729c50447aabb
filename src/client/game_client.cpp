#include "client/game_client.h"

GameClient* g_GameClient = nullptr;

GameClient::GameClient() = default;
GameClient::~GameClient() = default;

void GameClient::Update(uint64_t) {
  // Logo, then init at the end of a frame; the frame loop loads the shared data
  // while the client is in its init state.
  if (state_ == GAMECLIENT_STATE_LOGO) state_ = GAMECLIENT_STATE_INIT;
  else if (state_ == GAMECLIENT_STATE_INIT) state_ = GAMECLIENT_STATE_MENUS;
}

BitPacker* GameClient::Net_QueueMessage(bool, int32_t, uint32_t, void*, int32_t) { return nullptr; }

void GameClient::Net_OnRawMessageReceived(uint64_t, const void*, int32_t) {}
