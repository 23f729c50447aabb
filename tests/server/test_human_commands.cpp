// The handlers of the commands that concern only the human: slots, stance,
// pick-up, reload, discarding, halting, facing locks, waiting, stun,
// knock-back, sprint and animations.
#include "human_test_support.h"

#include "server/ai/ai_brain.h"

using namespace hutest;

namespace {

class HumanCommands : public HumanWorld {
 protected:
  // Runs until the queue is empty; the game time it took (-1 when it never empties).
  int32_t RunUntilEmpty(Human_Server* h, int32_t limitMs = 10000, int32_t dt = 20) {
    for (int32_t t = 0; t <= limitMs; t += dt) {
      if (h->commands.IsEmpty()) return t;
      Run(h, dt);
    }
    return -1;
  }
  // A trooper's own brain raises its weapon and acts between commands;
  // these tests watch the handlers alone.
  static void WithoutBrain(Human_Server* h) {
    delete h->brain;
    h->brain = nullptr;
    if (auto* rifle = dynamic_cast<Firearm*>(h->GetCurrentItem())) {
      rifle->SetState(Equipment::STATE_READY, 0);
      rifle->nextState = Equipment::STATE_READY;
    }
  }
  Human_Server::sCommand* Stance(Human_Server* h, bool crouch) {
    Human_Server::sCommand* c = h->AddCommand(crouch ? HCMD_CROUCH : HCMD_STAND, true);
    c->pointA.x = crouch ? 1.0f : -1.0f;
    return c;
  }
};

TEST_F(HumanCommands, StanceChangesTakeTheirTime) {
  Start(At("HT Trooper", 5, 0, 0));
  Human_Server* h = Get(5);
  // Already standing: a stand command is done in the same tick.
  Stance(h, false);
  Run(h);
  EXPECT_TRUE(h->commands.IsEmpty());
  // Crouching sets the flag at once and takes "crouchDownTimeMsec".
  Stance(h, true);
  Run(h);
  EXPECT_TRUE(h->IsCrouched());
  EXPECT_FALSE(h->commands.IsEmpty());
  EXPECT_EQ(RunUntilEmpty(h), 300);
  // Crouched: another crouch is done at once.
  Stance(h, true);
  Run(h);
  EXPECT_TRUE(h->commands.IsEmpty());
  // Standing keeps the flag until the end of "crouchUpTimeMsec".
  Stance(h, false);
  Run(h);
  EXPECT_TRUE(h->IsCrouched());
  EXPECT_EQ(RunUntilEmpty(h), 200);
  EXPECT_FALSE(h->IsCrouched());
}

TEST_F(HumanCommands, ReloadWaitsOrNot) {
  Start(At("HT Trooper", 5, 0, 0) + At("HT Trooper", 6, 3, 0));
  Human_Server* h = Get(5);
  WithoutBrain(h);
  WithoutBrain(Get(6));
  auto* rifle = static_cast<Firearm*>(h->GetCurrentItem());
  // A full magazine starts no reload and finishes at once.
  h->AddReloadCommand(true);
  Run(h);
  EXPECT_TRUE(h->commands.IsEmpty());
  EXPECT_EQ(rifle->state, Equipment::STATE_READY);
  // -1: finished in the tick the reload starts.
  rifle->SetRounds(3);
  h->AddReloadCommand(false);
  Run(h);
  EXPECT_TRUE(h->commands.IsEmpty());
  EXPECT_EQ(rifle->state, Equipment::STATE_RELOADING);
  // +1: waits while the firearm reloads (2000 ms), done once it leaves state 10.
  Human_Server* w = Get(6);
  auto* other = static_cast<Firearm*>(w->GetCurrentItem());
  other->SetRounds(0);
  w->AddReloadCommand(true);
  Run(w);
  EXPECT_EQ(other->state, Equipment::STATE_RELOADING);
  const int32_t took = RunUntilEmpty(w);
  EXPECT_GE(took, 1960);
  EXPECT_LE(took, 2020);
  EXPECT_EQ(other->state, Equipment::STATE_AIMED);
  EXPECT_EQ(other->GetRounds(), 30u);  // from empty: no round in the chamber
  // Empty hands or an item that is no firearm: done at once.
  h->SetCurrentItem(nullptr);
  h->AddReloadCommand(true);
  Run(h);
  EXPECT_TRUE(h->commands.IsEmpty());
}

TEST_F(HumanCommands, SelectSlotHolstersThenDraws) {
  Start(At("HT Trooper", 5, 0, 0));
  Human_Server* h = Get(5);
  WithoutBrain(h);
  Equipment* rifle = h->inventory.Get(1);
  Equipment* pistol = h->inventory.Get(4);
  // The item already in hand: done at once.
  h->AddCommand(HCMD_SELECT_SLOT, true)->slot = 1;
  Run(h);
  EXPECT_TRUE(h->commands.IsEmpty());
  // Rifle away (300 ms), then the pistol drawn (200 ms).
  h->AddCommand(HCMD_SELECT_SLOT, true)->slot = 4;
  Run(h);
  EXPECT_EQ(rifle->state, Equipment::STATE_CHANGING_OUT);
  EXPECT_EQ(h->GetCurrentItem(), rifle);
  const int32_t took = RunUntilEmpty(h);
  EXPECT_GE(took, 480);
  EXPECT_LE(took, 560);
  EXPECT_EQ(rifle->state, Equipment::STATE_AWAY);
  EXPECT_EQ(h->GetCurrentItem(), pistol);
  EXPECT_EQ(pistol->state, Equipment::STATE_READY);
  // An empty slot: the hands end empty.
  h->AddCommand(HCMD_SELECT_SLOT, true)->slot = 7;
  EXPECT_GT(RunUntilEmpty(h), 0);
  EXPECT_EQ(h->GetCurrentItem(), nullptr);
  // Slot 0 with empty hands selects nothing and is done at once.
  h->AddCommand(HCMD_SELECT_SLOT, true)->slot = 0;
  Run(h);
  EXPECT_TRUE(h->commands.IsEmpty());
  // An item used crouched crouches the human once it is ready, and stands it up when put away.
  Equipment* vest = h->inventory.Equip("HT Vest", 7, h);
  h->AddCommand(HCMD_SELECT_SLOT, true)->slot = 7;
  RunUntilEmpty(h);
  EXPECT_EQ(h->GetCurrentItem(), vest);
  EXPECT_TRUE(h->IsCrouched());
  h->AddCommand(HCMD_HOLSTER, true);
  Run(h);
  EXPECT_FALSE(h->IsCrouched());
  RunUntilEmpty(h);
  EXPECT_EQ(h->GetCurrentItem(), nullptr);
  EXPECT_STREQ(h->animationSet->name.GetText(), "ht_human");
}

TEST_F(HumanCommands, GrenadeInHandCanBeSwitchedAway) {
  Start(At("HT Trooper", 5, 0, 0));
  Human_Server* h = Get(5);
  h->inventory.Equip("HT Grenade", 8, h);
  h->ReadySlotNow(8);
  h->AddCommand(HCMD_SELECT_SLOT, true)->slot = 1;
  EXPECT_GT(RunUntilEmpty(h, 3000), 0);
  EXPECT_EQ(h->GetCurrentItem(), h->inventory.Get(1));
}

TEST_F(HumanCommands, PickupTakesTheItemsOnce) {
  Start(At("HT Scout", 5, 0, 0) + At("HT Scout", 6, 1, 0) + At("HT Pickup", 30, 0, 1));
  Human_Server* a = Get(5);
  Human_Server* b = Get(6);
  a->AddCommand(HCMD_PICKUP, true)->target = 30;
  b->AddCommand(HCMD_PICKUP, true)->target = 30;
  Run(a);
  EXPECT_EQ(a->inventory.Get(1), nullptr);  // still reaching for it
  const int32_t took = RunUntilEmpty(a);
  EXPECT_GE(took, 760);
  EXPECT_LE(took, 800);
  ASSERT_NE(a->inventory.Get(1), nullptr);
  EXPECT_STREQ(a->inventory.Get(1)->GetTemplate()->GetName(), "HT Rifle");
  EXPECT_NE(a->inventory.Get(8), nullptr);
  EXPECT_EQ(a->GetCurrentItem(), a->inventory.Get(1));
  EXPECT_EQ(a->GetCurrentItem()->state, Equipment::STATE_READY);
  EXPECT_TRUE(server->GetEntity(30)->markedForDeletion);
  // The second human finds the pickup gone: nothing is handed out twice.
  RunUntilEmpty(b);
  EXPECT_EQ(b->inventory.Get(1), nullptr);
  // A target that is no pickup, or none: done without effect.
  b->AddCommand(HCMD_PICKUP, true)->target = 5;
  b->AddCommand(HCMD_PICKUP, true)->target = 999;
  EXPECT_GT(RunUntilEmpty(b), 0);
  EXPECT_EQ(b->inventory.Get(1), nullptr);
}

TEST_F(HumanCommands, DropItemDiscardsBesideTheHuman) {
  Start(At("HT Trooper", 5, 0, 0));
  Human_Server* h = Spawn("HT Trooper", 2, 2);  // facing +x: its side is +z
  const int32_t before = server->entityList.count;
  h->AddCommand(HCMD_DROP_ITEM, true)->slot = 1;
  EXPECT_GT(RunUntilEmpty(h), 0);
  EXPECT_EQ(h->inventory.Get(1), nullptr);
  EXPECT_EQ(h->GetCurrentItem(), nullptr);
  ASSERT_EQ(server->entityList.count, before + 1);
  const Entity_Server* dropped = server->entityList.last->owner;
  EXPECT_STREQ(dropped->templateName, "HT Magazine");
  EXPECT_NEAR(dropped->position.x, 2.0f, 1e-3f);
  EXPECT_NEAR(dropped->position.y, 1.0f, 1e-3f);
  EXPECT_NEAR(dropped->position.z, 2.5f, 1e-3f);
  // A pistol has no discard entity: only the item goes.
  h->AddCommand(HCMD_DROP_ITEM, true)->slot = 4;
  RunUntilEmpty(h);
  EXPECT_EQ(h->inventory.Get(4), nullptr);
  EXPECT_EQ(server->entityList.count, before + 1);
}

TEST_F(HumanCommands, HaltLocksWaitAndStun) {
  Start(At("HT Trooper", 5, 0, 0));
  Human_Server* h = Get(5);
  h->AddCommand(HCMD_HALT, true);
  h->AddLockFacing();
  Run(h);
  EXPECT_EQ(h->flags & 0x19u, 0x19u);
  // A plan waypoint that holds the facing keeps the body locked on release.
  h->facingHolder = 77;
  h->AddUnlockFacing();
  Run(h);
  EXPECT_EQ(h->flags & 0x18u, uint32_t(HUMANFLAG_BODY_LOCKED));
  h->facingHolder = 0;
  h->AddUnlockFacing();
  h->AddCommand(HCMD_HALT, true)->time = 1;
  Run(h);
  EXPECT_EQ(h->flags & 0x19u, 0u);
  // Locking clears the holder.
  h->facingHolder = 77;
  h->AddLockFacing();
  Run(h);
  EXPECT_EQ(h->facingHolder, 0u);
  h->AddUnlockFacing();
  Run(h);

  // Wait and stun end at their times; a stun halts while it lasts.
  h->AddCommand(HCMD_WAIT, true)->time = server->gameTime + 100;
  EXPECT_EQ(RunUntilEmpty(h), 100);
  h->AddCommand(HCMD_STUNNED, true)->time = server->gameTime + 200;
  Run(h);
  EXPECT_TRUE(h->flags & HUMANFLAG_HALTED);
  EXPECT_EQ(RunUntilEmpty(h), 180);
  EXPECT_FALSE(h->flags & HUMANFLAG_HALTED);

  // Waiting to face: done once body and aim reach their targets.
  const Vector3 side(h->bodyFacing.current.z, 0, -h->bodyFacing.current.x);
  h->SetLookDirection(side);
  h->SetAimDirection(side);
  h->AddCommand(HCMD_WAIT_FACING, true);
  Run(h, 1);
  EXPECT_FALSE(h->commands.IsEmpty());
  EXPECT_GT(RunUntilEmpty(h), 0);
  EXPECT_GT(Dot(h->bodyFacing.current, side), 0.99f);
}

TEST_F(HumanCommands, KnockbackCoversTheOffsetOnceAndStopsAtWalls) {
  // A wall 1.5 m in +x of the second human.
  Start(At("HT Trooper", 5, -6, 0) + At("HT Trooper", 6, 4, 0) + At("HT Wall", 40, 5.5f, 0) + At("HT VIP", 7, -6, -6));
  Human_Server* free = Get(5);
  free->AddCommand(HCMD_SPRINT, true);  // behind the push: queued at the back
  free->ApplyKnockback(Vector3(2, 0, 0), 400);
  EXPECT_EQ(free->GetHeadCommandType(), HCMD_KNOCKBACK);
  EXPECT_EQ(free->commands.Count(), 3u);
  EXPECT_EQ(free->commands.At(2).type, HCMD_HALT);
  EXPECT_EQ(free->commands.At(2).time, 1);
  EXPECT_TRUE(free->flags & HUMANFLAG_HALTED);
  // Turned toward where the push came from.
  EXPECT_LT(free->bodyFacing.target.x, -0.99f);
  Vector3 last = free->position;
  float previousStep = 1e9f;
  int runs = 0;
  for (; runs < 40 && free->GetHeadCommandType() == HCMD_KNOCKBACK; ++runs) {
    Run(free);
    const float step = free->position.x - last.x;
    EXPECT_LE(step, previousStep + 1e-5f);  // fastest at the start
    previousStep = step;
    last = free->position;
  }
  // Queued in an earlier tick, the push ran from 380 ms left: (380 / 400)^3 of the offset.
  EXPECT_EQ(runs, 21);  // the last run finds the time over
  EXPECT_NEAR(free->position.x, -6.0f + 2.0f * 0.857375f, 1e-3f);
  EXPECT_EQ(free->GetHeadCommandType(), HCMD_SPRINT);  // the release is behind the sprint
  // Started in the tick it was queued, it covers the offset once.
  Human_Server* whole = Get(7);
  const Vector3 start = whole->position;
  whole->ApplyKnockback(Vector3(0, 0, 1), 100);
  server->tickLength = 20;
  whole->Update(20);
  while (whole->GetHeadCommandType() == HCMD_KNOCKBACK) Run(whole);
  EXPECT_NEAR(whole->position.z, start.z + 1.0f, 1e-4f);
  EXPECT_NEAR(whole->position.x, start.x, 1e-4f);

  // Into the wall: shortened to the sweep's hit.
  Human_Server* walled = Get(6);
  walled->ApplyKnockback(Vector3(3, 0, 0), 300);
  ASSERT_EQ(walled->GetHeadCommandType(), HCMD_KNOCKBACK);
  const float kept = walled->commands.Head()->pointA.x;
  EXPECT_GT(kept, 0.5f);
  EXPECT_LT(kept, 1.1f);
  RunUntilEmpty(walled);
  EXPECT_LT(walled->position.x, 5.4f - 0.3f);
  EXPECT_FALSE(walled->flags & HUMANFLAG_HALTED);  // released at the end
}

TEST_F(HumanCommands, KnockbackSkipsBlockedCellsAndOddDurations) {
  // A human that draws no obstacle of its own; the cells from 0.25 to 0.75 m ahead are blocked.
  Start(At("HT VIP", 5, 0, 0));
  Human_Server* h = Get(5);
  server->pathfinder->StampCircle(0.05f, Vector3(0.6f, 0, 0), PHYSICS_BLOCKS_MOVEMENT | (999u << 16), 0);
  ASSERT_FALSE(server->pathfinder->IsFree(0.3f, 0, PHYSICS_BLOCKS_MOVEMENT));
  ASSERT_TRUE(server->pathfinder->IsFree(0.2f, 0, PHYSICS_BLOCKS_MOVEMENT));
  h->ApplyKnockback(Vector3(1, 0, 0), 200);
  server->tickLength = 20;
  h->Update(20);  // the first step, in the tick it was queued: 0.271 m lands on a blocked cell
  int runs = 1;
  std::vector<float> xs{h->position.x};
  while (h->GetHeadCommandType() == HCMD_KNOCKBACK) {
    Run(h);
    xs.push_back(h->position.x);
    ++runs;
  }
  // Every step onto the blocked cells was skipped, yet the push ran to its end time.
  for (float x : xs) EXPECT_LT(x, 0.25f);
  EXPECT_EQ(runs, 12);
  RunUntilEmpty(h);

  // A duration of 0 finishes at once without dividing by it.
  const Vector3 at = h->position;
  h->ApplyKnockback(Vector3(1, 0, 0), 0);
  Run(h);
  EXPECT_TRUE(h->commands.IsEmpty());
  EXPECT_EQ(h->position, at);

  // A full queue takes nothing and logs the overflow.
  for (int i = 0; i < 15; ++i) h->AddCommand(HCMD_WAIT, true)->time = 1 << 30;
  h->ApplyKnockback(Vector3(1, 0, 0), 100);
  EXPECT_TRUE(log.Has("[Error] 22 command overflowed command queue!\n"));
  EXPECT_EQ(h->GetHeadCommandType(), HCMD_WAIT);
}

TEST_F(HumanCommands, PlayAnimationFollowsTheRoot) {
  Start(At("HT Chair", 20, 6, 6) + At("HT Trooper", 5, 0, 0));
  Human_Server* h = Spawn("HT Trooper", 2, 2);  // facing +x
  h->AddCommand(HCMD_PLAY_ANIMATION, true)->target = 20;
  Run(h);
  EXPECT_EQ(h->currentPOI, 20u);
  EXPECT_EQ(h->flags & 0x18u, 0x18u);
  // "sit_in": 11 frames over a second at speed 1: 1000 ms; the root moves 0.5 m along its x.
  EXPECT_FLOAT_EQ(h->commands.Head()->pointB.x, 1000.0f);
  Vector3 mid;
  for (int i = 0; i < 25; ++i) Run(h);  // 500 ms in
  mid = h->position;
  const int32_t rest = RunUntilEmpty(h);
  EXPECT_GE(rest, 480);
  EXPECT_LE(rest, 520);
  // The human's x axis is -z (forward +x): the root's 0.5 m go to -z.
  EXPECT_NEAR(mid.z, 2.0f - 0.25f, 0.03f);
  // The last sample is taken at the end, which the runtime holds on its last whole frame.
  EXPECT_NEAR(h->position.z, 2.0f - 0.5f, 0.06f);
  EXPECT_NEAR(h->position.x, 2.0f, 0.03f);
  // The root's height at the start is the skeleton's, not the human's: he stays on the ground.
  EXPECT_FLOAT_EQ(mid.y, 0.0f);
  EXPECT_FLOAT_EQ(h->position.y, 0.0f);
  EXPECT_EQ(h->flags & 0x18u, 0u);  // released by the common rule

  // Leaving: the POI's "animOut" of the current POI, and the POI is cleared;
  // one animation after another never lifts him.
  h->AddCommand(HCMD_PLAY_ANIMATION, true)->target = 0;
  Run(h);
  EXPECT_EQ(h->currentPOI, 0u);
  RunUntilEmpty(h);
  EXPECT_FLOAT_EQ(h->position.y, 0.0f);
}

TEST_F(HumanCommands, PlayAnimationWithoutAnythingToPlayFinishesAtOnce) {
  Start(At("HT Trooper", 5, 0, 0) + At("HT Chair", 20, 6, 6) + At("HT Broken POI", 21, 8, 8));
  Human_Server* h = Get(5);
  h->AddCommand(HCMD_PLAY_ANIMATION, true)->target = 21;  // no animIn at all
  Run(h);
  EXPECT_TRUE(h->commands.IsEmpty());
  // A speed of 0 would never end: it finishes at once.
  auto* chair = static_cast<POIObject_Template*>(server->GetEntity(20)->entityTemplate);
  chair->animIn.Set("frozen", true);
  h->AddCommand(HCMD_PLAY_ANIMATION, true)->target = 20;
  Run(h);
  EXPECT_TRUE(h->commands.IsEmpty());
  // A model without keys: at once.
  chair->animIn.Set("unkeyed", true);
  h->AddCommand(HCMD_PLAY_ANIMATION, true)->target = 20;
  Run(h);
  EXPECT_TRUE(h->commands.IsEmpty());
  // No animation set: at once.
  h->animationSet = nullptr;
  chair->animIn.Set("sit_in", true);
  h->AddCommand(HCMD_PLAY_ANIMATION, true)->target = 20;
  Run(h);
  EXPECT_TRUE(h->commands.IsEmpty());
}

TEST_F(HumanCommands, EveryCommandTypeHasAHandler) {
  for (int32_t type = 0; type < HCMD_TYPE_COUNT; ++type) EXPECT_NE(Human_Server::GetCommandHandler(type), nullptr);
  EXPECT_EQ(Human_Server::GetCommandHandler(HCMD_NONE), nullptr);
}

}  // namespace
