// Plan-action records: the type names, the 342-bit form and its bounds.
#include "common/actionwp/actionwp.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/networkprotocol/bitpacker.h"
#include "world_test_support.h"

namespace {
sActionWPData Sample() {
  sActionWPData r;
  r.type = ACTIONWP_RETRIEVE_EVIDENCE;
  r.targetId = 4095;
  r.point1 = Vector3(1.25f, -2.5f, 1e-7f);
  r.point2 = Vector3(-3, 4, 5.5f);
  r.itemSlot = sActionWPData::kMaxItemSlot;
  r.ownerId = 17;
  r.flags = sActionWPData::FLAG_STARTED | sActionWPData::FLAG_DETACHED;
  r.goCode = sActionWPData::GOCODE_HOLD;
  r.position = Vector3(10.5f, 0.25f, -7);
  r.pathIndex = 8191;
  r.progress = 3;
  r.holdTimer = 120;
  return r;
}
}  // namespace

TEST(ActionWP, TypeNames) {
  EXPECT_STREQ(ActionWP_GetTypeName(0), "IGNORE");
  EXPECT_STREQ(ActionWP_GetTypeName(5), "LOOK_AT_POINT");
  EXPECT_STREQ(ActionWP_GetTypeName(16), "WAITING_FOR_DETONATION");
  EXPECT_STREQ(ActionWP_GetTypeName(32), "RETRIEVE_EVIDENCE");
  EXPECT_EQ(ActionWP_GetTypeName(33), nullptr);
  EXPECT_EQ(ActionWP_GetTypeName(-1), nullptr);
  for (int32_t i = 0; i < ACTIONWP_TYPE_COUNT; ++i) EXPECT_EQ(ActionWP_GetTypeByName(ActionWP_GetTypeName(i)), i);
  EXPECT_EQ(ActionWP_GetTypeByName("dave_kick"), -1);
  EXPECT_EQ(ActionWP_GetTypeByName(nullptr), -1);
}

TEST(ActionWP, DefaultsAndRoundTripOverAnExistingRecord) {
  const sActionWPData fresh;
  EXPECT_EQ(fresh.point1, Vector3(1, 0, 0));
  EXPECT_EQ(fresh.holdTimer, 800);
  EXPECT_EQ(fresh.type, ACTIONWP_IGNORE);

  const sActionWPData sent = Sample();
  uint8_t buffer[64];
  BitPacker out;
  out.Init(buffer, sizeof(buffer));
  sent.Write(&out);
  EXPECT_EQ(out.bytePos * 8 + out.bitPos, sActionWPData::kWireBits);
  EXPECT_FALSE(out.writeError);

  // Every sent field changes; progress and holdTimer stay.
  sActionWPData got;
  got.progress = 99;
  got.holdTimer = 55;
  BitPacker in;
  in.Init(buffer, out.BytesUsed());
  ASSERT_TRUE(got.Read(&in));
  EXPECT_EQ(got.type, sent.type);
  EXPECT_EQ(got.targetId, sent.targetId);
  EXPECT_EQ(got.point1, sent.point1);
  EXPECT_EQ(got.point2, sent.point2);
  EXPECT_EQ(got.itemSlot, 12);
  EXPECT_EQ(got.ownerId, sent.ownerId);
  EXPECT_EQ(got.flags, sent.flags);
  EXPECT_EQ(got.goCode, 5);
  EXPECT_EQ(got.position, sent.position);
  EXPECT_EQ(got.pathIndex, 8191);
  EXPECT_EQ(got.progress, 99);
  EXPECT_EQ(got.holdTimer, 55);
}

TEST(ActionWP, WriteClampsEachFieldToItsWidth) {
  worldtest::LogCapture log;
  sActionWPData r = Sample();
  r.ownerId = 5000;
  r.targetId = 4096;
  r.pathIndex = -3;
  r.itemSlot = 40;
  r.goCode = 9;
  r.flags = 0x1F;
  uint8_t buffer[64];
  BitPacker out;
  out.Init(buffer, sizeof(buffer));
  r.Write(&out);
  EXPECT_EQ(out.bytePos * 8 + out.bitPos, sActionWPData::kWireBits);
  EXPECT_FALSE(out.writeError);
  EXPECT_TRUE(log.Has("[Error] sActionWPData::Write() ownerId 5000 does not fit 12 bits, sent as 4095\n"));
  EXPECT_TRUE(log.Has("[Error] sActionWPData::Write() pathIndex -3 does not fit 13 bits, sent as 0\n"));
  EXPECT_EQ(log.Count("does not fit"), 6);

  // The fields after a clamped one are where they belong.
  sActionWPData got;
  BitPacker in;
  in.Init(buffer, out.BytesUsed());
  EXPECT_FALSE(got.Read(&in));  // go-code 7 and item slot 15 are invalid
  in.Init(buffer, out.BytesUsed());
  EXPECT_EQ(in.ReadBits(12), 4095u);
  EXPECT_EQ(in.ReadBits(6), uint32_t(ACTIONWP_RETRIEVE_EVIDENCE));
  EXPECT_EQ(in.ReadBits(12), 4095u);
  EXPECT_EQ(in.ReadBits(4), 0xFu);
  EXPECT_EQ(in.ReadBits(3), 7u);
  EXPECT_EQ(in.ReadVector3Raw(), r.position);
  EXPECT_EQ(in.ReadBits(13), 0u);
}

TEST(ActionWP, ReadRefusesValuesOutsideTheRecord) {
  struct Case {
    const char* what;
    void (*change)(sActionWPData&);
  } cases[] = {
      {"type 33", [](sActionWPData& r) { r.type = 33; }},
      {"go-code 6", [](sActionWPData& r) { r.goCode = 6; }},
      {"item slot 13", [](sActionWPData& r) { r.itemSlot = 13; }},
      {"NaN position", [](sActionWPData& r) { r.position.y = NAN; }},
      {"infinite point1", [](sActionWPData& r) { r.point1.x = INFINITY; }},
      {"infinite point2", [](sActionWPData& r) { r.point2.z = -INFINITY; }},
  };
  for (const Case& c : cases) {
    sActionWPData bad = Sample();
    c.change(bad);
    uint8_t buffer[64];
    BitPacker out;
    out.Init(buffer, sizeof(buffer));
    bad.Write(&out);
    sActionWPData got;
    BitPacker in;
    in.Init(buffer, out.BytesUsed());
    EXPECT_FALSE(got.Read(&in)) << c.what;
    EXPECT_EQ(in.bytePos * 8 + in.bitPos, sActionWPData::kWireBits) << c.what;  // consumed
    EXPECT_EQ(got.type, ACTIONWP_IGNORE) << c.what;                          // unchanged
  }
  // A stream cut short.
  uint8_t buffer[64] = {};
  BitPacker in;
  in.Init(buffer, 40);
  in.quiet = true;
  sActionWPData got;
  EXPECT_FALSE(got.Read(&in));
}
