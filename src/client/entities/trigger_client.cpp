#include "client/entities/trigger_client.h"

EntityType* Trigger_Client::s_EntityType = Trigger_Client::Register("Trigger");
