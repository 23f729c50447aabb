// Activity objects: the tables filled before main and the pool of fixed
// blocks with its heap fallback.
#include "server_test_support.h"

#include <set>

#include "server/ai/activity.h"
#include "server/ai/ai_brain.h"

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

}  // namespace
