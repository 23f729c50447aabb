#include "client/entities/sniperposition_client.h"

EntityType* SniperPosition_Client::s_EntityType = SniperPosition_Client::Register("SniperPosition");
