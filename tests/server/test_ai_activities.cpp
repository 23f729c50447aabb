// Activity objects: the tables filled before main, the pool of fixed blocks
// with its heap fallback, and the accept filters the NPC brain asks.
#include "server_test_support.h"

#include <set>

#include "common/pathfinder/pathfinder.h"
#include "server/ai/activity.h"
#include "server/ai/ai_brain.h"
#include "server/human_server/human_server.h"

using namespace svtest;

namespace {

TEST(AIActivities, TablesAreFilledBeforeMain) {
  // Ids without a class have no create function and no filter.
  for (int32_t id : {AI::NONE, AI::INVESTIGATE_VISUAL, AI::PICKUP_EQUIPMENT}) {
    SCOPED_TRACE(AI::g_ActivityNames[id]);
    EXPECT_EQ(AI::g_CreateActivity[id], nullptr);
    EXPECT_EQ(AI::g_ActivityFilter[id], nullptr);
  }
  for (int32_t id : {AI::SWITCH_TO_COMBAT, AI::FLEE, AI::EXECUTE_HOSTAGE, AI::AVOID_RADIUS, AI::AVOID_SNIPER})
    EXPECT_NE(AI::g_ActivityFilter[id], nullptr) << AI::g_ActivityNames[id];
  EXPECT_EQ(AI::g_ActivityFilter[AI::SWITCH_TO_DEFAULT], nullptr);

  nettest::LogCapture log;
  EXPECT_EQ(AI::CreateActivity(AI::INVESTIGATE_VISUAL), nullptr);
  EXPECT_EQ(AI::CreateActivity(-1), nullptr);
  EXPECT_EQ(AI::CreateActivity(AI::ACTIVITY_COUNT), nullptr);
  EXPECT_TRUE(
      log.Has("[Error] CreateActivity - no bound function for creating INVESTIGATE_VISUAL activities !\n"));

  // The switches do nothing and are done at their first update.
  for (int32_t id : {AI::SWITCH_TO_COMBAT, AI::SWITCH_TO_DEFAULT}) {
    AI::Activity* a = AI::CreateActivity(id);
    ASSERT_NE(a, nullptr);
    a->Start(nullptr, AI::sEvent());
    EXPECT_TRUE(a->Update(nullptr));
    EXPECT_STREQ(a->GetDebugText(), "OK");
    a->Stop(nullptr, true);
    AI::ReleaseActivity(a);
  }
}

// Counts its constructions and destructions, so release is seen to run the
// destructor; sized to fill a block.
struct Counted : AI::Activity {
  static inline int alive = 0;
  Counted() { ++alive; }
  ~Counted() override { --alive; }
  void Start(AI::BrainNPC*, const AI::sEvent&) override {}
  bool Update(AI::BrainNPC*) override { return true; }
  char payload[AI::Activity::kMaxSize - sizeof(AI::Activity)] = {};
};

TEST(AIActivities, PoolGrowsFromTheHeapAndKeepsWhatItGrew) {
  nettest::LogCapture log;
  ASSERT_EQ(AI::GetActivityPoolStats().freeBlocks, 100);
  std::vector<AI::Activity*> live;
  std::set<const void*> addresses;
  for (int i = 0; i < 100; ++i) {
    live.push_back(AI::CreatePooledActivity<Counted>());
    EXPECT_TRUE(AI::IsFixedActivityBlock(live.back()));
    addresses.insert(live.back());
  }
  EXPECT_EQ(addresses.size(), 100u);
  EXPECT_EQ(AI::GetActivityPoolStats().heapBlocks, 0);  // nothing allocated up to 100
  EXPECT_EQ(AI::GetActivityPoolStats().freeBlocks, 0);
  EXPECT_FALSE(log.Has("[Error]"));

  AI::Activity* extra = AI::CreatePooledActivity<Counted>();
  EXPECT_FALSE(AI::IsFixedActivityBlock(extra));
  EXPECT_EQ(AI::GetActivityPoolStats().heapBlocks, 1);
  EXPECT_EQ(log.Count("[Error] Activity::operator new() all 100 pooled activities in use"), 1);
  live.push_back(extra);
  EXPECT_EQ(Counted::alive, 101);

  for (AI::Activity* a : live) AI::ReleaseActivity(a);
  EXPECT_EQ(Counted::alive, 0);
  const AI::sActivityPoolStats after = AI::GetActivityPoolStats();
  EXPECT_EQ(after.freeBlocks, 101);
  EXPECT_EQ(after.heapBlocks, 1);
  // The heap block went back last, so it is the next one out; nothing new is taken.
  AI::Activity* again = AI::CreateActivity(AI::SWITCH_TO_COMBAT);
  EXPECT_EQ(static_cast<void*>(again), static_cast<void*>(extra));
  EXPECT_EQ(AI::GetActivityPoolStats().heapBlocks, 1);
  AI::ReleaseActivity(again);
  AI::ReleaseActivity(nullptr);  // harmless
  EXPECT_EQ(AI::GetActivityPoolStats().freeBlocks, 101);
}

class AIFilters : public testing::Test {
 protected:
  void SetUp() override {
    MakeInstall();
    bm2test::WriteFile("data/ai/a.xml", R"(<Behaviors><Behavior name="Calm"/></Behaviors>)");
    templates.LoadText(kTestTemplates);
    templates.LoadText(R"(<Entities>
      <Entity name="Npc" type="Human"><Human type="Civilian"><Brain startingBehavior="Calm"/></Human></Entity>
      <Entity name="Npc Suspect" type="Human"><Human type="BadGuy"><Brain startingBehavior="Calm"/></Human></Entity>
      <Entity name="Escorted VIP" type="Human"><Human type="Civilian" isVIP="true"/></Entity>
      <Entity name="Test Sniper" type="SniperPosition"/>
    </Entities>)");
    RegisterShells();
    IndexFiles();
    server = std::make_unique<GameServer>();
    g_GameServer = server.get();
    g_CurrentGame = server.get();
    server->pathfinder->Init(24, 24, 0);
  }
  void TearDown() override {
    server.reset();
    g_CurrentGame = nullptr;
  }
  Human_Server* Human(const char* tmpl, Vector3 at) {
    auto* h = static_cast<Human_Server*>(server->CreateEntity(tmpl, nullptr));
    h->SetTransform(1.0f, at, Matrix3());
    h->Init();
    return h;
  }
  static AI::BrainNPC* Npc(Human_Server* h) {
    EXPECT_EQ(h->brain->kind, AI::Brain::KIND_NPC);
    return static_cast<AI::BrainNPC*>(h->brain);
  }

  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  Templates templates;
  std::unique_ptr<GameServer> server;
};

TEST_F(AIFilters, AcceptAndRefuse) {
  Human_Server* self = Human("Npc", Vector3(0, 0, 0));
  AI::BrainNPC* brain = Npc(self);
  Human_Server* trooper = Human("Test Trooper", Vector3(3, 0, 3));
  Human_Server* calmSuspect = Human("Npc Suspect", Vector3(-3, 0, 3));
  Human_Server* alertSuspect = Human("Npc Suspect", Vector3(-3, 0, -3));
  Npc(alertSuspect)->alerted = true;
  Human_Server* vip = Human("Escorted VIP", Vector3(3, 0, -3));  // a player brain, never alerted
  Human_Server* gone = Human("Test Trooper", Vector3(1, 0, 1));
  const AI::sEvent fromGone = AI_MakeEntityEvent(gone, AI::SEE_ENEMY, nullptr, 0);
  delete gone;
  // A wall that blocks sight 2 m east of the human.
  server->pathfinder->StampCircle(0.5f, Vector3(2, 0, 0), 0x8, 0);

  auto Seen = [](Human_Server* h) { return AI_MakeEntityEvent(h, AI::SEE_ENEMY, nullptr, 0); };
  auto Blast = [](Entity_Common* source, Vector3 at) {
    AI::sEvent e = AI_MakePointEvent(at, AI::IN_BLAST_RADIUS, nullptr, 0);
    AI_SetEventSource(&e, source);
    return e;
  };
  struct Case {
    const char* what;
    int32_t activity;
    std::function<void()> prepare;
    AI::sEvent event;
    bool accepted;
  } cases[] = {
      {"combat switch while calm", AI::SWITCH_TO_COMBAT, [&] { brain->inCombat = false; }, Seen(trooper),
       true},
      {"combat switch in combat", AI::SWITCH_TO_COMBAT, [&] { brain->inCombat = true; }, Seen(trooper),
       false},
      {"flee a trooper at once", AI::FLEE, nullptr, Seen(trooper), true},
      {"not from a calm suspect", AI::FLEE, nullptr, Seen(calmSuspect), false},
      {"but from an alerted one", AI::FLEE, nullptr, Seen(alertSuspect), true},
      {"not from a brain that is never alerted", AI::FLEE, nullptr, Seen(vip), false},
      {"not from a source that is gone", AI::FLEE, nullptr, fromGone, false},
      {"any other event", AI::FLEE, nullptr, AI_MakeEntityEvent(calmSuspect, AI::HEAR_COMBAT, nullptr, 0),
       true},
      {"execute", AI::EXECUTE_HOSTAGE, [&] { brain->activityId = AI::IDLE_RELAXED; }, AI::sEvent(), true},
      {"execute again", AI::EXECUTE_HOSTAGE, [&] { brain->activityId = AI::EXECUTE_HOSTAGE; }, AI::sEvent(),
       false},
      {"a blast in sight", AI::AVOID_RADIUS, nullptr, Blast(trooper, Vector3(0, 0, 4)), true},
      {"a blast behind a wall", AI::AVOID_RADIUS, nullptr, Blast(trooper, Vector3(4, 0, 0)), false},
      {"its own blast", AI::AVOID_RADIUS, nullptr, Blast(self, Vector3(0, 0, 4)), false},
      {"no sniper on the map", AI::AVOID_SNIPER, nullptr, AI::sEvent(), false},
      {"in the sniper's sight", AI::AVOID_SNIPER,
       [&] {
         server->CreateEntity("Test Sniper", nullptr)->SetTransform(1.0f, Vector3(0, 2, 10), Matrix3());
       },
       AI::sEvent(), true},
      {"no filter", AI::INVESTIGATE, nullptr, Seen(calmSuspect), true},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.prepare) k.prepare();
    EXPECT_EQ(AI::ActivityAccepts(k.activity, brain, k.event), k.accepted);
  }
}

}  // namespace
