// The client entity base: one client class per entity type, snapshot reads
// and the interpolation between two snapshots, the fog-of-war flag and the
// line-of-sight outlines, picking, entity events and the placement element.
#include "client_test_support.h"

#include <tinyxml2.h>

#include <cmath>
#include <functional>
#include <memory>

#include "client/entities/entity_client.h"
#include "client/editor/editor.h"
#include "client/visibilityedges.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytype/entitytype.h"
#include "core/net_test_support.h"

using namespace cltest;

namespace {
// One entity record as the server writes it (a template without physics).
std::vector<uint8_t> Record(const Vector3& position, const Quaternion& rotation, bool hidden,
                            float scale = 1.0f, uint32_t reserver = 0) {
  // The packer writes into a fixed 64 bytes, and the vector is then cut to the bytes really used,
  // so a reader gets no padding after the record.
  std::vector<uint8_t> bytes(64);
  BitPacker out;
  out.Init(bytes.data(), int32_t(bytes.size()));
  out.WriteVector3Raw(position);
  out.WriteQuaternion(rotation);
  // Scale and reserver are optional: a flag bit says whether the value follows, so a default costs
  // one bit. The reserver has 12 bits, which hold values up to 4095. A reader must take the fields
  // in exactly this order.
  out.WriteBit(scale != 1.0f);
  if (scale != 1.0f) out.WriteFloatRaw(scale);
  out.WriteBit(reserver != 0);
  if (reserver != 0) out.WriteBits(int32_t(reserver), 12);
  out.WriteBit(hidden);
  bytes.resize(size_t(out.BytesUsed()));
  return bytes;
}

// Applies a whole record at once, as the current snapshot. The cast is there because Init takes a
// writable pointer for reading as well as writing; the packer is only read from here.
void Full(Entity_Client* e, const std::vector<uint8_t>& bytes) {
  BitPacker in;
  in.Init(const_cast<uint8_t*>(bytes.data()), int32_t(bytes.size()));
  e->ReadSnapshot(&in);
}
// Feeds the same kind of record through the transform read, which sets the target to move towards
// and leaves the rest of the record unused.
void Target(Entity_Client* e, const std::vector<uint8_t>& bytes) {
  BitPacker in;
  in.Init(const_cast<uint8_t*>(bytes.data()), int32_t(bytes.size()));
  e->ReadSnapshotTransform(&in);
}

// A quaternion holds half the angle, hence 360 and not 180 in the conversion. For 90 degrees, half
// is 0.785 rad and both y and w are 0.707.
Quaternion YawQuat(float degrees) {
  const float half = degrees * 3.14159265f / 360.0f;
  return Quaternion(0.0f, std::sin(half), 0.0f, std::cos(half));
}

using EntityPtr = std::unique_ptr<Entity_Client>;
}  // namespace

TEST(ClientEntityTypes, EveryTypeHasItsClientClass) {
  // The capture has to exist before Init, or the start-up reports checked below would be missed.
  nettest::LogCapture log;
  EntityType::Init();
  int32_t types = 0;
  for (EntityType* type = EntityType::GetFirst(); type; type = type->next) {
    // Types without a template factory are neither checked nor counted in the total at the end.
    if (!type->templateFactory) continue;
    ++types;
    ASSERT_NE(type->clientFactory, nullptr) << type->name;
    // Only a type still without its server class may be reported at start-up.
    EXPECT_EQ(log.Has(std::string("Entity type ") + type->name + " has not been declared"),
              !type->serverFactory)
        << type->name;
    // Declared before the two entities so that it is destroyed after them: they keep a pointer to
    // this template, as the GetTemplate check shows.
    std::unique_ptr<Entity_Template> tmpl(type->templateFactory());
    EntityPtr unlisted(type->clientFactory(tmpl.get(), false));
    EntityPtr listed(type->clientFactory(tmpl.get(), true));
    ASSERT_NE(listed, nullptr) << type->name;
    EXPECT_EQ(listed->GetEntityType(), type) << type->name;
    EXPECT_EQ(listed->GetTemplate(), tmpl.get()) << type->name;
  }
  // Guards against a loop that passes because the list is empty or too short. Giving another type
  // a template factory means raising this number.
  EXPECT_EQ(types, 31);
}

TEST(ClientEntity, InterpolationShareOfTheWayBetweenTwoSnapshots) {
  // In the fifth row 4294967246 is 50 below 2^32, so the clock at 50 is 100 past the applied
  // snapshot and the next one, at 150, is 200 past it: 100 / 200 = 0.5. The first row has a zero
  // span, which must give 0 and not a division by zero.
  struct {
    uint32_t clock, applied, next;
    float t;
  } const kCases[] = {
      {150, 100, 100, 0.0f},                         // no next snapshot yet
      {100, 100, 200, 0.0f},                         // at the applied one
      {150, 100, 200, 0.5f},                         //
      {260, 100, 200, 1.0f},                         // beyond the next one: held at the target
      {50, 4294967246u, 150, 0.5f},                  // the clock wrapped between the two
      {4294967295u, 4294967196u, 4, 99.0f / 104.0f}  // both differences taken unsigned
  };
  for (const auto& c : kCases)
    EXPECT_FLOAT_EQ(Entity_Client::InterpolationFactor(c.clock, c.applied, c.next), c.t)
        << c.clock << " " << c.applied << " " << c.next;
}

TEST_F(ClientFixture, ANetworkedEntityGoesFromTheAppliedSnapshotToTheNextAndRests) {
  Entity_Template t;
  EntityPtr e(Entity_Client::Create(&t, false));
  // The id matters: with 0 or 4097 the entity would count as local and not interpolate at all, as
  // the next test shows.
  e->SetId(7);
  Full(e.get(), Record(Vector3(0, 0, 0), Quaternion(), false));
  EXPECT_TRUE(e->IsResting());
  Target(e.get(), Record(Vector3(10, 0, -4), YawQuat(90.0f), false));
  EXPECT_FALSE(e->IsResting());

  client->currentSnapshotTime = 100;
  client->nextSnapshotTime = 100;
  // The clock is well past both times, so only the zero span between the snapshots keeps the
  // entity at its start.
  client->interpolationClock = 180;
  e->Update(16);  // equal times: still at the applied snapshot
  EXPECT_EQ(e->GetPosition(), Vector3(0, 0, 0));

  client->nextSnapshotTime = 200;
  // (150 - 100) / (200 - 100) = 0.5, so x goes from 0 to 5 and z from 0 to -2.
  client->interpolationClock = 150;
  e->Update(16);
  EXPECT_FLOAT_EQ(e->GetPosition().x, 5.0f);
  EXPECT_FLOAT_EQ(e->GetPosition().z, -2.0f);
  const Quaternion half = Quaternion::Lerp(Quaternion(), YawQuat(90.0f), 0.5f);
  EXPECT_NEAR(e->GetRotationQuat().y, half.y, 1e-5f);
  EXPECT_NEAR(e->GetRotationQuat().w, half.w, 1e-5f);
  EXPECT_FALSE(e->IsResting());

  // Beyond the next snapshot: exactly at the target, then resting.
  client->interpolationClock = 400;
  e->Update(16);
  EXPECT_EQ(e->GetPosition(), Vector3(10, 0, -4));
  EXPECT_TRUE(e->IsResting());
  // A rested entity is not moved again, whatever the clocks say.
  e->position = Vector3(1, 2, 3);
  client->interpolationClock = 150;
  e->Update(16);
  EXPECT_EQ(e->GetPosition(), Vector3(1, 2, 3));

  // A new target wakes it.
  Target(e.get(), Record(Vector3(1, 2, 7), Quaternion(), false));
  // The clock still stands at 150, halfway. The path starts where the entity is now, at z = 3, so
  // it reaches 3 + 0.5 * 4 = 5; starting from the old target at z = -4 would give 1.5.
  e->Update(16);
  EXPECT_FLOAT_EQ(e->GetPosition().z, 5.0f);
}

TEST_F(ClientFixture, LocalEntitiesAndTheEditorNeverInterpolate) {
  Entity_Template t;
  client->currentSnapshotTime = 100;
  client->nextSnapshotTime = 200;
  client->interpolationClock = 150;
  // The first two rows have ids outside the networked range. Id 12 would interpolate, and only the
  // open editor stops it.
  struct {
    uint32_t id;
    bool editor;
  } const kCases[] = {{4097, false}, {0, false}, {12, true}};
  for (const auto& c : kCases) {
    EntityPtr e(Entity_Client::Create(&t, false));
    e->SetId(c.id);
    std::unique_ptr<Editor> editor(c.editor ? new Editor : nullptr);
    Full(e.get(), Record(Vector3(0, 0, 0), Quaternion(), false));
    Target(e.get(), Record(Vector3(10, 0, 0), Quaternion(), false));
    // The clock is halfway between the snapshots, so an entity that did interpolate would now be
    // at x = 5.
    e->Update(16);
    EXPECT_EQ(e->GetPosition(), Vector3(0, 0, 0)) << c.id;
    e->SetId(0);
  }
}

TEST(ClientEntity, TheTargetReadTakesOnlyPositionAndRotation) {
  Entity_Template t;
  EntityPtr e(Entity_Client::Create(&t, false));
  Full(e.get(), Record(Vector3(1, 0, 1), Quaternion(), false));
  // Every field differs from the full record before it, so anything taken beyond position and
  // rotation shows up in the checks below.
  Target(e.get(), Record(Vector3(2, 0, 2), YawQuat(30.0f), true, 3.0f, 55));
  EXPECT_EQ(e->GetScale(), 1.0f);
  EXPECT_EQ(e->GetReservedBy(), 0u);
  // IsActive follows the record's hidden bit, so false means the set bit in the target record was
  // not taken over.
  EXPECT_FALSE(e->IsActive());
  EXPECT_EQ(e->GetPosition(), Vector3(1, 0, 1));
  EXPECT_EQ(e->targetPosition, Vector3(2, 0, 2));

  // A target that is not finite is dropped: the entity stays where it is.
  nettest::LogCapture log;
  Target(e.get(), Record(Vector3(NAN, 0, 0), Quaternion(), false));
  // The earlier target (2, 0, 2) is gone too: the target falls back to the current position, which
  // is what lets the entity rest.
  EXPECT_EQ(e->targetPosition, Vector3(1, 0, 1));
  EXPECT_TRUE(e->IsResting());
  EXPECT_TRUE(log.Has("target not finite, dropped"));
}

TEST_F(ClientFixture, TheHiddenBitAddsRemovesOrUpdatesTheLineOfSightOutlines) {
  g_VisibilityEdges = new VisibilityEdges;
  // The operation follows from the state before the read and the new bit: no change gives an
  // update, hidden to shown an add, shown to hidden a remove.
  struct {
    int32_t fogOfWar;
    bool editor;
    bool startsHidden;
    bool bit;
    int32_t op;
  } const kCases[] = {
      {FOW_NORMAL, false, false, false, Entity_Client::OCCLUDER_UPDATE},
      {FOW_NORMAL, false, false, true, Entity_Client::OCCLUDER_REMOVE},
      {FOW_HIDDEN, false, true, true, Entity_Client::OCCLUDER_UPDATE},
      {FOW_HIDDEN, false, true, false, Entity_Client::OCCLUDER_ADD},
      {FOW_HIDDEN_INITIALLY, false, true, false, Entity_Client::OCCLUDER_ADD},
      {FOW_HIDDEN_FOREVER, false, true, true, Entity_Client::OCCLUDER_UPDATE},
      {FOW_HIDDEN_STATE, false, false, false, Entity_Client::OCCLUDER_UPDATE},
      {FOW_HIDDEN, true, false, false, Entity_Client::OCCLUDER_UPDATE},  // never hidden in the editor
  };
  for (const auto& c : kCases) {
    Entity_Template t;
    t.physicsFlags = PHYSICS_ANY | PHYSICS_BLOCKS_VISION;
    t.fogOfWarVisibility = eFogOfWarVisibility(c.fogOfWar);
    // The editor must exist before the entity is created, because the starting hidden state
    // checked right after creation depends on it.
    std::unique_ptr<Editor> editor(c.editor ? new Editor : nullptr);
    EntityPtr e(Entity_Client::Create(&t, false));
    EXPECT_EQ(e->IsActive(), c.startsHidden) << c.fogOfWar;
    CollisionShape box;
    box.kind = CollisionShape::KIND_BOX;
    box.halfExtents = Vector3(1, 1, 1);
    e->shapes.Add(box);
    e->SetId(21);
    // An outline already stored away from the origin: an update moves it.
    g_VisibilityEdges->Reset();
    e->SetTransform(1.0f, Vector3(5, 0, 5), Matrix3());
    const CollisionShape* shapes[1] = {&e->shapes[0]};
    Matrix3x4 world;
    e->GetWorldMatrix3x4(world);
    // The box reaches 1 m each way, so this stored outline spans 4 to 6 on both ground axes. The
    // record read next puts the entity at the origin.
    g_VisibilityEdges->UpdateEntityOutlines(shapes, 1, world, 21, Entity_Client::OCCLUDER_ADD);
    Full(e.get(), Record(Vector3(0, 0, 0), Quaternion(), c.bit));
    uint16_t first = 0, count = 0;
    g_VisibilityEdges->FindOwner(21, first, count);
    // An outline is already stored in every row, so an add must replace it: a count of 2 would
    // mean the owner's outline was doubled.
    EXPECT_EQ(count, c.op == Entity_Client::OCCLUDER_REMOVE ? 0 : 1) << c.fogOfWar << " " << c.bit;
    if (count == 1) {
      const VisibilityEdges::sPolygon& r = g_VisibilityEdges->GetPolygon(first);
      ASSERT_EQ(r.edgeCount, 4);
      // At the origin the corners lie at -1 or 1, at the old place at 4 or 6, so one corner is
      // enough to tell them apart.
      EXPECT_LE(std::fabs(g_VisibilityEdges->GetEdge(r.firstEdge).x0), 1.0f) << "outline not moved";
    }
    EXPECT_EQ(e->IsActive(), c.bit);
    // Gone with the entity, unless the whole map goes.
    g_VisibilityEdges->UpdateEntityOutlines(shapes, 1, world, 21, Entity_Client::OCCLUDER_ADD);
    e.reset();
    EXPECT_FALSE(g_VisibilityEdges->FindOwner(21, first, count));
  }
  // Entities that do not block vision keep no outlines.
  Entity_Template open;
  EntityPtr e(Entity_Client::Create(&open, false));
  g_VisibilityEdges->Reset();
  Full(e.get(), Record(Vector3(0, 0, 0), Quaternion(), true));
  // Init is run as well as the snapshot read, so neither way may store an outline for this
  // template.
  e->Init();
  EXPECT_EQ(g_VisibilityEdges->GetPolygonCount(), 0);
}

TEST(ClientEntity, AFlatPickBoxGrowsEvenlyToAQuarterMetre) {
  struct {
    float lo, hi, wantLo, wantHi;
  } const kCases[] = {
      {0.0f, 0.0f, -0.125f, 0.125f},  // flat: 0.125 above and below
      {0.0f, 0.1f, -0.075f, 0.175f},  // each side by (0.25 - 0.1) / 2
      {0.0f, 0.2f, -0.025f, 0.225f},  // never smaller than it was
      {1.0f, 1.3f, 1.0f, 1.3f},       // tall enough: as it is
  };
  for (const auto& c : kCases) {
    // Only the height is widened, in place and around its middle. For 0 to 0.2 the missing 0.05 is
    // split into 0.025 on each side, giving -0.025 to 0.225.
    Vector3 lo(0, c.lo, 0), hi(0, c.hi, 0);
    Entity_Client::WidenFlatBounds(lo, hi);
    EXPECT_FLOAT_EQ(lo.y, c.wantLo) << c.hi;
    EXPECT_FLOAT_EQ(hi.y, c.wantHi) << c.hi;
  }
}

TEST(ClientEntity, PickingBoxesAndPolygonPoints) {
  Entity_Template t;
  EntityPtr box(Entity_Client::Create(&t, false));
  box->SetLocalBounds(Vector3(-1, 0, -1), Vector3(1, 2, 1));
  // Placed at x = 10, the box spans 9 to 11 in x and 0 to 2 in y. The downward ray from y = 20
  // meets the top after 18, and the one at x = 12 passes beside it.
  box->AssignTransform(1.0f, Vector3(10, 0, 0), Matrix3());
  float d = -1.0f;
  int32_t index = -1;
  EXPECT_TRUE(box->IntersectRay(Vector3(10, 20, 0), Vector3(0, -1, 0), d, &index));
  EXPECT_FLOAT_EQ(d, 18.0f);
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(box->IntersectRay(Vector3(12, 20, 0), Vector3(0, -1, 0), d, nullptr));
  EXPECT_TRUE(box->IntersectRay(Vector3(10, 1, 0), Vector3(1, 0, 0), d, nullptr));  // from inside: the exit
  EXPECT_FLOAT_EQ(d, 1.0f);

  // A polygon without a sprite: its points within 0.15 of the ground point.
  Entity_Template poly;
  poly.hasPolyShape = true;
  EntityPtr shape(Entity_Client::Create(&poly, false));
  shape->AssignTransform(1.0f, Vector3(5, 0, 5), Matrix3());
  // Points are local to the entity at (5, 0, 5), so on the ground they lie at (5, 5), (7, 5) and
  // (7, 7) in x and z.
  for (const Vector3& p : {Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(2, 0, 2)}) shape->AddPolyShapePoint(p);
  // The index counts points from 1, and 0 means none. The third row follows a hit with index 3, so
  // it also shows that a miss writes 0 and does not leave the old value.
  struct {
    Vector3 at;
    bool hit;
    int32_t index;
  } const kPicks[] = {
      {Vector3(7.1f, 9, 5), true, 2},   // 0.1 from the second point
      {Vector3(7, 9, 7.14f), true, 3},  //
      {Vector3(6, 9, 5), false, 0},     // between points
      {Vector3(7.2f, 9, 5), false, 0},  // 0.2 away
  };
  for (const auto& p : kPicks) {
    d = -1.0f;
    EXPECT_EQ(shape->IntersectRay(p.at, Vector3(0, -1, 0), d, &index), p.hit) << p.at.x << " " << p.at.z;
    EXPECT_EQ(index, p.index);
  }
  // Closed: a point outside its rectangle is no hit even next to a point.
  shape->AddPolyShapePoint(Vector3(0, 0, 2));
  // Repeating the first point is what closes the shape, here into a rectangle from 5 to 7 on both
  // ground axes.
  shape->AddPolyShapePoint(Vector3(0, 0, 0));
  ASSERT_TRUE(shape->polyShape->IsClosed());
  // This ray comes down on the rectangle's edge, 0.1 from the second point. The miss below is just
  // as near to that point but at x = 7.1, outside; the same ray was a hit while the shape was
  // open.
  EXPECT_TRUE(shape->IntersectRay(Vector3(7, 9, 5.1f), Vector3(0, -1, 0), d, &index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(shape->IntersectRay(Vector3(7.1f, 9, 5), Vector3(0, -1, 0), d, &index));
}

namespace {
// Overrides the two handlers so that events are only recorded, and the test sees which handler
// each one reached.
struct KillCounting : Entity_Client {
  using Entity_Client::Entity_Client;
  void Kill() override { ++kills; }
  void TakeDamage(sDamageInfo info) override { damage += info.damage; }
  int32_t kills = 0;
  float damage = 0.0f;
};
}  // namespace

TEST_F(ClientFixture, EntityEventsKillDamageAndPlaceASound) {
  client->StartSound();  // as once the menus are up
  Entity_Template t;
  KillCounting e(&t);
  nettest::LogCapture log;
  // Packs a payload, then hands the event a reader limited to the bytes written. The dirty flag is
  // cleared first, so each delivery has to set it again, even one whose content is dropped.
  auto deliver = [&](int32_t event, const std::function<void(BitPacker*)>& payload) {
    uint8_t bytes[128];
    BitPacker out;
    out.Init(bytes, sizeof(bytes));
    payload(&out);
    BitPacker in;
    in.Init(bytes, out.BytesUsed());
    e.dirty = false;
    e.Net_OnEntityEvent(15, event, 0, &in);
    EXPECT_TRUE(e.dirty) << event;
  };
  deliver(0, [](BitPacker*) {});
  EXPECT_EQ(e.kills, 1);
  deliver(1, [](BitPacker* out) {
    sDamageInfo hit;
    hit.damage = 25.0f;
    hit.Write(out);
  });
  EXPECT_NEAR(e.damage, 25.0f, 0.05f);
  // The sound payload in wire order: three raw floats for the position, then the 32-bit owner and
  // the 32-bit hash of the sound's name. Owner 77 is what the lookups below search by.
  auto sound = [](float x) {
    return [x](BitPacker* out) {
      out->WriteFloatRaw(x);
      out->WriteFloatRaw(0.0f);
      out->WriteFloatRaw(2.0f);
      out->WriteBits(77, 32);
      out->WriteBits(int32_t(Utils::HashName("door_wood_open")), 32);
    };
  };
  deliver(2, sound(1.0f));
  const SoundManagerOpenAL::sSource* s = Playing("door_wood_open", 77);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->is2D);
  EXPECT_EQ(s->position, Vector3(1.0f, 0.0f, 2.0f));
  // An infinite coordinate must start no second sound and leave the first where it is. Event 6
  // after it must change nothing either, so both are covered by the checks that follow.
  deliver(2, sound(INFINITY));
  deliver(6, [](BitPacker* out) { out->WriteBits(1, 8); });
  EXPECT_EQ(PlayingCount("door_wood_open", 77), 1);
  EXPECT_EQ(s->position, Vector3(1.0f, 0.0f, 2.0f));
  EXPECT_EQ(e.kills, 1);
  EXPECT_TRUE(log.Has("sound position not finite, dropped"));
}

TEST(ClientEntity, PlacementWritesAutoHeightAndGroupOnlyWhenTheyDiffer) {
  Entity_Template t;
  t.name.Set("Crate", true);
  t.editorAutoHeight = false;
  Entity_Template canUse;
  canUse.canUseEquipment[0].name.Set("Crowbar", false);
  canUse.canUseEquipmentCount = 1;
  EntityPtr e(Entity_Client::Create(&t, false));
  // The document owns the elements it creates, even those never linked into it, so they live until
  // the end of the test and need no delete.
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* plain = doc.NewElement("Entity");
  // Nothing has been changed since creation, so both values still match and the attributes must be
  // missing altogether, not written with defaults.
  e->SerializeXMLWrite(plain);
  EXPECT_EQ(plain->Attribute("editorAutoHeight"), nullptr);
  EXPECT_EQ(plain->Attribute("group"), nullptr);

  e->editorAutoHeight = true;
  e->group = 12;
  tinyxml2::XMLElement* changed = doc.NewElement("Entity");
  e->SerializeXMLWrite(changed);
  EXPECT_STREQ(changed->Attribute("editorAutoHeight"), "true");
  EXPECT_STREQ(changed->Attribute("group"), "12");
  // Made from the same unchanged template, so the values checked on the copy can only have come
  // from the XML.
  EntityPtr copy(Entity_Client::Create(&t, false));
  copy->SerializeXMLRead(changed);
  EXPECT_TRUE(copy->editorAutoHeight);
  EXPECT_EQ(copy->group, 12u);

  EntityPtr user(Entity_Client::Create(&canUse, false));
  EXPECT_TRUE(user->CanUseEquipment(sHashedString("Crowbar", false)));
  // The first entity's template lists no equipment, so the same name that is accepted above must
  // be refused here.
  EXPECT_FALSE(e->CanUseEquipment(sHashedString("Crowbar", false)));
}
