// The client's side of the protocol over scripted server updates: decoding
// into the ring of 48, repeats and hostile input, pacing, the link watch,
// and the client packet as it leaves.
#include "client_test_support.h"

#include <AL/al.h>
#include <zlib.h>

#include <functional>
#include <memory>

#include "client/entities/actionwp_client.h"
#include "client/entities/human_client.h"
#include "client/entities/sniperposition_client.h"
#include "client/sound/soundmanager.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "common/entitytemplates/entitytemplate.h"
#include "services/chroma.h"
#include "core/netglobals.h"
#include "server/game_server/game_server.h"

using namespace cltest;

namespace {
constexpr int32_t kEntities = 4;

// A client in the menus, connected to the local server, with a map and the
// map's base snapshot.
class NetFixture : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    nettest::ManualClock::now = 5000000;
    Net_SetClock(&nettest::ManualClock::Read);
    ToMenus();
    client->map = new Map("data/maps/test.xml");
    FillSnapshot(&base, 0, 1, kEntities);
    Prime();
  }
  void TearDown() override {
    ClientFixture::TearDown();
    Net_SetClock(nullptr);
  }
  // A fresh connection that has the update of time 100 (against the base).
  void Prime() {
    client->connection.Reset();
    client->connection.state = GameClient::CONNECTION_CONNECTED;
    client->connection.mapLoadCounter = 1;
    client->connection.baseSnapshot.entities.Clear();
    for (const sSnapshot::sEntity& e : base.entities) client->connection.baseSnapshot.entities.Add(e);
    client->connection.baseSnapshot.mapLoadCounter = 1;
    FillSnapshot(&s100, 100, 1, kEntities);
    Deliver(100, &base, &s100, 0, {});
  }
  void Deliver(uint32_t sequence, const sSnapshot* from, sSnapshot* snapshot, uint32_t distance,
               const std::vector<Message>& messages, const int32_t* pings = nullptr, uint32_t ack = 0) {
    writer.Write(sequence, ack, from, snapshot, distance, messages, pings);
    client->Net_ReceiveMessage(writer.buffer, writer.size);
  }
  const sSnapshot& Slot(uint32_t k) const {
    return client->connection.ring[k % GameClient::kSnapshotRing].snapshot;
  }
  void TwoPlayers() {
    client->connection.players[0].connected = 1;
    client->connection.players[1].connected = 1;
  }

  UpdateWriter writer;
  sSnapshot base;
  sSnapshot s100;
};

// Every record the update carried equals the server's; unchanged ones say so.
void ExpectDecoded(const sSnapshot& got, const sSnapshot& sent) {
  EXPECT_EQ(got.time, sent.time);
  EXPECT_EQ(uint16_t(got.mapLoadCounter), uint16_t(sent.mapLoadCounter));
  EXPECT_EQ(got.gameTime, sent.gameTime);
  EXPECT_EQ(got.runState, sent.runState);
  EXPECT_EQ(got.gameFlags, sent.gameFlags);
  ASSERT_EQ(got.entities.Count(), sent.entities.Count());
  for (int32_t i = 0; i < got.entities.Count(); ++i) {
    const sSnapshot::sEntity& a = got.entities[i];
    const sSnapshot::sEntity& b = sent.entities[i];
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.templateHash, b.templateHash);
    if (a.flags & sSnapshot::sEntity::FLAG_UNCHANGED) continue;
    ASSERT_EQ(a.size, b.size);
    EXPECT_EQ(memcmp(a.state, b.state, a.size), 0);
  }
}
}  // namespace

TEST_F(NetFixture, UpdatesDecodeIntoTheRingAndAreAppliedOnArrivalWithOnePlayer) {
  nettest::LogCapture log;
  EXPECT_EQ(client->receivedCount, 1u);
  EXPECT_EQ(client->appliedCount, 1u);
  ExpectDecoded(Slot(1), s100);
  sSnapshot s125, s150;
  FillSnapshot(&s125, 125, 1, kEntities);
  FillSnapshot(&s150, 150, 1, kEntities);
  Deliver(125, &s100, &s125, 25, {});
  Deliver(150, &s100, &s150, 50, {}, nullptr, 10);
  ExpectDecoded(Slot(2), s125);
  ExpectDecoded(Slot(3), s150);
  EXPECT_EQ(Slot(3).entities[0].flags, uint16_t(sSnapshot::sEntity::FLAG_UNCHANGED));
  EXPECT_EQ(client->appliedCount, 3u);
  EXPECT_EQ(client->connection.lastReceivedSequence, 150u);
  EXPECT_EQ(client->connection.acknowledgedSnapshot, 150u);
  EXPECT_EQ(client->connection.serverAcknowledgedTime, 10u);
  // Applied at once: the game time is the snapshot's.
  EXPECT_EQ(client->gameTime, int32_t(s150.gameTime));
  EXPECT_EQ(client->currentSnapshotTime, 150u);
  EXPECT_EQ(client->interpolationClock, 150u);
  client->state = GAMECLIENT_STATE_IN_MAP;
  Frame();
  EXPECT_EQ(client->gameTime, int32_t(s150.gameTime));
  EXPECT_FALSE(log.Has("[Error]"));
}

TEST_F(NetFixture, BrokenAndRepeatedUpdatesAreDroppedWithTheirLines) {
  using Build = std::function<void(UpdateWriter&, const sSnapshot&, const sSnapshot&)>;
  sSnapshot s130;
  FillSnapshot(&s130, 130, 1, kEntities);
  struct Case {
    const char* name;
    Build build;
    const char* line;
    bool counts;  // the update is taken (its snapshot may still be lost)
  };
  const Case kCases[] = {
      {"out of order", [&](UpdateWriter& w, auto& b, auto&) { w.Write(90, 0, &b, &s130, 0, {}); },
       "[Warning] out of order packet received\n", false},
      {"duplicate", [&](UpdateWriter& w, auto&, auto& s) { w.Write(100, 0, &s, &s130, 30, {}); },
       "[Warning] duplicate packet received\n", false},
      {"missing base", [&](UpdateWriter& w, auto&, auto& s) { w.Write(130, 0, &s, &s130, 7, {}); },
       "[Warning] GameClient::Net_ReadServerUpdate non-existing delta snapshot\n", false},
      {"snapshot block past the end",
       [&](UpdateWriter& w, auto&, auto& s) {
         w.Write(130, 0, &s, &s130, 30, {});
         w.buffer[8] = 0xD0;
         w.buffer[9] = 0x07;  // 2,000 bytes
       },
       "[Error] BitPacker::ReadBytes() overflowing max size of", false},
      {"message past the end",
       [&](UpdateWriter& w, auto&, auto&) {
         w.Write(130, 0, nullptr, nullptr, 0, {Joined(0, "Ann")});
         w.size -= 3;
       },
       "[Error] BitPacker::ReadBytes() overflowing max size of", false},
      {"cut in its header", [&](UpdateWriter& w, auto&, auto&) { w.size = 5; },
       "[Error] BitPacker::ReadBits() overflowing max size of", false},
      {"snapshot that does not decode",
       [&](UpdateWriter& w, auto&, auto& s) {
         w.Write(130, 0, &s, &s130, 30, {});
         w.buffer[12] = 0xFF;  // the map-load counter's difference
         w.buffer[13] = 0xFF;
       },
       "[Error] GameClient::Net_ReadServerUpdate() snapshot delta could not be decoded\n", true},
      {"player index out of range",
       [&](UpdateWriter& w, auto&, auto&) { w.Write(130, 0, nullptr, nullptr, 0, {Joined(9, "Eve")}); },
       nullptr, true},
      {"message older than time itself",
       [&](UpdateWriter& w, auto&, auto&) { w.Write(130, 0, nullptr, nullptr, 0, {Joined(1, "Old", 131)}); },
       nullptr, true},
  };
  for (const Case& c : kCases) {
    Prime();
    nettest::LogCapture log;
    c.build(writer, base, s100);
    client->Net_ReceiveMessage(writer.buffer, writer.size);
    EXPECT_EQ(client->receivedCount, c.counts ? 2u : 1u) << c.name;
    EXPECT_EQ(client->appliedCount, client->receivedCount) << c.name;
    // The acknowledgement stays with the snapshot the client holds.
    EXPECT_EQ(client->connection.acknowledgedSnapshot, 100u) << c.name;
    if (c.line) {
      EXPECT_TRUE(log.Has(c.line)) << c.name << "\n" << log.Text();
    }
    EXPECT_FALSE(log.Has("has joined")) << c.name;
  }
}

TEST_F(NetFixture, MessagesOfAnUpdateWithALostSnapshotStillRunAndTheClocksStay) {
  nettest::LogCapture log;
  const uint32_t clock = client->interpolationClock;
  const int32_t gameTime = client->gameTime;
  sSnapshot s130;
  FillSnapshot(&s130, 130, 1, kEntities);
  writer.Write(130, 0, &s100, &s130, 30, {Joined(1, "Bob")});
  writer.buffer[12] = 0xFF;
  writer.buffer[13] = 0xFF;
  client->Net_ReceiveMessage(writer.buffer, writer.size);
  EXPECT_TRUE(log.Has("Client Bob (index=1) has joined the game\n"));
  EXPECT_EQ(Slot(2).time, 0u);
  EXPECT_EQ(client->interpolationClock, clock);
  EXPECT_EQ(client->gameTime, gameTime);
  // The in-map step never goes backwards.
  client->state = GAMECLIENT_STATE_IN_MAP;
  client->lastInterpolatedGameTime = gameTime + 500;
  Frame();
  EXPECT_GE(client->gameTime, 0);
}

TEST_F(NetFixture, DeltaBasesReachBackFortySevenUpdatesAtMost) {
  nettest::LogCapture log;
  sSnapshot previous;
  FillSnapshot(&previous, 100, 1, kEntities);
  uint32_t time = 100;
  for (int32_t k = 0; k < 48; ++k) {
    sSnapshot next;
    FillSnapshot(&next, time + 25, 1, kEntities);
    Deliver(time + 25, &previous, &next, 25, {});
    time += 25;
    FillSnapshot(&previous, time, 1, kEntities);
  }
  ASSERT_EQ(client->receivedCount, 49u);
  sSnapshot s;
  FillSnapshot(&s, time + 25, 1, kEntities);
  // The update of time 100 is 48 updates back: gone.
  Deliver(time + 25, &s100, &s, time + 25 - 100, {});
  EXPECT_EQ(client->receivedCount, 49u);
  EXPECT_TRUE(log.Has("non-existing delta snapshot"));
  // A later one still serves.
  sSnapshot older;
  FillSnapshot(&older, 150, 1, kEntities);
  Deliver(time + 25, &older, &s, time + 25 - 150, {});
  EXPECT_EQ(client->receivedCount, 50u);
  ExpectDecoded(client->connection.ring[50 % 48].snapshot, s);
}

TEST_F(NetFixture, RepeatedReliableMessagesRunOnceAndLargeOnesGoToTheHeap) {
  nettest::LogCapture log;
  // All of player 0: a second player would hold the updates for pacing.
  Message big = Joined(0, "Cat");
  big.bytes.resize(600, 0xAB);
  const int32_t pings[4] = {10, 20, 999, 1023};
  Deliver(125, nullptr, nullptr, 0, {Joined(0, "Ann"), big}, pings);
  // The server repeats Ann (time 125) until acknowledged, beside a new message.
  Deliver(150, nullptr, nullptr, 0, {Joined(0, "Ann", 25), Joined(0, "Bob")});
  EXPECT_EQ(log.Count("Client Ann (index=0) has joined the game\n"), 1);
  EXPECT_EQ(log.Count("Client Bob (index=0) has joined the game\n"), 1);
  EXPECT_EQ(log.Count("Client Cat (index=0) has joined the game\n"), 1);
  EXPECT_TRUE(log.Has("[Warning] GameClient::Net_ReceiveMessage() buffering large message (600 bytes)\n"));
  EXPECT_EQ(client->connection.players[0].ping, 10);
  EXPECT_EQ(client->connection.players[2].ping, 999);
  EXPECT_EQ(client->connection.players[3].ping, 1023);
  // Every message went back to the pool once run.
  EXPECT_EQ(client->Net_FreeMessageCount(), client->Net_MessagePoolSize());
}

TEST_F(NetFixture, RemoteServerFaultsAreLoggedOnceASecond) {
  client->connection.serverPeerId = 77;
  nettest::LogCapture log;
  for (int32_t i = 0; i < 3; ++i) {
    Deliver(100, &base, &s100, 0, {});
    const uint8_t junk[8] = {};
    client->Net_OnRawMessageReceived(99, junk, sizeof(junk));
  }
  EXPECT_EQ(log.Count("[Warning] duplicate packet received\n"), 1);
  EXPECT_EQ(
      log.Count("[Error] GameClient::Net_OnRawMessageReceived() received message from unknown peer 99\n"), 1);
  nettest::ManualClock::now += 1001000;
  Deliver(100, &base, &s100, 0, {});
  EXPECT_EQ(log.Count("[Warning] duplicate packet received\n"), 2);
}

namespace {
struct TargetEntity : Entity_Client {
  explicit TargetEntity(Entity_Template* t) : Entity_Client(t) {}
  EntityType* GetEntityType() const override { return nullptr; }
  void ReadSnapshotTransform(BitPacker* in) override {
    ++targets;
    lastByte = uint8_t(in->ReadBits(8));
  }
  int32_t targets = 0;
  uint8_t lastByte = 0;
};
}  // namespace

TEST_F(NetFixture, ABurstOfSixDropsToFourThenThePaceDoubles) {
  TwoPlayers();
  // The templates of the records' hashes: the entities are the records' own.
  Entity_Template t[2];
  t[0].name.hash = 0x1000u;
  t[1].name.hash = 0x1001u;
  TargetEntity* still = new TargetEntity(&t[0]);   // id 1: never changes
  TargetEntity* moving = new TargetEntity(&t[1]);  // id 2: changes every update
  still->SetId(1);
  moving->SetId(2);
  client->RegisterEntity(1, still);
  client->RegisterEntity(2, moving);
  ASSERT_EQ(client->QueuedUpdates(), 0u);
  sSnapshot s[7];
  FillSnapshot(&s[0], 100, 1, kEntities);
  for (int32_t k = 1; k <= 6; ++k) {
    FillSnapshot(&s[k], 100 + 25 * k, 1, kEntities);
    Deliver(100 + 25 * k, &s[0], &s[k], 25 * k, {});
  }
  // Applied on arrival while more than 4 waited.
  EXPECT_EQ(client->QueuedUpdates(), 4u);
  EXPECT_EQ(client->appliedCount, 3u);
  EXPECT_EQ(client->currentSnapshotTime, 150u);
  EXPECT_EQ(client->nextSnapshotTime, 175u);
  EXPECT_EQ(client->interpolationClock, 150u);
  // The following update's records became targets, unchanged ones excepted.
  EXPECT_EQ(still->targets, 0);
  EXPECT_EQ(moving->targets, 2);
  EXPECT_EQ(moving->lastByte, 1);
  struct {
    uint32_t queued, clock;
  } const kSteps[] = {
      {4, 170},                                // more than 3 waiting: twice the frame
      {3, 175},                                // reached the next one: applied, the clock at its time
      {3, 185}, {3, 195}, {2, 200}, {2, 205},  // at most 2 waiting: half the frame
  };
  for (const auto& step : kSteps) {
    client->UpdateSnapshotPacing(10);
    EXPECT_EQ(client->QueuedUpdates(), step.queued);
    EXPECT_EQ(client->interpolationClock, step.clock);
  }
  // The in-map step interpolates the game time between the two.
  client->state = GAMECLIENT_STATE_IN_MAP;
  client->UpdateInMap(10);
  const int32_t expected = int32_t(s[4].gameTime) + int32_t((s[5].gameTime - s[4].gameTime) * 5 / 25);
  EXPECT_EQ(client->gameTime, expected);
  client->UnloadMap();
}

TEST_F(NetFixture, NothingQueuedMovesTheNextTimeOnByAServerTick) {
  TwoPlayers();
  sSnapshot s125;
  FillSnapshot(&s125, 125, 1, kEntities);
  Deliver(125, &s100, &s125, 25, {});
  ASSERT_EQ(client->QueuedUpdates(), 1u);
  client->interpolationClock = client->nextSnapshotTime;
  client->UpdateSnapshotPacing(0);
  EXPECT_EQ(client->QueuedUpdates(), 0u);
  EXPECT_EQ(client->currentSnapshotTime, 125u);
  EXPECT_EQ(client->nextSnapshotTime, 125u + 1000u / uint32_t(g_ServerFPS));
}

TEST_F(NetFixture, NoWaitingUpdateIsOverwritten) {
  TwoPlayers();
  g_ClientMaxSnaps = 47;  // a tuning slip: the ring still keeps what waits
  sSnapshot previous;
  FillSnapshot(&previous, 100, 1, kEntities);
  for (uint32_t k = 1; k <= 60; ++k) {
    sSnapshot next;
    FillSnapshot(&next, 100 + 25 * k, 1, kEntities);
    Deliver(100 + 25 * k, &previous, &next, 25, {});
    FillSnapshot(&previous, 100 + 25 * k, 1, kEntities);
    EXPECT_LE(client->QueuedUpdates(), 47u);
  }
  // Applied in order, and the oldest waiting one is still whole.
  EXPECT_EQ(client->currentSnapshotTime, 100u + 25u * (client->appliedCount - 1));
  EXPECT_EQ(Slot(client->appliedCount + 1).time, 100u + 25u * client->appliedCount);
}

TEST_F(NetFixture, TheLinkWatchSetsPingsThenLeaves) {
  Frame();
  const int32_t heard = client->clientTime;
  client->connection.serverAcknowledgedTime = uint32_t(heard);
  client->clientTime = heard + 1201 - 16;
  Frame();
  for (const auto& p : client->connection.players) EXPECT_EQ(p.ping, 999);
  EXPECT_EQ(client->connection.state, GameClient::CONNECTION_CONNECTED);

  // An acknowledgement from the future counts as now.
  Deliver(200, nullptr, nullptr, 0, {}, nullptr, uint32_t(client->clientTime) + 100000u);
  client->clientTime += 19000;
  Frame();
  EXPECT_EQ(client->connection.state, GameClient::CONNECTION_CONNECTED);

  // A question open when the link times out is closed; the error box and the main menu show.
  ASSERT_TRUE(g_GUIManager->ShowMessageBoxYesNo("@q", "@q", nullptr, 0));
  g_GUIManager->SetItemShown("Menu_Main", false);
  client->clientTime += 21000;
  Frame();
  EXPECT_EQ(client->connection.state, GameClient::CONNECTION_NONE);
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
  EXPECT_EQ(client->map, nullptr);
  EXPECT_FALSE(g_GameGUI->IsItemShown("#MessageBox_YesNo"));
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Main"));
  EXPECT_TRUE(g_GameGUI->IsItemShown("#MessageBox_OK"));
  EXPECT_EQ(g_GUIManager->GetModalCount(), 1);
  EXPECT_EQ(GUIText("#MessageBox_OK", "#Caption"), "Error");
  EXPECT_EQ(GUIText("#MessageBox_OK", "#TextLine"), "The connection to the host timed out.");
}

namespace {
// The client's packets as they left into its loop-back ring.
struct Packet {
  uint32_t time = 0, lastSequence = 0, ackSnapshot = 0;
  std::vector<Message> messages;
};

std::vector<Packet> SentPackets(GameClient* client, NetworkChannel* channel) {
  std::vector<Packet> out;
  while (client->loopbackReadCount != client->loopbackWriteCount) {
    const auto& slot = client->loopback[client->loopbackReadCount++ % kLoopbackRingSize];
    if (channel->InputPacket(slot.data, slot.length, 0) != NetworkChannel::INPUT_COMPLETE) continue;
    static uint8_t message[kNetMaxMessageSize];
    int32_t length = kNetMaxMessageSize;
    if (!channel->DecompressMessage(message, &length, 0)) continue;
    BitPacker in;
    in.Init(message, length);
    Packet p;
    p.time = in.ReadBits(32);
    p.lastSequence = in.ReadBits(32);
    p.ackSnapshot = in.ReadBits(32);
    NetMessageBlockReader block;
    if (block.Begin(&in, 0)) {
      int32_t type;
      uint32_t age;
      BitPacker payload;
      while (block.Next(&type, &age, &payload)) {
        Message m;
        m.type = type;
        m.age = age;
        m.bytes.assign(payload.data, payload.data + payload.maxBytes);
        p.messages.push_back(m);
      }
    }
    out.push_back(p);
  }
  return out;
}
}  // namespace

TEST_F(NetFixture, PacketsCarryTheHeaderAndWhatFitsTheRestWaitsRestamped) {
  NetworkChannel channel;
  SentPackets(client, &channel);
  const int32_t stamp = int32_t(client->lastSentTime + 1);
  client->Net_QueueMessage(false, CCMD_TOGGLE_SLOWMO, 15, nullptr, 0);
  for (int32_t i = 0; i < 40; ++i) {
    BitPacker* out = client->Net_QueueMessage(true, CCMD_RELAY_B, 15, nullptr, 0);
    for (int32_t b = 0; b < 500; ++b) out->WriteBits(i, 8);
  }
  EXPECT_EQ(client->connection.reliableQueue[0]->stamp, stamp);
  Frame();
  std::vector<Packet> sent = SentPackets(client, &channel);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].time, uint32_t(client->clientTime));
  EXPECT_EQ(sent[0].lastSequence, 100u);
  EXPECT_EQ(sent[0].ackSnapshot, 100u);
  // Reliable ones first, each while it and 9 bytes still fit; then the unreliable one.
  ASSERT_GE(sent[0].messages.size(), 2u);
  EXPECT_EQ(sent[0].messages.back().type, CCMD_TOGGLE_SLOWMO);
  const size_t fitted = sent[0].messages.size() - 1;
  ASSERT_GT(fitted, 20u);
  ASSERT_LT(fitted, 40u);
  EXPECT_EQ(sent[0].messages[0].type, CCMD_RELAY_B);
  EXPECT_EQ(sent[0].messages[0].age, uint32_t(client->clientTime - stamp));
  EXPECT_EQ(sent[0].messages[5].bytes, std::vector<uint8_t>(500, 5));
  // All reliable ones wait for the acknowledgement; those that did not fit go with a later stamp.
  ASSERT_EQ(client->connection.reliableQueue.Count(), 40);
  EXPECT_EQ(client->connection.reliableQueue[int32_t(fitted)]->stamp, client->clientTime + 1);
  EXPECT_EQ(client->connection.unreliableQueue.Count(), 0);  // sent once, never kept

  // The server acknowledges that packet: what it carried goes back to the pool.
  Deliver(125, nullptr, nullptr, 0, {}, nullptr, uint32_t(client->clientTime));
  EXPECT_EQ(client->connection.reliableQueue.Count(), 40 - int32_t(fitted));
  Frame();
  sent = SentPackets(client, &channel);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].lastSequence, 125u);
  EXPECT_EQ(sent[0].messages.size(), 40 - fitted);
  EXPECT_EQ(sent[0].messages[0].bytes, std::vector<uint8_t>(500, uint8_t(fitted)));
}

// The server's leave with our own index: it timed us out (we stood still)
// and hears us again. The next frame ends the game with the box of a link
// that timed out, ahead of the updates waiting for their turn, without a
// goodbye to a server that no longer has us.
TEST_F(NetFixture, OurOwnLeaveFromTheServerEndsTheGameAtOnceWithTheTimedOutBox) {
  nettest::LogCapture log;
  NetworkChannel channel;
  TwoPlayers();
  client->connection.ownPlayerIndex = 1;
  client->runState = RUNSTATE_RUNNING;
  Frame();
  SentPackets(client, &channel);
  Deliver(125, nullptr, nullptr, 0, {{SMSG_CLIENT_LEFT, 0, {1}}}, nullptr, uint32_t(client->clientTime));
  Frame();
  EXPECT_EQ(client->connection.state, GameClient::CONNECTION_NONE);
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
  EXPECT_EQ(client->map, nullptr);
  for (const Packet& p : SentPackets(client, &channel))
    for (const Message& m : p.messages) EXPECT_NE(m.type, CCMD_LEAVE);
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Main"));
  EXPECT_EQ(GUIText("#MessageBox_OK", "#Caption"), "Error");
  EXPECT_EQ(GUIText("#MessageBox_OK", "#TextLine"), "The connection to the host timed out.");
  EXPECT_EQ(log.Count("[Warning] The host has dropped this client (index=1, timed out): the game is over\n"),
            1);
  EXPECT_FALSE(log.Has("has left the game"));
}

TEST_F(NetFixture, WithoutAServerNothingIsQueuedAndResetReleasesEverything) {
  TwoPlayers();
  sSnapshot s125;
  FillSnapshot(&s125, 125, 1, kEntities);
  Deliver(125, &s100, &s125, 25, {Joined(0, "Ann")});  // waits in its slot
  client->Net_SendPause(true);
  ASSERT_LT(client->Net_FreeMessageCount(), client->Net_MessagePoolSize());
  client->connection.Reset();
  EXPECT_EQ(client->Net_FreeMessageCount(), client->Net_MessagePoolSize());
  EXPECT_EQ(client->receivedCount, 0u);
  // No connection: commands go nowhere, an adopted buffer is freed.
  BitPacker* out = client->Net_QueueMessage(true, CCMD_LOAD_PLAN, 15, malloc(4096), 4096);
  EXPECT_EQ(out, GameCommon::Net_ScratchStream());
  EXPECT_EQ(client->connection.reliableQueue.Count(), 0);
  Frame();
  EXPECT_EQ(client->loopbackWriteCount, client->loopbackReadCount);
}

TEST_F(NetFixture, PauseToggleGoCodesAndTheSniperQueueTheirCommands) {
  client->TogglePause();
  const SoundManagerOpenAL::sSource* pause = Playing("gui_game_pause");
  ASSERT_NE(pause, nullptr);
  float gain = 0.0f;
  alGetSourcef(pause->id, AL_GAIN, &gain);
  EXPECT_FLOAT_EQ(gain, Sound_VolumeToGain(0.5f));  // half volume on the volume curve
  float rgb[3];
  g_ChromaState.GetFlash(rgb, nullptr, nullptr);
  EXPECT_FLOAT_EQ(rgb[0], 1.0f);
  EXPECT_FLOAT_EQ(rgb[1], 0.4f);
  client->gameFlags = GAMEFLAG_PAUSE;
  g_GameGUI->SetLightingScene(2);
  client->TogglePause();
  g_ChromaState.GetFlash(rgb, nullptr, nullptr);
  EXPECT_FLOAT_EQ(rgb[2], 1.0f);
  auto& q = client->connection.reliableQueue;
  ASSERT_EQ(q.Count(), 2);
  EXPECT_EQ(q[0]->type, CCMD_PAUSE);
  EXPECT_EQ(q[1]->type, CCMD_RESUME);
  EXPECT_EQ(q[1]->payload.data[0] & 1, 1);

  // Deploying: the toggle confirms the deployment instead.
  Entity_Template t;
  auto* shared = static_cast<Human_Client*>(Human_Client::Create(&t, true));
  auto* own = static_cast<Human_Client*>(Human_Client::Create(&t, true));
  shared->controllerMask = 15;
  for (int32_t i = 0; i < 3; ++i) shared->mainPath.path.AddPoint(Vector3(float(i), 0, 0));
  own->controllerMask = 1;
  for (int32_t i = 0; i < 3; ++i) own->mainPath.path.AddPoint(Vector3(float(i), 0, 0));
  client->gameFlags = GAMEFLAG_DEPLOY;
  g_GameGUI->deployment.Add(GameGUI::sDeploymentEntry());  // an earlier one, replaced
  client->TogglePause();
  EXPECT_EQ(q[2]->type, CCMD_DEPLOY_DONE);
  EXPECT_EQ(shared->mainPath.Count(), 0);
  EXPECT_EQ(own->mainPath.Count(), 3);
  delete shared;
  delete own;
  EXPECT_TRUE(g_GameGUI->deployment.IsEmpty());  // gathered anew: no spot of ours is filled

  // Go-codes only when a waypoint carries one.
  client->GoCode(2);
  EXPECT_EQ(q.Count(), 3);
  std::unique_ptr<Entity_Client> waypoint(ActionWP_Client::Create(&t, true));
  static_cast<ActionWP_Client*>(waypoint.get())->action.goCode = 2;
  client->GoCode(2);
  ASSERT_EQ(q.Count(), 5);
  EXPECT_EQ(q[3]->type, CCMD_RESUME);
  EXPECT_EQ(q[4]->type, CCMD_GOCODE);
  EXPECT_EQ(q[4]->payload.data[0], 2);

  // The sniper fires only when ready; a shot waits for the server's answer.
  std::unique_ptr<Entity_Client> sniperEntity(SniperPosition_Client::Create(&t, true));
  SniperPosition_Client& sniper = *static_cast<SniperPosition_Client*>(sniperEntity.get());
  sniper.SetId(40);
  client->gameTime = 1000;
  sniper.reloadEnd = 1500;
  client->FireSniper();
  EXPECT_NE(Playing("VOX_SNIPER_NOTRDYmale_very_american", 40), nullptr);
  ASSERT_EQ(q.Count(), 6);
  sniper.reloadEnd = 0;
  client->FireSniper();
  ASSERT_EQ(q.Count(), 8);
  EXPECT_EQ(q[7]->type, CCMD_ENTITY_EVENT);
  BitPacker in;
  in.Init(q[7]->payload.data, q[7]->PayloadSize());
  EXPECT_EQ(in.ReadBits(12), 40u);
  EXPECT_EQ(in.ReadBits(5), 27u);
  EXPECT_EQ(sniper.aimStart, 999999999);
  client->FireSniper();  // pending: not ready
  EXPECT_EQ(q.Count(), 9);
}

TEST_F(NetFixture, LeavingSaysSoOnceLocallyAndSixTimesToARemoteServer) {
  NetworkChannel channel;
  Frame();  // this frame's packet has left
  SentPackets(client, &channel);
  const uint32_t sentAt = uint32_t(client->clientTime);
  client->Net_Disconnect();
  const std::vector<Packet> sent = SentPackets(client, &channel);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_GT(sent[0].time, sentAt);  // a time of its own, or the server drops it as a repeat
  ASSERT_EQ(sent[0].messages.size(), 1u);
  EXPECT_EQ(sent[0].messages[0].type, CCMD_LEAVE);
  EXPECT_TRUE(Platform::sleeps.empty());
  EXPECT_TRUE(g_LocalServerActive);
  EXPECT_EQ(client->connection.state, GameClient::CONNECTION_NONE);

  Prime();
  client->Net_Connect(77);
  EXPECT_FALSE(g_LocalServerActive);
  client->connection.state = GameClient::CONNECTION_CONNECTED;
  client->Net_Disconnect();
  EXPECT_EQ(Platform::sleeps, std::vector<uint32_t>(5, 100));
  EXPECT_FALSE(g_LocalServerActive);  // the local server stays at rest
  client->Net_Connect(0);
  EXPECT_TRUE(g_LocalServerActive);
}

namespace {
// Notes every entity event that reaches it, with the byte after the header.
struct EventProbe : Entity_Client {
  explicit EventProbe(Entity_Template* t) : Entity_Client(t) {}
  EntityType* GetEntityType() const override { return nullptr; }
  void Net_OnEntityEvent(uint32_t sender, int32_t event, int32_t, BitPacker* payload) override {
    const int32_t byte = payload ? int32_t(payload->ReadBits(8)) : -1;
    heard.push_back({sender, event, payload && !payload->readError ? byte : -1});
  }
  struct sHeard {
    uint32_t sender;
    int32_t event;
    int32_t byte;
  };
  std::vector<sHeard> heard;
};
}  // namespace

// Every entity event id, written the one way both sides write events, reaches
// the other side's reader as the same id with its payload: client to server
// through the server's command reader, server to client through the client's.
TEST_F(NetFixture, EveryEntityEventRoundTripsThroughBothSidesReaders) {
  GameServer* server = Own(new GameServer(), g_GameServer);
  GameServer::sClient* guest = server->GetClient(0);
  guest->state = GameServer::CLIENT_IN_GAME;
  constexpr uint32_t kId = 4000;
  Entity_Template t;
  g_CurrentGame = client;
  auto onClient = std::make_unique<EventProbe>(&t);
  onClient->SetId(kId);
  g_CurrentGame = server;
  auto onServer = std::make_unique<EventProbe>(&t);  // the server's to go before the server
  onServer->SetId(kId);
  auto& up = client->connection.reliableQueue;
  auto& down = guest->reliableQueue;
  for (int32_t event = 0; event < kEntityEventCount; ++event) {
    const int32_t byte = 0x40 + event;
    g_CurrentGame = client;
    onClient->Net_BeginReliableEvent(event, kAllClients)->WriteBits(byte, 8);
    ASSERT_EQ(up.Count(), event + 1);
    ASSERT_EQ(up[event]->type, CCMD_ENTITY_EVENT);
    BitPacker toServer;
    toServer.Init(up[event]->payload.data, up[event]->PayloadSize());
    g_CurrentGame = server;
    server->Net_OnClientCommand(guest, CCMD_ENTITY_EVENT, 1, &toServer);

    onServer->Net_BeginReliableEvent(event, kAllClients)->WriteBits(byte, 8);
    ASSERT_EQ(down.Count(), event + 1);
    ASSERT_EQ(down[event]->type, GameServer::SMSG_ENTITY_EVENT);
    BitPacker toClient;
    toClient.Init(down[event]->payload.data, down[event]->PayloadSize());
    g_CurrentGame = client;
    client->Net_ReadEntityEvent(7, &toClient);
  }
  ASSERT_EQ(onServer->heard.size(), size_t(kEntityEventCount));
  ASSERT_EQ(onClient->heard.size(), size_t(kEntityEventCount));
  for (int32_t event = 0; event < kEntityEventCount; ++event) {
    EXPECT_EQ(onServer->heard[event].event, event);
    EXPECT_EQ(onServer->heard[event].sender, 1u);  // the sending client's own bit
    EXPECT_EQ(onServer->heard[event].byte, 0x40 + event);
    EXPECT_EQ(onClient->heard[event].event, event);
    EXPECT_EQ(onClient->heard[event].sender, kAllClients);
    EXPECT_EQ(onClient->heard[event].byte, 0x40 + event);
  }
  onClient.reset();
  g_CurrentGame = server;
  onServer.reset();
  Delete(server);
}
