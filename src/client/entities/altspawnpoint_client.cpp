#include "client/entities/altspawnpoint_client.h"

EntityType* AltSpawnPoint_Client::s_EntityType = AltSpawnPoint_Client::Register("AltSpawnPoint");
