/*
 * Exercises entity ids, the message pool and its queues, message blocks, the loopback ring with
 * simulated latency and loss, sends to remote peers, and position coding. TestGame turns a client
 * mask into queues, so a test can queue messages, pack them with Net_PackMessages, read the bytes
 * back with NetMessageBlockReader and release them again. The network tests share process-wide
 * state: the current game, the latency and loss settings, the clock and the transport. NetGlobals
 * sets the settings and the clock and puts them back, while g_CurrentGame and g_PeerTransport are
 * assigned by hand inside the tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/game_common/game_common.h"
#include "common/map/map.h"
#include "core/netglobals.h"
#include "core/random.h"
#include "core/networkprotocol/networkprotocol.h"
#include "net_test_support.h"

namespace {
// A game with one outgoing connection, as the client has.
class TestGame : public GameCommon {
 public:
  void Update(uint64_t) override {}
  // Bit 0 of the mask puts the message in the reliable or unreliable queue and bit 1 in
  // otherQueue, so mask 3 shares one message between two queues and mask 0 leaves it in none.
  // Net_FinishQueueing must come last, as it depends on whether a queue took the message. The
  // caller writes the payload afterwards, into the stream returned here.
  BitPacker* Net_QueueMessage(bool reliable, int32_t type, uint32_t clientMask, void* buffer,
                              int32_t capacity) override {
    sNetMessage* m = Net_AllocMessage(type, stamp, buffer, capacity);
    if (clientMask & 1) Net_AddToQueue(reliable ? &reliableQueue : &unreliableQueue, m);
    if (clientMask & 2) Net_AddToQueue(&otherQueue, m);
    return Net_FinishQueueing(m);
  }
  // Copies the bytes, so a test can still compare them once the receive call and its buffer are
  // gone.
  void Net_OnRawMessageReceived(uint64_t sender, const void* data, int32_t size) override {
    received.push_back({sender, std::vector<uint8_t>(static_cast<const uint8_t*>(data),
                                                     static_cast<const uint8_t*>(data) + size)});
  }
  // Finds the number of free slots by emptying the pool and refilling it, so it is const only in
  // effect: the pool is back to its old size on return.
  int32_t FreeSlots() const {
    int32_t n = 0;
    // Count by allocating everything free, then giving it back.
    std::vector<sNetMessage*> taken;
    auto* self = const_cast<TestGame*>(this);
    // With growth left on, Net_AllocMessage would add slots instead of returning null and the
    // counting loop would not end.
    self->poolMayGrow = false;
    while (sNetMessage* m = self->Net_AllocMessage(0, 0, nullptr, 0)) taken.push_back(m), ++n;
    // None of these messages was put in a queue, so one release each is enough to return them.
    for (auto* m : taken) self->ReleaseMessage(m);
    self->poolMayGrow = true;
    return n;
  }

  struct Received {
    uint64_t sender;
    std::vector<uint8_t> data;
  };
  std::vector<Received> received;
  // otherQueue stands for a second receiver and lets a test hold one message in two queues.
  MessageQueue reliableQueue, unreliableQueue, otherQueue;
  // Time given to the next queued message. Tests set it before queueing to get known ages and
  // acknowledgement order.
  int32_t stamp = 0;
};

// Makes a distinct non-null pointer for each n, for example 0x1010 for 1 and 0x1020 for 2. No
// object lives there, so it may be stored and compared but never dereferenced.
Entity_Common* FakeEntity(uintptr_t n) { return reinterpret_cast<Entity_Common*>(0x1000 + n * 16); }

// Fills the given ids with fake entities, and clears them again on exit so no
// teardown ever touches them.
struct FakeEntities {
  // Not owned. The game must outlive this object, whose destructor writes to it, so declare it
  // after the game.
  GameCommon* game;
  explicit FakeEntities(GameCommon* g) : game(g) {}
  // Clears the whole table, which also covers fake entries that a test stored directly without
  // Fill.
  ~FakeEntities() { memset(game->entities, 0, sizeof(game->entities)); }
  // Both ends are included: Fill(1, 4094) leaves 4095 free.
  void Fill(uint32_t from, uint32_t to) {
    for (uint32_t id = from; id <= to; ++id) game->entities[id] = FakeEntity(id);
  }
};

// Stands in for the network: outgoing packets are recorded in `sent`, and incoming ones are
// whatever a test has put in `inbox`, handed out oldest first.
struct FakeTransport : IPeerTransport {
  // The packet is recorded even when `accept` is false, so `sent` counts attempts and not
  // successes.
  bool SendPacket(uint64_t destination, const void* data, int32_t size) override {
    sent.push_back({destination, std::vector<uint8_t>((const uint8_t*)data, (const uint8_t*)data + size)});
    return accept;
  }
  bool ReadPacket(void* buffer, int32_t capacity, int32_t* size, uint64_t* sender) override {
    // Counted before the empty check, so a test can tell that the transport was not asked at all
    // from finding nothing there.
    ++reads;
    if (inbox.empty()) return false;
    // A copy, because pop_front destroys the element that a reference would point to.
    auto p = inbox.front();
    inbox.pop_front();
    *size = int32_t(p.second.size()) > capacity ? capacity : int32_t(p.second.size());
    memcpy(buffer, p.second.data(), size_t(*size));
    *sender = p.first;
    return true;
  }
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> sent;
  std::deque<std::pair<uint64_t, std::vector<uint8_t>>> inbox;
  bool accept = true;
  int reads = 0;
};

// Sets the simulated loss and latency and a hand-driven clock for one test. Time then moves only
// when the test assigns ManualClock::now, which is in microseconds, while the latencies are in
// milliseconds.
struct NetGlobals {
  NetGlobals(int loss, int lo, int hi) {
    g_NetPacketLossPercent = loss;
    g_NetLatencyMinMs = lo;
    g_NetLatencyMaxMs = hi;
    Net_SetClock(&nettest::ManualClock::Read);
  }
  // In the tests here this object is declared before the games, so it is destroyed after them and
  // leaves no pointer to a dead game behind for the next test.
  ~NetGlobals() {
    g_NetPacketLossPercent = g_NetLatencyMinMs = g_NetLatencyMaxMs = 0;
    Net_SetClock(nullptr);
    g_CurrentGame = nullptr;
  }
};
}  // namespace

// The flag picks the pool: false counts up from 1, true from 4097. Nothing is registered in
// between, so the rising ids come from the cursors alone, and UnloadMap has to set both back.
TEST(GameCommon, IdPoolsStartAtOneAndStartAgainAfterUnload) {
  auto game = std::make_unique<TestGame>();
  EXPECT_EQ(game->NewEntityId(false), 1u);
  EXPECT_EQ(game->NewEntityId(false), 2u);
  EXPECT_EQ(game->NewEntityId(false), 3u);
  EXPECT_EQ(game->NewEntityId(true), 4097u);
  EXPECT_EQ(game->NewEntityId(true), 4098u);
  // Values that differ from the expected ones after unloading, so that the reset can be seen.
  game->runState = RUNSTATE_RUNNING;
  game->gameFlags = GAMEFLAG_COOP;
  game->gameTime = 1234;
  game->UnloadMap();
  EXPECT_EQ(game->NewEntityId(false), 1u);
  EXPECT_EQ(game->NewEntityId(true), 4097u);
  EXPECT_EQ(game->runState, RUNSTATE_WAITING);
  EXPECT_EQ(game->gameFlags, 0u);
  EXPECT_EQ(game->gameTime, 0);
  EXPECT_FALSE(game->unloading);
}

TEST(GameCommon, IdPoolWrapsAndNeverGivesZeroOr4096) {
  nettest::LogCapture log;
  auto game = std::make_unique<TestGame>();
  FakeEntities fake(game.get());
  // Leaves 4095 as the only free id of the first pool, with the cursor set right on it below.
  fake.Fill(1, 4094);
  game->networkIdCursor = 4095;
  EXPECT_EQ(game->NewEntityId(false), 4095u);
  // Cursor 0 means that the next search begins at 1. Id 0 itself is never handed out, since it is
  // the answer for a full pool.
  EXPECT_EQ(game->networkIdCursor, 0u);
  EXPECT_TRUE(log.Has("[Warning] GameCommon::NewEntityId() max entity ID reached, wrapping around.\n"));
  game->entities[4095] = FakeEntity(4095);
  game->entities[1] = nullptr;
  EXPECT_EQ(game->NewEntityId(false), 1u);  // the next search starts again at 1

  game->entities[1] = FakeEntity(1);
  // Ids 1 to 4095 are now all taken, so the search must end after one round and return 0 rather
  // than loop.
  EXPECT_EQ(game->NewEntityId(false), 0u);
  EXPECT_TRUE(log.Has(
      "[Error] GameCommon::NewEntityId(false) no free entities left, entire pool of 4096 entities is full\n"));

  // The second pool spans slots 4096 to 5595, 1500 in all, but 4096 is not given out. Filling the
  // other 1499 therefore makes it full.
  fake.Fill(4097, 5595);
  EXPECT_EQ(game->NewEntityId(true), 0u);
  EXPECT_TRUE(
      log.Has("[Error] GameCommon::NewEntityId(true) no free entities left, entire pool of 1500 entities is full\n"));
  EXPECT_EQ(game->entities[0], nullptr);
  EXPECT_EQ(game->entities[4096], nullptr);
}

// Two kinds of bad registration are told apart: an id out of range is logged and ignored, while an
// id already in use raises an error box and then replaces the holder.
TEST(GameCommon, RegisterEntityRefusesBadIdsAndReportsDuplicates) {
  nettest::ErrorBoxRecorder boxes;
  nettest::LogCapture log;
  auto game = std::make_unique<TestGame>();
  FakeEntities fake(game.get());
  game->RegisterEntity(0, FakeEntity(1));
  // One past the last slot, 5595.
  game->RegisterEntity(5596, FakeEntity(1));
  game->RegisterEntity(0xFFFFFFFFu, FakeEntity(1));
  EXPECT_EQ(log.Count("[Error] GameCommon::RegisterEntity() invalid entity id"), 3);
  EXPECT_EQ(game->entities[0], nullptr);
  EXPECT_TRUE(boxes.boxes.empty());

  game->RegisterEntity(12, FakeEntity(1));
  EXPECT_EQ(game->GetEntity(12), FakeEntity(1));
  game->RegisterEntity(12, FakeEntity(2));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  // rfind with position 0 tests for a prefix, so the box title has to begin with this text.
  EXPECT_EQ(boxes.boxes[0].first.rfind("game_common", 0), 0u) << boxes.boxes[0].first;
  EXPECT_EQ(boxes.boxes[0].second,
            "[Error] Entity id 12 is duplicated! You need to fix it by editing the map.xml file\n");
  EXPECT_EQ(game->GetEntity(12), FakeEntity(2));  // replaced after Ignore
  // Unregistering compares the pointer as well as the id. Without that, the late removal of a
  // replaced entity would wipe out its successor.
  game->UnregisterEntity(12, FakeEntity(1));      // not the holder: stays
  EXPECT_EQ(game->GetEntity(12), FakeEntity(2));
  game->UnregisterEntity(12, FakeEntity(2));
  EXPECT_EQ(game->GetEntity(12), nullptr);
  EXPECT_EQ(game->GetEntity(99999), nullptr);
}

// Follows pool slots through their life: taken when a message is queued, counted by one reference
// per queue, and free again when the last queue lets go. FreeSlots is the check after each step.
TEST(GameCommon, MessagesUseTheInlineBufferOrAnAdoptedOne) {
  nettest::LogCapture log;
  auto game = std::make_unique<TestGame>();
  const int32_t freeAtStart = game->FreeSlots();
  EXPECT_EQ(freeAtStart, kMessagePoolSize);

  std::vector<uint8_t> body(600, 0x5A);
  BitPacker* inlineStream = game->Net_QueueMessage(true, 3, 1, nullptr, 0);
  // A message without a buffer of its own has 512 bytes of space, so 600 bytes are reported as an
  // overflow.
  inlineStream->WriteBytes(body.data(), 600);
  EXPECT_TRUE(log.Has("[Error] BitPacker::WriteBytes() overflowing max size of 512 bytes while trying to write 600 bytes\n"));

  // Comes from malloc and is not freed by the test, because the message takes ownership of it.
  void* heap = malloc(600);
  BitPacker* adopted = game->Net_QueueMessage(true, 4, 1, heap, 600);
  adopted->WriteBytes(body.data(), 600);
  ASSERT_EQ(game->reliableQueue.Count(), 2);
  EXPECT_EQ(game->reliableQueue[1]->PayloadSize(), 600);
  EXPECT_EQ(game->reliableQueue[1]->heapBuffer, heap);
  EXPECT_EQ(game->reliableQueue[1]->references, 1);
  EXPECT_EQ(game->FreeSlots(), freeAtStart - 2);

  // One message in two queues: back in the pool only when both released it.
  game->Net_QueueMessage(false, 5, 3, nullptr, 0)->WriteBits(9, 4);
  ASSERT_EQ(game->unreliableQueue.Count(), 1);
  EXPECT_EQ(game->unreliableQueue[0], game->otherQueue[0]);
  EXPECT_EQ(game->unreliableQueue[0]->references, 2);
  game->ReleaseSentMessages(&game->unreliableQueue, 1);
  // Three slots are out: the two reliable messages and the shared one, which otherQueue still
  // refers to.
  EXPECT_EQ(game->FreeSlots(), freeAtStart - 3);
  game->ReleaseSentMessages(&game->otherQueue, 5);  // n is bounded by the queue
  EXPECT_EQ(game->FreeSlots(), freeAtStart - 2);

  // No queue takes it: the slot (and an adopted buffer) return at once, the caller writes into scratch.
  BitPacker* scratch = game->Net_QueueMessage(true, 6, 0, malloc(64), 64);
  EXPECT_EQ(scratch, GameCommon::Net_ScratchStream());
  // Writing to the scratch stream, even more than fits in a message, must not touch the pool.
  scratch->WriteBytes(body.data(), 600);
  EXPECT_EQ(game->FreeSlots(), freeAtStart - 2);

  // Releasing the first of two keeps the other at the front.
  game->ReleaseSentMessages(&game->reliableQueue, 1);
  ASSERT_EQ(game->reliableQueue.Count(), 1);
  // Type 4 is the adopted message, queued second.
  EXPECT_EQ(game->reliableQueue[0]->type, 4);
  // Releasing null has to be harmless.
  game->ReleaseMessage(nullptr);
}

// Queues 40 messages more than the pool holds. The final count shows that it grew by exactly the
// 40 needed and that the added slots stay for reuse.
TEST(GameCommon, ThePoolGrowsWhenEmpty) {
  auto game = std::make_unique<TestGame>();
  for (int i = 0; i < kMessagePoolSize + 40; ++i) game->Net_QueueMessage(true, 1, 1, malloc(16), 16);
  EXPECT_EQ(game->reliableQueue.Count(), kMessagePoolSize + 40);
  game->ReleaseSentMessages(&game->reliableQueue, game->reliableQueue.Count());
  EXPECT_EQ(game->FreeSlots(), kMessagePoolSize + 40);
}

// A message is packed only if its payload plus 9 bytes fits in what is left: with 20 bytes left,
// 11 + 9 = 20 goes in and 12 + 9 = 21 does not. In the fourth case 5 fits, 30 does not, and the 1
// behind it is not tried, which keeps the queue in order.
TEST(GameCommon, PackingFitsSizePlusNineAndTriesTheSecondQueue) {
  struct Case {
    int32_t left;                   // bytes after the count byte
    std::vector<int32_t> reliable;  // payload sizes
    std::vector<int32_t> unreliable;
    int32_t packedReliable, packedUnreliable;
  };
  const Case cases[] = {
      {20, {11}, {}, 1, 0},
      {20, {12}, {}, 0, 0},
      {20, {12}, {11}, 0, 1},       // the second queue is tried after the first stopped
      {40, {5, 30, 1}, {1}, 1, 1},  // a queue stops at the first message that does not fit
      {40, {}, {}, 0, 0},
  };
  for (const Case& c : cases) {
    auto game = std::make_unique<TestGame>();
    game->stamp = 100;
    for (int32_t s : c.reliable) game->Net_QueueMessage(true, 2, 1, nullptr, 0)->WriteBytes(nullptr, s);
    for (int32_t s : c.unreliable) game->Net_QueueMessage(false, 3, 1, nullptr, 0)->WriteBytes(nullptr, s);
    // One byte for the count plus the space under test. The 0xEE filling shows up if the count
    // byte is never written.
    std::vector<uint8_t> buffer(size_t(1 + c.left), 0xEE);
    BitPacker packet;
    packet.Init(buffer.data(), int32_t(buffer.size()));
    // Start values that no result can equal, so an output left unset fails the test.
    int32_t a = -1, b = -1;
    GameCommon::Net_PackMessages(&packet, 130, &game->reliableQueue, &a, &game->unreliableQueue, &b);
    EXPECT_EQ(a, c.packedReliable);
    EXPECT_EQ(b, c.packedUnreliable);
    // One count covers both queues.
    EXPECT_EQ(buffer[0], uint8_t(a + b));
    if (a + b == 0) {
      EXPECT_EQ(packet.BytesUsed(), 1);  // an empty block is one zero byte
    }
  }
}

// Packs three messages from two queues and reads them back, checking type, age and payload, and
// that a payload cannot be read beyond its own end.
TEST(GameCommon, BlocksRoundTripThroughTheBoundedReader) {
  auto game = std::make_unique<TestGame>();
  game->stamp = 1000;
  game->Net_QueueMessage(true, 7, 1, nullptr, 0)->WriteString("first");
  game->stamp = 1100;
  game->Net_QueueMessage(true, 15, 1, nullptr, 0)->WriteBits(0x2AB, 10);
  game->Net_QueueMessage(false, 0, 1, nullptr, 0);  // empty payload
  std::vector<uint8_t> buffer(1200);
  BitPacker packet;
  packet.Init(buffer.data(), 1200);
  // Makes the block start in the middle of a byte. The reading side has to take the same three
  // bits off first.
  packet.WriteBits(5, 3);  // something before the block
  int32_t a, b;
  // Packed at time 70000, so the stamps 1000 and 1100 are sent as ages 69000 and 68900.
  GameCommon::Net_PackMessages(&packet, 70000, &game->reliableQueue, &a, &game->unreliableQueue, &b);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);

  BitPacker in;
  in.Init(buffer.data(), packet.BytesUsed());
  in.ReadBits(3);
  NetMessageBlockReader reader;
  ASSERT_TRUE(reader.Begin(&in, 0));
  EXPECT_EQ(reader.Count(), 3);
  int32_t type;
  uint32_t age;
  BitPacker payload;
  ASSERT_TRUE(reader.Next(&type, &age, &payload));
  EXPECT_EQ(type, 7);
  EXPECT_EQ(age, 69000u);
  char text[16];
  // Five letters and the terminator.
  EXPECT_EQ(payload.ReadString(text, 16), 6);
  EXPECT_STREQ(text, "first");
  ASSERT_TRUE(reader.Next(&type, &age, &payload));
  EXPECT_EQ(type, 15);
  EXPECT_EQ(age, 68900u);
  EXPECT_EQ(payload.maxBytes, 2);  // exactly its size
  EXPECT_EQ(payload.ReadBits(10), 0x2ABu);
  // Six bits remain of the two bytes, so the 8-bit read below must fail. `quiet` is set because
  // that failure is intended.
  payload.quiet = true;
  EXPECT_EQ(payload.ReadBits(8), 0u);  // never into the next message
  EXPECT_TRUE(payload.readError);
  ASSERT_TRUE(reader.Next(&type, &age, &payload));
  EXPECT_EQ(type, 0);
  EXPECT_EQ(payload.maxBytes, 0);
  // After the announced three messages Next returns false without Failed being set, which is how a
  // caller tells a normal end from a damaged block.
  EXPECT_FALSE(reader.Next(&type, &age, &payload));
  EXPECT_FALSE(reader.Failed());
  EXPECT_EQ(in.BytesUsed(), packet.BytesUsed());
}

// Writes a block by hand: an 8-bit count, then for each message a 4-bit type, the age, the size
// and the payload bytes. The second size is a lie.
TEST(GameCommon, BlockReaderStopsAtASizePastTheEnd) {
  nettest::LogCapture log;
  std::vector<uint8_t> buffer(64, 0);
  BitPacker out;
  out.Init(buffer.data(), 64);
  out.WriteBits(2, 8);  // two messages announced
  out.WriteBits(1, 4);
  out.WriteVarUInt(0);
  out.WriteVarUInt(3);
  out.WriteBytes("abc", 3);
  out.WriteBits(2, 4);
  out.WriteVarUInt(0);
  out.WriteVarUInt(200);  // past the end of the message
  const int32_t used = out.BytesUsed();

  BitPacker in;
  in.Init(buffer.data(), used);
  NetMessageBlockReader reader;
  ASSERT_TRUE(reader.Begin(&in, 0));
  int32_t type;
  uint32_t age;
  BitPacker payload;
  ASSERT_TRUE(reader.Next(&type, &age, &payload));
  // The good message before the damage is still delivered.
  EXPECT_EQ(payload.maxBytes, 3);
  EXPECT_FALSE(reader.Next(&type, &age, &payload));
  EXPECT_TRUE(reader.Failed());
  EXPECT_TRUE(log.Has("[Error] BitPacker::ReadBytes() overflowing max size of " + std::to_string(used) +
                      " bytes while trying to read 200 bytes\n"));

  // Announced messages that are simply missing.
  BitPacker cut;
  // Only the count byte is left, so Begin succeeds on a count of 2 and the first Next fails.
  cut.Init(buffer.data(), 1);
  ASSERT_TRUE(reader.Begin(&cut, 0));
  EXPECT_FALSE(reader.Next(&type, &age, &payload));
  EXPECT_TRUE(reader.Failed());
  BitPacker none;
  none.Init(buffer.data(), 0);
  // With no bytes there is not even a count, so Begin itself fails.
  EXPECT_FALSE(reader.Begin(&none, 0));
}

// The count is one byte, so a block ends at 255 messages even though the 16384-byte buffer has
// room for all 300. Reliable messages go first: 200 of them, then 55 of the 100 unreliable ones.
TEST(GameCommon, PackerStopsAt255Messages) {
  auto game = std::make_unique<TestGame>();
  for (int i = 0; i < 200; ++i) game->Net_QueueMessage(true, 1, 1, nullptr, 0);
  for (int i = 0; i < 100; ++i) game->Net_QueueMessage(false, 2, 1, nullptr, 0);
  std::vector<uint8_t> buffer(16384);
  BitPacker packet;
  packet.Init(buffer.data(), 16384);
  int32_t a, b;
  GameCommon::Net_PackMessages(&packet, 0, &game->reliableQueue, &a, &game->unreliableQueue, &b);
  EXPECT_EQ(a, 200);
  EXPECT_EQ(b, 55);
  EXPECT_EQ(buffer[0], 255);
  // The unpacked unreliable ones stay queued.
  game->ReleaseSentMessages(&game->unreliableQueue, b);
  EXPECT_EQ(game->unreliableQueue.Count(), 45);
}

TEST(GameCommon, ReliableMessagesStayUntilAcknowledgedAndAreRestamped) {
  auto game = std::make_unique<TestGame>();
  for (int32_t s : {10, 20, 30, 40}) {
    game->stamp = s;
    game->Net_QueueMessage(true, 1, 1, nullptr, 0);
  }
  // Gives stamp 51 to the messages from index 2 on, making the stamps 10, 20, 51, 51.
  // Acknowledging 50 then releases only the first two, where the old stamps 30 and 40 would have
  // gone as well. A stamp equal to the acknowledged one counts as acknowledged.
  GameCommon::Net_RestampMessages(&game->reliableQueue, 2, 51);
  EXPECT_EQ(game->reliableQueue[1]->stamp, 20);
  EXPECT_EQ(game->reliableQueue[2]->stamp, 51);
  game->Net_ReleaseAcknowledged(&game->reliableQueue, 50);
  ASSERT_EQ(game->reliableQueue.Count(), 2);
  EXPECT_EQ(game->reliableQueue[0]->stamp, 51);
  game->Net_ReleaseAcknowledged(&game->reliableQueue, 51);
  EXPECT_EQ(game->reliableQueue.Count(), 0);
}

// Sends between two games in one process and moves the clock by hand, checking in turn the delay,
// the order, the loss and a full ring. Each part leaves the ring empty for the next.
TEST(GameCommon, LoopbackLatencyLossAndOrder) {
  Random_Seed(1234);
  NetGlobals net(0, 100, 100);
  nettest::LogCapture log;
  auto client = std::make_unique<TestGame>();
  auto server = std::make_unique<TestGame>();
  ASSERT_EQ(client->Net_GetLoopbackPeer(), server.get());  // paired in creation order
  ASSERT_EQ(server->Net_GetLoopbackPeer(), client.get());

  const uint8_t p1[3] = {1, 2, 3};
  g_CurrentGame = client.get();
  const uint64_t t0 = nettest::ManualClock::now;
  EXPECT_EQ(client->Net_LoopbackSend(p1, 3), 3);
  // 99 ms after a send with 100 ms of latency, so the packet is still one millisecond early.
  nettest::ManualClock::now = t0 + 99000;
  g_CurrentGame = server.get();
  server->Net_ReceivePackets(false);
  EXPECT_TRUE(server->received.empty());
  nettest::ManualClock::now = t0 + 100000;
  server->Net_ReceivePackets(false);
  ASSERT_EQ(server->received.size(), 1u);
  // Sender 0 stands for the loopback partner.
  EXPECT_EQ(server->received[0].sender, 0u);
  EXPECT_EQ(server->received[0].data, std::vector<uint8_t>(p1, p1 + 3));

  // A later packet due earlier waits behind an earlier one.
  g_CurrentGame = client.get();
  // The first packet is due in 300 ms and the second at once. Receiving stops at the first packet
  // that is not yet due, so the second is held back until both can be delivered in order.
  g_NetLatencyMinMs = g_NetLatencyMaxMs = 300;
  const uint8_t slow = 7, fast = 8;
  client->Net_LoopbackSend(&slow, 1);
  g_NetLatencyMinMs = g_NetLatencyMaxMs = 0;
  client->Net_LoopbackSend(&fast, 1);
  server->received.clear();
  server->Net_ReceivePackets(false);
  EXPECT_TRUE(server->received.empty());
  nettest::ManualClock::now += 300000;
  server->Net_ReceivePackets(false);
  ASSERT_EQ(server->received.size(), 2u);
  EXPECT_EQ(server->received[0].data[0], 7);
  EXPECT_EQ(server->received[1].data[0], 8);

  // Loss 100: every packet lost, counted as sent, and no warning.
  g_NetPacketLossPercent = 100;
  for (int i = 0; i < 300; ++i) EXPECT_EQ(client->Net_LoopbackSend(p1, 3), 3);
  server->received.clear();
  server->Net_ReceivePackets(false);
  EXPECT_TRUE(server->received.empty());
  EXPECT_FALSE(log.Has("loopback full"));

  // A full ring drops with the warning and counts 0 bytes.
  g_NetPacketLossPercent = 0;
  g_NetLatencyMinMs = g_NetLatencyMaxMs = 500;
  // The ring is empty here, and all its slots can be used. The next send finds no room and is the
  // one dropped.
  for (int i = 0; i < kLoopbackRingSize; ++i) EXPECT_EQ(client->Net_LoopbackSend(p1, 3), 3);
  EXPECT_EQ(client->Net_LoopbackSend(p1, 3), 0);
  EXPECT_TRUE(log.Has("[Warning] GameCommon::Net_SendPacket dropping (loopback full)\n"));
  nettest::ManualClock::now += 500000;
  server->Net_ReceivePackets(false);
  EXPECT_EQ(server->received.size(), size_t(kLoopbackRingSize));
}

// A game alone has no partner. Destroying one clears the other's link, and the next game created
// fills the gap; once both are gone, a new pair starts afresh.
TEST(GameCommon, GamesPairInCreationOrderAndARecreatedGamePairsAgain) {
  auto client = std::make_unique<TestGame>();
  EXPECT_EQ(client->Net_GetLoopbackPeer(), nullptr);
  auto server = std::make_unique<TestGame>();
  EXPECT_EQ(client->Net_GetLoopbackPeer(), server.get());
  server.reset();
  EXPECT_EQ(client->Net_GetLoopbackPeer(), nullptr);
  server = std::make_unique<TestGame>();
  EXPECT_EQ(client->Net_GetLoopbackPeer(), server.get());
  EXPECT_EQ(server->Net_GetLoopbackPeer(), client.get());
  client.reset();
  server.reset();
  auto a = std::make_unique<TestGame>();
  auto b = std::make_unique<TestGame>();
  EXPECT_EQ(a->Net_GetLoopbackPeer(), b.get());
}

TEST(GameCommon, LatencyDrawsStayInsideTheRange) {
  Random_Seed(99);
  NetGlobals net(0, 20, 150);
  auto client = std::make_unique<TestGame>();
  auto server = std::make_unique<TestGame>();
  g_CurrentGame = client.get();
  uint32_t lo = ~0u, hi = 0;
  for (int i = 0; i < 2000; ++i) {
    const uint8_t b = 1;
    client->Net_LoopbackSend(&b, 1);
    // The write count only goes up and is reduced to a slot by the modulo, so the packet just sent
    // is at count - 1. The clock is divided by 1000 to compare milliseconds.
    const uint32_t due = client->loopback[(client->loopbackWriteCount - 1) % kLoopbackRingSize].dueTimeMs -
                         uint32_t(nettest::ManualClock::now / 1000);
    lo = std::min(lo, due);
    hi = std::max(hi, due);
    // Marks the packet as read, so that 2000 sends never fill the ring.
    client->loopbackReadCount = client->loopbackWriteCount;
  }
  // Both limits belong to the range. It has only 131 values, so 2000 draws are enough to meet each
  // end with this seed.
  EXPECT_EQ(lo, 20u);
  EXPECT_EQ(hi, 150u);
}

// The simulated loss drops about its share, and which packets go depends on
// the seed alone: draws the client or the server make in between leave it be.
TEST(GameCommon, LoopbackLossDropsItsShareWhateverElseDraws) {
  constexpr int kSends = 4000;
  // Makes the same run of sends from the same seed and returns, for each send, whether it was
  // lost.
  auto lostPattern = [](int loss, bool othersDraw) {
    Random_Seed(31);
    NetGlobals net(loss, 0, 40);
    auto client = std::make_unique<TestGame>();
    auto server = std::make_unique<TestGame>();
    g_CurrentGame = client.get();
    std::vector<bool> lost;
    for (int i = 0; i < kSends; ++i) {
      if (othersDraw) {
        Random_Float();  // the client's particles, say
        // Makes the server's generator the current one until the block ends, so both generators
        // have been drawn from before the send.
        Random_EngineScope serverDraws(g_ServerRandom);
        Random_Int(6);
      }
      const uint8_t b = uint8_t(i);
      const uint32_t before = client->loopbackWriteCount;
      EXPECT_EQ(client->Net_LoopbackSend(&b, 1), 1);  // a lost packet counts as sent
      // The return value is the same for lost and delivered packets; only an unmoved write count
      // gives a loss away.
      lost.push_back(client->loopbackWriteCount == before);
      client->loopbackReadCount = client->loopbackWriteCount;
    }
    return lost;
  };
  for (int loss : {0, 10, 35, 100}) {
    const std::vector<bool> quiet = lostPattern(loss, false);
    const double share = double(std::count(quiet.begin(), quiet.end(), true)) / kSends;
    // With 4000 sends at 35 percent the standard deviation is about 0.0075, so 0.03 allows roughly
    // four of them.
    EXPECT_NEAR(share, loss / 100.0, 0.03) << loss;
    EXPECT_TRUE(lostPattern(loss, true) == quiet) << loss;
  }
}

// A destination other than 0 goes through the transport and not the ring. The test sends one
// message, feeds the recorded packet back in and decodes it with a second channel.
TEST(GameCommon, PeerPacketsGoThroughTheTransport) {
  NetGlobals net(0, 0, 0);
  FakeTransport transport;
  g_PeerTransport = &transport;
  auto game = std::make_unique<TestGame>();
  g_CurrentGame = game.get();
  NetworkChannel channel;
  const char message[] = "hello over the wire";
  const int32_t sent = game->Net_SendPacket(&channel, 76561198000000042ull, message, sizeof(message));
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_EQ(transport.sent[0].first, 76561198000000042ull);
  // The result is the number of bytes given to the transport, not the length of the message.
  EXPECT_EQ(sent, int32_t(transport.sent[0].second.size()));
  EXPECT_EQ(game->loopbackWriteCount, 0u);
  transport.accept = false;
  EXPECT_EQ(game->Net_SendPacket(&channel, 5, message, sizeof(message)), 0);  // a failed send counts 0

  transport.inbox.push_back({77, transport.sent[0].second});
  transport.inbox.push_back({0, {1, 2, 3}});  // nobody may pose as the loop-back game
  transport.inbox.push_back({78, {9}});
  // With false the transport is not polled; with true, one call reads it until it is empty.
  game->Net_ReceivePackets(false);
  EXPECT_EQ(transport.reads, 0);
  game->Net_ReceivePackets(true);
  ASSERT_EQ(game->received.size(), 2u);
  EXPECT_EQ(game->received[0].sender, 77u);
  EXPECT_EQ(game->received[1].sender, 78u);

  NetworkChannel in;
  ASSERT_EQ(in.InputPacket(game->received[0].data.data(), int32_t(game->received[0].data.size()), 77), 1);
  char out[16384];
  int32_t length = sizeof(out);
  ASSERT_TRUE(in.DecompressMessage(out, &length, 77));
  EXPECT_STREQ(out, message);
  // The transport lives on this test's stack, so the global pointer must not outlast it.
  g_PeerTransport = nullptr;
  // Without a transport a remote send counts 0 bytes.
  EXPECT_EQ(game->Net_SendPacket(&channel, 5, message, sizeof(message)), 0);
}

// The map's size sets the coded range: half of 40 and of 30 plus a margin of 2 gives 22 and 17,
// and y runs from -3 to 4. Values outside are clamped, so (99, 9, -99) comes back as (22, 4, -17).
TEST(GameCommon, PositionsUseTheMapOfTheCurrentGame) {
  nettest::LogCapture log;
  auto game = std::make_unique<TestGame>();
  g_CurrentGame = game.get();
  game->map = new Map(nullptr);
  game->map->terrainWidth = 40;
  game->map->terrainHeight = 30;
  const Vector3 positions[] = {{0, 0, 0}, {-22, -3, -17}, {22, 4, 17}, {13.37f, 1.2f, -8.5f}, {99, 9, -99}};
  uint8_t buffer[64];
  BitPacker out;
  out.Init(buffer, sizeof(buffer));
  for (const Vector3& p : positions) GameCommon::Net_WritePosition(&out, p);
  // x over +-22 (7334 levels: 13 bits), y in 11 bits, z over +-17 (5667 levels: 13 bits).
  EXPECT_EQ(out.bytePos * 8 + out.bitPos, 5 * (13 + 11 + 13));
  BitPacker in;
  in.Init(buffer, out.BytesUsed());
  for (const Vector3& p : positions) {
    const Vector3 got = GameCommon::Net_ReadPosition(&in);
    // One step in x is 44 / 7333, about 0.006, so the tolerance is about one step.
    EXPECT_NEAR(got.x, std::max(-22.0f, std::min(22.0f, p.x)), 0.006f);
    EXPECT_NEAR(got.y, std::max(-3.0f, std::min(4.0f, p.y)), 0.006f);
    EXPECT_NEAR(got.z, std::max(-17.0f, std::min(17.0f, p.z)), 0.006f);
  }
  EXPECT_FALSE(log.Has("no map loaded"));

  // No map: a 0 x 0 map, logged once.
  game->UnloadMap();
  out.Init(buffer, sizeof(buffer));
  GameCommon::Net_WritePosition(&out, Vector3(1.5f, 0, -1.5f));
  GameCommon::Net_WritePosition(&out, Vector3(5, 0, 5));
  in.Init(buffer, out.BytesUsed());
  const Vector3 a = GameCommon::Net_ReadPosition(&in);
  const Vector3 b = GameCommon::Net_ReadPosition(&in);
  EXPECT_NEAR(a.x, 1.5f, 0.006f);
  EXPECT_NEAR(a.z, -1.5f, 0.006f);
  // Without a map only the margin of 2 is left, so 5 is clamped to 2.
  EXPECT_NEAR(b.x, 2.0f, 0.006f);
  EXPECT_EQ(log.Count("no map loaded"), 1);
  g_CurrentGame = nullptr;
}
