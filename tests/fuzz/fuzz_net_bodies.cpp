/*
 * Feeds untrusted bytes to the packet channel, the message block reader, a LAN lobby directory and
 * the snapshot delta codec, and aborts when one of their promises breaks. Packet input goes
 * through reassembly and inflation, and what comes out is drained as message blocks; the same raw
 * bytes then go to the block reader and the directory directly. Snapshot input is decoded against
 * a fixed base, resolved to full records, written again and read again, and both results must
 * agree. Input that a reader refuses is a normal end, not a failure. The directory and its clock
 * carry over from one input to the next.
 */
#include "fuzz_net_bodies.h"

#include "services/steam/steamlan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/game_common/game_common.h"
#include "core/os.h"
#include "core/networkprotocol/bitpacker.h"
#include "core/networkprotocol/networkprotocol.h"
#include "core/networkprotocol/snapshot.h"

namespace {
// Stays active in every build, unlike assert, and abort() is what makes the fuzzer keep the input
// as a crash.
void Check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "fuzz invariant broken: %s\n", what);
  abort();
}

int AnswerIgnore(const char*, const char*, void*) { return OS_ERRORBOX_IGNORE; }

// Reads every message of a block to its end, as a game would.
void DrainBlock(const uint8_t* data, int32_t size, uint64_t sender) {
  // Init takes a mutable pointer, hence the cast; the packer is only read from here.
  BitPacker in;
  in.Init(const_cast<uint8_t*>(data), size);
  in.quiet = true;
  NetMessageBlockReader reader;
  if (!reader.Begin(&in, sender)) return;
  int32_t type;
  uint32_t age;
  BitPacker payload;
  int32_t seen = 0;
  while (reader.Next(&type, &age, &payload)) {
    ++seen;
    Check(type >= 0 && type < 16, "message type");
    // Payloads point into the block itself instead of a copy, so data must outlive the loop and
    // both ends are compared with it.
    Check(payload.data >= data && payload.data + payload.maxBytes <= data + size, "payload inside the message");
    payload.quiet = true;
    char text[64];
    payload.ReadString(text, sizeof(text));
    Check(strlen(text) < sizeof(text), "string terminated");
    payload.ReadBytes(nullptr, 0);
    while (!payload.readError) payload.ReadBits(7);
  }
  // Count() is an upper limit: the reader may stop early on a damaged block, but may not hand out
  // more than it announced.
  Check(seen <= reader.Count(), "message count");
}
}  // namespace

int Fuzz_PacketInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    OS_SetErrorBoxHook(&AnswerIgnore, nullptr);
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  const uint64_t sender = (data[0] & 1) ? 76561198000000001ull : 0;
  // A fresh channel for each input, so reassembly starts empty and a crash can be repeated from
  // its input alone.
  auto channel = std::make_unique<NetworkChannel>();
  static uint8_t message[kNetMaxMessageSize + 64];
  size_t at = 1;
  while (at + 2 <= size) {
    size_t length = data[at] | (size_t(data[at + 1]) << 8);
    at += 2;
    // A length beyond the input is cut to what is left: with 6 bytes in all and a first length of
    // 255, at is 3 and the packet gets the last 3 bytes. Mutated lengths thus still yield a
    // packet.
    if (length > size - at) length = size - at;
    // A private copy, so reading past the packet shows up under the address sanitizer.
    std::vector<uint8_t> packet(data + at, data + at + length);
    at += length;
    const int32_t before = channel->receivedBytes;
    const int32_t r = channel->InputPacket(packet.data(), int32_t(packet.size()), sender);
    Check(r >= -3 && r <= 1, "InputPacket result");
    Check(channel->receivedBytes <= kNetMaxMessageSize, "reassembly bounded");
    if (r < 0) Check(channel->receivedBytes == before, "refused packet stored nothing");
    if (r != NetworkChannel::INPUT_COMPLETE) continue;
    // The buffer is static, so the 64 guard bytes behind the allowed size are set again before
    // each inflation; a changed one means the output ran over.
    memset(message + kNetMaxMessageSize, 0x5A, 64);
    // Goes in as the room available and comes back as the inflated length.
    int32_t length32 = kNetMaxMessageSize;
    if (!channel->DecompressMessage(message, &length32, sender)) continue;
    Check(length32 >= 0 && length32 <= kNetMaxMessageSize, "inflated size");
    for (int i = 0; i < 64; ++i) Check(message[kNetMaxMessageSize + i] == 0x5A, "inflation bounded");
    std::vector<uint8_t> copy(message, message + length32);
    DrainBlock(copy.data(), int32_t(copy.size()), sender);  // a block at the start
    if (copy.size() > 12)                                  // behind a client packet header
      DrainBlock(copy.data() + 12, int32_t(copy.size() - 12), sender);
  }
  // The block reader straight over the raw input behind the flags byte.
  std::vector<uint8_t> raw(data + 1, data + size);
  DrainBlock(raw.data(), int32_t(raw.size()), sender);
  // The same bytes as a LAN lobby announcement, into a directory that lives
  // across inputs (its bounds must hold whatever arrives).
  static SteamLanDirectory lan;
  static uint64_t clockMs = 0;
  clockMs += 100;
  // The upper four bits of the flags byte choose one of 16 source addresses: 0x31 gives 0x0A000001
  // + 3 = 0x0A000004. Time moves on 100 ms per input, so entries of earlier inputs grow older.
  lan.Merge(raw.data(), raw.size(), 0x0A000001u + (data[0] >> 4), 1, clockMs);
  Check(lan.UserCount() <= SteamLanDirectory::kMaxUsers, "LAN users bounded");
  Check(lan.LobbyCount() <= SteamLanDirectory::kMaxLobbies, "LAN lobbies bounded");
  return 0;
}

namespace {
using sEntity = sSnapshot::sEntity;

// Fills the state with a pattern that depends on id and position, so bytes taken from the wrong
// record show: id 4000 starts with 28000 mod 256 = 96. The size must fit e.state.
void Add(sSnapshot* s, int32_t id, uint32_t hash, int32_t size, uint16_t flags) {
  sEntity e{};
  e.id = id;
  e.templateHash = hash;
  e.flags = flags;
  e.size = uint16_t(size);
  for (int32_t i = 0; i < size; ++i) e.state[i] = uint8_t(id * 7 + i);
  s->entities.Add(e);
}

// The client's copy of a base: some records removed, one id held twice (reused).
const sSnapshot& FuzzBase() {
  // Built once and never changed afterwards. Deltas are relative to it, so altering a record
  // changes what a stored input decodes to.
  static sSnapshot* base = [] {
    auto* s = new sSnapshot;
    s->mapLoadCounter = 3;
    s->gameTime = 1000;
    // Sizes vary with the id: 5 gives 65 bytes, 6 gives 78 mod 70 = 8.
    for (int32_t id = 1; id <= 24; ++id) Add(s, id, 0x1000u + uint32_t(id % 5), (id * 13) % 70, 0);
    Add(s, 30, 0x77, 8, sEntity::FLAG_REMOVED);
    Add(s, 30, 0x78, 0, sEntity::FLAG_UNCHANGED);
    Add(s, 4000, 0x99, 512, 0);
    Add(s, 31, 0x99, 0, sEntity::FLAG_REMOVED);
    return s;
  }();
  return *base;
}

// Live records with their full state: unchanged ones take the base's bytes.
std::vector<const sEntity*> Resolve(const sSnapshot& base, const sSnapshot& out, std::vector<sEntity>* storage) {
  std::vector<const sEntity*> survivors;
  for (const sEntity& b : base.entities)
    if (!(b.flags & sEntity::FLAG_REMOVED)) survivors.push_back(&b);
  storage->clear();
  storage->reserve(size_t(out.entities.Count()));
  for (int32_t i = 0; i < out.entities.Count(); ++i) {
    const sEntity& e = out.entities[i];
    if (e.flags & sEntity::FLAG_REMOVED) continue;
    sEntity r = e;
    r.flags = 0;
    if (e.flags & sEntity::FLAG_UNCHANGED) {
      // An unchanged record is matched by position, not by id: record i of out belongs to the i-th
      // base record not flagged removed. The index therefore counts removed records of out too,
      // although they are skipped above. This base has 26 survivors, so 25 is the last valid
      // index.
      Check(size_t(i) < survivors.size(), "unchanged record has a base");
      r.size = survivors[size_t(i)]->size;
      memcpy(r.state, survivors[size_t(i)]->state, r.size);
    }
    storage->push_back(r);
  }
  std::vector<const sEntity*> live;
  for (const sEntity& e : *storage) live.push_back(&e);
  return live;
}
}  // namespace

const sSnapshot& Fuzz_SnapshotBase() { return FuzzBase(); }

int Fuzz_SnapshotDelta(const uint8_t* data, size_t size) {
  const sSnapshot& base = FuzzBase();
  std::vector<uint8_t> input(data, data + size);
  BitPacker in;
  in.Init(input.data(), int32_t(input.size()));
  in.quiet = true;
  // Reused between runs (cleared), so the fuzzer spends its time in the codec.
  static sSnapshot* out = new sSnapshot;
  static sSnapshot* current = new sSnapshot;
  static sSnapshot* out2 = new sSnapshot;
  out->entities.Clear();
  current->entities.Clear();
  out2->entities.Clear();
  // A refused delta ends the run here; nothing is demanded of the partly filled out.
  if (!Net_ReadSnapshotDelta(&base, &in, out)) return 0;
  Check(in.bytePos <= int32_t(size), "read inside the input");

  std::vector<sEntity> resolved;
  const std::vector<const sEntity*> live = Resolve(base, *out, &resolved);
  bool held[4096] = {};
  for (const sEntity* e : live) {
    Check(e->size <= kSnapshotStateSize, "state size");
    // Must come before the lookup below, since the id indexes held.
    Check(e->id > 0 && e->id < 4096, "entity id");
    Check(!held[e->id], "one live record per id");
    held[e->id] = true;
  }

  // What the reader accepted must travel again unchanged.
  current->mapLoadCounter = out->mapLoadCounter;
  current->gameTime = out->gameTime;
  current->runState = out->runState;
  current->gameFlags = out->gameFlags;
  // The records go in resolved, with full state and no flags, so the writer has to work out again
  // what is unchanged against the base.
  for (const sEntity* e : live) current->entities.Add(*e);
  // Four megabytes, static because that is too much for the stack.
  static uint8_t wire[1 << 22];
  BitPacker w;
  w.Init(wire, sizeof(wire));
  w.quiet = true;
  Check(Net_WriteSnapshotDelta(&base, current, &w), "rewrite");
  BitPacker again;
  again.Init(wire, w.BytesUsed());
  Check(Net_ReadSnapshotDelta(&base, &again, out2), "reread");
  std::vector<sEntity> resolved2;
  // Resolved before comparing, because the second delta may encode a record differently and still
  // mean the same. The comparison goes by index, so the order of live records must survive as
  // well.
  const std::vector<const sEntity*> live2 = Resolve(base, *out2, &resolved2);
  Check(live2.size() == live.size(), "record count survives");
  for (size_t i = 0; i < live.size(); ++i) {
    Check(live2[i]->id == live[i]->id && live2[i]->templateHash == live[i]->templateHash, "record identity");
    Check(live2[i]->size == live[i]->size && memcmp(live2[i]->state, live[i]->state, live[i]->size) == 0,
          "record state");
  }
  Check(out2->gameTime == out->gameTime && out2->gameFlags == out->gameFlags && out2->runState == out->runState,
        "header");
  return 0;
}
