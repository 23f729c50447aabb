// A human's plan on the server: plan actions and path edits from clients,
// committed splices moving the waypoints along, and reaching waypoints.
#include "plan_test_support.h"

using namespace pltest;

namespace {

constexpr uint32_t kDoor = 20, kLowDoor = 21, kTarget = 22;

class HumanPlan : public PlanWorldTest {
 protected:
  void SetUp() override {
    PlanWorldTest::SetUp();
    StartPlan(At("PT Door", kDoor, 4, 0) + At("PT Low Door", kLowDoor, 8, 8) +
              At("PT Grenade Target", kTarget, 6, -6));
    trooper = Trooper(0, 0);
    ASSERT_TRUE(trooper);
    ConnectClient0();
  }

  void Send(uint32_t senderMask, int32_t event, const std::function<void(BitPacker*)>& write) {
    std::vector<uint8_t> buffer(70000);
    BitPacker out;
    out.Init(buffer.data(), int32_t(buffer.size()));
    write(&out);
    BitPacker in;
    in.Init(buffer.data(), out.BytesUsed());
    in.quiet = true;
    trooper->Net_OnEntityEvent(senderMask, event, 1, &in);
  }
  void SendAction(uint32_t senderMask, bool retired, const sActionWPData& a) {
    Send(senderMask, 25, [&](BitPacker* out) {
      out->WriteBit(retired);
      a.Write(out);
    });
  }
  // ENTITYEVENT_PATH_EDIT: mode, start, count, [hold], points (x, z).
  void SendEdit(uint32_t senderMask, int32_t mode, uint32_t start, uint32_t count, const std::vector<Vector3>& pts,
                uint32_t hold = 0) {
    Send(senderMask, 24, [&](BitPacker* out) {
      out->WriteBits(mode, 3);
      out->WriteVarUInt(start);
      out->WriteVarUInt(count);
      if (mode == 1) out->WriteVarUInt(hold);
      for (const Vector3& p : pts) {
        out->WriteFloatRaw(p.x);
        out->WriteFloatRaw(p.z);
      }
    });
  }
  // The plan as "type@index" words.
  std::string Plan(const Array<ActionWP_Server*>& list) {
    std::string out;
    for (const ActionWP_Server* wp : list)
      out += (out.empty() ? "" : " ") + std::to_string(wp->data.type) + "@" + std::to_string(wp->data.pathIndex);
    return out;
  }
  std::string Points(const sPath& path) {
    std::string out;
    for (int32_t i = 0; i < path.Count(); ++i) {
      std::ostringstream s;
      s << (i ? " " : "") << path.points[i].x;
      out += s.str();
    }
    return out;
  }
  std::vector<Vector3> Xs(std::initializer_list<float> xs) {
    std::vector<Vector3> out;
    for (float x : xs) out.emplace_back(x, 0, 0);
    return out;
  }
  int EchoCount(uint32_t id) {
    int n = 0;
    for (const auto& e : Events(id)) n += e.first == ENTITYEVENT_ADD_ACTION;
    return n;
  }

  Human_Server* trooper = nullptr;
};

TEST_F(HumanPlan, PathEditModes) {
  // A plan on points 1..6 with actions at indexes 2 and 4.
  WalkLine(trooper, 6);
  trooper->AddPlanAction(15, false, true, Action(ACTIONWP_CROUCH_TOGGLE, 2, Vector3(2.5f, 0, 0)));
  trooper->AddPlanAction(15, false, true, Action(ACTIONWP_SWITCH_WEAPON, 4, Vector3(4.5f, 0, 0)));
  struct Case {
    const char* what;
    int32_t mode;
    uint32_t start, count, hold;
    std::vector<Vector3> points;
    std::string path, pending, plan;
    int32_t holdIndex;
  };
  const Case cases[] = {
      {"set from 3", 0, 3, 2, 0, Xs({10, 11}), "1 2 3 10 11", "", "8@2 2@4", 0},
      {"set the pending path", 1, 0, 2, 1, Xs({7, 8}), "1 2 3 4 5 6", "7 8", "8@2 2@4", 1},
      {"truncate from 3", 2, 3, 1, 0, Xs({9}), "1 2 3 9", "", "8@2", 0},
      {"truncate from 0 clears the plan", 2, 0, 1, 0, Xs({9}), "9", "", "", 0},
      {"drop the pending path", 3, 0, 0, 0, {}, "1 2 3 4 5 6", "", "8@2 2@4", 0},
      {"unknown mode", 5, 0, 0, 0, {}, "1 2 3 4 5 6", "", "8@2 2@4", 0},
      {"start beyond the path", 0, 7, 1, 0, Xs({9}), "1 2 3 4 5 6", "", "8@2 2@4", 0},
      {"more points than sent", 0, 0, 3, 0, Xs({9}), "1 2 3 4 5 6", "", "8@2 2@4", 0},
      {"past the path index range", 1, 0, 1, 9000, Xs({9}), "1 2 3 4 5 6", "", "8@2 2@4", 0},
      {"splice start outside the path", 4, 9, 9, 0, {}, "1 2 3 4 5 6", "7", "8@2 2@4", 0},
      // The sender's 99999: the detour never met the path again and replaces the rest of it.
      {"a splice that never rejoins", 4, 3, 99999, 0, {}, "1 2 3 7", "", "8@2", 0},
  };
  for (const Case& c : cases) {
    // Fresh plan each time.
    trooper->ClearActionWaypoints();
    trooper->ClearPendingPlan();
    WalkLine(trooper, 6);
    trooper->AddPlanAction(15, false, true, Action(ACTIONWP_CROUCH_TOGGLE, 2, Vector3(2.5f, 0, 0)));
    trooper->AddPlanAction(15, false, true, Action(ACTIONWP_SWITCH_WEAPON, 4, Vector3(4.5f, 0, 0)));
    if (c.mode == 3 || c.mode == 4) trooper->pendingPath.AddPoint(Vector3(7, 0, 0));
    SendEdit(1, c.mode, c.start, c.count, c.points, c.hold);
    EXPECT_EQ(Points(trooper->path), c.path) << c.what;
    EXPECT_EQ(Points(trooper->pendingPath), c.pending) << c.what;
    EXPECT_EQ(Plan(trooper->planWaypoints), c.plan) << c.what;
    EXPECT_EQ(trooper->pathHoldIndex, c.holdIndex) << c.what;
  }
  EXPECT_TRUE(log.Has("[Warning] Human_Server::OnPathEdit() path edit for human"));
}

TEST_F(HumanPlan, PathEditIsResentToTheOtherClientsOnly) {
  WalkLine(trooper, 3);
  SendEdit(2, 0, 1, 1, Xs({9}));  // from client 1: client 0 hears of it
  int resent = 0;
  for (const auto& e : Events(trooper->id)) resent += e.first == ENTITYEVENT_PATH_EDIT;
  EXPECT_EQ(resent, 1);
  SendEdit(1, 0, 1, 1, Xs({8}));  // from client 0 itself: not back to it
  resent = 0;
  for (const auto& e : Events(trooper->id)) resent += e.first == ENTITYEVENT_PATH_EDIT;
  EXPECT_EQ(resent, 1);
  EXPECT_EQ(Points(trooper->path), "1 8");

  // A long path does not fit one pooled message and still goes out whole.
  std::vector<Vector3> many(3000, Vector3(2, 0, 0));
  SendEdit(2, 0, 0, 3000, many);
  EXPECT_EQ(trooper->path.Count(), 3000);
  size_t longest = 0;
  for (const auto& e : Events(trooper->id))
    if (e.first == ENTITYEVENT_PATH_EDIT) longest = std::max(longest, e.second.size());
  EXPECT_GE(longest, 3000u * 8u);
}

TEST_F(HumanPlan, ForwardAndReversedSplicesKeepPathOrderAndSwapJumpEnds) {
  struct Case {
    const char* what;
    int32_t from, to;
    std::string path, plan;
  };
  // Movement path x = 1..8; plan: crouch@2, (replaced: switch@4), reload@7.
  // Pending path 20, 21, 22, 23 with crouch@1 and a jump@1 placed at 20.5 landing at 22.
  const Case cases[] = {
      {"forward", 2, 5, "1 2 20 21 22 23 6 7 8", "8@2 8@3 9@3 1@8"},
      // Reversed: p -> 4 - p + 2; the jump re-anchored at pending point 2 (22, within 1.8 m of its landing).
      {"reversed", 5, 2, "1 2 23 22 21 20 6 7 8", "8@2 9@4 8@5 1@8"},
  };
  for (const Case& c : cases) {
    trooper->ClearActionWaypoints();
    trooper->ClearPendingPlan();
    WalkLine(trooper, 8);
    trooper->AddPlanAction(15, false, true, Action(ACTIONWP_CROUCH_TOGGLE, 2, Vector3(2.5f, 0, 0)));
    trooper->AddPlanAction(15, false, true, Action(ACTIONWP_SWITCH_WEAPON, 4, Vector3(4.5f, 0, 0)));
    trooper->AddPlanAction(15, false, true, Action(ACTIONWP_RELOAD_WEAPON, 7, Vector3(7.5f, 0, 0)));
    SendEdit(1, 1, 0, 4, Xs({20, 21, 22, 23}));
    sActionWPData crouch = Action(ACTIONWP_CROUCH_TOGGLE, 1, Vector3(20.5f, 0, 0));
    sActionWPData jump = Action(ACTIONWP_JUMP_OVER_OBSTACLE, 1, Vector3(20.5f, 0, 0));
    jump.point2 = Vector3(22.0f, 0, 0);
    SendAction(1, true, crouch);
    SendAction(1, true, jump);
    ASSERT_EQ(trooper->retiredWaypoints.Count(), 2) << c.what;
    ActionWP_Server* jumpWp = trooper->retiredWaypoints[1];
    SendEdit(1, 4, uint32_t(c.from), uint32_t(c.to), {});

    EXPECT_EQ(Points(trooper->path), c.path) << c.what;
    std::string plan;
    for (const ActionWP_Server* wp : trooper->planWaypoints)
      plan += (plan.empty() ? "" : " ") + std::to_string(wp->data.type) + "@" + std::to_string(wp->data.pathIndex);
    // In path order, whatever the stretch's direction.
    for (int32_t i = 1; i < trooper->planWaypoints.Count(); ++i)
      EXPECT_LE(trooper->planWaypoints[i - 1]->data.pathIndex, trooper->planWaypoints[i]->data.pathIndex)
          << c.what << ": " << plan;
    EXPECT_EQ(plan, c.plan) << c.what;
    EXPECT_EQ(trooper->retiredWaypoints.Count(), 0);
    EXPECT_EQ(trooper->pendingPath.Count(), 0);
    const bool reversed = c.to < c.from;
    EXPECT_FLOAT_EQ(jumpWp->data.position.x, reversed ? 22.0f : 20.5f) << c.what;
    EXPECT_FLOAT_EQ(jumpWp->data.point2.x, reversed ? 20.5f : 22.0f) << c.what;
    EXPECT_FLOAT_EQ(jumpWp->GetPosition().x, reversed ? 22.0f : 20.5f) << c.what;
  }
}

TEST_F(HumanPlan, SpliceReplacesActionsOnTheRetiredTargetsAndPlacesKeptOnesAgain) {
  WalkLine(trooper, 8);
  // An action on the door (x = 4) in the replaced stretch, one on the low door behind it.
  ActionWP_Server* onDoor =
      trooper->AddPlanAction(15, false, true, Action(ACTIONWP_DAVE_OPEN, 2, Vector3(1.5f, 0, 0), kDoor));
  ActionWP_Server* onLow =
      trooper->AddPlanAction(15, false, true, Action(ACTIONWP_DAVE_KICK, 7, Vector3(7.5f, 0, 0), kLowDoor));
  ASSERT_TRUE(onDoor && onLow);
  // A short new stretch before the door; its own action names the low door.
  SendEdit(1, 1, 0, 2, Xs({1.5f, 2}));
  SendAction(1, true, Action(ACTIONWP_DAVE_OPEN, 1, Vector3(1.7f, 0, 0), kLowDoor));
  SendEdit(1, 4, 1, 2, {});
  EXPECT_EQ(Points(trooper->path), "1 1.5 2 3 4 5 6 7 8");
  EXPECT_TRUE(onDoor->markedForDeletion);
  EXPECT_TRUE(onLow->markedForDeletion);  // same target as a retired one
  ASSERT_EQ(trooper->planWaypoints.Count(), 2);
  EXPECT_EQ(trooper->planWaypoints[0]->data.targetId, kLowDoor);
  EXPECT_EQ(trooper->planWaypoints[0]->data.pathIndex, 2);
  // The door's action placed again where the path meets the door, backed off towards it.
  const ActionWP_Server* again = trooper->planWaypoints[1];
  EXPECT_NE(again, onDoor);
  EXPECT_EQ(again->data.targetId, kDoor);
  EXPECT_EQ(again->data.type, ACTIONWP_DAVE_OPEN);
  EXPECT_LE(again->data.position.x, 4.0f);
  EXPECT_GE(again->data.pathIndex, 2);
}

TEST_F(HumanPlan, AddingActions) {
  WalkLine(trooper, 8);
  trooper->path.currentIndex = 3;

  // Equal indexes keep their arrival order; one action per target, without echo for the second.
  SendAction(1, false, Action(ACTIONWP_CROUCH_TOGGLE, 5, Vector3(5.5f, 0, 0)));
  SendAction(1, false, Action(ACTIONWP_RELOAD_WEAPON, 5, Vector3(5.2f, 0, 0)));
  SendAction(1, false, Action(ACTIONWP_DAVE_OPEN, 4, Vector3(4.5f, 0, 0), kDoor));
  ASSERT_EQ(Plan(trooper->planWaypoints), "13@4 8@5 1@5");
  ActionWP_Server* first = trooper->planWaypoints[0];
  EXPECT_EQ(EchoCount(first->id), 1);
  EXPECT_EQ(server->GetEntity(kDoor)->GetReservedBy(), trooper->id);
  ActionWP_Server* again = trooper->AddPlanAction(1, false, false, Action(ACTIONWP_DAVE_KICK, 6, Vector3(6.5f, 0, 0), kDoor));
  EXPECT_EQ(again, first);
  EXPECT_EQ(first->data.type, ACTIONWP_DAVE_OPEN);
  EXPECT_EQ(EchoCount(first->id), 1);
  EXPECT_EQ(trooper->planWaypoints.Count(), 3);
  // Grenade targets and jumps may share a target.
  SendAction(1, false, Action(ACTIONWP_THROW_GRENADE, 6, Vector3(6, 0, 0), kTarget));
  SendAction(1, false, Action(ACTIONWP_THROW_GRENADE, 6, Vector3(6, 0, 0), kTarget));
  EXPECT_EQ(trooper->planWaypoints.Count(), 5);

  // A passed point: placed on the spot, first, replacing a running first waypoint.
  first->Begin();
  ASSERT_TRUE(first->IsStarted());
  sActionWPData passed = Action(ACTIONWP_SWITCH_WEAPON, 1, Vector3(1.5f, 0, 0));
  passed.ownerId = 4000;  // whatever the sender names, the owner is the receiver
  SendAction(1, false, passed);
  ASSERT_EQ(trooper->planWaypoints.Count(), 5);
  ActionWP_Server* spot = trooper->planWaypoints[0];
  EXPECT_EQ(spot->data.type, ACTIONWP_SWITCH_WEAPON);
  EXPECT_EQ(spot->data.pathIndex, 3);
  EXPECT_FLOAT_EQ(spot->data.position.x, trooper->position.x);
  EXPECT_EQ(spot->data.ownerId, trooper->id);
  EXPECT_TRUE(first->IsDone());
  EXPECT_TRUE(first->markedForDeletion);

  // A dead human takes nothing.
  trooper->health = 0.0f;
  EXPECT_EQ(trooper->AddPlanAction(1, false, false, Action(ACTIONWP_CROUCH_TOGGLE, 7, Vector3(7, 0, 0))), nullptr);
}

TEST_F(HumanPlan, DetachedMarkerIsTakenOverByTheNextActionOnItsTarget) {
  ASSERT_NE(world.PlaceCharge(Vector3(8, 0, 8), kLowDoor), nullptr);
  sActionWPData plant = Action(ACTIONWP_PLANT_EXPLOSIVES, 0, trooper->position, kDoor);
  plant.point2 = Vector3(8, 0, 8);
  ActionWP_Server* marker = trooper->AddPlanAction(15, false, true, plant);
  marker->Begin();
  Send(1, 18, [&](BitPacker* out) { out->WriteBits(int32_t(marker->id), 32); });
  ASSERT_TRUE(marker->IsDetached());
  EXPECT_EQ(trooper->planWaypoints.Count(), 0);

  Human_Server* other = Trooper(-2, 0);
  ASSERT_TRUE(other);
  WalkLine(other, 4);
  ActionWP_Server* taken =
      other->AddPlanAction(15, false, true, Action(ACTIONWP_WAITING_FOR_DETONATION, 2, Vector3(1, 0, 0), kDoor));
  EXPECT_EQ(taken, marker);
  EXPECT_FALSE(marker->IsDetached());
  EXPECT_EQ(marker->data.ownerId, other->id);
  EXPECT_EQ(marker->data.pathIndex, 2);
  EXPECT_FLOAT_EQ(marker->GetPosition().x, 1.0f);
}

TEST_F(HumanPlan, PlanEventsNeedAControllingClientAndSoundValues) {
  WalkLine(trooper, 6);
  trooper->controllerMask = 2;
  SendAction(1, false, Action(ACTIONWP_CROUCH_TOGGLE, 2, Vector3(2, 0, 0)));  // client 0 controls nothing
  SendEdit(1, 0, 0, 1, Xs({9}));
  EXPECT_EQ(trooper->planWaypoints.Count(), 0);
  EXPECT_EQ(Points(trooper->path), "1 2 3 4 5 6");
  EXPECT_TRUE(log.Has("from a client that does not control it"));

  // Hostile records: type, slot and index out of range; a truncated stream.
  Send(2, 25, [&](BitPacker* out) {
    out->WriteBit(false);
    out->WriteBits(int32_t(trooper->id), 12);
    out->WriteBits(50, 6);  // type
  });
  Send(2, 25, [&](BitPacker* out) { out->WriteBits(0, 3); });
  EXPECT_EQ(trooper->planWaypoints.Count(), 0);

  // Removal and detach by id; unknown ids change nothing.
  SendAction(2, false, Action(ACTIONWP_CROUCH_TOGGLE, 2, Vector3(2, 0, 0)));
  SendAction(2, false, Action(ACTIONWP_RELOAD_WEAPON, 3, Vector3(3, 0, 0)));
  ASSERT_EQ(trooper->planWaypoints.Count(), 2);
  ActionWP_Server* a = trooper->planWaypoints[0];
  ActionWP_Server* b = trooper->planWaypoints[1];
  Send(2, 26, [&](BitPacker* out) { out->WriteBits(4095, 32); });
  Send(1, 26, [&](BitPacker* out) { out->WriteBits(int32_t(a->id), 32); });  // not a controller
  EXPECT_EQ(trooper->planWaypoints.Count(), 2);
  Send(2, 26, [&](BitPacker* out) { out->WriteBits(int32_t(a->id), 32); });
  EXPECT_TRUE(a->markedForDeletion);
  Send(2, 18, [&](BitPacker* out) { out->WriteBits(int32_t(b->id), 32); });
  EXPECT_TRUE(b->markedForDeletion);  // nothing to keep: dropped
  EXPECT_EQ(trooper->planWaypoints.Count(), 0);
}

TEST_F(HumanPlan, ReachingWaypoints) {
  WalkLine(trooper, 8);
  // A look in front of a held wait: the look is passed on the way, and
  // reaching the wait removes it; the walker stops exactly on the wait.
  sActionWPData look = Action(ACTIONWP_LOOK_AT_DIR_LOCKED, 1, Vector3(1.5f, 0, 0));
  look.point1 = Vector3(1.5f, 0, 5);
  look.point2 = look.position;
  const uint32_t lookId = trooper->AddPlanAction(15, false, true, look)->id;
  sActionWPData wait = Action(ACTIONWP_WAIT_FOR_GOCODE, 3, Vector3(3.5f, 0, 0));
  wait.goCode = sActionWPData::GOCODE_A;
  ActionWP_Server* held = trooper->AddPlanAction(15, false, true, wait);
  bool lookStarted = false;
  for (int i = 0; i < 300 && !held->IsStarted(); ++i) {
    Ticks(1);
    if (const auto* l = dynamic_cast<ActionWP_Server*>(server->GetEntity(lookId))) lookStarted |= l->IsStarted();
  }
  EXPECT_TRUE(lookStarted);
  EXPECT_TRUE(held->IsStarted());
  EXPECT_EQ(trooper->planWaypoints.Find(held), 0);  // the look went
  EXPECT_FLOAT_EQ(trooper->position.x, 3.5f);
  Ticks(5);
  EXPECT_FLOAT_EQ(trooper->position.x, 3.5f);

  // Two free sprints: reaching the second drops both, nothing starts.
  trooper->ClearActionWaypoints();
  trooper->commands.Clear();
  Ticks(1);
  WalkLine(trooper, 8);
  trooper->AddPlanAction(15, false, true, Action(ACTIONWP_SPRINT, trooper->path.currentIndex, trooper->position));
  const uint32_t second =
      trooper->AddPlanAction(15, false, true, Action(ACTIONWP_SPRINT, 3, Vector3(trooper->position.x + 3.5f, 0, 0)))
          ->id;
  bool secondStarted = false;
  for (int i = 0; i < 300 && trooper->planWaypoints.Count() > 0; ++i) {
    if (const auto* s2 = dynamic_cast<ActionWP_Server*>(server->GetEntity(second))) secondStarted |= s2->IsStarted();
    Ticks(1);
  }
  EXPECT_EQ(trooper->planWaypoints.Count(), 0);
  EXPECT_FALSE(secondStarted);
  EXPECT_GT(trooper->position.x, 5.0f);  // walked on past both

  // The distance test itself: look actions within 0.46 m; co-op planning never reaches throws.
  sPath line;
  for (int i = 1; i <= 4; ++i) line.AddPoint(Vector3(float(i), 0, 0));
  sActionWPData d = Action(ACTIONWP_LOOK_AT_POINT, 2, Vector3(2.4f, 0, 0));
  ActionWP_Server* probe = trooper->AddPlanAction(15, false, true, d);
  ASSERT_TRUE(probe);
  probe->data.pathIndex = d.pathIndex;  // the walker is past it: undo the placement on the spot
  probe->data.position = d.position;
  EXPECT_TRUE(trooper->IsWaypointReached(probe, line, 15, 1, Vector3(2.0f, 0, 0), 1, Vector3(2.0f, 0, 0)));
  probe->data.position.x = 2.5f;
  EXPECT_FALSE(trooper->IsWaypointReached(probe, line, 15, 1, Vector3(2.0f, 0, 0), 1, Vector3(2.0f, 0, 0)));
  probe->data.type = ACTIONWP_THROW_GRENADE;
  EXPECT_TRUE(trooper->IsWaypointReached(probe, line, 15, 1, Vector3(2.0f, 0, 0), 3, Vector3(3.5f, 0, 0)));
  server->gameFlags |= GAMEFLAG_COOP | GAMEFLAG_PAUSE;
  EXPECT_FALSE(trooper->IsWaypointReached(probe, line, 1, 1, Vector3(2.0f, 0, 0), 3, Vector3(3.5f, 0, 0)));
}

}  // namespace
