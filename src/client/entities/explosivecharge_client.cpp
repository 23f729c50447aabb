#include "client/entities/explosivecharge_client.h"

EntityType* ExplosiveCharge_Client::s_EntityType = ExplosiveCharge_Client::Register("ExplosiveCharge");
