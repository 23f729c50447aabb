#pragma once
// SoundShader_Client: an area whose sounds take an audio effect.
#include "client/entities/listed_entity_client.h"

class SoundShader_Client : public ListedEntity_Client<SoundShader_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
