/*
 * Times the network code from single bit writes up to whole messages passed between two channels.
 * The delta benchmarks share a fixture whose constructor builds two snapshots and encodes their
 * difference once; the read benchmark decodes those stored bytes, while the write benchmark
 * encodes the same pair over them again. The compression and channel benchmarks share one
 * generated 16 KB message. Random content comes from generators with fixed seeds, and inputs are
 * built before the timed loops.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/utils_compress.h"
#include "core/networkprotocol/bitpacker.h"
#include "core/networkprotocol/networkprotocol.h"
#include "core/networkprotocol/snapshot.h"

namespace {
using sEntity = sSnapshot::sEntity;

// A base and a current snapshot of n entities with 64-byte states: 5 % changed,
// 1 % removed, 1 % new (new entities come last, as on the server).
struct DeltaFixture {
  std::unique_ptr<sSnapshot> base = std::make_unique<sSnapshot>();
  std::unique_ptr<sSnapshot> current = std::make_unique<sSnapshot>();
  std::vector<uint8_t> wire = std::vector<uint8_t>(1 << 20);
  // Length of the delta the constructor wrote; the reader is given this, not the size of the whole
  // buffer.
  int32_t wireBytes = 0;

  // n must be at least 100: below that removed is 0 and the loop over the base divides by it.
  explicit DeltaFixture(int32_t n) {
    std::mt19937 rng(7);
    base->entities.Reserve(4096);
    current->entities.Reserve(4096);
    const int32_t removed = n / 100, added = n / 100;
    const int32_t kept = n - added;  // the base holds the kept ones and the removed ones
    for (int32_t id = 1; id <= kept; ++id) {
      sEntity e{};
      e.id = id;
      e.templateHash = 0x1000u + uint32_t(id % 17);
      e.size = 64;
      for (auto& b : e.state) b = uint8_t(rng());
      base->entities.Add(e);
    }
    for (int32_t i = 0; i < base->entities.Count(); ++i) {
      // Spreads the removals evenly: for n = 1000, kept is 990 and removed 10, so indices 0, 99,
      // up to 891 are left out.
      if (i % (kept / removed) == 0) continue;  // removed
      sEntity e = base->entities[i];
      // XOR with a non-zero value always alters the byte, so a picked entity really differs from
      // its base.
      if (rng() % 100 < 5) e.state[rng() % 64] ^= 0x5A;  // changed
      current->entities.Add(e);
    }
    // New ids start above the kept ones, so ids rise through the whole list. For n = 1000 the
    // count ends the loop; for n = 4095 the limit of 4096 on ids ends it first.
    for (int32_t id = kept + 1; current->entities.Count() < n - removed + added && id < 4096; ++id) {
      sEntity e{};
      e.id = id;
      e.templateHash = 0x2000;
      e.size = 64;
      current->entities.Add(e);
    }
    BitPacker out;
    out.Init(wire.data(), int32_t(wire.size()));
    Net_WriteSnapshotDelta(base.get(), current.get(), &out);
    wireBytes = out.BytesUsed();
  }
};

void BM_SnapshotDeltaWrite(benchmark::State& state) {
  DeltaFixture f(int32_t(state.range(0)));
  for (auto _ : state) {
    // A new packer starts at the front of the buffer again on each pass.
    BitPacker out;
    out.Init(f.wire.data(), int32_t(f.wire.size()));
    benchmark::DoNotOptimize(Net_WriteSnapshotDelta(f.base.get(), f.current.get(), &out));
  }
  state.counters["bytes"] = f.wireBytes;
}
BENCHMARK(BM_SnapshotDeltaWrite)->Arg(1000)->Arg(4095)->Unit(benchmark::kMicrosecond);

void BM_SnapshotDeltaRead(benchmark::State& state) {
  DeltaFixture f(int32_t(state.range(0)));
  auto out = std::make_unique<sSnapshot>();
  out->entities.Reserve(8192);
  for (auto _ : state) {
    out->entities.Clear();
    BitPacker in;
    in.Init(f.wire.data(), f.wireBytes);
    benchmark::DoNotOptimize(Net_ReadSnapshotDelta(f.base.get(), &in, out.get()));
  }
}
BENCHMARK(BM_SnapshotDeltaRead)->Arg(1000)->Arg(4095)->Unit(benchmark::kMicrosecond);

// A 16 KB server update: snapshot-like records, partly repetitive.
std::vector<uint8_t> UpdateMessage() {
  std::mt19937 rng(3);
  std::vector<uint8_t> m(16384);
  for (size_t i = 0; i < m.size(); i += 64) {
    // The first 24 bytes of each 64-byte record are random. The other 40 depend on k and i >> 10,
    // so the 16 records within one 1,024-byte block share the same tail, which gives the
    // compressor repeats to find.
    for (size_t k = 0; k < 64; ++k) m[i + k] = k < 24 ? uint8_t(rng()) : uint8_t(k * 3 + (i >> 10));
  }
  return m;
}

void BM_CompressInflate16KB(benchmark::State& state) {
  const std::vector<uint8_t> message = UpdateMessage();
  std::vector<uint8_t> compressed(16384), inflated(16384);
  int32_t size = 0;
  for (auto _ : state) {
    size = Utils::CompressBuffer(message.data(), 16384, compressed.data(), 16384);
    benchmark::DoNotOptimize(Utils::DecompressBuffer(compressed.data(), size, inflated.data(), 16384));
  }
  state.counters["compressed"] = size;
}
BENCHMARK(BM_CompressInflate16KB)->Unit(benchmark::kMicrosecond);

// The whole send path of one 16 KB message: compress, fragment, reassemble, inflate.
void BM_MessageThroughChannel(benchmark::State& state) {
  const std::vector<uint8_t> message = UpdateMessage();
  auto sender = std::make_unique<NetworkChannel>();
  auto receiver = std::make_unique<NetworkChannel>();
  std::vector<uint8_t> inflated(16384);
  // The lambda captures nothing; the receiver reaches it through the user pointer, the last
  // argument of Net_SendMessage. Packets go straight into the receiving channel, so no socket is
  // timed.
  auto deliver = [](void* user, uint64_t, const uint8_t* packet, int32_t size) -> int32_t {
    static_cast<NetworkChannel*>(user)->InputPacket(packet, size);
    return size;
  };
  for (auto _ : state) {
    Net_SendMessage(sender.get(), 0, message.data(), 16384, deliver, receiver.get());
    // Set again on each pass because it is handed over by pointer and the call may change it.
    int32_t length = 16384;
    benchmark::DoNotOptimize(receiver->DecompressMessage(inflated.data(), &length));
  }
}
BENCHMARK(BM_MessageThroughChannel)->Unit(benchmark::kMicrosecond);

void BM_BitPackerMixedWrites(benchmark::State& state) {
  std::vector<uint8_t> buffer(16384);
  for (auto _ : state) {
    BitPacker out;
    out.Init(buffer.data(), 16384);
    for (int i = 0; i < 1000; ++i) {
      out.WriteBits(i & 0xFFF, 12);
      out.WriteVarUInt(uint32_t(i * 37));
      // The values run from 0 to 9.99, inside the given range of -20 to 20.
      out.WriteRangedFloat(float(i) * 0.01f, -20.0f, 20.0f, 0.006f);
      out.WriteBit(i & 1);
    }
    benchmark::DoNotOptimize(out.BytesUsed());
  }
}
BENCHMARK(BM_BitPackerMixedWrites)->Unit(benchmark::kMicrosecond);
}  // namespace
