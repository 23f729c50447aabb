/*
 * Registers the curtains' class under the type name "Drapes".
 */
#include "client/entities/drapes_client.h"

EntityType* Drapes_Client::s_EntityType = Drapes_Client::Register("Drapes");
