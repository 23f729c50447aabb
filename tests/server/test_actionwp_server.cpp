// Plan waypoints on the server: their life on a walking trooper, the go-code
// gate, the client's edits, detaching and detonating, and the snapshot.
#include "plan_test_support.h"

using namespace pltest;

namespace {

class ActionWaypoint : public PlanWorldTest {
 protected:
  // Ticks until the predicate holds (at most n ticks); true when it did.
  template <typename F>
  bool TickUntil(F done, int n = 300) {
    for (int i = 0; i < n; ++i) {
      if (done()) return true;
      Ticks(1);
    }
    return done();
  }

  // An entity event from a client, as the server hands it over.
  void Event(Entity_Common* e, uint32_t senderMask, int32_t event, const std::function<void(BitPacker*)>& write) {
    uint8_t buffer[256];
    BitPacker out;
    out.Init(buffer, sizeof(buffer));
    write(&out);
    BitPacker in;
    in.Init(buffer, out.BytesUsed());
    in.quiet = true;
    e->Net_OnEntityEvent(senderMask, event, 1, &in);
  }
  void Replace(ActionWP_Server* wp, const sActionWPData& record, uint32_t senderMask = 1) {
    Event(wp, senderMask, 16, [&](BitPacker* out) { record.Write(out); });
  }
};

TEST_F(ActionWaypoint, LifecycleOnATrooperWalkingALine) {
  StartPlan(At("PT Door", 20, 3, 3));
  Human_Server* trooper = Trooper(0, 0);
  Human_Server* other = Trooper(-3, -3);
  WalkLine(trooper, 6);  // x = 1 .. 6
  Entity_Common* door = server->GetEntity(20);
  ASSERT_TRUE(trooper && other && door);

  ActionWP_Server* wp =
      trooper->AddPlanAction(15, false, true, Action(ACTIONWP_DAVE_OPEN, 2, Vector3(2.5f, 0, 0), door->id));
  ASSERT_NE(wp, nullptr);
  const uint32_t wpId = wp->id;
  EXPECT_EQ(door->GetReservedBy(), trooper->id);  // the planner works on it
  // ... but someone else got there first and works on it now: his action on
  // the door has begun (it waits for a go-code).
  sActionWPData held = Action(ACTIONWP_WAIT_FOR_GOCODE, 0, other->position, door->id);
  held.goCode = sActionWPData::GOCODE_A;
  ActionWP_Server* othersWp = RunOnce(other, held);
  ASSERT_TRUE(othersWp && othersWp->IsStarted());
  door->SetReservedBy(other->id);

  // Begun where it stands: the trooper stops exactly on it and is held.
  ASSERT_TRUE(TickUntil([&] { return wp->IsStarted(); }));
  EXPECT_FLOAT_EQ(trooper->position.x, 2.5f);
  EXPECT_TRUE(trooper->flags & HUMANFLAG_HALTED);

  // Waits while another human works on the door: nothing queued, still held.
  Ticks(10);
  EXPECT_TRUE(trooper->commands.IsEmpty());
  EXPECT_FALSE(wp->IsDone());
  EXPECT_FLOAT_EQ(trooper->position.x, 2.5f);

  // The other's action over, the door still held for him (his next action on
  // it further along his path): nobody is at it, so the man who is takes it
  // over and opens it by hand. He stays held while he works the door, which
  // opens halfway through the work.
  g_ObjectLibrary->humanParams.Add("openDaveTimeMsec", 200);
  othersWp->Finish();
  door->SetReservedBy(other->id);
  Ticks(1);
  EXPECT_EQ(door->GetReservedBy(), trooper->id);
  EXPECT_EQ(trooper->GetHeadCommandType(), int32_t(HCMD_OPEN_DAVE));
  EXPECT_FALSE(Door(20)->IsOpenOrOpening());
  ASSERT_TRUE(TickUntil([&] { return Door(20)->IsOpenOrOpening(); }));
  EXPECT_FALSE(wp->IsDone());
  EXPECT_TRUE(trooper->flags & HUMANFLAG_HALTED);

  // The work done: done, released, pruned and deleted; the trooper walks on.
  ASSERT_TRUE(TickUntil([&] { return wp->IsDone(); }, 10));
  EXPECT_FALSE(trooper->flags & HUMANFLAG_HALTED);
  EXPECT_EQ(door->GetReservedBy(), 0u);
  Ticks(2);
  EXPECT_EQ(trooper->planWaypoints.Count(), 0);
  EXPECT_EQ(server->GetEntity(wpId), nullptr);
  EXPECT_GT(trooper->position.x, 2.5f);
}

// A man told to open or kick a locked door only waits at it; he keeps it
// from nobody who can undo the lock. A second man sent there later with a
// lock pick picks it, and the first then opens the door as he was told; so
// does a crowbar, the hammer or a charge begin its work. A second man who can
// do no more than the first waits with him, and one sent to a door whose lock
// the first is working on already waits for him.
TEST_F(ActionWaypoint, ASecondManUndoesTheLockTheFirstOnlyWaitsAt) {
  struct Case {
    const char* what;
    int32_t first, firstSlot;
    int32_t second, secondSlot;
    int32_t secondWorks;  // the command his action queues; HCMD_NONE: he waits
  };
  const Case cases[] = {
      {"a lock pick", ACTIONWP_DAVE_OPEN, 0, ACTIONWP_PICK_LOCK, kLockpick, HCMD_UNLOCK_DAVE},
      {"a crowbar at a kick", ACTIONWP_DAVE_KICK, 0, ACTIONWP_CROWBAR, kCrowbar, HCMD_UNLOCK_DAVE},
      {"the hammer", ACTIONWP_DAVE_OPEN, 0, ACTIONWP_DYNAMIC_HAMMER, kHammer, HCMD_RAM_DAVE},
      {"a charge", ACTIONWP_DAVE_OPEN, 0, ACTIONWP_PLANT_EXPLOSIVES, kCharge, HCMD_PLACE_CHARGE},
      {"a kick", ACTIONWP_DAVE_OPEN, 0, ACTIONWP_DAVE_KICK, 0, HCMD_NONE},
      {"a lock pick while the first pries", ACTIONWP_CROWBAR, kCrowbar, ACTIONWP_PICK_LOCK, kLockpick, HCMD_NONE},
  };
  std::string map;
  for (size_t i = 0; i < std::size(cases); ++i) map += At("PT Locked Door", uint32_t(20 + i), 6, 3.0f * float(i) + 1.5f);
  StartPlan(map);
  g_ObjectLibrary->humanParams.Add("openDaveTimeMsec", 200);

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const uint32_t doorId = uint32_t(20 + i);
    Dave_Server* door = Door(doorId);
    ASSERT_TRUE(door && door->IsLocked());
    // Two men walking side by side; the first's action stands a metre before the second's.
    const float z = 3.0f * float(i);
    Human_Server* first = Trooper(0, z);
    Human_Server* second = Trooper(0, z + 1);
    ASSERT_TRUE(first && second);
    WalkLine(first, 4);
    WalkLine(second, 4);
    ActionWP_Server* firsts =
        first->AddPlanAction(15, false, true, Action(c.first, 1, Vector3(1.5f, 0, z), doorId, c.firstSlot));
    sActionWPData a = Action(c.second, 2, Vector3(2.5f, 0, z + 1), doorId, c.secondSlot);
    a.point2 = door->GetPosition();
    ActionWP_Server* seconds = second->AddPlanAction(15, false, true, a);
    ASSERT_TRUE(firsts && seconds);

    // The first is at the door and on it before the second comes.
    ASSERT_TRUE(TickUntil([&] { return firsts->IsStarted(); }));
    EXPECT_FALSE(seconds->IsStarted());
    EXPECT_EQ(door->GetReservedBy(), first->id);
    ASSERT_TRUE(TickUntil([&] { return seconds->IsStarted(); }));
    // What he queues in the ticks after he got there.
    std::string queued;
    for (int tick = 0; tick < 10; ++tick) {
      queued += Queue(second);
      Ticks(1);
    }
    if (c.secondWorks == HCMD_NONE) {
      EXPECT_EQ(queued, "");
      EXPECT_EQ(door->GetReservedBy(), first->id);
      EXPECT_TRUE(door->IsLocked());
      EXPECT_FALSE(seconds->IsDone());
      continue;
    }
    EXPECT_NE(queued.find(HumanCommand_GetName(c.secondWorks)), std::string::npos) << queued;
    if (c.second != ACTIONWP_PICK_LOCK) continue;
    EXPECT_EQ(door->GetReservedBy(), second->id);

    // The pick takes its second; the lock off, the second man is done (his
    // path does not cross the door) and the first opens it as he was told.
    // (A finished waypoint leaves its owner's plan and goes.)
    const uint32_t firstsId = firsts->id, secondsId = seconds->id;
    const auto over = [&](uint32_t id) {
      const auto* wp = dynamic_cast<const ActionWP_Server*>(server->GetEntity(id));
      return !wp || wp->IsDone();
    };
    ASSERT_TRUE(TickUntil([&] { return !door->IsLocked(); }, 100));
    EXPECT_FALSE(door->IsOpenOrOpening());
    ASSERT_TRUE(TickUntil([&] { return door->IsOpenOrOpening(); }, 100));
    EXPECT_TRUE(over(secondsId));
    EXPECT_EQ(first->GetHeadCommandType(), int32_t(HCMD_OPEN_DAVE));
    ASSERT_TRUE(TickUntil([&] { return over(firstsId); }, 30));
    EXPECT_EQ(door->GetReservedBy(), 0u);
  }
}

// The second man comes the way the first came, and his path ends where the
// first stands waiting at the locked door: walking into him he gives him no
// way when his action undoes the lock (he would never reach his waypoint),
// and gives way when it could do no more there than the first's.
TEST_F(ActionWaypoint, ASecondManWhoUndoesTheLockGivesNoWayToTheManWhoWaitsThere) {
  struct Case {
    const char* what;
    int32_t second, secondSlot;
    bool reaches;
  };
  const Case cases[] = {
      {"a lock pick", ACTIONWP_PICK_LOCK, kLockpick, true},
      {"a charge", ACTIONWP_PLANT_EXPLOSIVES, kCharge, true},
      {"a kick", ACTIONWP_DAVE_KICK, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    StartPlan(At("PT Locked Door", 20, 3, 0.6f));
    g_ObjectLibrary->humanParams.Add("openDaveTimeMsec", 200);
    Dave_Server* door = Door(20);
    ASSERT_TRUE(door && door->IsLocked());
    // The first walks to x = 2 and waits there, told to open the door.
    Human_Server* first = Trooper(0, 0);
    WalkLine(first, 2);
    ActionWP_Server* firsts =
        first->AddPlanAction(15, false, true, Action(ACTIONWP_DAVE_OPEN, 1, Vector3(2, 0, 0), door->id));
    ASSERT_TRUE(firsts);
    ASSERT_TRUE(TickUntil([&] { return firsts->IsStarted(); }));
    ASSERT_EQ(door->GetReservedBy(), first->id);
    // The second comes along the same line to a point a hand's width short of him.
    Human_Server* second = Trooper(-3, 0);
    second->path.Resize(0);
    for (float x : {-2.0f, -1.0f, 0.0f, 1.0f, 1.9f}) second->path.AddPoint(Vector3(x, 0, 0));
    second->path.currentIndex = 0;
    sActionWPData a = Action(c.second, 4, Vector3(1.9f, 0, 0), door->id, c.secondSlot);
    a.point2 = door->GetPosition();
    ActionWP_Server* seconds = second->AddPlanAction(15, false, true, a);
    ASSERT_TRUE(seconds);

    bool gaveWay = false;
    TickUntil([&] {
      gaveWay = gaveWay || second->yielding;
      return seconds->IsStarted();
    }, 150);
    EXPECT_EQ(gaveWay, !c.reaches);
    EXPECT_EQ(seconds->IsStarted(), c.reaches);
    if (!c.reaches) {
      EXPECT_LT(second->position.x, 1.5f);
      EXPECT_EQ(door->GetReservedBy(), first->id);
      continue;
    }
    EXPECT_NEAR(second->position.x, 1.9f, 0.05f);
    // At his waypoint he goes to work on the door the first only waits at.
    ASSERT_TRUE(TickUntil([&] { return door->GetReservedBy() == second->id; }, 10));
  }
}

TEST_F(ActionWaypoint, TimedHoldReleasesAfter400MsOfIdleTicksAndRestartsWhileBusy) {
  StartPlan("");
  Human_Server* ai = Trooper(0, 0, "PT AI Trooper");
  ASSERT_TRUE(ai);
  sActionWPData a = Action(ACTIONWP_WAIT_FOR_GOCODE, 0, ai->position);
  a.goCode = sActionWPData::GOCODE_HOLD;
  ActionWP_Server* wp = RunOnce(ai, a);
  ASSERT_TRUE(wp);
  server->tickLength = 20;

  // Busy: the hold starts over every tick.
  SetBusy(ai, true);
  for (int i = 0; i < 30; ++i) wp->Run();
  EXPECT_EQ(wp->data.holdTimer, 800);
  EXPECT_FALSE(wp->IsDone());

  // Idle: the gate runs twice a tick, so 400 ms of ticks release it.
  SetBusy(ai, false);
  for (int i = 0; i < 19; ++i) wp->Run();
  EXPECT_FALSE(wp->IsDone());
  EXPECT_TRUE(ai->flags & HUMANFLAG_HALTED);
  // The 20th run ends the hold: the code is released and the halt goes ...
  wp->Run();
  EXPECT_EQ(wp->data.goCode, 0);
  EXPECT_FALSE(ai->flags & HUMANFLAG_HALTED);
  // ... and the now uncoded gate lets the next run finish it.
  wp->Run();
  EXPECT_TRUE(wp->IsDone());
}

TEST_F(ActionWaypoint, GoCodeReachesFirstCodedWaypointOnlyAndDetachedMarkers) {
  StartPlan(At("PT Door", 20, 3, 3));
  Human_Server* trooper = Trooper(0, 0);
  WalkLine(trooper, 6);
  ConnectClient0();
  auto coded = [&](int32_t type, int32_t index, int32_t code, uint32_t target = 0) {
    sActionWPData a = Action(type, index, Vector3(float(index) + 0.5f, 0, 0), target);
    a.goCode = code;
    return trooper->AddPlanAction(15, false, true, a);
  };
  ActionWP_Server* a = coded(ACTIONWP_WAIT_FOR_GOCODE, 1, sActionWPData::GOCODE_A);
  ActionWP_Server* c = coded(ACTIONWP_CROUCH_TOGGLE, 3, sActionWPData::GOCODE_C);
  // A charge marker left behind on the door, waiting for C too.
  ASSERT_NE(world.PlaceCharge(Vector3(3, 0, 3), 20), nullptr);
  ActionWP_Server* marker = coded(ACTIONWP_WAITING_FOR_DETONATION, 4, sActionWPData::GOCODE_C, 20);
  marker->data.point2 = Vector3(3, 0, 3);
  trooper->RemoveActionWaypointsInRange(3, 4);  // only the marker lies in (3, 4]: it stays, detached
  ASSERT_TRUE(marker->IsDetached());
  ASSERT_EQ(trooper->planWaypoints.Count(), 2);

  server->OnGoCode(server->GetClient(0), sActionWPData::GOCODE_C);
  EXPECT_EQ(c->data.goCode, sActionWPData::GOCODE_C);  // behind A: untouched
  EXPECT_EQ(a->data.goCode, sActionWPData::GOCODE_A);
  EXPECT_TRUE(world.ChargeGone());  // the marker set it off
  EXPECT_TRUE(marker->IsDone());
  EXPECT_TRUE(marker->markedForDeletion);

  server->OnGoCode(server->GetClient(0), sActionWPData::GOCODE_A);
  EXPECT_TRUE(a->IsDone());  // WAIT_FOR_GOCODE finishes on its code
  server->OnGoCode(server->GetClient(0), sActionWPData::GOCODE_C);
  EXPECT_EQ(c->data.goCode, 0);  // now first coded: released
  EXPECT_FALSE(c->IsDone());
}

TEST_F(ActionWaypoint, ClientEditsOfTheRecord) {
  StartPlan("");
  Human_Server* trooper = Trooper(0, 0);
  sActionWPData a = Action(ACTIONWP_WAIT_FOR_GOCODE, 0, trooper->position);
  a.goCode = sActionWPData::GOCODE_A;
  ActionWP_Server* wp = RunOnce(trooper, a);
  ASSERT_TRUE(wp && wp->IsStarted());
  ASSERT_TRUE(trooper->flags & HUMANFLAG_HALTED);

  // Only the go-code changes, to 0: the server keeps its flags and the halt goes at once.
  sActionWPData edit = wp->data;
  edit.goCode = 0;
  edit.flags = 0;
  Replace(wp, edit);
  EXPECT_EQ(wp->data.goCode, 0);
  EXPECT_TRUE(wp->IsStarted());
  EXPECT_FALSE(trooper->flags & HUMANFLAG_HALTED);

  // Without a go-code change only the facing-lock request comes from the client.
  edit = wp->data;
  edit.flags = sActionWPData::FLAG_FACING_LOCK | sActionWPData::FLAG_DONE;
  wp->data.progress = 5;
  Replace(wp, edit);
  EXPECT_EQ(wp->data.flags, uint32_t(sActionWPData::FLAG_STARTED | sActionWPData::FLAG_FACING_LOCK));
  EXPECT_EQ(wp->data.progress, 5);

  // A new type finishes the old action and starts afresh; the owner stays.
  edit = wp->data;
  edit.type = ACTIONWP_CROUCH_TOGGLE;
  edit.ownerId = 999;
  edit.goCode = sActionWPData::GOCODE_HOLD;
  Replace(wp, edit);
  EXPECT_EQ(wp->data.type, ACTIONWP_CROUCH_TOGGLE);
  EXPECT_EQ(wp->data.flags, 0u);
  EXPECT_EQ(wp->data.progress, 0);
  EXPECT_EQ(wp->data.ownerId, trooper->id);
  EXPECT_EQ(wp->data.holdTimer, 800);

  // Hostile values and foreign clients change nothing.
  const sActionWPData before = wp->data;
  struct Hostile {
    int32_t type, goCode, slot;
  };
  for (const Hostile& h : {Hostile{33, 0, 1}, Hostile{63, 0, 1}, Hostile{ACTIONWP_SPRINT, 6, 1},
                           Hostile{ACTIONWP_SPRINT, 0, 13}, Hostile{ACTIONWP_SPRINT, 0, 15}}) {
    Event(wp, 1, 16, [&](BitPacker* o) {
      o->WriteBits(int32_t(edit.ownerId), 12);
      o->WriteBits(h.type, 6);
      o->WriteBits(0, 12);
      o->WriteBits(0, 4);
      o->WriteBits(h.goCode, 3);
      o->WriteVector3Raw(edit.position);
      o->WriteBits(0, 13);
      o->WriteVector3Raw(edit.point1);
      o->WriteVector3Raw(edit.point2);
      o->WriteBits(h.slot, 4);
    });
    EXPECT_EQ(wp->data.type, before.type) << h.type << " " << h.goCode << " " << h.slot;
  }
  edit.type = ACTIONWP_SPRINT;
  Replace(wp, edit, 0);  // no controlling client
  EXPECT_EQ(wp->data.type, before.type);
  EXPECT_EQ(wp->data.goCode, before.goCode);
}

TEST_F(ActionWaypoint, RecordsOutOfRangeEndWithoutIndexingAnything) {
  StartPlan("");
  Human_Server* trooper = Trooper(0, 0);
  struct Case {
    int32_t type, slot, typeAfter;
  };
  const Case cases[] = {{33, kGrenade, ACTIONWP_IGNORE},
                        {63, 0, ACTIONWP_IGNORE},
                        {-1, 0, ACTIONWP_IGNORE},
                        {ACTIONWP_THROW_GRENADE, 13, ACTIONWP_THROW_GRENADE},
                        {ACTIONWP_SPY_CAMERA, 15, ACTIONWP_SPY_CAMERA}};
  for (const Case& c : cases) {
    trooper->ClearActionWaypoints();
    trooper->commands.Clear();
    ActionWP_Server* wp = trooper->AddPlanAction(15, false, true, Action(ACTIONWP_CROUCH_TOGGLE, 0, trooper->position));
    wp->data.type = c.type;
    wp->data.itemSlot = c.slot;
    wp->Begin();
    wp->Run();
    EXPECT_TRUE(wp->IsDone()) << c.type << " " << c.slot;
    EXPECT_EQ(wp->data.type, c.typeAfter);
    EXPECT_EQ(Queue(trooper), "");
  }
  EXPECT_TRUE(log.Has("[Warning] ActionWP_Server::Run() waypoint"));
}

TEST_F(ActionWaypoint, RepeatedSprintRecordEndsTheSprint) {
  StartPlan("");
  Human_Server* trooper = Trooper(0, 0);
  WalkLine(trooper, 6);
  ActionWP_Server* wp = RunOnce(trooper, Action(ACTIONWP_SPRINT, 0, trooper->position));
  ASSERT_TRUE(wp);
  EXPECT_EQ(Queue(trooper), "HCMD_STAND a(-1 0 0)\nHCMD_SPRINT\n");
  EXPECT_FALSE(trooper->flags & HUMANFLAG_HALTED);  // a free sprint never holds
  Ticks(3);
  ASSERT_TRUE(trooper->IsSprinting());

  Replace(wp, wp->data);
  EXPECT_TRUE(wp->IsDone());
  EXPECT_FALSE(trooper->IsSprinting());
  EXPECT_EQ(trooper->moveSpeedModifier, 0);
  EXPECT_EQ(Queue(trooper), "");
}

TEST_F(ActionWaypoint, MissingOwnerOrTargetAndSnapshot) {
  StartPlan(At("PT Door", 20, 3, 3));
  Human_Server* trooper = Trooper(0, 0);
  ActionWP_Server* wp = trooper->AddPlanAction(15, false, true, Action(ACTIONWP_DAVE_KICK, 0, trooper->position, 20));
  ASSERT_TRUE(wp);

  // Snapshot: the entity's bits, the record, then "reserved by the owner".
  uint8_t buffer[256];
  BitPacker out;
  out.Init(buffer, sizeof(buffer));
  wp->WriteSnapshot(&out);
  uint8_t base[256];
  BitPacker baseOut;
  baseOut.Init(base, sizeof(base));
  wp->Entity_Server::WriteSnapshot(&baseOut);
  BitPacker in;
  in.Init(buffer, out.BytesUsed());
  const int32_t baseBits = baseOut.bytePos * 8 + baseOut.bitPos;
  for (int32_t i = 0; i < baseBits; ++i) in.ReadBit();
  sActionWPData read;
  ASSERT_TRUE(read.Read(&in));
  EXPECT_EQ(read.type, ACTIONWP_DAVE_KICK);
  EXPECT_EQ(read.targetId, 20u);
  EXPECT_TRUE(in.ReadBit());

  // The target goes: the waypoint finishes at its next run.
  wp->Begin();
  server->GetEntity(20)->markedForDeletion = true;
  Ticks(1);
  EXPECT_EQ(trooper->planWaypoints.Count(), 0);

  // The owner goes: the line and the deletion mark.
  ActionWP_Server* orphan = trooper->AddPlanAction(15, false, true, Action(ACTIONWP_CROUCH_TOGGLE, 0, trooper->position));
  const uint32_t orphanId = orphan->id;
  trooper->planWaypoints.Clear();
  trooper->markedForDeletion = true;
  Ticks(2);
  EXPECT_EQ(server->GetEntity(orphanId), nullptr);
  EXPECT_TRUE(log.Has("[Error] waypoint with NULL owner, wp_id="));
}

TEST_F(ActionWaypoint, ChargeMarkerLeftByItsOwnerStaysAtItsDoor) {
  StartPlan(At("PT Door", 20, 3, 3) + At("PT Low Door", 21, 6, 3));
  Human_Server* trooper = Trooper(0, 0);
  const Vector3 chargeAt(6.2f, 1.0f, 3.0f);
  ASSERT_NE(world.PlaceCharge(chargeAt, 21), nullptr);

  struct Case {
    uint32_t door;
    int32_t type;
    bool started, charge;
    bool kept;
    float height;
  };
  const Case cases[] = {
      {20, ACTIONWP_PLANT_EXPLOSIVES, true, false, false, 0},       // no charge placed: dropped
      {20, ACTIONWP_PLANT_EXPLOSIVES, false, true, false, 0},       // not begun: dropped
      {21, ACTIONWP_PLANT_EXPLOSIVES, true, true, true, 2.1f},      // 1.5 m door: 2.1 m
      {20, ACTIONWP_WAITING_FOR_DETONATION, false, false, true, 2.4f},  // its top when 2 to 3 m
      {20, ACTIONWP_CROUCH_TOGGLE, true, true, false, 0},
  };
  for (const Case& c : cases) {
    sActionWPData a = Action(c.type, 0, trooper->position, c.door);
    const Entity_Common* door = server->GetEntity(c.door);
    a.point2 = c.charge ? chargeAt : Vector3(-5, 0, -5);
    ActionWP_Server* wp = trooper->AddPlanAction(15, false, true, a);
    ASSERT_TRUE(wp);
    if (c.started) wp->Begin();
    trooper->ClearActionWaypoints();
    EXPECT_EQ(wp->IsDetached(), c.kept) << c.type << " " << c.door;
    EXPECT_EQ(wp->markedForDeletion, !c.kept);
    if (!c.kept) continue;
    EXPECT_FALSE(wp->IsStarted());
    EXPECT_FLOAT_EQ(wp->GetPosition().y, c.height);
    EXPECT_FLOAT_EQ(wp->GetPosition().x, door->GetPosition().x);
    EXPECT_FLOAT_EQ(wp->data.point2.y, c.height);
    EXPECT_EQ(door->GetReservedBy(), 0u);
    wp->markedForDeletion = true;  // out of the next cases' way
    wp->data.flags |= sActionWPData::FLAG_DONE;
  }
}

TEST_F(ActionWaypoint, DetachedMarkerRunsItselfUntilItsChargeIsGone) {
  StartPlan(At("PT Door", 20, 3, 3));
  Human_Server* trooper = Trooper(0, 0);
  ASSERT_NE(world.PlaceCharge(Vector3(3, 1, 3), 20), nullptr);
  sActionWPData a = Action(ACTIONWP_PLANT_EXPLOSIVES, 0, trooper->position, 20, kCharge);
  a.point2 = Vector3(3, 1, 3);
  ActionWP_Server* wp = RunOnce(trooper, a);
  ASSERT_TRUE(wp);
  EXPECT_EQ(Queue(trooper), "");  // the charge is in place already: nothing to do
  ConnectClient0();
  trooper->ClearActionWaypoints();
  ASSERT_TRUE(wp->IsDetached());
  Ticks(1);
  EXPECT_FALSE(wp->markedForDeletion);
  EXPECT_FALSE(Events(wp->id).empty());  // ENTITYEVENT_CHARGE_PLANTED while the charge sits there

  // Detonated by ENTITYEVENT_DETONATE from the controlling client: gone.
  Event(wp, 2, 17, [](BitPacker*) {});  // not a detonation type: nothing
  EXPECT_FALSE(wp->IsDone());
  wp->data.type = ACTIONWP_WAITING_FOR_DETONATION;
  Event(wp, 2, 17, [](BitPacker*) {});
  EXPECT_TRUE(world.ChargeGone());
  EXPECT_TRUE(wp->IsDone());
  EXPECT_TRUE(wp->markedForDeletion);
}

}  // namespace
