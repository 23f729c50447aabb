// STAND-IN for the parts of the client entity classes that later pieces fill
// (waypoint buttons, the sniper's voice): each records its call.
#include "client/entities/actionwp_client.h"
#include "client/entities/sniperposition_client.h"
#include "client/standins/standin_journal.h"

void ActionWP_Client::LoadSettings() { Standin_Record("ActionWP_Client::LoadSettings"); }

void SniperPosition_Client::PlayVox(const char* line) {
  Standin_Record("SniperPosition_Client::PlayVox %s", line);
}
