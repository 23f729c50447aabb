#include "client/standins/effects_standin.h"

#include "client/standins/standin_journal.h"

void GameClient_UpdateEffects(GameClient*, int32_t) {}
void GameClient_CreateLineHistoryBuffers() { Standin_Record("GameClient_CreateLineHistoryBuffers"); }
