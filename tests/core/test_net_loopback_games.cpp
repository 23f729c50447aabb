// An empty client and an empty server exchange packets over the loop-back ring
// with simulated loss and latency, in the packet layouts of the game protocol:
// client packets of commands, server updates with a snapshot delta, messages
// and pings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/game_common/game_common.h"
#include "core/netglobals.h"
#include "core/random.h"
#include "core/networkprotocol/networkprotocol.h"
#include "core/networkprotocol/snapshot.h"
#include "net_test_support.h"

namespace {
constexpr int32_t kRing = 32;
constexpr int32_t kMsgNumbered = 1;
constexpr int32_t kMsgLarge = 2;
constexpr int32_t kMsgNoise = 3;
constexpr int32_t kLargeSize = 4000;  // random bytes: four packets

// The body depends only on n, so the receiver can rebuild it from the number in the message and
// compare every byte. The generator's output is fixed by the C++ standard.
std::vector<uint8_t> LargeBody(uint32_t n) {
  std::mt19937 rng(n);
  std::vector<uint8_t> v(kLargeSize);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

void QueueNumbered(GameCommon* game, uint32_t n) { game->Net_QueueMessage(true, kMsgNumbered, 1, nullptr, 0)->WriteBits(int32_t(n), 32); }

void QueueLarge(GameCommon* game, uint32_t n) {
  const auto body = LargeBody(n);
  // The message enters the queue before it has content; the two writes below fill it through the
  // returned packer. The 4 extra bytes hold n, and this function does not free the buffer.
  BitPacker* out = game->Net_QueueMessage(true, kMsgLarge, 1, malloc(kLargeSize + 4), kLargeSize + 4);
  out->WriteBits(int32_t(n), 32);
  out->WriteBytes(body.data(), kLargeSize);
}

// What both sides check of the messages they run.
struct Inbox {
  // The next counters are both the number expected next and the count of messages run, so the test
  // can compare them with the number sent.
  uint32_t nextNumbered = 0, nextLarge = 0;
  int32_t outOfOrder = 0, badLarge = 0, noise = 0;
  void Run(int32_t type, BitPacker* payload) {
    if (type == kMsgNumbered) {
      if (payload->ReadBits(32) != nextNumbered) ++outOfOrder;
      // This advances by one even after a mismatch. If message 5 went missing, 6 would be checked
      // against 5, 7 against 6, and every later one would count as out of order.
      ++nextNumbered;
    } else if (type == kMsgLarge) {
      const uint32_t n = payload->ReadBits(32);
      std::vector<uint8_t> body(kLargeSize);
      payload->ReadBytes(body.data(), kLargeSize);
      if (n != nextLarge || body != LargeBody(n) || payload->readError) ++badLarge;
      ++nextLarge;
    } else if (type == kMsgNoise) {
      ++noise;
    }
  }
};

// The last kRing snapshots by age. count is the total ever stored and the next one goes to slot
// count % kRing, so with count at 40 the ring holds snapshots 8 to 39.
struct SnapshotRing {
  std::unique_ptr<sSnapshot> slots[kRing];
  uint32_t count = 0;
  sSnapshot base;  // the map's base snapshot: empty
  SnapshotRing() {
    for (auto& s : slots) s = std::make_unique<sSnapshot>();
    // Both sides build the same base, so a delta against it can be read before any snapshot has
    // been acknowledged. The server writes the same counter value into each snapshot.
    base.mapLoadCounter = 1;
  }
  sSnapshot* Find(uint32_t time) {
    // Searches from newest to oldest. The i < count test keeps the unsigned index from wrapping
    // and skips slots not yet filled.
    for (uint32_t i = 0; i < kRing && i < count; ++i) {
      sSnapshot* s = slots[(count - 1 - i) % kRing].get();
      if (s->time == time) return s;
    }
    return nullptr;
  }
};

class LoopServer : public GameCommon {
 public:
  void Update(uint64_t timeMicroseconds) override {
    serverTime = uint32_t(timeMicroseconds / 1000);
    // Packets are read before the tick so that the update sent below already uses the newest
    // acknowledgements.
    Net_ReceivePackets(true);
    // The world tick: no entities, but the header moves.
    gameTime += 16;
    runState = RUNSTATE_RUNNING;
    gameFlags ^= GAMEFLAG_ALARM;
    sSnapshot* s = snapshots.slots[snapshots.count++ % kRing].get();
    s->time = serverTime;
    s->mapLoadCounter = 1;
    s->gameTime = uint32_t(gameTime);
    s->runState = runState;
    s->gameFlags = gameFlags;
    s->entities.Clear();
    if (connected) SendUpdate(s);
  }

  BitPacker* Net_QueueMessage(bool reliable, int32_t type, uint32_t clientMask, void* buffer,
                              int32_t capacity) override {
    sNetMessage* m = Net_AllocMessage(type, int32_t(serverTime), buffer, capacity);
    // Bit 0 of the mask stands for the single client. Before its first packet arrives nothing is
    // queued.
    if (connected && (clientMask & 1)) Net_AddToQueue(reliable ? &reliableQueue : &unreliableQueue, m);
    return Net_FinishQueueing(m);
  }

  void Net_OnRawMessageReceived(uint64_t sender, const void* data, int32_t size) override {
    if (sender != 0) return;
    // A message split over several packets gives INPUT_COMPLETE only once it is whole; until then
    // there is nothing to parse.
    if (channel.InputPacket(data, size, sender) != NetworkChannel::INPUT_COMPLETE) return;
    uint8_t message[kNetMaxMessageSize];
    int32_t length = sizeof(message);
    if (!channel.DecompressMessage(message, &length, sender)) return;
    connected = true;
    BitPacker in;
    in.Init(message, length);
    const uint32_t sequence = in.ReadBits(32);
    // Sequences are the client's time in milliseconds and must rise. Dropping a late packet here
    // also keeps an old acknowledgement from replacing a newer one.
    if (sequence <= lastClientSequence) return;  // out of order or repeated
    const uint32_t previous = lastClientSequence;
    lastClientSequence = sequence;
    const uint32_t ackMessages = in.ReadBits(32);
    ackSnapshot = in.ReadBits(32);
    Net_ReleaseAcknowledged(&reliableQueue, ackMessages);
    NetMessageBlockReader block;
    if (!block.Begin(&in, sender)) return;
    int32_t type;
    uint32_t age;
    BitPacker payload;
    while (block.Next(&type, &age, &payload))
      if (sequence - age > previous) inbox.Run(type, &payload);  // older ones already ran
    blockFailures += block.Failed();
  }

  // Writes time, acknowledgement, snapshot block, messages and ping in exactly the order the
  // client reads them. No field is tagged, so a change here needs the same change in the client's
  // receive method.
  void SendUpdate(const sSnapshot* snapshot) {
    uint8_t buffer[kNetMaxMessageSize];
    BitPacker out;
    out.Init(buffer, sizeof(buffer));
    out.WriteBits(int32_t(serverTime), 32);
    out.WriteBits(int32_t(lastClientSequence), 32);
    out.WriteBits(0, 16);  // the snapshot block's length, filled below
    const int32_t blockStart = out.bytePos;
    const sSnapshot* base = ackSnapshot ? snapshots.Find(ackSnapshot) : nullptr;
    // The base is named by its age in milliseconds, with 0 meaning the shared base snapshot. A
    // found base is older than the current update, so its age is not 0; at 16 ms a step the ring
    // reaches back 31 * 16 = 496 ms, well within 16 bits.
    out.WriteBits(base ? int32_t((serverTime - base->time) & 0xFFFF) : 0, 16);
    EXPECT_TRUE(Net_WriteSnapshotDelta(base ? base : &snapshots.base, const_cast<sSnapshot*>(snapshot), &out));
    // The zero-length byte write ends the block on a byte boundary, so the length below is in
    // whole bytes.
    out.WriteBytes(nullptr, 0);
    const int32_t blockLength = out.bytePos - blockStart;
    // Low byte first, as the client's 16-bit read expects: a length of 300 is stored as 0x2C,
    // 0x01. The length includes the 16-bit base reference.
    buffer[blockStart - 2] = uint8_t(blockLength);
    buffer[blockStart - 1] = uint8_t(blockLength >> 8);
    int32_t packedReliable = 0, packedUnreliable = 0;
    Net_PackMessages(&out, int32_t(serverTime), &reliableQueue, &packedReliable, &unreliableQueue,
                     &packedUnreliable);
    // With 16 ms steps the first multiple above 600 is 608, so a ping goes out every 38 updates. A
    // lost ping is not repeated.
    const bool ping = serverTime - lastPingTime > 600;
    out.WriteBits(ping, 1);
    if (ping) {
      lastPingTime = serverTime;
      for (int i = 0; i < 4; ++i) out.WriteBits(i == 0 ? 42 : 0, 10);
    }
    EXPECT_GT(Net_SendPacket(&channel, 0, buffer, out.BytesUsed()), 0);
    // Unreliable messages are dropped once packed, whether or not the packet arrives. Reliable
    // ones stay until the client acknowledges them.
    ReleaseSentMessages(&unreliableQueue, packedUnreliable);
    // Messages left out of this packet must look newer than it. One still stamped 100 after packet
    // 100 would fail the client's "stamp > previous" test in the next packet; stamped 101 it runs.
    Net_RestampMessages(&reliableQueue, packedReliable, int32_t(serverTime + 1));
  }

  NetworkChannel channel;
  MessageQueue reliableQueue, unreliableQueue;
  SnapshotRing snapshots;
  uint32_t serverTime = 0, lastClientSequence = 0, ackSnapshot = 0, lastPingTime = 0;
  bool connected = false;
  Inbox inbox;
  int32_t blockFailures = 0;
};

class LoopClient : public GameCommon {
 public:
  void Update(uint64_t timeMicroseconds) override {
    sequence = uint32_t(timeMicroseconds / 1000);
    Net_ReceivePackets(false);
  }

  void SendPacket() {
    uint8_t buffer[kNetMaxMessageSize];
    BitPacker out;
    out.Init(buffer, sizeof(buffer));
    out.WriteBits(int32_t(sequence), 32);
    out.WriteBits(int32_t(lastServerTime), 32);
    // Acknowledged apart from the server time, because an update can arrive and deliver its
    // messages while its snapshot could not be applied.
    out.WriteBits(int32_t(lastSnapshotTime), 32);
    int32_t packedReliable = 0, packedUnreliable = 0;
    Net_PackMessages(&out, int32_t(sequence), &reliableQueue, &packedReliable, &unreliableQueue,
                     &packedUnreliable);
    EXPECT_GT(Net_SendPacket(&channel, 0, buffer, out.BytesUsed()), 0);
    ReleaseSentMessages(&unreliableQueue, packedUnreliable);
    Net_RestampMessages(&reliableQueue, packedReliable, int32_t(sequence + 1));
  }

  BitPacker* Net_QueueMessage(bool reliable, int32_t type, uint32_t, void* buffer, int32_t capacity) override {
    sNetMessage* m = Net_AllocMessage(type, int32_t(sequence), buffer, capacity);
    Net_AddToQueue(reliable ? &reliableQueue : &unreliableQueue, m);
    return Net_FinishQueueing(m);
  }

  void Net_OnRawMessageReceived(uint64_t sender, const void* data, int32_t size) override {
    if (sender != 0) return;  // only our server
    if (channel.InputPacket(data, size, sender) != NetworkChannel::INPUT_COMPLETE) return;
    uint8_t message[kNetMaxMessageSize];
    int32_t length = sizeof(message);
    if (!channel.DecompressMessage(message, &length, sender)) return;
    BitPacker in;
    in.Init(message, length);
    const uint32_t serverTime = in.ReadBits(32);
    if (serverTime <= lastServerTime) return;
    const uint32_t previous = lastServerTime;
    lastServerTime = serverTime;
    Net_ReleaseAcknowledged(&reliableQueue, in.ReadBits(32));
    const int32_t blockLength = int32_t(in.ReadBits(16));
    if (blockLength > 0) {
      ASSERT_LE(in.bytePos + blockLength, length);
      BitPacker block;
      block.Init(message + in.bytePos, blockLength);
      const uint32_t baseReference = block.ReadBits(16);
      // Undoes the server's subtraction: time 1000 with reference 48 looks up the snapshot of time
      // 952. Find returns null if that one was never applied or has been overwritten.
      sSnapshot* base = baseReference == 0 ? &snapshots.base : snapshots.Find(serverTime - baseReference);
      sSnapshot* slot = snapshots.slots[snapshots.count % kRing].get();
      // If the base sits in the slot about to be reused, clearing the slot would destroy it before
      // the delta is read. In that case, or with no base, only the snapshot is skipped.
      if (base && base != slot) {
        slot->entities.Clear();
        if (Net_ReadSnapshotDelta(base, &block, slot)) {
          slot->time = serverTime;
          // The count moves only on success, so a slot with a failed delta is reused and Find does
          // not reach it as a new snapshot.
          ++snapshots.count;
          lastSnapshotTime = serverTime;
          ++snapshotsApplied;
          deltasAgainstOlder += baseReference != 0;
          // The server adds 16 before each snapshot, starting in the step at startMs. The third
          // update, at startMs + 32, must therefore carry 48.
          badGameTime += slot->gameTime != serverTime - startMs + 16;
        } else {
          ++badDeltas;
        }
      }
      // The block was read through its own packer, so the outer one must step over it even when
      // the snapshot was not applied; the messages start right after.
      in.ReadBytes(nullptr, blockLength);
    }
    NetMessageBlockReader messages;
    ASSERT_TRUE(messages.Begin(&in, sender));
    int32_t type;
    uint32_t age;
    BitPacker payload;
    while (messages.Next(&type, &age, &payload))
      if (serverTime - age > previous) inbox.Run(type, &payload);
    blockFailures += messages.Failed();
    if (in.ReadBits(1)) {
      pings += in.ReadBits(10) == 42;
      // The three remaining values must be consumed too, so that readError covers the full ping
      // layout.
      for (int i = 0; i < 3; ++i) in.ReadBits(10);
    }
    readErrors += in.readError;
  }

  NetworkChannel channel;
  MessageQueue reliableQueue, unreliableQueue;
  SnapshotRing snapshots;
  uint32_t sequence = 0, lastServerTime = 0, lastSnapshotTime = 0, startMs = 0;
  Inbox inbox;
  int32_t snapshotsApplied = 0, deltasAgainstOlder = 0, badGameTime = 0, badDeltas = 0, blockFailures = 0;
  int32_t pings = 0, readErrors = 0;
};
}  // namespace

TEST(NetLoopbackGames, TwoThousandFramesWithLossAndLatency) {
  nettest::ErrorBoxRecorder boxes;
  nettest::LogCapture log;
  // A fixed seed and a hand-driven clock make latency run in simulated time and the run
  // repeatable.
  Random_Seed(20240611);
  Net_SetClock(&nettest::ManualClock::Read);
  g_NetPacketLossPercent = 20;
  g_NetLatencyMinMs = 20;
  g_NetLatencyMaxMs = 150;

  auto client = std::make_unique<LoopClient>();  // the client first, then the server, as at start-up
  auto server = std::make_unique<LoopServer>();
  ASSERT_EQ(client->Net_GetLoopbackPeer(), server.get());
  client->startMs = uint32_t(nettest::ManualClock::now / 1000);

  uint32_t sentToClient = 0, sentToServer = 0, largeToClient = 0, largeToServer = 0;
  for (int frame = 0; frame < 2000; ++frame) {
    const uint64_t now = nettest::ManualClock::now;
    g_CurrentGame = server.get();
    // With last step's time, a message would be stamped the same as the previous update. A client
    // that had received that update would take it for a repeat and never run it.
    server->serverTime = uint32_t(now / 1000);  // messages of this step carry this step's time
    // Queueing stops 200 frames early. Those 3.2 simulated seconds let resends and
    // acknowledgements finish, so the exact counts below can hold.
    if (server->connected && frame < 1800) {
      if (frame % 2 == 0) QueueNumbered(server.get(), sentToClient++);
      if (frame % 97 == 0) QueueLarge(server.get(), largeToClient++);
      server->Net_QueueMessage(false, kMsgNoise, 1, nullptr, 0)->WriteBits(frame, 16);
    }
    server->Update(now);

    g_CurrentGame = client.get();
    client->Update(now);
    if (frame < 1800) {
      if (frame % 3 == 0) QueueNumbered(client.get(), sentToServer++);
      if (frame % 151 == 0) QueueLarge(client.get(), largeToServer++);
    }
    client->SendPacket();
    nettest::ManualClock::now += 16000;
  }
  g_CurrentGame = nullptr;

  // Numbered reliable messages arrive once each and in order, both ways.
  EXPECT_EQ(client->inbox.outOfOrder, 0);
  EXPECT_EQ(client->inbox.nextNumbered, sentToClient);
  EXPECT_EQ(server->inbox.outOfOrder, 0);
  EXPECT_EQ(server->inbox.nextNumbered, sentToServer);
  // Of the 900 even frames, at most 49 may pass before the server is connected.
  EXPECT_GT(sentToClient, 850u);
  // Large messages fragment and still arrive whole.
  EXPECT_EQ(client->inbox.badLarge, 0);
  EXPECT_EQ(client->inbox.nextLarge, largeToClient);
  EXPECT_EQ(server->inbox.badLarge, 0);
  EXPECT_EQ(server->inbox.nextLarge, largeToServer);
  EXPECT_TRUE(log.Has("[Warning] large packet: "));
  EXPECT_TRUE(log.Has("KB in 4 splits\n"));
  // Unreliable messages: lost ones stay lost.
  EXPECT_GT(client->inbox.noise, 900);
  // Staying below the 1800 frames that could send one shows that packets really were lost.
  EXPECT_LT(client->inbox.noise, 1800);
  // Every server update carried a snapshot delta; most against an acknowledged snapshot.
  EXPECT_GT(client->snapshotsApplied, 1000);
  EXPECT_GT(client->deltasAgainstOlder, 900);
  EXPECT_EQ(client->badGameTime, 0);
  EXPECT_EQ(client->badDeltas, 0);
  EXPECT_GT(client->pings, 10);
  EXPECT_EQ(client->blockFailures + server->blockFailures + client->readErrors, 0);

  const std::string text = log.Text();
  EXPECT_EQ(text.find("[Error]"), std::string::npos) << text.substr(0, 2000);
  EXPECT_EQ(text.find("loopback full"), std::string::npos);
  EXPECT_TRUE(boxes.boxes.empty());

  // These settings are global, so they are put back for other tests in the same process.
  g_NetPacketLossPercent = g_NetLatencyMinMs = g_NetLatencyMaxMs = 0;
  Net_SetClock(nullptr);
}
