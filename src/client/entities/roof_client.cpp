#include "client/entities/roof_client.h"

EntityType* Roof_Client::s_EntityType = Roof_Client::Register("Roof");
