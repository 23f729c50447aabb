#include "client/entities/sniperposition_client.h"

#include "client/entities/human_client.h"

EntityType* SniperPosition_Client::s_EntityType = SniperPosition_Client::Register("SniperPosition");

void SniperPosition_Client::Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence,
                                              BitPacker* payload) {
  if (event == Human_Client::EVENT_SHOT && payload) {
    Human_Client::ReadShotEvent(payload, id);
    return;
  }
  Entity_Client::Net_OnEntityEvent(senderMask, event, sequence, payload);
}
