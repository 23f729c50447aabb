#include "common/game_common/game_common.h"

GameCommon* g_CurrentGame = nullptr;

GameCommon::GameCommon() = default;
GameCommon::~GameCommon() = default;

void GameCommon::UnloadMap() {}
