/*
 * Registers the "Waypoints" entity type and, once the base class has read a placement, loads its
 * point path from the XML child element.
 */
#include "server/entities/waypoints_server.h"

#include <tinyxml2.h>

#include "common/entitytype/entitytype.h"

EntityType* Waypoints_Server::s_EntityType =
    EntityType::Register("Waypoints", nullptr, &Waypoints_Server::Create, nullptr);

void Waypoints_Server::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Server::SerializeXMLRead(element);
  if (element) path.LoadXML(element->FirstChildElement("Waypoints"));
}
