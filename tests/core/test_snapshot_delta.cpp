/*
 * Checks that a snapshot written as a delta against a base can be rebuilt by a reader holding a
 * matching base. Net_WriteSnapshotDelta packs the header differences, then one entry per live base
 * record in base order, then the new records; Net_ReadSnapshotDelta walks its own base in the same
 * order. Entries for base records carry no id, so both bases must list the same live records in
 * the same order. The reader returns unchanged records without state, and the caller fills that in
 * from its own copy. The tests go from exact bit costs and flags, through hand-built bad streams
 * and refused input, to random chains where each result becomes the next base.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "core/networkprotocol/bitpacker.h"
#include "core/networkprotocol/snapshot.h"
#include "net_test_support.h"

namespace {
using sEntity = sSnapshot::sEntity;

// The caller must keep the state within the 512 bytes a record holds, since nothing is checked
// here. The empty case skips memcpy because data() of an empty vector may be null.
void AddEntity(sSnapshot* s, int32_t id, uint32_t hash, const std::vector<uint8_t>& state, uint16_t flags = 0) {
  sEntity e{};
  e.id = id;
  e.templateHash = hash;
  e.flags = flags;
  e.size = uint16_t(state.size());
  if (!state.empty()) memcpy(e.state, state.data(), state.size());
  s->entities.Add(e);
}

std::vector<uint8_t> State(uint8_t seed, size_t n = 16) {
  std::vector<uint8_t> v(n);
  // Byte i is seed * 31 + i modulo 256, so State(1) starts 31, 32, 33. As 31 is odd, two different
  // seeds always differ in their first byte.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed * 31 + i);
  return v;
}

// The packer writes into the storage of bytes, so bytes must be declared, and thus built, before
// out. A copied Buffer would still write into the original's storage.
struct Buffer {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 16);
  BitPacker out;
  Buffer() { out.Init(bytes.data(), int32_t(bytes.size())); }
  BitPacker Reader() const {
    BitPacker in;
    // The reader's length is what was written, not the 64 KiB capacity, so reading too far hits
    // the end of the stream instead of unused zeros. The const_cast is there only because Init
    // takes a mutable pointer.
    in.Init(const_cast<uint8_t*>(bytes.data()), out.BytesUsed());
    return in;
  }
};
}  // namespace

TEST(SnapshotDelta, IdenticalSnapshotsCostTheHeaderAndOneBitPerEntity) {
  auto base = std::make_unique<sSnapshot>();
  auto current = std::make_unique<sSnapshot>();
  for (auto* s : {base.get(), current.get()}) {
    s->mapLoadCounter = 3;
    s->gameTime = 5000;
    s->runState = 1;
    for (int i = 1; i <= 100; ++i) AddEntity(s, i, 0xABC00 + i, State(uint8_t(i)));
  }
  Buffer b;
  ASSERT_TRUE(Net_WriteSnapshotDelta(base.get(), current.get(), &b.out));
  // Header: counter 0 (2 bits), time 0 (2), run state (2), flags 0 (2), count (12).
  EXPECT_EQ(b.out.bytePos * 8 + b.out.bitPos, 20 + 100);
  // The writer marks the matched records in its input, so current is changed by the call.
  for (const sEntity& e : current->entities) EXPECT_TRUE(e.flags & sEntity::FLAG_MATCHED);

  auto out = std::make_unique<sSnapshot>();
  BitPacker in = b.Reader();
  ASSERT_TRUE(Net_ReadSnapshotDelta(base.get(), &in, out.get()));
  ASSERT_EQ(out->entities.Count(), 100);
  for (const sEntity& e : out->entities) {
    // Unchanged means that the reader has no bytes to give: size is 0 although the entity has 16
    // bytes of state, and the caller must keep the state it already has.
    EXPECT_EQ(e.flags, sEntity::FLAG_UNCHANGED);
    EXPECT_EQ(e.size, 0);
  }
  EXPECT_EQ(out->runState, 1);
  EXPECT_EQ(out->gameTime, 5000u);
}

TEST(SnapshotDelta, HiddenRecordsFollowTheFogOfWarRules) {
  auto base = std::make_unique<sSnapshot>();
  auto current = std::make_unique<sSnapshot>();
  // 1: hidden in base, visible now, same state: sent in full.
  AddEntity(base.get(), 1, 7, State(1), sEntity::FLAG_HIDDEN);
  AddEntity(current.get(), 1, 7, State(1));
  // 2: hidden in both, state changed: unchanged.
  AddEntity(base.get(), 2, 7, State(2), sEntity::FLAG_HIDDEN);
  AddEntity(current.get(), 2, 7, State(9), sEntity::FLAG_HIDDEN);
  // 3: visible in both, changed: sent.
  AddEntity(base.get(), 3, 7, State(3));
  AddEntity(current.get(), 3, 7, State(4, 20));
  Buffer b;
  ASSERT_TRUE(Net_WriteSnapshotDelta(base.get(), current.get(), &b.out));
  auto out = std::make_unique<sSnapshot>();
  BitPacker in = b.Reader();
  ASSERT_TRUE(Net_ReadSnapshotDelta(base.get(), &in, out.get()));
  ASSERT_EQ(out->entities.Count(), 3);
  // The state equals the base's, yet it is sent, because the client did not get it while the
  // entity was hidden.
  EXPECT_EQ(out->entities[0].size, 16);
  EXPECT_EQ(memcmp(out->entities[0].state, State(1).data(), 16), 0);
  // The change from seed 2 to seed 9 is held back, so the client learns nothing about an entity it
  // cannot see.
  EXPECT_EQ(out->entities[1].flags, sEntity::FLAG_UNCHANGED);
  EXPECT_EQ(out->entities[2].size, 20);
  EXPECT_EQ(memcmp(out->entities[2].state, State(4, 20).data(), 20), 0);
  for (const sEntity& e : out->entities) EXPECT_FALSE(e.flags & sEntity::FLAG_HIDDEN);  // never travels
}

TEST(SnapshotDelta, RemovedAndNewRecordsAndReusedIds) {
  auto base = std::make_unique<sSnapshot>();
  auto current = std::make_unique<sSnapshot>();
  AddEntity(base.get(), 1, 100, State(1));
  AddEntity(base.get(), 2, 200, State(2));
  AddEntity(base.get(), 3, 300, State(3));
  AddEntity(current.get(), 1, 100, State(1));
  // 2 is gone; 3's id now belongs to another template; 9 is new.
  AddEntity(current.get(), 3, 999, State(33));
  AddEntity(current.get(), 9, 900, State(9));
  Buffer b;
  ASSERT_TRUE(Net_WriteSnapshotDelta(base.get(), current.get(), &b.out));
  auto out = std::make_unique<sSnapshot>();
  BitPacker in = b.Reader();
  ASSERT_TRUE(Net_ReadSnapshotDelta(base.get(), &in, out.get()));
  // Survivors in base order (removed ones flagged), then the new records.
  ASSERT_EQ(out->entities.Count(), 5);
  EXPECT_EQ(out->entities[0].id, 1);
  EXPECT_EQ(out->entities[0].flags, sEntity::FLAG_UNCHANGED);
  EXPECT_EQ(out->entities[1].id, 2);
  EXPECT_EQ(out->entities[1].flags, sEntity::FLAG_REMOVED);
  // An entry for a surviving record has no field for the template hash, so a new template under
  // the same id has to travel as a removal followed by a new record.
  EXPECT_EQ(out->entities[2].id, 3);
  EXPECT_EQ(out->entities[2].flags, sEntity::FLAG_REMOVED);
  EXPECT_EQ(out->entities[3].id, 3);
  EXPECT_EQ(out->entities[3].templateHash, 999u);
  EXPECT_EQ(out->entities[4].id, 9);

  // Used as the next base, removed records are skipped.
  auto next = std::make_unique<sSnapshot>();
  AddEntity(next.get(), 1, 100, State(1));
  AddEntity(next.get(), 3, 999, State(33));
  AddEntity(next.get(), 9, 900, State(10));
  Buffer b2;
  ASSERT_TRUE(Net_WriteSnapshotDelta(current.get(), next.get(), &b2.out));
  auto out2 = std::make_unique<sSnapshot>();
  BitPacker in2 = b2.Reader();
  // The writer's base has three records and the reader's has five, two of them flagged removed.
  // Skipping those leaves 1, 3, 9 on both sides, so the per-record bits line up.
  ASSERT_TRUE(Net_ReadSnapshotDelta(out.get(), &in2, out2.get()));
  ASSERT_EQ(out2->entities.Count(), 3);
  EXPECT_EQ(out2->entities[2].id, 9);
  EXPECT_EQ(out2->entities[2].size, 16);
}

TEST(SnapshotDelta, AnotherMapLoadStopsTheReaderAfterTheFirstField) {
  auto base = std::make_unique<sSnapshot>();
  auto current = std::make_unique<sSnapshot>();
  base->mapLoadCounter = 4;
  current->mapLoadCounter = 5;
  AddEntity(current.get(), 1, 1, State(1));
  Buffer b;
  ASSERT_TRUE(Net_WriteSnapshotDelta(base.get(), current.get(), &b.out));
  auto out = std::make_unique<sSnapshot>();
  BitPacker in = b.Reader();
  EXPECT_FALSE(Net_ReadSnapshotDelta(base.get(), &in, out.get()));
  // The counter difference is 5 - 4 = 1, which takes 10 bits where a 0 takes 2. Nothing after it
  // is read, because a base from another map load cannot be matched with these records.
  EXPECT_EQ(in.bytePos * 8 + in.bitPos, 10);  // var-uint of 1
  EXPECT_EQ(out->entities.Count(), 0);

  // A fresh snapshot (-1) against counter 0xFFFF in 16 bits is the same map.
  base->mapLoadCounter = -1;
  current->mapLoadCounter = 0xFFFF;
  Buffer b2;
  ASSERT_TRUE(Net_WriteSnapshotDelta(base.get(), current.get(), &b2.out));
  auto out2 = std::make_unique<sSnapshot>();
  BitPacker in2 = b2.Reader();
  EXPECT_TRUE(Net_ReadSnapshotDelta(base.get(), &in2, out2.get()));
}

TEST(SnapshotDelta, HostileDeltasAreRefused) {
  auto base = std::make_unique<sSnapshot>();
  AddEntity(base.get(), 1, 10, State(1));
  AddEntity(base.get(), 2, 20, State(2));
  // A record already removed gets no bit in the delta, so this base has two survivors, 1 and 2,
  // and unchangedBoth covers them with two bits.
  AddEntity(base.get(), 5, 50, State(5), sEntity::FLAG_REMOVED);

  // Builds a delta by hand: header, count, then whatever `body` writes.
  auto delta = [&](int32_t count, auto body) {
    // The buffer is shared by pointer so that the packer's pointer into it stays valid while the
    // cases are passed around.
    auto b = std::make_shared<Buffer>();
    b->out.WriteVarUInt(0);
    b->out.WriteVarUInt(0);
    b->out.WriteBits(0, 2);
    b->out.WriteVarUInt(0);
    // The count covers the records alive after the delta: survivors plus new ones, without the
    // removed.
    b->out.WriteBits(count, 12);
    body(b->out);
    return b;
  };
  auto unchangedBoth = [](BitPacker& o) {
    o.WriteBit(false);
    o.WriteBit(false);
  };
  struct Case {
    const char* name;
    std::shared_ptr<Buffer> buffer;
    bool ok;
  };
  std::vector<Case> cases = {
      {"valid", delta(3, [&](BitPacker& o) {
         unchangedBoth(o);
         // A new record is its id in 12 bits, template hash in 32, state size in 10, then the
         // state bytes.
         o.WriteBits(7, 12), o.WriteBits(70, 32), o.WriteBits(4, 10), o.WriteBytes("abcd", 4);
       }), true},
      {"fewer records than survivors", delta(1, unchangedBoth), false},
      {"state size above 512", delta(2, [](BitPacker& o) {
         o.WriteBit(true);
         // Ten bits can hold up to 1023, so the reader has to check the size against 512 itself
         // before it copies.
         o.WriteBits(600, 10);
       }), false},
      {"new id 0", delta(3, [&](BitPacker& o) {
         unchangedBoth(o);
         o.WriteBits(0, 12), o.WriteBits(1, 32), o.WriteBits(0, 10);
       }), false},
      {"new id held by a survivor", delta(3, [&](BitPacker& o) {
         unchangedBoth(o);
         o.WriteBits(2, 12), o.WriteBits(1, 32), o.WriteBits(0, 10);
       }), false},
      {"the same new id twice", delta(4, [&](BitPacker& o) {
         unchangedBoth(o);
         for (int i = 0; i < 2; ++i) o.WriteBits(8, 12), o.WriteBits(1, 32), o.WriteBits(0, 10), o.WriteBytes("", 0);
       }), false},
      {"new id of a removed record", delta(2, [&](BitPacker& o) {
         // A set bit followed by size 0 means removal. That frees id 1 for the new record below,
         // and the count of 2 stands for record 2 and the new 1.
         o.WriteBit(true), o.WriteBits(0, 10);  // 1 removed
         o.WriteBit(false);
         o.WriteBits(1, 12), o.WriteBits(11, 32), o.WriteBits(0, 10);
       }), true},
      {"cut short", delta(4, unchangedBoth), false},
      {"state bytes cut short", delta(3, [&](BitPacker& o) {
         unchangedBoth(o);
         // 400 is a legal size, so only the check against the end of the stream can refuse this
         // one.
         o.WriteBits(7, 12), o.WriteBits(70, 32), o.WriteBits(400, 10);
       }), false},
  };
  for (const Case& c : cases) {
    auto out = std::make_unique<sSnapshot>();
    BitPacker in = c.buffer->Reader();
    in.quiet = true;
    EXPECT_EQ(Net_ReadSnapshotDelta(base.get(), &in, out.get()), c.ok) << c.name;
    // Holds for refused deltas too: a partly filled result must not contain a size larger than its
    // state array.
    for (const sEntity& e : out->entities) EXPECT_LE(e.size, 512) << c.name;
  }
  // An empty stream is a read past the end.
  auto out = std::make_unique<sSnapshot>();
  BitPacker empty;
  empty.Init(nullptr, 0);
  empty.quiet = true;
  EXPECT_FALSE(Net_ReadSnapshotDelta(base.get(), &empty, out.get()));
}

TEST(SnapshotDelta, TheWriterRefusesWhatItCannotEncode) {
  nettest::LogCapture log;
  auto base = std::make_unique<sSnapshot>();
  struct Case {
    int32_t id;
    uint16_t size;
    int32_t runState;
  };
  // Each case breaks one limit: id 0 is reserved, 4096 needs 13 bits where the id has 12, 513 is
  // one above the largest state, and run state 4 does not fit in 2 bits.
  for (const Case& c : {Case{0, 4, 0}, Case{4096, 4, 0}, Case{5, 513, 0}, Case{5, 4, 4}}) {
    auto current = std::make_unique<sSnapshot>();
    AddEntity(current.get(), c.id, 1, State(1, 4));
    // The size is overwritten after AddEntity has copied 4 real bytes; passing 513 bytes to it
    // would overrun the state array.
    current->entities[0].size = c.size;
    current->runState = c.runState;
    Buffer b;
    EXPECT_FALSE(Net_WriteSnapshotDelta(base.get(), current.get(), &b.out));
  }
  // A stream too small for the delta.
  auto current = std::make_unique<sSnapshot>();
  // Ten states of 100 bytes cannot fit in 64, and the writer must report that rather than return a
  // truncated delta as good.
  for (int i = 1; i <= 10; ++i) AddEntity(current.get(), i, 1, State(uint8_t(i), 100));
  uint8_t small[64];
  BitPacker out;
  out.Init(small, sizeof(small));
  EXPECT_FALSE(Net_WriteSnapshotDelta(base.get(), current.get(), &out));
}

// Chains of deltas over random edits: the client's rebuilt view always equals
// the server's snapshot.
TEST(SnapshotDelta, RandomChainsRebuildTheServerSnapshot) {
  std::mt19937 rng(20240611);
  for (int chain = 0; chain < 40; ++chain) {
    struct Server {
      int32_t id;
      uint32_t hash;
      std::vector<uint8_t> state;
      bool hidden;
    };
    std::vector<Server> world;
    int32_t nextId = 1;
    for (int i = 0; i < 30; ++i)
      world.push_back({nextId++, uint32_t(rng() % 4), State(uint8_t(rng()), 1 + rng() % 40), false});

    auto serverBase = std::make_unique<sSnapshot>();  // what the server last sent
    auto clientBase = std::make_unique<sSnapshot>();  // the client's rebuilt copy
    // Equal counters keep the reader from stopping at the first field. Both bases start empty, so
    // the first step sends the whole world as new records.
    serverBase->mapLoadCounter = clientBase->mapLoadCounter = 7;
    std::map<int32_t, std::vector<uint8_t>> clientState;  // the client's view of each visible entity

    for (int step = 0; step < 10; ++step) {
      // Edit the world.
      for (int k = 0; k < 8; ++k) {
        // Deletes can empty the world, and rng() % 0 would be undefined.
        if (world.empty()) break;
        const size_t at = rng() % world.size();
        switch (rng() % 7) {
          case 0: world.erase(world.begin() + long(at)); break;  // delete
          case 1: world.push_back({nextId++, uint32_t(rng() % 4), State(uint8_t(rng()), rng() % 60), false}); break;
          // Sizes run from 0 to 511, within what a record can hold.
          case 2: world[at].state = State(uint8_t(rng()), rng() % 512); break;  // change
          case 3: world[at].hidden = !world[at].hidden; break;                   // hide or show
          // The xor moves a hash from 0..3 to 256..259, and a second one moves it back, so two in
          // the same step cancel out.
          case 4: world[at].hash ^= 0x100; break;  // id reused by another template
          case 5: std::swap(world[at], world[rng() % world.size()]); break;  // reorder
          // In an entry for a surviving record, size 0 means removal, so a visible entity that
          // loses its state must reach the client in another form and still end up alive and
          // empty.
          case 6: world[at].state.clear(); break;
        }
      }
      auto current = std::make_unique<sSnapshot>();
      current->mapLoadCounter = 7;
      current->gameTime = uint32_t(step * 25);
      current->gameFlags = rng();
      current->runState = int32_t(rng() % 3);
      for (const Server& s : world)
        AddEntity(current.get(), s.id, s.hash, s.state, s.hidden ? sEntity::FLAG_HIDDEN : 0);

      Buffer b;
      ASSERT_TRUE(Net_WriteSnapshotDelta(serverBase.get(), current.get(), &b.out));
      auto rebuilt = std::make_unique<sSnapshot>();
      BitPacker in = b.Reader();
      ASSERT_TRUE(Net_ReadSnapshotDelta(clientBase.get(), &in, rebuilt.get())) << chain << "/" << step;
      // Equal byte counts show that the reader consumed the whole delta and left no record behind.
      EXPECT_EQ(in.BytesUsed(), b.out.BytesUsed());
      EXPECT_EQ(rebuilt->gameTime, current->gameTime);
      EXPECT_EQ(rebuilt->gameFlags, current->gameFlags);
      EXPECT_EQ(rebuilt->runState, current->runState);

      // Apply: unchanged records keep the client's state, others take the sent bytes.
      std::map<int32_t, std::vector<uint8_t>> applied;
      std::vector<const sEntity*> live;
      for (const sEntity& e : rebuilt->entities) {
        if (e.flags & sEntity::FLAG_REMOVED) continue;
        live.push_back(&e);
        // A record whose id moved to another template arrives as new with its own bytes, so it
        // does not inherit the old state kept under that id.
        applied[e.id] = (e.flags & sEntity::FLAG_UNCHANGED) ? clientState[e.id]
                                                             : std::vector<uint8_t>(e.state, e.state + e.size);
      }
      ASSERT_EQ(live.size(), world.size());
      for (size_t i = 0; i < world.size(); ++i) {
        // Order is compared as well as content, even after swaps, because the next delta refers to
        // these records by position.
        ASSERT_EQ(live[i]->id, world[i].id);
        ASSERT_EQ(live[i]->templateHash, world[i].hash);
        // The client's copy of a hidden entity may be out of date, so it is compared only while
        // visible; on being shown again it must match at once.
        if (!world[i].hidden) {
          ASSERT_EQ(applied[world[i].id], world[i].state) << "entity " << world[i].id;
        }
      }
      // Replacing the whole map drops the state of removed entities.
      clientState = applied;
      // Both bases advance together, and only after the comparisons, since the moves leave current
      // and rebuilt empty. They are not identical: the server's keeps hidden flags, the client's
      // keeps removed records.
      serverBase = std::move(current);
      clientBase = std::move(rebuilt);
    }
  }
}
