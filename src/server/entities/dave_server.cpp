#include "server/entities/dave_server.h"

#include "common/entitytype/entitytype.h"

EntityType* Dave_Server::s_EntityType = EntityType::Register("Dave", nullptr, &Dave_Server::Create, nullptr);
