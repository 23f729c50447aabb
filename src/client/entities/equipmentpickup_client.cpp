/*
 * Registers the pickup's entity type under its name during static initialisation.
 */
#include "client/entities/equipmentpickup_client.h"

EntityType* EquipmentPickup_Client::s_EntityType = EquipmentPickup_Client::Register("EquipmentPickup");
