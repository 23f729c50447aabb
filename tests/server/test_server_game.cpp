// A headless game over the loop-back ring: a small client joins the server,
// starts a map, enters, and follows the world through snapshot deltas and
// messages; then a second map ends lost while snapshots keep flowing.
#include "server_test_support.h"

#include "core/random.h"
#include "common/missionstats.h"

using namespace svtest;

namespace {
const char* kRoomEntities = R"(<Entity template="Test Crate" id="3" pos="1 0.5 1"/>)"
                            R"(<Entity template="Test Block" id="4" pos="-3 0 2"/>)"
                            R"(<Entity template="Test Barrel" id="7" pos="2 0 -2"/>)"
                            R"(<Entity template="Test Marker" id="9" pos="0 0 5"/>)"
                            R"(<Entity template="Test Secret" id="10" pos="0 0 6"/>)"
                            R"(<Entity template="Test Trooper" id="12" pos="-5 0 -5"/>)"
                            R"(<Entity template="Test Suspect" id="13" pos="5 0 5"/>)"
                            R"(<Entity template="Falling Crate" id="14" pos="0 3 0"/>)";
const char* kHostileEntities = R"(<Entity template="Test Suspect" id="20" pos="5 0 5"/>)";

struct Expected {
  int32_t id;
  const char* templateName;
};

class ServerGame : public bm2test::GameFixture {
 protected:
  void SetUp() override {
    MakeInstall();
    bm2test::WriteFile("data/maps/room.xml", MapText("None", kRoomEntities));
    bm2test::WriteFile("data/maps/hostiles.xml", MapText("ClearHostiles", kHostileEntities));
    ASSERT_TRUE(bm2test::WriteFile("data/models/props/crate.cvm",
                                   bm2test::ReadFile(bm2test::SourceDir() + "/data/models/props/crate.cvm")));
    IndexFiles();
    templates.LoadText(kTestTemplates);
    templates.LoadText(R"(<Entities>
      <Entity name="Test Secret" type="BasicEntity" fogOfWarVisibility="hiddenForever"><PhysicalParams physicsEnabled="true"/></Entity>
      <Entity name="Falling Crate" type="BasicEntity"><PhysicalParams physicsEnabled="true" density="10"/>
        <RenderObject3D model="data/models/props/crate.cvm"/></Entity>
    </Entities>)");
    Random_Seed(5);
    nettest::ManualClock::now = 1000000;
    Net_SetClock(&nettest::ManualClock::Read);
    client = std::make_unique<TestClient>();
    server = Own(new GameServer(), g_GameServer);
  }
  void TearDown() override {
    Delete(server);
    client.reset();
    Net_SetClock(nullptr);
    GameFixture::TearDown();
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame(server, client.get());
  }
  // The client's base of a map: the networked entities' ids and template hashes, states empty.
  void SetBase(int32_t counter, std::initializer_list<Expected> entities) {
    client->base.entities.Clear();
    client->base.mapLoadCounter = counter;
    for (const Expected& e : entities) {
      sSnapshot::sEntity r;
      r.id = e.id;
      r.templateHash = Utils::HashString(e.templateName);
      client->base.entities.Add(r);
    }
  }
  static std::vector<std::pair<int32_t, uint32_t>> Records(const sSnapshot* s) {
    std::vector<std::pair<int32_t, uint32_t>> out;
    for (const sSnapshot::sEntity& e : s->entities) out.emplace_back(e.id, e.templateHash);
    return out;
  }
  // The common state bits of a physics entity: position, rotation, scale, reserver, then the active bit.
  static bool ActiveBit(const sSnapshot::sEntity& e) {
    BitPacker in;
    in.Init(const_cast<uint8_t*>(e.state), e.size);
    GameCommon::Net_ReadPosition(&in);
    in.ReadQuaternion();
    if (in.ReadBit()) in.ReadFloatRaw();
    if (in.ReadBit()) in.ReadBits(12);
    return in.ReadBit();
  }

  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  Templates templates;
  std::unique_ptr<TestClient> client;
  GameServer* server = nullptr;
};

TEST_F(ServerGame, JoinStartEnterAndFollowTheWorld) {
  // Name: the client's index and the joined message.
  client->Name("Alice");
  Frames(3);
  ASSERT_FALSE(client->All(GameServer::SMSG_CLIENT_INDEX).empty());
  EXPECT_EQ(client->All(GameServer::SMSG_CLIENT_INDEX)[0].bytes, std::vector<uint8_t>{0});
  ASSERT_FALSE(client->All(GameServer::SMSG_CLIENT_JOINED).empty());

  // Load map: map info in every step while the client is not in the game.
  client->LoadMap("data/maps/room.xml");
  client->updates.clear();
  Frames(5);
  ASSERT_NE(server->map, nullptr);
  EXPECT_TRUE(log.Has("GameServer::LoadMap(data/maps/room.xml) ...\n"));
  EXPECT_TRUE(log.Has("Base snapshot size = "));
  EXPECT_TRUE(log.Has("Cover points gen time: "));
  int infos = 0;
  for (const ServerUpdate& u : client->updates) {
    int inUpdate = 0;
    for (Message m : u.messages) {
      if (m.type != GameServer::SMSG_MAP_INFO) continue;
      ++inUpdate;
      BitPacker in = m.Reader();
      EXPECT_EQ(in.ReadBits(16), 1u);
      EXPECT_EQ(in.ReadBits(32), server->mapSeed);
      EXPECT_EQ(in.ReadBits(32), Utils::HashString("data/maps/room.xml"));
    }
    EXPECT_LE(inUpdate, 1);
    infos += inUpdate;
  }
  EXPECT_GE(infos, 4);
  EXPECT_EQ(server->runState, RUNSTATE_WAITING);  // a client is connected but not in the game
  EXPECT_EQ(client->decodedCount, 0u);

  // The map's networked entities in map order: the static block stays out.
  const std::initializer_list<Expected> networked = {
      {3, "Test Crate"},    {7, "Test Barrel"},   {9, "Test Marker"},   {10, "Test Secret"},
      {12, "Test Trooper"}, {13, "Test Suspect"}, {14, "Falling Crate"}};
  SetBase(1, networked);

  // Enter: paused and held, no deploy bits on a map without deploy slots.
  client->Command(GameServer::CCMD_ENTER_GAME);
  client->updates.clear();
  Frames(30);
  EXPECT_EQ(server->GetClient(0)->state, GameServer::CLIENT_IN_GAME);
  EXPECT_EQ(server->runState, RUNSTATE_RUNNING);
  EXPECT_EQ(server->gameFlags & 0x1FFF, uint32_t(GAMEFLAG_PAUSE | GAMEFLAG_HOLD));
  // The first delta comes against the base once 200 ms of server time have passed, then against
  // acknowledged snapshots.
  const ServerUpdate* first = nullptr;
  int againstAcknowledged = 0;
  for (const ServerUpdate& u : client->updates) {
    if (u.blockLength == 0) continue;
    if (!first) first = &u;
    againstAcknowledged += u.decoded && u.baseReference != 0;
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->baseReference, 0u);
  EXPECT_GT(first->serverTime, 200u);
  EXPECT_TRUE(first->decoded);
  EXPECT_GE(againstAcknowledged, 10);
  EXPECT_EQ(client->badDeltas, 0);

  const sSnapshot* latest = client->updates.back().snapshot;
  ASSERT_NE(latest, nullptr);
  std::vector<std::pair<int32_t, uint32_t>> expected;
  for (const Expected& e : networked) expected.emplace_back(e.id, Utils::HashString(e.templateName));
  EXPECT_EQ(Records(latest), expected);
  EXPECT_EQ(latest->gameFlags & 0x1FFF, uint32_t(GAMEFLAG_PAUSE | GAMEFLAG_HOLD));
  EXPECT_EQ(latest->runState, RUNSTATE_RUNNING);
  // Nothing has moved since the base, so every state is the client's base state.
  for (const sSnapshot::sEntity& e : latest->entities) EXPECT_EQ(e.size, 0);
  // A "hiddenInitially" entity not yet seen is active; a "hiddenForever" one is
  // active and flagged hidden (its state never travels); a normal one is not.
  const sSnapshot* serverSide = server->FindSnapshot(client->updates.back().serverTime);
  ASSERT_NE(serverSide, nullptr);
  ASSERT_EQ(Records(serverSide), expected);
  g_CurrentGame = server;  // positions are ranged by the server's map
  EXPECT_TRUE(ActiveBit(serverSide->entities[2]));
  EXPECT_FALSE(serverSide->entities[2].flags & sSnapshot::sEntity::FLAG_HIDDEN);
  EXPECT_TRUE(ActiveBit(serverSide->entities[3]));
  EXPECT_TRUE(serverSide->entities[3].flags & sSnapshot::sEntity::FLAG_HIDDEN);
  EXPECT_FALSE(ActiveBit(serverSide->entities[0]));
  g_CurrentGame = nullptr;

  // Paused: game time stands still. Resume with the explicit bit: it runs.
  const uint32_t pausedTime = latest->gameTime;
  client->Command(GameServer::CCMD_RESUME)->WriteBit(false);  // a menu closing: ignored while held
  Frames(5);
  EXPECT_EQ(client->updates.back().snapshot->gameTime, pausedTime);
  client->Command(GameServer::CCMD_RESUME)->WriteBit(true);
  client->updates.clear();
  Frames(20);
  EXPECT_EQ(server->gameFlags & 0x1FFF, 0u);
  EXPECT_GT(client->updates.back().snapshot->gameTime, pausedTime + 200);
  // The physics crate drops: its state travels and its height falls from snapshot to snapshot.
  g_CurrentGame = server;
  std::vector<float> heights;
  for (const ServerUpdate& u : client->updates) {
    if (!u.decoded) continue;
    const sSnapshot::sEntity& crate = u.snapshot->entities[6];
    ASSERT_EQ(crate.id, 14);
    if (crate.size == 0) continue;
    BitPacker in;
    in.Init(const_cast<uint8_t*>(crate.state), crate.size);
    heights.push_back(GameCommon::Net_ReadPosition(&in).y);
  }
  g_CurrentGame = nullptr;
  ASSERT_GE(heights.size(), 5u);
  EXPECT_LT(heights[4], heights[0]);
  EXPECT_LT(heights.back(), 3.0f);
  EXPECT_FALSE(server->activeBodies.IsEmpty());

  // A second map: ClearHostiles without troopers ends lost at the first running tick.
  client->LoadMap("data/maps/hostiles.xml");
  Frames(3);
  EXPECT_EQ(server->mapLoadCounter, 2);
  EXPECT_EQ(server->GetClient(0)->state, GameServer::CLIENT_CONNECTED);
  SetBase(2, {{20, "Test Suspect"}});
  client->Command(GameServer::CCMD_ENTER_GAME);
  client->Command(GameServer::CCMD_RESUME)->WriteBit(true);
  client->updates.clear();
  Frames(30);
  EXPECT_EQ(server->runState, RUNSTATE_OVER);
  auto results = client->All(GameServer::SMSG_MISSION_RESULT);
  ASSERT_FALSE(results.empty());
  BitPacker in = results[0].Reader();
  sMissionStats stats;
  EXPECT_TRUE(stats.Read(&in));
  EXPECT_STREQ(stats.mapName, "data/maps/hostiles.xml");
  EXPECT_EQ(stats.values[MISSIONVALUE_STARS], 0);
  EXPECT_EQ(stats.values[MISSIONVALUE_NUM_HOSTILES], 1);
  char text[64];
  in.ReadString(text, sizeof(text));
  EXPECT_STREQ(text, "@scenario_team_killed");
  // Snapshots keep flowing in the over state, the world slowing down.
  int overSnapshots = 0;
  for (const ServerUpdate& u : client->updates)
    if (u.decoded && u.snapshot->runState == RUNSTATE_OVER) ++overSnapshots;
  EXPECT_GE(overSnapshots, 10);
  EXPECT_LT(server->speedFactor, 0.5f);
  EXPECT_EQ(Records(client->updates.back().snapshot),
            (std::vector<std::pair<int32_t, uint32_t>>{{20, Utils::HashString("Test Suspect")}}));

  // Leaving: the local client's leave unloads the map and frees every record.
  client->Command(GameServer::CCMD_LEAVE);
  Frames(2);
  EXPECT_EQ(server->map, nullptr);
  EXPECT_EQ(server->CountClients(), 0);

  EXPECT_EQ(client->readErrors, 0);
  EXPECT_EQ(client->badDeltas, 0);
  EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? "" : boxes.boxes[0].second);
  const std::string text2 = log.Text();
  EXPECT_EQ(text2.find("[Error]"), std::string::npos) << text2;
}
}  // namespace

namespace {
TEST_F(ServerGame, DeployPauseAndResumeRules) {
  templates.LoadText(R"(<Entities><Entity name="Test Slot" type="DeploySlot"/></Entities>)");
  bm2test::WriteFile("data/maps/deploy.xml",
                     MapText("ClearHostiles", R"(<Entity template="Test Slot" id="1"/>)"
                                              R"(<Entity template="Test Trooper" id="2"/>)"
                                              R"(<Entity template="Test Suspect" id="3" pos="4 0 4"/>)"));
  IndexFiles();
  client->Name("Bob");
  client->LoadMap("data/maps/deploy.xml");
  client->Command(GameServer::CCMD_ENTER_GAME);
  Frames(20);
  const uint32_t bits = GAMEFLAG_DEPLOY | GAMEFLAG_PAUSE | GAMEFLAG_HOLD;
  EXPECT_EQ(server->gameFlags & 0xFFFF, bits);
  EXPECT_EQ(server->runState, RUNSTATE_RUNNING);
  EXPECT_EQ(server->gameTime, 0);                            // deploying freezes the world
  client->Command(GameServer::CCMD_RESUME)->WriteBit(true);  // ignored while deploying
  Frames(3);
  EXPECT_EQ(server->gameFlags & 0xFFFF, bits);

  // Deploy done: the client hears it; the map trooper no player took over goes.
  client->Command(GameServer::CCMD_DEPLOY_DONE);
  Frames(3);
  EXPECT_FALSE(client->All(GameServer::SMSG_DEPLOYED).empty());
  EXPECT_EQ(server->gameFlags & 0xFFFF, uint32_t(GAMEFLAG_PAUSE | GAMEFLAG_HOLD));
  EXPECT_EQ(server->GetEntity(2), nullptr);
  EXPECT_NE(server->GetEntity(3), nullptr);
  EXPECT_EQ(server->GetClient(0)->state, GameServer::CLIENT_IN_GAME);

  // Pause rules outside co-op: a second pause changes nothing, not even the hold.
  client->Command(GameServer::CCMD_RESUME)->WriteBit(true);
  Frames(3);
  EXPECT_EQ(server->gameFlags & 0xFF, 0u);
  client->Command(GameServer::CCMD_PAUSE)->WriteBit(false);  // a menu opens
  Frames(3);
  EXPECT_EQ(server->gameFlags & 0xFF, uint32_t(GAMEFLAG_PAUSE));
  client->Command(GameServer::CCMD_PAUSE)->WriteBit(true);  // the pause key while paused
  Frames(3);
  EXPECT_EQ(server->gameFlags & 0xFF, uint32_t(GAMEFLAG_PAUSE));
  const int32_t frozen = server->gameTime;
  Frames(5);
  EXPECT_EQ(server->gameTime, frozen);
  client->Command(GameServer::CCMD_RESUME)->WriteBit(false);  // the menu closes: no hold, so it runs
  Frames(3);
  EXPECT_EQ(server->gameFlags & 0xFF, 0u);
  // The world ran with the mission lost at once (no free trooper left) and slows down.
  EXPECT_EQ(server->runState, RUNSTATE_OVER);

  // Slow motion toggles with one client; a clock running backwards is one long gap.
  client->Command(GameServer::CCMD_TOGGLE_SLOWMO);
  Frames(3);
  EXPECT_TRUE(server->gameFlags & GAMEFLAG_SLOWMO);
  const uint32_t before = server->serverTime;
  g_CurrentGame = server;
  server->Update(nettest::ManualClock::now - 5000000);
  g_CurrentGame = nullptr;
  EXPECT_EQ(server->serverTime, before + 25);
  EXPECT_TRUE(boxes.boxes.empty());
}
// A player who sends no name is named by his place, for every player alike.
TEST_F(ServerGame, ANamelessPlayerIsNamedByHisPlace) {
  client->Name("");
  Frames(3);
  const std::vector<Message> joined = client->All(GameServer::SMSG_CLIENT_JOINED);
  ASSERT_FALSE(joined.empty());
  Message last = joined.back();
  BitPacker in = last.Reader();
  EXPECT_EQ(in.ReadBits(8), 0u);
  char name[128] = {};
  in.ReadString(name, sizeof(name));
  EXPECT_STREQ(name, "Player 1");
  EXPECT_TRUE(log.Has("Client 'Player 1' (index=0"));
  // The other places, as their names arrive.
  const struct {
    int32_t index;
    const char* sent;
    const char* named;
  } cases[] = {{1, "   ", "Player 2"}, {2, "Cpt Fox", "Cpt Fox"}, {3, nullptr, "Player 4"}};
  g_CurrentGame = server;
  for (const auto& c : cases) {
    server->OnClientConnected(server->GetClient(c.index), c.sent);
    EXPECT_STREQ(server->GetClient(c.index)->name, c.named) << c.index;
  }
  g_CurrentGame = nullptr;
}

// Frame skipping with two players comes in stretches: one warning starts a
// stretch, one line with its counts ends it after a second without a skip
// (or when the server goes), never a line per frame.
TEST_F(ServerGame, FrameSkippingIsLoggedOncePerStretchWithItsCounts) {
  const char* kStart = "[Warning] GameServer::Update() frame skipping\n";
  uint64_t now = 1000000;
  g_CurrentGame = server;
  server->Update(now);  // alone: the whole clock is one fixed step
  server->GetClient(0)->state = GameServer::CLIENT_CONNECTING;
  server->GetClient(1)->state = GameServer::CLIENT_CONNECTING;
  // Ten frames of 150 ms: six steps due, three run, three dropped each.
  for (int i = 0; i < 10; ++i) server->Update(now += 150000);
  EXPECT_EQ(log.Count(kStart), 1);
  EXPECT_FALSE(log.Has("frame skipping ended"));
  // Quick frames: the stretch ends a second after its last skip.
  for (int i = 0; i < 62; ++i) server->Update(now += 16000);
  EXPECT_FALSE(log.Has("frame skipping ended"));
  server->Update(now += 16000);
  EXPECT_EQ(log.Count("[Warning] GameServer::Update() frame skipping ended: 10 frames in 1350 ms, 30 steps dropped\n"), 1);
  for (int i = 0; i < 100; ++i) server->Update(now += 16000);
  // A second stretch, still open when the server goes.
  for (int i = 0; i < 3; ++i) server->Update(now += 150000);
  EXPECT_EQ(log.Count(kStart), 2);
  server->GetClient(0)->state = GameServer::CLIENT_FREE;
  server->GetClient(1)->state = GameServer::CLIENT_FREE;
  g_CurrentGame = nullptr;
  Delete(server);
  server = nullptr;
  EXPECT_EQ(log.Count("frame skipping ended: 3 frames in 300 ms, 9 steps dropped\n"), 1);
  EXPECT_EQ(log.Count("frame skipping ended"), 2);
}
}  // namespace
