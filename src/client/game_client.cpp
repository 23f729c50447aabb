#include "client/game_client.h"

#include "common/game_common/standins.h"
#include "common/kernel/globals.h"
#include "common/kernel/inputqueue.h"
#include "common/kernel/os_window.h"

GameClient* g_GameClient = nullptr;

namespace {
// This frame's window input, published while the window layer pumps into it.
InputQueue g_FrameInput;
}  // namespace

GameClient::GameClient() {
  TTBranch* config = TT_ADD_BRANCH("Config", nullptr, "", nullptr, nullptr);
  TuningTool_RegisterInt(&g_ClientFPS, 1, 500, config, "", "Client FPS");
}

GameClient::~GameClient() = default;

void GameClient::Update(uint64_t) {
  g_FrameInput.Clear();
  OS_PumpEvents(&g_FrameInput);
  g_FrameInput.ProcessEvents();

  switch (state_) {
    case GAMECLIENT_STATE_LOGO:
      // Leaves the logo at the end of this frame; the frame loop then loads
      // the shared data once, before the next update runs Init.
      state_ = GAMECLIENT_STATE_INIT;
      break;
    case GAMECLIENT_STATE_INIT:
      Init();
      break;
    default:
      break;
  }
}

void GameClient::Init() { state_ = GAMECLIENT_STATE_MENUS; }

BitPacker* GameClient::Net_QueueMessage(bool, int32_t, uint32_t, void*, int32_t) { return nullptr; }

void GameClient::Net_OnRawMessageReceived(uint64_t, const void*, int32_t) {}
