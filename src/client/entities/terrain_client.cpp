/*
 * Registers the ground's entity type; its behaviour comes from the base class.
 */
#include "client/entities/terrain_client.h"

EntityType* Terrain_Client::s_EntityType = Terrain_Client::Register("Terrain");
