#pragma once
// The client on the project's data with the sample house loaded as the
// editor loads it, then played: its floors and walls answer rays, its
// entities have their render instances. No server.
#include "client/editor/editor.h"
#include "client_test_support.h"
#include "core/random.h"
#include "common/objectlibrary/objectlibrary.h"

namespace cltest {
class SampleHouse : public bm2test::GameFixture {
 protected:
  // Between the catalogue's load and the client's start: extra data, options.
  virtual void BeforeClient() {}
  void SetUp() override {
    Platform::Install();
    bm2test::UseTempUserFolder();
    ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);
    g_FileManager->Init();
    Own(new ObjectLibrary(), g_ObjectLibrary)->Load();
    ASSERT_NO_FATAL_FAILURE(BeforeClient());
    g_Options.skipLogo = true;
    Random_Seed(5);
    client = Own(new GameClient(), g_GameClient);
    Defer([] { delete g_Editor; });
    Frame();
    Frame();
    ASSERT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
    client->currentMapIndex = client->FindMap("data/maps/sample_house.xml");
    ASSERT_GE(client->currentMapIndex, 0);
    new Editor;
    Game::RestartMap();
    Frame();
    ASSERT_NE(client->map, nullptr);
    delete g_Editor;
    client->gameTime = 1000;
    client->clientTime = 1000;
  }
  void Frame() {
    now += 16000;
    g_CurrentGame = client;
    client->Update(now);
  }

  GameClient* client = nullptr;
  uint64_t now = 0;
};
}  // namespace cltest
