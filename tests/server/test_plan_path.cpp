// The plan's path arithmetic: inserting into the engine array, reaching
// actions, the index moves of a committed splice and the path-edit payload.
#include "server/plans/planpath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/actionwp/actionwp.h"
#include "core/networkprotocol/bitpacker.h"
#include "common/path/path.h"

using PlanPath::sPathEdit;
using PlanPath::sSplice;

namespace {
std::string Contents(const Array<int>& a) {
  std::string s;
  for (int v : a) s += std::to_string(v) + " ";
  return s;
}

// A straight path along x: points at x = 1, 2, ... n, z = 0.
void LinePath(sPath& path, int32_t n) {
  path.Resize(0);
  for (int32_t i = 0; i < n; ++i) path.AddPoint(Vector3(float(i + 1), 0.0f, 0.0f));
}

sActionWPData ActionAt(int32_t type, int32_t pathIndex, float x) {
  sActionWPData a;
  a.type = type;
  a.pathIndex = pathIndex;
  a.position = Vector3(x, 0.0f, 0.0f);
  return a;
}
}  // namespace

TEST(PlanArray, InsertClampsGrowsByDoublingAndRefusesPastTheEnd) {
  Array<int> a;
  EXPECT_EQ(a.Insert(7, 0), 0);
  EXPECT_EQ(a.Capacity(), 1);  // empty: room for one
  EXPECT_EQ(a.Insert(9, 1), 1);
  EXPECT_EQ(a.Capacity(), 2);
  EXPECT_EQ(a.Insert(8, 1), 1);
  EXPECT_EQ(a.Capacity(), 4);
  EXPECT_EQ(a.Insert(6, -5), 0);  // a negative index inserts first
  EXPECT_EQ(Contents(a), "6 7 8 9 ");
  EXPECT_EQ(a.Insert(1, 5), -1);  // past the count: nothing
  EXPECT_EQ(Contents(a), "6 7 8 9 ");
  EXPECT_EQ(a.Insert(10, 4), 4);
  EXPECT_EQ(a.Capacity(), 8);
  // An element taken from the array itself survives the move and the growth.
  Array<int> b;
  b.Insert(1, 0);
  b.Insert(2, 1);
  EXPECT_EQ(b.Insert(b[1], 0), 0);
  EXPECT_EQ(Contents(b), "2 1 2 ");

  int storage[2];
  Array<int> fixed(storage, 2);
  EXPECT_EQ(fixed.Insert(1, 0), 0);
  EXPECT_EQ(fixed.Insert(2, 0), 0);
  EXPECT_EQ(fixed.Insert(3, 0), -1);  // full fixed storage never grows
  EXPECT_EQ(Contents(fixed), "2 1 ");
}

TEST(PlanPathReach, DistanceAlongThePath) {
  sPath path;
  path.AddPoint(Vector3(0, 0, 0));
  path.AddPoint(Vector3(3, 0, 0));
  path.AddPoint(Vector3(3, 5, 4));  // heights do not count
  EXPECT_FLOAT_EQ(PlanPath::DistanceAlong(path, 1, Vector3(1, 0, 0), 1, Vector3(2, 0, 0)), 1.0f);
  EXPECT_FLOAT_EQ(PlanPath::DistanceAlong(path, 1, Vector3(1, 0, 0), 2, Vector3(3, 0, 1)), 2.0f + 1.0f);
  // Indexes beyond the path are clamped: the last leg ends at the last point.
  EXPECT_FLOAT_EQ(PlanPath::DistanceAlong(path, 1, Vector3(1, 0, 0), 99, Vector3(3, 0, 4)), 2.0f + 4.0f);
}

TEST(PlanPathReach, ReachRules) {
  sPath path;
  LinePath(path, 6);  // x = 1..6
  struct Case {
    const char* name;
    sActionWPData action;
    bool coopPlanning;
    int32_t oldIndex;
    float oldX;
    int32_t newIndex;
    float newX;
    bool reached;
  };
  // Point i lies at x = i + 1: a walker at x heads for point ceil(x) - 1.
  const Case cases[] = {
      {"index below the new index", ActionAt(ACTIONWP_CROUCH_TOGGLE, 2, 2.5f), false, 1, 1.5f, 3, 3.5f, true},
      {"walked past the placement", ActionAt(ACTIONWP_CROUCH_TOGGLE, 2, 2.5f), false, 1, 1.5f, 2, 2.6f, true},
      {"stops short of it", ActionAt(ACTIONWP_CROUCH_TOGGLE, 2, 2.5f), false, 1, 1.5f, 2, 2.4f, false},
      {"lands on it", ActionAt(ACTIONWP_CROUCH_TOGGLE, 2, 2.5f), false, 1, 1.5f, 2, 2.5f, true},
      {"end of path", ActionAt(ACTIONWP_CROUCH_TOGGLE, 6, 9.0f), false, 6, 6.0f, 6, 6.0f, true},
      {"index beyond the path", ActionAt(ACTIONWP_CROUCH_TOGGLE, 4000, 9.0f), false, 6, 6.0f, 6, 6.0f, true},
      {"look within 0.46 m", ActionAt(ACTIONWP_LOOK_AT_DIR, 2, 2.4f), false, 2, 2.0f, 2, 2.01f, true},
      {"look farther", ActionAt(ACTIONWP_LOOK_AT_POINT, 2, 2.5f), false, 1, 1.5f, 2, 2.6f, false},
      {"co-op planning: no throw", ActionAt(ACTIONWP_THROW_GRENADE, 2, 2.5f), true, 1, 1.5f, 3, 3.5f, false},
      {"co-op planning: no launch", ActionAt(ACTIONWP_GRENADE_LAUNCHER, 2, 2.5f), true, 1, 1.5f, 3, 3.5f, false},
      {"co-op planning: others reached", ActionAt(ACTIONWP_SPRINT, 2, 2.5f), true, 1, 1.5f, 3, 3.5f, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlanPath::IsReached(c.action, path, c.coopPlanning, c.oldIndex, Vector3(c.oldX, 0, 0), c.newIndex,
                                  Vector3(c.newX, 0, 0)),
              c.reached)
        << c.name;

  sPath empty;
  EXPECT_TRUE(PlanPath::IsReached(ActionAt(ACTIONWP_SPRINT, 0, 5.0f), empty, false, 0, Vector3(), 0, Vector3()));
}

TEST(PlanPathSplice, IndexArithmetic) {
  // Forward: movement points 2..5 replaced by 3 pending points.
  const sSplice forward(2, 5, 3);
  EXPECT_FALSE(forward.reversed);
  EXPECT_FALSE(forward.Replaces(2));
  EXPECT_TRUE(forward.Replaces(3));
  EXPECT_TRUE(forward.Replaces(5));
  EXPECT_FALSE(forward.Replaces(6));
  EXPECT_EQ(forward.MapPending(0), 2);
  EXPECT_EQ(forward.MapPending(2), 4);
  EXPECT_EQ(forward.ShiftLater(6), 6 + 3 + 2 - 5);

  // Reversed: the same stretch given from its far end.
  const sSplice reversed(5, 2, 3);
  EXPECT_TRUE(reversed.reversed);
  EXPECT_EQ(reversed.lo, 2);
  EXPECT_EQ(reversed.hi, 5);
  EXPECT_EQ(reversed.MapPending(0), 3 + 2);
  EXPECT_EQ(reversed.MapPending(1), 2 + 2);
  EXPECT_EQ(reversed.MapPending(3), 0 + 2);
  EXPECT_EQ(reversed.ShiftLater(7), 7);
  EXPECT_EQ(sSplice(2, 5, 1).ShiftLater(7), 5);
}

TEST(PlanPathSplice, ReversedJumpAnchor) {
  sPath pending;
  pending.AddPoint(Vector3(0, 0, 0));
  pending.AddPoint(Vector3(1, 0, 0));
  pending.AddPoint(Vector3(2, 0, 0));
  pending.AddPoint(Vector3(2.5f, 0, 0));
  pending.AddPoint(Vector3(9, 0, 0));
  pending.AddPoint(Vector3(2.1f, 0, 0));  // after a point beyond 1.8 m: never looked at
  // Jump at point 0 landing at x = 2.2: re-anchored at the nearest point before the search stops.
  EXPECT_EQ(PlanPath::FindReversedJumpAnchor(pending, 0, Vector3(2.2f, 0, 0)), 2);
  // Stops at the first point farther than 1.8 m.
  EXPECT_EQ(PlanPath::FindReversedJumpAnchor(pending, 0, Vector3(-2.0f, 0, 0)), 0);
  EXPECT_EQ(PlanPath::FindReversedJumpAnchor(pending, 5, Vector3(9, 0, 0)), 5);  // no point follows
}

namespace {
int32_t WriteEdit(uint8_t* buffer, int32_t size, int32_t mode, uint32_t start, uint32_t count, int32_t points,
                  uint32_t hold = 0) {
  BitPacker out;
  out.Init(buffer, size);
  out.WriteBits(mode, 3);
  out.WriteVarUInt(start);
  out.WriteVarUInt(count);
  if (mode == 1) out.WriteVarUInt(hold);
  for (int32_t i = 0; i < points; ++i) {
    out.WriteFloatRaw(float(i));
    out.WriteFloatRaw(float(-i));
  }
  return out.BytesUsed();
}
}  // namespace

TEST(PlanPathEdit, ReadsAndRefusesPayloads) {
  uint8_t buffer[256];
  sPathEdit edit;
  BitPacker in;

  in.Init(buffer, WriteEdit(buffer, sizeof(buffer), 1, 2, 3, 3, 7));
  ASSERT_TRUE(PlanPath::ReadPathEdit(&in, edit));
  EXPECT_EQ(edit.mode, 1);
  EXPECT_EQ(edit.start, 2u);
  EXPECT_EQ(edit.holdIndex, 7u);
  ASSERT_EQ(edit.points.Count(), 3);
  EXPECT_EQ(edit.points[2], Vector3(2, 0, -2));

  // More points claimed than the payload holds: refused before any allocation.
  in.Init(buffer, WriteEdit(buffer, sizeof(buffer), 0, 0, 1000000, 2));
  EXPECT_FALSE(PlanPath::ReadPathEdit(&in, edit));
  EXPECT_EQ(edit.points.Capacity(), 3);  // kept from before, nothing new

  // A commit carries indexes, no points.
  in.Init(buffer, WriteEdit(buffer, sizeof(buffer), 4, 5, 2, 0));
  ASSERT_TRUE(PlanPath::ReadPathEdit(&in, edit));
  EXPECT_EQ(edit.count, 2u);

  // A non-finite point is refused.
  BitPacker out;
  out.Init(buffer, sizeof(buffer));
  out.WriteBits(0, 3);
  out.WriteVarUInt(0);
  out.WriteVarUInt(1);
  uint32_t nanBits = 0x7FC00000u;
  float nan;
  std::memcpy(&nan, &nanBits, 4);
  out.WriteFloatRaw(nan);
  out.WriteFloatRaw(0.0f);
  in.Init(buffer, out.BytesUsed());
  in.quiet = true;
  EXPECT_FALSE(PlanPath::ReadPathEdit(&in, edit));

  // A stream that ends inside the header.
  in.Init(buffer, 0);
  in.quiet = true;
  EXPECT_FALSE(PlanPath::ReadPathEdit(&in, edit));
}

TEST(PlanPathEdit, BoundsOfEachMode) {
  struct Case {
    int32_t mode;
    uint32_t start, count, hold;
    bool ok;
  };
  // Movement path of 10 points, pending path of 4.
  const Case cases[] = {
      {0, 10, 5, 0, true},     {0, 11, 0, 0, false},     {0, 10, 8182, 0, true}, {0, 10, 8183, 0, false},
      {2, 0, 0, 0, true},      {2, 11, 0, 0, false},     {1, 4, 2, 9, true},     {1, 5, 0, 0, false},
      {1, 0, 1, 9000, false},  {3, 99999, 99999, 0, true}, {4, 2, 9, 0, true},   {4, 9, 2, 0, true},
      {4, 11, 2, 0, false},    {4, 2, 11, 0, false},     {5, 0, 0, 0, false},    {7, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    sPathEdit edit;
    edit.mode = c.mode;
    edit.start = c.start;
    edit.count = c.count;
    edit.holdIndex = c.hold;
    const char* why = nullptr;
    EXPECT_EQ(PlanPath::CheckPathEdit(edit, 10, 4, &why), c.ok) << "mode " << c.mode << " start " << c.start;
    EXPECT_EQ(why == nullptr, c.ok);
  }
}
