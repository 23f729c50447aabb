#include "client/entities/projectile_client.h"

EntityType* Projectile_Client::s_EntityType = Projectile_Client::Register("Projectile");
