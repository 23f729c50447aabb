// Humans walking their paths on a map: speeds, hold points, giving way,
// pushing light debris, running noise, the co-op halt, look-ahead facing and
// path replacement.
#include "human_test_support.h"

#include "common/collisionworld/collisionworld.h"
#include "server/ai/ai_brain.h"

using namespace hutest;

namespace {

class HumanWalk : public HumanWorld {
 protected:
  void Walk(Human_Server* h, std::initializer_list<Vector3> points) {
    std::vector<Vector3> p(points);
    h->SetPath(p.data(), int32_t(p.size()));
  }
  // Ticks of the whole world; each tick also advances server time.
  void WorldTicks(int n, int32_t dt = 20) {
    server->runState = RUNSTATE_RUNNING;
    for (int i = 0; i < n; ++i) {
      server->serverTime += uint32_t(dt);
      server->Tick(dt);
    }
  }
  static void Sprint(Human_Server* h) {
    h->flags |= HUMANFLAG_SPRINTING;
    h->moveSpeedModifier = 70;
  }
};

TEST_F(HumanWalk, WalksItsPathAndFacesAhead) {
  Start(At("HT Scout", 5, 0, 0));
  Human_Server* h = Get(5);
  ConnectClient0();
  Walk(h, {Vector3(0, 0, 0), Vector3(4, 0, 0), Vector3(4, 0, 4)});
  // The path goes to the clients as ENTITYEVENT_PATH.
  auto events = Events(5);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, 3);
  WorldTicks(30);
  // 3 m/s, smoothed: it has moved, faces along the path, and counts the distance.
  EXPECT_GT(h->position.x, 1.0f);
  EXPECT_NEAR(h->position.z, 0.0f, 0.05f);
  EXPECT_GT(h->bodyFacing.current.x, 0.9f);
  EXPECT_NEAR(h->distanceWalked, h->position.x, 0.01f);
  EXPECT_TRUE(h->IsMoving());
  EXPECT_LE(h->currentSpeed, h->GetMoveSpeed() + 1e-6f);
  WorldTicks(200);
  EXPECT_NEAR(h->position.x, 4.0f, 0.05f);
  EXPECT_NEAR(h->position.z, 4.0f, 0.05f);
  EXPECT_FALSE(h->IsMoving());
  EXPECT_GT(h->bodyFacing.current.z, 0.9f);  // turned the corner with the path
  EXPECT_NEAR(h->distanceWalked, 8.0f, 0.1f);
  sHumanSnapshotState s;
  h->GetSnapshotState(s);
  EXPECT_EQ(s.speed, 0.0f);  // no points left
  EXPECT_EQ(s.pathIndex, 3);

  // Clearing sends the empty path once; a second clear sends nothing.
  events = Events(5);
  h->ClearPath();
  EXPECT_EQ(Events(5).size(), events.size() + 1);
  h->ClearPath();
  EXPECT_EQ(Events(5).size(), events.size() + 1);
}

TEST_F(HumanWalk, HoldIndexStopsBeforeTheHoldPoint) {
  Start(At("HT Scout", 5, 0, 0));
  Human_Server* h = Get(5);
  Walk(h, {Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(4, 0, 0), Vector3(6, 0, 0)});
  h->pathHoldIndex = 3;  // stop once the index reaches 2
  WorldTicks(300);
  EXPECT_LE(h->path.currentIndex, 2);
  EXPECT_LT(h->position.x, 2.0f + 0.1f);
  EXPECT_GT(h->position.x, 1.8f);
  h->pathHoldIndex = 0;
  WorldTicks(300);
  EXPECT_NEAR(h->position.x, 6.0f, 0.05f);
}

TEST_F(HumanWalk, GivingWayBetweenTroopers) {
  struct Case {
    const char* name;
    bool behindSprints, aheadSprints, behindWaits;
  };
  const Case cases[] = {
      {"walking behind walking", false, false, true},
      {"sprinting behind walking", true, false, false},
      {"walking behind sprinting", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Start(At("HT Scout", 5, 0, 0) + At("HT Scout", 6, 0.65f, 0.1f));
    Human_Server* behind = Get(5);
    Human_Server* ahead = Get(6);
    Walk(behind, {Vector3(0, 0, 0), Vector3(10, 0, 0)});
    Walk(ahead, {Vector3(0.65f, 0, 0.1f), Vector3(10, 0, 0.6f)});
    if (c.behindSprints) Sprint(behind);
    if (c.aheadSprints) Sprint(ahead);
    // Both up to speed side by side first (nobody moves the first tick).
    WorldTicks(1);
    bool waited = false;
    for (int i = 0; i < 10; ++i) {
      const Vector3 before = behind->position;
      WorldTicks(1);
      if (behind->position == before && behind->yielding) waited = true;
      EXPECT_FALSE(ahead->yielding);
    }
    EXPECT_EQ(waited, c.behindWaits);
    EXPECT_GT(ahead->position.x, 0.7f);
  }
}

TEST_F(HumanWalk, SprintingIntoASuspectDropsTheSprintWaypoint) {
  Start(At("HT Scout", 5, 0, 0) + At("HT Suspect", 6, 0.7f, 0));
  Human_Server* trooper = Get(5);
  Walk(trooper, {Vector3(0, 0, 0), Vector3(8, 0, 0)});
  sActionWPData sprint;
  sprint.type = ACTIONWP_SPRINT;
  ActionWP_Server* wp = trooper->AddPlanAction(1, false, true, sprint);
  ASSERT_NE(wp, nullptr);
  const uint32_t wpId = wp->id;
  wp->data.flags |= sActionWPData::FLAG_STARTED;
  trooper->AddCommand(HCMD_SPRINT, true);
  bool dropped = false;
  for (int i = 0; i < 5 && !dropped; ++i) {
    const Vector3 before = trooper->position;
    WorldTicks(1);
    if (trooper->planWaypoints.Count() == 0) {
      dropped = true;
      EXPECT_TRUE(trooper->yielding);
      EXPECT_EQ(trooper->position, before);
    }
  }
  EXPECT_TRUE(dropped);
  WorldTicks(1);  // the tick deletes the marked waypoint
  EXPECT_EQ(server->GetEntity(wpId), nullptr);
}

TEST_F(HumanWalk, HiddenHumansPushNoDebris) {
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden" : "seen");
    TearDown();
    SetUp();
    Start(At("HT Floor", 40, 0, 0) + At("HT Scout", 5, 0, 0) + At("HT Crate", 30, 1.0f, 0.1f));
    Human_Server* h = Get(5);
    if (hidden) h->fogOfWarVisibility = FOW_HIDDEN_FOREVER;
    Entity_Server* crate = server->GetEntity(30) ? static_cast<Entity_Server*>(server->GetEntity(30)) : nullptr;
    ASSERT_NE(crate, nullptr);
    WorldTicks(20);  // settled on the floor
    const Vector3 start = crate->position;
    Walk(h, {Vector3(0, 0, 0), Vector3(3, 0, 0)});
    WorldTicks(60);
    const float moved = Distance(Vector2(crate->position.x, crate->position.z), Vector2(start.x, start.z));
    if (hidden)
      EXPECT_LT(moved, 1e-3f);
    else
      EXPECT_GT(moved, 0.05f);
  }
}

TEST_F(HumanWalk, SprintingTroopersMakeRunningNoise) {
  // The listener updates first, so what the trooper posts stays in its ring until the next tick.
  Start(At("HT Suspect", 5, 4, 4) + At("HT Scout", 6, 0, 0));
  // How far running is heard: the shipped settings' value.
  ASSERT_TRUE(bm2test::WriteFile("data/gameplay_settings.xml",
                                 bm2test::ReadFile(bm2test::SourceDir() + "/data/gameplay_settings.xml")));
  svtest::IndexFiles();
  ASSERT_TRUE(g_ObjectLibrary->LoadGameplaySettings());
  float range = 0.0f;
  ASSERT_TRUE(g_ObjectLibrary->soundsRangeMeters.Find("running", &range));
  Human_Server* listener = Get(5);
  Human_Server* h = Get(6);
  Walk(h, {Vector3(0, 0, 0), Vector3(10, 0, -5)});
  Sprint(h);
  server->serverTime = 5000;
  int noises = 0;
  for (int i = 0; i < 125; ++i) {  // 2.5 s
    WorldTicks(1);
    for (int32_t e = 0; e < listener->brain->PendingCount(); ++e) {
      const AI::sEvent& ev = listener->brain->PendingEvent(e);
      if (ev.type == AI::HEAR_SUSPICIOUS && ev.param == 7 && ev.source == h) ++noises;
    }
  }
  EXPECT_EQ(noises, 3);  // at 5020, 6040 and 7060 ms
}

TEST_F(HumanWalk, CoopPauseHaltsOnlyThatClientsHumans) {
  Start(At("HT Scout", 5, 0, 0) + At("HT Scout", 6, 0, 3));
  Human_Server* mine = Get(5);
  Human_Server* shared = Get(6);
  mine->controllerMask = 0x6;  // lowest bit: client 1
  shared->controllerMask = 15;
  server->gameFlags |= GAMEFLAG_COOP | (GAMEFLAG_PAUSE << 1);
  EXPECT_TRUE(mine->IsHalted());
  EXPECT_FALSE(shared->IsHalted());
  Walk(mine, {Vector3(0, 0, 0), Vector3(5, 0, 0)});
  Walk(shared, {Vector3(0, 0, 3), Vector3(5, 0, 3)});
  WorldTicks(20);
  EXPECT_EQ(mine->position.x, 0.0f);
  EXPECT_GT(shared->position.x, 0.3f);
  server->gameFlags &= ~uint32_t(GAMEFLAG_COOP);
  EXPECT_FALSE(mine->IsHalted());
}

TEST_F(HumanWalk, FacingTargetsAndLocks) {
  Start(At("HT Scout", 5, 0, 0));
  Human_Server* h = Get(5);
  const Vector3 before = h->bodyFacing.target;
  // A zero or vertical direction keeps the facing, no flag set.
  h->SetLookDirection(Vector3(0, 1, 0));
  h->SetAimDirection(Vector3(0, 0, 0));
  EXPECT_EQ(h->bodyFacing.target, before);
  EXPECT_EQ(h->flags & 0x6u, 0u);
  h->SetAimDirection(Vector3(1, 5, 0));
  EXPECT_EQ(h->aimFacing.target, Vector3(1, 0, 0));
  EXPECT_EQ(h->headFacing.target, Vector3(1, 0, 0));
  EXPECT_TRUE(h->flags & HUMANFLAG_AIM_TURNING);
  // A locked body ignores new targets.
  h->flags |= HUMANFLAG_BODY_LOCKED;
  h->SetLookDirection(Vector3(-1, 0, 0));
  EXPECT_EQ(h->bodyFacing.target, before);
  // Turning sets the entity's rotation from the body facing.
  h->flags &= ~uint32_t(HUMANFLAG_BODY_LOCKED);
  h->SetLookDirection(Vector3(-1, 0, 0));
  h->SetAimDirection(Vector3(-1, 0, 0));
  WorldTicks(100);
  Matrix3 r;
  h->GetRotation(r);
  EXPECT_NEAR(r[2], -1.0f, 1e-3f);
  EXPECT_TRUE(h->IsAimSettled());
  EXPECT_EQ(h->flags & 0x6u, 0u);
}

TEST_F(HumanWalk, AimOnTargetTriangle) {
  Start(At("HT Scout", 5, 0, 0) + At("HT Suspect", 6, 6, 0));
  Human_Server* h = Get(5);
  Human_Server* target = Get(6);
  h->aimFacing.SetAll(Vector3(1, 0, 0));
  EXPECT_TRUE(h->IsAimOnTarget(target));
  h->aimFacing.SetAll(Vector3::Normalized(Vector3(1, 0, 0.15f)));
  EXPECT_FALSE(h->IsAimOnTarget(target));  // half way, 0.45 m off; r = 0.705 x 0.8 at 6 m
  h->aimFacing.SetAll(Vector3::Normalized(Vector3(1, 0, 0.04f)));
  EXPECT_TRUE(h->IsAimOnTarget(target));
  h->aimFacing.SetAll(Vector3(-1, 0, 0));
  EXPECT_FALSE(h->IsAimOnTarget(target));
}

}  // namespace
