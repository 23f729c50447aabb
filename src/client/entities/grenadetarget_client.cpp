/*
 * Registers the entity type under the name "GrenadeTarget" during static initialisation.
 */
#include "client/entities/grenadetarget_client.h"

EntityType* GrenadeTarget_Client::s_EntityType = GrenadeTarget_Client::Register("GrenadeTarget");
