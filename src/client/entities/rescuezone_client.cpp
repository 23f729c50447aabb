/*
 * Registers the RescueZone entity type; all behaviour comes from its base.
 */
#include "client/entities/rescuezone_client.h"

EntityType* RescueZone_Client::s_EntityType = RescueZone_Client::Register("RescueZone");
