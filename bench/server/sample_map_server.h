// The shipped sample map loaded on a server, as the server benchmarks start
// from it; the project folder (BM2_BENCH_SOURCE_DIR) is the install folder.
#pragma once

#include <unistd.h>

#include "common/animationlibrary/animationlibrary.h"
#include "common/cvm/modellibrary.h"
#include "core/filemanager.h"
#include "core/random.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/game_server/game_server.h"

namespace benchserver {

struct SampleMapServer {
  GameServer* server = nullptr;
  bool loaded = false;  // the map is on the server

  explicit SampleMapServer(bool animations) {
    if (chdir(BM2_BENCH_SOURCE_DIR) != 0) return;
    g_FileManager->Init();
    g_ObjectLibrary = new ObjectLibrary();
    g_ObjectLibrary->Load();
    if (animations) AnimationLibrary::LoadAll();
    Random_Seed(1);
    server = new GameServer;
    g_GameServer = server;
    g_CurrentGame = server;
    loaded = server->LoadMap("data/maps/sample_house.xml", false) == 0;
  }
  ~SampleMapServer() {
    delete server;
    g_GameServer = nullptr;
    g_CurrentGame = nullptr;
    AnimationLibrary::Clear();
    CModelLibrary::UnloadAll();
    delete g_ObjectLibrary;
    g_ObjectLibrary = nullptr;
  }
  SampleMapServer(const SampleMapServer&) = delete;
  SampleMapServer& operator=(const SampleMapServer&) = delete;
};

}  // namespace benchserver
