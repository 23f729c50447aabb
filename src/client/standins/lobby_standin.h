#pragma once
// STAND-IN for the co-op lobby logic until it lands: runs the network
// layer's frame and logs the events it pops (the lobby reacts to none yet).
class GameClient;
void Net_LobbyUpdate(GameClient* client);
