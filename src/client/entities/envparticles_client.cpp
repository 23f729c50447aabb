#include "client/entities/envparticles_client.h"

EntityType* EnvParticles_Client::s_EntityType = EnvParticles_Client::Register("EnvParticles");
