// STAND-IN for the perception pass (see perception.h).
#include "server/standins/perception.h"

#include "server/entities/entity_server.h"
#include "server/game_server/game_server.h"

// Walks the server's entity list, emptying what each entity has seen and dropping its spotted flag
// unless its visibility is full.
void Perception_Run(GameServer* server, bool) {
  for (LinkedList<Entity_Server>* n = server->entityList.first; n; n = n->next) {
    Entity_Server* e = n->owner;
    e->ClearSeenEntities();
    if (e->fogOfWarVisibility != FOW_FULL) e->spotted = false;
  }
}
