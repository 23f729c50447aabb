/*
 * Registers the entity type by name during static initialization.
 */
#include "client/entities/aigroupzone_client.h"

EntityType* AIGroupZone_Client::s_EntityType = AIGroupZone_Client::Register("AIGroupZone");
