// The loadout's wire form: field order and sizes, a round trip, and what a
// hostile or broken stream leaves in the trooper's loadout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "common/gameplay/equipment_common.h"
#include "common/gameplay/loadout.h"
#include "core/networkprotocol/bitpacker.h"
#include "gameplay_fixture.h"

using gameplaytest::Catalogue;
using gameplaytest::SceneGame;

namespace {
struct Stream {
  uint8_t buffer[8192] = {};
  BitPacker out;
  // The packer writes straight into this object's own buffer, so a copied Stream would hold a
  // packer still aimed at the first one's bytes.
  Stream() { out.Init(buffer, sizeof(buffer)); }
  BitPacker Reader() {
    BitPacker in;
    // The limit is what was written, not the 8192 bytes of the buffer, so reading too far fails
    // instead of returning the zeros behind the data.
    in.Init(buffer, out.BytesUsed());
    return in;
  }
};

// Each item sits in a slot that its binding allows, because the reader drops the others. Slots 1
// and 12 are the two ends of the slot mask, 255 is the largest percent that 8 bits hold, and the
// position lies inside the map's range, so it isn't clamped.
void Fill(sTrooperLoadout& l) {
  l.name.Set("Okafor");
  Utils::CopyString(l.text, sTrooperLoadout::kTextSize, "ident_okafor");
  l.equipment[1].Set("Rifle");
  l.equipment[7].Set("Vest");
  l.equipment[12].Set("Bar");
  sTrooperAbility a;
  a.name.Set("Marksman");
  a.percent = 25;
  l.abilities.Add(a);
  a.name.Set("Steady");
  a.percent = 255;
  l.abilities.Add(a);
  l.xp = 300;
  l.deployPosition = Vector3(3.5f, 1.25f, -7.25f);
  l.deployRotation = Quaternion(0.0f, std::sqrt(0.5f), 0.0f, std::sqrt(0.5f));
}
}  // namespace

TEST(GameplayLoadout, WireLayout) {
  Catalogue catalogue;
  // Not named again, but it must outlive the calls below: the position's range on the wire comes
  // from the map size, and writer and reader have to agree on it.
  SceneGame game(40, 30);
  sTrooperLoadout l;
  Fill(l);
  Stream s;
  Gameplay_WriteLoadout(&s.out, l);
  ASSERT_FALSE(s.out.writeError);

  BitPacker in = s.Reader();
  char text[256];
  in.ReadString(text, sizeof(text));
  EXPECT_STREQ(text, "Okafor");
  in.ReadString(text, sizeof(text));
  EXPECT_STREQ(text, "ident_okafor");
  // Bit n stands for slot n + 1, so bits 0, 6 and 11 give 0x841. Slot 0 has no bit and is not
  // sent. One hash follows for each set bit, lowest slot first.
  EXPECT_EQ(in.ReadBits(12), 0x841u);  // slots 1, 7 and 12
  EXPECT_EQ(in.ReadBits(32), Utils::HashString("Rifle"));
  EXPECT_EQ(in.ReadBits(32), Utils::HashString("Vest"));
  EXPECT_EQ(in.ReadBits(32), Utils::HashString("Bar"));
  EXPECT_EQ(in.ReadBits(8), 2u);
  EXPECT_EQ(in.ReadBits(32), Utils::HashString("Marksman"));
  EXPECT_EQ(in.ReadBits(8), 25u);
  EXPECT_EQ(in.ReadBits(32), Utils::HashString("Steady"));
  EXPECT_EQ(in.ReadBits(8), 255u);
  EXPECT_EQ(in.ReadBits(2), 2u);  // 300 needs the 16-bit class
  EXPECT_EQ(in.ReadBits(16), 300u);
  // A 40 m map: x over +-22 m in 7334 steps of 13 bits; z over +-17 m in 13 bits too.
  const uint32_t x = in.ReadBits(13);
  // 25.5 / 44 * 7334 = 4250.4, so 4250 is sent. A step is 44 / 7334, just under 6 mm, and 7334
  // needs 13 bits because 12 end at 4095.
  EXPECT_EQ(x, uint32_t(std::lround((3.5 + 22.0) / 44.0 * 7334.0)));
  in.ReadBits(13);
  const int64_t bitsBeforeRotation = int64_t(in.bytePos) * 8 + in.bitPos;
  in.ReadQuaternion();
  // Equal bit positions show that the reader used exactly what the writer produced. A field added
  // on one side only would shift everything after it.
  EXPECT_EQ(int64_t(in.bytePos) * 8 + in.bitPos, int64_t(s.out.bytePos) * 8 + s.out.bitPos);
  EXPECT_GT(int64_t(s.out.bytePos) * 8 + s.out.bitPos, bitsBeforeRotation);
  EXPECT_FALSE(in.readError);
}

TEST(GameplayLoadout, RoundTrip) {
  Catalogue catalogue;
  SceneGame game(40, 30);
  sTrooperLoadout sent;
  Fill(sent);
  Stream s;
  Gameplay_WriteLoadout(&s.out, sent);

  sTrooperLoadout got;
  BitPacker in = s.Reader();
  ASSERT_TRUE(Gameplay_ReadLoadout(&in, got));
  EXPECT_STREQ(got.name.name, "Okafor");
  // Only the text of the name travels, so the reader has to hash it again. Equipment and abilities
  // go the other way: the hash travels and the catalogue gives back the name.
  EXPECT_EQ(got.name.hash, Utils::HashString("Okafor"));
  EXPECT_STREQ(got.text, "ident_okafor");
  for (int i = 0; i < kInventorySlotCount; ++i) {
    EXPECT_STREQ(got.equipment[i].name, sent.equipment[i].name) << i;
    EXPECT_EQ(got.equipment[i].hash, sent.equipment[i].hash) << i;
  }
  ASSERT_EQ(got.abilities.Count(), 2);
  EXPECT_STREQ(got.abilities[0].name.name, "Marksman");
  EXPECT_EQ(got.abilities[0].percent, 25u);
  EXPECT_STREQ(got.abilities[1].name.name, "Steady");
  EXPECT_EQ(got.abilities[1].percent, 255u);
  EXPECT_EQ(got.xp, 300);
  EXPECT_NEAR(got.deployPosition.x, 3.5f, 0.006f);
  // The height is not sent: 1.25 went in and 0 comes back.
  EXPECT_EQ(got.deployPosition.y, 0.0f);
  EXPECT_NEAR(got.deployPosition.z, -7.25f, 0.006f);
  EXPECT_NEAR(got.deployRotation.y, std::sqrt(0.5f), 1e-3f);
  EXPECT_NEAR(got.deployRotation.w, std::sqrt(0.5f), 1e-3f);

  // Experience of every size class.
  for (int32_t xp : {0, -5, 127, -32768, 40000, -2000000000}) {
    // -32768 is the lowest value a signed 16-bit number holds, and 40000 is past its top of 32767,
    // so the values fall on both sides of that limit.
    sent.xp = xp;
    Stream t;
    Gameplay_WriteLoadout(&t.out, sent);
    BitPacker r = t.Reader();
    ASSERT_TRUE(Gameplay_ReadLoadout(&r, got));
    EXPECT_EQ(got.xp, xp);
  }
}

TEST(GameplayLoadout, AtMost255AbilitiesAreSent) {
  Catalogue catalogue;
  SceneGame game(40, 30);
  sTrooperLoadout sent;
  Fill(sent);
  // The count has 8 bits. Written as it is, 300 would arrive as 300 - 256 = 44 and the remaining
  // abilities would be read as experience and position, so the writer must cap the count and the
  // entries alike.
  sent.abilities.Resize(300);
  for (sTrooperAbility& a : sent.abilities) a.name.Set("Marksman"), a.percent = 7;
  sent.xp = 1234;
  Stream s;
  Gameplay_WriteLoadout(&s.out, sent);
  sTrooperLoadout got;
  BitPacker in = s.Reader();
  ASSERT_TRUE(Gameplay_ReadLoadout(&in, got));
  EXPECT_EQ(got.abilities.Count(), 255);
  EXPECT_EQ(got.xp, 1234);  // the count matched what followed it
  EXPECT_NEAR(got.deployPosition.x, 3.5f, 0.006f);
}

TEST(GameplayLoadout, HostileStream) {
  Catalogue catalogue;
  SceneGame game(40, 30);
  // Wrong binding (armour in the primary weapon slot), an unknown hash, a
  // good item, an unknown ability and a rotation that is no number.
  Stream s;
  // Both strings are longer than their fields, which keep 31 and 127 characters. The reader still
  // has to skip to the terminator, or each later field would start in the middle of the text.
  s.out.WriteString(std::string(60, 'N').c_str());
  s.out.WriteString(std::string(300, 'T').c_str());
  // Bits 0, 1 and 6 announce slots 1, 2 and 7, in the order of the three hashes below. A rejected
  // hash must still be consumed to keep the stream aligned.
  s.out.WriteBits(0x001 | 0x002 | 0x040, 12);
  s.out.WriteBits(int32_t(Utils::HashString("Vest")), 32);
  s.out.WriteBits(int32_t(0xDEADBEEFu), 32);
  s.out.WriteBits(int32_t(Utils::HashString("Vest")), 32);
  s.out.WriteBits(2, 8);
  s.out.WriteBits(int32_t(Utils::HashString("Forged")), 32);
  s.out.WriteBits(99, 8);
  s.out.WriteBits(int32_t(Utils::HashString("Marksman")), 32);
  s.out.WriteBits(50, 8);
  s.out.WriteVarInt(77);
  s.out.WriteRangedFloat(500.0f, -22.0f, 22.0f, 0.006f);  // clamped by the format
  s.out.WriteRangedFloat(0.0f, -17.0f, 17.0f, 0.006f);
  s.out.WriteQuaternion(Quaternion(std::nanf(""), std::nanf(""), std::nanf(""), std::nanf("")));

  // A loadout in use: whatever it held must not survive.
  sTrooperLoadout got;
  // The stale slots cover three cases: slot 0 has no bit in the mask, slot 5 has its bit clear,
  // and slot 1 has its bit set but gets an item that is refused.
  got.equipment[0].Set("Stale");
  got.equipment[5].Set("Stale");
  got.equipment[1].Set("Stale");
  sTrooperAbility stale;
  stale.name.Set("Steady");
  got.abilities.Add(stale);
  got.abilities.Add(stale);
  // Three old entries against two sent: a reader that appended would end with five, and one that
  // only overwrote would keep the third.
  got.abilities.Add(stale);

  BitPacker in = s.Reader();
  in.quiet = true;
  // Bad content is no failure. The read succeeds with the bad parts emptied or clamped; false is
  // for data that ends too soon.
  ASSERT_TRUE(Gameplay_ReadLoadout(&in, got));
  EXPECT_EQ(std::string(got.name.name), std::string(31, 'N'));
  // The hash belongs to the shortened name, not to the 60 characters sent.
  EXPECT_EQ(got.name.hash, Utils::HashString(std::string(31, 'N').c_str()));
  EXPECT_EQ(std::string(got.text), std::string(127, 'T'));
  for (int i = 0; i < kInventorySlotCount; ++i) {
    if (i == 7) continue;
    EXPECT_EQ(got.equipment[i].hash, 0u) << i;
    EXPECT_STREQ(got.equipment[i].name, "") << i;
  }
  EXPECT_STREQ(got.equipment[7].name, "Vest");
  ASSERT_EQ(got.abilities.Count(), 2);
  EXPECT_EQ(got.abilities[0].name.hash, 0u);  // unknown: empty, percent kept
  EXPECT_STREQ(got.abilities[0].name.name, "");
  EXPECT_EQ(got.abilities[0].percent, 99u);
  EXPECT_STREQ(got.abilities[1].name.name, "Marksman");
  EXPECT_EQ(got.xp, 77);
  EXPECT_NEAR(got.deployPosition.x, 22.0f, 0.006f);
  const Quaternion& q = got.deployRotation;
  const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  EXPECT_TRUE(std::isfinite(length));
  EXPECT_NEAR(length, 1.0f, 1e-3f);
}

TEST(GameplayLoadout, TruncatedStreams) {
  Catalogue catalogue;
  SceneGame game(40, 30);
  // A name without its NUL that runs to the end of the data.
  Stream s;
  const std::string name(40, 'A');
  s.out.WriteBytes(name.data(), int32_t(name.size()));
  sTrooperLoadout got;
  got.equipment[3].Set("Stale");
  BitPacker in = s.Reader();
  in.quiet = true;
  // The name is still cut to 31 characters when the data ends early, and the fields never reached
  // come out empty instead of keeping old values.
  EXPECT_FALSE(Gameplay_ReadLoadout(&in, got));
  EXPECT_EQ(std::string(got.name.name), std::string(31, 'A'));
  EXPECT_STREQ(got.text, "");
  EXPECT_EQ(got.equipment[3].hash, 0u);
  EXPECT_EQ(got.abilities.Count(), 0);

  // Every prefix of a good stream reads without harm.
  sTrooperLoadout sent;
  Fill(sent);
  Stream full;
  Gameplay_WriteLoadout(&full.out, sent);
  // The full length is left out because it would succeed. Any shorter prefix lacks at least the
  // last byte, which holds part of the rotation, so even the longest one must fail.
  for (int32_t n = 0; n < full.out.BytesUsed(); ++n) {
    BitPacker cut;
    // The rest of the stream still lies in the buffer behind n, so only this limit makes the read
    // fail.
    cut.Init(full.buffer, n);
    cut.quiet = true;
    sTrooperLoadout partial;
    EXPECT_FALSE(Gameplay_ReadLoadout(&cut, partial)) << n;
    EXPECT_LE(partial.abilities.Count(), 255);
  }
}
