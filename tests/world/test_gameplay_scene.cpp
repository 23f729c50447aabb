// The queries that look at the world, on small scenes of boxes: low cover,
// visibility, blast areas, radius queries, path crossings, breakables ahead,
// the human sweep, the impact point of a shot at covered targets and the
// point-of-interest animations.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "common/collisionworld/collisionworld.h"
#include "common/gameplay/equipment_common.h"
#include "common/gameplay/gameplay.h"
#include "common/gameplay/visibility.h"
#include "core/random.h"
#include "common/path/path.h"
#include "gameplay_fixture.h"

using gameplaytest::Catalogue;
using gameplaytest::SceneEntity;
using gameplaytest::SceneGame;

namespace {
std::set<const Entity_Common*> AsSet(Entity_Common* const* list, int32_t count) {
  return std::set<const Entity_Common*>(list, list + count);
}
}  // namespace

// ------------------------------------------------------------ low cover

TEST(GameplayScene, CoverTowardsNeedsThreeMetres) {
  Catalogue catalogue;
  SceneGame game(40, 40);
  // A planter 0.5 m in front of the point, towards +z.
  SceneEntity* planter = game.AddBox("Planter", Vector3(0.0f, 0.5f, 0.6f), Vector3(1.0f, 0.5f, 0.1f));
  game.AddBox("Crate", Vector3(3.0f, 0.5f, 0.6f), Vector3(0.5f, 0.5f, 0.1f));  // no cover flag

  Entity_Common* e = planter;
  Vector3 point(9, 9, 9);
  EXPECT_FALSE(Gameplay_FindCoverTowards(0.0f, 0.0f, 0.0f, 2.9f, &e, &point));
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(point, Vector3(9, 9, 9));
  EXPECT_FALSE(Gameplay_FindCoverTowards(0.0f, 0.0f, 0.0f, 0.0f, &e, &point));

  ASSERT_TRUE(Gameplay_FindCoverTowards(0.0f, 0.0f, 0.0f, 3.0f, &e, &point));
  EXPECT_EQ(e, planter);
  EXPECT_NEAR(point.z, 0.5f, 1e-3f);
  EXPECT_NEAR(point.y, 0.475f, 1e-3f);
  // Away from the planter, or towards a box that is no cover: nothing.
  EXPECT_FALSE(Gameplay_FindCoverTowards(0.0f, 0.0f, 0.0f, -8.0f, &e, &point));
  EXPECT_FALSE(Gameplay_FindCoverTowards(3.0f, 0.0f, 3.0f, 9.0f, &e, &point));
  EXPECT_EQ(e, nullptr);

  EXPECT_TRUE(Gameplay_IsNearCover(0.0f, 0.0f));    // 0.5 m away
  EXPECT_FALSE(Gameplay_IsNearCover(0.0f, -0.5f));  // 1 m away
  EXPECT_FALSE(Gameplay_IsNearCover(3.0f, 0.0f));   // the crate is no cover
}

TEST(GameplayScene, CoverDirectionsNextToALongWall) {
  Catalogue catalogue;
  SceneGame game(40, 40);
  // A long low wall along z whose face lies 0.5 m in +x of the point.
  game.AddBox("Low Wall", Vector3(0.6f, 0.5f, 0.0f), Vector3(0.1f, 0.5f, 6.0f));
  game.FinishGrid();
  const uint32_t mask = Gameplay_GetCoverDirections(0.0f, 0.0f);
  // 0 and +-30 degrees reach the face after 0.5 and 0.577 m; +-60 only after 1 m.
  EXPECT_EQ(mask, (1u << 0) | (1u << 1) | (1u << 11)) << std::hex << mask;
  EXPECT_EQ(Gameplay_GetCoverDirections(-3.0f, 0.0f), 0u);
  EXPECT_EQ(Gameplay_GetCoverDirections(25.0f, 0.0f), 0u);  // outside the map
  EXPECT_EQ(Gameplay_GetCoverDirections(0.0f, -21.0f), 0u);
  // The other side of the wall has it in -x (180 degrees, bit 6, and its neighbours).
  EXPECT_EQ(Gameplay_GetCoverDirections(1.2f, 0.0f), (1u << 5) | (1u << 6) | (1u << 7));
}

// ------------------------------------------------------------ visibility

TEST(GameplayScene, VisibilityTable) {
  Catalogue catalogue;
  SceneGame game(60, 60);
  SceneEntity* ahead = game.AddBox("Crate", Vector3(-2.0f, 0.5f, 5.0f), Vector3(0.3f, 0.5f, 0.3f));
  SceneEntity* near = game.AddBox("Crate", Vector3(0.0f, 0.5f, -1.0f), Vector3(0.3f, 0.3f, 0.3f));
  SceneEntity* farBehind = game.AddBox("Crate", Vector3(0.0f, 0.5f, -4.0f), Vector3(0.3f, 0.3f, 0.3f));
  // A blocker with a small crate and a large box behind it; one corner of the
  // large box shows past the blocker's edge at x = 1.
  game.AddBox("Crate", Vector3(0.0f, 1.0f, 4.0f), Vector3(1.0f, 1.0f, 0.25f));
  SceneEntity* hiddenSmall = game.AddBox("Crate", Vector3(0.4f, 0.4f, 6.0f), Vector3(0.25f, 0.4f, 0.25f));
  SceneEntity* large = game.AddBox("Crate", Vector3(1.5f, 0.5f, 8.0f), Vector3(1.0f, 0.5f, 0.5f));
  SceneEntity* wall = game.AddBox("Wall", Vector3(0.0f, 1.5f, -15.0f), Vector3(5.0f, 1.5f, 0.1f));
  SceneEntity* wallBehindCrates = game.AddBox("Wall", Vector3(0.0f, 1.5f, 12.0f), Vector3(5.0f, 1.5f, 0.1f));

  const Vector3 eye(0.0f, 1.5f, 0.0f);
  const Vector3 forward(0.0f, 0.0f, 1.0f);
  struct Case {
    const char* what;
    const Entity_Common* entity;
    Vector3 direction;
    float fov;
    bool visible;
  };
  const Case cases[] = {
      {"ahead", ahead, forward, 90.0f, true},
      {"ahead, outside a narrow view", ahead, forward, 40.0f, false},
      {"behind within 1 m", near, forward, 90.0f, true},
      {"behind at 4 m", farBehind, forward, 90.0f, false},
      {"behind at 4 m, all round", farBehind, forward, 360.0f, true},
      {"small crate behind the blocker", hiddenSmall, forward, 90.0f, false},
      {"large box by one corner", large, forward, 90.0f, true},
      {"large box, that corner outside the view", large, forward, 20.0f, false},
      {"wall behind the eye", wall, forward, 10.0f, true},
      {"wall behind the blocker", wallBehindCrates, forward, 10.0f, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Gameplay_IsEntityVisible(eye, c.direction, c.fov, c.entity), c.visible) << c.what;
  EXPECT_FALSE(Gameplay_IsEntityVisible(eye, forward, 90.0f, nullptr));
}

// ------------------------------------------------------------ blast area

TEST(GameplayScene, BlastArea) {
  Catalogue catalogue;
  SceneGame game(40, 40);
  // A charge at z = -0.5 blasting along +z from the base point at z = 0:
  // area 4 m long, 2 m either side.
  SceneEntity* sideWall = game.AddBox("Wall", Vector3(1.9f, 1.5f, 2.0f), Vector3(0.1f, 1.5f, 3.0f));
  // Reaches into the area, but its centre lies 1 m behind the base point.
  SceneEntity* behindBase = game.AddBox("Prop", Vector3(0.0f, 0.5f, -1.0f), Vector3(0.5f, 0.5f, 1.2f));
  SceneEntity* open = game.AddBox("Prop", Vector3(0.0f, 0.5f, 2.0f), Vector3(0.25f, 0.25f, 0.25f));
  SceneEntity* inner = game.AddBox("Wall", Vector3(1.0f, 1.5f, 2.5f), Vector3(0.05f, 1.5f, 1.5f));
  SceneEntity* hidden = game.AddBox("Prop", Vector3(1.5f, 0.5f, 2.5f), Vector3(0.25f, 0.25f, 0.25f));
  SceneEntity* corner = game.AddBox("Prop", Vector3(-1.8f, 0.5f, 3.6f), Vector3(0.25f, 0.25f, 0.25f));
  game.AddBox("Prop", Vector3(0.0f, 0.5f, 6.0f), Vector3(0.25f, 0.25f, 0.25f));  // beyond the area

  const Vector3 base(0.0f, 1.0f, 0.0f), dir(0.0f, 0.0f, 1.0f), side(1.0f, 0.0f, 0.0f);
  Entity_Common* out[kMaxBlastAreaEntities];
  int32_t count = -1;
  Gameplay_GetEntitiesInBox(Vector3(0.0f, 1.0f, -0.5f), base, dir, side, 2.0f, count, 4.0f, 0x1, out);
  // Walls whatever their centre; the corner prop lies outside the half ellipse.
  EXPECT_EQ(AsSet(out, count), (std::set<const Entity_Common*>{sideWall, inner, open}));
  (void)behindBase;
  (void)corner;

  // Seen from beyond the hidden prop, it lies behind the eye: taken unseen.
  Gameplay_GetEntitiesInBox(Vector3(0.0f, 1.0f, 3.0f), base, dir, side, 2.0f, count, 4.0f, 0x1, out);
  EXPECT_EQ(AsSet(out, count), (std::set<const Entity_Common*>{sideWall, inner, open, hidden}));

  // An empty area holds nothing.
  for (float l : {0.0f, -1.0f}) {
    Gameplay_GetEntitiesInBox(base, base, dir, side, 2.0f, count, l, 0x1, out);
    EXPECT_EQ(count, 0);
    Gameplay_GetEntitiesInBox(base, base, dir, side, l, count, 4.0f, 0x1, out);
    EXPECT_EQ(count, 0);
  }
}

// ------------------------------------------------------------ radius query

TEST(GameplayScene, VisibleEntitiesInRadius) {
  Catalogue catalogue;
  SceneGame game(40, 40);
  SceneEntity* floor = game.AddBox("Floor", Vector3(0.0f, -0.05f, 0.0f), Vector3(5.0f, 0.05f, 5.0f));
  SceneEntity* roof = game.AddBox("Roof", Vector3(0.0f, 3.0f, 0.0f), Vector3(5.0f, 0.05f, 5.0f));
  SceneEntity* thrower = game.AddBox("Guard", Vector3(0.5f, 1.0f, 0.0f), Vector3(0.3f, 1.0f, 0.3f));
  SceneEntity* seen = game.AddBox("Prop", Vector3(-2.0f, 0.5f, 0.0f), Vector3(0.25f, 0.25f, 0.25f));
  SceneEntity* wall = game.AddBox("Wall", Vector3(0.0f, 1.5f, 2.0f), Vector3(3.0f, 1.5f, 0.1f));
  SceneEntity* hidden = game.AddBox("Prop", Vector3(0.0f, 0.5f, 3.0f), Vector3(0.25f, 0.25f, 0.25f));
  game.AddBox("Prop", Vector3(8.0f, 0.5f, 0.0f), Vector3(0.25f, 0.25f, 0.25f));  // out of reach

  const Vector3 centre(0.0f, 0.5f, 0.0f);
  Entity_Common* out[64];
  int32_t count = -1;
  // The prop lies exactly opposite the all-round query's facing.
  for (uint32_t mask : {0x0u, 0x1u}) {
    Gameplay_GetVisibleEntitiesInRadius(centre, 4.0f, mask, thrower->collisionSlot, out, 64, count);
    EXPECT_EQ(AsSet(out, count), (std::set<const Entity_Common*>{seen, wall})) << mask;
  }
  Gameplay_GetVisibleEntitiesInRadius(centre, 4.0f, 0x1, -1, out, 64, count);
  EXPECT_EQ(AsSet(out, count), (std::set<const Entity_Common*>{seen, wall, thrower}));
  Gameplay_GetVisibleEntitiesInRadius(centre, 4.0f, 0x1, -1, out, 2, count);
  EXPECT_EQ(count, 2);
  Gameplay_GetVisibleEntitiesInRadius(centre, 0.0f, 0x1, -1, out, 64, count);
  EXPECT_EQ(count, 0);
  Gameplay_GetVisibleEntitiesInRadius(centre, -1.0f, 0x1, -1, out, 64, count);
  EXPECT_EQ(count, 0);
  (void)floor, (void)roof, (void)hidden;
}

// ------------------------------------------------------------ paths

TEST(GameplayScene, PathCrossing) {
  Catalogue catalogue;
  SceneGame game(40, 40);
  // A straight path along +x, one point every 0.5 m from x = 0 to 6.
  std::vector<Vector3> points;
  for (int i = 0; i <= 12; ++i) points.push_back(Vector3(0.5f * float(i), 0.0f, 0.0f));
  const int32_t n = int32_t(points.size());
  // Walls across the path at 1.5 m (segment 2 to 4, which starts 1 m along)
  // and at 2.5 m (segment 4 to 6, which starts 2 m along).
  SceneEntity* nearWall = game.AddBox("Wall", Vector3(1.5f, 1.5f, 0.0f), Vector3(0.1f, 1.5f, 1.0f));
  SceneEntity* farWall = game.AddBox("Wall", Vector3(2.5f, 1.5f, 0.0f), Vector3(0.1f, 1.5f, 1.0f));
  // Doors turned a quarter: their local x runs along world z.
  SceneEntity* farDoor = game.AddBox("Door", Vector3(5.5f, 1.0f, 0.0f), Vector3(0.6f, 1.0f, 0.05f), 90.0f);
  SceneEntity* sideDoor = game.AddBox("Door", Vector3(3.0f, 1.0f, 3.0f), Vector3(0.6f, 1.0f, 0.05f), 90.0f);
  SceneEntity* alongDoor = game.AddBox("Door", Vector3(1.0f, 1.0f, 0.8f), Vector3(0.6f, 1.0f, 0.05f), 0.0f);

  EXPECT_EQ(Gameplay_FindPathCrossing(points.data(), n, 0, nearWall), 2);
  EXPECT_EQ(Gameplay_FindPathCrossing(points.data(), n, 0, farWall), -1);  // starts beyond 1.6 m
  EXPECT_EQ(Gameplay_FindPathCrossing(points.data(), n, 4, farWall), 4);   // counted from the start index
  EXPECT_EQ(Gameplay_FindPathCrossing(points.data(), n, 0, farDoor), 10);  // doors at any distance
  EXPECT_EQ(Gameplay_FindPathCrossing(points.data(), n, 1, farDoor), 9);
  EXPECT_EQ(Gameplay_FindPathCrossing(points.data(), n, 0, sideDoor), -1);
  EXPECT_EQ(Gameplay_FindPathCrossing(points.data(), n, 0, alongDoor), -1);
  EXPECT_EQ(Gameplay_FindPathCrossing(points.data(), n, 12, farDoor), -1);
  EXPECT_EQ(Gameplay_FindPathCrossing(points.data(), n, 0, nullptr), -1);

  // Repeated points make zero-length segments: passed over, not counted.
  std::vector<Vector3> stutter = {points[0], points[0], points[0], points[0],
                                  points[2], points[2], points[4]};
  EXPECT_EQ(Gameplay_FindPathCrossing(stutter.data(), int32_t(stutter.size()), 0, nearWall), 4);
}

TEST(GameplayScene, BacktrackNearEntity) {
  Catalogue catalogue;
  SceneGame game(40, 40);
  sPath path;
  for (int i = 0; i <= 6; ++i) path.AddPoint(Vector3(0.5f * float(i), 0.0f, 0.25f));
  SceneEntity* door = game.AddBox("Door", Vector3(3.0f, 1.0f, 0.0f), Vector3(0.6f, 1.0f, 0.05f), 90.0f);
  // The door's footprint spans x 2.95 to 3.05: points 6 (3.0, inside), 5
  // (2.5, 0.45 m) and 4 (2.0, 0.95 m).
  int32_t index = 6;
  Vector3 out(0.0f, 7.0f, 0.0f);
  Gameplay_BacktrackPathNearEntity(path, door->GetId(), index, out);
  EXPECT_EQ(index, 5);
  EXPECT_FLOAT_EQ(out.x, 2.5f);
  EXPECT_FLOAT_EQ(out.y, 7.0f);
  EXPECT_FLOAT_EQ(out.z, 0.25f);

  // Not before the walker's current point.
  path.currentIndex = 6;
  index = 6;
  Gameplay_BacktrackPathNearEntity(path, door->GetId(), index, out);
  EXPECT_EQ(index, 6);
  EXPECT_FLOAT_EQ(out.x, 3.0f);

  // A point already too far keeps the index; an unknown entity changes nothing.
  path.currentIndex = 0;
  index = 2;
  Gameplay_BacktrackPathNearEntity(path, door->GetId(), index, out);
  EXPECT_EQ(index, 2);
  index = 6;
  Gameplay_BacktrackPathNearEntity(path, 4000, index, out);
  EXPECT_EQ(index, 6);
  index = 50;  // past the end: from the last point
  Gameplay_BacktrackPathNearEntity(path, door->GetId(), index, out);
  EXPECT_EQ(index, 5);
  sPath empty;
  index = 3;
  Gameplay_BacktrackPathNearEntity(empty, door->GetId(), index, out);
  EXPECT_EQ(index, 3);
}

TEST(GameplayScene, SmallBreakableAhead) {
  Catalogue catalogue;
  SceneGame game(40, 40);
  SceneEntity* self = game.AddBox("Guard", Vector3(0.0f, 1.0f, 0.0f), Vector3(0.3f, 1.0f, 0.3f));
  game.AddBox("Crate", Vector3(0.6f, 1.5f, 0.0f), Vector3(0.05f, 0.5f, 0.5f));  // not breakable
  SceneEntity* glass = game.AddBox("Glass Wall", Vector3(0.8f, 1.5f, 0.0f), Vector3(0.05f, 0.5f, 2.0f));
  SceneEntity* window = game.AddBox("Window", Vector3(1.2f, 1.5f, 0.0f), Vector3(0.05f, 0.5f, 0.6f));
  // The glass wall (0.4 m2) is the nearer small breakable.
  EXPECT_EQ(Gameplay_FindSmallBreakableAhead(self->collisionSlot, 0.0f, 0.0f, 1.0f, 0.0f), glass);
  EXPECT_EQ(Gameplay_FindSmallBreakableAhead(self->collisionSlot, 1.0f, 0.0f, 1.0f, 0.0f), window);

  SceneEntity* wide = game.AddBox("Glass Wall", Vector3(0.0f, 1.5f, 0.8f), Vector3(1.0f, 0.5f, 0.05f));
  (void)wide;  // 2 x 0.1 = 0.2 m2: small too
  SceneEntity* big = game.AddBox("Window", Vector3(0.0f, 1.5f, -0.8f), Vector3(1.0f, 0.5f, 0.5f));
  (void)big;                                                                      // 1 m2: too big
  game.AddBox("Window", Vector3(-3.0f, 1.5f, 0.0f), Vector3(0.05f, 0.5f, 0.5f));  // 3 m away
  EXPECT_EQ(Gameplay_FindSmallBreakableAhead(self->collisionSlot, 0.0f, 0.0f, 0.0f, -1.0f), nullptr);
  EXPECT_EQ(Gameplay_FindSmallBreakableAhead(self->collisionSlot, 0.0f, 0.0f, -1.0f, 0.0f), nullptr);
  EXPECT_EQ(Gameplay_FindSmallBreakableAhead(self->collisionSlot, 0.0f, 0.0f, 0.0f, 0.0f), nullptr);
  EXPECT_EQ(Gameplay_FindSmallBreakableAhead(-1, 0.0f, 0.0f, 0.0f, 3.0f), wide);  // direction of any length
}

TEST(GameplayScene, HumanSweepStandsUpright) {
  Catalogue catalogue;
  SceneGame game(40, 40);
  CollisionWorld::sSweep sweep;
  Gameplay_InitHumanSweep(sweep, 1.0f, 2.0f, 1.0f, 2.0f);
  EXPECT_EQ(sweep.direction, Vector3());  // both points the same
  EXPECT_EQ(sweep.distance, 0.0f);

  Gameplay_InitHumanSweep(sweep, 0.0f, 0.0f, 4.0f, 0.0f);
  EXPECT_EQ(sweep.flagsMask, 0x4u);
  EXPECT_EQ(sweep.ignoredSlot, -1);
  EXPECT_FLOAT_EQ(sweep.distance, 4.0f);
  EXPECT_EQ(sweep.direction, Vector3(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(sweep.position, Vector3(0.0f, 2.0f, 0.0f));

  // A beam overhead at 3.8 to 4.2 m is in the way of a standing capsule
  // (it reaches 4.46 m) but not of a lying one; a wall that does not block
  // movement is never hit.
  game.AddBox("Prop", Vector3(2.0f, 1.0f, 0.0f), Vector3(0.1f, 1.0f, 2.0f));
  SceneEntity* beam = game.AddBox("Low Wall", Vector3(2.0f, 4.0f, 0.0f), Vector3(0.1f, 0.2f, 2.0f));
  CollisionWorld::sSweepHit hit;
  ASSERT_TRUE(g_CurrentGame->collisionWorld->Sweep(sweep, hit));
  EXPECT_EQ(hit.entity, beam);
  EXPECT_NEAR(hit.distance, 2.0f - 0.1f - 0.46f, 0.02f);
  sweep.rotation.SetIdentity();
  EXPECT_FALSE(g_CurrentGame->collisionWorld->Sweep(sweep, hit));
}

// ------------------------------------------------------------ equipment against the scene

TEST(GameplayScene, CoverImpactPoint) {
  Catalogue catalogue;
  SceneGame game(40, 40);
  Random_Seed(7);
  // The target at the origin behind a planter (top at 1 m) facing the
  // shooter 10 m away in +z; a guard stands in the line of fire.
  SceneEntity* planter = game.AddBox("Planter", Vector3(0.0f, 0.5f, 0.6f), Vector3(1.0f, 0.5f, 0.1f));
  game.AddBox("Guard", Vector3(0.0f, 1.0f, 5.0f), Vector3(0.3f, 1.0f, 0.3f));
  const Vector3 shooter(0.0f, 1.5f, 10.0f);
  for (int i = 0; i < 20; ++i) {
    Vector3 impact, normal;
    ASSERT_EQ(FindCoverImpactPoint(0.0f, 0.0f, shooter, impact, normal), planter);
    // The planter's front face (z = 0.7) near the aim height 0.8, within
    // the jitter of 0.25 m, moved 0.05 m off the face.
    EXPECT_NEAR(impact.z, 0.75f, 1e-3f);
    EXPECT_LE(std::fabs(impact.x), 0.26f);
    EXPECT_NEAR(impact.y, 0.8f, 0.02f);
    EXPECT_NEAR(normal.z, 1.0f, 1e-3f);
  }
  // Too close for cover: nothing, outputs untouched.
  Vector3 impact(5, 5, 5), normal(6, 6, 6);
  EXPECT_EQ(FindCoverImpactPoint(0.0f, 0.0f, Vector3(0.0f, 1.5f, 2.9f), impact, normal), nullptr);
  EXPECT_EQ(impact, Vector3(5, 5, 5));
  EXPECT_EQ(normal, Vector3(6, 6, 6));
}

TEST(GameplayScene, ChargePlacementOffset) {
  Catalogue catalogue;
  SceneGame game(40, 40);
  // A turned door: its depth is its own z extent, not the world one.
  SceneEntity* door = game.AddBox("Door", Vector3(0.0f, 1.0f, 0.0f), Vector3(0.6f, 1.0f, 0.05f), 90.0f);
  SceneEntity* wall = game.AddBox("Wall", Vector3(4.0f, 1.5f, 0.0f), Vector3(0.15f, 1.5f, 2.0f));
  SceneEntity* crate = game.AddBox("Crate", Vector3(-4.0f, 0.5f, 0.0f), Vector3(0.5f, 0.5f, 0.5f));
  EXPECT_NEAR(GetChargePlacementOffset(door), 0.15f, 1e-6f);
  EXPECT_NEAR(GetChargePlacementOffset(wall), 0.35f, 1e-6f);  // widthMeters 0.3
  EXPECT_FLOAT_EQ(GetChargePlacementOffset(crate), 0.255f);
  EXPECT_FLOAT_EQ(GetChargePlacementOffset(nullptr), 0.255f);
}

// ------------------------------------------------------------ points of interest

TEST(GameplayScene, POIAnimations) {
  Catalogue catalogue;
  SceneGame game(40, 40);
  const int32_t phone = int32_t(game.AddBox("Phone", Vector3(), Vector3(0.2f, 0.2f, 0.2f))->GetId());
  const int32_t shelf = int32_t(game.AddBox("Shelf", Vector3(2, 0, 0), Vector3(0.2f, 0.2f, 0.2f))->GetId());
  const int32_t crate = int32_t(game.AddBox("Crate", Vector3(4, 0, 0), Vector3(0.2f, 0.2f, 0.2f))->GetId());
  auto text = [](const char* s) { return std::string(s ? s : "(null)"); };
  EXPECT_EQ(text(Gameplay_GetPOIAnimation(phone, 0)), "phone_in");
  EXPECT_EQ(text(Gameplay_GetPOIAnimation(phone, 1)), "phone_loop");
  EXPECT_EQ(text(Gameplay_GetPOIAnimation(phone, 2)), "phone_out");
  EXPECT_EQ(text(Gameplay_GetPOIAnimation(phone, 3)), "(null)");
  EXPECT_EQ(text(Gameplay_GetPOIAnimation(shelf, 0)), "shelf_in");
  EXPECT_EQ(text(Gameplay_GetPOIAnimation(shelf, 2)), "(null)");
  EXPECT_EQ(text(Gameplay_GetPOIAnimation(crate, 0)), "(null)");
  EXPECT_EQ(text(Gameplay_GetPOIAnimation(-1, 0)), "(null)");

  // Without a loop handle phase 1 draws one of six interactions.
  Random_Seed(3);
  std::set<std::string> drawn;
  for (int i = 0; i < 200; ++i)
    for (int32_t id : {shelf, crate, -1, 4000}) drawn.insert(text(Gameplay_GetPOIAnimation(id, 1)));
  EXPECT_EQ(drawn, (std::set<std::string>{"interact1", "interact2", "interact3", "interact4", "interact5",
                                          "interact6"}));
}

// ------------------------------------------------------------ entity helpers

TEST(GameplayScene, BoundsCentreAndCollisionShapeReset) {
  Catalogue catalogue;
  SceneGame game(40, 40);
  SceneEntity* e = game.AddBox("Crate", Vector3(1.0f, 2.0f, 3.0f), Vector3(0.5f, 1.0f, 2.0f), 90.0f);
  const Vector3 c = e->GetBoundsCenter();
  EXPECT_NEAR(c.x, 1.0f, 1e-5f);
  EXPECT_NEAR(c.y, 2.0f, 1e-5f);
  EXPECT_NEAR(c.z, 3.0f, 1e-5f);

  // A hull and a mesh own their arrays: the reset frees both (the leak
  // checker watches), and one default shape remains.
  for (uint32_t kind : {uint32_t(CollisionShape::KIND_HULL), uint32_t(CollisionShape::KIND_MESH)}) {
    CollisionShape s;
    s.kind = kind;
    s.hull.points = new Vector3[4];
    s.hull.indices = new uint16_t[6];
    s.hull.polygons = new sHullPolygon[2];
    s.hull.pointCount = 4, s.hull.indexCount = 6, s.hull.polygonCount = 2;
    e->shapes.Add(s);
  }
  e->ResetCollisionShapes();
  ASSERT_EQ(e->shapes.Count(), 1);
  const CollisionShape& d = e->shapes[0];
  EXPECT_EQ(d.kind, 0u);
  EXPECT_EQ(d.radius, 0.0f);
  EXPECT_EQ(d.halfExtents, Vector3());
  EXPECT_EQ(d.hull.points, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d.transform[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;
  e->ResetCollisionShapes();  // again: nothing to free twice
  EXPECT_EQ(e->shapes.Count(), 1);
}
