#pragma once
// ActionWP_Client: one action waypoint of a trooper's plan ("ActionWaypoint").
#include "client/entities/listed_entity_client.h"
#include "common/actionwp/actionwp.h"

class ActionWP_Client : public ListedEntity_Client<ActionWP_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  // Reads the waypoint button table.
  static void LoadSettings();
  static EntityType* s_EntityType;
  // The entity when it is an "ActionWaypoint", else null.
  static ActionWP_Client* Cast(Entity_Client* entity);
  // The client entity of that id when it is an "ActionWaypoint", else null.
  static ActionWP_Client* FromId(int32_t id);

  sActionWPData action;
};
