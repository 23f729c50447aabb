#pragma once
// Waypoints_Server: a named point path placed on the map, which triggers,
// patrols and orders refer to. The path is kept in the placement's
// "Waypoints" child element.
#include "common/path/path.h"
#include "server/entities/listedentity_server.h"

class Waypoints_Server final : public ListedEntity_Server<Waypoints_Server> {
 public:
  using ListedEntity_Server<Waypoints_Server>::ListedEntity_Server;
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  static EntityType* s_EntityType;

  sPath path;
};
