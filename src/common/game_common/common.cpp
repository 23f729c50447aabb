/*
 * Opens the log, creates the client and the server game, and deletes both in that same order, with
 * Common_RunGame calling the start-up and shutdown around its log lines.
 */
#include "common/game_common/common.h"

#include "client/game_client.h"
#include "common/kernel/globals.h"
#include "common/kernel/log.h"
#include "server/game_server/game_server.h"

#include <cstdio>

int Common_Init(int, char**) {
  char path[kPathSize + 16];
  snprintf(path, sizeof(path), "%s/log.txt", g_UserFolder);
  g_Logger.Open(path);
  g_Logger.Printf("Version: %s %s (%s)\n", "Brackenmoor2", "0.1", "STEAM");
  g_GameClient = new GameClient();
  g_GameServer = new GameServer();
  return 0;
}

void Common_Shutdown() {
  if (!g_GameClient) return;
  // Each game is made current before its delete, so code that its destructor reaches through
  // g_CurrentGame meets that game and not the other.
  g_CurrentGame = g_GameClient;
  delete g_GameClient;
  g_GameClient = nullptr;
  g_CurrentGame = g_GameServer;
  delete g_GameServer;
  g_GameServer = nullptr;
  g_CurrentGame = nullptr;
}

int Common_RunGame(int argc, char** argv) {
  const int rc = Common_Init(argc, argv);
  if (rc != 0) return rc;
  g_Logger.Printf("Common_RunGame() ...\n");
  g_Logger.SetPrefix("COMM ");
  g_Logger.Printf("Common_RunGame() end\n");
  Common_Shutdown();
  return 0;
}
