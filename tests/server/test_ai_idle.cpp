// NPCs with nothing urgent to do, and NPCs looking into a noise, on small
// maps built here: patrols, leaders, idle fidgets, points of interest, the
// search of remembered sightings, sneaking, hostages; the investigation's
// priorities, its shared grid, going versus looking, ambushes.
#include "ai_test_support.h"
#include "door_test_support.h"

#include <cmath>

#include "common/gameplay/cellgrid.h"
#include "server/ai/activity_idle.h"
#include "server/ai/activity_investigate.h"
#include "server/ai/coverpoints.h"
#include "server/entities/waypoints_server.h"

using aitest::Npc;
using dtest::DoorWorld;
using hutest::At;

namespace {

const char* kIdleTemplates = R"(<Entities>
  <Entity name="Waypoints" type="Waypoints"><PhysicalParams solid="false"/></Entity>
  <Entity name="ID Guard" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <AnimationSet name="ht_human"/>
    <Human type="BadGuy"><Brain startingBehavior="IDGuard" defaultBehavior="IDGuard" combatBehavior="IDFight"/>
      <Mobility><MoveSpeed defaultMetersPerSec="3" min="1" max="6"/><TurnSpeed defaultMetersPerSec="10" min="2" max="20"/></Mobility>
      <Equipment><Secondary name="HT Pistol"/></Equipment>
    </Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
  <Entity name="ID Sneak" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <Human type="BadGuy"><Brain startingBehavior="IDSneak" defaultBehavior="IDSneak" combatBehavior="IDFight"/><Mobility><MoveSpeed defaultMetersPerSec="3" min="1" max="6"/><TurnSpeed defaultMetersPerSec="10" min="2" max="20"/></Mobility>
      <Equipment><Secondary name="HT Pistol"/></Equipment></Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
  <Entity name="ID Fighter" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <Human type="BadGuy"><Brain startingBehavior="IDFight" defaultBehavior="IDFight" combatBehavior="IDFight"/><Mobility><MoveSpeed defaultMetersPerSec="3" min="1" max="6"/><TurnSpeed defaultMetersPerSec="10" min="2" max="20"/></Mobility>
      <Equipment><Secondary name="HT Pistol"/></Equipment></Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
  <Entity name="ID Civilian" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <AnimationSet name="id_human"/>
    <Human type="Civilian"><Brain startingBehavior="IDPoi" defaultBehavior="IDPoi" combatBehavior="IDPoi"/><Mobility><MoveSpeed defaultMetersPerSec="3" min="1" max="6"/><TurnSpeed defaultMetersPerSec="10" min="2" max="20"/></Mobility></Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
  <Entity name="ID Hostage" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <Human type="Hostage"><Brain startingBehavior="IDHostage" defaultBehavior="IDHostage"/><Mobility><MoveSpeed defaultMetersPerSec="3" min="1" max="6"/><TurnSpeed defaultMetersPerSec="10" min="2" max="20"/></Mobility></Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
</Entities>)";

const char* kIdleBehaviors = R"(<Behaviors>
  <Behavior name="IDGuard">
    <Bind evt="IDLE_TICK" activity="IDLE_RELAXED" prio="1"/>
    <Bind evt="HEAR_SUSPICIOUS" activity="INVESTIGATE" prio="3"/>
    <Bind evt="HEAR_COMBAT" activity="INVESTIGATE" prio="3"/>
    <Bind evt="HEAR_ALARM" activity="INVESTIGATE" prio="3"/>
    <Bind evt="TROOPERS_REACHED_TARGET" activity="INVESTIGATE" prio="3"/>
    <Bind evt="CMD_SUPPRESS_FIRE" activity="GOTO" prio="9"/>
  </Behavior>
  <Behavior name="IDSneak"><Bind evt="IDLE_TICK" activity="IDLE_SNEAK" prio="1"/></Behavior>
  <Behavior name="IDFight"><Bind evt="IDLE_TICK" activity="IDLE_COMBAT" prio="1"/></Behavior>
  <Behavior name="IDPoi"><Bind evt="IDLE_TICK" activity="IDLE_POI" prio="1"/></Behavior>
  <Behavior name="IDHostage"><Bind evt="IDLE_TICK" activity="IDLE_HOSTAGE" prio="1"/></Behavior>
</Behaviors>)";

std::string Path(int id, std::initializer_list<std::pair<Vector2, int>> points) {
  std::string inner = "<Waypoints name=\"p\" loopable=\"true\" num=\"" + std::to_string(points.size()) + "\">";
  for (const auto& p : points) {
    char buffer[96];
    snprintf(buffer, sizeof(buffer), "<Point p=\"%g 0 %g\" waitMsec=\"%d\"/>", p.first.x, p.first.y, p.second);
    inner += buffer;
  }
  return At("Waypoints", id, 0.5f, 0.5f, inner + "</Waypoints>");
}

std::string Linked(std::initializer_list<int> ids) {
  std::string s = "<Targets num=\"" + std::to_string(ids.size()) + "\"";
  int i = 0;
  for (int id : ids) s += " id" + std::to_string(i++) + "=\"" + std::to_string(id) + "\"";
  return s + "/>";
}

// A wall across the map along x at z = 2, with a door from x -0.5 to 0.5 in it.
std::string WallWithDoor() {
  const char* along = "0 0 1 0 1 0 -1 0 0";
  return dtest::Placed("HT Wall", 40, -4.5f, 2.0f, along) + dtest::Placed("HT Wall", 41, 4.5f, 2.0f, along) +
         dtest::Placed("HT Wall", 42, -8.6f, 2.0f, along) + dtest::Placed("HT Wall", 43, 8.6f, 2.0f, along) +
         dtest::Placed("DT Door", 44, -0.5f, 2.0f, "1 0 0 0 1 0 0 0 1");
}

float Dist(const Entity_Common* a, const Vector2& b) {
  return std::hypot(a->position.x - b.x, a->position.z - b.y);
}

class AIIdle : public DoorWorld {
 protected:
  void SetUp() override {
    DoorWorld::SetUp();
    bm2test::WriteFile("data/ai/idle.xml", kIdleBehaviors);
    // Fidgets: only "interact3" of the six, a second long.
    bm2test::WriteFile("data/animations/id_sets.xml", R"(<AnimationSets>
  <AnimationSet name="id_human" inherit="ht_human"><Animation handle="interact3" name="ht_sit_in"/></AnimationSet>
</AnimationSets>)");
  }
  void StartMap(const std::string& entities) {
    templates.LoadText(kIdleTemplates);
    StartDoors(entities);
    g_ObjectLibrary->humanParams.Add("openDaveTimeMsec", 200);
    g_ObjectLibrary->humanParams.Add("closeDaveTimeMsec", 200);
    server->runState = RUNSTATE_RUNNING;
  }
  int32_t Now() const { return server->gameTime; }
  template <class T>
  T* Act(uint32_t id) {
    AI::BrainNPC* b = Npc(Get(id));
    return b ? dynamic_cast<T*>(b->activity) : nullptr;
  }
  void Post(uint32_t id, int32_t type, const Vector2& at, int32_t param = 0, Entity_Common* source = nullptr) {
    AI::sEvent e = AI_MakePointEvent(Vector3(at.x, 0.0f, at.y), type, nullptr, param);
    AI_SetEventSource(&e, source);
    Npc(Get(id))->Post(e);
  }
  void Place(Human_Server* h, float x, float z) { h->SetTransform(h->scale, Vector3(x, 0.0f, z), h->GetRotation()); }
};

TEST(AIInvestigateScore, ByTypeAndParam) {
  struct Case {
    int32_t type, param, score;
  } cases[] = {
      {AI::SELF_TOOK_DAMAGE, 0, 40},     {AI::SEE_FRIENDLY_COMBAT, 0, 30}, {AI::HEAR_COMBAT, 0, 20},
      {AI::HEAR_SUSPICIOUS, 0, 10},      {AI::HEAR_SUSPICIOUS, 4, 12},     {AI::HEAR_SUSPICIOUS, 5, 11},
      {AI::HEAR_SUSPICIOUS, 6, 14},      {AI::HEAR_SUSPICIOUS, 8, 13},     {AI::HEAR_COMBAT, 6, 24},
      {AI::SELF_TOOK_DAMAGE, 8, 43},     {AI::HEAR_SUSPICIOUS, 7, 10},     {AI::SEE_ENEMY, 6, 0},
      {AI::HEAR_SNIPER_SHOT, 4, 0},      {AI::IDLE_TICK, 0, 0},            {-1, 6, 0},
      {AI::EVENT_COUNT, 4, 0},           {1000, 0, 0},
  };
  for (const Case& k : cases) EXPECT_EQ(AI::GetInvestigateScore(k.type, k.param), k.score) << k.type << " " << k.param;
}

// A 3-point path in order with its waits, wrapping; one point waits again and
// again; a path without points, a leader that is the NPC itself, one that is
// no human, and one that vanished all count as none.
TEST_F(AIIdle, PatrolsWrapAndBadPathsAndLeadersCountAsNone) {
  StartMap(Path(8, {{{-6, -6}, 1000}, {{6, -6}, 0}, {{6, 6}, 2000}}) + Path(9, {{{-6, 6}, 700}}) +
           Path(10, {}) + At("ID Guard", 5, -5, -3, Linked({8})) + At("ID Guard", 6, -3, 5, Linked({9})) +
           At("ID Guard", 7, 2, 9, Linked({10, 7})) + At("ID Guard", 11, 9, 3, Linked({40})) +
           At("ID Guard", 12, -9, 0, Linked({13})) + At("ID Guard", 13, -9, -9));
  // The vanished leader.
  Get(13)->markedForDeletion = true;
  Run(1);
  auto* a = Act<AI::Activity_IdleRelaxed>(5);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->previousPatrolIndex, 0);  // (-6, -6) is nearest to (-5, -3)
  EXPECT_STREQ(a->GetDebugText(), "Patrolling");

  // Departures from each point: the goal index and the time it left.
  std::vector<std::pair<int32_t, int32_t>> legs;
  int32_t lastGoal = -1;
  for (int i = 0; i < 2400 && legs.size() < 5; ++i) {
    Run(1);
    a = Act<AI::Activity_IdleRelaxed>(5);
    ASSERT_NE(a, nullptr);
    if (Npc(Get(5))->moveController.moving && a->previousPatrolIndex != lastGoal) {
      lastGoal = a->previousPatrolIndex;
      legs.emplace_back(lastGoal, Now());
    }
  }
  ASSERT_EQ(legs.size(), 5u);
  for (size_t i = 0; i < legs.size(); ++i) EXPECT_EQ(legs[i].first, int32_t(i % 3)) << i;
  // Walked at 75 % of 3 m/s (12 m in about 5.3 s), plus the wait of the point reached.
  const int32_t walk12 = legs[2].second - legs[1].second;  // to (6, -6), 0 ms there
  const int32_t walk20 = legs[3].second - legs[2].second;  // to (6, 6), 2000 ms there
  EXPECT_NEAR(walk20 - walk12, 2000, 500);
  EXPECT_NEAR(walk12, 12000 / 2.25, 1200);

  // The one-point path: the NPC stays at the spot by its point.
  auto* one = Act<AI::Activity_IdleRelaxed>(6);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->patrolIndex, 0);
  EXPECT_LT(Dist(Get(6), Vector2(-6, 6)), 1.5f);
  // No points, itself, a wall, a vanished human: back at the spawn, "Start position".
  for (uint32_t id : {7u, 11u, 12u}) {
    auto* idle = Act<AI::Activity_IdleRelaxed>(id);
    ASSERT_NE(idle, nullptr) << id;
    EXPECT_EQ(idle->GetPatrolPath(), nullptr) << id;
    EXPECT_EQ(idle->GetLeader(Npc(Get(id))), nullptr) << id;
    EXPECT_STREQ(idle->GetDebugText(), "Start position") << id;
    EXPECT_LT(Dist(Get(id), Vector2(Npc(Get(id))->spawnPoint[0], Npc(Get(id))->spawnPoint[1])), 0.1f) << id;
  }
  EXPECT_TRUE(boxes.boxes.empty());
}

// A follower keeps within reach of its patrolling leader; pushed away, a
// relaxed NPC with no path walks back to its spawn once its idle restarts.
TEST_F(AIIdle, FollowersKeepNearAndTheDisplacedWalkHome) {
  StartMap(Path(8, {{{-6, -6}, 1500}, {{6, -6}, 1500}}) + At("ID Guard", 5, -6, -5, Linked({8})) +
           At("ID Guard", 6, -6, -3, Linked({5})) + At("ID Guard", 7, 5, 5));
  Run(2);
  auto* f = Act<AI::Activity_IdleRelaxed>(6);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->GetDebugText(), "Following leader");
  float farthest = 0.0f;
  for (int i = 0; i < 800; ++i) {
    Run(1);
    if (!Get(5)->IsMoving()) farthest = std::max(farthest, Dist(Get(6), Vector2(Get(5)->position.x, Get(5)->position.z)));
  }
  EXPECT_LT(farthest, 2.6f);
  EXPECT_GT(std::fabs(Get(6)->position.x + 6.0f) + std::fabs(Get(6)->position.z + 3.0f), 1.0f);  // it moved

  Place(Get(7), 0, 8);
  Post(7, AI::HEAR_ALARM, Vector2());  // a placeless event: a short look, then idle again
  Run(1);
  EXPECT_NE(Act<AI::Activity_Investigate>(7), nullptr);
  EXPECT_TRUE(RunUntil([&] { return Act<AI::Activity_IdleRelaxed>(7) != nullptr; }, 400));
  EXPECT_TRUE(RunUntil([&] { return Dist(Get(7), Vector2(5, 5)) < 0.3f; }, 400));
}

// Idle fidgets: the random "interact" handle plays for its length and is no
// point of interest, so the snapshot never carries it.
TEST_F(AIIdle, IdleFidgetsPlayWithoutBecomingAPointOfInterest) {
  StartMap(At("ID Civilian", 5, 0, 5));
  Human_Server* h = Get(5);
  Run(1);
  h->QueuePlayAnimation(Human_Server::kRandomIdleAnimation);
  h->QueueEndAnimation();
  int32_t playedFor = 0;
  for (int i = 0; i < 200 && !h->commands.IsEmpty(); ++i) {
    Run(1);
    EXPECT_EQ(h->currentPOI, 0u);
    if (h->GetHeadCommandType() == HCMD_PLAY_ANIMATION) playedFor += 25;
  }
  EXPECT_NEAR(playedFor, 1000, 100);  // the length of the one handle the set has
  EXPECT_TRUE(h->commands.IsEmpty());
  EXPECT_EQ(h->currentPOI, 0u);
}

// IDLE_COMBAT searches the remembered sightings nearest first (the later
// record on a tie), forgets each after looking, then walks home.
TEST_F(AIIdle, CombatIdleSearchesThreeSightingsInTurn) {
  // Hostages in the corners stand in for the enemies: a sighting needs only a human that lives.
  StartMap(At("ID Fighter", 5, -8, -8) + At("ID Hostage", 20, 10, 10) + At("ID Hostage", 21, 10, -10) +
           At("ID Hostage", 22, -10, 10));
  Human_Server* h = Get(5);
  h->traits.chanceToAmbush = 0.0f;
  AI::BrainNPC* brain = Npc(h);
  Run(1);
  const Vector2 seen[3] = {{-2, -8}, {-8, -4}, {4, -8}};  // 6, 4 and 12 m away
  const uint32_t ids[3] = {20, 21, 22};
  for (int i = 0; i < 3; ++i) {
    brain->sightings[i].enemyId = ids[i];
    brain->sightings[i].x = seen[i].x;
    brain->sightings[i].z = seen[i].y;
    brain->sightings[i].facingX = 1.0f;
  }
  brain->StopActivity(true);  // the first search found nothing and is over: a fresh one
  std::vector<int32_t> order;
  for (int i = 0; i < 2000 && order.size() < 3; ++i) {
    Run(1);
    auto* c = Act<AI::Activity_IdleCombat>(5);
    ASSERT_NE(c, nullptr);
    if (c->searchState == 2 && (order.empty() || order.back() != c->sightingIndex)) {
      order.push_back(c->sightingIndex);
      EXPECT_LT(Dist(h, seen[c->sightingIndex]), 0.6f);
    }
  }
  EXPECT_EQ(order, (std::vector<int32_t>{1, 0, 2}));
  EXPECT_TRUE(RunUntil([&] { return Act<AI::Activity_IdleCombat>(5)->searchState == 4; }, 200));
  for (const AI::BrainNPC::sSighting& s : brain->sightings) EXPECT_EQ(s.enemyId, 0u);
  EXPECT_TRUE(RunUntil([&] { return Dist(h, Vector2(-8, -8)) < 0.3f; }, 600));

  // A tie goes to the later record; a dead enemy's sighting is passed over.
  Place(h, 0.5f, 0.5f);
  brain->spawnPoint[0] = brain->spawnPoint[1] = 0.5f;  // home: no step that breaks the tie
  brain->StopActivity(true);
  brain->sightings[0] = {20, 0, 3.5f, 0.5f, 1, 0};
  brain->sightings[1] = {21, 0, -2.5f, 0.5f, 1, 0};
  brain->sightings[2] = {22, 0, 0.5f, 1.5f, 1, 0};
  Get(22)->health = 0.0f;
  Run(2);
  EXPECT_EQ(Act<AI::Activity_IdleCombat>(5)->sightingIndex, 1);
}

// IDLE_SNEAK turns to its combat behaviour once a trooper close by has his
// back to it in the clear, and not while he faces it.
TEST_F(AIIdle, SneakSwitchesToCombatBehindATroopersBack) {
  struct Case {
    const char* what;
    float tx, tz;
    const char* trooperRot;
    bool combat;
  } cases[] = {
      {"back turned, 4 m", 4, 0, "0 0 1 0 1 0 -1 0 0", true},     // faces +x, away
      {"facing it, 4 m", 4, 0, "0 0 -1 0 1 0 1 0 0", false},      // faces -x, toward
      {"back turned, 14 m", 14, 0, "0 0 1 0 1 0 -1 0 0", false},  // too far
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    StartMap(At("ID Sneak", 5, -5, 0) + dtest::Placed("HT Trooper", 20, -5 + k.tx, 0, k.trooperRot));
    Run(1);
    ASSERT_NE(Act<AI::Activity_IdleSneak>(5), nullptr);
    Get(5)->seenEntities.Clear();
    Get(5)->seenEntities.Add(20);
    Npc(Get(5))->Update();
    EXPECT_EQ(Npc(Get(5))->inCombat, k.combat);
    TearDown();
    SetUp();
  }
}

// The hostage kneels at start, and stands and holsters when its idle stops.
TEST_F(AIIdle, HostageCrouchesAndStandsWhenStopped) {
  StartMap(At("ID Hostage", 5, 0, 5));
  Human_Server* h = Get(5);
  EXPECT_TRUE(RunUntil([&] { return h->IsCrouched() && h->commands.IsEmpty(); }, 100));
  EXPECT_EQ(Npc(h)->activityId, AI::IDLE_HOSTAGE);
  Npc(h)->StopActivity(true);
  EXPECT_TRUE(RunUntil([&] { return !h->IsCrouched(); }, 100));
}

// Two users of one chair never hold the same spot; a chair gone frees them
// and blocks its spots for good. A user killed gives its spot back.
TEST_F(AIIdle, PointsOfInterestAreSharedAndReleased) {
  StartMap(At("HT Chair", 30, 0, 0) + At("ID Civilian", 5, -2, -2, "<Human roamRange=\"6\"/>") +
           At("ID Civilian", 6, 2, 2, "<Human roamRange=\"6\"/>") +
           At("ID Civilian", 7, 5, 5, "<Human roamRange=\"0\"/>"));
  CoverPoints& spots = g_PointsOfInterest;
  ASSERT_GE(spots.count, 2);
  for (int i = 0; i < 1600; ++i) {
    Run(1);
    auto* a = Act<AI::Activity_IdlePOI>(5);
    auto* b = Act<AI::Activity_IdlePOI>(6);
    ASSERT_TRUE(a && b);
    if (a->poiSpot >= 0 && b->poiSpot >= 0) {
      ASSERT_NE(a->poiSpot, b->poiSpot) << i;
    }
    int reserved = 0;
    for (int s = 0; s < spots.count; ++s) reserved += spots.reserved[s];
    ASSERT_LE(reserved, 2);
  }
  EXPECT_GE(Act<AI::Activity_IdlePOI>(5)->poiSpot, 0);
  EXPECT_EQ(Act<AI::Activity_IdlePOI>(7)->poiSpot, -1);  // no roam range: no spot

  // A user killed gives its spot back.
  const int32_t held = Act<AI::Activity_IdlePOI>(6)->poiSpot;
  ASSERT_GE(held, 0);
  Get(6)->Kill();
  EXPECT_EQ(spots.reserved[held], 0);

  server->GetEntity(30)->markedForDeletion = true;
  Run(400);
  EXPECT_EQ(Act<AI::Activity_IdlePOI>(5)->poiSpot, -1);
  for (int s = 0; s < spots.count; ++s) {
    EXPECT_EQ(spots.reserved[s], 1);
    EXPECT_EQ(spots.points[s].x, 1000.0f);
  }
}

// Walking over or looking: the investigate roll, the grid cell shared by at
// most two, distance, path length and the door rule.
TEST_F(AIIdle, InvestigateGoesOrLooks) {
  struct Case {
    const char* what;
    Vector2 npc, noise;
    int32_t param;
    float chance, maxDistance;
    int32_t doorState;
    // Cell pairs before: {id, expiry} x 2 (id -1: the NPC itself).
    int32_t cell[4];
    int32_t state;
    int32_t cellAfter[4];
  } cases[] = {
      {"near, chance 1, free cell", {4, 8}, {4, 5}, 0, 1, 15, 1, {0, 0, 0, 0}, 1, {-1, 0, 0, 0}},
      {"chance 0 only looks", {4, 8}, {4, 5}, 0, 0, 15, 1, {0, 0, 0, 0}, 0, {0, 0, 0, 0}},
      {"beyond the distance only looks", {4, 8}, {4, 5}, 0, 1, 2, 1, {0, 0, 0, 0}, 0, {0, 0, 0, 0}},
      {"both taken: looks", {4, 8}, {4, 5}, 0, 1, 15, 1, {90, 0, 91, 0}, 0, {90, 0, 91, 0}},
      {"an expired one is cleared and taken", {4, 8}, {4, 5}, 0, 1, 15, 1, {90, 10, 91, 0}, 1, {-1, 0, 91, 0}},
      {"its own is kept", {4, 8}, {4, 5}, 0, 1, 15, 1, {90, 0, -1, 0}, 1, {90, 0, -1, 0}},
      {"a path too long", {6, 3}, {6, 0.5f}, 0, 1, 5, 1, {0, 0, 0, 0}, 0, {0, 0, 0, 0}},
      {"closed door, path ends on one side", {-4, 8}, {-0.5f, 2.6f}, 4, 1, 15, 1, {0, 0, 0, 0}, 1, {-1, 0, 0, 0}},
      {"open door", {-4, 8}, {-0.5f, 2.6f}, 4, 1, 15, 0, {0, 0, 0, 0}, 0, {0, 0, 0, 0}},
      {"closed door, path through it", {0.2f, 8}, {0.2f, 1.3f}, 4, 1, 15, 1, {0, 0, 0, 0}, 0, {0, 0, 0, 0}},
  };
  StartMap(WallWithDoor() + At("ID Guard", 5, 4, 8));
  Human_Server* h = Get(5);
  AI::BrainNPC* brain = Npc(h);
  Run(1);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    brain->StopActivity(true);
    Run(1);
    std::fill(server->cellGrid.cells,
              server->cellGrid.cells + server->cellGrid.width * server->cellGrid.height * CellGrid::kWordsPerCell, 0);
    Place(h, k.npc.x, k.npc.y);
    h->traits.chanceToInvestigate = k.chance;
    h->traits.investigateMaxDistanceMeters = k.maxDistance;
    brain->investigateRollTime = -100000;
    Dave_Server* door = Door(44);
    door->state = k.doorState;
    int32_t* cell = server->cellGrid.GetCell(server->cellGrid.GetCellIndex(k.noise.x, k.noise.y));
    ASSERT_NE(cell, nullptr);
    for (int i = 0; i < 4; ++i) cell[i] = (i % 2 == 0 && k.cell[i] == -1) ? int32_t(h->id) : k.cell[i];
    if (k.cell[1] == 10) cell[1] = Now();  // expires now
    Post(5, AI::HEAR_SUSPICIOUS, k.noise, k.param);
    brain->Update();
    auto* inv = dynamic_cast<AI::Activity_Investigate*>(brain->activity);
    ASSERT_NE(inv, nullptr);
    EXPECT_EQ(inv->state, k.state);
    EXPECT_EQ(brain->moveController.moving, k.state == 1);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(cell[i], (i % 2 == 0 && k.cellAfter[i] == -1) ? int32_t(h->id) : k.cellAfter[i]) << i;
    if (k.state == 0) {
      EXPECT_GT(inv->timer, Now());
      EXPECT_LE(inv->timer, Now() + 4000);
    }
  }
}

// The roll is reused for 3.5 s; a placeless event only waits; a better event
// restarts the activity and the cell left stays taken for a minute; done, the
// cell is given back.
TEST_F(AIIdle, InvestigateRollPriorityAndCells) {
  StartMap(At("ID Guard", 5, 4, 8));
  Human_Server* h = Get(5);
  AI::BrainNPC* brain = Npc(h);
  Run(1);
  h->traits.chanceToInvestigate = 1.0f;
  Post(5, AI::HEAR_SUSPICIOUS, Vector2(4, 4), 4);  // a door: 12
  Run(1);
  auto* inv = Act<AI::Activity_Investigate>(5);
  ASSERT_NE(inv, nullptr);
  ASSERT_EQ(inv->state, 1);
  const int32_t rolledAt = brain->investigateRollTime;
  // A farther door noise does not win; a nearer one does; a shot beats both.
  Post(5, AI::HEAR_SUSPICIOUS, Vector2(-4, -4), 4);
  Run(1);
  EXPECT_EQ(inv->goalPoint, Vector2(4, 4));
  Post(5, AI::HEAR_SUSPICIOUS, Vector2(-8, -8), 4);
  Post(5, AI::HEAR_COMBAT, Vector2(-6, 8), 0);  // 20
  Run(1);
  inv = Act<AI::Activity_Investigate>(5);
  ASSERT_NE(inv, nullptr);
  EXPECT_EQ(inv->eventType, AI::HEAR_COMBAT);
  EXPECT_EQ(inv->goalPoint, Vector2(-6, 8));
  EXPECT_EQ(brain->investigateRollTime, rolledAt);  // the yes of a moment ago
  int32_t* left = server->cellGrid.GetCell(server->cellGrid.GetCellIndex(4, 4));
  EXPECT_EQ(left[0], int32_t(h->id));
  EXPECT_EQ(left[1], Now() + 60000);

  // Arrived and done: the new cell is given back.
  int32_t* goal = server->cellGrid.GetCell(server->cellGrid.GetCellIndex(-6, 8));
  EXPECT_EQ(goal[0], int32_t(h->id));
  EXPECT_TRUE(RunUntil([&] { return brain->activityId == AI::IDLE_RELAXED; }, 600));
  EXPECT_EQ(goal[0], 0);

  // A placeless alarm: no walk toward the origin, just the look timer.
  Place(h, 4, 8);
  Post(5, AI::HEAR_ALARM, Vector2(), 0);
  Run(1);
  inv = Act<AI::Activity_Investigate>(5);
  ASSERT_NE(inv, nullptr);
  EXPECT_EQ(inv->state, 0);
  EXPECT_FALSE(brain->moveController.moving);
  EXPECT_GT(inv->timer, Now());
}

// Ambush on a threat behind a corner: with suppression fire the NPC orders
// itself to fire at the corner; without it, it takes a position and waits.
TEST_F(AIIdle, InvestigateAmbushesOrSuppresses) {
  struct Case {
    const char* what;
    bool suppression;
    int32_t activity;
    int32_t state;
  } cases[] = {
      {"suppression fire", true, AI::GOTO, -1},
      {"ambush position", false, AI::INVESTIGATE, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    aitest::RecordActivities recorded{AI::GOTO};
    StartMap(WallWithDoor() + At("ID Guard", 5, 3, 5) + At("HT Trooper", 20, 3, 0.8f));
    Human_Server* h = Get(5);
    AI::BrainNPC* brain = Npc(h);
    Run(1);
    brain->alerted = true;
    h->traits.chanceToAmbush = 1.0f;
    h->traits.chanceToInvestigate = 0.0f;
    h->traits.usesSuppressionFire = k.suppression;
    Post(5, AI::HEAR_COMBAT, Vector2(3, 0.8f), 0, Get(20));
    brain->Update();
    if (k.activity == AI::GOTO) {
      EXPECT_EQ(recorded->trace, "+GOTO<CMD_SUPPRESS_FIRE");
      EXPECT_NEAR(recorded->lastStartEvent[AI::GOTO].position.z, 2.0f, 1.2f);  // the corner of the door
    } else {
      auto* inv = Act<AI::Activity_Investigate>(5);
      ASSERT_NE(inv, nullptr);
      EXPECT_EQ(inv->state, k.state);
      EXPECT_EQ(inv->timer, -1);
      EXPECT_NE(inv->goalPoint, Vector2(3, 0.8f));
    }
    TearDown();
    SetUp();
  }
}

}  // namespace
