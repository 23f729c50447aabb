#include "client/entities/wall_client.h"

EntityType* Wall_Client::s_EntityType = Wall_Client::Register("Wall");
