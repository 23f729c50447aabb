// The human's snapshot bits: written by the server's field table, read back
// both by a reader spelled out field by field from the table and by the
// shared reader.
#include <gtest/gtest.h>

#include <cstring>

#include "common/human_snapshot/human_snapshot.h"
#include "core/networkprotocol/bitpacker.h"

namespace {

// Copies out the raw bits, so the comparisons in ReadByTable are exact: 1.25f gives 0x3FA00000.
// memcpy avoids the undefined behaviour of reading a float through an integer pointer.
uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Switches on each optional part: command 2 carries a vector, the poi id is not zero, and item and
// brain target are present. The six flags alternate between true and false, so two neighbours
// swapped in the table show up as a mismatch.
sHumanSnapshotState Sample() {
  sHumanSnapshotState s;
  s.aimAngle = 1.25f;
  s.headAngle = -0.5f;
  s.controllerMask = 0x5;
  s.speed = 0.0031f;
  s.turnSpeed = 0.0123f;
  s.missingHealth = 37;
  s.crouched = true;
  s.revealed = false;
  s.secured = true;
  s.arrested = false;
  s.surrendered = true;
  s.engaging = false;
  s.headCommand = 2;
  s.presentation = Vector3(1.5f, -2.0f, 3.25f);
  s.pathIndex = 12;
  s.poiId = 301;
  s.hasItem = true;
  s.itemHash = 0xDEADBEEFu;
  s.itemSlot = 4;
  s.itemState = 10;
  s.itemDuration = 2500;
  s.itemElapsed = 120;
  // Two numbers packed into one, 2 in the high half and 29 in the low: 131072 + 29 = 131101, too
  // large for the 16-bit form of the var-int.
  s.itemCount = (2 << 16) | 29;
  s.hasBrainTarget = true;
  s.brainTargetId = 4090;
  return s;
}

// The table, read field by field.
void ReadByTable(BitPacker& in, const sHumanSnapshotState& e) {
  EXPECT_EQ(in.ReadBits(32), FloatBits(e.aimAngle));
  EXPECT_EQ(in.ReadBits(32), FloatBits(e.headAngle));
  EXPECT_EQ(in.ReadBits(4), e.controllerMask);
  EXPECT_EQ(in.ReadBits(32), FloatBits(e.speed));
  EXPECT_EQ(in.ReadBits(32), FloatBits(e.turnSpeed));
  EXPECT_EQ(in.ReadVarInt(), e.missingHealth);
  EXPECT_EQ(in.ReadBit(), e.crouched);
  EXPECT_EQ(in.ReadBit(), e.revealed);
  EXPECT_EQ(in.ReadBit(), e.secured);
  EXPECT_EQ(in.ReadBit(), e.arrested);
  EXPECT_EQ(in.ReadBit(), e.surrendered);
  EXPECT_EQ(in.ReadBit(), e.engaging);
  // Five bits read unsigned, so a command, kNoCommand included, has to lie in 0..31 to compare
  // equal.
  EXPECT_EQ(int32_t(in.ReadBits(5)), e.headCommand);
  // The two commands are spelled out rather than asked of CommandSendsVector, so a change to that
  // function alone fails here.
  if (e.headCommand == 2 || e.headCommand == 4) {
    EXPECT_EQ(in.ReadBits(32), FloatBits(e.presentation.x));
    EXPECT_EQ(in.ReadBits(32), FloatBits(e.presentation.y));
    EXPECT_EQ(in.ReadBits(32), FloatBits(e.presentation.z));
  }
  EXPECT_EQ(in.ReadVarInt(), e.pathIndex);
  const bool hasPoi = in.ReadBit();
  // The presence bit follows from the id itself: a zero id is one clear bit with no var-int after
  // it.
  EXPECT_EQ(hasPoi, e.poiId != 0);
  if (hasPoi) {
    EXPECT_EQ(in.ReadVarUInt(), e.poiId);
  }
  const bool hasItem = in.ReadBit();
  EXPECT_EQ(hasItem, e.hasItem);
  if (hasItem) {
    EXPECT_EQ(in.ReadBits(32), e.itemHash);
    EXPECT_EQ(int32_t(in.ReadBits(4)), e.itemSlot);
    EXPECT_EQ(int32_t(in.ReadBits(4)), e.itemState);
    EXPECT_EQ(in.ReadVarInt(), e.itemDuration);  // duration first, then elapsed
    EXPECT_EQ(in.ReadVarInt(), e.itemElapsed);
    EXPECT_EQ(in.ReadVarInt(), e.itemCount);
  }
  const bool hasTarget = in.ReadBit();
  EXPECT_EQ(hasTarget, e.hasBrainTarget);
  if (hasTarget) {
    EXPECT_EQ(in.ReadBits(32), e.brainTargetId);
  }
  EXPECT_FALSE(in.readError);
}

// Returns the exact length in bits, 3 full bytes and 5 bits giving 29, because BytesUsed is too
// coarse to compare single fields. Init starts the packer afresh, so one packer can serve several
// writes.
int32_t WriteBits(const sHumanSnapshotState& s, uint8_t* buffer, int32_t size, BitPacker& out) {
  out.Init(buffer, size);
  HumanSnapshot::Write(&out, s);
  return int32_t(out.bytePos * 8 + out.bitPos);
}

TEST(HumanSnapshot, FieldTableRoundTrip) {
  struct Case {
    const char* name;
    void (*edit)(sHumanSnapshotState&);
  };
  const Case cases[] = {
      {"full", [](sHumanSnapshotState&) {}},
      {"door opening shows its vector", [](sHumanSnapshotState& s) { s.headCommand = 4; }},
      {"other head command sends no vector", [](sHumanSnapshotState& s) { s.headCommand = 9; }},
      {"empty queue", [](sHumanSnapshotState& s) { s.headCommand = HumanSnapshot::kNoCommand; }},
      {"item in no slot", [](sHumanSnapshotState& s) { s.itemSlot = 0; }},
      {"no item, no poi, no target",
       [](sHumanSnapshotState& s) {
         // The round trip compares itemHash and itemSlot even when no item was sent, so the absent
         // fields must equal what the reader leaves in a fresh state.
         s.hasItem = false;
         s.itemHash = 0;
         s.itemSlot = s.itemState = s.itemDuration = s.itemElapsed = s.itemCount = 0;
         s.poiId = 0;
         s.hasBrainTarget = false;
         s.brainTargetId = 0;
       }},
      {"engaged without a target id", [](sHumanSnapshotState& s) { s.brainTargetId = 0; }},
      {"negative path index and health", [](sHumanSnapshotState& s) {
         s.pathIndex = -3;
         s.missingHealth = -20;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sHumanSnapshotState s = Sample();
    c.edit(s);
    uint8_t buffer[512];
    BitPacker out;
    WriteBits(s, buffer, sizeof(buffer), out);
    ASSERT_FALSE(out.writeError);
    BitPacker in;
    in.Init(buffer, out.BytesUsed());
    ReadByTable(in, s);
    in.Init(buffer, out.BytesUsed());
    sHumanSnapshotState r;
    ASSERT_TRUE(HumanSnapshot::Read(&in, r));
    EXPECT_EQ(r.presentation, HumanSnapshot::CommandSendsVector(s.headCommand) ? s.presentation : Vector3());
    EXPECT_EQ(r.itemSlot, s.itemSlot);
    EXPECT_EQ(r.itemHash, s.itemHash);
    EXPECT_EQ(r.hasBrainTarget, s.hasBrainTarget);
    EXPECT_EQ(r.pathIndex, s.pathIndex);
    EXPECT_EQ(in.BytesUsed(), out.BytesUsed());
  }
}

// The presence bit is written with and without an item and cancels out, which leaves 102 bits for
// the item's fields. The throwing state has no item either, so it differs from the second write by
// just three 32-bit floats.
TEST(HumanSnapshot, NoItemIsOneZeroBitAndVectorOnlyForThrowsAndDoors) {
  sHumanSnapshotState s = Sample();
  uint8_t a[512], b[512];
  BitPacker out;
  s.headCommand = 9;
  const int32_t withItem = WriteBits(s, a, sizeof(a), out);
  s.hasItem = false;
  const int32_t withoutItem = WriteBits(s, b, sizeof(b), out);
  // 32 + 4 + 4 bits and three var-ints of 2 + 16, 2 + 8 and 2 + 32 bits.
  EXPECT_EQ(withItem - withoutItem, 32 + 4 + 4 + 18 + 10 + 34);
  s.headCommand = 2;
  const int32_t throwing = WriteBits(s, b, sizeof(b), out);
  EXPECT_EQ(throwing - withoutItem, 96);
}

TEST(HumanSnapshot, TruncatedStreamReportsFailure) {
  sHumanSnapshotState s = Sample();
  uint8_t buffer[512];
  BitPacker out;
  WriteBits(s, buffer, sizeof(buffer), out);
  // 4 bytes end right after aimAngle. 20 bytes are 160 bits: 132 up to turnSpeed, 10 for
  // missingHealth, 6 flags and 5 for the command make 153, so that cut falls inside
  // presentation.x. The last one cuts into the brain target id that ends the sample.
  for (int32_t cut : {0, 4, 20, out.BytesUsed() - 1}) {
    BitPacker in;
    in.Init(buffer, cut);
    in.quiet = true;
    sHumanSnapshotState r;
    EXPECT_FALSE(HumanSnapshot::Read(&in, r)) << cut;
  }
}

}  // namespace
