// STAND-IN for the parts of the client entity classes that later pieces fill
// (the sniper's voice): each records its call.
#include "client/entities/sniperposition_client.h"
#include "client/standins/standin_journal.h"

void SniperPosition_Client::PlayVox(const char* line) {
  Standin_Record("SniperPosition_Client::PlayVox %s", line);
}
