// The commands that act on the building and between people: opening and
// closing doors by hand, unlocking, ramming, clearing a window, vaulting,
// surrendering, both sides of an arrest and its cancellation, and the
// close-combat strike.
#include <cmath>

#include "door_test_support.h"
#include "server/actionwp_server/actionwp_internal.h"
#include "server/ai/ai_brain.h"
#include "server/ai/behaviormanager.h"
#include "server/entities/trigger_server.h"
#include "server/human_server/human_server_internal.h"

using namespace dtest;
using hutest::At;

namespace {

constexpr const char* kIdentity = "1 0 0 0 1 0 0 0 1";

// A worker's animation set: the tool swing lands half way through, the
// vault carries the root 1.8 m forward and lands at frame 20 of 28.
const char* kWorkAnimations = R"(<Animations>
  <Animation name="wt_operate"><File name="data/models/ht/sit_in.cvm"/><Event frame="5"/></Animation>
  <Animation name="wt_jump"><File name="data/models/wt/jump.cvm"/><Event frame="20"/></Animation>
</Animations>)";
// Tests that time a blow or a landing put this set on their man, so the event frames above decide
// when it happens. Both vault handles share one animation.
const char* kWorkSets = R"(<AnimationSets>
  <AnimationSet name="wt_worker">
    <Animation handle="operate_equipment" name="wt_operate"/>
    <Animation handle="jump_over_obstacle" name="wt_jump"/>
    <Animation handle="jump_through_window" name="wt_jump"/>
  </AnimationSet>
</AnimationSets>)";
// The arrest test looks this behaviour up by name and expects it on the person's brain at the end.
// CMD_FOLLOW is the one event it binds.
const char* kControlled = R"(<Behaviors>
  <Behavior name="BeingControlled"><Bind evt="CMD_FOLLOW" activity="AICMD_FOLLOW" prio="10"/></Behavior>
</Behaviors>)";
// A bad guy who is also a VIP: arrested like a suspect, but with another closing line and a follow
// order like a hostage's.
const char* kPeople = R"(<Entities>
  <Entity name="WT VIP Suspect" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <Human type="BadGuy" isVIP="true" voice="ht_bad"><Brain startingBehavior="HTGuard"/></Human>
  </Entity>
</Entities>)";

class WorkCommands : public DoorWorld {
 protected:
  // The animation and behaviour files are written here, before a test calls StartWork, so they are
  // on disk by the time the world starts.
  void SetUp() override {
    DoorWorld::SetUp();
    // The root runs from frame 0 to frame 27 in 900 ms, so frame n is reached after n / 27 of that
    // time. It ends 1.8 m forward and still 0.5 m up, which lets the vault test see whether the
    // man is put back on the ground.
    hutest::WriteModel("data/models/wt/jump.cvm",
                       "bone \"root\"\nanimation frames 28 length 0.9\nkey \"root\" 0 pos 0 0 0\n"
                       "key \"root\" 27 pos 0 0.5 1.8\n");
    bm2test::WriteFile("data/animations/wt_animations.xml", kWorkAnimations);
    bm2test::WriteFile("data/animations/wt_sets.xml", kWorkSets);
    bm2test::WriteFile("data/ai/wt.xml", kControlled);
  }
  // Starts the world with the extra person template loaded first, then sets the durations,
  // distances and damage that the expected times below are worked out from. A change to one of
  // these numbers moves the matching checks.
  void StartWork(const std::string& entities) {
    templates.LoadText(kPeople);
    StartDoors(entities);
    Dictionary& human = g_ObjectLibrary->humanParams;
    human.Add("openDaveTimeMsec", 600);
    human.Add("closeDaveTimeMsec", 400);
    human.Add("breakWindowTimeMsec", 1300);
    human.Add("jumpObstacleTimeMsec", 900);
    human.Add("jumpWindowTimeMsec", 900);
    human.Add("surrenderTimeMsec", 700);
    human.Add("arrestTimeMsec", 1000);
    human.Add("meleeStartDistance", 1.5f);
    human.Add("meleeKnockbackDistance", 1.2f);
    human.Add("meleeDamage", 25);
    g_ObjectLibrary->soundsRangeMeters.Add("windowBreak", 15);
    g_ObjectLibrary->soundsRangeMeters.Add("jumpLanding", 5);
  }
  // Called just before the action under test, so that the noises, voices and events counted
  // afterwards belong to that action and not to the setup or the previous case.
  void ClearMessages() {
    server->GetClient(0)->unreliableQueue.Clear();
    server->GetClient(0)->reliableQueue.Clear();
  }
  // The command carries its choices as signs in pointA: x is +1 to open and -1 to close, y is +1
  // to kick and -1 otherwise. It is queued directly, without the steps that would bring the man to
  // the door.
  Human_Server::sCommand* DoorCommand(Human_Server* h, Dave_Server* door, bool open, bool kick) {
    Human_Server::sCommand* c = h->AddCommand(open ? HCMD_OPEN_DAVE : HCMD_CLOSE_DAVE, true);
    c->target = door->id;
    c->pointA = Vector3(open ? 1.0f : -1.0f, kick ? 1.0f : -1.0f, 0.0f);
    return c;
  }
};

// ---------------------------------------------------------------------------
// Doors by hand

TEST_F(WorkCommands, DoorsAreWorkedHalfWayAndReleasedAtTheEnd) {
  StartWork(Placed("DT Door", 20, 0, 0, kIdentity));
  Dave_Server* door = Door(20);
  Human_Server* h = Trooper(1.5f, -1.0f);
  struct Case {
    bool open, kick;
    int32_t doorTime, mode;
    float presentationY;
  };
  // The order matters: opening and closing alternate on one door, so each case finds it in the
  // state it has to change. The mode is compared only when opening, which is why the closing rows
  // hold 0.
  const Case cases[] = {{true, true, 600, Dave_Server::MODE_KICK, 1.0f},
                        {false, false, 400, 0, 0.0f},
                        {true, false, 600, Dave_Server::MODE_OPEN, 0.0f},
                        {false, true, 400, 0, 0.0f}};
  for (const Case& c : cases) {
    const std::string what = std::string(c.open ? "open" : "close") + (c.kick ? " kick" : "");
    DoorCommand(h, door, c.open, c.kick);
    Run(h);
    // Taken after the first run, so times count from the command's start. With 600 ms the door is
    // still untouched at 280 and moves in the run that reaches 300; with 400 ms the same happens
    // at 180 and 200.
    const int32_t start = server->gameTime;
    EXPECT_TRUE(h->flags & HUMANFLAG_HALTED) << what;
    EXPECT_TRUE(h->flags & HUMANFLAG_AIM_LOCKED) << what;
    EXPECT_EQ(h->commandVector.y, c.presentationY) << what;
    // Seen from behind the door (-z), standing to its right: the presentation's x is +.
    EXPECT_GT(h->commandVector.x, 0.3f) << what;
    const bool before = door->IsOpenOrOpening();
    while (server->gameTime - start < c.doorTime / 2 - 20) Run(h);
    EXPECT_EQ(door->IsOpenOrOpening(), before) << what;
    Run(h);
    EXPECT_EQ(door->state, int32_t(c.open ? Dave_Server::STATE_OPENING : Dave_Server::STATE_CLOSING)) << what;
    if (c.open) { EXPECT_EQ(door->openMode, c.mode) << what; }
    while (server->gameTime - start < c.doorTime - 20) Run(h);
    // One run before the end, at 580 of 600 ms, the command still holds the queue although the
    // door has been moving since half time. The next run ends it and gives up the halt and the
    // facing locks.
    EXPECT_EQ(h->GetHeadCommandType(), int32_t(c.open ? HCMD_OPEN_DAVE : HCMD_CLOSE_DAVE)) << what;
    Run(h);
    EXPECT_TRUE(h->commands.IsEmpty()) << what;
    EXPECT_FALSE(h->flags & (HUMANFLAG_HALTED | HUMANFLAG_AIM_LOCKED | HUMANFLAG_BODY_LOCKED)) << what;
    // The door has to finish its swing first; then the same order finds it already where it should
    // be.
    Settle(door);
    // Nothing left to do: done in the first run, the halt cleared.
    DoorCommand(h, door, c.open, c.kick);
    Run(h);
    EXPECT_TRUE(h->commands.IsEmpty()) << what;
    EXPECT_FALSE(h->flags & HUMANFLAG_HALTED) << what;
  }
  // The door from the other side: the presentation's x turns over.
  Human_Server* other = Trooper(1.5f, 1.0f);
  // The last case left the door closed, so this opening has real work to do and stays in the queue
  // after its first run.
  DoorCommand(other, door, true, false);
  Run(other);
  EXPECT_LT(other->commandVector.x, -0.3f);
  // A target that turns out not to be a door ends the command.
  other->commands.Head()->target = h->id;
  // The command is swapped to a human target while it is running and before its half time, so it
  // must lift the halt it had set and leave the door shut.
  Run(other);
  EXPECT_TRUE(other->commands.IsEmpty());
  EXPECT_FALSE(other->flags & HUMANFLAG_HALTED);
  EXPECT_FALSE(door->IsOpenOrOpening());
}

TEST_F(WorkCommands, ToolsUnlockInTheirTime) {
  struct Case {
    int32_t slot;
    int32_t timer;  // the door's time after the first run
    bool opens;
    float noise;
  };
  const Case cases[] = {
      {kLockpickSlot, 6000, false, 4.0f},  // 3000 ms at 50 %
      {kCrowbarSlot, 1000, true, 6.0f},    // 2000 ms at 200 %
      {kPickGunSlot, 0, false, 8.0f},      // no time: the door's next update
  };
  StartWork(Placed("DT Locked Door", 20, 0, 0, kIdentity) + Placed("DT Locked Door", 21, 5, 0, kIdentity) +
            Placed("DT Locked Door", 22, 10, 0, kIdentity));
  // Each tool gets its own door and a new trooper, so the statistic at the end counts a single
  // unlock.
  for (int32_t i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    Dave_Server* door = Door(20 + uint32_t(i));
    Human_Server* h = Trooper(door->position.x + 0.5f, -1.0f);
    door->SetReservedBy(h->id);
    ClearMessages();
    // Queues more than the unlock itself, since the tool has to be taken in hand. The loop
    // therefore notes the start only once HCMD_UNLOCK_DAVE is at the head and the door's clock is
    // running.
    h->QueueUnlockDave(c.slot, door);
    int32_t armedAt = -1, unlockedAt = -1;
    for (int32_t ms = 20; ms < 10000 && !h->commands.IsEmpty(); ms += 20) {
      Ticks(1);
      if (armedAt < 0 && h->GetHeadCommandType() == HCMD_UNLOCK_DAVE && door->IsUnlockRunning()) {
        armedAt = ms;
        EXPECT_EQ(door->unlockTimeStored, c.timer) << c.slot;
        EXPECT_EQ(door->tool, h->inventory.Get(c.slot)->GetTemplate());
      }
      if (unlockedAt < 0 && !door->IsLocked()) unlockedAt = ms;
    }
    ASSERT_GE(armedAt, 0) << c.slot;
    EXPECT_TRUE(h->commands.IsEmpty()) << c.slot;
    // The door counts from the tick after it was armed; no time at all ends there.
    EXPECT_EQ(unlockedAt - armedAt, std::max(c.timer, 20)) << c.slot;
    // The crowbar forces the door open as it unlocks and earns no lockpick credit; the lockpick
    // and the pick gun leave it shut and count one each.
    EXPECT_EQ(door->IsOpenOrOpening(), c.opens) << c.slot;
    // One noise for the whole unlock.
    EXPECT_EQ(Noises(), std::vector<float>{c.noise}) << c.slot;
    EXPECT_EQ(Stat(h, TROOPERSTAT_DAVE_LOCKPICKS), c.opens ? 0 : 1) << c.slot;
  }
}

TEST_F(WorkCommands, ACrowbarResumesAndALockpickStartsOver) {
  StartWork(Placed("DT Locked Door", 20, 0, 0, kIdentity));
  Dave_Server* door = Door(20);
  Human_Server* h = Trooper(0.5f, -1.0f);
  h->ReadySlotNow(kCrowbarSlot);
  // Puts the bare unlock in the queue without a change of tool, so the slot has to be the one
  // already in hand for the command to do any work.
  auto unlock = [&](int32_t slot) {
    Human_Server::sCommand* c = h->AddCommand(HCMD_UNLOCK_DAVE, true);
    c->slot = slot;
    c->target = door->id;
  };
  unlock(kCrowbarSlot);
  Run(h);
  // The door keeps the clock, not the man: of the crowbar's 1000 ms, 400 pass here and 600 remain.
  // StopUnlock then stores that rest, and the next crowbar goes on from 600 instead of 1000.
  door->Update(400);
  EXPECT_EQ(door->unlockTimeRemaining, 600);
  // Interrupted (the plan action's finish): the rest is kept.
  door->StopUnlock();
  h->commands.Clear();
  EXPECT_EQ(door->unlockTimeStored, 600);
  unlock(kCrowbarSlot);
  Run(h);
  EXPECT_EQ(door->unlockTimeRemaining, 600);
  door->StopUnlock();
  h->commands.Clear();
  // A lockpick replaces the total.
  h->ReadySlotNow(kLockpickSlot);
  unlock(kLockpickSlot);
  Run(h);
  // The lockpick does not continue the crowbar's 600 ms; its own full time of 6000 takes their
  // place in both fields.
  EXPECT_EQ(door->unlockTimeRemaining, 6000);
  EXPECT_EQ(door->unlockTimeStored, 6000);
  // Not the item in hand, not locked, or open: done at once.
  h->commands.Clear();
  unlock(kCrowbarSlot);
  Run(h);
  EXPECT_TRUE(h->commands.IsEmpty());
}

TEST_F(WorkCommands, EfficiencyBelowTwoPercentCountsAsFull) {
  StartWork("");
  // The factor is 100 / percent and multiplies a tool's time: 50 percent doubles it, 200 percent
  // halves it, and 2 percent makes it 50 times as long. A missing value and one below 2 both give
  // 1, which also keeps zero out of the division.
  const struct {
    bool given;
    float percent, factor;
  } cases[] = {{false, 0, 1}, {true, 0, 1}, {true, 1, 1}, {true, 1.99f, 1}, {true, 2, 50}, {true, 50, 2},
               {true, 200, 0.5f}};
  for (const auto& c : cases) {
    std::unique_ptr<Equipment> item(Equipment::New("DT Hammer"));
    if (c.given) item->Add("efficiencyPercent", c.percent);
    EXPECT_FLOAT_EQ(HumanInternal::EfficiencyFactor(item.get()), c.factor) << c.percent;
  }
}

TEST_F(WorkCommands, ThreeHammerBlowsBreachAfterTheEventAndTwoBlows) {
  StartWork(Placed("DT Locked Door", 20, 0, 0, kIdentity));
  Dave_Server* door = Door(20);
  Human_Server* h = Trooper(0.5f, -1.0f);
  h->ReadySlotNow(kHammerSlot);
  h->animationSet = AnimationLibrary::FindAnimationSet("wt_worker");
  Equipment* hammer = h->GetCurrentItem();
  ASSERT_EQ(hammer->GetEquipmentType(), int32_t(EQUIPMENT_DYNAMIC_HAMMER));
  Human_Server::sCommand* c = h->AddCommand(HCMD_RAM_DAVE, true);
  c->target = door->id;
  ClearMessages();
  Run(h);
  const int32_t start = server->gameTime;
  // Three blows of 400 ms; the swing's event is half of one blow in.
  EXPECT_EQ(hammer->state, int32_t(Equipment::STATE_RAISING));
  EXPECT_EQ(hammer->duration, 1200);
  EXPECT_EQ(door->unlockTimeRemaining, 1200);
  EXPECT_EQ(door->tool, hammer->GetTemplate());
  // Three blows are needed and the swing's event comes 200 ms into each, so the third lands at 200
  // + 2 * 400 = 1000 ms. The door gives way then, while the hammer stays up until 1200.
  const int32_t blowAt = start + 200 + 2 * 400;
  while (server->gameTime < blowAt - 20) {
    Run(h);
    // Run moves the man alone, so the door is updated by hand with the same 20 ms to keep both
    // clocks in step.
    door->Update(20);
  }
  EXPECT_FALSE(door->IsOpenOrOpening());
  EXPECT_TRUE(Noises().empty());
  Run(h);
  EXPECT_TRUE(door->IsOpenOrOpening());
  EXPECT_EQ(door->openMode, int32_t(Dave_Server::MODE_FORCED));
  // A single noise for the whole job: the first two blows are silent for listeners, as the empty
  // list one run earlier shows.
  EXPECT_EQ(Noises(), std::vector<float>{20.0f});
  EXPECT_EQ(ReadDoorSnapshot(door).tool, hammer->GetTemplate()->name.hash);
  // Done once the hammer is back up.
  int32_t more = 0;
  while (!h->commands.IsEmpty() && more < 100) Run(h), ++more;
  EXPECT_EQ(hammer->state, int32_t(Equipment::STATE_READY));
  EXPECT_EQ(server->gameTime - start, 1200);
  // Not a hammer in hand: done at once.
  h->ReadySlotNow(kCrowbarSlot);
  h->AddCommand(HCMD_RAM_DAVE, true)->target = door->id;
  Run(h);
  EXPECT_TRUE(h->commands.IsEmpty());
}

// A slow tool on a strong door once kept its man at it for most of an hour:
// a lock pick at 2 percent on a lock of 30 s took 25 minutes, a thousand
// blows of a slow hammer hours. A man's work on a door is one action at most;
// the hammer's blows come quicker for it.
TEST_F(WorkCommands, ASlowToolOnAStrongDoorIsOneActionAtMost) {
  StartWork(Placed("DT Locked Door", 20, 0, 0, kIdentity) + Placed("DT Locked Door", 21, 5, 0, kIdentity));
  // Both doors share this template, so the changes reach the rammed door 21 as well. The
  // const_cast is needed because the getter hands out a const template.
  auto* strong = const_cast<Dave_Template*>(Door(20)->GetDaveTemplate());
  strong->lockPickTimeMsec = TemplateXML::kMaxActionMs;
  strong->hammerHitsNeeded = Dave_Template::kMaxHammerHits;
  // Overwrites the tool's efficiency where it has one and adds it otherwise; returning after the
  // change prevents a second entry under the same name.
  auto slow = [](Equipment* tool, float percent) {
    for (ModifiableParamsList::sEntry& e : tool->params)
      if (e.hash == Utils::HashName("efficiencyPercent")) {
        e.value = percent;
        return;
      }
    tool->Add("efficiencyPercent", percent);
  };

  Dave_Server* picked = Door(20);
  Human_Server* picker = Trooper(0.5f, -1.0f);
  picked->SetReservedBy(picker->id);
  // 2 percent is the slowest setting there is, since anything lower counts as full speed. The
  // lock's time would grow 50 times, yet the door must be armed with exactly kMaxActionMs.
  slow(picker->inventory.Get(kLockpickSlot), 2.0f);
  picker->QueueUnlockDave(kLockpickSlot, picked);
  for (int32_t i = 0; i < 500 && !picked->IsUnlockRunning(); ++i) Ticks(1);  // the pick taken in hand first
  ASSERT_TRUE(picked->IsUnlockRunning());
  EXPECT_EQ(picked->unlockTimeStored, TemplateXML::kMaxActionMs);

  Dave_Server* rammed = Door(21);
  Human_Server* rammer = Trooper(5.5f, -1.0f);
  rammer->ReadySlotNow(kHammerSlot);
  rammer->animationSet = AnimationLibrary::FindAnimationSet("wt_worker");
  Equipment* hammer = rammer->GetCurrentItem();
  slow(hammer, 2.0f);  // 400 ms blows, 50 times slower
  rammer->AddCommand(HCMD_RAM_DAVE, true)->target = rammed->id;
  Run(rammer);
  const int32_t start = server->gameTime;
  EXPECT_EQ(hammer->duration, TemplateXML::kMaxActionMs);
  EXPECT_EQ(rammed->unlockTimeRemaining, TemplateXML::kMaxActionMs);
  // Gives up after twice the permitted time, so a limit that does not hold fails the checks below
  // instead of running for hours.
  while (!rammer->commands.IsEmpty() && server->gameTime - start < 2 * TemplateXML::kMaxActionMs) {
    Run(rammer);
    rammed->Update(20);
  }
  EXPECT_TRUE(rammer->commands.IsEmpty());
  EXPECT_TRUE(rammed->IsOpenOrOpening());
  // The blows are squeezed into the limit rather than cut off: the door is open and the man is
  // free exactly when the limit is reached.
  EXPECT_EQ(server->gameTime - start, TemplateXML::kMaxActionMs);
}

TEST_F(WorkCommands, AWindowIsStruckEvery550MsAndBrokenInTheLast550) {
  StartWork(At("DT Window", 40, 3, 0));
  Human_Server* h = Trooper(2, 0);
  h->QueueBreakWindow(server->GetEntity(40));
  ClearMessages();
  std::vector<int32_t> blows;  // elapsed ms of each noise
  int32_t start = -1, brokenAt = -1;
  for (int32_t t = 0; t < 3000 && !h->commands.IsEmpty(); t += 20) {
    // Counted before the run, so growth during it dates the blow to this very step.
    const size_t noises = Noises().size();
    Run(h);
    // Other orders may stand before the break in the queue, so the clock starts when the break
    // itself reaches the head.
    if (start < 0 && h->GetHeadCommandType() == HCMD_BREAK_WINDOW) start = server->gameTime;
    if (Noises().size() > noises) blows.push_back(server->gameTime - start);
    if (brokenAt < 0 && server->GetEntity(40)->markedForDeletion) brokenAt = server->gameTime - start;
    if (blows.size() == 2 && brokenAt < 0) { EXPECT_EQ(CountOf("DT Shard"), 8); }
  }
  // The second blow falls on the first 20 ms step past 550, which is 560. A third would be due
  // after 1100 ms, but the window is gone by then.
  EXPECT_EQ(blows, (std::vector<int32_t>{20, 560}));
  for (float r : Noises()) EXPECT_EQ(r, 15.0f);
  // The order takes 1300 ms and breaks the pane when less than 550 are left, so after 750 ms; the
  // first 20 ms step past that is 760.
  EXPECT_EQ(brokenAt, 760);
  EXPECT_EQ(CountOf("DT Shard"), 8 + 5);  // and the pane's own five when it broke
  EXPECT_FALSE(h->flags & HUMANFLAG_HALTED);
}

TEST_F(WorkCommands, AVaultFollowsTheRootOnceAimedAndEndsOnThePath) {
  StartWork("");
  struct Case {
    const char* tmpl;
    bool facingAway;
    bool noise;
  };
  const Case cases[] = {{"HT Trooper", false, true}, {"HT Trooper", true, true}, {"HT Suspect", false, false}};
  float z = 0.0f;
  for (const Case& c : cases) {
    Human_Server* h = Spawn(c.tmpl, 1.0f, z);
    h->commands.Clear();
    h->animationSet = AnimationLibrary::FindAnimationSet("wt_worker");
    if (c.facingAway) {
      h->FaceNow(Vector3(-1, 0, 0));
      while (!h->IsAimSettled()) Run(h);
      h->ReleaseFacingLocks();
    }
    h->path.Resize(0);
    // The vault leads from the first point to the second, 1.8 m on, the same length as the root's
    // travel. Index 1 marks that second point as the one being walked to.
    for (float x : {1.0f, 2.8f, 5.0f}) h->path.AddPoint(Vector3(x, 0, z));
    h->path.currentIndex = 1;
    h->flags |= HUMANFLAG_HALTED;  // stopped at the waypoint
    ActionWPInternal::QueueHalt(h, false);
    h->AddCommand(HCMD_JUMP_OBSTACLE, true)->pointA = Vector3(2.8f, 0, z);
    ActionWPInternal::QueueHalt(h, true);
    ClearMessages();
    Run(h);
    const int32_t start = server->gameTime;
    int32_t landedAt = -1;
    bool movedBeforeAim = false;
    while (h->GetHeadCommandType() == HCMD_JUMP_OBSTACLE && server->gameTime - start < 2000) {
      const size_t sounds = Events(h->id).size();
      Run(h);
      // The man turned away has to come round first; until his aim has settled, any change of x
      // counts as an error.
      if (!h->IsAimSettled() && h->position.x != 1.0f) movedBeforeAim = true;
      if (landedAt < 0 && Events(h->id).size() > sounds) landedAt = server->gameTime - start;
      // At 440 ms the root has covered 440 / 900 of its way, so x is 1.88 and y about 0.24. The
      // man who started turned away is left out, because his motion waits for his aim.
      if (server->gameTime - start == 440 && !c.facingAway) {
        // The root's motion, from the start: half way, at 440 of 900 ms... along +x.
        EXPECT_NEAR(h->position.x, 1.0f + 1.8f * 440.0f / 900.0f, 1e-3f);
        EXPECT_NEAR(h->position.y, 0.5f * 440.0f / 900.0f, 1e-3f);
      }
    }
    EXPECT_FALSE(movedBeforeAim) << c.tmpl;
    EXPECT_EQ(h->GetHeadCommandType(), int32_t(HCMD_NONE)) << c.tmpl;
    // Landed at frame 20 of 28: 666 ms; the sound once, the noise for troopers only.
    EXPECT_EQ(landedAt, 680) << c.tmpl;
    int32_t landings = 0;
    for (const auto& e : Events(h->id)) {
      if (e.first != ENTITYEVENT_SOUND) continue;
      BitPacker in;
      // The packer takes a writable buffer even for reading, hence the const_cast; the event's
      // bytes are only read here.
      in.Init(const_cast<uint8_t*>(e.second.data()), int32_t(e.second.size()));
      in.ReadVector3Raw();
      EXPECT_EQ(in.ReadBits(32), h->id);
      EXPECT_EQ(in.ReadBits(32), Utils::HashString("jump_landing"));
      ++landings;
    }
    EXPECT_EQ(landings, 1) << c.tmpl;
    EXPECT_EQ(Noises(), c.noise ? std::vector<float>{5.0f} : std::vector<float>{}) << c.tmpl;
    // On the path point it passed, on the ground.
    EXPECT_EQ(h->position, Vector3(2.8f, 0, z)) << c.tmpl;
    EXPECT_EQ(h->path.currentIndex, 1) << c.tmpl;
    EXPECT_FALSE(h->flags & (HUMANFLAG_HALTED | HUMANFLAG_AIM_LOCKED)) << c.tmpl;
    z += 4.0f;
  }
}

// ---------------------------------------------------------------------------
// People

TEST_F(WorkCommands, SurrenderTakesItsTimeAndCanBeTakenBack) {
  StartWork(At("HT Suspect", 30, 3, 0));
  Human_Server* s = Get(30);
  s->commands.Clear();
  s->QueueSurrender(true);
  int32_t startedAt = -1, doneAt = -1;
  for (int32_t t = 20; t <= 5000 && doneAt < 0; t += 20) {
    Run(s);
    // The flag goes up when the surrender starts, not when it is over, so the 700 ms are measured
    // from the flag to the empty queue.
    if (startedAt < 0 && s->surrendered) startedAt = t;
    if (s->commands.IsEmpty()) doneAt = t;
  }
  EXPECT_TRUE(s->surrendered);
  EXPECT_EQ(doneAt - startedAt, 700);
  s->QueueSurrender(false);
  for (int32_t t = 0; t < 5000 && !s->commands.IsEmpty(); t += 20) Run(s);
  EXPECT_FALSE(s->surrendered);
}

TEST_F(WorkCommands, ArrestsAndRescuesEndInVoicesStatisticsAndControl) {
  struct Case {
    const char* tmpl;
    int32_t action;
    const char* voice;  // the trooper's at the end
    int32_t stat;
    bool follows;
  };
  const Case cases[] = {
      {"HT Suspect", ACTIONWP_ARREST, "VOX_TRPR_SUSP_SEC", TROOPERSTAT_ARRESTS, false},
      {"WT VIP Suspect", ACTIONWP_ARREST, "VOX_TRPR_TARGET_SEC", TROOPERSTAT_ARRESTS, true},
      {"HT Hostage", ACTIONWP_SECURE_HOSTAGE, "VOX_TRPR_HOST_SEC", TROOPERSTAT_RESCUES, true},
  };
  // One trigger serves the three cases. It is expected to have fired after the first, so ON_RESCUE
  // answers to a plain suspect's arrest as well as to a rescue.
  StartWork(Placed("DT Trigger", 50, 8, 8, kIdentity, "<Trigger ON_RESCUE=\"1\"/>"));
  auto* trigger = dynamic_cast<Trigger_Server*>(server->GetEntity(50));
  ASSERT_NE(trigger, nullptr);
  const AI::sBehavior* controlled = BehaviorManager::Find(Utils::HashString("BeingControlled"));
  ASSERT_NE(controlled, nullptr);
  float z = 0.0f;
  for (const Case& c : cases) {
    Human_Server* h = Trooper(0, z);
    Human_Server* person = Spawn(c.tmpl, 1.0f, z);
    ASSERT_TRUE(h && person);
    person->commands.Clear();
    // The waypoint is begun on somebody who has already given up, so the surrender takes no part
    // in what is measured.
    person->surrendered = true;
    const bool badGuy = person->humanType == HUMAN_BADGUY;
    sActionWPData a;
    a.type = c.action;
    a.position = h->position;
    a.targetId = person->id;
    ActionWP_Server* wp = h->AddPlanAction(15, false, true, a);
    ASSERT_NE(wp, nullptr);
    wp->Begin();
    ClearMessages();
    bool sawFollow = false;
    for (int32_t i = 0; i < 300 && !wp->IsDone(); ++i) {
      Ticks(1);
      // Looked at after each tick, because a pending order may be taken from the brain's list
      // later and would be missed at the end.
      const AI::Brain* brain = person->brain;
      for (int32_t e = 0; brain && e < brain->PendingCount(); ++e)
        if (brain->PendingEvent(e).type == AI::CMD_FOLLOW && AI_GetEventSource(brain->PendingEvent(e)) == h)
          sawFollow = true;
    }
    ASSERT_TRUE(wp->IsDone()) << c.tmpl;
    EXPECT_TRUE(trigger->fired);
    EXPECT_TRUE(person->secured) << c.tmpl;
    EXPECT_EQ(person->arrested, badGuy) << c.tmpl;
    EXPECT_EQ(person->fogOfWarVisibility, int32_t(FOW_FULL)) << c.tmpl;
    const auto* brain = static_cast<const AI::BrainNPC*>(person->brain);
    // The default and combat behaviours are replaced along with the current one, so neither can
    // lead the person back to what he did before.
    EXPECT_EQ(brain->currentBehavior, controlled) << c.tmpl;
    EXPECT_EQ(brain->defaultBehavior, controlled) << c.tmpl;
    EXPECT_EQ(brain->combatBehavior, controlled) << c.tmpl;
    EXPECT_EQ(sawFollow, c.follows) << c.tmpl;
    std::vector<uint32_t> trooperLines;
    // Only bad guys are handcuffed, so a hostage's rescue has just the closing line. The order in
    // the list is the order of speaking.
    if (badGuy) trooperLines.push_back(Vox("VOX_TRPR_HANDCUFF", "ht_voice"));
    trooperLines.push_back(Vox(c.voice, "ht_voice"));
    EXPECT_EQ(Voices(h->id), trooperLines) << c.tmpl;
    const char* personVoice = person->GetHumanTemplate()->voice.GetText();
    EXPECT_EQ(Voices(person->id), std::vector<uint32_t>{Vox("VOX_AI_ARRESTED_FINISHED", personVoice)}) << c.tmpl;
    EXPECT_EQ(Stat(h, c.stat), 1) << c.tmpl;
    z += 4.0f;
  }
}

TEST_F(WorkCommands, NoCreditForAPersonGoneOrNeverArrested) {
  StartWork(At("HT Suspect", 30, 1, 0) + At("HT Lost", 31, 1, 4));
  Human_Server* h = Trooper(0, 0);
  Human_Server* suspect = Get(30);
  suspect->commands.Clear();
  // Dead by the end: no voice, no statistic.
  Human_Server::sCommand* c = h->AddCommand(HCMD_ARREST, true);
  c->target = suspect->id;
  Run(h);
  ASSERT_FALSE(suspect->commands.IsEmpty());
  // He dies after the trooper has begun and spoken the handcuff line. That line stays, while the
  // closing line and the credit are withheld.
  suspect->health = 0.0f;
  for (int32_t i = 0; i < 100 && !h->commands.IsEmpty(); ++i) Run(h);
  EXPECT_EQ(Voices(h->id), std::vector<uint32_t>{Vox("VOX_TRPR_HANDCUFF", "ht_voice")});
  EXPECT_EQ(Stat(h, TROOPERSTAT_ARRESTS), 0);
  // A person without an NPC brain is secured with one warning, its behaviours untouched.
  Human_Server* lost = Get(31);
  ASSERT_EQ(lost->brain, nullptr);
  lost->commands.Clear();
  // This is the other side of an arrest: the same command type, queued on the person and aimed at
  // the trooper.
  c = lost->AddCommand(HCMD_ARREST, true);
  c->target = h->id;
  for (int32_t i = 0; i < 100 && !lost->commands.IsEmpty(); ++i) Run(lost);
  EXPECT_TRUE(lost->secured);
  EXPECT_EQ(log.Count("\"BeingControlled\""), 1);
}

TEST_F(WorkCommands, CancellingStopsBothSidesAndSparesAnotherArrest) {
  StartWork(At("HT Suspect", 30, 1, 0) + At("HT Suspect", 31, 1, 4));
  Human_Server* h = Trooper(0, 0);
  Human_Server* first = Get(30);
  Human_Server* second = Get(31);
  first->commands.Clear();
  second->commands.Clear();
  h->AddCommand(HCMD_ARREST, true)->target = first->id;
  h->AddCommand(HCMD_ARREST, true)->target = second->id;  // next in line
  Run(h);
  // The first run has given the suspect his own orders, with a facing lock ahead of his side of
  // the arrest. Cancelling therefore has to search his queue and not just look at its head.
  ASSERT_EQ(first->GetHeadCommandType(), int32_t(HCMD_LOCK_FACING));
  // A -> B -> A: both sides of the running arrest go, the next one stays.
  h->CancelArrest();
  EXPECT_EQ(h->commands.Count(), 1u);
  EXPECT_EQ(h->commands.At(0).type, int32_t(HCMD_ARREST));
  EXPECT_EQ(h->commands.At(0).target, second->id);
  // Only the arrest has to be gone from the suspect's queue; other orders, such as the facing
  // lock, may remain.
  for (uint32_t i = 0; i < first->commands.Count(); ++i) EXPECT_NE(first->commands.At(i).type, int32_t(HCMD_ARREST));
}

TEST_F(WorkCommands, MeleeKnocksBackAlwaysAndHurtsOnlyWithAFirearm) {
  struct Case {
    const char* what;
    float distance;
    bool firearm;
    float duration;
    bool strikes, hurts;
  };
  // The reach is 1.5 m, so 1.0 strikes and 1.6 does not. Being armed decides the damage but not
  // the push.
  const Case cases[] = {
      {"in reach, armed", 1.0f, true, 600.0f, true, true},
      {"in reach, empty hands", 1.0f, false, 600.0f, true, false},
      {"out of reach", 1.6f, true, 600.0f, false, false},
      {"on the same spot", 0.0f, true, 600.0f, true, true},
      {"no duration", 1.0f, true, 0.0f, false, false},
  };
  StartWork("");
  float z = 0.0f;
  for (const Case& c : cases) {
    Human_Server* h = Trooper(0, z);
    Human_Server* target = Spawn("HT Suspect", c.distance, z);
    target->commands.Clear();
    if (c.firearm)
      h->ReadySlotNow(1);
    else
      h->SetCurrentItem(nullptr);
    ClearMessages();
    Human_Server::sCommand* m = h->AddCommand(HCMD_MELEE, true);
    m->target = target->id;
    // pointB holds the times: x is the length of the strike and y the time left at which it lands.
    m->pointB = Vector3(c.duration, 200.0f, 0.0f);
    Run(h);
    const int32_t start = server->gameTime;
    int32_t struckAt = -1;
    while (!h->commands.IsEmpty() && server->gameTime - start < 2000) {
      Run(h);
      // The blow is seen by the knockback order appearing on the target, which works for the
      // unarmed case too, where no damage event is sent.
      if (struckAt < 0 && target->GetHeadCommandType() == HCMD_KNOCKBACK) struckAt = server->gameTime - start;
    }
    EXPECT_EQ(struckAt >= 0, c.strikes) << c.what;
    int32_t hits = 0;
    for (const auto& e : Events(target->id)) {
      if (e.first != ENTITYEVENT_DAMAGE) continue;
      int32_t kind = -1;
      uint32_t attacker = 0;
      float force = 0.0f;
      ReadHit(e.second, &kind, &attacker, &force);
      EXPECT_EQ(kind, 3) << c.what;
      EXPECT_EQ(attacker, h->id) << c.what;
      EXPECT_FLOAT_EQ(force, 10.0f) << c.what;
      ++hits;
    }
    EXPECT_EQ(hits, c.hurts ? 1 : 0) << c.what;
    // 100 health less the 25 of meleeDamage.
    if (c.hurts) { EXPECT_FLOAT_EQ(target->health, 75.0f) << c.what; }
    if (c.strikes) {
      // Blown when less than 200 ms were left; the trooper turned along the
      // line (its forward axis when both stand on one spot).
      EXPECT_EQ(struckAt, 420) << c.what;
      EXPECT_GT(h->aimFacing.target.x, 0.999f) << c.what;
      // Pushed 1.2 m along it, unless the push starts inside the trooper.
      const Human_Server::sCommand* push = target->commands.Head();
      ASSERT_NE(push, nullptr);
      EXPECT_NEAR(push->pointA.x, c.distance > 0.0f ? 1.2f : 0.0f, 1e-4f) << c.what;
      EXPECT_NEAR(push->pointA.z, 0.0f, 1e-4f) << c.what;
    }
    z += 4.0f;
  }
}

}  // namespace
