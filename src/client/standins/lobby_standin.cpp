/*
 * Drains the event queue into the log before running the peer-to-peer frame, so an event queued
 * during that frame waits for the next call.
 */
#include "client/standins/lobby_standin.h"

#include "common/kernel/log.h"
#include "common/kernel/steamclientp2p.h"

void Net_LobbyUpdate(GameClient*) {
  INetwork::sEvent event;
  while (g_SteamP2P.PopEvent(&event))
    g_Logger.Printf("Net_LobbyUpdate() PopEvent %s, data=%llu\n", NetworkEvent_GetName(event.type),
                    (unsigned long long)event.data);
  g_SteamP2P.RunFrame();
}
