// Collision helpers: the thrown-object filter and step, debris, volumes and
// ground outlines.
#include "common/collisionworld/collisionhelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "collision_fixture.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/game_common/game_common.h"

using namespace coltest;
using CW = CollisionWorld;

namespace {

// An entity as the helpers see it.
struct FakeEntity {
  Entity_Template* tmpl = nullptr;
  int slot = -1;
  bool hidden = false;
  Entity_Common* Ptr() { return reinterpret_cast<Entity_Common*>(this); }
};

void FakeInfo(Entity_Common* e, sCollisionEntityInfo& out) {
  const auto* f = reinterpret_cast<const FakeEntity*>(e);
  out.entityTemplate = f->tmpl;
  out.collisionSlot = f->slot;
  out.hidden = f->hidden;
}

class HelperGame : public GameCommon {
 public:
  void Update(uint64_t) override {}
  BitPacker* Net_QueueMessage(bool, int32_t, uint32_t, void*, int32_t) override { return nullptr; }
  void Net_OnRawMessageReceived(uint64_t, const void*, int32_t) override {}
};

Human_Template* MakeHuman(eHumanType type) {
  auto* t = new Human_Template;
  t->type = type;
  return t;
}

void ExpectNearVec(const Vector3& a, const Vector3& b, float tol = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

float SignedArea(const Vector2* p, int n) {
  float a = 0;
  for (int i = 0; i < n; ++i) a += p[i].x * p[(i + 1) % n].y - p[(i + 1) % n].x * p[i].y;
  return a * 0.5f;
}

class HelperTest : public ::testing::Test {
 protected:
  HelperGame game;
  Human_Template* trooper = MakeHuman(HUMAN_GOODGUY);
  Human_Template* suspect = MakeHuman(HUMAN_BADGUY);
  Human_Template* hostage = MakeHuman(HUMAN_HOSTAGE);
  Roof_Template roof;
  Floor_Template floor;
  Entity_Template basic;

  void SetUp() override {
    game.collisionWorld = new CollisionWorld(false);
    game.collisionWorld->Init();
    g_CurrentGame = &game;
    Collision_SetEntityInfoFn(FakeInfo);
  }
  void TearDown() override {
    Collision_SetEntityInfoFn(nullptr);
    g_CurrentGame = nullptr;
    delete trooper;
    delete suspect;
    delete hostage;
  }
  CollisionWorld& World() { return *game.collisionWorld; }
  // Places an entity as a box and gives it its slot.
  void Place(FakeEntity& e, const Vector3& pos, const Vector3& half, uint32_t flags) {
    e.slot = AddBox(World(), e.Ptr(), pos, half, flags);
    ASSERT_GE(e.slot, 0);
  }
};

}  // namespace

TEST_F(HelperTest, ProjectileFilterTable) {
  FakeEntity t1{trooper}, t2{trooper}, s1{suspect}, s2{suspect}, h{hostage}, r{&roof}, f{&floor}, w{&basic};
  FakeEntity hiddenWall{&basic, -1, true}, hiddenSuspect{suspect, -1, true};
  struct Case {
    FakeEntity* thrower;
    FakeEntity* hit;
    uint32_t flags;
    int expected;
  } cases[] = {
      {&t1, &t2, 3, 0},         {&t1, &h, 3, 0},
      {&t1, &s1, 3, 2},         {&t1, &s1, 1, 1},
      {&s1, &s2, 3, 0},         {&s1, &h, 3, 2},
      {&h, &t1, 3, 2},          {&t1, &r, 3, 0},
      {&t1, &f, 1, 2},          {nullptr, &f, 0, 2},
      {&t1, &w, 3, 2},          {&t1, &w, 1, 1},
      {&t1, &hiddenWall, 3, 0}, {&t1, &hiddenSuspect, 3, 0},
      {nullptr, &t1, 3, 2},     {&t1, &w, 8, 1},
  };
  int i = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(Collision_ProjectileFilter(c.hit->Ptr(), c.flags, c.thrower ? c.thrower->Ptr() : nullptr),
              c.expected)
        << "case " << i++;
  }
}

TEST_F(HelperTest, ProjectileStepTable) {
  FakeEntity throwerT{trooper}, throwerS{suspect};
  Place(throwerT, Vector3(0, 1, 0), Vector3(0.3f, 1, 0.3f), 3);
  // Lane z = 0: another trooper, a hostage, then a wall.
  FakeEntity mate{trooper}, hostageE{hostage}, wall{&basic};
  Place(mate, Vector3(2, 1, 0), Vector3(0.3f, 1, 0.3f), 3);
  Place(hostageE, Vector3(3, 1, 0), Vector3(0.3f, 1, 0.3f), 3);
  Place(wall, Vector3(5, 1, 0), Vector3(0.1f, 2, 2), 3);
  // Lane z = 10: a suspect throws past another suspect at a vision-blocking wall.
  FakeEntity other{suspect}, glass{&basic};
  Place(other, Vector3(2, 1, 10), Vector3(0.3f, 1, 0.3f), 3);
  Place(glass, Vector3(5, 1, 10), Vector3(0.1f, 2, 2), 11);
  // Lane z = 20: only a non-solid entity.
  FakeEntity bush{&basic};
  Place(bush, Vector3(2, 1, 20), Vector3(0.3f, 1, 0.3f), 1);
  // Lane z = 30: a floor without the stop bits.
  FakeEntity ground{&floor};
  Place(ground, Vector3(0, -0.05f, 30), Vector3(3, 0.05f, 3), 1);
  // Lane z = 40: a roof in the way.
  FakeEntity top{&roof};
  Place(top, Vector3(2, 1, 40), Vector3(0.3f, 2, 2), 3);

  const float cos84 = 1.0f / std::sqrt(101.0f);  // the floor lane's flat share
  struct Case {
    const char* name;
    FakeEntity* thrower;
    Vector3 from, velocity;
    uint32_t stop;
    FakeEntity* hit;
    float moved;
    Vector3 position, outVelocity;
  } cases[] = {
      {"trooper's grenade passes troopers and hostages", &throwerT, Vector3(0, 1, 0), Vector3(40, 0, 0), 2,
       &wall, 4.9f - 0.025f - 0.1f, Vector3(4.775f, 1, 0), Vector3(-8, 0, 0)},
      {"suspect's grenade passes suspects", &throwerS, Vector3(0, 1, 10), Vector3(40, 0, 0), 2, &glass,
       4.775f, Vector3(4.775f, 1, 10), Vector3(-8, 0, 0)},
      {"the preview stops only on solid and vision", &throwerT, Vector3(0, 1, 0), Vector3(40, 0, 0), 10,
       &wall, 8.0f, Vector3(8, 1, 0), Vector3(40, 0, 0)},
      {"the preview stops at glass", &throwerS, Vector3(0, 1, 10), Vector3(40, 0, 0), 10, &glass, 4.775f,
       Vector3(4.775f, 1, 10), Vector3(-8, 0, 0)},
      {"grazing a non-solid entity: full step, named", &throwerT, Vector3(0, 1, 20), Vector3(40, 0, 0), 2,
       &bush, 8.0f, Vector3(8, 1, 20), Vector3(40, 0, 0)},
      {"a floor without the stop bits keeps the velocity", &throwerT, Vector3(0, 1, 30), Vector3(1, -10, 0),
       2, &ground, 0, Vector3(), Vector3(1, -10, 0)},
      {"roofs are ignored", &throwerT, Vector3(0, 1, 40), Vector3(40, 0, 0), 2, nullptr, 8.0f,
       Vector3(8, 1, 40), Vector3(40, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vector3 pos, vel;
    Entity_Common* hit = reinterpret_cast<Entity_Common*>(1);
    float moved = Collision_StepProjectile(200, c.thrower->Ptr(), c.thrower->slot, c.from, c.velocity, 0.0f,
                                           pos, vel, hit, c.stop);
    EXPECT_EQ(hit, c.hit ? c.hit->Ptr() : nullptr);
    ExpectNearVec(vel, c.outVelocity);
    if (c.hit == &ground) {
      // 0.025 m plus 0.1 x (1 - |dir y|) before the floor along the path.
      Vector3 dir = Vector3::Normalized(c.velocity);
      float toFloor = 1.0f / -dir.y;
      float d = toFloor - 0.025f - (1.0f - std::fabs(dir.y)) * 0.1f;
      EXPECT_NEAR(moved, d, 1e-4f);
      EXPECT_NEAR(pos.y, 1.0f + dir.y * d, 1e-4f);
      EXPECT_GT(pos.y, 0.0f);
      EXPECT_NEAR(dir.x, cos84, 1e-6f);
    } else {
      EXPECT_NEAR(moved, c.moved, 1e-4f);
      ExpectNearVec(pos, c.position);
    }
  }
  // Gravity acts on the velocity at once.
  Vector3 pos, vel;
  Entity_Common* hit;
  Collision_StepProjectile(100, nullptr, -1, Vector3(0, 50, -20), Vector3(0, 0, 1), 2.0f, pos, vel, hit, 2);
  EXPECT_NEAR(vel.y, -2 * 9.81f * 0.1f, 1e-5f);
  // At rest without gravity: no ray, no error.
  LogCapture log;
  EXPECT_EQ(
      Collision_StepProjectile(100, nullptr, -1, Vector3(0, 50, -20), Vector3(), 0.0f, pos, vel, hit, 2),
      0.0f);
  EXPECT_EQ(log.Count("[PhysX]"), 0);
}

TEST_F(HelperTest, DebrisSteps) {
  FakeEntity box{&basic}, ground{&basic};
  Place(box, Vector3(0, 1, 0), Vector3(0.5f, 0.5f, 0.5f), 3);
  Place(ground, Vector3(0, -0.5f, 10), Vector3(3, 0.5f, 3), 3);
  Vector3 pos, vel;
  // Starting inside a solid: the full step, no bounce.
  Collision_StepDebris(50, Vector3(0, 1, 0), Vector3(0, -5, 0), pos, vel);
  EXPECT_NEAR(vel.y, -5 - 9.81f * 0.05f, 1e-5f);
  EXPECT_NEAR(pos.y, 1 + vel.y * 0.05f, 1e-5f);
  // Onto the ground: reflected at a fifth, placed 0.025 m before it.
  Collision_StepDebris(50, Vector3(0, 0.1f, 10), Vector3(0, -5, 0), pos, vel);
  EXPECT_NEAR(vel.y, (5 + 9.81f * 0.05f) * 0.2f, 1e-4f);
  EXPECT_NEAR(pos.y, 0.025f, 1e-4f);
  // In the air: gravity builds up step after step.
  Vector3 p(0, 20, 30), v(0, 0, 0);
  for (int i = 0; i < 10; ++i) Collision_StepDebris(100, p, v, p, v);
  EXPECT_NEAR(v.y, -9.81f, 1e-4f);
}

TEST(CollisionVolumes, Table) {
  BoxHull boxHull(Vector3(1, 2, 0.5f), Vector3(3, 3, 3));
  struct Case {
    uint32_t kind;
    float radius, halfHeight;
    Vector3 half;
    bool hull;
    float expected;
  } cases[] = {
      {CollisionShape::KIND_SPHERE, 1, 0, Vector3(), false, 4.1887903f},
      {CollisionShape::KIND_BOX, 0, 0, Vector3(1, 2, 3), false, 48},
      {CollisionShape::KIND_CAPSULE, 1, 2, Vector3(), false, 3.14159265f * (4 + 4.0f / 3.0f)},
      {CollisionShape::KIND_HULL, 0, 0, Vector3(), true, 8},
      {CollisionShape::KIND_MESH, 1, 1, Vector3(1, 1, 1), true, 0},
      {7, 1, 1, Vector3(1, 1, 1), false, 0},
  };
  for (const Case& c : cases) {
    CollisionShape s;
    s.kind = c.kind;
    s.radius = c.radius;
    s.halfHeight = c.halfHeight;
    s.halfExtents = c.half;
    if (c.hull) s.hull = boxHull.hull;
    EXPECT_NEAR(CollisionShape::GetVolume(s), c.expected, 1e-4f) << c.kind;
  }
}

TEST(CollisionOutlines, Circles) {
  struct Case {
    float radius, margin;
    int max, count;
  } cases[] = {{0.9f, 0, 64, 12},    {1.5f, 0, 64, 24}, {2.0f, 0, 64, 36},
               {0.9f, 0.2f, 64, 24}, {0.9f, 0, 8, 8},   {0.9f, 0, 0, 0}};
  for (const Case& c : cases) {
    Vector2 pts[64];
    int n = -1;
    GetProjectionOutline_Circle(Vector3(5, 9, -2), c.radius, c.margin, pts, c.max, n);
    ASSERT_EQ(n, c.count) << c.radius;
    float r = c.radius + c.margin;
    for (int k = 0; k < n; ++k) {
      float a = float(k * (360 / n)) * 3.14159265f / 180.0f;
      EXPECT_NEAR(pts[k].x, 5 + r * std::cos(a), 1e-5f);
      EXPECT_NEAR(pts[k].y, -2 + r * std::sin(a), 1e-5f);
    }
    if (n) {
      EXPECT_GT(SignedArea(pts, n), 0);
    }
  }
}

TEST(CollisionOutlines, Boxes) {
  Matrix4 world;
  world.SetFromEulerAngles(0, 90, 0);
  world.m[3] = 10, world.m[11] = 5;
  Vector2 pts[64];
  int n = 0;
  // Upright (turned about y only): a rectangle grown by the margin, 4 points.
  GetProjectionOutline_Box(Vector3(1, 0.5f, 2), world, pts, 64, n, 0.1f);
  ASSERT_EQ(n, 4);
  EXPECT_GT(SignedArea(pts, n), 0);
  EXPECT_NEAR(SignedArea(pts, n), 2.2f * 4.2f, 1e-3f);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(std::fabs(pts[i].x - 10), 2.1f, 1e-4f);  // z extent turned onto x
    EXPECT_NEAR(std::fabs(pts[i].y - 5), 1.1f, 1e-4f);
  }
  // Upside down by turning 180 about x and z: still upright, still counter-clockwise.
  Matrix4 flipped;
  flipped.SetFromEulerAngles(180, 0, 180);
  GetProjectionOutline_Box(Vector3(1, 0.5f, 2), flipped, pts, 64, n, 0);
  ASSERT_EQ(n, 4);
  EXPECT_GT(SignedArea(pts, n), 0);
  // Tilted 30 degrees about x: the silhouette, corners of the edge between
  // the two up-facing faces included (6), doubled and bevelled under a margin.
  Matrix4 tilted;
  tilted.SetFromEulerAngles(30, 0, 0);
  GetProjectionOutline_Box(Vector3(1, 0.5f, 2), tilted, pts, 64, n, 0);
  ASSERT_EQ(n, 6);
  EXPECT_GT(SignedArea(pts, n), 0);
  float zMax = 2 * std::cos(0.5235988f) + 0.5f * std::sin(0.5235988f);
  float hiZ = -1e9f, hiX = -1e9f;
  for (int i = 0; i < n; ++i) hiZ = std::max(hiZ, pts[i].y), hiX = std::max(hiX, pts[i].x);
  EXPECT_NEAR(hiZ, zMax, 1e-4f);
  EXPECT_NEAR(hiX, 1.0f, 1e-5f);
  EXPECT_NEAR(pts[0].x, 1.0f, 1e-5f);  // starts at the largest x
  GetProjectionOutline_Box(Vector3(1, 0.5f, 2), tilted, pts, 64, n, 0.1f);
  ASSERT_EQ(n, 12);
  EXPECT_GT(SignedArea(pts, n), 0);
  hiZ = -1e9f, hiX = -1e9f;
  for (int i = 0; i < n; ++i) hiZ = std::max(hiZ, pts[i].y), hiX = std::max(hiX, pts[i].x);
  EXPECT_NEAR(hiZ, zMax + 0.1f, 1e-4f);
  EXPECT_NEAR(hiX, 1.1f, 1e-4f);
  // Bevel: the two copies of a corner have moved apart.
  bool bevelled = false;
  for (int i = 0; i < n; i += 2) bevelled |= (pts[i] - pts[i + 1]).Length() > 0.05f;
  EXPECT_TRUE(bevelled);
}

TEST(CollisionOutlines, HullsAndShapes) {
  BoxHull box(Vector3(1, 1, 1));
  Matrix4 identity;
  Vector2 pts[64];
  int n = 0;
  // One face up: its corners in reverse order, counter-clockwise.
  EXPECT_EQ(GetProjectionOutline(box.hull, identity, pts, 64, n, 0), 4);
  EXPECT_GT(SignedArea(pts, n), 0);
  EXPECT_NEAR(SignedArea(pts, n), 4.0f, 1e-5f);
  // No face up: -1 and nothing written.
  CW::sConvexHull sides = box.hull;
  sHullPolygon polys[5];
  int k = 0;
  for (int f = 0; f < 6; ++f)
    if (f != 3) polys[k++] = box.polygons[f];  // all but +y
  sides.polygons = polys;
  sides.polygonCount = 5;
  EXPECT_EQ(GetProjectionOutline(sides, identity, pts, 64, n, 0), -1);
  EXPECT_EQ(n, 0);
  // Too little room: the warning line, and what fitted.
  Matrix4 tilted;
  tilted.SetFromEulerAngles(20, 0, 35);
  {
    LogCapture log;
    GetProjectionOutline(box.hull, tilted, pts, 3, n, 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(
        log.Count("[Warning] GetProjectionOutline, numOutlineVerts >= numVertices OR numOutlineVerts >= "
                  "maxOutlineVerts \n"),
        1);
  }
  // Shapes: sphere, standing, short and long lying capsules, hull under an entity transform.
  Matrix4 entity;
  entity.SetTranslationXYZ(4, 0, 4);
  struct Case {
    uint32_t kind;
    float radius, halfHeight;
    float rollDegrees;  // about z: 90 stands a capsule up
    int count;
  } cases[] = {
      {CollisionShape::KIND_SPHERE, 0.5f, 0, 0, 12},     {CollisionShape::KIND_CAPSULE, 0.3f, 1, 90, 12},
      {CollisionShape::KIND_CAPSULE, 0.8f, 0.3f, 0, 24}, {CollisionShape::KIND_CAPSULE, 0.3f, 1, 0, 4},
      {CollisionShape::KIND_MESH, 0.3f, 1, 0, 0},
  };
  for (const Case& c : cases) {
    CollisionShape s;
    s.kind = c.kind;
    s.radius = c.radius;
    s.halfHeight = c.halfHeight;
    s.transform.SetFromEulerAngles(0, 0, c.rollDegrees);
    CollisionShape::GetProjectionOutline(s, entity, pts, 64, n, 0);
    EXPECT_EQ(n, c.count) << c.kind << " " << c.radius;
    if (n) {
      EXPECT_GT(SignedArea(pts, n), 0);
    }
    if (c.count == 4) {  // the long capsule as a box of (r + h, r)
      EXPECT_NEAR(SignedArea(pts, n), 2.6f * 0.6f, 1e-4f);
    }
  }
  CollisionShape hullShape;
  hullShape.kind = CollisionShape::KIND_HULL;
  hullShape.hull = box.hull;
  CollisionShape::GetProjectionOutline(hullShape, entity, pts, 64, n, 0.126f);
  EXPECT_EQ(n, 8);
  EXPECT_GT(SignedArea(pts, n), 4.0f);
}
