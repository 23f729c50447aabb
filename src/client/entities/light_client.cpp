#include "client/entities/light_client.h"

EntityType* Light_Client::s_EntityType = Light_Client::Register("Light");
