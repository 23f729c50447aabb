// The server half of the game protocol over the loop-back ring: joining,
// sequences, command payloads, reliable and unreliable messages, pings,
// time-outs, peers, the base-snapshot pacing and map paths from clients.
#include <sys/resource.h>

#include <cstdlib>

#include "server_test_support.h"

#include "core/random.h"
#include "common/pathfinder/pathfinder.h"

using namespace svtest;

namespace {
class ServerProtocol : public bm2test::GameFixture {
 protected:
  void SetUp() override {
    MakeInstall();
    bm2test::WriteFile("data/maps/empty.xml", MapText("None", ""));
    bm2test::WriteFile("data/maps/broken.xml", "<Map><Terrain");
    IndexFiles();
    Random_Seed(7);
    nettest::ManualClock::now = 1000000;
    Net_SetClock(&nettest::ManualClock::Read);
    client = std::make_unique<TestClient>();
    server = Own(new GameServer(), g_GameServer);
    ASSERT_EQ(client->Net_GetLoopbackPeer(), server);
  }
  void TearDown() override {
    Delete(server);
    client.reset();
    Net_SetClock(nullptr);
    GameFixture::TearDown();
  }
  void Frames(int n, bool send = true) {
    for (int i = 0; i < n; ++i) Frame(server, client.get(), send);
  }
  void Join(const char* name = "Alice") {
    client->Name(name);
    Frames(2);
  }

  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  std::unique_ptr<TestClient> client;
  GameServer* server = nullptr;
};

TEST_F(ServerProtocol, NameJoinsWithIndexAndJoinedMessages) {
  Join("Alice");
  GameServer::sClient* record = server->GetClient(0);
  EXPECT_EQ(record->state, GameServer::CLIENT_CONNECTED);
  EXPECT_STREQ(record->name, "Alice");
  EXPECT_TRUE(log.Has("Client 0 trying to connect\n"));
  EXPECT_TRUE(log.Has("Client 'Alice' (index=0, netId=0) connected\n"));
  auto index = client->All(GameServer::SMSG_CLIENT_INDEX);
  ASSERT_FALSE(index.empty());
  EXPECT_EQ(index[0].Reader().ReadBits(8), 0u);
  auto joined = client->All(GameServer::SMSG_CLIENT_JOINED);
  ASSERT_FALSE(joined.empty());
  BitPacker in = joined[0].Reader();
  EXPECT_EQ(in.ReadBits(8), 0u);
  char name[128];
  in.ReadString(name, sizeof(name));
  EXPECT_STREQ(name, "Alice");
  // Acknowledged messages stop repeating.
  Frames(3);
  EXPECT_TRUE(server->GetClient(0)->reliableQueue.IsEmpty());
  EXPECT_TRUE(client->updates.back().messages.empty());
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ServerProtocol, SequencesAreCheckedUnsignedAndCommandsRunOnce) {
  Join();
  // A reliable toggle that the server does not acknowledge yet travels again
  // in the next packet, but runs once.
  client->Command(GameServer::CCMD_TOGGLE_SLOWMO);
  const uint32_t t = uint32_t(nettest::ManualClock::now / 1000);
  client->Send(t);
  client->Send(t + 1);
  client->Send(t + 2);
  Frames(1, false);
  EXPECT_TRUE(server->gameFlags & GAMEFLAG_SLOWMO);
  EXPECT_EQ(server->GetClient(0)->lastClientSequence, t + 2);

  // A duplicate (even with other content) and an older packet run nothing.
  client->Command(GameServer::CCMD_TOGGLE_SLOWMO);
  client->Send(t + 2);
  client->Send(t + 1);
  Frames(1, false);
  EXPECT_TRUE(server->gameFlags & GAMEFLAG_SLOWMO);
  EXPECT_EQ(log.Count("[Warning] duplicate packet received\n"), 1);
  EXPECT_EQ(log.Count("[Warning] out of order packet received\n"), 1);
  // Unsigned: a sequence past 2^31 is newer than a small one.
  client->Send(0x80000005u);
  Frames(1, false);
  EXPECT_FALSE(server->gameFlags & GAMEFLAG_SLOWMO);
  EXPECT_EQ(server->GetClient(0)->lastClientSequence, 0x80000005u);
}

TEST_F(ServerProtocol, CommandRunningPastItsMessageIsDroppedWithTheRest) {
  Join();
  // Header, then a block of three commands: a slow-motion toggle, a resume
  // claiming 100 bytes that are not there, and a second toggle.
  uint8_t buffer[64];
  BitPacker out;
  out.Init(buffer, sizeof(buffer));
  const uint32_t seq = uint32_t(nettest::ManualClock::now / 1000) + 5;
  out.WriteBits(int32_t(seq), 32);
  out.WriteBits(0, 32);
  out.WriteBits(0, 32);
  out.WriteBytes(nullptr, 0);
  out.WriteBits(3, 8);
  out.WriteBits(GameServer::CCMD_TOGGLE_SLOWMO, 4);
  out.WriteVarUInt(0);
  out.WriteVarUInt(0);
  out.WriteBits(GameServer::CCMD_RESUME, 4);
  out.WriteVarUInt(0);
  out.WriteVarUInt(100);
  out.WriteBytes("\x01\x01", 2);
  const int32_t size = out.BytesUsed();
  client->SendRaw(buffer, size);
  Frames(1, false);
  EXPECT_TRUE(server->gameFlags & GAMEFLAG_SLOWMO);
  char line[160];
  snprintf(line, sizeof(line),
           "[Error] BitPacker::ReadBytes() overflowing max size of %d bytes while trying to read %d bytes\n",
           size, 100);
  EXPECT_TRUE(log.Has(line)) << log.Text();
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ServerProtocol, ReliableRepeatsUntilAcknowledgedUnreliableGoesOnce) {
  Join();
  Frames(2);
  Frames(1, false);  // nothing acknowledges the next messages before they go
  g_CurrentGame = server;
  server->Net_QueueMessage(true, GameServer::SMSG_GOCODE, 1, nullptr, 0)->WriteBits(0x5A, 8);
  server->Net_QueueMessage(false, GameServer::SMSG_NOISE, 1, nullptr, 0)->WriteBits(0x33, 8);
  g_CurrentGame = nullptr;
  client->updates.clear();
  Frames(3, false);  // the client reads but does not answer
  ASSERT_EQ(client->updates.size(), 3u);
  for (const ServerUpdate& u : client->updates) {
    int reliable = 0, unreliable = 0;
    for (const Message& m : u.messages)
      reliable += m.type == GameServer::SMSG_GOCODE, unreliable += m.type == GameServer::SMSG_NOISE;
    EXPECT_EQ(reliable, 1);
    EXPECT_EQ(unreliable, &u == &client->updates[0] ? 1 : 0);
  }
  Frames(2);  // acknowledged now
  EXPECT_TRUE(client->updates.back().messages.empty());
}

TEST_F(ServerProtocol, ReliableThatDoesNotFitIsRestampedAndSurvivesTheAcknowledgement) {
  Join();
  Frames(2);
  Frames(1, false);
  g_CurrentGame = server;
  for (int i = 0; i < 2; ++i) {
    BitPacker* out = server->Net_QueueMessage(true, GameServer::SMSG_DEBRIS, 1, malloc(9000), 9000);
    std::vector<uint8_t> body(9000, uint8_t(i + 1));
    out->WriteBytes(body.data(), 9000);
  }
  g_CurrentGame = nullptr;
  client->updates.clear();
  Frames(1);
  ASSERT_EQ(client->updates.size(), 1u);
  ASSERT_EQ(client->All(GameServer::SMSG_DEBRIS).size(), 1u);
  const uint32_t firstPacket = client->updates[0].serverTime;
  // The second was stamped after the packet the client acknowledged.
  GameServer::sClient* record = server->GetClient(0);
  ASSERT_EQ(record->reliableQueue.Count(), 2);
  EXPECT_EQ(uint32_t(record->reliableQueue[1]->stamp), firstPacket + 1);
  Frames(1);
  const auto debris = client->All(GameServer::SMSG_DEBRIS);
  ASSERT_GE(debris.size(), 2u);
  EXPECT_EQ(debris.back().bytes[0], 2);
  Frames(2);
  EXPECT_TRUE(record->reliableQueue.IsEmpty());
}

TEST_F(ServerProtocol, MessageToNobodyGoesToTheScratchStream) {
  g_CurrentGame = server;
  BitPacker* out = server->Net_QueueMessage(true, GameServer::SMSG_GOCODE, 15, nullptr, 0);
  EXPECT_EQ(out, GameCommon::Net_ScratchStream());
  out->WriteBits(1, 8);
  g_CurrentGame = nullptr;
  EXPECT_EQ(server->CountClients(), 0);
}

TEST_F(ServerProtocol, PingsTimeOutsAndPingBlocks) {
  Join();
  GameServer::sClient* record = server->GetClient(0);
  // ping = trunc(((server time - acknowledged) + ping) * 0.5), at most 999.
  g_CurrentGame = server;
  server->serverTime = 10000;
  record->ping = 100;
  record->ackMessageTime = server->serverTime - 41;
  record->lastReceiveTime = server->serverTime;
  server->Net_Update();
  EXPECT_EQ(record->ping, 70);
  record->ackMessageTime = server->serverTime - 5000;
  record->lastReceiveTime = server->serverTime;
  server->Net_Update();
  EXPECT_EQ(record->ping, 999);
  // An acknowledgement ahead of the server's time gives no negative or huge ping.
  record->ackMessageTime = server->serverTime + 5000;
  record->ping = 0;
  server->Net_Update();
  EXPECT_GE(record->ping, 0);
  EXPECT_LE(record->ping, 999);
  g_CurrentGame = nullptr;

  // The ping block comes after more than 600 ms of server time.
  client->updates.clear();
  Frames(80);
  uint32_t lastPing = 0;
  int blocks = 0;
  for (const ServerUpdate& u : client->updates) {
    if (!u.pingBlock) continue;
    if (lastPing) {
      EXPECT_GT(u.serverTime - lastPing, 600u);
      EXPECT_LE(u.serverTime - lastPing, 617u);
    }
    lastPing = u.serverTime;
    ++blocks;
    EXPECT_EQ(u.pings[1], 0);
  }
  EXPECT_GE(blocks, 1);

  // A connected client silent for 20 s is dropped; the warning names it.
  Frames(1300, false);
  EXPECT_TRUE(log.Has("[Warning] Client 0 (Alice) has been disconnected (timed out)\n"));
  EXPECT_EQ(record->state, GameServer::CLIENT_FREE);
}

// A client the time-out dropped that still sends has stood still and woken:
// its packets run nothing and take no record, and it is told its own leave,
// at once and then at most once a second however often it sends. A name
// brings the peer back as a new connection; a client that left by itself gets
// no answer.
TEST_F(ServerProtocol, ATimedOutClientsLatePacketsRunNothingAndAreAnsweredWithItsOwnLeave) {
  Join("Alice");
  GameServer::sClient* record = server->GetClient(0);
  Frames(1300, false);
  ASSERT_EQ(record->state, GameServer::CLIENT_FREE);
  client->updates.clear();
  client->Command(GameServer::CCMD_ENTER_GAME);
  client->Command(GameServer::CCMD_PAUSE)->WriteBit(true);
  Frames(3);
  EXPECT_EQ(record->state, GameServer::CLIENT_FREE);
  EXPECT_EQ(server->CountClients(), 0);
  EXPECT_EQ(server->gameFlags & 0x1u * (GAMEFLAG_PAUSE | GAMEFLAG_HOLD | GAMEFLAG_DEPLOY), 0u);
  ASSERT_EQ(client->updates.size(), 1u);
  for (const ServerUpdate& u : client->updates) {
    EXPECT_EQ(u.blockLength, 0);
    ASSERT_EQ(u.messages.size(), 1u);
    EXPECT_EQ(u.messages[0].type, GameServer::SMSG_CLIENT_LEFT);
    EXPECT_EQ(u.messages[0].time, u.serverTime);
    EXPECT_EQ(svtest::Message(u.messages[0]).Reader().ReadBits(8), 0u);
  }
  EXPECT_TRUE(
      log.Has("[Warning] Client 0 (peer 0) was dropped and still sends: told it has left the game\n"));
  // It sends with every frame for 3.2 s more: a leave a second, no more.
  std::vector<uint64_t> told;
  for (int i = 0; i < 200; ++i) {
    client->updates.clear();
    Frames(1);
    if (!client->updates.empty()) told.push_back(nettest::ManualClock::now);
  }
  EXPECT_EQ(told.size(), 3u);
  for (size_t i = 1; i < told.size(); ++i) EXPECT_GE(told[i] - told[i - 1], 1000000u) << i;
  EXPECT_EQ(log.Count("was dropped and still sends"), 1 + int(told.size()));
  EXPECT_EQ(record->state, GameServer::CLIENT_FREE);

  // Connecting again: its name gives it its record back, and no more leaves.
  client->Name("Alice");
  Frames(2);
  EXPECT_EQ(record->state, GameServer::CLIENT_CONNECTED);
  client->updates.clear();
  Frames(2);
  EXPECT_TRUE(client->All(GameServer::SMSG_CLIENT_LEFT).empty());

  // Left by its own leave: its repeats are not answered.
  client->Command(GameServer::CCMD_LEAVE);
  Frames(2);
  ASSERT_EQ(record->state, GameServer::CLIENT_FREE);
  client->updates.clear();
  Frames(3);
  EXPECT_TRUE(client->updates.empty());
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ServerProtocol, ConnectingClientTimesOutAfterFortySeconds) {
  client->Send(uint32_t(nettest::ManualClock::now / 1000));  // no name: stays connecting
  Frames(1, false);
  EXPECT_EQ(server->GetClient(0)->state, GameServer::CLIENT_CONNECTING);
  Frames(1300, false);  // 20.8 s
  EXPECT_EQ(server->GetClient(0)->state, GameServer::CLIENT_CONNECTING);
  Frames(1300, false);
  EXPECT_EQ(server->GetClient(0)->state, GameServer::CLIENT_FREE);
  EXPECT_TRUE(log.Has("has been disconnected (timed out)\n"));
}

TEST_F(ServerProtocol, FifthPeerIsAFullHouseLoggedOncePerSecond) {
  g_CurrentGame = server;
  NetworkChannel channels[6];
  uint8_t message[16] = {};
  message[0] = 1;  // sequence 1, no commands
  auto SendFrom = [&](uint64_t peer) {
    Net_SendMessage(
        &channels[peer], peer, message, 13,
        [](void* user, uint64_t p, const uint8_t* packet, int32_t size) {
          static_cast<GameServer*>(user)->Net_OnRawMessageReceived(p, packet, size);
          return size;
        },
        server);
  };
  for (uint64_t peer = 1; peer <= 4; ++peer) SendFrom(peer);
  EXPECT_EQ(server->CountClients(), 4);
  for (int i = 0; i < 5; ++i) SendFrom(5);
  EXPECT_EQ(log.Count("[Error] Client 5 tried to connect but it's a full house already\n"), 1);
  nettest::ManualClock::now += 1100000;
  SendFrom(5);
  EXPECT_EQ(log.Count("[Error] Client 5 tried to connect but it's a full house already\n"), 2);
  // A record keeps its peer: the returning peer gets its old record back,
  // which stays free until its name arrives.
  server->DisconnectClient(server->GetClient(2));
  SendFrom(3);
  EXPECT_EQ(server->GetClient(2)->state, GameServer::CLIENT_FREE);
  EXPECT_EQ(server->GetClient(2)->peerId, 3u);
  EXPECT_EQ(server->GetClient(2)->lastClientSequence, 1u);
  // A remote peer's repeated packets are logged at most once a second.
  log.Clear();
  for (int i = 0; i < 5; ++i) SendFrom(1);
  EXPECT_EQ(log.Count("[Warning] duplicate packet received\n"), 1);
  g_CurrentGame = nullptr;
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ServerProtocol, MapPathsFromClientsAndFailedLoadsStayWaiting) {
  Join();
  for (const char* bad : {"/etc/passwd", "data/../data/maps/empty.xml", "maps/empty.xml",
                          "data/maps/missing.xml", "data\\maps\\empty.xml"}) {
    SCOPED_TRACE(bad);
    client->LoadMap(bad);
    Frames(2);
    EXPECT_EQ(server->map, nullptr);
    EXPECT_EQ(server->mapLoadCounter, 0);
  }
  EXPECT_EQ(log.Count("refused: not a map of the game's data\n"), 5);
  client->LoadMap("data/maps/broken.xml");
  Frames(2);
  EXPECT_EQ(server->map, nullptr);
  EXPECT_EQ(server->runState, RUNSTATE_WAITING);
  client->LoadMap("data/maps/empty.xml");
  Frames(2);
  EXPECT_NE(server->map, nullptr);
  EXPECT_EQ(server->mapLoadCounter, 1);
  EXPECT_TRUE(boxes.boxes.empty());
}

// Sizes that would ask for giant grids are refused when the map is read,
// before anything is allocated for them.
TEST_F(ServerProtocol, MapSizesOutsideTheGridAreRefusedBeforeAllocating) {
  const struct {
    const char* width;
    const char* height;
  } kSizes[] = {
      {"2147483647", "2147483647"}, {"16000", "16000"}, {"0", "24"}, {"-5", "24"},
      {"NaN", "24"},                {"24", "1e9"},      {"24", ""},  {"4096", "4096"},
  };
  Join();
  bm2test::WriteFile("data/maps/huge.xml", "<Map/>");
  IndexFiles();
  for (const auto& size : kSizes) {
    SCOPED_TRACE(std::string(size.width) + " x " + size.height);
    log.Clear();
    bm2test::WriteFile("data/maps/huge.xml", std::string("<Map name=\"huge\"><Terrain widthMeters=\"") + size.width +
                                                 "\" heightMeters=\"" + size.height + "\"/><Entities/></Map>");
    EXPECT_EQ(server->LoadMap("data/maps/huge.xml", false), -1);
    EXPECT_EQ(server->map, nullptr);
    EXPECT_EQ(log.Count("[Error] Map::Load(data/maps/huge.xml) refused: terrain \""), 1);
    EXPECT_EQ(log.Count("Pathfinder"), 0);
  }
  // A map without any size has none the grid holds either.
  bm2test::WriteFile("data/maps/unsized.xml", "<Map name=\"unsized\"><Entities/></Map>");
  IndexFiles();
  EXPECT_EQ(server->LoadMap("data/maps/unsized.xml", false), -1);
  EXPECT_EQ(log.Count("[Error] GameServer::LoadMap(data/maps/unsized.xml) refused: terrain 0 x 0 metres\n"), 1);
  // The longest map the grid holds still loads.
  bm2test::WriteFile("data/maps/large.xml", MapText("None", "", Pathfinder::kMaxSideMeters, 16));
  IndexFiles();
  EXPECT_EQ(server->LoadMap("data/maps/large.xml", false), 0);
  EXPECT_EQ(server->mapWidth, Pathfinder::kMaxSideMeters);
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  EXPECT_LT(usage.ru_maxrss, 1024 * 1024) << "kB";  // the refused sizes would have taken gigabytes
  EXPECT_TRUE(boxes.boxes.empty());
}

// A guest's map load takes the host's frame: one a second at most. The
// host's own loads are not limited.
TEST_F(ServerProtocol, GuestMapLoadsAtMostOnceASecond) {
  Join();
  GameServer::sClient* guest = server->GetClient(1);
  guest->peerId = 7;
  guest->hasPeer = true;
  guest->state = GameServer::CLIENT_CONNECTED;
  auto LoadFromGuest = [&](const char* path) {
    uint8_t payload[600] = {};
    BitPacker out;
    out.Init(payload, sizeof(payload));
    out.WriteString(path);
    out.WriteBit(false);
    out.WriteBits(0, 8);
    BitPacker in;
    in.Init(payload, out.BytesUsed());
    server->Net_OnClientCommand(guest, GameServer::CCMD_LOAD_MAP, 1, &in);
  };
  LoadFromGuest("data/maps/empty.xml");
  EXPECT_EQ(server->mapLoadCounter, 1);
  for (int i = 0; i < 20; ++i) LoadFromGuest("data/maps/empty.xml");
  EXPECT_EQ(server->mapLoadCounter, 1);
  EXPECT_EQ(log.Count("[Warning] CCMD_LOAD_MAP from client 1 refused: at most one map load a second\n"), 1);
  nettest::ManualClock::now += 1001000;
  LoadFromGuest("data/maps/empty.xml");
  EXPECT_EQ(server->mapLoadCounter, 2);
  // The host's own client is never held back.
  client->LoadMap("data/maps/empty.xml");
  Frames(2);
  EXPECT_EQ(server->mapLoadCounter, 3);
  // A guest's path with control characters cannot forge log lines.
  nettest::ManualClock::now += 1001000;
  LoadFromGuest("data/x\n000:000 - [Error] forged");
  EXPECT_EQ(log.Count("GameServer::LoadMap(data/x\\x0A000:000 - [Error] forged) refused"), 1);
  EXPECT_EQ(log.Count("\n000:000 - [Error] forged"), 0);
  g_CurrentGame = nullptr;
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ServerProtocol, BaseSnapshotAtMostEveryTwoHundredMs) {
  Join();
  client->LoadMap("data/maps/empty.xml");
  client->Command(GameServer::CCMD_ENTER_GAME);
  Frames(3);
  ASSERT_EQ(server->runState, RUNSTATE_RUNNING);
  // A client that never acknowledges a snapshot gets the base at most every
  // 200 ms and nothing in between.
  client->autoAckSnapshots = false;
  client->updates.clear();
  Frames(40);
  uint32_t lastBase = 0;
  int bases = 0;
  for (const ServerUpdate& u : client->updates) {
    ASSERT_GT(u.blockLength, 0);
    EXPECT_EQ(u.baseReference, 0u);
    if (lastBase) {
      EXPECT_GT(u.serverTime - lastBase, 200u);
    }
    lastBase = u.serverTime;
    ++bases;
  }
  EXPECT_GE(bases, 2);
  EXPECT_LE(bases, 4);
  EXPECT_TRUE(log.Has("[Warning] GameServer::Net_SendClientUpdate() using base snapshot\n"));
  // Acknowledging: deltas against the acknowledged snapshot every step.
  client->autoAckSnapshots = true;
  client->ackSnapshot = lastBase;
  client->updates.clear();
  Frames(10);
  int deltas = 0;
  for (const ServerUpdate& u : client->updates) deltas += u.decoded && u.baseReference != 0;
  EXPECT_GE(deltas, 8);
  // An acknowledgement older than the 48 newest snapshots falls back to the base.
  client->autoAckSnapshots = false;
  client->ackSnapshot = client->updates[0].serverTime;
  client->updates.clear();
  Frames(60);
  EXPECT_EQ(client->updates.back().baseReference, 0u);
  EXPECT_EQ(client->badDeltas, 0);
}
}  // namespace
