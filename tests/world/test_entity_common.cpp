// The common entity base: placement XML, transforms, collision build,
// navigation stamps, snapshot bits, entity events, damage records,
// alternative spawn points and polygon editing.
#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/cvm/modellibrary.h"
#include "core/filemanager.h"
#include "common/map/map.h"
#include "core/networkprotocol/bitpacker.h"
#include "entity_test_support.h"
#include "world_test_support.h"

using worldtest::TemplateSet;
using worldtest::TestEntity;
using worldtest::TestGame;

namespace {
// Checks the common entity base by acting on TestEntity objects and reading the result back
// through public state, rays, grid cells, packed bits or log text. A TestGame comes before the
// templates and entities in each test, because entities reach the id table, the collision world
// and the send queue through it, and locals are destroyed in reverse order. The usual path is to
// add a template, build an entity from it, set id, shapes and transform, then call Init. Round
// trips pass through the XML helpers or a bit buffer that a second object reads.
const char* kBlockTemplate =
    R"(<Entity name="Block" type="BasicEntity"><PhysicalParams blocksMovement="true"/></Entity>)";
// The empty PolyShape child gives the entity a polygon from the start, but not a solid one. Until
// a test sets solid, such a floor contributes nothing to the collision shape list.
const char* kFloorTemplate = R"(<Entity name="Floor" type="Floor"><PolyShape/></Entity>)";

// Angles are in degrees: the tests treat 90 as a quarter turn.
Matrix3 Euler(float a, float b, float c) {
  Matrix3 m;
  m.SetFromEulerAngles(a, b, c);
  return m;
}

// Sizes are half extents, so a half of 0.5 centred at y 0.5 spans y 0 to 1. The shape's transform
// is a row-major 3x4 matrix, which puts the translation at elements 3, 7 and 11.
CollisionShape Box(const Vector3& half, const Vector3& at = Vector3()) {
  CollisionShape s;
  s.kind = CollisionShape::KIND_BOX;
  s.halfExtents = half;
  s.transform[3] = at.x, s.transform[7] = at.y, s.transform[11] = at.z;
  return s;
}

// The printer runs in compact mode, without line breaks or indentation, so the result can be
// compared with a literal on one line. The text is copied into the returned string before the
// printer that owns it goes away.
std::string Xml(const Entity_Common& e) {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* el = doc.NewElement("Entity");
  doc.InsertEndChild(el);
  e.SerializeXMLWrite(el);
  tinyxml2::XMLPrinter p(nullptr, true);
  doc.Print(&p);
  return p.CStr();
}

// A failed ASSERT leaves only this helper, not the calling test, and it needs a function that
// returns void. The XML is added to the message so that a parse error can be traced to its input.
void Read(Entity_Common& e, const std::string& xml) {
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
  e.SerializeXMLRead(doc.RootElement());
}

// With eps 0 the elements must be equal, because the difference may not exceed 0. The failing
// element's index is printed.
void ExpectMatrixNear(const Matrix3& a, const Matrix3& b, float eps = 1e-6f) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(a[i], b[i], eps) << i;
}

// A writer and the bytes it fills, kept together so that a test can write a record, count its bits
// and read it back. Reader() works on the same buffer, so it must not outlive this object, and
// changing a byte in buffer before calling it changes what is read.
struct Bits {
  uint8_t buffer[4096];
  BitPacker out;
  Bits() { out.Init(buffer, sizeof(buffer)); }
  // Size in bits, not bytes: a writer at byte 3, bit 0 has written 24. This lets a test notice a
  // single extra flag, which BytesUsed() could hide by rounding up.
  int64_t Count() const { return int64_t(out.bytePos) * 8 + out.bitPos; }
  BitPacker Reader() {
    BitPacker in;
    // The reader gets just the bytes in use, so reading well past the record fails instead of
    // returning unused buffer content. Spare bits in the last byte can still be read.
    in.Init(buffer, out.BytesUsed());
    return in;
  }
};
}  // namespace

// ---------------------------------------------------------------- placement

TEST(EntityCommon, PlacementRoundTripTable) {
  TestGame game;
  TemplateSet templates;
  Entity_Template* floorT = templates.Add(kFloorTemplate);
  Entity_Template* blockT = templates.Add(kBlockTemplate);
  ASSERT_TRUE(floorT && blockT);

  // Input and expected output differ where reading fills in or normalises a value. Absent
  // attributes come out as defaults, a scale of 1 is not written, the missing id1 becomes 0, and a
  // fifth point 0.05 off the first on each axis is written as that first point.
  struct Case {
    const char* what;
    Entity_Template* tmpl;
    std::string in;
    std::string out;  // what writing it back gives
  } cases[] = {
      {"no attributes", blockT, "<Entity/>",
       "<Entity template=\"Block\" id=\"0\" pos=\"0 0 0\" rot=\"1 0 0 0 1 0 0 0 1\"/>"},
      {"scale 1 omitted", blockT, "<Entity id=\"12\" pos=\"1.5 -2 3.25\" scale=\"1\"/>",
       "<Entity template=\"Block\" id=\"12\" pos=\"1.5 -2 3.25\" rot=\"1 0 0 0 1 0 0 0 1\"/>"},
      {"scale kept", blockT, "<Entity id=\"13\" scale=\"2.5\"/>",
       "<Entity template=\"Block\" id=\"13\" pos=\"0 0 0\" scale=\"2.5\" rot=\"1 0 0 0 1 0 0 0 1\"/>"},
      {"quarter turn", blockT, "<Entity id=\"14\" rot=\"0 0 1 0 1 0 -1 0 0\"/>",
       "<Entity template=\"Block\" id=\"14\" pos=\"0 0 0\" rot=\"0 0 1 0 1 0 -1 0 0\"/>"},
      {"targets", blockT, "<Entity id=\"15\"><Targets num=\"3\" id0=\"7\" id2=\"9\"/></Entity>",
       "<Entity template=\"Block\" id=\"15\" pos=\"0 0 0\" rot=\"1 0 0 0 1 0 0 0 1\">"
       "<Targets num=\"3\" id0=\"7\" id1=\"0\" id2=\"9\"/></Entity>"},
      {"polygon closed at 0.05", floorT,
       "<Entity id=\"16\"><PolyShape num=\"5\" p0=\"0 0 0\" p1=\"4 0 0\" p2=\"4 0 3\" p3=\"0 0 3\" "
       "p4=\"0.05 0.05 -0.05\"/></Entity>",
       "<Entity template=\"Floor\" id=\"16\" pos=\"0 0 0\" rot=\"1 0 0 0 1 0 0 0 1\"><PolyShape num=\"5\" "
       "p0=\"0 0 0\" p1=\"4 0 0\" p2=\"4 0 3\" p3=\"0 0 3\" p4=\"0 0 0\"/></Entity>"},
      {"three points never closed", floorT,
       "<Entity id=\"17\"><PolyShape num=\"3\" p0=\"0 0 0\" p1=\"4 0 0\" p2=\"0 0 0\"/></Entity>",
       "<Entity template=\"Floor\" id=\"17\" pos=\"0 0 0\" rot=\"1 0 0 0 1 0 0 0 1\"><PolyShape num=\"3\" "
       "p0=\"0 0 0\" p1=\"4 0 0\" p2=\"0 0 0\"/></Entity>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestEntity e(c.tmpl);
    Read(e, c.in);
    EXPECT_EQ(Xml(e), c.out);
    // Reading what was written gives the same text again.
    TestEntity again(c.tmpl);
    game.entities[e.id] = nullptr;  // the second copy takes the id
    Read(again, c.out);
    EXPECT_EQ(Xml(again), c.out);
    // Both copies carry the same id, so the slot is emptied by hand and both ids are zeroed before
    // the destructors run. The next case then starts with nothing left in the table.
    game.entities[again.id] = nullptr;
    e.id = again.id = 0;
  }
}

TEST(EntityCommon, PlacementReadsTransformPolygonAndBounds) {
  TestGame game;
  TemplateSet templates;
  Entity_Template* floorT = templates.Add(kFloorTemplate);
  Entity_Template* blockT = templates.Add(kBlockTemplate);

  // An arbitrary rotation: stored transposed, returned and written in the given layout.
  const Matrix3 r = Euler(10.0f, 33.0f, -71.0f);
  TestEntity block(blockT);
  char rot[256];
  // Nine significant digits are enough to bring a float back unchanged. That is why the checks
  // below can use a tolerance of 0 and look for this very text in the written XML.
  snprintf(rot, sizeof(rot), "%.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g", r[0], r[1], r[2], r[3], r[4],
           r[5], r[6], r[7], r[8]);
  Read(block, std::string("<Entity id=\"3\" pos=\"1 2 3\" scale=\"2\" rot=\"") + rot + "\"/>");
  EXPECT_EQ(game.GetEntity(3), &block);
  ExpectMatrixNear(block.GetRotation(), r, 0.0f);
  ExpectMatrixNear(block.rotation, r.Transposed(), 0.0f);
  Matrix3x4 m;
  Quaternion::ToMatrix(block.GetRotationQuat(), m);
  // The quaternion is derived from the matrix and converted back, which costs some rounding, so
  // this comparison needs a small tolerance.
  ExpectMatrixNear(m.GetRotation(), r, 1e-6f);
  Matrix4 world;
  block.GetWorldMatrix(world);
  // The scale is multiplied into the rotation part, while the translation at 3, 7 and 11 stays
  // unscaled.
  EXPECT_FLOAT_EQ(world[1], r[1] * 2.0f);
  EXPECT_EQ(world[3], 1.0f);
  EXPECT_EQ(world[7], 2.0f);
  EXPECT_EQ(world[11], 3.0f);
  EXPECT_EQ(world[15], 1.0f);
  const std::string text = Xml(block);
  EXPECT_NE(text.find(std::string("rot=\"") + rot + "\""), std::string::npos) << text;

  // The closed polygon: the last point snapped, triangles over the other
  // four, bounds from the points; the world bounds follow the transform.
  TestEntity floor(floorT);
  Read(floor,
       "<Entity pos=\"10 0 0\"><PolyShape num=\"5\" p0=\"0 0 0\" p1=\"4 0 0\" p2=\"4 1 3\" p3=\"0 0 3\" "
       "p4=\"0.05 0 0.08\"/></Entity>");
  ASSERT_NE(floor.polyShape, nullptr);
  EXPECT_TRUE(floor.polyShape->IsClosed());
  // The last point was given at (0.05, 0, 0.08), about 0.094 m from the first, and is replaced by
  // the first point's coordinates.
  EXPECT_EQ(floor.polyShape->points[4], Vector3(0, 0, 0));
  // Four distinct points give two triangles, so 2 * 3 = 6 indices.
  EXPECT_EQ(floor.polyShape->indices.count, 6);
  // Index 4 would be the repeated closing point. Using it would add a triangle without area.
  for (uint16_t i : floor.polyShape->indices) EXPECT_LT(i, 4);
  EXPECT_EQ(floor.localBoundsMin, Vector3(0, 0, 0));
  EXPECT_EQ(floor.localBoundsMax, Vector3(4, 1, 3));
  // Local x runs from 0 to 4 and the entity stands at x 10, unscaled and unturned, so world x runs
  // from 10 to 14.
  EXPECT_EQ(floor.worldBoundsMin, Vector3(10, 0, 0));
  EXPECT_EQ(floor.worldBoundsMax, Vector3(14, 1, 3));

  // A polygon read again replaces the old one; 3 points stay open.
  Read(floor, "<Entity><PolyShape num=\"3\" p0=\"0 0 0\" p1=\"1 0 0\" p2=\"0 0 0\"/></Entity>");
  EXPECT_EQ(floor.polyShape->points.count, 3);
  EXPECT_FALSE(floor.polyShape->IsClosed());
  EXPECT_EQ(floor.polyShape->indices.count, 0);
}

TEST(EntityCommon, BadPlacementsAreBounded) {
  worldtest::LogCapture log;
  TestGame game;
  TemplateSet templates;
  Entity_Template* floorT = templates.Add(kFloorTemplate);
  // The upper limit is exclusive: 5596 is refused, while 5595 is accepted below. 4096 is refused
  // although it is smaller than that, so the accepted ids are not one unbroken run.
  for (const char* id : {"4096", "5596", "99999"}) {
    TestEntity e(floorT);
    Read(e, std::string("<Entity id=\"") + id + "\"/>");
    EXPECT_EQ(e.id, 0u) << id;
    EXPECT_TRUE(log.Has(std::string("has the invalid id ") + id + ", a new one is given")) << id;
  }
  TestEntity ok(floorT);
  Read(ok, "<Entity id=\"5595\"/>");
  EXPECT_EQ(game.GetEntity(5595), &ok);

  TestEntity e(floorT);
  // Each field is repaired by itself. The NaN costs only the y coordinate, while a single infinite
  // element discards the whole rotation, since a matrix with one element replaced would no longer
  // be a rotation. Negative counts leave the lists empty.
  Read(e,
       "<Entity pos=\"1 nan 3\" scale=\"-2\" rot=\"1 0 0 0 inf 0 0 0 1\"><PolyShape num=\"-3\"/>"
       "<Targets num=\"-1\"/></Entity>");
  EXPECT_EQ(e.GetPosition(), Vector3(1, 0, 3));
  EXPECT_EQ(e.GetScale(), 1.0f);
  ExpectMatrixNear(e.GetRotation(), Matrix3(), 0.0f);
  EXPECT_EQ(e.polyShape->points.count, 0);
  EXPECT_EQ(e.targets.count, 0);
  EXPECT_TRUE(log.Has("has the bad scale -2, using 1"));

  // Finite but beyond anything a map holds: a position within 100 km, a scale
  // of 0.001 to 1000, a rotation with unit rows; a turn of 90 degrees is kept.
  log.Clear();
  Read(e, "<Entity pos=\"1e30 0 0\" scale=\"1e30\" rot=\"2147483647 0 0 0 1 0 0 0 1\"/>");
  EXPECT_EQ(e.GetPosition(), Vector3(0, 0, 0));
  EXPECT_EQ(e.GetScale(), 1.0f);
  ExpectMatrixNear(e.GetRotation(), Matrix3(), 0.0f);
  EXPECT_TRUE(log.Has("has a bad \"pos\""));
  EXPECT_TRUE(log.Has("has the bad scale 1e30, using 1"));
  EXPECT_TRUE(log.Has("has a bad \"rot\""));
  // Values just inside the limits: 99999 m is under 100 km, and a scale of exactly 1000 is still
  // accepted. The bad polygon point becomes the origin instead of being dropped, so the points
  // after it keep their index.
  Read(e, "<Entity pos=\"-99999 2 99999\" scale=\"1000\" rot=\"0 0 1 0 1 0 -1 0 0\"><PolyShape num=\"2\" p0=\"1e9 0 0\" "
          "p1=\"1 2 3\"/></Entity>");
  EXPECT_EQ(e.GetPosition(), Vector3(-99999, 2, 99999));
  EXPECT_EQ(e.GetScale(), 1000.0f);
  EXPECT_EQ(e.GetRotation()[2], 1.0f);
  EXPECT_EQ(e.polyShape->points[0], Vector3(0, 0, 0));
  EXPECT_EQ(e.polyShape->points[1], Vector3(1, 2, 3));
  EXPECT_TRUE(log.Has("polygon point 0 out of range, at 0"));

  // More points than 16-bit indices can name: refused, the polygon empty.
  Read(e, "<Entity><PolyShape num=\"70000\" p0=\"1 1 1\"/></Entity>");
  EXPECT_EQ(e.polyShape->points.count, 0);
  EXPECT_TRUE(log.Has("polygon of 70000 points refused (at most 65535)"));
  // A target count beyond the entity table is cut to it.
  Read(e, "<Entity><Targets num=\"2000000000\" id0=\"4\"/></Entity>");
  EXPECT_EQ(e.targets.count, kMaxEntities);
  EXPECT_EQ(e.targets[0], 4u);
}

// ---------------------------------------------------------------- transform, reserver, targets

TEST(EntityCommon, ConstructionIdAndReserver) {
  TestGame game;
  TemplateSet templates;
  Entity_Template* t = templates.Add(
      R"(<Entity name="Tall" type="BasicEntity" initialHeight="0.5"><PhysicalParams health="250"/></Entity>)");
  Entity_Template* wallT = templates.Add(R"(<Entity name="W" type="Wall"/>)");
  // Created with new because the test deletes it halfway to see its table slot become empty.
  auto* e = new TestEntity(t);
  // The template's initialHeight becomes the starting y.
  EXPECT_EQ(e->GetPosition(), Vector3(0, 0.5f, 0));
  EXPECT_EQ(e->health, 250.0f);
  EXPECT_STREQ(e->templateName, "Tall");
  EXPECT_EQ(e->collisionWorld, game.collisionWorld);
  // A slot of -1 means no collision body. Construction stores the world but adds nothing to it;
  // the body is built in Init.
  EXPECT_EQ(e->collisionSlot, -1);
  e->SetId(40);
  EXPECT_EQ(game.GetEntity(40), e);
  // Changing the id must also empty the old slot, or GetEntity(40) would go on returning this
  // entity.
  e->SetId(41);
  EXPECT_EQ(game.GetEntity(40), nullptr);
  EXPECT_EQ(game.GetEntity(41), e);

  TestEntity human(t);
  human.SetId(7);
  e->SetReservedBy(7);
  EXPECT_EQ(e->GetReservedBy(), 7u);
  // An id that finds no entity clears the reservation: the earlier 7 does not survive the call.
  e->SetReservedBy(8);  // no entity
  EXPECT_EQ(e->GetReservedBy(), 0u);
  TestEntity wall(wallT);
  // Id 7 is valid here and was accepted for the other entity, so it is the Wall type that refuses
  // the reservation.
  wall.SetReservedBy(7);
  EXPECT_EQ(wall.GetReservedBy(), 0u);

  delete e;  // leaves the table
  EXPECT_EQ(game.GetEntity(41), nullptr);
}

TEST(EntityCommon, IntersectSegmentWithoutCollisionUsesTheOrientedBounds) {
  TestGame game;
  TemplateSet templates;
  TestEntity e(templates.Add(kBlockTemplate));
  e.SetLocalBounds(Vector3(-1, 0, -0.5f), Vector3(1, 2, 0.5f));
  // Init is not called, so there is no collision body and the segment is tested against the
  // turned, scaled bounds.
  e.AssignTransform(2.0f, Vector3(10, 0, 0), Euler(0, 90, 0));
  // Turned a quarter about y and doubled: x half-width 1 m along z, 2 m along x.
  float d = 0;
  EXPECT_TRUE(e.IntersectSegment(100.0f, Vector3(0, 1, 0), Vector3(1, 0, 0), d));
  // The turn puts the local z half-width along world x: 0.5 * 2 = 1, so the box starts at x = 10 -
  // 1 = 9. That is out of reach for the 8 m segment below.
  EXPECT_NEAR(d, 9.0f, 1e-5f);
  EXPECT_FALSE(e.IntersectSegment(8.0f, Vector3(0, 1, 0), Vector3(1, 0, 0), d));
  // Along world z the half-width is the local x one, 1 * 2 = 2, so a ray at z 2.5 passes beside
  // the box.
  EXPECT_FALSE(e.IntersectSegment(100.0f, Vector3(0, 1, 2.5f), Vector3(1, 0, 0), d));
  EXPECT_EQ(e.worldBoundsMin.x, 9.0f);
  EXPECT_EQ(e.worldBoundsMax.z, 2.0f);
}

// ---------------------------------------------------------------- collision and navigation

TEST(EntityCommon, CollisionBuildAndTransform) {
  TestGame game(true);
  TemplateSet templates;
  Entity_Template* t = templates.Add(
      R"(<Entity name="Crate" type="BasicEntity"><PhysicalParams physicsEnabled="true" density="10"/></Entity>)");
  TestEntity e(t);
  e.SetId(5);
  // Shapes are added before Init, which builds the body from the entity's list.
  e.shapes.Add(Box(Vector3(0.5f, 0.5f, 0.5f), Vector3(0, 0.5f, 0)));
  e.Init();
  ASSERT_GE(e.collisionSlot, 0);
  float d = 0;
  ASSERT_TRUE(e.IntersectSegment(10.0f, Vector3(-5, 0.5f, 0), Vector3(1, 0, 0), d));
  // The box's near face is at x -0.5 and the ray starts at -5, which leaves 4.5 m.
  EXPECT_NEAR(d, 4.5f, 1e-3f);
  EXPECT_EQ(e.GetPhysicsFlags(), t->physicsFlags);

  // Same scale: the body is only moved, so its velocity survives.
  const int32_t slot = e.collisionSlot;
  // The velocity serves as a marker: it would be lost if the next SetTransform rebuilt the body
  // instead of moving it.
  ASSERT_TRUE(game.collisionWorld->SetVelocity(slot, Vector3(1, 0, 0), Vector3()));
  e.SetTransform(1.0f, Vector3(2, 0, 0), Matrix3());
  Vector3 linear, angular;
  ASSERT_TRUE(game.collisionWorld->GetVelocity(e.collisionSlot, linear, angular));
  EXPECT_EQ(linear, Vector3(1, 0, 0));
  ASSERT_TRUE(e.IntersectSegment(10.0f, Vector3(-5, 0.5f, 0), Vector3(1, 0, 0), d));
  // At x 2 the near face is at 1.5, so the distance from -5 is 6.5.
  EXPECT_NEAR(d, 6.5f, 1e-3f);

  // A new scale rebuilds the body: fresh velocity, scaled shape.
  e.SetTransform(2.0f, Vector3(2, 0, 0), Matrix3());
  ASSERT_TRUE(game.collisionWorld->GetVelocity(e.collisionSlot, linear, angular));
  EXPECT_EQ(linear, Vector3(0, 0, 0));
  // At scale 2 the half extent is 1 and the box centre rises to y 1, which is why the ray is
  // raised too. The near face is at 2 - 1 = 1, so 6 m from the start.
  ASSERT_TRUE(e.IntersectSegment(10.0f, Vector3(-5, 1.0f, 0), Vector3(1, 0, 0), d));
  EXPECT_NEAR(d, 6.0f, 1e-3f);

  // A force needs a dynamic body and a non-zero direction times strength.
  e.ApplyForceAtPosition(0.0f, Vector3(2, 1, 0), Vector3(1, 0, 0));
  e.ApplyForceAtPosition(50.0f, Vector3(2, 1, 0), Vector3(1, 0, 0));
}

TEST(EntityCommon, CollisionShapeListAndItsLimits) {
  worldtest::LogCapture log;
  TestGame game;
  TemplateSet templates;
  Entity_Template* solidFloor = templates.Add(kFloorTemplate);
  TestEntity floor(solidFloor);
  for (const Vector3& p :
       {Vector3(0, 0, 0), Vector3(4, 0, 0), Vector3(4, 0, 4), Vector3(0, 0, 4), Vector3(0, 0, 0)})
    floor.AddPolyShapePoint(p);
  const CollisionShape* list[Entity_Common::kMaxCollisionShapes];
  int32_t n = 0;
  floor.GetCollisionShapes(list, Entity_Common::kMaxCollisionShapes, n);
  EXPECT_EQ(n, 0);  // not solid
  // The flag is read when the list is gathered, so the next call already includes the polygon.
  // Init comes after it for the same reason.
  floor.polyShape->solid = true;
  floor.GetCollisionShapes(list, Entity_Common::kMaxCollisionShapes, n);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(list[0]->kind, uint32_t(CollisionShape::KIND_MESH));
  // Five points were added and the fifth repeats the first: four points remain, with two triangles
  // of three indices.
  EXPECT_EQ(list[0]->hull.pointCount, 4u);  // the repeated last point left out
  EXPECT_EQ(list[0]->hull.indexCount, 6u);
  floor.Init();
  ASSERT_GE(floor.collisionSlot, 0);
  float d = 0;
  // The polygon's triangles face up, and rays hit front faces only: a ray
  // from above stops on the floor, one from below passes.
  EXPECT_TRUE(floor.IntersectSegment(10.0f, Vector3(2, 5, 2), Vector3(0, -1, 0), d));
  EXPECT_NEAR(d, 5.0f, 1e-3f);
  EXPECT_FALSE(floor.IntersectSegment(10.0f, Vector3(2, -5, 2), Vector3(0, 1, 0), d));

  // At most 128 shapes: the own shapes after the first 128 are left out.
  TestEntity many(templates.Add(kBlockTemplate));
  // Box i stands at x = i, so a ray straight down tells whether that shape was taken. Index 127 is
  // the 128th and last to be included; index 130 is beyond the limit.
  for (int i = 0; i < 140; ++i) many.shapes.Add(Box(Vector3(0.1f, 0.1f, 0.1f), Vector3(float(i), 0, 0)));
  many.GetCollisionShapes(list, Entity_Common::kMaxCollisionShapes, n);
  EXPECT_EQ(n, 128);
  many.Init();
  EXPECT_TRUE(many.IntersectSegment(200.0f, Vector3(127, 5, 0), Vector3(0, -1, 0), d));
  EXPECT_FALSE(many.IntersectSegment(200.0f, Vector3(130, 5, 0), Vector3(0, -1, 0), d));

  // A shape the world refuses is logged and skipped.
  TestEntity odd(templates.Add(kBlockTemplate));
  // The id appears in the expected log line.
  odd.SetId(9);
  CollisionShape strange;
  strange.kind = 7;
  // The refused shape comes first on purpose: the body that exists at the end shows that the loop
  // went on to the box behind it.
  odd.shapes.Add(strange);
  odd.shapes.Add(Box(Vector3(1, 1, 1)));
  odd.Init();
  EXPECT_TRUE(log.Has("[Error] failed to add collision shape type 7 for entity Block (9)\n"));
  EXPECT_GE(odd.collisionSlot, 0);

  // A full world: the line, and no collision.
  std::vector<int32_t> filler;
  // Adds bodies until the world returns a negative slot, whatever its capacity is and however many
  // slots the entities above already hold.
  for (int32_t s; (s = game.collisionWorld->AddEntity(nullptr, 3, false, true, 1.0f)) >= 0;)
    filler.push_back(s);
  TestEntity late(templates.Add(kBlockTemplate));
  late.shapes.Add(Box(Vector3(1, 1, 1)));
  late.Init();
  EXPECT_EQ(late.collisionSlot, -1);
  EXPECT_TRUE(log.Has("[Error] Entity_Common::UpdateCollisionData() - out of collision shapes\n"));
  // These slots are not held by an entity, so the test has to give them back itself.
  for (int32_t s : filler) game.collisionWorld->RemoveEntity(s);
}

TEST(EntityCommon, NavigationStampsFollowTheEntity) {
  TestGame game;
  game.SetMap(20, 20);
  TemplateSet templates;
  Entity_Template* blocking = templates.Add(kBlockTemplate);
  Entity_Template* open = templates.Add(R"(<Entity name="Open" type="BasicEntity"/>)");
  Pathfinder& grid = *game.pathfinder;

  auto* e = new TestEntity(blocking);
  // The id is set before Init because the stamp drawn there carries it.
  e->SetId(300);
  e->shapes.Add(Box(Vector3(1, 1, 1), Vector3(0, 1, 0)));
  e->AssignTransform(1.0f, Vector3(-5, 0, -5), Matrix3());
  e->Init();
  const uint32_t cell = grid.GetCellFlags(-5, -5);
  // A cell keeps the entity id in its upper 16 bits and the physics flags in the low ones, so both
  // are checked from the same value.
  EXPECT_EQ(cell >> 16, 300u);
  EXPECT_EQ(cell & 0x1F, PHYSICS_ANY | PHYSICS_SOLID | PHYSICS_BLOCKS_MOVEMENT);
  // The box reaches 1 m from its centre, and the margin extends the stamp to 1.126 m. A point at
  // 1.1 m is therefore blocked and one at 1.5 m is free.
  EXPECT_NE(grid.GetCellFlags(-5 + 1.1f, -5) & PHYSICS_BLOCKS_MOVEMENT, 0u);  // inside the 0.126 m margin
  EXPECT_EQ(grid.GetCellFlags(-5 + 1.5f, -5) & PHYSICS_BLOCKS_MOVEMENT, 0u);

  // Moving erases the old stamp and draws the new one.
  e->SetTransform(1.0f, Vector3(5, 0, 5), Matrix3());
  EXPECT_EQ(grid.GetCellFlags(-5, -5) & PHYSICS_BLOCKS_MOVEMENT, 0u);
  EXPECT_EQ(grid.GetCellFlags(5, 5) >> 16, 300u);

  // A sphere stamps a circle at its centre.
  auto* ball = new TestEntity(blocking);
  ball->SetId(301);
  CollisionShape sphere;
  sphere.kind = CollisionShape::KIND_SPHERE;
  sphere.radius = 0.75f;
  // The sphere sits 1 m along x from its entity at (-4, 0, 4), so the stamp is expected around
  // (-3, 4), not at the entity's own position.
  sphere.transform[3] = 1.0f;
  ball->shapes.Add(sphere);
  ball->AssignTransform(1.0f, Vector3(-4, 0, 4), Matrix3());
  ball->Init();
  EXPECT_EQ(grid.GetCellFlags(-3, 4) >> 16, 301u);

  // Without blocksMovement nothing is drawn.
  TestEntity passable(open);
  passable.SetId(302);
  passable.shapes.Add(Box(Vector3(1, 1, 1)));
  passable.AssignTransform(1.0f, Vector3(0, 0, 0), Matrix3());
  passable.Init();
  EXPECT_EQ(grid.GetCellFlags(0, 0) & PHYSICS_BLOCKS_MOVEMENT, 0u);

  // Deleting erases, except while the game unloads its map.
  delete e;
  EXPECT_EQ(grid.GetCellFlags(5, 5) & PHYSICS_BLOCKS_MOVEMENT, 0u);
  game.unloading = true;
  delete ball;
  // Reset at once, so that the entities and the game destroyed at the end of the test follow the
  // normal path.
  game.unloading = false;
  // The ball is gone, but its id is still in the cell, which shows that the destructor left the
  // grid alone.
  EXPECT_EQ(grid.GetCellFlags(-3, 4) >> 16, 301u);
}

// ---------------------------------------------------------------- snapshots

TEST(EntityCommon, SnapshotBitsAndApplication) {
  worldtest::LogCapture log;
  TestGame game(true);
  // A map is needed before the physics entity below is written, because the map's size sets the
  // range and bit count of its position.
  game.SetMap(40, 40);
  TemplateSet templates;
  Entity_Template* plain = templates.Add(kBlockTemplate);
  Entity_Template* physical = templates.Add(
      R"(<Entity name="Debris" type="BasicEntity"><PhysicalParams physicsEnabled="true"/></Entity>)");

  TestEntity sender(plain);
  sender.AssignTransform(1.0f, Vector3(1, 2, 3), Matrix3());
  {
    Bits b;
    sender.WriteSnapshot(&b.out);
    // Three raw floats take 96 bits. The last two bits are flags saying that neither a scale nor a
    // reserver follows, 101 bits in all.
    EXPECT_EQ(b.Count(), 96 + 3 + 2);  // identity quaternion: 3 bits
  }
  sender.AssignTransform(1.0f, Vector3(1, 2, 3), Euler(0, 30, 0));
  {
    Bits b;
    sender.WriteSnapshot(&b.out);
    EXPECT_EQ(b.Count(), 96 + 51 + 2);
  }
  TestEntity humanLike(plain);
  // The reserver has to be in the table, or SetReservedBy would store 0 and the snapshot would
  // carry no id.
  humanLike.SetId(33);
  sender.SetReservedBy(33);
  sender.AssignTransform(1.5f, Vector3(1, 2, 3), Euler(0, 30, 0));
  Bits b;
  sender.WriteSnapshot(&b.out);
  // Both flags are now set: the scale flag is followed by a 32-bit float and the reserver flag by
  // a 12-bit id, 193 bits in all.
  EXPECT_EQ(b.Count(), 96 + 51 + 1 + 32 + 1 + 12);

  TestEntity receiver(plain);
  receiver.shapes.Add(Box(Vector3(0.5f, 0.5f, 0.5f)));
  // The receiver gets a body first, so that the ray below can prove that the snapshot moved,
  // turned and scaled it as well.
  receiver.Init();
  BitPacker in = b.Reader();
  receiver.ReadSnapshot(&in);
  EXPECT_EQ(receiver.GetPosition(), Vector3(1, 2, 3));
  EXPECT_EQ(receiver.GetScale(), 1.5f);
  EXPECT_EQ(receiver.GetReservedBy(), 33u);
  // The rotation travels as a quantised quaternion, which needs a wider tolerance than the raw
  // position and scale.
  ExpectMatrixNear(receiver.GetRotation(), Euler(0, 30, 0), 2e-4f);
  float d = 0;
  ASSERT_TRUE(receiver.IntersectSegment(10.0f, Vector3(1, 2, -5), Vector3(0, 0, 1), d));
  // The half extent is 0.5 * 1.5 = 0.75. With the box turned by 30 degrees, the ray through its
  // centre meets the face 0.75 / cos 30 = 0.866 m before it, so 8 - 0.866 = 7.134 m from the
  // start.
  EXPECT_NEAR(d, 8.0f - 0.75f / std::cos(30.0f * 3.14159265f / 180.0f), 2e-3f);

  // Physics entities send their position in the map's ranged form.
  TestEntity debris(physical);
  debris.AssignTransform(1.0f, Vector3(3.3f, 1.1f, -7.7f), Matrix3());
  Bits p;
  debris.WriteSnapshot(&p.out);
  EXPECT_EQ(p.Count(), 13 + 11 + 13 + 3 + 2);  // +-22 m in 13 bits, y in 11, z in 13
  TestEntity debrisCopy(physical);
  in = p.Reader();
  debrisCopy.ReadSnapshot(&in);
  // 44 m spread over 13 bits gives steps of about 0.0054 m, so the tolerance is just above one
  // step.
  EXPECT_NEAR(debrisCopy.GetPosition().x, 3.3f, 0.006f);
  EXPECT_NEAR(debrisCopy.GetPosition().z, -7.7f, 0.006f);

  // Hostile values keep the current ones: what is not finite, and finite
  // values beyond the map (no map here: beyond what the collision world holds) or beyond
  // the scales templates use.
  struct Case {
    Vector3 position;
    float scale;
    bool positionTaken, scaleTaken;
  } bad[] = {{{NAN, 0, 0}, 2.0f, false, true},         {{0, INFINITY, 0}, 2.0f, false, true},
             {{4, 5, 6}, 0.0f, true, false},           {{4, 5, 6}, -1.0f, true, false},
             {{4, 5, 6}, NAN, true, false},            {{-2.9e34f, 0, 0}, 7.6e-35f, false, false},
             {{0, 0, 2.0e5f}, 1e30f, false, false},     {{0, 101.0f, 0}, 100.0f, false, true},
             {{-49.0f, -49.0f, 49.0f}, 0.01f, true, true}};
  for (const Case& c : bad) {
    Bits h;
    // The record is written by hand in the order ReadSnapshot expects: position, rotation, scale
    // flag and scale, reserver flag. WriteSnapshot could not be used, as it sends an entity's own
    // state.
    h.out.WriteVector3Raw(c.position);
    h.out.WriteQuaternion(Quaternion());
    h.out.WriteBit(true);
    h.out.WriteFloatRaw(c.scale);
    h.out.WriteBit(false);
    in = h.Reader();
    receiver.ReadSnapshot(&in);
    EXPECT_EQ(receiver.GetPosition(), c.positionTaken ? c.position : Vector3(1, 2, 3)) << c.position.x;
    EXPECT_EQ(receiver.GetScale(), c.scaleTaken ? c.scale : 1.5f) << c.scale;
    // A cleared reserver flag means no reserver, so the 33 from the earlier snapshot must not
    // remain.
    EXPECT_EQ(receiver.GetReservedBy(), 0u);
    // Restores the state that the next row compares with when a value is kept.
    receiver.AssignTransform(1.5f, Vector3(1, 2, 3), Matrix3());
  }
  EXPECT_TRUE(log.Has("position not finite, kept"));
}

// ---------------------------------------------------------------- events

TEST(EntityCommon, EntityEventsTravelWithTheirHeader) {
  worldtest::LogCapture log;
  TestGame game;
  TemplateSet templates;
  Entity_Template* t = templates.Add(kBlockTemplate);
  TestEntity e(t);
  e.SetId(1234);

  BitPacker* out = e.Net_BeginReliableEvent(ENTITYEVENT_PATH_EDIT, 0x2);
  ASSERT_EQ(game.queued.size(), 1u);
  EXPECT_TRUE(game.queued[0].reliable);
  EXPECT_EQ(game.queued[0].type, 0);
  EXPECT_EQ(game.queued[0].mask, 0x2u);
  EXPECT_EQ(out->bitPos, 0);
  EXPECT_EQ(out->bytePos, 3);  // 17 bits, closed to 3 bytes
  // The header is padded to a whole byte, so this value forms the fourth payload byte and can be
  // recognised on arrival.
  out->WriteBits(0xA5, 8);
  e.Net_BeginUnreliableEvent(ENTITYEVENT_SOUND);
  ASSERT_EQ(game.queued.size(), 2u);
  EXPECT_FALSE(game.queued[1].reliable);
  EXPECT_EQ(game.queued[1].mask, kAllClients);

  BitPacker in;
  in.Init(game.queued[0].message->payload.data, game.queued[0].message->PayloadSize());
  // The static receiver reads the id and event number from the header, finds the entity and passes
  // the rest of the payload on, along with the sender and sequence number given here.
  EXPECT_TRUE(Entity_Common::Net_ReceiveEntityEvent(&in, 0x1, 77));
  ASSERT_EQ(e.events.size(), 1u);
  EXPECT_EQ(e.events[0].sender, 0x1u);
  EXPECT_EQ(e.events[0].event, ENTITYEVENT_PATH_EDIT);
  EXPECT_EQ(e.events[0].sequence, 77);
  EXPECT_EQ(e.events[0].firstByte, 0xA5u);

  // No entity under the id: logged once a second, dropped.
  e.SetId(1235);
  for (int i = 0; i < 3; ++i) {
    in.Init(game.queued[0].message->payload.data, game.queued[0].message->PayloadSize());
    EXPECT_FALSE(Entity_Common::Net_ReceiveEntityEvent(&in, 0x1, 78));
  }
  EXPECT_EQ(log.Count("no entity 1234 for event 24, dropped"), 1);
  EXPECT_EQ(e.events.size(), 1u);

  // Id 0 and a short header are refused; local entities send nothing.
  uint8_t zero[3] = {0, 0, 0};
  in.Init(zero, 3);
  EXPECT_FALSE(Entity_Common::Net_ReceiveEntityEvent(&in, 0x1, 1));
  // One byte holds 8 bits, less than the 17-bit header.
  in.Init(zero, 1);
  in.quiet = true;
  EXPECT_FALSE(Entity_Common::Net_ReceiveEntityEvent(&in, 0x1, 1));
  TestEntity local(t);
  // 4200 does not fit in the 12 bits an id has on the wire, where 4095 is the largest.
  local.SetId(4200);
  // A refused event still returns a writer, so callers can fill in their data without a null
  // check. What they write is not queued.
  BitPacker* nowhere = local.Net_BeginReliableEvent(ENTITYEVENT_PATH, 1);
  EXPECT_EQ(game.queued.size(), 2u);
  nowhere->WriteBits(1, 8);  // harmless
  EXPECT_TRUE(log.Has("[Error] Entity_Common::Net_BeginReliableEvent() Block (4200) cannot send event 3\n"));
  // 1 << 5 is 32, one more than the largest number 5 bits can hold. The entity's id is a valid one
  // here, so the event number alone causes the refusal.
  e.Net_BeginReliableEvent(1 << Entity_Common::kEventNumberBits, 1);  // a number past its 5 bits
  EXPECT_EQ(game.queued.size(), 2u);
}

// ---------------------------------------------------------------- damage records

TEST(EntityCommon, DamageInfoRoundTripTable) {
  TestGame game;
  // Write and Read both depend on the current map for the range of the positions, so it is set
  // before the first record.
  game.SetMap(64, 64);
  TemplateSet templates;
  TestEntity shooter(templates.Add(kBlockTemplate));
  shooter.SetId(21);

  const sDamageInfo fresh;
  EXPECT_TRUE(IsInvalidPoint(fresh.hitPosition) && IsInvalidPoint(fresh.direction) &&
              IsInvalidPoint(fresh.origin));
  EXPECT_EQ(fresh.attacker, nullptr);

  // expectDamage differs from damage where the value is clamped to 0 to 100. attackerId 999 stands
  // for an attacker that the reading side cannot find.
  struct Case {
    const char* what;
    float damage;
    Vector3 direction;
    uint32_t attackerId;
    float expectDamage;
  } cases[] = {
      {"150 arrives as 100", 150.0f, {0.6f, 0.0f, 0.8f}, 21, 100.0f},
      {"negative damage as 0", -3.0f, {0.0f, 1.0f, 0.0f}, 21, 0.0f},
      {"z below 0", 42.5f, {0.36f, 0.48f, -0.8f}, 21, 42.5f},
      {"unknown attacker", 10.0f, {1.0f, 0.0f, 0.0f}, 999, 10.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sDamageInfo info;
    info.damage = c.damage;
    info.kind = 1;
    info.piercing = 200;
    info.lethalChance = 12.5f;
    TestEntity* attacker = c.attackerId == 21 ? &shooter : nullptr;
    info.attacker = attacker;
    if (!attacker) {
      // An id that names nobody on the receiving side.
      shooter.SetId(c.attackerId);
      info.attacker = &shooter;
    }
    info.hitPosition = Vector3(3.5f, 1.25f, -9.0f);
    info.direction = c.direction;
    info.origin = Vector3(-10, 0, 10);
    info.force = 30.0f;
    info.stunMsec = 1500;
    info.lethal = true;
    Bits b;
    info.Write(&b.out);
    // Positions on a 64 m map: 14 + 11 + 14 bits.
    EXPECT_EQ(b.Count(), 11 + 2 + 8 + 11 + 32 + 32 + 39 + 33 + 39 + 8 + 18 + 2);
    if (!attacker) shooter.SetId(21);
    sDamageInfo got;
    BitPacker in = b.Reader();
    got.Read(&in);
    // Damage has 11 bits for 0 to 100, a step of 100 / 2047 = 0.049, so rounding is off by at most
    // about 0.025.
    EXPECT_NEAR(got.damage, c.expectDamage, 0.026f);
    EXPECT_EQ(got.kind, 1);
    EXPECT_EQ(got.piercing, 200);
    EXPECT_NEAR(got.lethalChance, 12.5f, 0.026f);
    EXPECT_EQ(got.equipment, nullptr);
    EXPECT_EQ(got.attacker, attacker);
    EXPECT_NEAR(got.hitPosition.x, 3.5f, 0.006f);
    EXPECT_NEAR(got.direction.x, c.direction.x, 1e-4f);
    EXPECT_NEAR(got.direction.y, c.direction.y, 1e-4f);
    // z is not sent as a number but rebuilt from x, y and a sign bit: for (0.36, 0.48) it is the
    // root of 1 - 0.1296 - 0.2304 = 0.64, so 0.8, made negative by the sign. The rounding of x and
    // y carries over, hence the wider tolerance.
    EXPECT_NEAR(got.direction.z, c.direction.z, 1e-3f);
    EXPECT_NEAR(got.origin.z, 10.0f, 0.006f);
    EXPECT_NEAR(got.force, 30.0f, 0.26f);
    EXPECT_EQ(got.stunMsec, 1500);
    EXPECT_TRUE(got.lethal);
    EXPECT_FALSE(got.armourResult);
  }

  // Kind and piercing out of range are clamped, so the record keeps its size.
  sDamageInfo wide;
  // Kind has 2 bits and piercing 8, so 9 arrives as 3 and 1000 as 255. Unclamped values would not
  // fit their fields.
  wide.kind = 9;
  wide.piercing = 1000;
  wide.direction = Vector3(3, -3, 0);  // not unit: clamped too
  Bits w;
  wide.Write(&w.out);
  EXPECT_FALSE(w.out.writeError);
  sDamageInfo back;
  BitPacker in = w.Reader();
  back.Read(&in);
  EXPECT_EQ(back.kind, 3);
  EXPECT_EQ(back.piercing, 255);
  EXPECT_FALSE(in.readError);

  // Hostile x and y with x² + y² > 1: z is 0, never NaN.
  Bits h;
  sDamageInfo plain;
  plain.Write(&h.out);
  // The direction's x and y sit after 11 + 2 + 8 + 11 + 64 + 39 + 1 bits.
  const int32_t at = 11 + 2 + 8 + 11 + 64 + 39 + 1;
  for (int i = 0; i < 32; ++i) {
    const int32_t bit = at + i;
    // Sets the bits of 32000, lowest first, in the two 16-bit fields from bit 136, the start of
    // byte 17. OR can only set bits, so the fields must not already hold others.
    h.buffer[bit / 8] = uint8_t(h.buffer[bit / 8] | (((32000 >> (i % 16)) & 1) << (bit % 8)));
  }
  in = h.Reader();
  back.Read(&in);
  EXPECT_NEAR(back.direction.x, 32000.0f / 32765.0f, 1e-6f);
  // Both values are about 0.977, so 1 - x² - y² is about -0.91, and taking its root without a
  // limit would give NaN.
  EXPECT_EQ(back.direction.z, 0.0f);
}

// ---------------------------------------------------------------- alternative spawn points

TEST(EntityCommon, PickAltSpawnPoint) {
  TestGame game;
  TemplateSet templates;
  Entity_Template* humanT = templates.Add(R"(<Entity name="H" type="Human"/>)");
  Entity_Template* spawnT = templates.Add(R"(<Entity name="S" type="AltSpawnPoint"/>)");
  Entity_Template* otherT = templates.Add(kBlockTemplate);

  TestEntity spawnA(spawnT), spawnB(spawnT), other(otherT);
  spawnA.SetId(50);
  spawnB.SetId(51);
  other.SetId(52);
  spawnA.AssignTransform(2.0f, Vector3(7, 0, 7), Euler(0, 90, 0));
  // The scale of 2 and the target 99 exist only on this spawn point, so the cases below can tell
  // that scale and targets are taken over along with the position.
  spawnA.targets.Add(99);
  spawnB.AssignTransform(1.0f, Vector3(-7, 0, 1), Euler(0, 180, 0));

  // No AltSpawnPoint targets: always kept (index 0 of 1).
  TestEntity lonely(humanT);
  lonely.SetId(10);
  lonely.targets.Add(52);
  // With one possible outcome the seed cannot matter, so quite different seeds must give the same
  // result.
  for (uint32_t seed : {0u, 1u, 77u, 0xdeadbeefu}) {
    lonely.PickAltSpawnPoint(seed);
    EXPECT_EQ(lonely.GetPosition(), Vector3(0, 0, 0));
  }
  // Frees id 10 for the entities in the loop below.
  lonely.SetId(0);

  // Seeds against indices worked out by hand for id 10 and two spawn points.
  struct Case {
    uint32_t seed;
    int index;  // 2 keeps the placement
  } cases[] = {{0u, 0}, {1u, 2}, {0xdeadbeefu, 1}, {77u, 1}, {12345u, 0}};
  for (const Case& c : cases) {
    TestEntity h(humanT);
    h.SetId(10);
    // The block is listed first to show that the index counts spawn points only: index 0 is
    // spawnA, although it is the second target.
    h.targets.Add(52);
    h.targets.Add(50);
    h.targets.Add(51);
    h.AssignTransform(1.0f, Vector3(1, 0, 1), Matrix3());
    h.PickAltSpawnPoint(c.seed);
    const TestEntity* chosen = c.index == 0 ? &spawnA : (c.index == 1 ? &spawnB : nullptr);
    if (!chosen) {
      EXPECT_EQ(h.GetPosition(), Vector3(1, 0, 1)) << c.seed;
      // Keeping the placement also leaves the entity's own target list as it was.
      EXPECT_EQ(h.targets.count, 3) << c.seed;
    } else {
      EXPECT_EQ(h.GetPosition(), chosen->GetPosition()) << c.seed;
      EXPECT_EQ(h.GetScale(), chosen->GetScale()) << c.seed;
      ExpectMatrixNear(h.GetRotation(), chosen->GetRotation(), 0.0f);
      // The chosen point's targets replace the old three and are not appended: one remains for
      // spawnA and none for spawnB.
      ASSERT_EQ(h.targets.count, chosen->targets.count) << c.seed;
      if (chosen == &spawnA) {
        EXPECT_EQ(h.targets[0], 99u);
      }
    }
    // Gives up id 10 before the entity is destroyed, so the next one can take it.
    h.SetId(0);
  }
}

// ---------------------------------------------------------------- polygon editing

TEST(EntityCommon, PolygonEditing) {
  TestGame game;
  TemplateSet templates;
  TestEntity e(templates.Add(kFloorTemplate));
  e.AddPolyShapePoint(Vector3(0, 0, 0));
  e.AddPolyShapePoint(Vector3(2, 0, 0));
  e.AddPolyShapePoint(Vector3(2, 0, 2));
  e.AddPolyShapePoint(Vector3(0, 0, 2));
  EXPECT_FALSE(e.polyShape->IsClosed());
  EXPECT_EQ(e.localBoundsMax, Vector3(2, 0, 2));
  // Each axis is off by 0.09, a straight distance of about 0.127 m, and the point still counts as
  // the first one.
  e.AddPolyShapePoint(Vector3(0.09f, 0, -0.09f));  // near the first: closes
  EXPECT_TRUE(e.polyShape->IsClosed());
  EXPECT_EQ(e.polyShape->points[4], Vector3(0, 0, 0));
  EXPECT_EQ(e.polyShape->indices.count, 6);

  // Moving the first point of a closed polygon drags the last along, and the reverse.
  e.MovePolyShapePoint(0, -1, 0, -1);
  EXPECT_EQ(e.polyShape->points[4], Vector3(-1, 0, -1));
  EXPECT_EQ(e.localBoundsMin, Vector3(-1, 0, -1));
  e.MovePolyShapePoint(4, 1, 0.5f, 1);
  // Point 4 goes from (-1, 0, -1) by (1, 0.5, 1) to (0, 0.5, 0), and point 0 gets the same place.
  EXPECT_EQ(e.polyShape->points[0], Vector3(0, 0.5f, 0));
  EXPECT_TRUE(e.polyShape->IsClosed());
  // A middle point: still closed, triangulated again.
  e.MovePolyShapePoint(2, 1, 0, 1);
  // Point 2 moves from (2, 0, 2) to (3, 0, 3). The 0.5 in y comes from the raised first point, so
  // the bounds are taken over all points again.
  EXPECT_EQ(e.localBoundsMax, Vector3(3, 0.5f, 3));
  EXPECT_EQ(e.polyShape->indices.count, 6);
  // Out of range: nothing.
  e.MovePolyShapePoint(5, 1, 1, 1);
  e.MovePolyShapePoint(-1, 1, 1, 1);
  EXPECT_EQ(e.polyShape->points.count, 5);
}
