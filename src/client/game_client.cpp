#include "client/game_client.h"

#include "common/collisionworld/collisionworld.h"
#include "common/kernel/analytics.h"
#include "common/kernel/globals.h"
#include "common/kernel/inputqueue.h"
#include "common/kernel/os_window.h"
#include "common/kernel/options.h"
#include "common/kernel/os_crash.h"
#include "common/kernel/tuningtool.h"

GameClient* g_GameClient = nullptr;

namespace {
// This frame's window input, published while the window layer pumps into it.
InputQueue g_FrameInput;
// Read inside the crash handler: plain loads only.
void CrashState(int* clientState, int* gameState, int* editorOpen) {
  const GameClient* client = g_GameClient;
  *clientState = client ? static_cast<int>(client->GetState()) : -1;
  *gameState = client ? static_cast<int>(client->runState) : -1;
  *editorOpen = 0;
}
}  // namespace

GameClient::GameClient() {
  // The client's world answers queries only.
  collisionWorld = new CollisionWorld(false);
  collisionWorld->Init();
  TTBranch* config = TT_ADD_BRANCH("Config", nullptr, "", nullptr, nullptr);
  TuningTool_RegisterInt(&g_ClientFPS, 1, 500, config, "", "Client FPS");
  OS_SetCrashStateHook(CrashState);
  // Usage events go only to the collector the options name; none by default.
  Analytics::Init(g_Options.analyticsHost, g_Options.analyticsTid, g_Options.uid);
  Analytics::SendNamedEvent("game_start");
  if (g_DevMode) TTDialogShow();
}

GameClient::~GameClient() {
  Analytics::Shutdown();
  OS_SetCrashStateHook(nullptr);
}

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
  Analytics::Update();
}

void GameClient::Init() {
  REFRESH_TT_WINDOW();
  state_ = GAMECLIENT_STATE_MENUS;
}

BitPacker* GameClient::Net_QueueMessage(bool, int32_t, uint32_t, void*, int32_t) { return nullptr; }

void GameClient::Net_OnRawMessageReceived(uint64_t, const void*, int32_t) {}
