// The sample mission with four players (the host's own client and three on
// the peer transport) through planning, a go-code and the fight that follows:
// every remote player hears the mission, and the host's client sends no
// faster than the server steps and, with nothing new to say, only to keep
// the link alive. What a co-op player sends and receives as the wire sees it
// (the UDP layer, every header) is measured by bench_coop_bandwidth; the
// kilobits here are the scripted peers' downstream payload plus headers.
#include <gtest/gtest.h>

#include "client_test_support.h"
#include "scripted_peer.h"
#include "world_test_support.h"

#include <cstdio>

#include "client/entities/human_client.h"
#include "services/steam/steamsocket.h"
#include "core/networkprotocol/sendpacer.h"

using namespace cltest;

namespace {
constexpr uint64_t kUdpIpHeaderBytes = 28;

class FourPlayers : public World {
 protected:
  void Join() {
    hub.peers = {&peers[0], &peers[1], &peers[2]};
    g_PeerTransport = &hub;
    ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }));
    Restart();
    const char* names[3] = {"Second", "Third", "Fourth"};
    for (int i = 0; i < 3; ++i)
      peers[i].Send(server->serverTime, {{CCMD_CLIENT_NAME, ScriptedPeer::Text(names[i])}});
    ASSERT_TRUE(StepUntil([&] { return client->CountPlayers() == 4; }));
    for (ScriptedPeer& p : peers) {
      p.Send(server->serverTime, {{CCMD_ENTER_GAME, ScriptedPeer::Text(kSampleMap)}});
      p.listening = true;
    }
    // Each keeps acknowledging what it heard, as a client does every frame.
    beforeClient = [&] {
      for (ScriptedPeer& p : peers) {
        if (frames % 10 == 0)
          p.Send(server->serverTime, {{CCMD_DEPLOY_DONE, {}}, {CCMD_RESUME, {1}}});
        else
          p.Send(server->serverTime, {});
      }
    };
  }
  void Mark() {
    for (int i = 0; i < 3; ++i) {
      bytesAt[i] = peers[i].receivedBytes;
      packetsAt[i] = peers[i].receivedPackets;
    }
    framesAt = frames;
    updateAt = peers[0].heardUpdateBytes;
    snapshotAt = peers[0].heardSnapshotBytes;
  }
  // Kilobits a second each remote player received since Mark().
  double Kbits(int i) const {
    const double seconds = (frames - framesAt) * 0.016;
    const uint64_t bytes = peers[i].receivedBytes - bytesAt[i] +
                           (peers[i].receivedPackets - packetsAt[i]) * (kUdpIpHeaderBytes + kSteamWireHeaderSize);
    return seconds > 0 ? bytes * 8.0 / seconds / 1000.0 : 0.0;
  }

  ScriptedPeer peers[3] = {ScriptedPeer(101), ScriptedPeer(102), ScriptedPeer(103)};
  PeerHub hub;
  uint64_t bytesAt[3] = {};
  uint64_t packetsAt[3] = {};
  int32_t framesAt = 0;
  uint64_t updateAt = 0, snapshotAt = 0;
};
}  // namespace

TEST_F(FourPlayers, EachRemotePlayersKilobitsASecondAreReported) {
  ASSERT_NO_FATAL_FAILURE(Join());
  ASSERT_NO_FATAL_FAILURE(Deploy(false));

  // Planning: the world stands while the plan is drawn.
  Mark();
  Vector3 from;
  Human_Server* trooper = WalkATrooper(Vector3(1.5f, 0.0f, -2.5f), &from);
  ASSERT_NE(trooper, nullptr);
  for (int32_t i = 0; i < 600; ++i) Step();
  double planning[3];
  for (int i = 0; i < 3; ++i) planning[i] = Kbits(i);

  // The host's client answers each server update at most once, not every frame.
  {
    g_CurrentGame = client;
    const uint16_t packetsBefore = client->connection.channel.outgoingSequence;
    const uint32_t heardBefore = client->receivedCount;
    for (int32_t i = 0; i < 120; ++i) Step();
    const int32_t packets = uint16_t(client->connection.channel.outgoingSequence - packetsBefore);
    const int32_t heard = int32_t(client->receivedCount - heardBefore);
    EXPECT_GT(heard, 60) << "the server steps at 40 a second";
    EXPECT_LE(packets, heard + 1);
    EXPECT_GT(packets, heard / 2);
  }
  // With no update heard and nothing queued, only the keep-alive goes: a
  // second of the client's frames alone sends a few packets, not sixty.
  {
    g_CurrentGame = client;
    ASSERT_EQ(client->connection.reliableQueue.Count(), 0);
    ASSERT_EQ(client->connection.unreliableQueue.Count(), 0);
    const uint16_t packetsBefore = client->connection.channel.outgoingSequence;
    for (int32_t i = 0; i < 62; ++i) {
      client->Update(nettest::ManualClock::now);
      nettest::ManualClock::now += 16000;
    }
    const int32_t packets = uint16_t(client->connection.channel.outgoingSequence - packetsBefore);
    EXPECT_GE(packets, 3);
    EXPECT_LE(packets, 1000 / kNetClientKeepAliveMs + 1);
  }

  // The go-code, then the mission runs into its fight.
  auto totalHealth = [] {
    double sum = 0.0;
    for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next)
      sum += double(n->owner->health);
    return sum;
  };
  const double healthBefore = totalHealth();
  Mark();
  g_CurrentGame = client;
  client->TogglePause();
  ASSERT_TRUE(StepUntil([&] { return !(client->gameFlags & GAMEFLAG_PAUSE); }));
  g_CurrentGame = client;
  PlayGoCode(1, true);
  // 48 s of play: past the executioner's 45 s, the latest the fight starts.
  for (int32_t i = 0; i < 3000; ++i) Step();
  EXPECT_LT(totalHealth(), healthBefore) << "a fight was measured";
  double running[3];
  for (int i = 0; i < 3; ++i) running[i] = Kbits(i);
  {
    const double seconds = (frames - framesAt) * 0.016;
    const uint64_t packets = peers[0].receivedPackets - packetsAt[0];
    const double updates = double(peers[0].heardUpdateBytes - updateAt);
    const double snapshots = double(peers[0].heardSnapshotBytes - snapshotAt);
    printf("While running: %.1f packets a second, payload %.1f kbit/s (before compression %.0f%% snapshot deltas, "
           "%.0f%% messages and update headers), UDP/IP and layer headers %.1f kbit/s\n",
           packets / seconds, (peers[0].receivedBytes - bytesAt[0]) * 8.0 / seconds / 1000.0,
           updates > 0 ? 100.0 * snapshots / updates : 0.0, updates > 0 ? 100.0 * (updates - snapshots) / updates : 0.0,
           packets * (kUdpIpHeaderBytes + kSteamWireHeaderSize) * 8.0 / seconds / 1000.0);
  }

  double worst = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double all = (planning[i] * 600 + running[i] * (frames - framesAt)) / (600 + (frames - framesAt));
    printf("Remote player %d: planning %.1f kbit/s, running %.1f kbit/s, whole mission %.1f kbit/s\n", i + 2,
           planning[i], running[i], all);
    worst = std::max(worst, all);
    EXPECT_GT(running[i], 0.5) << "the player heard the mission";
  }
  RecordProperty("worst_kbit_per_second", std::to_string(worst));
  // This quiet mission (scripted peers deploy nobody, few people move) stays
  // within the 32 kbit/s goal; two thirds of it is the fixed cost of 40
  // updates a second in UDP and layer headers. This bound catches growth.
  EXPECT_LT(worst, 32.0);
}
