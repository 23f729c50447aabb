// The player's commands to the server: pause and resume, go-codes, the
// sniper's shot and the deploy spots. Screens and input call these rather
// than writing commands or entity events themselves.
#include "client/game_client.h"

#include "client/clientsound.h"
#include "client/entities/actionwp_client.h"
#include "client/entities/deployslot_client.h"
#include "client/entities/human_client.h"
#include "client/entities/sniperposition_client.h"
#include "client/gui/screens/gamegui.h"
#include "client/roster.h"
#include "common/gameplay/loadout.h"
#include "services/chroma.h"
#include "core/networkprotocol/bitpacker.h"

namespace {
constexpr float kPauseSoundVolume = 0.5f;
constexpr int32_t kShotPending = 999999999;
// The pause flash starts on the space bar (row 5, column 7 of the key grid).
constexpr uint32_t kPauseFlashCentre = 7u | (5u << 8);
}  // namespace

void GameClient::TogglePause() {
  const int32_t index = connection.ownPlayerIndex & 3;
  if (gameFlags & (uint32_t(GAMEFLAG_DEPLOY) << index)) {
    Net_QueueMessage(true, CCMD_DEPLOY_DONE, kAllClients, nullptr, 0);
    for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next)
      if (n->owner->controllerMask == kAllClients && n->owner->mainPath.Count() > 0) n->owner->ClearPlannedPath();
    if (g_GameGUI) g_GameGUI->GatherDeployment();
    return;
  }
  const bool paused = (gameFlags & (uint32_t(GAMEFLAG_PAUSE) << index)) != 0;
  if (paused && IsWaitingForOthersToDeploy()) {
    // The server would drop the resume: no unpause sound, no flash. The HUD
    // says what he waits for.
    Client_PlaySound("gui_disabled");
    return;
  }
  Client_PlaySound(paused ? "gui_game_unpause" : "gui_game_pause", 0, kPauseSoundVolume);
  Net_QueueMessage(true, paused ? CCMD_RESUME : CCMD_PAUSE, kAllClients, nullptr, 0)->WriteBit(true);
  if (g_GameGUI && g_GameGUI->GetLightingScene() == 2)
    g_ChromaState.StartFlash(0.0f, 0.5f, 1.0f, kPauseFlashCentre, false);
  else
    g_ChromaState.StartFlash(1.0f, 0.4f, 0.0f, kPauseFlashCentre, false);
}

void GameClient::Net_SendPause(bool flag) {
  Net_QueueMessage(true, CCMD_PAUSE, kAllClients, nullptr, 0)->WriteBit(flag);
}

void GameClient::Net_SendResume(bool flag) {
  Net_QueueMessage(true, CCMD_RESUME, kAllClients, nullptr, 0)->WriteBit(flag);
}

void GameClient::GoCode(int32_t code) {
  bool used = false;
  for (LinkedList<ActionWP_Client>* n = LinkedList<ActionWP_Client>::ClassList().first; n && !used;
       n = n->next)
    used = n->owner->action.goCode == code;
  if (!used) return;
  // One press: the game runs on, the commander calls the code, the server hears it.
  Net_SendResume(true);
  PlayGoCode(code, false);
  Net_SendGoCode(code);
}

void GameClient::Net_SendGoCode(int32_t code) {
  Net_QueueMessage(true, CCMD_GOCODE, kAllClients, nullptr, 0)->WriteBits(code, 8);
}

void PlayGoCode(int32_t code, bool send) {
  static const char* const kLines[4] = {"vox_cmdr_alpha", "vox_cmdr_bravo", "vox_cmdr_charlie",
                                        "vox_cmdr_delta"};
  if (code >= 1 && code <= 4)
    Client_PlaySound(kLines[code - 1]);
  if (send && g_GameClient) g_GameClient->Net_SendGoCode(code);
}

void GameClient::FireSniper() {
  SniperPosition_Client* sniper = LinkedList<SniperPosition_Client>::ClassList().FirstOwner();
  if (!sniper) return;
  Net_SendResume(true);
  const int64_t sinceAim = int64_t(gameTime) - sniper->aimStart;
  if (gameTime < sniper->reloadEnd || sinceAim < sniper->minAimTime || sniper->held) {
    sniper->PlayVox("VOX_SNIPER_NOTRDY");
    return;
  }
  // A shot is pending until the shot event gives the real time.
  sniper->aimStart = kShotPending;
  sniper->Net_BeginReliableEvent(ENTITYEVENT_SNIPER_FIRE, kAllClients);
}

void GameClient::AssignDeploySlot(DeploySlot_Client* spot, const sTrooper& trooper, const sTrooperLoadout& loadout) {
  if (!spot) return;
  // The server makes the trooper from his unit and class.
  BitPacker* out = spot->Net_BeginReliableEvent(ENTITYEVENT_DEPLOY_ASSIGN, kAllClients);
  out->WriteBits(int32_t(trooper.unit.hash), 32);
  out->WriteBits(int32_t(trooper.className.hash), 32);
  Gameplay_WriteLoadout(out, loadout);
}

void GameClient::UnassignDeploySlot(DeploySlot_Client* spot) {
  if (spot) spot->Net_BeginReliableEvent(ENTITYEVENT_DEPLOY_UNASSIGN, kAllClients);
}
