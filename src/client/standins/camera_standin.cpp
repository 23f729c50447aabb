// STAND-IN for the client camera, view and listener until they land.
#include "client/game_client.h"

void GameClient::UpdateCamera(int32_t) {}
void GameClient::UpdateListener(int32_t) {}
