#pragma once
// AIGroupZone_Client: an area whose humans the server's AI treats as one group; drawn in the editor.
#include "client/entities/listedentity_client.h"

class AIGroupZone_Client : public ListedEntity_Client<AIGroupZone_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
};
