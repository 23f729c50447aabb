#pragma once
// Dave_Server: a door. For now it is on the server for its id, collision,
// navigation obstacle and snapshot state, and so that walls find the doors
// they cut openings for; opening, closing, locks and breaching build on it.
#include "server/entities/listed_entity_server.h"

class Dave_Server final : public ListedEntity_Server<Dave_Server> {
 public:
  using ListedEntity_Server<Dave_Server>::ListedEntity_Server;
  static EntityType* s_EntityType;

  int32_t userCount = 0;  // AI movement controllers passing through it
};
