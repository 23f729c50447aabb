// Writes the seed corpus of the network fuzz targets:
//   fuzz_make_seeds <tests/fuzz/corpus>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/networkprotocol/bitpacker.h"
#include "core/networkprotocol/networkprotocol.h"
#include "core/networkprotocol/snapshot.h"
#include "fuzz_net_bodies.h"
#include "seed_file.h"

namespace {
using Bytes = std::vector<uint8_t>;
std::string g_Root;

// g_Root must be set first, which main does before it makes any seed.
void Save(const std::string& target, const std::string& name, const Bytes& bytes) {
  fuzzseeds::WriteSeed(g_Root, target, name, bytes);
}

// Stands in for the network send: user is the vector that gathers the packets, and returning the
// full size reports each one as sent whole.
int32_t Collect(void* user, uint64_t, const uint8_t* packet, int32_t size) {
  static_cast<std::vector<Bytes>*>(user)->emplace_back(packet, packet + size);
  return size;
}

// flags byte, then each packet as a 16-bit length and its bytes
Bytes Stream(bool remote, const std::vector<Bytes>& packets) {
  Bytes out = {uint8_t(remote ? 1 : 0)};
  for (const Bytes& p : packets) {
    // Low byte first: a packet of 300 bytes (0x012C) gets 2C, then 01.
    out.push_back(uint8_t(p.size()));
    out.push_back(uint8_t(p.size() >> 8));
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Runs the real sender on a fresh channel, so fragmentation and headers are the game's own; only
// the sequence is chosen here.
std::vector<Bytes> Packets(const Bytes& message, uint16_t sequence) {
  NetworkChannel channel;
  channel.outgoingSequence = sequence;
  std::vector<Bytes> packets;
  Net_SendMessage(&channel, 0, message.data(), int32_t(message.size()), Collect, &packets);
  return packets;
}

// A client packet: sequence, acknowledgements, then a block of three messages.
Bytes ClientMessage() {
  Bytes b(256);
  BitPacker out;
  out.Init(b.data(), int32_t(b.size()));
  out.WriteBits(5000, 32);
  out.WriteBits(4980, 32);
  out.WriteBits(4960, 32);
  out.WriteBytes(nullptr, 0);
  out.WriteBits(3, 8);
  for (int i = 0; i < 3; ++i) {
    // The three messages get ids 4, 5 and 6 with the values 0, 300 and 600; the 6 bytes of "hello"
    // include its terminator.
    out.WriteBits(i + 4, 4);
    out.WriteVarUInt(uint32_t(i * 300));
    out.WriteVarUInt(6);
    out.WriteBytes("hello", 6);
  }
  b.resize(size_t(out.BytesUsed()));
  return b;
}

// A fixed seed gives the same bytes on every run. Random bytes hardly compress, which keeps the
// large messages big enough to need several fragments.
Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  for (auto& x : v) x = uint8_t(rng());
  return v;
}

// The fields take 14 + 16 + 8 + 8 = 46 bits, so they fit in 6 bytes and the payload starts at byte
// 6, filled with 0x33 until a caller copies something over it.
Bytes Header(uint32_t version, uint32_t sequence, uint32_t count, uint32_t index, size_t payload) {
  Bytes p(6 + payload, 0x33);
  BitPacker out;
  out.Init(p.data(), int32_t(p.size()));
  out.WriteBits(int32_t(version), 14);
  out.WriteBits(int32_t(sequence), 16);
  out.WriteBits(int32_t(count), 8);
  out.WriteBits(int32_t(index), 8);
  return p;
}

void PacketSeeds() {
  const Bytes client = ClientMessage();
  Save("packet", "client_loopback", Stream(false, Packets(client, 7)));
  // 65535 is the highest value a 16-bit sequence can hold.
  Save("packet", "client_remote", Stream(true, Packets(client, 65535)));
  auto two = Packets(Random(2000, 1), 10);
  Save("packet", "two_fragments_reversed", Stream(true, {two[1], two[0]}));
  auto four = Packets(Random(4000, 2), 20);
  auto newer = Packets(client, 21);
  // Fragment 0 comes twice, and the message numbered 21 cuts in before the one numbered 20 has all
  // its fragments.
  Save("packet", "restart_and_duplicates", Stream(true, {four[0], four[2], four[0], newer[0], four[1], four[3]}));
  // Among them are a version of 2 where the others carry 1, a count of 0, index 5 out of 3
  // fragments, and a packet of 3 bytes, shorter than the 6-byte header.
  Save("packet", "hostile_headers",
       Stream(false, {Header(2, 1, 1, 0, 10), Header(1, 1, 0, 0, 10), Header(1, 1, 15, 3, 10),
                      Header(1, 1, 3, 5, 10), Header(1, 1, 14, 13, 1194), Header(1, 1, 3, 1, 100), Bytes(3, 1)}));
  // A valid stream that inflates far beyond a message.
  Bytes zeros(40000, 0), bomb(2048);
  z_stream z{};
  // Negative window bits make zlib write a raw deflate stream, without its header or checksum.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = zeros.data();
  z.avail_in = uInt(zeros.size());
  z.next_out = bomb.data();
  z.avail_out = uInt(bomb.size());
  deflate(&z, Z_FINISH);
  // avail_out is the space left over, so the difference is the compressed length.
  bomb.resize(bomb.size() - z.avail_out);
  deflateEnd(&z);
  Bytes p = Header(1, 9, 1, 0, bomb.size());
  memcpy(p.data() + 6, bomb.data(), bomb.size());
  Save("packet", "inflation_bomb", Stream(true, {p}));
  Bytes garbage = Header(1, 9, 1, 0, 64);
  Bytes noise = Random(64, 3);
  memcpy(garbage.data() + 6, noise.data(), 64);
  Save("packet", "corrupt_deflate", Stream(false, {garbage}));
  // A block whose second message runs past the end.
  Bytes block(32, 0);
  BitPacker out;
  out.Init(block.data() + 1, 31);  // behind the flags byte
  out.WriteBits(2, 8);
  out.WriteBits(1, 4);
  out.WriteVarUInt(0);
  out.WriteVarUInt(3);
  out.WriteBytes("abc", 3);
  out.WriteBits(2, 4);
  out.WriteVarUInt(0);
  // Claims 500 bytes, but the block is cut right after this field, so none of them exist.
  out.WriteVarUInt(500);
  block.resize(size_t(1 + out.BytesUsed()));
  Save("packet", "block_size_past_end", block);
}

void DeltaSeeds() {
  const sSnapshot& base = Fuzz_SnapshotBase();
  // Starts from the base's records without the removed ones, 50 later in game time, lets edit
  // change that copy, then saves the delta between the two.
  auto write = [&](const char* name, auto edit) {
    auto current = std::make_unique<sSnapshot>();
    current->mapLoadCounter = base.mapLoadCounter;
    current->gameTime = base.gameTime + 50;
    current->runState = 1;
    current->gameFlags = 0x4010;
    for (const auto& e : base.entities)
      if (!(e.flags & sSnapshot::sEntity::FLAG_REMOVED)) current->entities.Add(e);
    edit(current.get());
    Bytes b(1 << 20);
    BitPacker out;
    out.Init(b.data(), int32_t(b.size()));
    if (!Net_WriteSnapshotDelta(&base, current.get(), &out)) fprintf(stderr, "%s: not written\n", name);
    b.resize(size_t(out.BytesUsed()));
    Save("snapshot_delta", name, b);
  };
  write("unchanged", [](sSnapshot*) {});
  write("changed_removed_new", [](sSnapshot* s) {
    // Flipping every bit of the byte guarantees that it differs from the base.
    s->entities[2].state[0] ^= 0xFF;
    s->entities[5].size = 100;
    // The higher index goes first, so that index 3 still names the same record afterwards.
    s->entities.RemoveAt(7);
    s->entities.RemoveAt(3);
    sSnapshot::sEntity e{};
    e.id = 77;
    e.templateHash = 0xBEEF;
    e.size = 12;
    s->entities.Add(e);
  });
  // The id stays while the template hash changes, as when a new entity takes over an old id.
  write("id_reused", [](sSnapshot* s) { s->entities[0].templateHash ^= 1; });
  write("reordered", [](sSnapshot* s) {
    sSnapshot::sEntity first = s->entities[0];
    s->entities.RemoveAt(0);
    s->entities.Add(first);
  });
  write("all_new", [](sSnapshot* s) {
    s->entities.Clear();
    for (int id = 100; id < 140; ++id) {
      sSnapshot::sEntity e{};
      e.id = id;
      e.templateHash = uint32_t(id);
      // Sizes run from 0 to 8: id 107 gets 8 and id 108 gets 0, so records without state are
      // covered too.
      e.size = uint16_t(id % 9);
      s->entities.Add(e);
    }
  });
  write("state_emptied", [](sSnapshot* s) { s->entities[1].size = 0; });
  // The records still match the base, but the base now belongs to a different map load.
  write("other_map", [](sSnapshot* s) { s->mapLoadCounter += 1; });
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  g_Root = argv[1];
  PacketSeeds();
  DeltaSeeds();
  return 0;
}
