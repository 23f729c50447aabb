// Plan-action records: the type names, the 342-bit form and its bounds.
#include "common/actionwp/actionwp.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/networkprotocol/bitpacker.h"
#include "entity_test_support.h"
#include "world_test_support.h"

namespace {
// Sets each field to something other than its default, with several at the upper end of their
// range: targetId 4095 fills 12 bits, pathIndex 8191 fills 13, and the item slot is the highest
// valid one. The 1e-7 would be lost if vectors were rounded on the way.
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

// Numbers outside the table give null and unknown names give -1, a null name included. The loop
// checks that both directions agree for each type, so a name used twice would fail here.
TEST(ActionWP, TypeNames) {
  EXPECT_STREQ(ActionWP_GetTypeName(0), "IGNORE");
  EXPECT_STREQ(ActionWP_GetTypeName(5), "LOOK_AT_POINT");
  EXPECT_STREQ(ActionWP_GetTypeName(16), "WAITING_FOR_DETONATION");
  EXPECT_STREQ(ActionWP_GetTypeName(32), "RETRIEVE_EVIDENCE");
  EXPECT_EQ(ActionWP_GetTypeName(33), nullptr);
  EXPECT_EQ(ActionWP_GetTypeName(-1), nullptr);
  for (int32_t i = 0; i < ACTIONWP_TYPE_COUNT; ++i)
    EXPECT_EQ(ActionWP_GetTypeByName(ActionWP_GetTypeName(i)), i);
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
  // bytePos counts whole bytes and bitPos the bits begun after them. The sum is 12 + 12 for the
  // ids, 6 for the type, 4 + 4 for item slot and flags, 3 for the go-code, 13 for the path index
  // and 3 x 96 for the vectors: 342.
  EXPECT_EQ(out.bytePos * 8 + out.bitPos, sActionWPData::kWireBits);
  EXPECT_FALSE(out.writeError);

  // Every sent field changes; progress and holdTimer stay.
  sActionWPData got;
  // These two are not sent. 99 and 55 differ from the sample's 3 and 120, so a Read that did fetch
  // them would be noticed, as would one that reset holdTimer to its default of 800.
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

// Six fields get values too large or too small for their width, and each must be sent as the
// nearest value that fits and logged once. Cutting off the high bits instead would turn targetId
// 4096 into 0, which means no target, and pathIndex -3 into 8189.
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
  // Starts again at the first bit and reads the raw fields, since Read refuses the record as a
  // whole. The widths and their order here spell out the start of the wire format and must change
  // together with Write.
  in.Init(buffer, out.BytesUsed());
  EXPECT_EQ(in.ReadBits(12), 4095u);
  EXPECT_EQ(in.ReadBits(6), uint32_t(ACTIONWP_RETRIEVE_EVIDENCE));
  EXPECT_EQ(in.ReadBits(12), 4095u);
  EXPECT_EQ(in.ReadBits(4), 0xFu);
  EXPECT_EQ(in.ReadBits(3), 7u);
  EXPECT_EQ(in.ReadVector3Raw(), r.position);
  EXPECT_EQ(in.ReadBits(13), 0u);
}

// Each case spoils one field with a value that still fits its width (33 in 6 bits, 6 in 3 bits, 13
// in 4 bits), so Write sends it unaltered and only the check in Read can catch it.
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
    // A refused record is still read to its end, so whatever follows it in the stream stays
    // aligned.
    EXPECT_EQ(in.bytePos * 8 + in.bitPos, sActionWPData::kWireBits) << c.what;  // consumed
    // The sample has another type, so a Read that stored fields before it had checked them all
    // would show here.
    EXPECT_EQ(got.type, ACTIONWP_IGNORE) << c.what;                             // unchanged
  }
  // A stream cut short.
  uint8_t buffer[64] = {};
  BitPacker in;
  // 40 bytes are 320 bits, 22 short of a record, so the data runs out inside it.
  in.Init(buffer, 40);
  in.quiet = true;
  sActionWPData got;
  EXPECT_FALSE(got.Read(&in));
}

// ---------------------------------------------------------------- geometry

namespace {
using worldtest::TemplateSet;
using worldtest::TestEntity;
using worldtest::TestGame;

// The transform is three rows of four floats, with the translation as the last of each row:
// elements 3, 7 and 11.
Vector3 Translation(const CollisionShape& s) {
  return Vector3(s.transform[3], s.transform[7], s.transform[11]);
}
// Column c of the rotation part is the direction that the shape's local axis c points in after
// rotation.
Vector3 Column(const CollisionShape& s, int c) {
  return Vector3(s.transform[c], s.transform[4 + c], s.transform[8 + c]);
}
}  // namespace

// Before the action starts the aim runs from point2 to point1; with FLAG_STARTED it runs from the
// owner's present position to point1. Here that is (3,0,4) - (3,0,0), 4 m along z, and then
// (3,0,4) - (0,0,4), 3 m along x.
TEST(ActionWP, AimDirectionAndTargetPosition) {
  TestGame game;
  TemplateSet templates;
  Entity_Template* humanT = templates.Add(R"(<Entity name="H" type="Human"/>)");
  Entity_Template* wallT = templates.Add(R"(<Entity name="W" type="Wall"/>)");
  // The entity called door is built from the Human template, so below it stands for an ordinary
  // target, while the wall takes the special case.
  TestEntity owner(humanT), wall(wallT), door(humanT);
  owner.SetId(3);
  wall.SetId(4);
  door.SetId(5);
  owner.AssignTransform(1.0f, Vector3(0, 0, 4), Matrix3());
  door.AssignTransform(1.0f, Vector3(2, 0, 2), Matrix3());

  sActionWPData r;
  r.type = ACTIONWP_LOOK_AT_POINT;
  r.ownerId = 3;
  r.point1 = Vector3(3, 0, 4);
  r.point2 = Vector3(3, 0, 0);
  Vector3 dir;
  float dist = -1;
  r.GetAimDirection(dir, dist);
  EXPECT_EQ(dir, Vector3(0, 0, 1));
  EXPECT_EQ(dist, 4.0f);
  r.flags = sActionWPData::FLAG_STARTED;  // from the owner's position now
  r.GetAimDirection(dir, dist);
  EXPECT_EQ(dir, Vector3(1, 0, 0));
  EXPECT_EQ(dist, 3.0f);
  // Aim point and origin coincide: the result has to be a zero vector and zero distance, not a
  // division by zero.
  r.point1 = owner.GetPosition();
  r.GetAimDirection(dir, dist);
  EXPECT_EQ(dist, 0.0f);
  EXPECT_EQ(dir, Vector3(0, 0, 0));
  r.ownerId = 77;  // no owner: the origin stays point2
  r.point1 = Vector3(3, 1, 0);
  r.GetAimDirection(dir, dist);
  EXPECT_EQ(dir, Vector3(0, 1, 0));

  Vector3 at;
  r.targetId = 0;
  EXPECT_FALSE(r.GetTargetPosition(at));
  r.targetId = 5;
  r.position = Vector3(2.005f, 7, 2.005f);
  // The return value tells whether the target has moved away from the recorded position. The
  // offset is 0.005 in x and z, about 0.007 m, and the 7 m in height do not count; the position is
  // filled in all the same. The 0.02 m of the next case is over the limit.
  EXPECT_FALSE(r.GetTargetPosition(at));  // within 0.01 m in the ground plane
  EXPECT_EQ(at, Vector3(2, 0, 2));
  r.position = Vector3(2.02f, 0, 2);
  EXPECT_TRUE(r.GetTargetPosition(at));
  r.targetId = 4;  // a wall: the point on the wall
  r.point2 = Vector3(9, 1, 9);
  EXPECT_TRUE(r.GetTargetPosition(at));
  EXPECT_EQ(at, Vector3(9, 1, 9));
}

// The first shape is always the marker capsule; a second, a box over the door or wall, appears
// only when the target exists and the action allows it. In the table a kick gets its box only with
// FLAG_DETACHED, while waiting for detonation gets one without it.
TEST(ActionWP, PickShapeTable) {
  TestGame game;
  TemplateSet templates;
  Entity_Template* daveT = templates.Add(R"(<Entity name="D" type="Dave"/>)");
  Entity_Template* wallT = templates.Add(R"(<Entity name="W" type="Wall"/>)");
  TestEntity tallDoor(daveT), lowDoor(daveT), wideDoor(daveT), wall(wallT);
  tallDoor.SetId(10);
  lowDoor.SetId(11);
  wideDoor.SetId(12);
  wall.SetId(13);
  tallDoor.SetLocalBounds(Vector3(0, 0, -0.025f), Vector3(0.9f, 2.4f, 0.025f));
  lowDoor.SetLocalBounds(Vector3(0, 0, -0.025f), Vector3(0.9f, 1.5f, 0.025f));
  wideDoor.SetLocalBounds(Vector3(0, 0, -0.05f), Vector3(2.0f, 2.2f, 0.05f));
  wall.SetLocalBounds(Vector3(-5, 0, -0.15f), Vector3(5, 2.6f, 0.15f));
  tallDoor.AssignTransform(1.0f, Vector3(4, 0, 1), Matrix3());
  lowDoor.AssignTransform(1.0f, Vector3(4, 0, 1), Matrix3());
  wideDoor.AssignTransform(1.0f, Vector3(4, 0, 1), Matrix3());
  wall.AssignTransform(1.0f, Vector3(4, 0, 1), Matrix3());

  // The height is that of the target but at least 2.1 m, as the 1.5 m door shows. The half width
  // is half the door's, 0.9 / 2 = 0.45, but at most 0.625, so the 2 m door does not reach 1.0. A
  // wall gets a fixed 0.4, however long it is.
  struct Case {
    const char* what;
    uint32_t target;
    int32_t type;
    uint32_t flags;
    int shapes;
    float height, halfWidth;
  } cases[] = {
      {"door 2.4 m", 10, ACTIONWP_DAVE_KICK, sActionWPData::FLAG_DETACHED, 2, 2.4f, 0.45f},
      {"door 1.5 m", 11, ACTIONWP_WAITING_FOR_DETONATION, 0, 2, 2.1f, 0.45f},
      {"wide door", 12, ACTIONWP_DAVE_OPEN, sActionWPData::FLAG_DETACHED, 2, 2.2f, 0.625f},
      {"wall 0.8 m wide", 13, ACTIONWP_PLANT_EXPLOSIVES, sActionWPData::FLAG_DETACHED, 2, 2.6f, 0.4f},
      {"no target", 0, ACTIONWP_DAVE_KICK, sActionWPData::FLAG_DETACHED, 1, 0, 0},
      {"target not attached", 10, ACTIONWP_DAVE_KICK, 0, 1, 0, 0},
      {"target id naming nobody", 99, ACTIONWP_WAITING_FOR_DETONATION, sActionWPData::FLAG_DETACHED, 1, 0, 0},
  };
  // Shapes come back relative to this point. It lies 0.5 m above the floor, which is why 0.5 is
  // subtracted from the height of the box centre below: 1.2 - 0.5 = 0.7 for the 2.4 m door.
  const Vector3 p(4, 0.5f, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sActionWPData r;
    r.type = c.type;
    r.targetId = c.target;
    r.flags = c.flags;
    r.position = Vector3(4, 0.5f, 1);
    r.point2 = r.position;  // on a wall: the point where it was placed
    r.point1 = Vector3(0, 0, 1);
    Array<CollisionShape> shapes;
    Vector3 lo, hi;
    r.BuildCollisionShapes(p, shapes, lo, hi);
    ASSERT_EQ(shapes.count, c.shapes);
    const CollisionShape& marker = shapes[0];
    EXPECT_EQ(marker.kind, uint32_t(CollisionShape::KIND_CAPSULE));
    EXPECT_EQ(marker.radius, 0.25f);
    EXPECT_EQ(marker.halfHeight, 0.25f);
    EXPECT_EQ(Column(marker, 0), Vector3(0, -1, 0));  // the capsule's axis stands upright
    EXPECT_EQ(Translation(marker), Vector3(0, -0.25f, 0));
    if (c.shapes == 1) {
      // Without a box the bounds are the marker's fixed ones, also relative to p.
      EXPECT_EQ(lo, Vector3(-0.25f, -0.5f, -0.25f));
      EXPECT_EQ(hi, Vector3(0.25f, 1.5f, 0.25f));
      continue;
    }
    const CollisionShape& box = shapes[1];
    EXPECT_EQ(box.kind, uint32_t(CollisionShape::KIND_BOX));
    EXPECT_FLOAT_EQ(box.halfExtents.x, c.halfWidth);
    EXPECT_FLOAT_EQ(box.halfExtents.y, c.height / 2);
    EXPECT_EQ(box.halfExtents.z, 0.15f);
    EXPECT_EQ(Column(box, 2), Vector3(0, 0, 1));  // facing point1
    EXPECT_EQ(Column(box, 0), Vector3(1, 0, 0));
    EXPECT_NEAR(Translation(box).y, c.height / 2 - 0.5f, 1e-6f);
    if (c.flags & sActionWPData::FLAG_DETACHED) {
      // With the flag the bounds follow the box plus a margin of 0.03: for the 2.4 m door 0.45 +
      // 0.03 = 0.48 in x, and 0.15 + 0.03 = 0.18 in z.
      EXPECT_FLOAT_EQ(hi.x, c.halfWidth + 0.03f);
      EXPECT_FLOAT_EQ(lo.y, -c.height / 2 - 0.03f);
      EXPECT_FLOAT_EQ(hi.z, 0.18f);
    } else {
      // Without the flag the bounds stay those of the marker, even though a box was added.
      EXPECT_EQ(hi, Vector3(0.25f, 1.5f, 0.25f));
    }
  }
}

// The door has moved 2 m in x and z from the recorded position, and the box must stand at the
// door, not at the marker. Its axes must have unit length although point1 is 3 long; otherwise the
// box would be scaled as well as turned.
TEST(ActionWP, PickBoxFollowsAMovedTargetAndDegenerateAims) {
  TestGame game;
  TemplateSet templates;
  TestEntity door(templates.Add(R"(<Entity name="D" type="Dave"/>)"));
  door.SetId(10);
  door.SetLocalBounds(Vector3(0, 0, -0.025f), Vector3(0.9f, 2.4f, 0.025f));
  door.AssignTransform(1.0f, Vector3(6, 0.1f, 3), Matrix3());

  sActionWPData r;
  r.type = ACTIONWP_WAITING_FOR_DETONATION;
  r.targetId = 10;
  r.position = Vector3(4, 0, 1);
  r.point1 = Vector3(3, 0, 0);  // not unit: the box still gets a rotation
  Array<CollisionShape> shapes;
  Vector3 lo, hi;
  r.BuildCollisionShapes(Vector3(4, 0, 1), shapes, lo, hi);
  ASSERT_EQ(shapes.count, 2);
  // The door's top is at 2.5 m: the box is 2.5 m high, placed at the door.
  EXPECT_NEAR(Translation(shapes[1]).x, 2.0f, 1e-6f);
  EXPECT_NEAR(Translation(shapes[1]).y, 0.1f + 1.25f, 1e-6f);
  EXPECT_NEAR(Translation(shapes[1]).z, 2.0f, 1e-6f);
  EXPECT_NEAR(Column(shapes[1], 2).Length(), 1.0f, 1e-6f);
  EXPECT_NEAR(Column(shapes[1], 0).Length(), 1.0f, 1e-6f);

  // None of these directions has a horizontal part to turn the box by, so the rotation must fall
  // back to the identity matrix instead of dividing by a zero length.
  for (const Vector3& aim : {Vector3(0, 0, 0), Vector3(0, 2, 0), Vector3(0, -1, 0)}) {
    r.point1 = aim;
    // Emptied so that the count of 2 belongs to this aim alone.
    shapes.Clear();
    r.BuildCollisionShapes(Vector3(4, 0, 1), shapes, lo, hi);
    ASSERT_EQ(shapes.count, 2);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(Column(shapes[1], i),
                Vector3(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f));
  }
}
