// One server update into the client's ring: a delta of 4,095 entities with
// 200 changed and 20 messages, decoded, applied and its messages run and
// released. Once every slot of the ring has grown, no heap allocation.
#include <benchmark/benchmark.h>

#include <cstring>

#include "../counting_allocator.h"
#include "client/game_client.h"
#include "core/log.h"
#include "common/map/map.h"
#include "core/networkprotocol/bitpacker.h"

namespace {
constexpr int32_t kEntities = 4095;
constexpr int32_t kChanged = 200;
constexpr int32_t kMessages = 20;
constexpr int32_t kStateBytes = 24;

// Makes a full snapshot with ids 1 to 4095 in which only the first `changed` entities carry the
// salt and the rest are zero. Two snapshots filled with different salts and the same count
// therefore differ in exactly those entities' states, which sets how much the delta has to carry.
void Fill(sSnapshot* s, uint32_t time, uint8_t salt, int32_t changed) {
  s->time = time;
  s->mapLoadCounter = 1;
  s->gameTime = time;
  s->runState = 1;
  s->entities.Reserve(kEntities);
  s->entities.Clear();
  for (int32_t i = 0; i < kEntities; ++i) {
    sSnapshot::sEntity e;
    e.id = i + 1;
    e.templateHash = 0x5000u + uint32_t(i % 31);
    e.size = kStateBytes;
    memset(e.state, i < changed ? salt : 0, kStateBytes);
    s->entities.Add(e);
  }
}

// The bytes of one server update as the server writes them.
int32_t WriteUpdate(uint8_t* buffer, uint32_t sequence, const sSnapshot* base, sSnapshot* current,
                    uint32_t distance) {
  BitPacker out;
  out.Init(buffer, kNetMaxMessageSize);
  out.WriteBits(int32_t(sequence), 32);
  out.WriteBits(0, 32);
  out.WriteBits(0, 16);
  // The header so far is 32 + 32 + 16 bits, so the body starts at byte 10. The last 16 bits are a
  // placeholder for the body's length, known only once the delta is written.
  const int32_t start = out.bytePos;
  out.WriteBits(int32_t(distance), 16);
  Net_WriteSnapshotDelta(base, current, &out);
  out.WriteBytes(nullptr, 0);
  const int32_t length = out.bytePos - start;
  // Fills in the length, low byte first: 300 would be stored as 44, then 1. It covers the distance
  // and the delta but not the messages that follow, and must fit in 16 bits.
  buffer[start - 2] = uint8_t(length);
  buffer[start - 1] = uint8_t(length >> 8);
  out.WriteBytes(nullptr, 0);
  out.WriteBits(kMessages, 8);
  for (int32_t m = 0; m < kMessages; ++m) {
    out.WriteBits(SMSG_NOISE, 4);
    out.WriteVarUInt(0);
    // The payload size in bytes, which must match the four floats written below.
    out.WriteVarUInt(16);
    const float noise[4] = {1.0f, 0.0f, 2.0f, 8.0f};
    out.WriteBytes(noise, 16);
  }
  out.WriteBit(false);
  return out.BytesUsed();
}

void BM_UpdateIntoTheRing(benchmark::State& state) {
  g_Logger.Close();
  auto* client = new GameClient();
  g_CurrentGame = client;
  client->map = new Map("data/maps/bench.xml");
  client->connection.state = GameClient::CONNECTION_CONNECTED;
  client->connection.mapLoadCounter = 1;
  Fill(&client->connection.baseSnapshot, 0, 0, 0);
  client->connection.baseSnapshot.mapLoadCounter = 1;

  static uint8_t first[kNetMaxMessageSize], update[kNetMaxMessageSize];
  auto* a = new sSnapshot;
  auto* b = new sSnapshot;
  Fill(a, 25, 1, kChanged);
  Fill(b, 50, 2, kChanged);
  // The first update is a delta against the client's base snapshot, with distance 0. The second is
  // a delta against the first, with distance 50 - 25 = 25, so the first must be received before
  // it.
  const int32_t firstSize = WriteUpdate(first, 25, &client->connection.baseSnapshot, a, 0);
  const int32_t size = WriteUpdate(update, 50, a, b, 25);
  client->Net_ReceiveMessage(first, firstSize);

  // Each update refers to the one before: only its time changes.
  uint32_t sequence = 25;
  auto next = [&] {
    // The sequence is the first 32 bits of the message, so overwriting four bytes renumbers it
    // without encoding again. The distance stays 25: update 75 refers to 50, update 100 to 75.
    // Skipping a step would leave the next update referring to a sequence that was never received.
    sequence += 25;
    memcpy(update, &sequence, 4);
    client->Net_ReceiveMessage(update, size);
  };
  // Two full turns of the ring let its slots reach their final size before the allocation count is
  // read. Without them the growth would be counted as a cost of each update.
  for (int32_t i = 0; i < 2 * GameClient::kSnapshotRing; ++i) next();  // every slot grown
  const uint64_t allocationsBefore = g_Allocations.load();
  uint64_t updates = 0;
  for (auto _ : state) {
    next();
    ++updates;
  }
  state.counters["allocs_per_update"] = double(g_Allocations.load() - allocationsBefore) / double(updates);
  state.counters["decoded"] = client->connection.ring[client->receivedCount % 48].snapshot.entities.Count();
  delete a;
  delete b;
  delete client;
  g_CurrentGame = nullptr;
}
BENCHMARK(BM_UpdateIntoTheRing)->Unit(benchmark::kMicrosecond);
}  // namespace
