#include "client/entities/decal_client.h"

EntityType* Decal_Client::s_EntityType = Decal_Client::Register("Decal");
