// NPCs that move away from danger, walk routes and obey escort orders, on
// small maps built here: the gunfire that restarts a flight, a VIP with and
// without its bodyguard, the blast reaction window, leaving a sniper's
// sight, routes of any length, and sequences of orders.
#include "ai_test_support.h"
#include "human_test_support.h"

#include <cmath>

#include "core/random.h"
#include "server/ai/activity_flee.h"
#include "server/ai/activity_orders.h"
#include "server/ai/coverpoints.h"
#include "server/entities/sniperposition_server.h"

using aitest::Npc;
using hutest::At;

namespace {

const char* kFleeTemplates = R"(<Entities>
  <Entity name="Waypoints" type="Waypoints"><PhysicalParams solid="false"/></Entity>
  <Entity name="FL Sniper" type="SniperPosition"><PhysicalParams solid="false"/></Entity>
  <Entity name="FL Crate" type="BasicEntity">
    <PhysicalParams blocksMovement="true" blocksVision="true" usableCover="true"/>
    <RenderObject3D model="data/models/fl/crate.cvm"/>
  </Entity>
  <Entity name="FL Wall" type="BasicEntity">
    <PhysicalParams blocksMovement="true" blocksVision="true"/>
    <RenderObject3D model="data/models/fl/wall.cvm"/>
  </Entity>
  <Entity name="FL Civilian" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <Human type="Civilian" voice="fl"><Brain startingBehavior="FLCivilian" defaultBehavior="FLCivilian" combatBehavior="FLCivilian"/>
      <Mobility><MoveSpeed defaultMetersPerSec="3" min="1" max="6"/><TurnSpeed defaultMetersPerSec="10" min="2" max="20"/></Mobility></Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
  <Entity name="FL Hostage" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <Human type="Hostage" voice="fl"><Brain startingBehavior="FLCivilian" defaultBehavior="FLCivilian" combatBehavior="FLCivilian"/>
      <Mobility><MoveSpeed defaultMetersPerSec="3" min="1" max="6"/><TurnSpeed defaultMetersPerSec="10" min="2" max="20"/></Mobility></Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
  <Entity name="FL VIP" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <Human type="BadGuy" isVIP="true" voice="fl"><Brain startingBehavior="FLVIP" defaultBehavior="FLVIP" combatBehavior="FLVIP"/>
      <Mobility><MoveSpeed defaultMetersPerSec="3" min="1" max="6"/><TurnSpeed defaultMetersPerSec="10" min="2" max="20"/></Mobility></Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
  <Entity name="FL Guard" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <Human type="BadGuy" voice="fl"><Brain startingBehavior="FLGuard" defaultBehavior="FLGuard" combatBehavior="FLFight"/>
      <Mobility><MoveSpeed defaultMetersPerSec="3" min="1" max="6"/><TurnSpeed defaultMetersPerSec="10" min="2" max="20"/></Mobility></Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
</Entities>)";

const char* kFleeBehaviors = R"(<Behaviors>
  <Behavior name="FLBase">
    <Bind evt="IN_BLAST_RADIUS" activity="AVOID_RADIUS" prio="8" becomeAlerted="true"/>
    <Bind evt="HEAR_SNIPER_SHOT" activity="AVOID_SNIPER" prio="7"/>
    <Bind evt="CMD_GOTO" activity="GOTO" prio="10"/>
  </Behavior>
  <Behavior name="FLCivilian" inherit="FLBase">
    <Bind evt="IDLE_TICK" activity="IDLE_RELAXED" prio="1"/>
    <Bind evt="HEAR_COMBAT" activity="FLEE" prio="5" becomeAlerted="true"/>
    <Bind evt="HEAR_THREAT" activity="AICMD_DUCK" prio="5"/>
    <Bind evt="CMD_FOLLOW" activity="AICMD_FOLLOW" prio="10"/>
    <Bind evt="CMD_STOP" activity="AICMD_HOLD" prio="10"/>
    <Bind evt="CMD_EVACUATE" activity="AICMD_EVACUATE" prio="11"/>
  </Behavior>
  <Behavior name="FLVIP"><Bind evt="IDLE_TICK" activity="IDLE_RELAXED" prio="1"/></Behavior>
  <Behavior name="FLGuard" inherit="FLBase"><Bind evt="IDLE_TICK" activity="IDLE_RELAXED" prio="1"/></Behavior>
  <Behavior name="FLFight"><Bind evt="IDLE_TICK" activity="IDLE_COMBAT" prio="1"/></Behavior>
</Behaviors>)";

Vector2 G(const Entity_Common* e) { return Vector2(e->position.x, e->position.z); }

class AIFlee : public hutest::HumanWorld {
 protected:
  void SetUp() override {
    HumanWorld::SetUp();
    hutest::WriteModel("data/models/fl/crate.cvm",
                       "mesh \"crate\"\nbox at 0 0.5 0 half 0.5 0.5 0.5\nshape box at 0 0.5 0 half 0.5 0.5 0.5\n");
    hutest::WriteModel("data/models/fl/wall.cvm",
                       "mesh \"wall\"\nbox at 0 1.5 0 half 2 1.5 0.2\nshape box at 0 1.5 0 half 2 1.5 0.2\n");
    bm2test::WriteFile("data/ai/fl.xml", kFleeBehaviors);
  }
  void StartFlee(const std::string& entities, int size = 40) {
    templates.LoadText(kFleeTemplates);
    Start(entities, size, size);
    Dictionary& human = g_ObjectLibrary->humanParams;
    human.Add("civilianScareDistanceMeters", 6);
    human.Add("runAwayDistanceMeters", 10);
    human.Add("vipRunAwayDistanceMeters", 8);
    human.Add("grenadeReactionTime", 0.8f);
    human.Add("surrenderTimeMsec", 300);
    ConnectClient0();
    server->runState = RUNSTATE_RUNNING;
  }
  int32_t Now() const { return server->gameTime; }
  void Post(Human_Server* h, int32_t type, const Vector2& at, Entity_Common* source = nullptr,
            float radius = 0.0f) {
    AI::sEvent e = AI_MakePointEvent(Vector3(at.x, 0.0f, at.y), type, nullptr, 0);
    AI_SetEventSource(&e, source);
    if (radius > 0.0f) e.point2 = Vector3(radius, 0.0f, 0.0f);
    Npc(h)->Post(e);
  }
  void Place(Human_Server* h, float x, float z) { h->SetTransform(h->scale, Vector3(x, 0.0f, z), h->GetRotation()); }
  int VoiceCount(uint32_t id) {
    int n = 0;
    for (const auto& [event, bytes] : Events(id)) n += event == ENTITYEVENT_VOICE;
    return n;
  }
  bool Queued(const Human_Server* h, int32_t type, float value) {
    for (uint32_t i = 0; i < h->commands.Count(); ++i)
      if (h->commands.At(i).type == type && h->commands.At(i).pointA.x == value) return true;
    return false;
  }
};

TEST(AIFleeTables, EveryActivityOfTheFlightAndOrdersIsRegistered) {
  for (int32_t id : {AI::FLEE, AI::FLEE_VIP, AI::AVOID_RADIUS, AI::AVOID_SNIPER, AI::GOTO, AI::AICMD_FOLLOW,
                     AI::AICMD_HOLD, AI::AICMD_DUCK, AI::AICMD_EVACUATE}) {
    AI::Activity* a = AI::CreateActivity(id);
    ASSERT_NE(a, nullptr) << AI::g_ActivityNames[id];
    AI::ReleaseActivity(a);
  }
}

// A hiding civilian facing +x hears gunfire: the shot with the least
// (1 - facing . direction) x distance restarts the flight when that value is
// under the scare distance (6 m), so shots behind its back count for more.
TEST_F(AIFlee, GunfireRestartsTheFlightWeightedByFacing) {
  struct Case {
    const char* name;
    std::vector<Vector2> shots;
    int restartFrom;  // index of the shot it flees anew from, -1 none
  } cases[] = {
      {"ahead at 4 m counts 8", {{4, 0}}, -1},
      {"ahead at 2.5 m counts 5", {{2.5f, 0}}, 0},
      {"behind at 20 m counts 0", {{-20, 0}}, 0},
      {"beside at 5 m counts 5", {{0, 5}}, 0},
      {"beside at 7 m counts 7", {{0, 7}}, -1},
      {"the least of several", {{4, 0}, {0, 5}, {-30, 0}}, 2},
      {"nothing heard", {}, -1},
  };
  StartFlee(At("FL Civilian", 5, 0, 0));
  Human_Server* h = Spawn("FL Civilian", 0, 0);
  ASSERT_NE(h, nullptr);
  AI::BrainNPC* brain = Npc(h);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    AI::Activity_Flee flee;
    flee.started = true;
    flee.checkTime = 0;
    flee.escapeTime = flee.whimperTime = 1 << 30;
    flee.threat = Vector2(30, 30);
    brain->ClearEvents();
    for (const Vector2& at : k.shots) Post(h, AI::HEAR_COMBAT, at);
    Post(h, AI::HEAR_SUSPICIOUS, Vector2(-1, 0));  // not gunfire: never counts
    EXPECT_FALSE(flee.Update(brain));
    EXPECT_EQ(!flee.started, k.restartFrom >= 0);
    const Vector2 expected = k.restartFrom >= 0 ? k.shots[size_t(k.restartFrom)] : Vector2(30, 30);
    EXPECT_EQ(flee.threat, expected);
    if (k.restartFrom >= 0) {
      EXPECT_EQ(flee.eventType, AI::HEAR_COMBAT);
    }
    h->commands.Clear();
  }
  brain->ClearEvents();
}

// An unset danger point is no place: a flight from an idle tick is not
// scared and hides near where the civilian stands.
TEST_F(AIFlee, FlightFromAnIdleTickHidesNearItself) {
  StartFlee(At("FL Crate", 20, 3, 0) + At("FL Civilian", 5, 0, 0));
  Human_Server* h = Get(5);
  AI::BrainNPC* brain = Npc(h);
  ASSERT_TRUE(IsInvalidPoint(Vector2(brain->dangerPoint[0], brain->dangerPoint[1])));
  AI::sEvent idle;
  idle.type = AI::IDLE_TICK;
  idle.position = idle.point2 = g_InvalidPoint;
  AI::Activity_Flee flee;
  flee.Start(brain, idle);
  EXPECT_TRUE(IsInvalidPoint(flee.threat));
  Random_Seed(1);
  EXPECT_FALSE(flee.Update(brain));
  EXPECT_TRUE(flee.started);
  const int32_t held = flee.coverIndex;
  ASSERT_GE(held, 0);
  EXPECT_EQ(CoverPoints::Global().reserved[held], 1);
  EXPECT_LE((flee.goal - G(h)).Length(), 8.0f);
  // Behind the crate as seen from where it stood.
  EXPECT_TRUE(server->pathfinder->IsLineBlocked(0x8, 0.0f, 0.0f, flee.goal.x, flee.goal.y));
  EXPECT_EQ(VoiceCount(5), 0);   // not scared: no shout
  flee.Stop(brain, true);
  EXPECT_EQ(CoverPoints::Global().reserved[held], 0);
}

// A VIP between a trooper (12 m south) and its bodyguard (5 m north), with
// a crate to hide behind. The bodyguard calm, fighting or dead; the trooper
// seen this update or only heard.
TEST_F(AIFlee, VipKeepsNearItsBodyguardHidesOrGivesUp) {
  enum { CALM, FIGHTING, DEAD, FAR };
  enum { STAYS, HIDES, GIVES_UP };
  struct Case {
    int guard;
    bool seen;
    int outcome;
    bool done;
  } cases[] = {
      {CALM, false, STAYS, true},       {CALM, true, STAYS, false},      {FIGHTING, false, HIDES, true},
      {FIGHTING, true, HIDES, false},   {DEAD, false, HIDES, true},      {DEAD, true, GIVES_UP, false},
      {FAR, false, STAYS, true},        {FAR, true, GIVES_UP, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "guard " << k.guard << (k.seen ? " seen" : " heard"));
    TearDown();
    SetUp();
    const float guardZ = k.guard == FAR ? 20.0f : 5.0f;
    StartFlee(At("FL Crate", 20, -3, 2) + At("FL VIP", 5, 0, 0) + At("FL Guard", 6, 0, guardZ) +
              At("HT Trooper", 7, 0, -12));
    Human_Server* vip = Get(5);
    Human_Server* guard = Get(6);
    Human_Server* trooper = Get(7);
    ASSERT_TRUE(vip && guard && trooper);
    if (k.guard == FIGHTING) Npc(guard)->inCombat = true;
    if (k.guard == DEAD) guard->Kill();
    vip->commands.Clear();
    AI::BrainNPC* brain = Npc(vip);
    brain->ClearEvents();
    Post(vip, AI::HEAR_COMBAT, G(trooper));
    if (k.seen) Post(vip, AI::SEE_ENEMY, G(trooper), trooper);
    AI::Activity_FleeVIP flee;
    flee.Start(brain, brain->PendingEvent(0));
    EXPECT_EQ(flee.Update(brain), k.done);
    EXPECT_EQ(flee.threat, G(trooper));
    const bool surrendering = Queued(vip, HCMD_SURRENDER, 1.0f);
    EXPECT_EQ(surrendering, k.outcome == GIVES_UP);
    EXPECT_EQ(flee.coverIndex >= 0, k.outcome == HIDES);
    if (k.outcome == STAYS) {
      if (k.guard == FAR) {
        EXPECT_TRUE(brain->moveController.moving);
        EXPECT_LT((brain->moveController.destination - G(guard)).Length(), 2.0f);
      }
    }
    if (k.outcome == HIDES) {
      EXPECT_LE((flee.goal - G(vip)).Length(), 8.0f);
      EXPECT_GT(flee.goal.y, 2.0f);  // north of the crate, out of the trooper's sight
    }
    if (k.outcome == GIVES_UP) {
      EXPECT_FALSE(brain->moveController.moving);
      EXPECT_FALSE(vip->HasPathPointsLeft());
    }
    // Once the queue has run, a VIP that gave up stands again when the flight stops.
    if (surrendering) {
      for (int i = 0; i < 100 && !vip->commands.IsEmpty(); ++i) Run(1);
      ASSERT_TRUE(vip->surrendered);
      flee.Stop(brain, true);
      EXPECT_TRUE(Queued(vip, HCMD_SURRENDER, 0.0f));
    }
  }
}

// A blast in view: the NPC waits the reaction time, runs half a second away
// from it (radius + 0.6 m), then fights. The run happens at the first update
// at or after the reaction time, even when that tick found the NPC busy.
TEST_F(AIFlee, BlastReactionWindow) {
  struct Case {
    float reaction;
    bool busy;  // a command holds the brain from 700 to 1000 ms
    int32_t runsAt;
  } cases[] = {{0.0f, false, 0}, {0.8f, false, 800}, {0.8f, true, 1000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.reaction << (k.busy ? " busy" : ""));
    TearDown();
    SetUp();
    StartFlee(At("FL Guard", 5, 0, 0));
    g_ObjectLibrary->humanParams.entries.Free();
    g_ObjectLibrary->humanParams.Add("grenadeReactionTime", k.reaction);
    Human_Server* h = Get(5);
    AI::BrainNPC* brain = Npc(h);
    Run(2);
    const int32_t t0 = Now();
    Post(h, AI::IN_BLAST_RADIUS, Vector2(2, 0), nullptr, 3.0f);
    Run(1);
    auto* avoid = dynamic_cast<AI::Activity_AvoidRadius*>(brain->activity);
    ASSERT_NE(avoid, nullptr);
    EXPECT_EQ(brain->dangerPoint[0], 2.0f);
    EXPECT_NEAR(avoid->escapePoint.x, 2.0f - 3.6f, 1e-4f);
    EXPECT_NEAR(avoid->escapePoint.y, 0.0f, 1e-4f);
    int32_t ranAt = -1;
    for (int i = 0; i < 100 && ranAt < 0; ++i) {
      if (k.busy && Now() - t0 == 700) h->AddCommand(HCMD_WAIT, true)->time = Now() + 300;
      Run(1);
      if (brain->moveController.moving) ranAt = Now() - t0;
    }
    ASSERT_GE(ranAt, 0);
    EXPECT_GE(ranAt, k.runsAt);
    EXPECT_LE(ranAt, k.runsAt + 50);
    EXPECT_FALSE(brain->inCombat);
    ASSERT_TRUE(RunUntil([&] { return brain->inCombat; }, 100));
    EXPECT_GE(Now() - t0, ranAt + 500);
    EXPECT_LE(Now() - t0, ranAt + 550);
    EXPECT_LT(h->position.x, -0.3f);
  }
}

// Standing on the blast point it runs away behind its back.
TEST_F(AIFlee, BlastUnderFootRunsOppositeTheFacing) {
  StartFlee(At("FL Guard", 5, 0, 0));
  Human_Server* h = Spawn("FL Guard", 3, 3);  // faces +x
  AI::sEvent blast = AI_MakePointEvent(Vector3(3, 0, 3), AI::IN_BLAST_RADIUS, nullptr, 0);
  blast.point2 = Vector3(2, 0, 0);
  AI::Activity_AvoidRadius avoid;
  avoid.Start(Npc(h), blast);
  EXPECT_NEAR(avoid.escapePoint.x, 3.0f - 2.6f, 1e-4f);
  EXPECT_NEAR(avoid.escapePoint.y, 3.0f, 1e-4f);
}

// Killed while avoiding: no switch to combat, no shout, no combat flag.
TEST_F(AIFlee, ADeadAvoiderDoesNotStartTheFight) {
  for (int32_t type : {AI::IN_BLAST_RADIUS, AI::HEAR_SNIPER_SHOT}) {
    SCOPED_TRACE(AI::g_EventNames[type]);
    TearDown();
    SetUp();
    svtest::RegisterShells();
    StartFlee(At("FL Sniper", 30, 0, -10) + At("FL Guard", 5, 0, 0));
    Human_Server* h = Get(5);
    AI::BrainNPC* brain = Npc(h);
    ASSERT_TRUE(AI_IsInSniperSight(h));
    Post(h, type, Vector2(2, 0), nullptr, 3.0f);
    Run(1);
    ASSERT_EQ(brain->activityId, type == AI::IN_BLAST_RADIUS ? AI::AVOID_RADIUS : AI::AVOID_SNIPER);
    ASSERT_NE(brain->activity, nullptr);
    const int voices = VoiceCount(5);
    h->Kill();
    EXPECT_EQ(brain->activity, nullptr);
    EXPECT_FALSE(brain->inCombat);
    EXPECT_FALSE(server->gameFlags & GAMEFLAG_COMBAT);
    EXPECT_EQ(VoiceCount(5), voices);
  }
}

// A sniper marker south of the map looks north; a wall shades the ground
// behind it. An NPC in sight runs behind the wall, holds there 12-18 s
// (renewed by each sniper shot), plans again when seen, then fights.
TEST_F(AIFlee, SniperAvoidanceHoldsAndPlansAgain) {
  svtest::RegisterShells();
  StartFlee(At("FL Sniper", 30, 0, -10) + At("FL Wall", 20, 0, 2) + At("FL Guard", 5, 5, 0));
  Human_Server* h = Get(5);
  AI::BrainNPC* brain = Npc(h);
  ASSERT_NE(SniperPosition_Server::First(), nullptr);
  ASSERT_TRUE(AI_IsInSniperSight(h));
  Post(h, AI::HEAR_SNIPER_SHOT, Vector2(0, -10));
  Run(1);
  auto* avoid = dynamic_cast<AI::Activity_AvoidSniper*>(brain->activity);
  ASSERT_NE(avoid, nullptr);
  EXPECT_FALSE(avoid->done);
  EXPECT_TRUE(brain->moveController.moving);
  EXPECT_TRUE(brain->moveController.noFreeSpotRetry);
  ASSERT_TRUE(RunUntil([&] { return !brain->moveController.moving; }, 400));
  Run(1);
  EXPECT_FALSE(AI_IsInSniperSight(h));
  const int32_t stopped = Now();
  ASSERT_NE(avoid->holdUntil, -1);
  EXPECT_GE(avoid->holdUntil - stopped, 12000 - 25);
  EXPECT_LT(avoid->holdUntil - stopped, 18000);

  // A sniper shot renews the hold.
  Run(200);  // 5 s
  const int32_t before = avoid->holdUntil;
  Post(h, AI::HEAR_SNIPER_SHOT, Vector2(0, -10));
  Run(1);
  ASSERT_EQ(brain->activity, avoid);
  EXPECT_GE(avoid->holdUntil, Now() + 12000);
  EXPECT_GT(avoid->holdUntil, before);

  // Seen again: it plans a new way out.
  Place(h, 6, 0);
  ASSERT_TRUE(AI_IsInSniperSight(h));
  Run(1);
  ASSERT_EQ(brain->activity, avoid);
  EXPECT_EQ(avoid->holdUntil, -1);
  EXPECT_TRUE(brain->moveController.moving);

  // Then, out of sight and held long enough, it fights.
  ASSERT_TRUE(RunUntil([&] { return brain->inCombat; }, 1200));
  EXPECT_NE(brain->activityId, AI::AVOID_SNIPER);
}

// No sniper on the map: nothing to avoid, done at once.
TEST_F(AIFlee, SniperAvoidanceWithoutASniperIsDone) {
  StartFlee(At("FL Guard", 5, 5, 0));
  AI::Activity_AvoidSniper avoid;
  avoid.Start(Npc(Get(5)), AI_MakePointEvent(Vector3(0, 0, -10), AI::HEAR_SNIPER_SHOT, nullptr, 0));
  EXPECT_TRUE(avoid.done);
  EXPECT_TRUE(avoid.Update(Npc(Get(5))));
}

// Routes of 0, 1, 2 and equal points, and an order from something that is
// no route. After the walk the last point is home.
TEST_F(AIFlee, GotoWalksTheRouteAndMakesItsEndHome) {
  struct Case {
    const char* name;
    std::vector<Vector2> points;
    bool fromRoute;
  } cases[] = {
      {"no points", {}, true},
      {"one point", {{4, 4}}, true},
      {"two points", {{4, 4}, {4, -4}}, true},
      {"equal points", {{4, 4}, {4, 4}}, true},
      {"not a route", {{4, 4}, {4, -4}}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    std::string inner = "<Waypoints name=\"r\" loopable=\"false\" num=\"" + std::to_string(k.points.size()) + "\">";
    for (const Vector2& p : k.points)
      inner += "<Point p=\"" + std::to_string(p.x) + " 0 " + std::to_string(p.y) + "\"/>";
    StartFlee(At("Waypoints", 30, 0.5f, 0.5f, inner + "</Waypoints>") + At("FL Guard", 5, -4, 0) +
              At("FL Crate", 31, -8, 8));
    Human_Server* h = Get(5);
    AI::BrainNPC* brain = Npc(h);
    Run(1);
    const Vector2 home(brain->spawnPoint[0], brain->spawnPoint[1]);
    AI::sEvent order = AI_MakeEntityEvent(server->GetEntity(k.fromRoute ? 30 : 31), AI::CMD_GOTO, nullptr, 0);
    brain->Post(order);
    Run(1);
    ASSERT_EQ(brain->activityId, AI::GOTO);
    const bool walks = k.fromRoute && !k.points.empty();
    if (!walks) {
      Run(2);
      EXPECT_EQ(dynamic_cast<AI::Activity_Goto*>(brain->activity), nullptr);
      EXPECT_EQ(Vector2(brain->spawnPoint[0], brain->spawnPoint[1]), home);
      continue;
    }
    ASSERT_TRUE(RunUntil([&] { return !dynamic_cast<AI::Activity_Goto*>(brain->activity); }, 800));
    const Vector2 last = k.points.back();
    EXPECT_LT((G(h) - last).Length(), 1.3f);  // the free spot beside the point or the point
    if (k.points.size() >= 2) {
      EXPECT_EQ(Vector2(brain->spawnPoint[0], brain->spawnPoint[1]), last);
      const Vector2 d = Vector2::Normalized(k.points[1] - k.points[0]);
      EXPECT_EQ(Vector2(brain->spawnDirection[0], brain->spawnDirection[1]), d);
      EXPECT_FLOAT_EQ(brain->spawnAngle, std::atan2(d.y, d.x));
    } else {
      EXPECT_EQ(Vector2(brain->spawnPoint[0], brain->spawnPoint[1]), home);
    }
    EXPECT_TRUE(IsInvalidPoint(h->aiLookPoint));
    if (k.points.size() < 2) continue;  // one point: home stays where it was
    // Home now: the idle activity keeps it there.
    const Vector2 at = G(h);
    Run(80);
    EXPECT_EQ(brain->activityId, AI::IDLE_RELAXED);
    EXPECT_LT((G(h) - at).Length(), 1.5f);
  }
}

// Order sequences on a hostage: the activity that runs and the leader.
TEST_F(AIFlee, OrderSequences) {
  StartFlee(At("FL Hostage", 5, 0, 0) + At("HT Trooper", 6, 3, 0) + At("HT Trooper", 7, -3, 0) +
            At("FL Crate", 20, 10, 10));
  Human_Server* hostage = Get(5);
  Human_Server* a = Get(6);
  Human_Server* b = Get(7);
  AI::BrainNPC* brain = Npc(hostage);
  Run(2);
  auto settle = [&] {
    Run(1);
    RunUntil([&] { return hostage->commands.IsEmpty(); }, 100);
    Run(1);
  };

  // Ducks on a threat, stands up when the first order comes.
  Post(hostage, AI::HEAR_THREAT, Vector2(0, -5));
  settle();
  ASSERT_EQ(brain->activityId, AI::AICMD_DUCK);
  EXPECT_TRUE(hostage->IsCrouched());
  hostage->OrderFollow(a, false);
  settle();
  EXPECT_EQ(brain->activityId, AI::AICMD_FOLLOW);
  EXPECT_EQ(brain->followLeaderId, a->id);
  EXPECT_FALSE(hostage->IsCrouched());

  // Another trooper's order ends the first follow; the new one binds to it.
  hostage->OrderFollow(b, false);
  settle();
  ASSERT_EQ(brain->activityId, AI::AICMD_FOLLOW);
  EXPECT_EQ(brain->followLeaderId, b->id);
  EXPECT_EQ(static_cast<AI::Activity_CommandFollow*>(brain->activity)->leaderId, b->id);

  // A leader that dies ends the follow.
  b->Kill();
  settle();
  EXPECT_EQ(brain->activityId, AI::IDLE_RELAXED);
  EXPECT_EQ(brain->followLeaderId, 0u);

  // The same leader twice: the second order toggles to holding, and a hold
  // lasts until the next order.
  hostage->OrderFollow(a, false);
  settle();
  ASSERT_EQ(brain->activityId, AI::AICMD_FOLLOW);
  hostage->OrderFollow(a, false);
  settle();
  EXPECT_EQ(brain->activityId, AI::AICMD_HOLD);
  EXPECT_EQ(brain->followLeaderId, 0u);
  EXPECT_FALSE(brain->moveController.moving);
  Post(hostage, AI::HEAR_THREAT, Vector2(0, -5));
  settle();
  EXPECT_EQ(brain->activityId, AI::AICMD_HOLD);
  hostage->OrderEvacuate();
  settle();
  EXPECT_EQ(brain->activityId, AI::AICMD_EVACUATE);
}

}  // namespace
