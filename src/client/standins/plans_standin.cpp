// STAND-IN for the kept plans until they land.
#include "client/game_client.h"
#include "client/standins/standin_journal.h"

void GameClient::LoadPlan(int32_t which) { Standin_Record("GameClient::LoadPlan %d", which); }
void GameClient::SavePlan() { Standin_Record("GameClient::SavePlan"); }
