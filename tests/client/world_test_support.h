#pragma once
// The client and the real server of one process on the shipped sample map,
// frame by frame on a hand-moved clock (shared by the loop-back tests).
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "client_test_support.h"
#include "client/entities/deployslot_client.h"
#include "common/gameplay/loadout.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/netglobals.h"
#include "core/random.h"
#include "core/utils.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"
#include "server/server_test_support.h"
#include "harness/game_globals.h"

namespace cltest {
// The client and the real server of one process on the shipped data, frame
// by frame on a hand-moved clock, the loop-back ring as lossy and slow as asked.
class World : public bm2test::GameFixture {
 protected:
  void SetUp() override {
    const std::string source = bm2test::SourceDir();
    struct stat st;
    if (stat((source + "/" + kSampleMap).c_str(), &st) != 0) GTEST_SKIP() << "no sample map";
    bm2test::UseTempUserFolder();
    ASSERT_EQ(chdir(source.c_str()), 0);
    g_FileManager->Init();
    Own(new ObjectLibrary(), g_ObjectLibrary)->Load();
    svtest::RegisterShells();
    Random_Seed(7);
    nettest::ManualClock::now = 1000000;
    Net_SetClock(&nettest::ManualClock::Read);
    Platform::Install();
    g_Options.skipLogo = true;
    client = Own(new GameClient(), g_GameClient);
    server = Own(new GameServer(), g_GameServer);
    pool = client->Net_FreeMessageCount();
  }
  void TearDown() override {
    g_PeerTransport = nullptr;
    Delete(client);  // the client goes before the server
    GameFixture::TearDown();
    g_NetPacketLossPercent = g_NetLatencyMinMs = g_NetLatencyMaxMs = 0;
    Net_SetClock(nullptr);
  }
  void Step() {
    const uint64_t now = nettest::ManualClock::now;
    g_CurrentGame = server;
    server->Update(now);
    if (beforeClient) beforeClient();
    g_CurrentGame = client;
    client->Update(now);
    nettest::ManualClock::now += 16000;
    ++frames;
  }
  // Frames until the condition holds; false when it never did.
  bool StepUntil(const std::function<bool()>& done, int32_t limit = 600) {
    for (int32_t i = 0; i < limit; ++i) {
      if (done()) return true;
      Step();
    }
    return done();
  }
  // A map of the user folder, written from `text`, played from the menus;
  // `beforeLoad` runs just before the load starts.
  void PlayUserMap(const char* path, const std::string& text, const std::function<void()>& beforeLoad = nullptr) {
    ASSERT_TRUE(bm2test::WriteFile(std::string(g_UserFolder) + "/" + path, text));
    g_FileManager->Init();
    ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }));
    Map* map = new Map(path);
    ASSERT_EQ(map->Load(), 0);
    client->mapList.Add(map);
    g_CurrentGame = client;
    client->currentMapIndex = client->mapList.Count() - 1;
    if (beforeLoad) beforeLoad();
    Game::RestartMap();
    ASSERT_TRUE(StepUntil([&] { return client->map == map && client->GetState() == GAMECLIENT_STATE_IN_MAP; }));
  }
  // The client restarts the sample map from its map list and loads what the server announces.
  void Restart() {
    g_CurrentGame = client;
    client->currentMapIndex = client->FindMap(kSampleMap);
    ASSERT_GE(client->currentMapIndex, 0);
    const uint16_t counter = server->mapLoadCounter;
    Game::RestartMap();
    ASSERT_TRUE(StepUntil(
        [&] { return server->mapLoadCounter != counter && client->GetState() == GAMECLIENT_STATE_IN_MAP; }));
  }
  // Each map entity stands where the server placed it, and the bases agree.
  void ExpectSameMap() {
    EXPECT_EQ(client->mapSeed, server->mapSeed);
    const sSnapshot& mine = client->connection.baseSnapshot;
    const sSnapshot& theirs = *server->baseSnapshot;
    ASSERT_EQ(mine.entities.Count(), theirs.entities.Count());
    for (int32_t i = 0; i < mine.entities.Count(); ++i) {
      EXPECT_EQ(mine.entities[i].id, theirs.entities[i].id) << i;
      EXPECT_EQ(mine.entities[i].templateHash, theirs.entities[i].templateHash) << i;
    }
    int32_t compared = 0;
    for (LinkedList<Entity_Client>* n = client->entityList.first; n; n = n->next) {
      const Entity_Client* e = n->owner;
      const Entity_Common* s = server->GetEntity(e->GetId());
      ASSERT_NE(s, nullptr) << e->GetId();
      EXPECT_EQ(s->entityTemplate, e->entityTemplate) << e->GetId();
      EXPECT_EQ(s->GetPosition(), e->GetPosition()) << e->templateName;
      ++compared;
    }
    EXPECT_GT(compared, 10);
  }
  // Every entity the server sends has its client copy under the same id.
  void ExpectEveryNetworkedEntity() {
    int32_t checked = 0;
    for (LinkedList<Entity_Server>* n = server->entityList.first; n; n = n->next) {
      const Entity_Server* s = n->owner;
      if (s->markedForDeletion || s->id == 0 || s->id > 4095) continue;
      if (!s->entityTemplate->networked && !s->createdAfterLoad) continue;
      const Entity_Common* e = client->GetEntity(s->id);
      ASSERT_NE(e, nullptr) << s->templateName << " " << s->id;
      EXPECT_EQ(e->entityTemplate, s->entityTemplate) << s->id;
      ++checked;
    }
    EXPECT_GT(checked, 5);
  }
  // Claims every deploy slot for a trooper and confirms the deployment; the
  // world then runs, or stays in the planning pause.
  void Deploy(bool run = true) {
    g_CurrentGame = client;
    int32_t claimed = 0;
    for (LinkedList<DeploySlot_Client>* n = LinkedList<DeploySlot_Client>::ClassList().first; n;
         n = n->next) {
      DeploySlot_Client* slot = n->owner;
      BitPacker* out = slot->Net_BeginReliableEvent(ENTITYEVENT_DEPLOY_ASSIGN, kAllClients);
      out->WriteBits(int32_t(Utils::HashName("Blue Team")), 32);
      out->WriteBits(int32_t(Utils::HashName("Assaulter")), 32);
      sTrooperLoadout loadout;
      loadout.name.Set(("Trooper " + std::to_string(claimed)).c_str());
      loadout.deployPosition = slot->GetPosition();
      Gameplay_WriteLoadout(out, loadout);
      ++claimed;
    }
    ASSERT_GT(claimed, 0);
    // Once the claims are on the server (the loop-back ring keeps send order).
    for (int32_t i = 0; i < 20; ++i) Step();
    client->TogglePause();
    ASSERT_TRUE(StepUntil([&] { return !(client->gameFlags & GAMEFLAG_DEPLOY); }));
    ASSERT_TRUE(StepUntil([&] { return client->gameFlags & GAMEFLAG_PAUSE; }));
    if (!run) return;
    client->TogglePause();  // the world runs
    ASSERT_TRUE(StepUntil([&] { return !(client->gameFlags & GAMEFLAG_PAUSE); }));
  }

  // The first trooper of the local player sets off on a server path of one
  // step by `offset`; nullptr when there is none.
  Human_Server* WalkATrooper(const Vector3& offset, Vector3* from) {
    for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next) {
      Human_Server* trooper = n->owner;
      if (trooper->controllerMask != 1) continue;
      *from = trooper->GetPosition();
      const Vector3 path[2] = {*from, *from + offset};
      g_CurrentGame = server;
      trooper->SetPath(path, 2);
      return trooper;
    }
    return nullptr;
  }

  static constexpr const char* kSampleMap = "data/maps/sample_house.xml";
  GameClient* client = nullptr;
  GameServer* server = nullptr;
  int32_t pool = 0;
  int32_t frames = 0;
  std::function<void()> beforeClient;
};

// No box and no error line, but for models that are not made yet and a full
// source pool: the manual clock runs game time many times faster than the
// audio device plays, so a gunfight's overlapping shots can hold every source.
inline void ExpectNoErrors(const nettest::LogCapture& log, const nettest::ErrorBoxRecorder& boxes) {
  EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? "" : boxes.boxes[0].second);
  const std::string text = log.Text();
  for (size_t at = text.find("[Error]"); at != std::string::npos; at = text.find("[Error]", at + 1)) {
    if (text.compare(at, 36, "[Error] CModelLibrary::LoadModel(dat") == 0) continue;
    if (text.compare(at, 34, "[Error] PlaySound()  All 32 source") == 0) continue;
    ADD_FAILURE() << text.substr(at, 200);
  }
}
}  // namespace cltest
