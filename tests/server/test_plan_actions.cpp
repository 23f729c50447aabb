// The plan actions as the server carries them out, and the composite orders
// they queue: each checked by the exact command sequence it leaves in the
// trooper's queue.
#include "plan_test_support.h"
#include "server/human_server/human_server_internal.h"

using namespace pltest;

namespace {

// The two points Make puts into an action. They differ in x and y, so swapped arguments show up in
// the queue text: a throw prints a(5 1 0) b(6 0 0), while a placed charge prints a(6 0 0) b(5 1
// 0).
const Vector3 kP1(5, 1, 0);
const Vector3 kP2(6, 0, 0);

// Map ids.
constexpr uint32_t kDoor = 20, kLowDoor = 21, kSuspect = 30, kHostage = 31, kWall = 32, kPaneA = 40, kCover = 50;

// Ends each entry with a newline, the last one too, to match the text Queue gives for a trooper.
// An empty list gives an empty string, which is what an empty queue is compared with.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Fixture for tests that start one action or order and compare the text of the trooper's command
// queue. The trooper stands at the origin with the rifle in hand, so orders that borrow another
// slot end by selecting slot 1 again. In that text a zero field is left out: the opening HCMD_HALT
// has no time, the closing one that releases him reads "time 1".
class PlanActions : public PlanWorldTest {
 protected:
  // The base set-up has to come first, since the map and the trooper are built on it. A failed
  // ASSERT here keeps the test body from running, so the tests use trooper and rifle without
  // checking them again.
  void SetUp() override {
    PlanWorldTest::SetUp();
    StartPlan(At("PT Door", kDoor, 3, 0) + At("PT Low Door", kLowDoor, 0, 6) + At("HT Suspect", kSuspect, -4, 4) +
              At("HT Hostage", kHostage, -4, -4) + At("HT Wall", kWall, 8, 8) + At("PT Cover", kCover, -6, 0) +
              At("PT Pane", kPaneA, 1, -8));
    trooper = Trooper(0, 0);
    ASSERT_TRUE(trooper);
    rifle = trooper->inventory.Get(kRifle);
    ASSERT_TRUE(rifle && trooper->GetCurrentItem() == rifle);
  }

  // Places the action at the trooper's current position, so he has no way to walk before it
  // begins. A test that moves him must do so before calling this.
  sActionWPData Make(int32_t type, int32_t slot = 0, uint32_t target = 0) {
    sActionWPData a = Action(type, 0, trooper->position, target, slot);
    a.point1 = kP1;
    a.point2 = kP2;
    return a;
  }

  // Added, begun and run once; the queue afterwards.
  std::string RunAction(const sActionWPData& a, ActionWP_Server** out = nullptr) {
    // If no waypoint could be added, the result is a text that no expected queue equals, and *out
    // is set to null. A caller that goes on to use the waypoint needs the add to have worked.
    ActionWP_Server* wp = RunOnce(trooper, a);
    if (out) *out = wp;
    return wp ? Queue(trooper) : "no waypoint";
  }

  // Writes a vector the way the queue text does, with default stream formatting: whole numbers
  // carry no decimals, so kP1 under the name "a" becomes a(5 1 0).
  std::string Vec(const char* name, const Vector3& v) {
    std::ostringstream s;
    s << name << "(" << v.x << " " << v.y << " " << v.z << ")";
    return s.str();
  }

  Human_Server* trooper = nullptr;
  Equipment* rifle = nullptr;
};

// ---------------------------------------------------------------------------
// Action types that only queue commands

TEST_F(PlanActions, QueuedSequencePerActionType) {
  const std::string p1 = Vec("a", kP1), p2a = Vec("a", kP2), p2b = Vec("b", kP2);
  struct Case {
    const char* what;
    int32_t type, slot;
    uint32_t target;
    std::string queue;
    bool done;
  };
  // The done column tells two kinds of empty queue apart: an action that gave up or had nothing to
  // do is done, one that still waits is not. Throwing and placing a camera stay open after
  // queueing, because they end only once their commands have had an effect; switching, crouching
  // and launching end as soon as the commands are queued.
  const Case cases[] = {
      {"ignore", ACTIONWP_IGNORE, 0, 0, "", true},
      {"switch from the rifle", ACTIONWP_SWITCH_WEAPON, 0, 0,
       Lines({"HCMD_HALT", "HCMD_SELECT_SLOT slot 4", "HCMD_HALT time 1"}), true},
      {"crouch", ACTIONWP_CROUCH_TOGGLE, 0, 0, Lines({"HCMD_CROUCH a(1 0 0)"}), true},
      {"jump obstacle", ACTIONWP_JUMP_OVER_OBSTACLE, 0, 0,
       Lines({"HCMD_HALT", "HCMD_JUMP_OBSTACLE " + p2a, "HCMD_HALT time 1"}), true},
      {"launcher", ACTIONWP_GRENADE_LAUNCHER, kRifle, 0,
       Lines({"HCMD_HALT", "HCMD_SELECT_SLOT slot 1", "HCMD_LAUNCH_PROJECTILE slot 1 " + p1 + " " + Vec("b", kP2),
              "HCMD_SELECT_SLOT slot 1", "HCMD_HALT time 1"}),
       true},
      {"launcher without a firearm", ACTIONWP_GRENADE_LAUNCHER, kGrenade, 0, "", true},
      {"launcher on an empty slot", ACTIONWP_GRENADE_LAUNCHER, 3, 0, "", true},
      {"throw", ACTIONWP_THROW_GRENADE, kGrenade, 0,
       Lines({"HCMD_HALT", "HCMD_SELECT_SLOT slot 8", "HCMD_THROW_GRENADE slot 8 " + p1 + " " + Vec("b", kP2),
              "HCMD_SELECT_SLOT slot 1", "HCMD_HALT time 1"}),
       false},
      {"throw at a door", ACTIONWP_THROW_GRENADE, kGrenade, kDoor,
       Lines({"HCMD_HALT", "HCMD_SELECT_SLOT slot 8",
              "HCMD_THROW_GRENADE slot 8 target 20 " + p1 + " " + Vec("b", kP2), "HCMD_SELECT_SLOT slot 1",
              "HCMD_HALT time 1"}),
       false},
      {"throw without a grenade", ACTIONWP_THROW_GRENADE, 3, 0, "", true},
      {"spy camera", ACTIONWP_SPY_CAMERA, kCamera, 0,
       Lines({"HCMD_HALT", "HCMD_SELECT_SLOT slot 10", "HCMD_SPY_CAMERA slot 10 " + p2a, "HCMD_LOCK_FACING",
              "HCMD_SELECT_SLOT slot 1", "HCMD_HALT time 1"}),
       false},
      {"spy camera under a wall", ACTIONWP_SPY_CAMERA, kCamera, kWall, "", true},
      {"arrest a suspect who fights", ACTIONWP_ARREST, 0, kSuspect, "", true},
      {"follow a wall", ACTIONWP_TOGGLE_FOLLOW, 0, kWall, "", true},
      {"evacuate a wall", ACTIONWP_EVACUATE_HOSTAGE, 0, kWall, "", true},
      {"secure a wall", ACTIONWP_SECURE_HOSTAGE, 0, kWall, "", true},
      {"stop following", ACTIONWP_AI_STOP_FOLLOW, 0, 0, "", true},
      {"evacuate myself", ACTIONWP_AI_EVACUATE, 0, 0, "", false},
      {"lockpick machine", ACTIONWP_DAVE_LOCKPICK_MACHINE, 0, 0, "", true},
      {"breach shotgun", ACTIONWP_DAVE_BREACH_SHOTGUN, 0, 0, "", true},
      {"breach boltcutter", ACTIONWP_DAVE_BREACH_BOLTCUTTER, 0, 0, "", true},
      {"defuse", ACTIONWP_DEFUSE_TIMEBOMB, 0, 0, "", true},
      {"evidence", ACTIONWP_RETRIEVE_EVIDENCE, 0, kWall, "", true},
  };
  for (const Case& c : cases) {
    // The commands are cleared after the waypoints, so every row starts from an empty queue and
    // the comparison below also catches surplus commands.
    trooper->ClearActionWaypoints();
    trooper->commands.Clear();
    ActionWP_Server* wp = nullptr;
    EXPECT_EQ(RunAction(Make(c.type, c.slot, c.target), &wp), c.queue) << c.what;
    // Stops the whole test, not just this row, because the next line dereferences the waypoint.
    ASSERT_TRUE(wp) << c.what;
    EXPECT_EQ(wp->IsDone(), c.done) << c.what;
  }
}

// An action with a go code that has not been given must neither queue anything nor count as done.
// Both checks are needed: an empty queue alone would also fit an action that gave up, as the
// arrest of a fighting suspect does in the table above.
TEST_F(PlanActions, GoCodeKeepsTheActionsFromQueueing) {
  for (int32_t type : {ACTIONWP_CROUCH_TOGGLE, ACTIONWP_JUMP_OVER_OBSTACLE, ACTIONWP_THROW_GRENADE,
                       ACTIONWP_GRENADE_LAUNCHER, ACTIONWP_SPRINT, ACTIONWP_WINDOW_CLEAR, ACTIONWP_ARREST,
                       ACTIONWP_DAVE_KICK}) {
    trooper->ClearActionWaypoints();
    trooper->commands.Clear();
    // The launcher needs the rifle's slot: with the grenade's slot it queues nothing even without
    // a go code, and the row would prove nothing.
    sActionWPData a = Make(type, type == ACTIONWP_GRENADE_LAUNCHER ? kRifle : kGrenade, kDoor);
    a.goCode = sActionWPData::GOCODE_B;
    ActionWP_Server* wp = nullptr;
    EXPECT_EQ(RunAction(a, &wp), "") << type;
    EXPECT_FALSE(wp->IsDone()) << type;
  }
  // RELOAD and SWITCH queue once, then wait for the code.
  trooper->ClearActionWaypoints();
  trooper->commands.Clear();
  sActionWPData a = Make(ACTIONWP_SWITCH_WEAPON);
  a.goCode = sActionWPData::GOCODE_B;
  ActionWP_Server* wp = nullptr;
  EXPECT_EQ(RunAction(a, &wp), Lines({"HCMD_HALT", "HCMD_SELECT_SLOT slot 4", "HCMD_HALT time 1"}));
  // With the queue emptied, a second Run that repeated the sequence would be visible. It must add
  // nothing and still leave the action open until the code comes.
  trooper->commands.Clear();
  wp->Run();
  EXPECT_EQ(Queue(trooper), "");
  EXPECT_FALSE(wp->IsDone());
}

// The choice depends on what is in hand and what is still carried: the other weapon if there is
// one, otherwise the one that is left. With neither, no slot is selected, but the halt and its
// release are still queued as a pair.
TEST_F(PlanActions, SwitchWeaponSlotChoice) {
  Equipment* pistol = trooper->inventory.Get(kPistol);
  ASSERT_TRUE(pistol);
  struct Case {
    bool holdPistol, dropRifle, dropPistol;
    const char* select;  // "" for none
  };
  const Case cases[] = {
      {false, false, false, "HCMD_SELECT_SLOT slot 4\n"},  // rifle in hand -> pistol
      {true, false, false, "HCMD_SELECT_SLOT slot 1\n"},   // pistol in hand -> rifle
      {false, false, true, "HCMD_SELECT_SLOT slot 1\n"},   // rifle only
      {true, true, false, "HCMD_SELECT_SLOT slot 4\n"},    // pistol only
      {false, true, true, ""},                             // nothing to switch to
  };
  for (const Case& c : cases) {
    trooper->ClearActionWaypoints();
    trooper->commands.Clear();
    // Dropping is simulated by setting the slot pointer to null; the item itself stays alive
    // through the local pointer. The item in hand is set to agree with the slots, so a dropped
    // rifle is never still held.
    trooper->inventory.slots[kRifle] = c.dropRifle ? nullptr : rifle;
    trooper->inventory.slots[kPistol] = c.dropPistol ? nullptr : pistol;
    trooper->inventory.current = c.holdPistol ? pistol : (c.dropRifle ? nullptr : rifle);
    EXPECT_EQ(RunAction(Make(ACTIONWP_SWITCH_WEAPON)), "HCMD_HALT\n" + std::string(c.select) + "HCMD_HALT time 1\n")
        << c.holdPistol << c.dropRifle << c.dropPistol;
  }
  // Puts both items back by hand, because the loop's last row leaves the two slots and the hand
  // empty.
  trooper->inventory.slots[kRifle] = rifle;
  trooper->inventory.slots[kPistol] = pistol;
  trooper->inventory.current = rifle;
}

// Beside cover the reload is wrapped: halt, crouch, reload, release, stand. The wrapping needs a
// standing trooper and something to reload; a full rifle queues nothing at all, not even the
// crouch.
TEST_F(PlanActions, ReloadCrouchesAStandingOwnerNextToCover) {
  rifle->state = Equipment::STATE_READY;
  struct Case {
    bool nearCover, crouched, full;
    std::string queue;
  };
  const std::string reload = "HCMD_RELOAD";
  const Case cases[] = {
      {false, false, false, "HCMD_RELOAD"},
      {true, false, false, "HCMD_HALT\nHCMD_CROUCH a(1 0 0)\nHCMD_RELOAD\nHCMD_HALT time 1\nHCMD_STAND a(-1 0 0)"},
      {true, true, false, "HCMD_RELOAD"},  // kneels already
      {true, false, true, ""},             // nothing to reload
  };
  for (const Case& c : cases) {
    trooper->ClearActionWaypoints();
    trooper->commands.Clear();
    // The rifle is shared by all rows, so the rounds are set each time: 31 for the full row, 4
    // where there is room to reload.
    rifle->SetRounds(c.full ? 31 : 4);
    if (c.crouched)
      trooper->flags |= HUMANFLAG_CROUCHED;
    else
      trooper->flags &= ~uint32_t(HUMANFLAG_CROUCHED);
    // The cover stands at x = -6, so this is half a metre from it; the origin is 6 m away and
    // counts as out of reach. Only the position changes, the rotation is read back and reused.
    // Make then takes the action's position from here, so the move has to come before it.
    Vector3 at = c.nearCover ? Vector3(-5.5f, 0, 0) : Vector3(0, 0, 0);
    Matrix3 r;
    trooper->GetRotation(r);
    trooper->SetTransform(1.0f, at, r);
    ActionWP_Server* wp = nullptr;
    const std::string queue = RunAction(Make(ACTIONWP_RELOAD_WEAPON), &wp);
    // The reload command's own fields are the human's business: compare by type from there.
    std::string types;
    // Builds the text without a trailing newline, unlike Queue, which is why the expected strings
    // here don't go through Lines. The vectors for crouch and stand are written from the command
    // type alone, so this table checks the order of the commands and not their directions.
    for (uint32_t i = 0; i < trooper->commands.Count(); ++i) {
      const auto& cmd = trooper->commands.At(i);
      std::string line = HumanCommand_GetName(cmd.type);
      if (cmd.type == HCMD_HALT && cmd.time) line += " time 1";
      if (cmd.type == HCMD_CROUCH) line += " a(1 0 0)";
      if (cmd.type == HCMD_STAND) line += " a(-1 0 0)";
      types += (types.empty() ? "" : "\n") + line;
    }
    EXPECT_EQ(types, c.queue) << c.nearCover << c.crouched << c.full;
    EXPECT_TRUE(wp->IsDone());
  }
}

// ---------------------------------------------------------------------------
// Composite orders

TEST_F(PlanActions, CompositeOrderSequences) {
  Human_Server* suspect = Get(kSuspect);
  Entity_Common* door = server->GetEntity(kDoor);
  ASSERT_TRUE(suspect && door);
  // The arrester turns toward the other man and the arrested one turns his back, so the second
  // vector is the first one negated. With the suspect at x = -4, z = 4 and the trooper at the
  // origin, the arrester gets x = -4, z = 4 and the arrested x = 4, z = -4.
  const std::string toSuspect = Vec("a", suspect->position - trooper->position);
  const std::string awayFromSuspect = Vec("a", -(suspect->position - trooper->position));
  // Worked out once, before the table is run. It matches the time in the "face and wait" row only
  // because nothing in the loop ticks the server between here and that order.
  const int32_t waitUntil = HumanInternal::Now() + 1000;
  struct Case {
    const char* what;
    std::function<void()> order;
    std::string queue;
  };
  // The rows depend on their order. The lambdas capture by reference and run in the loop below,
  // which clears only the queue: "surrender again" leaves surrendered set, "give up surrendering"
  // needs it set, and "arrester" resets it. A row moved or inserted between them may see another
  // state.
  const Case cases[] = {
      {"place charge", [&] { trooper->QueuePlaceCharge(kCharge, door, kP2, kP1); },
       Lines({"HCMD_HALT", "HCMD_LOCK_FACING time 1", "HCMD_SELECT_SLOT slot 9",
              "HCMD_PLACE_CHARGE slot 9 target 20 " + Vec("a", kP2) + " " + Vec("b", kP1), "HCMD_LOCK_FACING",
              "HCMD_SELECT_SLOT slot 1", "HCMD_HALT time 1"})},
      {"place charge without one", [&] { trooper->QueuePlaceCharge(kGrenade, door, kP2, kP1); }, ""},
      {"unlock", [&] { trooper->QueueUnlockDave(kLockpick, door); },
       Lines({"HCMD_HALT", "HCMD_SELECT_SLOT slot 12", "HCMD_UNLOCK_DAVE slot 12 target 20", "HCMD_LOCK_FACING",
              "HCMD_SELECT_SLOT slot 1", "HCMD_HALT time 1"})},
      {"unlock with an empty slot", [&] { trooper->QueueUnlockDave(3, door); }, ""},
      {"camera with a grenade", [&] { trooper->QueueSpyCamera(kGrenade, 0, kP2); }, ""},
      {"face and wait", [&] { trooper->QueueFacePointAndWait(4, 4); },
       Lines({"HCMD_HALT", "HCMD_WAIT time " + std::to_string(waitUntil), "HCMD_LOCK_FACING", "HCMD_HALT time 1"})},
      {"surrender", [&] { trooper->QueueSurrender(true); },
       Lines({"HCMD_HALT", "HCMD_HOLSTER", "HCMD_STAND a(-1 0 0)", "HCMD_SURRENDER a(1 0 0)", "HCMD_HALT time 1"})},
      {"surrender again", [&] { trooper->surrendered = true, trooper->QueueSurrender(true); }, ""},
      {"give up surrendering", [&] { trooper->QueueSurrender(false); },
       Lines({"HCMD_HALT", "HCMD_HOLSTER", "HCMD_STAND a(-1 0 0)", "HCMD_SURRENDER", "HCMD_HALT time 1"})},
      {"arrester", [&] { trooper->surrendered = false, trooper->QueueArrest(suspect, true); },
       Lines({"HCMD_LOCK_FACING time 1", "HCMD_HALT", "HCMD_HOLSTER", "HCMD_ARREST target 30 " + toSuspect,
              "HCMD_LOCK_FACING", "HCMD_SELECT_SLOT slot 1", "HCMD_HALT time 1"})},
      {"arrested", [&] { trooper->QueueArrest(suspect, false); },
       Lines({"HCMD_LOCK_FACING time 1", "HCMD_HALT", "HCMD_ARREST target 30 " + awayFromSuspect, "HCMD_HOLSTER",
              "HCMD_LOCK_FACING", "HCMD_SELECT_SLOT slot 1", "HCMD_HALT time 1"})},
      {"break without a window", [&] { trooper->QueueBreakWindow(nullptr); },
       Lines({"HCMD_HALT", "HCMD_BREAK_WINDOW a(1 0 0)", "HCMD_LOCK_FACING", "HCMD_HALT time 1"})},
      {"animation", [&] { trooper->QueuePlayAnimation(77); }, Lines({"HCMD_HALT", "HCMD_PLAY_ANIMATION target 77"})},
      {"end animation", [&] { trooper->QueueEndAnimation(); }, Lines({"HCMD_PLAY_ANIMATION", "HCMD_HALT time 1"})},
      {"empty-handed throw re-selects slot 0",
       [&] {
         // With nothing in hand there is no slot to go back to, so the closing select is for slot
         // 0 and prints without a slot. The rifle is put back afterwards, or the following rows
         // would not end with slot 1.
         trooper->inventory.current = nullptr;
         trooper->QueueThrowGrenade(kGrenade, kP1, kP2, nullptr);
         trooper->inventory.current = rifle;
       },
       Lines({"HCMD_HALT", "HCMD_SELECT_SLOT slot 8", "HCMD_THROW_GRENADE slot 8 " + Vec("a", kP1) + " " + Vec("b", kP2),
              "HCMD_SELECT_SLOT", "HCMD_HALT time 1"})},
      {"a throw while one is queued",
       [&] {
         // The first order leaves five commands and the removal takes its halt, so four remain.
         // The second order must add nothing, which shows that it is refused because a throw is
         // queued somewhere, not because the queue starts like a throw.
         trooper->QueueThrowGrenade(kGrenade, kP1, kP2, nullptr);
         trooper->commands.RemoveAt(0);  // the first halt gone; the throw stays queued
         trooper->QueueThrowGrenade(kGrenade, kP1, kP2, nullptr);
       },
       Lines({"HCMD_SELECT_SLOT slot 8", "HCMD_THROW_GRENADE slot 8 " + Vec("a", kP1) + " " + Vec("b", kP2),
              "HCMD_SELECT_SLOT slot 1", "HCMD_HALT time 1"})},
  };
  for (const Case& c : cases) {
    trooper->commands.Clear();
    c.order();
    EXPECT_EQ(Queue(trooper), c.queue) << c.what;
  }
}

// Some orders lock the facing in the call itself: the unlock sequence ends with HCMD_LOCK_FACING
// but has none with time 1 at its start. The flags are read with no tick in between, so they can
// only come from the order.
TEST_F(PlanActions, OrdersFacingWithoutACommandAndCancelBreakWindow) {
  Entity_Common* door = server->GetEntity(kDoor);
  // Pretends that something else holds the facing. The order must take it over and reset the
  // holder to 0, otherwise the old holder would still be on record as owning the lock.
  trooper->facingHolder = 99;
  trooper->QueueUnlockDave(kLockpick, door);
  EXPECT_TRUE(trooper->flags & HUMANFLAG_BODY_LOCKED);
  EXPECT_TRUE(trooper->flags & HUMANFLAG_AIM_LOCKED);
  EXPECT_EQ(trooper->facingHolder, 0u);

  trooper->commands.Clear();
  // The last two breaks are neighbours on purpose of the check: removing the entry at index 2
  // moves the next one into its place, and a loop that stepped on regardless would leave it
  // behind. Both break types have to go, and the wait must survive.
  trooper->AddCommand(HCMD_BREAK_WINDOW, true);
  trooper->AddCommand(HCMD_WAIT, true);
  trooper->AddCommand(HCMD_BREAK_WINDOW_ALT, true);
  trooper->AddCommand(HCMD_BREAK_WINDOW, true);
  trooper->CancelBreakWindow();
  EXPECT_EQ(Queue(trooper), "HCMD_WAIT\n");
}

TEST_F(PlanActions, AFullQueueSkipsStepsAndTheOrderGoesOn) {
  trooper->commands.Clear();
  // The queue holds 16 commands, so 13 waits leave room for 3 of the throw's 5. What fits stays
  // queued: the order is not rolled back when a later step is refused.
  for (int i = 0; i < 13; ++i) trooper->AddCommand(HCMD_WAIT, true);
  trooper->QueueThrowGrenade(kGrenade, kP1, kP2, nullptr);
  // Three places: halt, select and the throw; the re-select and release are refused.
  std::string tail;
  for (uint32_t i = 13; i < trooper->commands.Count(); ++i)
    tail += std::string(HumanCommand_GetName(trooper->commands.At(i).type)) + "\n";
  EXPECT_EQ(tail, "HCMD_HALT\nHCMD_SELECT_SLOT\nHCMD_THROW_GRENADE\n");
  EXPECT_TRUE(log.Has("[Error] 0 command overflowed command queue!"));
  EXPECT_TRUE(log.Has("[Error] 16 command overflowed command queue!"));
}

// ---------------------------------------------------------------------------
// People

TEST_F(PlanActions, PeopleActions) {
  Human_Server* suspect = Get(kSuspect);
  Human_Server* hostage = Get(kHostage);
  ASSERT_TRUE(suspect && hostage);

  // A surrendered suspect is arrested; a restrained one or a dead one is not.
  suspect->surrendered = true;
  ActionWP_Server* wp = nullptr;
  std::string queue = RunAction(Make(ACTIONWP_ARREST, 0, kSuspect), &wp);
  // Only the part that marks the arrester's side is compared: he holsters directly before the
  // arrest, while the arrested man holsters after it.
  EXPECT_NE(queue.find("HCMD_HOLSTER\nHCMD_ARREST target 30"), std::string::npos) << queue;
  EXPECT_FALSE(wp->IsDone());
  // Finishing cancels the arrest.
  wp->Finish();
  EXPECT_EQ(Queue(trooper).find("HCMD_ARREST"), std::string::npos);

  // The suspect is still surrendered from above, so only the values set here can stop the action.
  // Round 0 is the restrained one in full health, round 1 the dead one, with health 0.5 and not
  // arrested.
  for (int kind = 0; kind < 2; ++kind) {
    trooper->ClearActionWaypoints();
    trooper->commands.Clear();
    suspect->arrested = kind == 0;
    suspect->health = kind == 0 ? 100.0f : 0.5f;
    EXPECT_EQ(RunAction(Make(ACTIONWP_SECURE_HOSTAGE, 0, kSuspect), &wp), "") << kind;
    EXPECT_TRUE(wp->IsDone());
  }

  // Following: the trooper faces the hostage for a second.
  trooper->ClearActionWaypoints();
  trooper->commands.Clear();
  queue = RunAction(Make(ACTIONWP_TOGGLE_FOLLOW, 0, kHostage), &wp);
  // The wait's time depends on the clock, so the text is cut before the first "time". The opening
  // halt carries none, so that is the wait's own: "HCMD_HALT, HCMD_WAIT time 5000" would be
  // compared only up to "HCMD_WAIT ".
  EXPECT_EQ(queue.substr(0, queue.find("time")), "HCMD_HALT\nHCMD_WAIT ");
  EXPECT_TRUE(wp->IsDone());
}

// ---------------------------------------------------------------------------
// Doors, grenades and charges

TEST_F(PlanActions, DoorActionsHoldAtALockedDoorAndEndAtAnOpenOne) {
  // What a door action does depends on the door's state and on whether the trooper's path leads
  // through it. Locked, a kick waits and a tool goes to work; open, the action is done; shut but
  // unlocked, a tool has nothing left to do and turns into a kick or an open if the path goes on
  // through the door.
  Entity_Common* door = server->GetEntity(kDoor);
  struct Case {
    int32_t type;
    bool locked, open, crossing;
    std::string queue;
    bool done;
    int32_t typeAfter;
  };
  // Opening and kicking are the same command, told apart by the y of its vector: -1 opens, 1
  // kicks.
  const std::string open = "HCMD_OPEN_DAVE target 20 a(1 -1 0)\n", kick = "HCMD_OPEN_DAVE target 20 a(1 1 0)\n";
  const std::string unlock = Lines({"HCMD_HALT", "HCMD_SELECT_SLOT slot 11", "HCMD_UNLOCK_DAVE slot 11 target 20",
                                    "HCMD_LOCK_FACING", "HCMD_SELECT_SLOT slot 1", "HCMD_HALT time 1"});
  const std::string pick = Lines({"HCMD_HALT", "HCMD_SELECT_SLOT slot 12", "HCMD_UNLOCK_DAVE slot 12 target 20",
                                  "HCMD_LOCK_FACING", "HCMD_SELECT_SLOT slot 1", "HCMD_HALT time 1"});
  // A row with an empty queue, not done and a changed type is a conversion: that run only rewrites
  // the type, and the door is moved by the next one. When the path does not cross the door,
  // crowbar and lockpick are simply done and keep their type.
  const Case cases[] = {
      {ACTIONWP_DAVE_KICK, true, false, true, "", false, ACTIONWP_DAVE_KICK},
      {ACTIONWP_DAVE_KICK, false, false, true, kick, false, ACTIONWP_DAVE_KICK},
      {ACTIONWP_DAVE_OPEN, false, false, true, open, false, ACTIONWP_DAVE_OPEN},
      {ACTIONWP_DAVE_KICK, false, true, true, "", true, ACTIONWP_DAVE_KICK},
      {ACTIONWP_CROWBAR, true, false, true, unlock, false, ACTIONWP_CROWBAR},
      {ACTIONWP_CROWBAR, false, false, true, "", false, ACTIONWP_DAVE_KICK},
      {ACTIONWP_CROWBAR, false, false, false, "", true, ACTIONWP_CROWBAR},
      {ACTIONWP_PICK_LOCK, true, false, true, pick, false, ACTIONWP_PICK_LOCK},
      {ACTIONWP_PICK_LOCK, false, false, true, "", false, ACTIONWP_DAVE_OPEN},
      {ACTIONWP_PICK_LOCK, false, false, false, "", true, ACTIONWP_PICK_LOCK},
      {ACTIONWP_PICK_LOCK, false, true, true, "", true, ACTIONWP_PICK_LOCK},
      {ACTIONWP_DYNAMIC_HAMMER, false, false, true, "", false, ACTIONWP_DAVE_KICK},
      // Done at once; its finish still re-arms the firearm.
      {ACTIONWP_DYNAMIC_HAMMER, false, true, true,
       Lines({"HCMD_LOCK_FACING", "HCMD_HALT", "HCMD_SELECT_SLOT slot 1", "HCMD_HALT time 1"}), true,
       ACTIONWP_DYNAMIC_HAMMER},
      {ACTIONWP_DYNAMIC_HAMMER, true, false, true,
       Lines({"HCMD_SELECT_SLOT slot 7", "HCMD_RAM_DAVE slot 7 target 20"}), false, ACTIONWP_DYNAMIC_HAMMER},
  };
  for (const Case& c : cases) {
    trooper->ClearActionWaypoints();
    trooper->commands.Clear();
    // SetDoor takes open before locked, the reverse of the order of the fields in Case.
    SetDoor(kDoor, c.open, c.locked);
    WalkLine(trooper, 6);
    // Bends the path away from the door at x = 3, z = 0 by moving the points around it to z = 5,
    // so the trooper no longer passes through it.
    if (!c.crossing) trooper->path.points[2].z = trooper->path.points[3].z = trooper->path.points[4].z = 5;
    // Kick and open rows get the hammer's slot as well; their expected commands name no slot.
    const int32_t slot = c.type == ACTIONWP_CROWBAR ? kCrowbar : c.type == ACTIONWP_PICK_LOCK ? kLockpick : kHammer;
    ActionWP_Server* wp = nullptr;
    EXPECT_EQ(RunAction(Make(c.type, slot, kDoor), &wp), c.queue) << c.type << c.locked << c.open << c.crossing;
    EXPECT_EQ(wp->IsDone(), c.done) << c.type << c.locked << c.open << c.crossing;
    EXPECT_EQ(wp->data.type, c.typeAfter) << c.type << c.locked << c.open << c.crossing;
  }

  // A converted action kicks the door at its next run.
  trooper->ClearActionWaypoints();
  trooper->commands.Clear();
  SetDoor(kDoor, false, false);
  WalkLine(trooper, 6);
  ActionWP_Server* wp = nullptr;
  RunAction(Make(ACTIONWP_CROWBAR, kCrowbar, kDoor), &wp);
  wp->Run();
  EXPECT_EQ(Queue(trooper), kick);
  // Still shut: it keeps waiting; opening: done.
  trooper->commands.Clear();
  SetDoor(door->id, true, false);
  wp->Run();
  EXPECT_TRUE(wp->IsDone());

  // The unlock's finish stops the door's unlock.
  trooper->ClearActionWaypoints();
  trooper->commands.Clear();
  SetDoor(kDoor, false, true);
  RunAction(Make(ACTIONWP_PICK_LOCK, kLockpick, kDoor), &wp);
  // Sets up an unlock in progress by hand, with 1200 left of 3000. Finishing must stop it and keep
  // those 1200 in unlockTimeStored, and also drop the queued unlock command.
  Door(kDoor)->SetUnlockTime(3000, true);
  Door(kDoor)->unlockTimeRemaining = 1200;
  wp->Finish();
  EXPECT_EQ(Door(kDoor)->unlockTimeStored, 1200);
  EXPECT_FALSE(Door(kDoor)->IsUnlockRunning());
  EXPECT_EQ(Queue(trooper).find("HCMD_UNLOCK_DAVE"), std::string::npos);

  // The hammer's finish re-arms the firearm.
  trooper->ClearActionWaypoints();
  trooper->commands.Clear();
  RunAction(Make(ACTIONWP_DYNAMIC_HAMMER, kHammer, kDoor), &wp);
  // Empties the select and ram commands queued for the locked door, so that only what Finish adds
  // is compared.
  trooper->commands.Clear();
  wp->Finish();
  EXPECT_EQ(Queue(trooper), Lines({"HCMD_LOCK_FACING", "HCMD_HALT", "HCMD_SELECT_SLOT slot 1", "HCMD_HALT time 1"}));
}

TEST_F(PlanActions, ThrowEnds140MsBeforeItsGrenadeGoesOffAndOpensTheDoorWithoutOne) {
  ActionWP_Server* wp = nullptr;
  RunAction(Make(ACTIONWP_THROW_GRENADE, kGrenade, 0), &wp);
  ASSERT_EQ(wp->data.progress, 1);
  // Stands for the throw having been carried out: with the command gone from the queue, the action
  // looks for the grenade in flight instead.
  trooper->commands.Clear();

  // The clock near its wrap: the unsigned difference still tells.
  server->serverTime = 0xFFFFFF00u;
  ASSERT_NE(world.Throw(trooper, 1000), nullptr);
  wp->Run();
  EXPECT_FALSE(wp->IsDone());
  server->serverTime += 859;
  wp->Run();
  EXPECT_FALSE(wp->IsDone());
  server->serverTime += 1;
  wp->Run();
  EXPECT_TRUE(wp->IsDone());

  // Thrown but no grenade flying any more: done.
  trooper->ClearActionWaypoints();
  trooper->commands.Clear();
  RunAction(Make(ACTIONWP_THROW_GRENADE, kGrenade, 0), &wp);
  trooper->commands.Clear();
  world.Land();
  wp->Run();
  EXPECT_TRUE(wp->IsDone());

  // No grenade left and a door for a target: opened by hand.
  trooper->ClearActionWaypoints();
  trooper->commands.Clear();
  // The item stays in its slot with a count of 0, which must count as having no grenade. With a
  // door as target the action then falls back to the command of a plain open and stays unfinished
  // while the door is shut.
  trooper->inventory.Get(kGrenade)->count = 0;
  EXPECT_EQ(RunAction(Make(ACTIONWP_THROW_GRENADE, kGrenade, kDoor), &wp), "HCMD_OPEN_DAVE target 20 a(1 -1 0)\n");
  EXPECT_FALSE(wp->IsDone());
}

TEST_F(PlanActions, PlantExplosivesAndItsFinish) {
  Entity_Common* door = server->GetEntity(kDoor);
  // The events checked further down are the ones sent to a client, so one has to be connected
  // before the action runs.
  ConnectClient0();
  sActionWPData a = Make(ACTIONWP_PLANT_EXPLOSIVES, kCharge, kDoor);
  ActionWP_Server* wp = nullptr;
  EXPECT_EQ(RunAction(a, &wp), Lines({"HCMD_HALT", "HCMD_LOCK_FACING time 1", "HCMD_SELECT_SLOT slot 9",
                                      "HCMD_PLACE_CHARGE slot 9 target 20 " + Vec("a", kP2) + " " + Vec("b", kP1),
                                      "HCMD_LOCK_FACING", "HCMD_SELECT_SLOT slot 1", "HCMD_HALT time 1"}));
  // Cancelled mid-way: the charge is ready again and the clients hear of it.
  Equipment* charge = trooper->inventory.Get(kCharge);
  charge->state = Equipment::STATE_AWAY;
  wp->Finish();
  EXPECT_EQ(charge->state, Equipment::STATE_READY);
  EXPECT_EQ(Queue(trooper).find("HCMD_PLACE_CHARGE"), std::string::npos);
  bool sawTimer = false;
  // Each timer event overwrites the result, so the last one decides: it must have data, and the
  // lowest bit of its first byte must be clear. The planted check below differs, as there one
  // matching event is enough.
  for (const auto& e : Events(trooper->id))
    if (e.first == ENTITYEVENT_TIMER) sawTimer = !e.second.empty() && (e.second[0] & 1) == 0;
  EXPECT_TRUE(sawTimer);

  // In place: ENTITYEVENT_CHARGE_PLANTED every run, never done by itself.
  trooper->ClearActionWaypoints();
  trooper->commands.Clear();
  // The charge is put into the world directly, on the door the action targets. The same action
  // then finds it in place and queues nothing.
  ASSERT_NE(world.PlaceCharge(kP2, door->id), nullptr);
  RunAction(a, &wp);
  EXPECT_EQ(Queue(trooper), "");
  EXPECT_FALSE(wp->IsDone());
  bool sawPlanted = false;
  // These events are looked up under the waypoint's id, whereas the timer event above went out
  // under the trooper's.
  for (const auto& e : Events(wp->id)) sawPlanted |= e.first == ENTITYEVENT_CHARGE_PLANTED;
  EXPECT_TRUE(sawPlanted);

  // Without a charge in the slot: a door waits, anything else is done.
  world.RemoveCharge();
  for (uint32_t target : {kDoor, kWall}) {
    trooper->ClearActionWaypoints();
    trooper->commands.Clear();
    EXPECT_EQ(RunAction(Make(ACTIONWP_PLANT_EXPLOSIVES, kGrenade, target), &wp), "");
    EXPECT_EQ(wp->IsDone(), target == kWall);
  }
}

// ---------------------------------------------------------------------------
// Movement and looking

TEST_F(PlanActions, LookAtDirEndsAfterAMetreOfPathAndHoldsTheFacing) {
  WalkLine(trooper, 8);
  sActionWPData a = Make(ACTIONWP_LOOK_AT_DIR, 0, 0);
  a.pathIndex = 1;
  a.position = Vector3(1.5f, 0, 0);
  // The look direction runs from point2 to point1: (1.5, 0, 5) less (1.5, 0, 0) is (0, 0, 5), at
  // right angles to the walk along x.
  a.point2 = Vector3(1.5f, 0, 0);
  a.point1 = Vector3(1.5f, 0, 5);  // look along +z
  ActionWP_Server* wp = trooper->AddPlanAction(15, false, true, a);
  ASSERT_TRUE(wp);
  ASSERT_TRUE(
      [&] {
        // Walks the trooper to the action, giving up after 200 ticks. The lambda lets the loop
        // stand inside ASSERT_TRUE, so the test stops here if the action never starts.
        for (int i = 0; i < 200 && !wp->IsStarted(); ++i) Ticks(1);
        return wp->IsStarted();
      }());
  EXPECT_FALSE(trooper->flags & HUMANFLAG_HALTED);  // looks never hold
  Ticks(1);
  EXPECT_EQ(trooper->facingHolder, wp->id);
  EXPECT_TRUE(trooper->flags & HUMANFLAG_BODY_LOCKED);
  // Stays at -1 if the action does not end within 200 ticks, and then fails the lower bound below.
  float doneAt = -1;
  for (int i = 0; i < 200 && doneAt < 0; ++i) {
    Ticks(1);
    if (wp->IsDone()) doneAt = trooper->position.x;
  }
  // Done once the points walked past it add up to more than 1 m: between x = 3 and 4.
  EXPECT_GT(doneAt, 3.0f);
  EXPECT_LT(doneAt, 4.5f);
  // Ending the look has to give the facing back; a holder or lock left behind would keep the
  // trooper turned sideways on the rest of his way.
  EXPECT_EQ(trooper->facingHolder, 0u);
  EXPECT_FALSE(trooper->flags & HUMANFLAG_BODY_LOCKED);
}

TEST_F(PlanActions, JumpThroughWindowBreaksAtMostTwoPanes) {
  // A pane 1 m ahead at head height that stays whole: the commands are never run here.
  Matrix3 r;
  // The rotation is kept in r and reused each time the trooper is put back in front of the pane.
  trooper->GetRotation(r);
  trooper->SetTransform(1.0f, Vector3(0, 0, -8), r);
  sActionWPData a = Make(ACTIONWP_JUMP_THROUGH_WINDOW);
  a.point2 = Vector3(6, 0, -8);
  const std::string breakPane =
      Lines({"HCMD_HALT", "HCMD_LOCK_FACING time 1", "HCMD_BREAK_WINDOW target 40 a(1 0 0)", "HCMD_LOCK_FACING",
             "HCMD_HALT time 1"});
  ActionWP_Server* wp = nullptr;
  EXPECT_EQ(RunAction(a, &wp), breakPane);
  trooper->commands.Clear();
  // The pane is still whole, so the second run orders the same break again. The third run no
  // longer looks at the pane and goes on to the jump, which bounds the attempts at two.
  wp->Run();
  EXPECT_EQ(Queue(trooper), breakPane);
  EXPECT_EQ(wp->data.progress, 2);
  trooper->commands.Clear();
  wp->Run();
  EXPECT_EQ(Queue(trooper), Lines({"HCMD_HALT", "HCMD_HOLSTER", "HCMD_JUMP_WINDOW a(6 0 -8)",
                                   "HCMD_SELECT_SLOT slot 1", "HCMD_HALT time 1"}));
  EXPECT_EQ(wp->data.progress, 3);
  EXPECT_FALSE(wp->IsDone());

  // The jump under way at the head lands at once when the action is cut short.
  trooper->commands.RemoveAt(0);
  // With the halt and the holster removed, the jump is the command at the head, as it would be
  // while he is in the air. The aim lock is set by hand for the same reason, and Finish has to
  // clear it.
  trooper->commands.RemoveAt(0);
  trooper->flags |= HUMANFLAG_AIM_LOCKED;
  // Cutting the jump short moves him straight to point2 at x = 6 and drops the jump, so he can't
  // be left inside the window. The re-select and the release stay queued, or he would remain
  // halted and unarmed.
  wp->Finish();
  EXPECT_FLOAT_EQ(trooper->position.x, 6.0f);
  EXPECT_FLOAT_EQ(trooper->position.z, -8.0f);
  EXPECT_EQ(Queue(trooper), Lines({"HCMD_SELECT_SLOT slot 1", "HCMD_HALT time 1"}));
  EXPECT_FALSE(trooper->flags & HUMANFLAG_AIM_LOCKED);

  // Cut short while breaking: the queued breaks go.
  trooper->ClearActionWaypoints();
  trooper->commands.Clear();
  // The finish above left him at x = 6, past the pane, so he goes back to where the pane is ahead
  // of him.
  trooper->SetTransform(1.0f, Vector3(0, 0, -8), r);
  RunAction(a, &wp);
  wp->Finish();
  EXPECT_EQ(Queue(trooper).find("HCMD_BREAK_WINDOW"), std::string::npos);

  // WINDOW_CLEAR keeps breaking while a pane is ahead.
  trooper->ClearActionWaypoints();
  trooper->commands.Clear();
  a.type = ACTIONWP_WINDOW_CLEAR;
  EXPECT_EQ(RunAction(a, &wp), breakPane);
  // One run above and three here make four breaks, past the two at which the jump would have taken
  // over.
  for (int i = 0; i < 3; ++i) {
    trooper->commands.Clear();
    wp->Run();
  }
  EXPECT_EQ(wp->data.progress, 4);
  EXPECT_FALSE(wp->IsDone());
  // Nothing ahead: done.
  trooper->ClearActionWaypoints();
  trooper->commands.Clear();
  trooper->SetTransform(1.0f, Vector3(0, 0, -8), r);
  // Point2 now lies on the other side, at x = -6, so the pane at x = 1 is behind him and there is
  // nothing to break.
  a.point2 = Vector3(-6, 0, -8);
  EXPECT_EQ(RunAction(a, &wp), "");
  EXPECT_TRUE(wp->IsDone());
}

}  // namespace
