#include "client/entities/waypoints_client.h"

EntityType* Waypoints_Client::s_EntityType = Waypoints_Client::Register("Waypoints");
