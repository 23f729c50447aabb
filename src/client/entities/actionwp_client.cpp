#include "client/entities/actionwp_client.h"

EntityType* ActionWP_Client::s_EntityType = ActionWP_Client::Register("ActionWaypoint");
