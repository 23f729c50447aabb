// STAND-IN for the client camera and view until they land (the listener
// follows the camera in game_client_sound.cpp).
#include "client/game_client.h"

void GameClient::UpdateCamera(int32_t) {}
