#include "client/entities/deployslot_client.h"

EntityType* DeploySlot_Client::s_EntityType = DeploySlot_Client::Register("DeploySlot");
