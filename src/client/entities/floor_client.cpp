#include "client/entities/floor_client.h"

EntityType* Floor_Client::s_EntityType = Floor_Client::Register("Floor");
