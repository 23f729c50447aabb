/*
 * Ties the client's waypoints, sniper positions and humans to their entity types by name, and
 * gives the go-code command its sound and its network message. The entity methods mostly just
 * journal their call, while PlayGoCode reaches the sound manager and the message queue, each under
 * its own condition.
 */
#include "client/standins/client_entities_standin.h"

#include "client/game_client.h"
#include "client/sound/soundmanager.h"
#include "client/standins/standin_journal.h"
#include "common/entitytype/entitytype.h"

EntityType* ActionWP_Client::GetEntityType() const { return EntityType::Find("ActionWaypoint"); }
EntityType* SniperPosition_Client::GetEntityType() const { return EntityType::Find("SniperPosition"); }
EntityType* Human_Client::GetEntityType() const { return EntityType::Find("Human"); }

void Human_Client::ClearPlannedPath() {
  Standin_Record("Human_Client::ClearPlannedPath %u", GetId());
  plannedPathPoints = 0;
}

void ActionWP_Client::LoadSettings() { Standin_Record("ActionWP_Client::LoadSettings"); }

void SniperPosition_Client::PlayVox(const char* line) {
  Standin_Record("SniperPosition_Client::PlayVox %s", line);
}

void PlayGoCode(int32_t code, bool send) {
  static const char* const kLines[4] = {"vox_cmdr_alpha", "vox_cmdr_bravo", "vox_cmdr_charlie",
                                        "vox_cmdr_delta"};
  // Codes 1 to 4 index the table from 0, so code 3 plays kLines[2], "vox_cmdr_charlie". Another
  // code plays nothing but is still queued below when send is set.
  if (code >= 1 && code <= 4)
    SoundManager::Play(sHashedString(kLines[code - 1], false), 0, 0, SoundManager::sPlayParams(), nullptr);
  if (send && g_GameClient)
    g_GameClient->Net_QueueMessage(true, GameClient::CCMD_GOCODE, 15, nullptr, 0)->WriteBits(code, 8);
}
