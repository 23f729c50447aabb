/*
 * Carries a trigger's firing from the server's snapshot to its targets on the client. ReadSnapshot
 * only latches the fired bit, and the next Update passes it on through Fire, so targets change
 * during the entity update and not while a packet is being read.
 */
#include "client/entities/trigger_client.h"

#include <tinyxml2.h>

#include "client/entities/light_client.h"
#include "client/entities/soundemitter_client.h"
#include "client/game_client.h"
#include "core/networkprotocol/bitpacker.h"

EntityType* Trigger_Client::s_EntityType = Trigger_Client::Register("Trigger");

void Trigger_Client::SerializeXMLWrite(tinyxml2::XMLElement* element) const {
  Entity_Client::SerializeXMLWrite(element);
  if (element) SaveXML(element->InsertNewChildElement("Trigger"));
}

void Trigger_Client::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Client::SerializeXMLRead(element);
  Clear();
  if (element) LoadXML(element->FirstChildElement("Trigger"));
}

void Trigger_Client::ReadSnapshot(BitPacker* in) {
  Entity_Client::ReadSnapshot(in);
  // The bit is read whatever fired holds, since skipping it would shift the reads that follow.
  // Later set bits change nothing, because fired stays 1.
  if (in->ReadBit() && !fired) fired = pending = 1;
}

void Trigger_Client::Update(int32_t elapsedMs) {
  Entity_Client::Update(elapsedMs);
  if (!fired || !pending) return;
  pending = 0;
  Fire();
}

void Trigger_Client::Fire() {
  Entity_Common* found[kMaxTargetsPerType];
  int32_t count = 0;
  GetTargetsOfType(Light_Client::s_EntityType, found, kMaxTargetsPerType, count);
  for (int32_t i = 0; i < count; ++i) {
    auto* light = static_cast<Light_Client*>(found[i]);
    // Lights that are already on need no new cluster state.
    if (!light->disabled) continue;
    light->disabled = 0;
    light->changed = 1;
    light->UpdateClusterState();
  }
  // The array is reused for the emitters, so the count starts again at 0.
  count = 0;
  GetTargetsOfType(SoundEmitter_Client::s_EntityType, found, kMaxTargetsPerType, count);
  const int32_t now = g_GameClient ? g_GameClient->gameTime : 0;
  for (int32_t i = 0; i < count; ++i) static_cast<SoundEmitter_Client*>(found[i])->Toggle(now);
}
