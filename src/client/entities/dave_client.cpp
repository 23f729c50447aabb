#include "client/entities/dave_client.h"

EntityType* Dave_Client::s_EntityType = Dave_Client::Register("Dave");
