#include "client/entities/human_client.h"

#include "client/game_client.h"
#include "client/client_sound.h"
#include "common/human_snapshot/human_snapshot.h"
#include "common/networkprotocol/bitpacker.h"

EntityType* Human_Client::s_EntityType = Human_Client::Register("Human");

Human_Client::Human_Client(Entity_Template* tmpl) : ListedEntity_Client(tmpl) {
  if (const Human_Template* t = GetHumanTemplate()) identity = t->isConcealed ? t->idConcealed : t->id;
}

const Human_Template* Human_Client::GetHumanTemplate() const {
  const Entity_Template* t = entityTemplate;
  return t && t->GetEntityType() == Human_Template::s_EntityType ? static_cast<const Human_Template*>(t)
                                                                 : nullptr;
}

bool Human_Client::IsExcludedKind(const Entity_Template* tmpl) {
  if (!tmpl || tmpl->GetEntityType() != Human_Template::s_EntityType) return true;
  const auto* human = static_cast<const Human_Template*>(tmpl);
  return human->type != HUMAN_GOODGUY || human->isVIP;
}

void Human_Client::ReadSnapshot(BitPacker* in) {
  Entity_Client::ReadSnapshot(in);
  sHumanSnapshotState state;
  if (!HumanSnapshot::Read(in, state)) return;
  controllerMask = state.controllerMask;
}

void PlayGoCode(int32_t code, bool send) {
  static const char* const kLines[4] = {"vox_cmdr_alpha", "vox_cmdr_bravo", "vox_cmdr_charlie",
                                        "vox_cmdr_delta"};
  if (code >= 1 && code <= 4)
    Client_PlaySound(kLines[code - 1]);
  if (send && g_GameClient)
    g_GameClient->Net_QueueMessage(true, GameClient::CCMD_GOCODE, 15, nullptr, 0)->WriteBits(code, 8);
}
