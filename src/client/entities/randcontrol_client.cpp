#include "client/entities/randcontrol_client.h"

EntityType* RandControl_Client::s_EntityType = RandControl_Client::Register("RandControl");
