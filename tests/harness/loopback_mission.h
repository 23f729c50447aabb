#pragma once
// The sample mission brought up on one process's server and client over the
// loop-back connection, as the benchmarks, the game's fuzz world and its seed
// recorder start it: the map asked for as the menus' start does, every deploy
// slot claimed by the local player, the deployment confirmed and the world
// let run. Each caller keeps its own frame, clock and limits. No test
// framework here: the benchmark and fuzz programs include it too.
#include <functional>
#include <string>

#include "client/entities/deployslot_client.h"
#include "client/game_client.h"
#include "client/roster.h"
#include "common/game_common/game_common.h"
#include "common/gameplay/loadout.h"
#include "server/game_server/game_server.h"

namespace loopback {

constexpr const char* kSampleMap = "data/maps/sample_house.xml";

// Frames, in the caller's own step, until the condition holds or the
// caller's limit runs out; whether it held.
using Until = std::function<bool(const std::function<bool()>& done)>;

// Asks the client for the map again, as the menus' start does, and waits
// until the client is in it (and, given the server, the server loaded it
// anew). The failure, or "" when the map runs.
inline std::string StartMap(GameClient* client, const GameServer* server, const Until& until,
                            const char* map = kSampleMap) {
  g_CurrentGame = client;
  client->currentMapIndex = client->FindMap(map);
  if (client->currentMapIndex < 0) return "no sample map";
  const uint16_t counter = server ? server->mapLoadCounter : 0;
  Game::RestartMap();
  if (!until([&] {
        return (!server || server->mapLoadCounter != counter) &&
               client->GetState() == GAMECLIENT_STATE_IN_MAP;
      }))
    return "the map did not load";
  return "";
}

// Claims every deploy slot for a trooper of the local player (as the deploy
// screen does), lets 20 of the caller's frames pass, confirms, and waits
// through the planning pause until the world runs. The failure, or "" when
// it runs.
inline std::string DeployAll(GameClient* client, const std::function<void()>& frame, const Until& until) {
  g_CurrentGame = client;
  int32_t claimed = 0;
  sTrooper trooper;
  trooper.unit.Set("Blue Team");
  trooper.className.Set("Assaulter");
  for (LinkedList<DeploySlot_Client>* n = LinkedList<DeploySlot_Client>::ClassList().first; n; n = n->next) {
    DeploySlot_Client* slot = n->owner;
    sTrooperLoadout loadout;
    loadout.name.Set(("Trooper " + std::to_string(claimed)).c_str());
    loadout.deployPosition = slot->GetPosition();
    client->AssignDeploySlot(slot, trooper, loadout);
    ++claimed;
  }
  if (claimed == 0) return "no deploy slot";
  for (int32_t i = 0; i < 20; ++i) frame();
  client->TogglePause();
  if (!until([&] { return !(client->gameFlags & GAMEFLAG_DEPLOY); })) return "no deployment";
  if (!until([&] { return (client->gameFlags & GAMEFLAG_PAUSE) != 0; })) return "no planning pause";
  client->TogglePause();  // the world runs
  if (!until([&] { return !(client->gameFlags & GAMEFLAG_PAUSE); })) return "the world did not run";
  return "";
}

}  // namespace loopback
