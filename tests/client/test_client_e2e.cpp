// The client and the real server in one process, as the frame loop runs
// them, on the shipped sample map with a lossy, slow loop-back ring.
#include "client_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "common/kernel/filemanager.h"
#include "common/kernel/netglobals.h"
#include "common/kernel/random.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/server_test_support.h"

using namespace cltest;

namespace {
constexpr const char* kSampleMap = "data/maps/sample_house.xml";

// Every record the client decoded equals the server's of that time.
void ExpectSame(const sSnapshot& got, const sSnapshot& server, uint32_t time) {
  ASSERT_EQ(got.entities.Count(), server.entities.Count()) << time;
  EXPECT_EQ(uint16_t(got.mapLoadCounter), uint16_t(server.mapLoadCounter)) << time;
  EXPECT_EQ(got.gameTime, server.gameTime) << time;
  EXPECT_EQ(got.runState, server.runState) << time;
  EXPECT_EQ(got.gameFlags, server.gameFlags) << time;
  for (int32_t i = 0; i < got.entities.Count(); ++i) {
    const sSnapshot::sEntity& a = got.entities[i];
    const sSnapshot::sEntity& b = server.entities[i];
    EXPECT_EQ(a.id, b.id) << time;
    EXPECT_EQ(a.templateHash, b.templateHash) << time;
    if (a.flags & sSnapshot::sEntity::FLAG_UNCHANGED) continue;
    ASSERT_EQ(a.size, b.size) << time << " entity " << a.id;
    EXPECT_EQ(memcmp(a.state, b.state, a.size), 0) << time << " entity " << a.id;
  }
}
}  // namespace

TEST(ClientServer, SampleMissionOverALossyLinkDecodesEverySnapshotAndLeavesClean) {
  const std::string source = bm2test::SourceDir();
  struct stat st;
  if (stat((source + "/" + kSampleMap).c_str(), &st) != 0) GTEST_SKIP() << "no sample map";
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  bm2test::UseTempUserFolder();
  ASSERT_EQ(chdir(source.c_str()), 0);  // the project's data as the install folder (read only)
  g_FileManager->Init();
  g_ObjectLibrary = new ObjectLibrary();
  g_ObjectLibrary->Load();
  svtest::RegisterShells();
  srand(7);
  Random_Seed(7);
  nettest::ManualClock::now = 1000000;
  Net_SetClock(&nettest::ManualClock::Read);
  g_NetPacketLossPercent = 20;
  g_NetLatencyMinMs = 20;
  g_NetLatencyMaxMs = 150;
  Platform::Install();
  g_Options.skipLogo = true;

  g_GameClient = new GameClient();
  g_GameServer = new GameServer();
  GameClient* client = g_GameClient;
  GameServer* server = g_GameServer;
  const int32_t clientPool = client->Net_FreeMessageCount();

  uint32_t checked = 0;
  uint32_t newestChecked = 0;
  int32_t probes = 0;
  bool requested = false, entered = false, deployed = false, resumed = false;
  for (int32_t frame = 0; frame < 2000; ++frame) {
    const uint64_t now = nettest::ManualClock::now;
    g_CurrentGame = server;
    server->Update(now);
    g_CurrentGame = client;
    client->Update(now);

    // What the menus and the map loader will do.
    GameClient::sServerConnection& c = client->connection;
    if (client->GetState() == GAMECLIENT_STATE_MENUS && c.state == GameClient::CONNECTION_NONE && !entered) {
      client->Net_Connect(0);
    } else if (c.state == GameClient::CONNECTION_CONNECTED && !client->map && !entered) {
      if (!requested) {
        requested = true;
        BitPacker* out = client->Net_QueueMessage(true, CCMD_LOAD_MAP, 15, nullptr, 0);
        out->WriteString(kSampleMap);
        out->WriteBit(false);
        out->WriteBits(1, 8);
      } else if (server->map && uint16_t(c.mapLoadCounter) == server->mapLoadCounter) {
        client->map = new Map(kSampleMap);
        ASSERT_EQ(client->map->Load(), 0);
        // The client's base is what the map's entities write: here the server's own.
        c.baseSnapshot.mapLoadCounter = server->baseSnapshot->mapLoadCounter;
        c.baseSnapshot.entities.Clear();
        for (const sSnapshot::sEntity& e : server->baseSnapshot->entities) c.baseSnapshot.entities.Add(e);
        client->Net_QueueMessage(true, CCMD_ENTER_GAME, 15, nullptr, 0)->WriteString(kSampleMap);
        client->SetState(GAMECLIENT_STATE_IN_MAP);
        entered = true;
      }
    } else if (entered && !deployed && (client->gameFlags & GAMEFLAG_DEPLOY)) {
      client->TogglePause();  // confirms the deployment
      deployed = true;
    } else if (deployed && !resumed && !(client->gameFlags & GAMEFLAG_DEPLOY) &&
               (client->gameFlags & GAMEFLAG_PAUSE)) {
      client->TogglePause();  // ends the planning pause: the world runs
      resumed = true;
    }

    // A reliable message now and then, each with its own name. Queued between
    // the server's steps, it takes the next update's time, as the tick's own do.
    if (entered && frame % 40 == 0 && probes < 30) {
      BitPacker* out = server->Net_QueueMessage(true, SMSG_CLIENT_JOINED, 1, nullptr, 0);
      out->WriteBits(0, 8);
      out->WriteString(("probe" + std::to_string(probes++)).c_str());
      GameServer::MessageQueue& queue = server->GetClient(0)->reliableQueue;
      queue[queue.Count() - 1]->stamp = int32_t(server->serverTime + 1);
    }

    for (const GameClient::sReceivedSnapshot& entry : c.ring) {
      const uint32_t time = entry.snapshot.time;
      if (time == 0 || time <= newestChecked) continue;
      const sSnapshot* sent = server->FindSnapshot(time);
      ASSERT_NE(sent, nullptr) << time;
      ExpectSame(entry.snapshot, *sent, time);
      ++checked;
    }
    for (const GameClient::sReceivedSnapshot& entry : c.ring)
      if (entry.snapshot.time > newestChecked) newestChecked = entry.snapshot.time;
    nettest::ManualClock::now += 16000;
  }

  EXPECT_TRUE(entered && deployed && resumed);
  EXPECT_NE(server->runState, RUNSTATE_WAITING);
  EXPECT_GT(checked, 500u);
  // One player: every update is applied on arrival, the game time is the snapshot's.
  EXPECT_EQ(client->gameTime, client->currentGameTime);
  EXPECT_GT(client->gameTime, 1000);
  for (int32_t i = 0; i < probes; ++i)
    EXPECT_EQ(log.Count("Client probe" + std::to_string(i) + " (index=0) has joined the game\n"), 1) << i;

  // Leaving: the server unloads its map and both pools are whole again. The
  // leave goes once over the loop-back ring, which loses nothing untuned.
  g_NetPacketLossPercent = 0;
  g_CurrentGame = client;
  client->LeaveMap();
  for (int32_t frame = 0; frame < 100; ++frame) {
    g_CurrentGame = server;
    server->Update(nettest::ManualClock::now);
    g_CurrentGame = client;
    client->Update(nettest::ManualClock::now);
    nettest::ManualClock::now += 16000;
  }
  EXPECT_EQ(server->map, nullptr);
  EXPECT_EQ(server->GetClient(0)->state, GameServer::CLIENT_FREE);
  EXPECT_EQ(client->Net_FreeMessageCount(), client->Net_MessagePoolSize());
  EXPECT_EQ(server->Net_FreeMessageCount(), server->Net_MessagePoolSize());
  EXPECT_EQ(client->Net_MessagePoolSize(), clientPool);

  g_CurrentGame = client;
  delete client;
  g_GameClient = nullptr;
  g_CurrentGame = server;
  delete server;
  g_GameServer = nullptr;
  g_CurrentGame = nullptr;
  delete g_ObjectLibrary;
  g_ObjectLibrary = nullptr;
  g_NetPacketLossPercent = g_NetLatencyMinMs = g_NetLatencyMaxMs = 0;
  Net_SetClock(nullptr);

  EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? "" : boxes.boxes[0].second);
  // Only models that are not made yet may be missing.
  const std::string text = log.Text();
  for (size_t at = text.find("[Error]"); at != std::string::npos; at = text.find("[Error]", at + 1))
    EXPECT_EQ(text.compare(at, 36, "[Error] CModelLibrary::LoadModel(dat"), 0) << text.substr(at, 200);
}
