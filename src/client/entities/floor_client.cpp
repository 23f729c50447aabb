#include "client/entities/floor_client.h"

EntityType* Floor_Client::s_EntityType = Floor_Client::Register("Floor");

void Floor_Client::Init() {
  ResetCollisionShapes();
  Entity_Client::Init();
}
