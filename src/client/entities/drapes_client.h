#pragma once
// Drapes_Client: curtains that hide what is behind them.
#include "client/entities/listedentity_client.h"

class Drapes_Client : public ListedEntity_Client<Drapes_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
