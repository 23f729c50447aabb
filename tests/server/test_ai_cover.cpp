// Cover points around usable cover on a real map, their search, and the
// places NPCs pick to fight from: firing positions and free spots.
#include "human_test_support.h"

#include <cmath>

#include "common/collisionworld/collisionworld.h"
#include "core/globals.h"
#include "server/ai/ai_brain.h"
#include "server/ai/coverpoints.h"

using hutest::At;

namespace {

// A 1 m crate that hides (tall enough and blocking sight), a low one that
// does not block sight, a 0.5 m bench, a 3 m post, the squad's sniper marker
// and a plain NPC.
const char* kCoverTemplates = R"(<Entities>
  <Entity name="CV Crate" type="BasicEntity">
    <PhysicalParams blocksMovement="true" blocksVision="true" usableCover="true"/>
    <RenderObject3D model="data/models/cv/crate.cvm"/>
  </Entity>
  <Entity name="CV Low" type="BasicEntity">
    <PhysicalParams blocksMovement="true" usableCover="true"/>
    <RenderObject3D model="data/models/cv/crate.cvm"/>
  </Entity>
  <Entity name="CV Bench" type="BasicEntity">
    <PhysicalParams blocksMovement="true" usableCover="true"/>
    <RenderObject3D model="data/models/cv/bench.cvm"/>
  </Entity>
  <Entity name="CV Post" type="BasicEntity">
    <PhysicalParams blocksMovement="true" blocksVision="true"/>
    <RenderObject3D model="data/models/cv/post.cvm"/>
  </Entity>
  <Entity name="CV Sniper" type="SniperPosition"/>
  <Entity name="CV Npc" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <Human type="BadGuy"><Brain startingBehavior="HTGuard"/></Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
</Entities>)";

std::string Rotated(const char* tmpl, int id, float x, float z, float degrees) {
  const float a = degrees * float(M_PI) / 180.0f, c = std::cos(a), s = std::sin(a);
  char buffer[256];
  snprintf(buffer, sizeof(buffer),
           "<Entity template=\"%s\" id=\"%d\" pos=\"%g 0 %g\" rot=\"%g 0 %g 0 1 0 %g 0 %g\"/>", tmpl, id, x,
           z, c, s, -s, c);
  return buffer;
}

class AICover : public hutest::HumanWorld {
 protected:
  void SetUp() override {
    HumanWorld::SetUp();
    hutest::WriteModel(
        "data/models/cv/crate.cvm",
        "mesh \"crate\"\nbox at 0 0.5 0 half 0.5 0.5 0.5\nshape box at 0 0.5 0 half 0.5 0.5 0.5\n");
    hutest::WriteModel(
        "data/models/cv/bench.cvm",
        "mesh \"bench\"\nbox at 0 0.25 0 half 1 0.25 0.3\nshape box at 0 0.25 0 half 1 0.25 0.3\n");
    hutest::WriteModel(
        "data/models/cv/post.cvm",
        "mesh \"post\"\nbox at 0 1.5 0 half 0.5 1.5 0.5\nshape box at 0 1.5 0 half 0.5 1.5 0.5\n");
  }
  void StartCover(const std::string& entities) {
    templates.LoadText(kCoverTemplates);
    Start(entities);
  }
  static CoverPoints& Store() { return CoverPoints::Global(); }
  int PointsOf(uint32_t owner) {
    int n = 0;
    for (int32_t i = 0; i < Store().count; ++i) n += Store().owners[i] == owner;
    return n;
  }
};

TEST_F(AICover, PointsRingTheOutlinesOfUsableCover) {
  // A crate turned 30 degrees: points all round it, every one outside it.
  StartCover(Rotated("CV Crate", 20, 2, 2, 30.0f) + At("CV Npc", 5, -8, -8));
  ASSERT_GE(PointsOf(20), 8);
  Entity_Common* crate = server->GetEntity(20);
  Matrix3 r;
  crate->GetRotation(r);
  for (int32_t i = 0; i < Store().count; ++i) {
    const Vector2 p = Store().points[i];
    const Vector3 d(p.x - 2.0f, 0.0f, p.y - 2.0f);
    // Into the crate's frame (the rotation's columns are its axes).
    const float lx = d.x * r[0] + d.z * r[6], lz = d.x * r[2] + d.z * r[8];
    EXPECT_GT(std::fmax(std::fabs(lx), std::fabs(lz)), 0.5f + 0.3f) << i;
    EXPECT_LT(std::fmax(std::fabs(lx), std::fabs(lz)), 0.5f + 0.6f) << i;
  }
}

// A placement of huge rotation numbers loads as no rotation: the map load
// walks an ordinary ring of points instead of one for ever.
TEST_F(AICover, AHugeRotationLoadsAsNone) {
  StartCover(std::string("<Entity template=\"CV Crate\" id=\"20\" pos=\"2 0 2\" ") +
             "rot=\"2147483647 2147483647 2147483647 0 1 0 0 0 1\" scale=\"2147483647\"/>" + At("CV Npc", 5, -8, -8));
  Entity_Common* crate = server->GetEntity(20);
  ASSERT_NE(crate, nullptr);
  Matrix3 r;
  crate->GetRotation(r);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(r[i], Matrix3()[i]) << i;
  EXPECT_EQ(crate->GetScale(), 1.0f);
  EXPECT_GE(PointsOf(20), 8);
  EXPECT_LE(PointsOf(20), 16);
}

TEST_F(AICover, WhichObstaclesKeepPoints) {
  struct Case {
    const char* name;
    std::string entities;
    int kept20, kept21;  // kept21 -1: some
  };
  const std::string sealed = At("HT Wall", 50, 3, 7) + At("HT Wall", 51, 11, 7) +
                             Rotated("HT Wall", 52, 7, 3, 90.0f) + Rotated("HT Wall", 53, 7, 11, 90.0f);
  const Case cases[] = {
      {"a 0.5 m bench gives none", At("CV Bench", 20, 0, 0) + At("CV Npc", 5, -8, -8), 0, 0},
      // The first human stands in its own obstacle; the chain starts beside it.
      {"a crate in a sealed room is pruned",
       sealed + At("CV Crate", 20, 7, 7) + At("CV Crate", 21, -4, -4) + At("CV Npc", 5, -8, -8), 0, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    StartCover(k.entities);
    EXPECT_EQ(PointsOf(20), k.kept20);
    if (k.kept21 >= 0) {
      EXPECT_EQ(PointsOf(21), k.kept21);
    } else {
      EXPECT_GT(PointsOf(21), 0);
    }
  }

  // Touching crates: no two points closer than 0.5 m, fewer than two crates apart.
  TearDown();
  SetUp();
  StartCover(At("CV Crate", 20, 0, 0) + At("CV Crate", 21, 5, 5) + At("CV Npc", 5, -8, -8));
  const int apart = Store().count;
  TearDown();
  SetUp();
  StartCover(At("CV Crate", 20, 0, 0) + At("CV Crate", 21, 1, 0) + At("CV Npc", 5, -8, -8));
  EXPECT_LT(Store().count, apart);
  for (int32_t i = 0; i < Store().count; ++i)
    for (int32_t j = 0; j < i; ++j)
      EXPECT_GE((Store().points[i] - Store().points[j]).LengthSquared(), 0.25f) << i << " " << j;
}

TEST_F(AICover, FindBestHidesOrFacesTheThreat) {
  // A tall crate at (0, 0) and a low one at (0, -4); the threat stands south at (0, -9).
  g_ObjectLibrary->humanParams.Add("runAwayDistanceMeters", 4.0f);
  StartCover(At("CV Crate", 20, 0, 0) + At("CV Low", 21, 0, -4) + At("CV Npc", 5, 3, 0));
  const Human_Server* h = Get(5);
  const Vector2 threat(0.0f, -9.0f);
  const Vector2 from(h->position.x, h->position.z);

  // Hidden: behind the tall crate, never nearer the threat than the run-away distance.
  const CoverPoints::sQuery& away = AI::GetRunAwayCoverQuery();
  const int32_t hidden = Store().FindBest(h, from, threat, away);
  ASSERT_GE(hidden, 0);
  EXPECT_EQ(Store().owners[hidden], 20u);
  EXPECT_GT(Store().points[hidden].y, 0.5f);  // the far side from the threat
  EXPECT_GE((Store().points[hidden] - threat).Length(), away.minThreatDistance);
  // No point of the store is nearer to the NPC and as good.
  for (int32_t i = 0; i < Store().count; ++i) {
    if (Store().owners[i] != 20u || Store().points[i].y <= 0.5f) continue;
    EXPECT_GE((Store().points[i] - from).LengthSquared(), (Store().points[hidden] - from).LengthSquared());
  }

  // Facing: behind the low crate as seen from the threat, looking over it.
  const CoverPoints::sQuery facing{8.0f, 1.0f, 200.0f, 0};
  const int32_t low = Store().FindBest(h, from, threat, facing);
  ASSERT_GE(low, 0);
  EXPECT_EQ(Store().owners[low], 21u);
  EXPECT_GT(Store().points[low].y, -3.5f);
  EXPECT_LT(std::fabs(Store().points[low].x), 0.5f);

  // Taken points are skipped; a destroyed crate's points never come back, even let go.
  Store().reserved[hidden] = 1;
  EXPECT_NE(Store().FindBest(h, from, threat, away), hidden);
  Store().RetireOwner(20);
  for (int32_t i = 0; i < Store().count; ++i) Store().reserved[i] = 0;
  const int32_t after = Store().FindBest(h, from, threat, away);
  EXPECT_TRUE(after < 0 || Store().owners[after] != 20u);
}

TEST_F(AICover, FiringPositionsNeedTwoNeighbouringClearShots) {
  struct Case {
    const char* name;
    bool blocked;  // a post between the NPC and the target
    int ring;      // the ring the place comes from (0: the direct line)
  } cases[] = {{"clear line", false, 0},
               {"a post in the line: the second ring, turned positive first", true, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    StartCover(std::string(k.blocked ? At("CV Post", 20, 3, 0) : "") + At("CV Npc", 5, 6, 0));
    const Human_Server* h = Get(5);
    Vector2 out;
    ASSERT_TRUE(AI_FindFiringPosition(h, Vector3(0, 0, 0), -1, 4.0f, 6.0f, 10.0f, &out));
    const float step = 6.0f * 0.0062831854f + 0.4712389f;
    const float angle = float(k.ring) * step;
    EXPECT_NEAR(out.x, 6.0f * std::cos(angle), 1e-3f);
    EXPECT_NEAR(out.y, 6.0f * std::sin(angle), 1e-3f);
  }
}

TEST_F(AICover, FollowersLookForFreeSpotsFromTheirOwnAngles) {
  StartCover(At("CV Npc", 5, -5, -5) + At("CV Npc", 6, -5, 5));
  Vector2 a, b;
  ASSERT_TRUE(AI_FindFreeSpotNear(Vector2(4, 0), Get(5), Vector2(1, 0), 4, &a));
  ASSERT_TRUE(AI_FindFreeSpotNear(Vector2(4, 0), Get(6), Vector2(1, 0), 4, &b));
  for (auto [h, p] : {std::pair{Get(5), a}, std::pair{Get(6), b}}) {
    const float angle = 3.7699113f - float(h->id % 8) * 0.17951958f;
    EXPECT_NEAR(p.x, 4.0f + 1.2f * std::cos(angle), 1e-4f);
    EXPECT_NEAR(p.y, 1.2f * std::sin(angle), 1e-4f);
  }
  // A crate on the first candidate moves the NPC on to the next.
  TearDown();
  SetUp();
  const float first = 3.7699113f - 5.0f * 0.17951958f;
  StartCover(At("CV Crate", 20, 4.0f + 1.2f * std::cos(first), 1.2f * std::sin(first)) +
             At("CV Npc", 5, -5, -5));
  ASSERT_TRUE(AI_FindFreeSpotNear(Vector2(4, 0), Get(5), Vector2(1, 0), 4, &a));
  EXPECT_GT((a - Vector2(4.0f + 1.2f * std::cos(first), 1.2f * std::sin(first))).Length(), 0.5f);
}

TEST_F(AICover, SniperSightFromTheEyeBehindTheMarker) {
  // The marker at (0, -10) faces +z: its eye is 50 m behind it, 16 m up,
  // looking down on the NPC at the origin.
  struct Case {
    const char* name;
    std::string entities;
    bool safeCell;
    bool inSight;
  } cases[] = {
      {"no sniper", At("CV Npc", 5, 0, 0), false, false},
      {"in plain sight", At("CV Sniper", 30, 0, -10) + At("CV Npc", 5, 0, 0), false, true},
      {"a post just before it", At("CV Sniper", 30, 0, -10) + At("CV Post", 31, 0, -1.2f) + At("CV Npc", 5, 0, 0),
       false, false},
      {"a post behind it", At("CV Sniper", 30, 0, -10) + At("CV Post", 31, 0, 1.2f) + At("CV Npc", 5, 0, 0),
       false, true},
      {"a sniper-safe cell", At("CV Sniper", 30, 0, -10) + At("CV Npc", 5, 0, 0), true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    svtest::RegisterShells();  // the marker has no server class of its own yet
    StartCover(k.entities);
    if (k.safeCell) {
      Pathfinder* grid = server->pathfinder;
      grid->GetCell(grid->ColumnOf(0.0f), grid->RowOf(0.0f))->flags |= Pathfinder::kSniperFlag;
    }
    EXPECT_EQ(AI_IsInSniperSight(Get(5)), k.inSight);
  }
}

}  // namespace
