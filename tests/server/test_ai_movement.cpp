// NPCs moving through their brain's movement controller on a real map: short
// and long moves, the free spot beside an occupied goal, waiting for one
// another, doors opened ahead and closed behind, nudging apart, and the
// unarmed suspect's walk to a weapon lying on the map.
#include "ai_test_support.h"
#include "door_test_support.h"

#include <cmath>

#include "common/pathfinder/pathfinder.h"
#include "server/ai/activity_investigate.h"
#include "server/ai/coverpoints.h"
#include "server/entities/simpleentities_server.h"

using aitest::Npc;
using dtest::DoorWorld;
using hutest::At;

namespace {

// NPCs with a brain that starts no activity of its own, so only the test moves them.
const char* kMoverTemplates = R"(<Entities>
  <Entity name="MV Npc" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <AnimationSet name="ht_human"/>
    <Human type="BadGuy"><Brain startingBehavior="MVStill" defaultBehavior="MVStill" combatBehavior="MVStill"/>
      <Mobility><MoveSpeed defaultMetersPerSec="3" min="1" max="6"/><TurnSpeed defaultMetersPerSec="10" min="2" max="20"/></Mobility>
    </Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
  <Entity name="MV Fetcher" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <AnimationSet name="ht_human"/>
    <Human type="BadGuy"><Brain startingBehavior="MVFetch" defaultBehavior="MVFetch" combatBehavior="MVFetch"/>
      <Mobility><MoveSpeed defaultMetersPerSec="3" min="1" max="6"/><TurnSpeed defaultMetersPerSec="10" min="2" max="20"/></Mobility>
    </Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
  <Entity name="MV Hostage" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <Human type="Hostage"><Brain startingBehavior="MVStill"/></Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
</Entities>)";

// MVFetch binds the idle tick to the combat idle, which the pickup tests
// replace with an activity that runs the weapon pickup task.
const char* kStill = R"(<Behaviors><Behavior name="MVStill"/>
  <Behavior name="MVFetch"><Bind evt="IDLE_TICK" activity="IDLE_COMBAT" prio="1"/></Behavior>
</Behaviors>)";

// A wall across the whole map along x at z = 0 with a 1 m gap at x -0.5 .. 0.5.
std::string WallWithGap() {
  const char* along = "0 0 1 0 1 0 -1 0 0";  // the wall model's length turned onto x
  return dtest::Placed("HT Wall", 40, -4.5f, 0.0f, along) + dtest::Placed("HT Wall", 41, 4.5f, 0.0f, along) +
         dtest::Placed("HT Wall", 42, -8.0f, 0.0f, along) + dtest::Placed("HT Wall", 43, 8.0f, 0.0f, along);
}

class AIMovement : public DoorWorld {
 protected:
  void SetUp() override {
    DoorWorld::SetUp();
    bm2test::WriteFile("data/ai/mv.xml", kStill);
  }
  void StartMap(const std::string& entities) {
    templates.LoadText(kMoverTemplates);
    StartDoors(entities);
    g_ObjectLibrary->humanParams.Add("openDaveTimeMsec", 200);
    g_ObjectLibrary->humanParams.Add("closeDaveTimeMsec", 200);
    server->runState = RUNSTATE_RUNNING;
  }

 public:  // the case tables' functions reach these
  using DoorWorld::Get;
  using DoorWorld::Run;
  using DoorWorld::RunUntil;
  AI::sMoveController& Mover(uint32_t id) { return Npc(Get(id))->moveController; }
};

TEST_F(AIMovement, MoveToWalksShortMovesAndRunsLongOnes) {
  struct Case {
    const char* name;
    float dx, dz;
    bool run, running, hasPath;
  } cases[] = {
      {"a few centimetres: arrived without a path", 0.05f, 0.0f, true, false, false},
      {"0.7 m is walked", 0.7f, 0.0f, true, false, true},
      {"0.8 m along an axis is run", 0.8f, 0.0f, true, true, true},
      {"a long walk", 4.0f, 3.0f, false, false, true},
  };
  StartMap(At("MV Npc", 5, -6, -6));
  AI::BrainNPC* brain = Npc(Get(5));
  Human_Server* h = Get(5);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    brain->moveController.Stop(0);
    brain->moveController.Update();
    brain->moveController.defaultSpeedModifier = -25;
    const Vector2 goal(h->position.x + k.dx, h->position.z + k.dz);
    brain->moveController.MoveTo(goal, k.run, false);
    EXPECT_EQ(brain->moveController.running, k.running);
    EXPECT_EQ(h->HasPathPointsLeft(), k.hasPath);
    EXPECT_EQ(h->turnSpeedModifier, 0);
    if (!k.hasPath) {
      EXPECT_EQ(brain->moveController.state, AI::sMoveController::STATE_STOPPED);
      brain->moveController.Update();
      EXPECT_TRUE(brain->moveController.arrived);
      EXPECT_FALSE(brain->moveController.moving);
      continue;
    }
    EXPECT_EQ(h->moveSpeedModifier, k.running ? 70 : -25);
    EXPECT_EQ(brain->moveController.state, AI::sMoveController::STATE_MOVING);
    bool arrived = false;
    RunUntil([&] { return arrived = arrived || brain->moveController.arrived; });
    EXPECT_TRUE(arrived);
    EXPECT_FALSE(brain->moveController.moving);
    EXPECT_NEAR(h->position.x, goal.x, 0.3f);
    EXPECT_NEAR(h->position.z, goal.y, 0.3f);
  }
  // Off the map: the goal is clamped to it.
  brain->moveController.MoveTo(Vector2(-40.0f, 0.0f), false, false);
  EXPECT_EQ(brain->moveController.clampedDestination.x, -12.0f);
}

TEST_F(AIMovement, OccupiedGoalSettlesOnTheFirstFreePointBesideIt) {
  // The goal is the cell centre (0.125, 0.125); humans stand beside it on x.
  // Candidates 0.24 m out run from the side of the first human in steps of
  // -2pi/7; the first with room for a standing human is taken.
  struct Case {
    const char* name;
    std::string others;
    int firstFree;  // -1: none
  } cases[] = {
      {"humans on both sides: no room", At("MV Npc", 6, 0.875f, 0.125f) + At("MV Npc", 7, -0.625f, 0.125f),
       -1},
      {"one beside it: the third candidate is free", At("MV Npc", 6, 0.875f, 0.125f), 2},
  };
  const Vector2 goal(0.125f, 0.125f);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    StartMap(At("MV Npc", 5, 0.125f, -2.4f) + k.others);
    AI::sMoveController& mover = Mover(5);
    mover.MoveTo(goal, false, false);
    ASSERT_EQ(mover.state, AI::sMoveController::STATE_MOVING);
    Run(1);
    if (k.firstFree < 0) {
      EXPECT_EQ(mover.state, AI::sMoveController::STATE_NO_PATH);
      EXPECT_FALSE(Get(5)->HasPathPointsLeft());
      continue;
    }
    const float angle = -float(k.firstFree) * 2.0f * float(M_PI) / 7.0f;
    EXPECT_NEAR(mover.clampedDestination.x, goal.x + 0.24f * std::cos(angle), 1e-4f);
    EXPECT_NEAR(mover.clampedDestination.y, goal.y + 0.24f * std::sin(angle), 1e-4f);
    EXPECT_EQ(mover.destination.x, goal.x);  // the asked goal is kept
    EXPECT_EQ(mover.state, AI::sMoveController::STATE_MOVING);
  }

  // The caller may forbid the retry: the NPC walks on toward the goal.
  TearDown();
  SetUp();
  StartMap(At("MV Npc", 5, 0.125f, -2.4f) + At("MV Npc", 6, 0.875f, 0.125f) +
           At("MV Npc", 7, -0.625f, 0.125f));
  Mover(5).MoveTo(goal, false, true);
  Run(1);
  EXPECT_EQ(Mover(5).state, AI::sMoveController::STATE_MOVING);
}

TEST_F(AIMovement, OfTwoCrossingNpcsOnlyTheLowerIdWaits) {
  StartMap(At("MV Npc", 5, -3, 0) + At("MV Npc", 6, 0, -3));
  Mover(5).MoveTo(Vector2(3.0f, 0.0f), false, false);
  Mover(6).MoveTo(Vector2(0.0f, 3.0f), false, false);
  bool fiveWaited = false, sixWaited = false;
  const bool done = RunUntil([&] {
    fiveWaited = fiveWaited || (Get(5)->flags & HUMANFLAG_HALTED);
    sixWaited = sixWaited || (Get(6)->flags & HUMANFLAG_HALTED);
    return !Mover(5).moving && !Mover(6).moving;
  });
  EXPECT_TRUE(done);
  EXPECT_TRUE(fiveWaited);
  EXPECT_FALSE(sixWaited);
  // Both got where they were going once the other had passed.
  EXPECT_NEAR(Get(5)->position.x, 3.0f, 0.3f);
  EXPECT_NEAR(Get(6)->position.z, 3.0f, 0.3f);
  EXPECT_FALSE(Get(5)->flags & HUMANFLAG_HALTED);
}

TEST_F(AIMovement, DoorsOpenAheadAndCloseBehindTheLastOneThrough) {
  struct Case {
    const char* name;
    bool alerted;  // an alerted NPC leaves doors open
    bool closed;
  } cases[] = {{"relaxed", false, true}, {"alerted", true, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    StartMap(WallWithGap() + dtest::Placed("DT Door", 30, -0.5f, 0.0f, "1 0 0 0 1 0 0 0 1") +
             At("MV Npc", 5, 0, -3) + At("MV Npc", 6, 0, -3.9f));
    Dave_Server* door = Door(30);
    ASSERT_EQ(door->state, Dave_Server::STATE_CLOSED);
    for (uint32_t id : {5u, 6u}) {
      Npc(Get(id))->alerted = k.alerted;
      Mover(id).closeDoorsBehind = !k.alerted;
      Mover(id).MoveTo(Vector2(id == 5 ? -1.5f : 1.5f, 4.0f), false, false);
      ASSERT_EQ(Mover(id).state, AI::sMoveController::STATE_MOVING);
    }
    std::vector<int32_t> counts{door->userCount};
    bool closedBetween = false;
    RunUntil([&] {
      if (door->userCount != counts.back()) counts.push_back(door->userCount);
      if (counts.size() >= 3 && counts.back() == 1 && door->IsClosedOrClosing()) closedBetween = true;
      return !Mover(5).moving && !Mover(6).moving;
    });
    EXPECT_EQ(counts, (std::vector<int32_t>{0, 1, 2, 1, 0}));
    EXPECT_FALSE(closedBetween);  // never shut on the second one
    EXPECT_GT(Get(5)->position.z, 3.5f);
    EXPECT_GT(Get(6)->position.z, 3.5f);
    Run(60);
    EXPECT_EQ(door->IsClosedOrClosing(), k.closed);
    // The client sees the door's state in its snapshot.
    EXPECT_EQ(dtest::ReadDoorSnapshot(door).open, !k.closed);
  }
}

TEST_F(AIMovement, DoorUsesAreGivenBack) {
  // However the NPC leaves the door - stopped inside its band, killed, its
  // brain gone, or past it in one long step - the use comes back.
  struct Case {
    const char* name;
    void (*leave)(AIMovement* t, Human_Server* h);
  } cases[] = {
      {"stopped", [](AIMovement*, Human_Server* h) { Npc(h)->moveController.Stop(0); }},
      {"killed", [](AIMovement*, Human_Server* h) { h->Kill(); }},
      {"brain removed",
       [](AIMovement*, Human_Server* h) {
         delete h->brain;
         h->brain = nullptr;
       }},
      {"skipped the leaving band",
       [](AIMovement* t, Human_Server* h) {
         t->RunUntil([&] { return h->commands.IsEmpty(); });
         Matrix3 r;
         h->GetRotation(r);
         h->SetTransform(1.0f, Vector3(0.0f, 0.0f, 2.5f), r);
         h->path.currentIndex = h->path.Count() - 1;
         t->Run(8);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    StartMap(WallWithGap() + dtest::Placed("DT Door", 30, -0.5f, 0.0f, "1 0 0 0 1 0 0 0 1") +
             At("MV Npc", 5, 0, -2));
    Dave_Server* door = Door(30);
    Mover(5).MoveTo(Vector2(0.0f, 4.0f), false, false);
    ASSERT_TRUE(RunUntil([&] { return door->userCount == 1; }));
    k.leave(this, Get(5));
    EXPECT_EQ(door->userCount, 0);
  }
}

TEST_F(AIMovement, StandingNpcsAreNudgedApart) {
  struct Case {
    const char* name;
    const char* tmpl;
    bool kneeling;
    bool nudged;
  } cases[] = {
      {"a suspect", "MV Npc", false, true},
      {"a standing hostage", "MV Hostage", false, true},
      {"a kneeling hostage stays where it is held", "MV Hostage", true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    StartMap(At(k.tmpl, 5, 0.3f, 2) + At("MV Npc", 6, 0, 2));
    Human_Server* h = Get(5);
    h->commands.Clear();
    h->flags = k.kneeling ? h->flags | HUMANFLAG_CROUCHED : h->flags & ~uint32_t(HUMANFLAG_CROUCHED);
    const float before = h->position.x, offset = before - Get(6)->position.x;
    Npc(h)->Update();
    // Standing still: 1.6 % of the offset from the other.
    EXPECT_NEAR(h->position.x, k.nudged ? before + offset * 0.016f : before, 1e-6f);
    EXPECT_EQ(h->position.z, 2.0f);
  }
  // Two humans on one spot have no way apart: neither moves.
  TearDown();
  SetUp();
  StartMap(At("MV Npc", 5, 1, 1) + At("MV Npc", 6, 1, 1));
  Mover(5).Separate();
  EXPECT_EQ(Get(5)->position, Vector3(1, 0, 1));
}

// A man stands by a doorway while its door swings open (drawn over part of
// the closed door on the grid), steps into it and is shot at: his look around
// the vision blockers and his walk away start from a free cell, and once he
// has gone the doorway keeps nothing of the closed door. A man brushing past
// a block takes nothing of it away: it still blocks where it stands.
TEST_F(AIMovement, SearchesFromADoorwayTheDoorSwungFromAndCellsNearABlockStayTrue) {
  StartMap(dtest::Placed("DT Door", 30, 0.0f, 0.0f, "1 0 0 0 1 0 0 0 1") +
           dtest::Placed("DT Block", 31, -4.0f, 4.0f, "1 0 0 0 1 0 0 0 1") + At("MV Npc", 5, 0.5f, 0.3f) +
           At("MV Npc", 6, -3.0f, 4.0f));
  Pathfinder* grid = server->pathfinder;
  const uint32_t kMovement = 4, kVision = 8;
  // The closed leaf runs along x from 0 to 1 at z = 0; the man's outline covers part of it.
  const Vector2 leaf(0.6f, 0.05f);
  ASSERT_EQ(grid->GetCellFlags(leaf.x, leaf.y) >> 16, 5u);
  ASSERT_EQ(grid->GetCellFlags(leaf.x, leaf.y) & kVision, kVision);
  // The block's face at x = -3.5: its edge cells lie under the other man's outline.
  const Vector2 face(-3.45f, 4.0f);
  ASSERT_EQ(grid->GetCellFlags(face.x, face.y) >> 16, 6u);

  // The door swings open from the far side; every tick it moves, then he is drawn again.
  Dave_Server* door = Door(30);
  Human_Server* h = Get(5);
  ASSERT_TRUE(door->Open(Vector3(0.5f, 0, 2), nullptr, Dave_Server::MODE_OPEN, nullptr));
  for (int32_t t = 0; door->moving && t < 10000; t += 20) {
    door->Update(20);
    Run(h, 20);
  }
  ASSERT_EQ(door->state, Dave_Server::STATE_OPEN);
  // He steps into the doorway.
  h->SetTransform(1.0f, Vector3(leaf.x, 0, leaf.y), h->GetRotation());
  log.Clear();
  // Shot at from the room behind: he looks toward it from where he stands.
  AI::Activity_Investigate look;
  look.Start(Npc(h), AI_MakePointEvent(Vector3(0.5f, 0, 4), AI::SELF_TOOK_DAMAGE, nullptr, 0));
  EXPECT_EQ(look.state, AI::Activity_Investigate::STATE_LOOKING);
  look.Stop(Npc(h), true);
  Mover(5).MoveTo(Vector2(3.0f, 3.0f), false, false);
  EXPECT_EQ(Mover(5).state, AI::sMoveController::STATE_MOVING);
  EXPECT_FALSE(log.Has("[Error]")) << log.Text();

  // Both men step away: the doorway is open, the block still whole.
  h->SetTransform(1.0f, Vector3(3, 0, 3), h->GetRotation());
  Get(6)->SetTransform(1.0f, Vector3(-1, 0, 4), Get(6)->GetRotation());
  EXPECT_EQ(grid->GetCellFlags(leaf.x, leaf.y) & (kMovement | kVision), 0u);
  EXPECT_EQ(grid->GetCellFlags(face.x, face.y) & (kMovement | kVision), kMovement | kVision);
  EXPECT_EQ(grid->GetCellFlags(face.x, face.y) >> 16, 31u);
}

// Four walls of 8 m around (7, 7): a room nobody can walk into.
std::string SealedRoom() {
  const char* along = "0 0 1 0 1 0 -1 0 0";
  const char* plain = "1 0 0 0 1 0 0 0 1";
  return dtest::Placed("HT Wall", 50, 3.0f, 7.0f, plain) + dtest::Placed("HT Wall", 51, 11.0f, 7.0f, plain) +
         dtest::Placed("HT Wall", 52, 7.0f, 3.0f, along) + dtest::Placed("HT Wall", 53, 7.0f, 11.0f, along);
}

// An activity that fetches a weapon through the brain's pickup task, as the
// fighting activities do.
class FetchWeapon : public AI::Activity {
 public:
  void Start(AI::BrainNPC* brain, const AI::sEvent&) override {
    brain->pickupTask.state = AI::sPickupTask::STATE_START;
  }
  bool Update(AI::BrainNPC* brain) override {
    brain->pickupTask.Update();
    return false;
  }
  void Stop(AI::BrainNPC*, bool) override {}
};

class AIPickup : public AIMovement {
 public:
  void SetUp() override {
    AIMovement::SetUp();
    saved = AI::g_CreateActivity[AI::IDLE_COMBAT];
    AI::g_CreateActivity[AI::IDLE_COMBAT] = [] { return static_cast<AI::Activity*>(new FetchWeapon); };
  }
  void TearDown() override {
    AIMovement::TearDown();
    AI::g_CreateActivity[AI::IDLE_COMBAT] = saved;
  }
  EquipmentPickup_Server* Pickup(uint32_t id) {
    return dynamic_cast<EquipmentPickup_Server*>(server->GetEntity(id));
  }
  AI::sPickupTask& Task(uint32_t id) { return Npc(Get(id))->pickupTask; }
  // World ticks until every task is done or has found nothing.
  void RunTasks(std::initializer_list<uint32_t> ids, int limit = 1200) {
    RunUntil(
        [&] {
          for (uint32_t id : ids)
            if (Task(id).state != AI::sPickupTask::STATE_DONE &&
                Task(id).state != AI::sPickupTask::STATE_NOT_FOUND)
              return false;
          return true;
        },
        limit);
  }

  AI::CreateActivityFn saved = nullptr;
};

TEST_F(AIPickup, UnarmedNpcsFetchTheNearestFreeWeapons) {
  // Three rifles, one sealed in a room: the NPC nearest to that one finds it
  // unreachable and takes another; the two never share one.
  StartMap(SealedRoom() + At("HT Pickup", 20, 7, 7) + At("HT Pickup", 21, -6, -2) +
           At("HT Pickup", 22, -6, 2) + At("MV Fetcher", 5, 3.5f, 0) + At("MV Fetcher", 6, -3, 0));
  // The brains start fetching.
  ASSERT_TRUE(RunUntil([&] { return Task(5).pickupId != 0 && Task(6).pickupId != 0; }, 10));
  EXPECT_EQ(Task(5).pickupId, 20u);
  EXPECT_EQ(Pickup(20)->reservingHumanId, 5u);
  EXPECT_NE(Task(6).pickupId, 20u);
  RunTasks({5, 6});
  EXPECT_TRUE(Pickup(20)->unreachable);
  EXPECT_NE(log.Text().find("unreachable"), std::string::npos);
  EXPECT_EQ(Task(5).state, AI::sPickupTask::STATE_DONE);
  EXPECT_EQ(Task(6).state, AI::sPickupTask::STATE_DONE);
  EXPECT_NE(Task(5).pickupId, Task(6).pickupId);
  Run(80);  // the pickup command takes its time
  for (uint32_t id : {5u, 6u}) {
    EXPECT_NE(Get(id)->FindEquipmentOfType(EQUIPMENT_FIREARM), nullptr) << id;
    EXPECT_FALSE(Get(id)->flags & HUMANFLAG_HALTED);
    EXPECT_FALSE(Get(id)->flags & (HUMANFLAG_BODY_LOCKED | HUMANFLAG_AIM_LOCKED));
  }
  EXPECT_EQ(Pickup(20)->reservingHumanId, 0u);  // freed when the NPC moved on
}

TEST_F(AIPickup, WhichPickupIsReserved) {
  struct Case {
    const char* name;
    void (*prepare)(AIPickup* t);
    int32_t state;      // after the first update
    uint32_t reserved;  // the pickup taken, 0 none
  } cases[] = {
      {"nothing on the map", [](AIPickup* t) { t->Pickup(21)->markedForDeletion = true; },
       AI::sPickupTask::STATE_NOT_FOUND, 0},
      {"held by a living human: none left", [](AIPickup* t) { t->Pickup(21)->reservingHumanId = 6; },
       AI::sPickupTask::STATE_NOT_FOUND, 0},
      {"held by a dead human: taken",
       [](AIPickup* t) {
         t->Pickup(21)->reservingHumanId = 6;
         t->Get(6)->health = 0.0f;
       },
       AI::sPickupTask::STATE_WALKING, 21},
      {"held by a human that is gone: taken", [](AIPickup* t) { t->Pickup(21)->reservingHumanId = 99; },
       AI::sPickupTask::STATE_WALKING, 21},
      {"already armed: nothing to do",
       [](AIPickup* t) { t->Get(5)->inventory.Equip("HT Pistol", 2, t->Get(5)); },
       AI::sPickupTask::STATE_DONE, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    StartMap(At("HT Pickup", 21, -6, -2) + At("MV Npc", 5, 0, 0) + At("MV Npc", 6, 5, 5));
    k.prepare(this);
    Task(5).state = AI::sPickupTask::STATE_START;
    Task(5).Update();
    EXPECT_EQ(Task(5).state, k.state);
    EXPECT_EQ(Task(5).pickupId, k.reserved);
    if (k.reserved) {
      EXPECT_EQ(Pickup(k.reserved)->reservingHumanId, 5u);
    }
  }
}

TEST_F(AIPickup, APickupGoneOnTheWayIsReplaced) {
  StartMap(At("HT Pickup", 21, -6, 0) + At("HT Pickup", 22, 6, 0) + At("MV Npc", 5, -1, 0));
  Task(5).state = AI::sPickupTask::STATE_START;
  Task(5).Update();
  ASSERT_EQ(Task(5).pickupId, 21u);
  Run(10);
  Task(5).Update();
  EXPECT_EQ(Task(5).state, AI::sPickupTask::STATE_WALKING);
  Pickup(21)->markedForDeletion = true;  // someone else took it
  Task(5).Update();
  EXPECT_EQ(Task(5).state, AI::sPickupTask::STATE_SEARCH_AGAIN);
  Task(5).Update();
  EXPECT_EQ(Task(5).pickupId, 22u);
  EXPECT_EQ(Task(5).state, AI::sPickupTask::STATE_WALKING);
}

}  // namespace
