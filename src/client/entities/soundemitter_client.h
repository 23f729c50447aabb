#pragma once
// SoundEmitter_Client: a sound played from a point of the map, by its trigger
// condition and the mission's combat state.
#include <cstdint>

#include "client/entities/listed_entity_client.h"

class SoundEmitter_Client : public ListedEntity_Client<SoundEmitter_Client> {
 public:
  static constexpr int32_t kFadeOutMs = 1000;
  static constexpr int32_t kFadeInMs = 3500;

  using ListedEntity_Client::ListedEntity_Client;
  // The own trigger condition, or the template's while the own one is -1.
  int32_t GetCondition() const;
  // Combat has started (game time now): a "Before Combat" emitter that plays
  // fades out within a second, a "During Combat" one that does not fades in.
  void OnCombatStarted(int32_t now);
  static EntityType* s_EntityType;

  int32_t fadeStart = 0;  // game ms
  int32_t fadeEnd = 1;
  int32_t trigger = -1;
  bool forcedOn = false;
  bool started = true;
};
