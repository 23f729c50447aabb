#include "client/entities/bulletshell_client.h"

EntityType* BulletShell_Client::s_EntityType = BulletShell_Client::Register("BulletShell");
