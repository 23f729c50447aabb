// Collision world: slots, filtering rules, hit rules, exact geometry, cooking,
// the mesh key and debris simulation.
#include "common/collisionworld/collisionworld.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "collision_fixture.h"
#include "common/collisionworld/collisionhelpers.h"

using namespace coltest;
using CW = CollisionWorld;

namespace {

class CollisionTest : public ::testing::Test {
 protected:
  CollisionWorld world{false};
  void SetUp() override { world.Init(); }
};

void ExpectNear(const Vector3& a, const Vector3& b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

}  // namespace

// ---------------------------------------------------------------------------
// Slots

TEST_F(CollisionTest, SlotsRollAndTheFreedSlotIsHandedOutNext) {
  for (int i = 0; i < CW::kMaxSlots; ++i) ASSERT_EQ(world.AddEntity(E(i), 3, false, true, 1), i);
  EXPECT_EQ(world.AddEntity(E(5000), 3, false, true, 1), -1);
  EXPECT_EQ(world.GetUsedSlotCount(), CW::kMaxSlots);
  world.RemoveEntity(1234);
  EXPECT_EQ(world.AddEntity(E(5001), 3, false, true, 1), 1234);
  world.RemoveEntity(-1);  // accepted
  world.RemoveEntity(7);
  world.RemoveEntity(7);  // already free: nothing
  EXPECT_EQ(world.GetUsedSlotCount(), CW::kMaxSlots - 1);
  // The removed slot keeps entity and flags; the cursor starts there.
  EXPECT_EQ(world.GetSlot(7)->entity, E(7));
  EXPECT_EQ(world.AddEntity(E(5002), 3, false, true, 1), 7);
  world.Clear();
  EXPECT_EQ(world.GetUsedSlotCount(), 0);
  EXPECT_EQ(world.AddEntity(E(1), 3, false, true, 1), 0);  // all free again: cursor back at 0
}

TEST_F(CollisionTest, SetSlotFlagsWritesOnlyTheShapeWord) {
  int a = AddBox(world, E(1), Vector3(3, 0, 0), Vector3(1, 1, 1), 2);
  world.SetSlotFlags(a, 8);
  EXPECT_EQ(world.GetSlot(a)->flags, 2u);
  CW::sHit hit;
  EXPECT_FALSE(world.Raycast(Ray(Vector3(), Vector3(1, 0, 0), 10, 2), hit));
  EXPECT_TRUE(world.Raycast(Ray(Vector3(), Vector3(1, 0, 0), 10, 8), hit));
}

// ---------------------------------------------------------------------------
// Filtering: mask x ignored slot x filter answer.

namespace {
struct FilterLog {
  int answer = 2;
  std::vector<std::pair<Entity_Common*, uint32_t>> calls;
  // The word the filter saw for an entity; -1 when it was not asked.
  int64_t WordOf(Entity_Common* e) const {
    for (const auto& c : calls)
      if (c.first == e) return c.second;
    return -1;
  }
};
int32_t RecordingFilter(Entity_Common* e, uint32_t flags, void* user) {
  auto* log = static_cast<FilterLog*>(user);
  log->calls.emplace_back(e, flags);
  return log->answer;
}
}  // namespace

TEST_F(CollisionTest, MaskIgnoredSlotAndFilterTable) {
  // A (solid, 2) in front of B (blocksVision, 8) on the +x ray.
  int a = AddBox(world, E(1), Vector3(3, 0, 0), Vector3(0.5f, 1, 1), 2);
  int b = AddBox(world, E(2), Vector3(6, 0, 0), Vector3(0.5f, 1, 1), 8);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  struct Case {
    uint32_t mask;
    int ignored;  // 0: none, 1: A
    int filter;   // -1 none, else the answer for every shape
    Entity_Common* expected;
    uint32_t firstWordSeen;  // of A, when a filter runs
  } cases[] = {
      {0, 0, -1, E(1), 0},    {0, 1, -1, E(1), 0},  // mask 0 reports the ignored entity
      {2, 1, -1, nullptr, 0}, {2, 0, -1, E(1), 0},   {8, 0, -1, E(2), 0},
      {10, 1, -1, E(2), 0},   {0, 1, 2, E(1), 0},  // under mask 0 the ignored slot's filter call sees 0
      {0, 0, 2, E(1), 2},     {0, 0, 0, nullptr, 2}, {0, 0, 1, nullptr, 2},  // touches never end a Raycast
      {0, 0, 7, E(1), 2},                                                    // any other answer blocks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << c.mask << " ignored " << c.ignored << " filter "
                                    << c.filter);
    CW::sRay ray = Ray(Vector3(), Vector3(1, 0, 0), 20, c.mask);
    ray.ignoredSlot = c.ignored ? a : -1;
    FilterLog log;
    if (c.filter >= 0) {
      log.answer = c.filter;
      ray.filter = RecordingFilter;
      ray.userData = &log;
    }
    CW::sHit hit;
    bool got = world.Raycast(ray, hit);
    EXPECT_EQ(got, c.expected != nullptr);
    EXPECT_EQ(hit.entity, c.expected);
    if (c.filter >= 0) {
      EXPECT_EQ(log.WordOf(E(1)), int64_t(c.firstWordSeen));
    }
    // Every shape of the ignored slot carries the slot's flags again.
    EXPECT_TRUE(world.RaycastAny(Ray(Vector3(), Vector3(1, 0, 0), 20, 2)));
    // RaycastAny follows the mask and the ignored slot, never the filter.
    CW::sRay any = ray;
    EXPECT_EQ(world.RaycastAny(any), c.mask == 0 || c.mask == 8 || c.mask == 10 || !c.ignored);
  }
}

TEST_F(CollisionTest, IgnoredSlotGetsTheSlotFlagsBackNotItsOldWord) {
  int a = AddBox(world, E(1), Vector3(3, 0, 0), Vector3(0.5f, 1, 1), 2);
  world.SetSlotFlags(a, 0x10);
  CW::sRay ray = Ray(Vector3(), Vector3(1, 0, 0), 20, 0x10);
  ray.ignoredSlot = a;
  CW::sHit hit;
  EXPECT_FALSE(world.Raycast(ray, hit));
  // Restored to the slot's own flags (2), as the ignore-self masking does.
  EXPECT_TRUE(world.RaycastAny(Ray(Vector3(), Vector3(1, 0, 0), 20, 2)));
  EXPECT_FALSE(world.RaycastAny(Ray(Vector3(), Vector3(1, 0, 0), 20, 0x10)));
}

// ---------------------------------------------------------------------------
// Raycast results

TEST_F(CollisionTest, RayMissInsideAndHit) {
  AddBox(world, E(1), Vector3(5, 0, 0), Vector3(1, 1, 1));
  CW::sHit hit;
  hit.hit = true;  // a miss leaves the hit byte alone
  EXPECT_FALSE(world.Raycast(Ray(Vector3(0, 5, 0), Vector3(1, 0, 0), 7.5f), hit));
  EXPECT_TRUE(hit.hit);
  EXPECT_EQ(hit.entity, nullptr);
  ExpectNear(hit.position, Vector3(7.5f, 5, 0), 1e-6f);
  EXPECT_FLOAT_EQ(hit.distance, 7.5f);
  EXPECT_FALSE(hit.startedInside);

  ASSERT_TRUE(world.Raycast(Ray(Vector3(0, 0.5f, 0), Vector3(1, 0, 0), 10), hit));
  EXPECT_EQ(hit.entity, E(1));
  EXPECT_NEAR(hit.distance, 4.0f, 1e-5f);
  ExpectNear(hit.normal, Vector3(-1, 0, 0), 1e-6f);
  EXPECT_FALSE(hit.startedInside);

  // Starting inside: distance 0 at the origin, the normal against the ray.
  ASSERT_TRUE(world.Raycast(Ray(Vector3(5.2f, 0, 0), Vector3(0, 0, 1), 10), hit));
  EXPECT_EQ(hit.distance, 0.0f);
  EXPECT_TRUE(hit.startedInside);
  ExpectNear(hit.position, Vector3(5.2f, 0, 0), 1e-6f);
  ExpectNear(hit.normal, Vector3(0, 0, -1), 1e-6f);

  // Just short of the face.
  EXPECT_FALSE(world.Raycast(Ray(Vector3(0, 0, 0), Vector3(1, 0, 0), 3.99f), hit));
}

TEST_F(CollisionTest, BadRaysNeverReachTheLibrary) {
  AddBox(world, E(1), Vector3(5, 0, 0), Vector3(1, 1, 1));
  LogCapture log;
  const float nan = std::nanf("");
  CW::sRay rays[] = {Ray(Vector3(nan, 0, 0), Vector3(1, 0, 0), 10), Ray(Vector3(), Vector3(1, 0, 0), nan),
                     Ray(Vector3(), Vector3(1, 0, 0), INFINITY), Ray(Vector3(), Vector3(1, 0, 0), -1)};
  rays[0].direction = Vector3(1, 0, 0);
  CW::sRay zero = Ray(Vector3(), Vector3(1, 0, 0), 10);
  zero.direction = Vector3();
  CW::sHit hits[4];
  for (const CW::sRay& r : rays) {
    CW::sHit h;
    EXPECT_FALSE(world.Raycast(r, h));
    EXPECT_FALSE(world.RaycastAny(r));
    EXPECT_EQ(world.RaycastMultipleHitsBounded(r, hits, 4), 0);
  }
  CW::sHit h;
  EXPECT_FALSE(world.Raycast(zero, h));
  EXPECT_FALSE(world.SetSlotPose(0, Matrix3(), Vector3(nan, 0, 0)));
  Matrix3 bad;
  bad.m[4] = INFINITY;
  EXPECT_FALSE(world.SetSlotPose(0, bad, Vector3()));
  // The body stayed where it was.
  EXPECT_TRUE(world.Raycast(Ray(Vector3(), Vector3(1, 0, 0), 10), h));
  EXPECT_NEAR(h.distance, 4.0f, 1e-5f);
  EXPECT_GE(log.Count("[PhysX] Error 0x4: "), 7);
  EXPECT_NE(log.Text().find("collisionworld.cpp:"), std::string::npos);
}

// Values a hostile peer once sent (finite, far beyond any map) must never
// reach the broad phase: the next query rebuilt its trees and freed a bad pointer.
TEST_F(CollisionTest, BoundsTheTreesCannotHoldAreRefused) {
  LogCapture log;
  const int sane = AddBox(world, E(1), Vector3(5, 0, 0), Vector3(1, 1, 1));
  ASSERT_GE(sane, 0);
  const Vector3 far(-2.9e34f, 0, 0);
  // A pose far away, for a new body and a placed one (which stays where it was).
  const int moved = world.AddEntity(E(2), 3, false, true, 1.0f);
  CW::sShapeDesc unit;
  unit.size[0] = unit.size[1] = unit.size[2] = 1.0f;
  ASSERT_TRUE(world.AddShape(moved, unit));
  EXPECT_FALSE(world.SetSlotPose(moved, Matrix3(), far));
  world.RemoveEntity(moved);
  EXPECT_FALSE(world.SetSlotPose(sane, Matrix3(), far));
  EXPECT_FALSE(world.SetSlotPose(sane, Matrix3(), Vector3(0, 0, 1.0e6f)));
  // A body near the edge whose shape would reach over it.
  const int edge = AddBox(world, E(3), Vector3(CW::kMaxCoordinate - 10.0f, 0, 0), Vector3(1, 1, 1));
  ASSERT_GE(edge, 0);
  EXPECT_FALSE(world.SetSlotPose(edge, Matrix3(), Vector3(CW::kMaxCoordinate - 0.5f, 0, 0)));
  // Sizes: a scale of 7.6e-35, and the other way.
  struct Case {
    CW::eShape type;
    float s0, s1, s2;
    Vector3 offset;
  } cases[] = {
      {CW::SHAPE_BOX, 7.6e-35f, 7.6e-35f, 7.6e-35f, Vector3()},
      {CW::SHAPE_BOX, 1e20f, 1, 1, Vector3()},
      {CW::SHAPE_SPHERE, 7.6e-35f, 0, 0, Vector3()},
      {CW::SHAPE_SPHERE, 3e38f, 0, 0, Vector3()},
      {CW::SHAPE_CAPSULE, 1, 1e30f, 0, Vector3()},
      {CW::SHAPE_CAPSULE, 1e-30f, 1, 0, Vector3()},
      {CW::SHAPE_BOX, 1, 1, 1, Vector3(0, -2.9e34f, 0)},
  };
  for (const Case& c : cases) {
    const int slot = world.AddEntity(E(4), 3, false, true, 1.0f);
    ASSERT_GE(slot, 0);
    CW::sShapeDesc d;
    d.type = c.type;
    d.size[0] = c.s0, d.size[1] = c.s1, d.size[2] = c.s2;
    d.position = c.offset;
    EXPECT_FALSE(world.AddShape(slot, d)) << c.type << " " << c.s0 << " " << c.s1;
    world.AddToScene(slot);
  }
  // A hull of absurd points is cooked, but no body takes it.
  BoxHull huge(Vector3(1e30f, 1, 1));
  CW::sCookedMesh* mesh = world.CookMesh(huge.hull, false);
  if (mesh) {
    EXPECT_EQ(AddStatic(world, E(5), CW::SHAPE_MESH, Vector3(), 0, 0, 0, 3, Matrix3(), mesh), -2);
  }

  // Many bodies inserted make the next query rebuild the trees: everything
  // sane is still found where it was.
  for (int i = 0; i < 40; ++i) AddBox(world, E(10 + i), Vector3(float(i), 50, 0), Vector3(0.2f, 0.2f, 0.2f));
  CW::sHit hit;
  ASSERT_TRUE(world.Raycast(Ray(Vector3(), Vector3(1, 0, 0), 10), hit));
  EXPECT_EQ(hit.entity, E(1));
  EXPECT_NEAR(hit.distance, 4.0f, 1e-5f);
  EXPECT_TRUE(world.RaycastAny(Ray(Vector3(0, 50, -5), Vector3(0, 0, 1), 10)));
  EXPECT_FALSE(world.RaycastAny(Ray(Vector3(-2.9e34f, 5, 0), Vector3(0, -1, 0), 10)));
  EXPECT_GE(log.Count("[PhysX] Error 0x4: "), 10);
}

TEST_F(CollisionTest, RaycastEntityIgnoresMasksAndOtherSlots) {
  AddBox(world, E(1), Vector3(2, 0, 0), Vector3(0.5f, 1, 1), 2);  // in front, another slot
  int b = world.AddEntity(E(2), 0, false, true, 1);               // flags 0, never in the scene
  CW::sShapeDesc d;
  d.type = CW::SHAPE_SPHERE;
  d.size[0] = 1;
  ASSERT_TRUE(world.AddShape(b, d));
  d.type = CW::SHAPE_BOX;
  d.size[0] = d.size[1] = d.size[2] = 0.5f;
  d.position = Vector3(-3, 0, 0);  // second shape nearer the origin
  ASSERT_TRUE(world.AddShape(b, d));
  world.SetSlotPose(b, Matrix3(), Vector3(8, 0, 0));
  CW::sHit hit;
  hit.entity = E(99);
  ASSERT_TRUE(world.RaycastEntity(Vector3(), Vector3(1, 0, 0), 20, b, hit));
  EXPECT_NEAR(hit.distance, 4.5f, 1e-5f);
  EXPECT_EQ(hit.entity, E(99));  // not written
  EXPECT_FALSE(world.RaycastEntity(Vector3(), Vector3(1, 0, 0), 4.4f, b, hit));
  EXPECT_FLOAT_EQ(hit.distance, 4.4f);
  ExpectNear(hit.position, Vector3(), 0);
  EXPECT_FALSE(world.RaycastEntity(Vector3(), Vector3(1, 0, 0), 20, -1, hit));
  // The scene itself does not see the slot.
  EXPECT_FALSE(world.RaycastAny(Ray(Vector3(0, 0, 5), Vector3(1, 0, 0), 20)));
}

// ---------------------------------------------------------------------------
// Multiple-hit rays

TEST_F(CollisionTest, MultipleHitRules) {
  // Three thin touching entities at x = 1, 2, 3 (flags 1), a wall at 4 (solid), one more beyond.
  for (int i = 1; i <= 3; ++i) AddBox(world, E(i), Vector3(float(i), 0, 0), Vector3(0.05f, 1, 1), 1);
  AddBox(world, E(4), Vector3(4, 0, 0), Vector3(0.05f, 1, 1), 3);
  AddBox(world, E(5), Vector3(5, 0, 0), Vector3(0.05f, 1, 1), 1);
  auto solidBlocks = [](Entity_Common*, uint32_t flags, void*) -> int32_t { return (flags & 2) ? 2 : 1; };
  CW::sRay ray = Ray(Vector3(0, 0, 0), Vector3(1, 0, 0), 10);
  ray.filter = solidBlocks;

  struct Case {
    int room;
    int expectedCount;
    std::vector<Entity_Common*> expected;
    bool warning;
  } cases[] = {
      {8, 4, {E(1), E(2), E(3), E(4)}, false},  // the touch beyond the wall drops
      {4, 4, {E(1), E(2), E(3), E(4)}, false},
      {3, 3, {E(1), E(2), E(4)}, true},  // the wall takes the last place
      {1, 1, {E(4)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    LogCapture log;
    CW::sHit hits[8];
    int n = world.RaycastMultipleHitsBounded(ray, hits, c.room);
    ASSERT_EQ(n, c.expectedCount);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(hits[i].entity, c.expected[i]);
      EXPECT_EQ(hits[i].hit, hits[i].entity == E(4));
    }
    EXPECT_NEAR(hits[n - 1].distance, 3.95f, 1e-5f);
    EXPECT_EQ(
        log.Count("[Warning] CollisionWorld::RaycastMultipleHitsBounded() - Replacing touching hit with "
                  "blocking hit.\n"),
        c.warning ? 1 : 0);
  }
  // Maximum 0: nothing written.
  CW::sHit sentinel;
  sentinel.distance = 123;
  EXPECT_EQ(world.RaycastMultipleHitsBounded(ray, &sentinel, 0), 0);
  EXPECT_EQ(sentinel.distance, 123);
  // Without a filter every candidate touches: five hits, none blocking, sorted.
  CW::sHit hits[8];
  ray.filter = nullptr;
  ASSERT_EQ(world.RaycastMultipleHitsBounded(ray, hits, 8), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(hits[i].entity, E(i + 1));
    EXPECT_FALSE(hits[i].hit);
  }
}

TEST_F(CollisionTest, TwoShapesOfOneEntityGiveOneHit) {
  int s = world.AddEntity(E(1), 1, false, false, 1);
  CW::sShapeDesc d;
  d.type = CW::SHAPE_BOX;
  d.size[0] = 0.1f, d.size[1] = d.size[2] = 1;
  d.position = Vector3(2, 0, 0);
  world.AddShape(s, d);
  d.position = Vector3(3, 0, 0);
  world.AddShape(s, d);
  world.SetSlotPose(s, Matrix3(), Vector3());
  world.AddToScene(s);
  AddBox(world, E(2), Vector3(4, 0, 0), Vector3(0.1f, 1, 1), 1);
  CW::sHit hits[8];
  int n = world.RaycastMultipleHitsBounded(Ray(Vector3(), Vector3(1, 0, 0), 10), hits, 8);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(hits[0].entity, E(1));
  EXPECT_NEAR(hits[0].distance, 1.9f, 1e-5f);
  EXPECT_EQ(hits[1].entity, E(2));
}

TEST_F(CollisionTest, BlockingHitLeavesOutTouchesOfItsOwnEntity) {
  int s = world.AddEntity(E(1), 3, false, false, 1);
  CW::sShapeDesc d;
  d.type = CW::SHAPE_BOX;
  d.size[0] = 0.1f, d.size[1] = d.size[2] = 1;
  d.position = Vector3(2, 0, 0);
  world.AddShape(s, d);
  world.SetSlotFlags(s, 1);  // the first shape only touches
  d.position = Vector3(3, 0, 0);
  world.AddShape(s, d);  // takes the slot's flags (solid)
  world.SetSlotPose(s, Matrix3(), Vector3());
  world.AddToScene(s);
  auto solidBlocks = [](Entity_Common*, uint32_t flags, void*) -> int32_t { return (flags & 2) ? 2 : 1; };
  CW::sRay ray = Ray(Vector3(), Vector3(1, 0, 0), 10);
  ray.filter = solidBlocks;
  CW::sHit hits[4];
  ASSERT_EQ(world.RaycastMultipleHitsBounded(ray, hits, 4), 1);
  EXPECT_TRUE(hits[0].hit);
  EXPECT_NEAR(hits[0].distance, 2.9f, 1e-5f);
}

// ---------------------------------------------------------------------------
// Exact geometry of rays (within 1 mm).

TEST_F(CollisionTest, RaysMeetExactGeometry) {
  Matrix3 turned = Euler(20, 35, -15);
  BoxHull boxHull(Vector3(0.6f, 0.4f, 0.8f));
  CW::sCookedMesh* hull = world.CookMesh(boxHull.hull, false);
  ASSERT_NE(hull, nullptr);
  ASSERT_NE(hull->convex, nullptr);
  int box = AddBox(world, E(1), Vector3(10, 0, 0), Vector3(0.6f, 0.4f, 0.8f), 3, turned);
  int hullSlot = AddStatic(world, E(2), CW::SHAPE_MESH, Vector3(10, 0, 10), 0, 0, 0, 3, turned, hull);
  int sphere = AddStatic(world, E(3), CW::SHAPE_SPHERE, Vector3(10, 0, 20), 0.7f);
  int capsule =
      AddStatic(world, E(4), CW::SHAPE_CAPSULE, Vector3(10, 0, 30), 0.3f, 1.0f, 0, 3, Euler(0, 0, -90));
  int plane = AddStatic(world, E(5), CW::SHAPE_PLANE, Vector3(0, -2, 0), 0, 0, 0, 3, Euler(0, 0, 90));
  ASSERT_GE(box, 0);
  ASSERT_GE(hullSlot, 0);
  ASSERT_GE(sphere, 0);
  ASSERT_GE(capsule, 0);
  ASSERT_GE(plane, 0);

  // Rays from around each body toward a point near its centre; expected by independent formulas.
  uint32_t seed = 12345;
  auto rnd = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1 << 24) * 2.0f - 1.0f;
  };
  for (int i = 0; i < 200; ++i) {
    Vector3 origin(10 + rnd() * 3, rnd() * 1.5f, rnd() * 3);
    Vector3 target(10 + rnd() * 0.3f, rnd() * 0.3f, rnd() * 0.3f);
    Vector3 dir = Vector3::Normalized(target - origin);
    float expected;
    bool expectHit = Math_RayIntersectsOBB(origin, dir, Vector3(-0.6f, -0.4f, -0.8f),
                                           Vector3(0.6f, 0.4f, 0.8f), Vector3(10, 0, 0), turned, &expected);
    CW::sHit a, b;
    bool hitBox = world.RaycastEntity(origin, dir, 50, box, a);
    bool hitHull = world.RaycastEntity(origin + Vector3(0, 0, 10), dir, 50, hullSlot, b);
    ASSERT_EQ(hitBox, expectHit) << i;
    ASSERT_EQ(hitHull, expectHit) << i;
    Vector3 local = turned.TransposeMultiply(origin - Vector3(10, 0, 0));
    bool inside = std::fabs(local.x) <= 0.6f && std::fabs(local.y) <= 0.4f && std::fabs(local.z) <= 0.8f;
    if (inside) {  // origins inside report 0
      EXPECT_EQ(a.distance, 0.0f);
      EXPECT_EQ(b.distance, 0.0f);
    } else if (expectHit) {
      EXPECT_NEAR(a.distance, expected, 1e-3f) << i;
      EXPECT_NEAR(b.distance, expected, 1e-3f) << i;
      ExpectNear(a.normal, b.normal, 1e-3f);
    }
  }
  // Sphere: exact distance |c - o| - r along a ray through the centre, and a grazing miss.
  CW::sHit h;
  ASSERT_TRUE(world.RaycastEntity(Vector3(10, 5, 20), Vector3(0, -1, 0), 10, sphere, h));
  EXPECT_NEAR(h.distance, 4.3f, 1e-3f);
  ExpectNear(h.normal, Vector3(0, 1, 0), 1e-4f);
  EXPECT_FALSE(world.RaycastEntity(Vector3(10.701f, 5, 20), Vector3(0, -1, 0), 10, sphere, h));
  // Upright capsule: side, top cap, and a miss just past the cap.
  ASSERT_TRUE(world.RaycastEntity(Vector3(5, 0.5f, 30), Vector3(1, 0, 0), 10, capsule, h));
  EXPECT_NEAR(h.distance, 4.7f, 1e-3f);
  ASSERT_TRUE(world.RaycastEntity(Vector3(10, 5, 30), Vector3(0, -1, 0), 10, capsule, h));
  EXPECT_NEAR(h.distance, 3.7f, 1e-3f);
  ASSERT_TRUE(world.RaycastEntity(Vector3(10.2f, 5, 30), Vector3(0, -1, 0), 10, capsule, h));
  EXPECT_NEAR(h.distance, 5 - 1 - std::sqrt(0.09f - 0.04f), 1e-3f);
  EXPECT_FALSE(world.RaycastEntity(Vector3(10.301f, 5, 30), Vector3(0, -1, 0), 10, capsule, h));
  // Plane turned so that its solid side is y <= -2.
  Vector3 slanted = Vector3::Normalized(Vector3(1, -1, 0));
  ASSERT_TRUE(world.RaycastEntity(Vector3(0, 3, 0), slanted, 20, plane, h));
  EXPECT_NEAR(h.distance, 5 * std::sqrt(2.0f), 1e-3f);
  ExpectNear(h.normal, Vector3(0, 1, 0), 1e-5f);
  EXPECT_FALSE(world.RaycastEntity(Vector3(0, 3, 0), Vector3(0, 1, 0), 20, plane, h));
}

TEST_F(CollisionTest, TriangleMeshesAreOneSidedForRays) {
  // A floor of two triangles facing up.
  Vector3 points[4] = {Vector3(-5, 0, -5), Vector3(5, 0, -5), Vector3(5, 0, 5), Vector3(-5, 0, 5)};
  uint16_t indices[6] = {0, 2, 1, 0, 3, 2};
  CW::sConvexHull mesh;
  mesh.points = points;
  mesh.indices = indices;
  mesh.pointCount = 4;
  mesh.indexCount = 6;
  CW::sCookedMesh* rec = world.CookTriangleMesh(mesh, false);
  ASSERT_NE(rec, nullptr);
  ASSERT_NE(rec->triangle, nullptr);
  int s = AddStatic(world, E(1), CW::SHAPE_MESH, Vector3(), 0, 0, 0, 3, Matrix3(), rec);
  ASSERT_GE(s, 0);
  CW::sHit h;
  ASSERT_TRUE(world.Raycast(Ray(Vector3(1, 3, 1), Vector3(0, -1, 0), 10), h));
  EXPECT_NEAR(h.distance, 3.0f, 1e-4f);
  ExpectNear(h.normal, Vector3(0, 1, 0), 1e-5f);
  EXPECT_FALSE(world.Raycast(Ray(Vector3(1, -3, 1), Vector3(0, 1, 0), 10), h));
  // A mesh cannot go on a dynamic body.
  CollisionWorld server(true);
  server.Init();
  CW::sCookedMesh* rec2 = server.CookTriangleMesh(mesh, false);
  int body = server.AddEntity(E(2), 3, true, true, 1);
  CW::sShapeDesc d;
  d.type = CW::SHAPE_MESH;
  d.mesh = rec2;
  LogCapture log;
  EXPECT_FALSE(server.AddShape(body, d));
  d.type = CW::SHAPE_PLANE;
  EXPECT_FALSE(server.AddShape(body, d));
  EXPECT_EQ(log.Count("[PhysX] Error 0x8"), 2);
}

// ---------------------------------------------------------------------------
// Sweeps

TEST_F(CollisionTest, SweepsStartingInside) {
  AddBox(world, E(1), Vector3(0, 0, 0), Vector3(1, 1, 1));
  CW::sSweep sweep;
  sweep.type = CW::SHAPE_SPHERE;
  sweep.size[0] = 0.3f;
  sweep.position = Vector3(0.5f, 0, 0);
  sweep.direction = Vector3(1, 0, 0);
  sweep.distance = 4;
  CW::sSweepHit hit;
  ASSERT_TRUE(world.Sweep(sweep, hit));
  EXPECT_TRUE(hit.startedInside);
  EXPECT_EQ(hit.entity, E(1));
  ExpectNear(hit.position, Vector3(4.5f, 0, 0), 1e-6f);  // the end position stays
  EXPECT_FLOAT_EQ(hit.distance, 4.0f);
  ExpectNear(hit.normal, Vector3(-1, 0, 0), 1e-6f);

  // With depenetration: the start, no entity, and the shortest way out
  // (along the normal by minus the distance): 0.8 m towards +x here.
  sweep.depenetrate = true;
  ASSERT_TRUE(world.Sweep(sweep, hit));
  EXPECT_TRUE(hit.startedInside);
  EXPECT_EQ(hit.entity, nullptr);
  ExpectNear(hit.position, Vector3(0.5f, 0, 0), 0);
  EXPECT_NEAR(hit.distance, -0.8f, 1e-3f);
  ExpectNear(hit.normal, Vector3(1, 0, 0), 1e-3f);
  // Just inside the far face, the way out is back through it.
  sweep.position = Vector3(-1.2f, 0, 0.1f);
  ASSERT_TRUE(world.Sweep(sweep, hit));
  EXPECT_TRUE(hit.startedInside);
  EXPECT_NEAR(hit.distance, -0.1f, 1e-3f);
  ExpectNear(hit.normal, Vector3(-1, 0, 0), 1e-3f);

  // Touching the outside by 1 cm of overlap still counts as inside.
  sweep.depenetrate = false;
  sweep.position = Vector3(1.29f, 0, 0);
  ASSERT_TRUE(world.Sweep(sweep, hit));
  EXPECT_TRUE(hit.startedInside);
  // Moving away from 1 cm outside: no hit, the end position.
  sweep.position = Vector3(1.31f, 0, 0);
  EXPECT_FALSE(world.Sweep(sweep, hit));
  ExpectNear(hit.position, Vector3(5.31f, 0, 0), 1e-5f);
  EXPECT_FLOAT_EQ(hit.distance, 4.0f);
}

TEST_F(CollisionTest, PointSweepsForTypeZeroPlaneAndUnknownTypes) {
  AddBox(world, E(1), Vector3(3, 0, 0), Vector3(1, 1, 1));
  for (int type : {0, 5, 9, -3}) {
    SCOPED_TRACE(type);
    CW::sSweep sweep;
    sweep.type = type;
    sweep.size[0] = sweep.size[1] = sweep.size[2] = 0.5f;  // ignored for a point
    sweep.direction = Vector3(1, 0, 0);
    sweep.distance = 10;
    sweep.position = Vector3(0, 0.99f, 0);
    CW::sSweepHit hit;
    ASSERT_TRUE(world.Sweep(sweep, hit));
    EXPECT_NEAR(hit.distance, 2.0f, 1e-5f);
    sweep.position = Vector3(0, 1.01f, 0);
    EXPECT_FALSE(world.Sweep(sweep, hit));
    CW::sOverlapQuery q;
    CW::InitOverlapQuery(q);
    q.type = type;
    q.size[0] = q.size[1] = q.size[2] = 0.5f;
    q.position = Vector3(2.01f, 0.99f, 0.99f);
    EXPECT_TRUE(world.OverlapAny(q));
    q.position = Vector3(1.99f, 0, 0);
    EXPECT_FALSE(world.OverlapAny(q));
  }
}

TEST_F(CollisionTest, SweepsAndOverlapsMeetExactGeometry) {
  Matrix3 yaw45 = Euler(0, 45, 0);
  AddBox(world, E(1), Vector3(5, 0, 0), Vector3(1, 1, 1));             // face at x = 4
  AddBox(world, E(2), Vector3(5, 0, 10), Vector3(1, 1, 1), 3, yaw45);  // edge at x = 5 - sqrt 2
  AddStatic(world, E(3), CW::SHAPE_SPHERE, Vector3(5, 0, 20), 1.0f);
  AddStatic(world, E(4), CW::SHAPE_CAPSULE, Vector3(5, 0, 30), 0.5f, 1.0f, 0, 3, Euler(0, 0, -90));
  BoxHull boxHull(Vector3(1, 1, 1));
  AddStatic(world, E(5), CW::SHAPE_MESH, Vector3(5, 0, 40), 0, 0, 0, 3, yaw45,
            world.CookMesh(boxHull.hull, true));
  const float r2 = std::sqrt(2.0f);
  struct Case {
    int type;
    float s0, s1, s2;
    Matrix3 rotation;
    float z;
    float expected;
  } cases[] = {
      {CW::SHAPE_SPHERE, 0.5f, 0, 0, Matrix3(), 0, 3.5f},
      {CW::SHAPE_SPHERE, 0.5f, 0, 0, Matrix3(), 10, 5 - r2 - 0.5f},
      {CW::SHAPE_SPHERE, 0.5f, 0, 0, Matrix3(), 20, 3.5f},
      {CW::SHAPE_SPHERE, 0.5f, 0, 0, Matrix3(), 30, 4.0f},
      {CW::SHAPE_SPHERE, 0.5f, 0, 0, Matrix3(), 40, 5 - r2 - 0.5f},
      {CW::SHAPE_BOX, 0.5f, 0.5f, 0.5f, Matrix3(), 0, 3.5f},
      {CW::SHAPE_BOX, 0.5f, 0.5f, 0.5f, Matrix3(), 10, 5 - r2 - 0.5f},
      {CW::SHAPE_BOX, 0.5f, 0.5f, 0.5f, yaw45, 0, 4 - 0.5f * r2},
      {CW::SHAPE_BOX, 0.5f, 0.5f, 0.5f, Matrix3(), 20, 3.5f},
      {CW::SHAPE_CAPSULE, 0.46f, 2.0f, 0, Euler(0, 0, -90), 0, 4 - 0.46f},  // the human sweep
      {CW::SHAPE_CAPSULE, 0.46f, 2.0f, 0, Euler(0, 0, -90), 10, 5 - r2 - 0.46f},
      {CW::SHAPE_CAPSULE, 0.46f, 2.0f, 0, Euler(0, 0, -90), 30, 5 - 0.5f - 0.46f},
      {CW::SHAPE_CAPSULE, 0.3f, 1.0f, 0, Matrix3(), 0, 4 - 1.3f},  // lying along x
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " z " << c.z);
    CW::sSweep sweep;
    sweep.type = c.type;
    sweep.size[0] = c.s0, sweep.size[1] = c.s1, sweep.size[2] = c.s2;
    sweep.rotation = c.rotation;
    sweep.position = Vector3(0, 0, c.z);
    sweep.direction = Vector3(1, 0, 0);
    sweep.distance = 10;
    CW::sSweepHit hit;
    ASSERT_TRUE(world.Sweep(sweep, hit));
    EXPECT_FALSE(hit.startedInside);
    EXPECT_NEAR(hit.distance, c.expected, 5e-3f);
    EXPECT_LE(hit.distance, c.expected + 1e-4f);  // never past the contact
    if (c.type == CW::SHAPE_SPHERE && c.z == 0) ExpectNear(hit.position, Vector3(4, 0, 0), 5e-3f);
    // Overlaps: 1 cm short of the contact is free, 1 cm past it overlaps.
    CW::sOverlapQuery q;
    CW::InitOverlapQuery(q);
    q.type = c.type;
    q.size[0] = c.s0, q.size[1] = c.s1, q.size[2] = c.s2;
    q.rotation = c.rotation;
    q.position = Vector3(c.expected - 0.01f, 0, c.z);
    EXPECT_FALSE(world.OverlapAny(q));
    q.position = Vector3(c.expected + 0.01f, 0, c.z);
    EXPECT_TRUE(world.OverlapAny(q));
  }
}

TEST_F(CollisionTest, SweepMultipleAndOverlapMultiple) {
  AddBox(world, E(1), Vector3(2, 0, 0), Vector3(0.1f, 1, 1), 1);
  AddBox(world, E(2), Vector3(4, 0, 0), Vector3(0.1f, 1, 1), 3);
  int s3 = world.AddEntity(E(3), 1, false, false, 1);  // two shapes
  CW::sShapeDesc d;
  d.type = CW::SHAPE_BOX;
  d.size[0] = 0.1f, d.size[1] = d.size[2] = 1;
  d.position = Vector3(6, 0, 0);
  world.AddShape(s3, d);
  d.position = Vector3(7, 0, 0);
  world.AddShape(s3, d);
  world.SetSlotPose(s3, Matrix3(), Vector3());
  world.AddToScene(s3);
  CW::sSweep sweep;
  sweep.type = CW::SHAPE_SPHERE;
  sweep.size[0] = 0.2f;
  sweep.direction = Vector3(1, 0, 0);
  sweep.distance = 10;
  CW::sSweepHit hits[8];
  ASSERT_EQ(world.SweepMultipleHits(sweep, hits, 8), 3);
  EXPECT_EQ(hits[0].entity, E(1));
  EXPECT_NEAR(hits[0].distance, 1.7f, 5e-3f);
  EXPECT_EQ(hits[1].entity, E(2));
  EXPECT_EQ(hits[2].entity, E(3));
  EXPECT_EQ(world.SweepMultipleHits(sweep, hits, 0), 0);
  // A filter's block is never reported and hides what lies beyond.
  sweep.filter = [](Entity_Common*, uint32_t flags, void*) -> int32_t { return (flags & 2) ? 2 : 1; };
  ASSERT_EQ(world.SweepMultipleHits(sweep, hits, 8), 1);
  EXPECT_EQ(hits[0].entity, E(1));

  CW::sOverlapQuery q;
  CW::InitOverlapQuery(q);
  q.type = CW::SHAPE_BOX;
  q.size[0] = 10, q.size[1] = q.size[2] = 0.5f;
  Entity_Common* found[8];
  int n = world.OverlapMultiple(q, found, 8);
  ASSERT_EQ(n, 3);
  std::vector<Entity_Common*> got(found, found + n);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<Entity_Common*>{E(1), E(2), E(3)}));
  q.filter = sweep.filter;  // the block (E(2)) is not written
  n = world.OverlapMultiple(q, found, 8);
  ASSERT_EQ(n, 2);
  EXPECT_TRUE(found[0] != E(2) && found[1] != E(2));
  EXPECT_EQ(world.OverlapMultiple(q, found, 1), 1);
  q.flagsMask = 2;
  q.filter = nullptr;
  EXPECT_EQ(world.OverlapMultiple(q, found, 8), 1);
  q.ignoredSlot = 1;
  EXPECT_FALSE(world.OverlapAny(q));
}

// ---------------------------------------------------------------------------
// Cooking and the key

TEST_F(CollisionTest, SharedHullsOutliveTheirEntitiesAndUnsharedOnesDie) {
  BoxHull a(Vector3(0.5f, 0.5f, 0.5f));
  CW::sCookedMesh* first = world.CookMesh(a.hull, true);
  CW::sCookedMesh* second = world.CookMesh(a.hull, true);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first->shared);
  EXPECT_EQ(first->crc, CollisionShape::ComputeMeshCRC(a.hull));
  int s1 = AddStatic(world, E(1), CW::SHAPE_MESH, Vector3(), 0, 0, 0, 3, Matrix3(), first);
  int s2 = AddStatic(world, E(2), CW::SHAPE_MESH, Vector3(3, 0, 0), 0, 0, 0, 3, Matrix3(), second);
  world.RemoveEntity(s1);
  EXPECT_NE(first->convex, nullptr);
  world.Clear();
  EXPECT_NE(first->convex, nullptr);  // shared records survive Clear
  (void)s2;

  CW::sCookedMesh* own = world.CookMesh(a.hull, false);
  ASSERT_NE(own, first);
  int s3 = AddStatic(world, E(3), CW::SHAPE_MESH, Vector3(), 0, 0, 0, 3, Matrix3(), own);
  // Another entity holds the same unshared record: removing the first must not pull it away.
  int s4 = AddStatic(world, E(4), CW::SHAPE_MESH, Vector3(0, 0, 5), 0, 0, 0, 3, Matrix3(), own);
  world.RemoveEntity(s3);
  EXPECT_EQ(own->convex, nullptr);  // the record is free again
  CW::sHit h;
  ASSERT_TRUE(world.Raycast(Ray(Vector3(0, 5, 5), Vector3(0, -1, 0), 10), h));
  EXPECT_EQ(h.entity, E(4));
  world.RemoveEntity(s4);
  // The freed record is the first free one.
  EXPECT_EQ(world.CookMesh(a.hull, false), own);
}

TEST_F(CollisionTest, InvalidHullsAndExhaustedCache) {
  LogCapture log;
  const char* line = "[Error] Invalid collision for entity, check log for details\n";
  BoxHull box(Vector3(1, 1, 1));
  // Three polygons: logged, cooked from the points (still a solid).
  CW::sConvexHull threePolys = box.hull;
  threePolys.polygonCount = 3;
  CW::sCookedMesh* m = world.CookMesh(threePolys, false);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->convex, nullptr);
  EXPECT_EQ(log.Count(line), 1);
  // An index past the points: logged, cooked from the points.
  CW::sConvexHull badIndex = box.hull;
  uint16_t indices[24];
  std::memcpy(indices, box.indices, sizeof(indices));
  indices[5] = 500;
  badIndex.indices = indices;
  EXPECT_NE(world.CookMesh(badIndex, false)->convex, nullptr);
  EXPECT_EQ(log.Count(line), 2);
  // Two points, or four in one plane: no solid, the record stays empty and AddShape refuses.
  for (int variant = 0; variant < 2; ++variant) {
    BoxHull flat(Vector3(1, 1, 1));
    CW::sConvexHull h = flat.hull;
    if (variant == 0) {
      h.pointCount = 2;
    } else {
      for (Vector3& p : flat.points) p.y = 0;
    }
    CW::sCookedMesh* empty = world.CookMesh(h, false);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->convex, nullptr);
    int s = world.AddEntity(E(1), 3, false, true, 1);
    CW::sShapeDesc d;
    d.type = CW::SHAPE_MESH;
    d.mesh = empty;
    EXPECT_FALSE(world.AddShape(s, d));
    d.mesh = nullptr;
    EXPECT_FALSE(world.AddShape(s, d));
    world.RemoveEntity(s);
  }
  EXPECT_EQ(log.Count(line), 4);
  // Fill the cache.
  for (int i = 2; i < CW::kMaxCookedMeshes; ++i) ASSERT_NE(world.CookMesh(box.hull, false), nullptr) << i;
  EXPECT_EQ(world.CookMesh(box.hull, false), nullptr);
  EXPECT_NE(world.CookMesh(box.hull, true), nullptr);  // sharing finds one
}

TEST(CollisionKey, CrcVectorsAndFieldOrder) {
  const char* text = "123456789";
  EXPECT_EQ(Collision_Crc32(text, 9), 0xD202D277u);
  EXPECT_EQ(uint32_t(crc32(0xFFFFFFFFu, reinterpret_cast<const Bytef*>(text), 9)), 0xD202D277u);
  EXPECT_EQ(Collision_Crc32("", 0), 0xFFFFFFFFu);
  // Polygons, indices, points, then the three counts, all little-endian.
  BoxHull box(Vector3(0.25f, 0.5f, 1.0f));
  std::vector<uint8_t> bytes;
  auto put = [&bytes](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  };
  for (const sHullPolygon& p : box.polygons) {
    put(p.plane, 16);
    put(&p.vertexCount, 2);
    put(&p.indexBase, 2);
  }
  put(box.indices, sizeof(box.indices));
  put(box.points, sizeof(box.points));
  uint32_t counts[3] = {6, 24, 8};
  put(counts, 12);
  uint32_t expected = uint32_t(crc32(0xFFFFFFFFu, bytes.data(), uInt(bytes.size())));
  EXPECT_EQ(CollisionShape::ComputeMeshCRC(box.hull), expected);
  EXPECT_EQ(Collision_Crc32(bytes.data(), bytes.size()), expected);
  BoxHull other(Vector3(0.25f, 0.5f, 1.001f));
  EXPECT_NE(CollisionShape::ComputeMeshCRC(other.hull), expected);
}

// ---------------------------------------------------------------------------
// Worlds and bodies

TEST(CollisionWorlds, AllDestroyedThenOneMadeAgain) {
  EXPECT_EQ(CollisionWorld::GetWorldCount(), 0);
  {
    CollisionWorld client(false), server(true);
    client.Init();
    server.Init();
    EXPECT_EQ(CollisionWorld::GetWorldCount(), 2);
    AddBox(client, E(1), Vector3(2, 0, 0), Vector3(1, 1, 1));
    BoxHull b(Vector3(1, 1, 1));
    server.CookMesh(b.hull, true);
  }
  EXPECT_EQ(CollisionWorld::GetWorldCount(), 0);
  {
    CollisionWorld never(false);  // not initialised: no count, queries miss
    CW::sHit h;
    EXPECT_FALSE(never.Raycast(Ray(Vector3(), Vector3(1, 0, 0), 5), h));
  }
  CollisionWorld again(true);
  again.Init();
  EXPECT_EQ(CollisionWorld::GetWorldCount(), 1);
  AddBox(again, E(1), Vector3(2, 0, 0), Vector3(1, 1, 1));
  CW::sHit h;
  EXPECT_TRUE(again.Raycast(Ray(Vector3(), Vector3(1, 0, 0), 5), h));
}

TEST(CollisionBodies, PosesReadBackAndOffCentreBodiesKeepTheirPose) {
  CollisionWorld server(true);
  server.Init();
  int s = server.AddEntity(E(1), 3, true, true, 20);
  CW::sShapeDesc d;
  d.type = CW::SHAPE_BOX;
  d.size[0] = 0.2f, d.size[1] = 0.1f, d.size[2] = 0.3f;
  d.position = Vector3(0.7f, 0.2f, -0.1f);  // away from the body origin
  d.rotation = Euler(10, 20, 30);
  ASSERT_TRUE(server.AddShape(s, d));
  d.type = CW::SHAPE_SPHERE;
  d.size[0] = 0.15f;
  d.position = Vector3(-0.3f, 0, 0);
  ASSERT_TRUE(server.AddShape(s, d));
  Matrix3 rot = Euler(0, 0, -90);
  Vector3 pos(1, 2, 3);
  ASSERT_TRUE(server.SetSlotPose(s, rot, pos));
  server.AddToScene(s);
  server.UpdateMassAndInertia(s);
  Matrix3 r;
  Vector3 p;
  ASSERT_TRUE(server.GetSlotPose(s, r, p));
  ExpectNear(p, pos, 1e-5f);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.m[i], rot.m[i], 1e-5f);
  // The shapes sit where the pose puts them.
  CW::sHit h;
  Vector3 sphereCentre = pos + rot * Vector3(-0.3f, 0, 0);
  ASSERT_TRUE(server.RaycastEntity(sphereCentre + Vector3(0, 0, 5), Vector3(0, 0, -1), 10, s, h));
  EXPECT_NEAR(h.distance, 5 - 0.15f, 1e-4f);
  Vector3 lin, ang;
  EXPECT_TRUE(server.GetVelocity(s, lin, ang));
  int st = AddBox(server, E(2), Vector3(), Vector3(1, 1, 1));
  EXPECT_FALSE(server.GetVelocity(st, lin, ang));
  EXPECT_FALSE(server.IsDynamicBody(st));
  // In the client's world nothing is dynamic.
  CollisionWorld client(false);
  client.Init();
  int c = client.AddEntity(E(3), 3, true, true, 20);
  EXPECT_FALSE(client.IsDynamicBody(c));
}

namespace {
int AddBody(CollisionWorld& w, Entity_Common* e, const Vector3& pos, const Vector3& half, float density) {
  int s = w.AddEntity(e, 3, true, true, density);
  CW::sShapeDesc d;
  d.type = CW::SHAPE_BOX;
  d.size[0] = half.x, d.size[1] = half.y, d.size[2] = half.z;
  w.AddShape(s, d);
  w.SetSlotPose(s, Matrix3(), pos);
  w.AddToScene(s);
  w.UpdateMassAndInertia(s);
  return s;
}
}  // namespace

TEST(CollisionBodies, DroppedBoxComesToRestOnTheFloor) {
  CollisionWorld server(true);
  server.Init();
  AddBox(server, E(1), Vector3(0, -0.5f, 0), Vector3(20, 0.5f, 20));
  int nonSolid = server.AddEntity(E(9), 1, false, false, 1);  // a non-solid static in the way: ignored
  CW::sShapeDesc d;
  d.type = CW::SHAPE_BOX;
  d.size[0] = d.size[1] = d.size[2] = 0.3f;
  server.AddShape(nonSolid, d);
  server.SetSlotPose(nonSolid, Matrix3(), Vector3(0, 1, 0));
  server.AddToScene(nonSolid);
  int box = AddBody(server, E(2), Vector3(0, 2, 0), Vector3(0.25f, 0.25f, 0.25f), 20);
  bool everMoved = false;
  int quietSteps = 0;
  for (int step = 0; step < 400; ++step) {
    server.Simulate(25);
    bool moved = false;
    for (int i = 0; i < server.GetMovedSlotCount(); ++i) moved |= server.GetMovedSlot(i) == box;
    everMoved |= moved;
    quietSteps = moved ? 0 : quietSteps + 1;
  }
  EXPECT_TRUE(everMoved);
  EXPECT_GT(quietSteps, 10);  // asleep: no longer in the moved list
  Matrix3 r;
  Vector3 p;
  server.GetSlotPose(box, r, p);
  EXPECT_NEAR(p.y, 0.25f, 5e-3f);
  EXPECT_NEAR(p.x, 0.0f, 0.05f);
  // The client's world never steps.
  CollisionWorld client(false);
  client.Init();
  int c = AddBody(client, E(3), Vector3(0, 2, 0), Vector3(0.25f, 0.25f, 0.25f), 20);
  client.Simulate(25);
  EXPECT_EQ(client.GetMovedSlotCount(), 0);
  client.GetSlotPose(c, r, p);
  EXPECT_EQ(p.y, 2.0f);
}

TEST(CollisionBodies, SmallFastBoxDoesNotPassAThinWall) {
  CollisionWorld server(true);
  server.Init();
  AddBox(server, E(1), Vector3(0, -0.5f, 0), Vector3(20, 0.5f, 20));
  AddBox(server, E(2), Vector3(3, 1, 0), Vector3(0.05f, 1, 2));  // 0.1 m thick
  int box = AddBody(server, E(3), Vector3(0, 0.5f, 0), Vector3(0.05f, 0.05f, 0.05f), 20);
  ASSERT_TRUE(server.SetVelocity(box, Vector3(80, 0, 0), Vector3()));
  for (int step = 0; step < 40; ++step) {
    server.Simulate(25);
    Matrix3 r;
    Vector3 p;
    server.GetSlotPose(box, r, p);
    ASSERT_LT(p.x, 3.0f) << step;
  }
}

TEST(CollisionBodies, ForcesAndDisabledSimulation) {
  CollisionWorld server(true);
  server.Init();
  int a = AddBody(server, E(1), Vector3(0, 10, 0), Vector3(0.5f, 0.5f, 0.5f), 1);
  int b = AddBody(server, E(2), Vector3(5, 10, 0), Vector3(0.5f, 0.5f, 0.5f), 1);
  server.SetSimulationEnabled(b, false);
  ASSERT_TRUE(server.AddForceAtPosition(a, Vector3(1000, 0, 0), Vector3(0, 10, 0)));
  server.Simulate(25);
  Vector3 lin, ang;
  server.GetVelocity(a, lin, ang);
  EXPECT_GT(lin.x, 20.0f);  // 1000 N on 1 kg for 25 ms
  Matrix3 r;
  Vector3 p;
  server.GetSlotPose(b, r, p);
  EXPECT_EQ(p.y, 10.0f);  // not simulated
  CW::sHit h;
  EXPECT_TRUE(server.Raycast(Ray(Vector3(5, 20, 0), Vector3(0, -1, 0), 20), h));  // still queried
  EXPECT_EQ(h.entity, E(2));
  Array<CW::sDebugLine> lines;
  server.GetDebugLines(lines);
  EXPECT_GT(lines.Count(), 0);
}
