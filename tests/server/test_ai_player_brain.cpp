// The troopers' own brain between orders: weapon safety, target choice and
// firing, the warning to a friend in the line of fire, turning toward
// threats, close combat, and the VIP that troopers activate.
#include "human_test_support.h"

#include <cmath>

#include "core/globals.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/ai/ai_attack.h"
#include "server/ai/ai_brain.h"
#include "server/entities/trigger_server.h"

using hutest::At;

namespace {

// A VIP who waits for the squad (no behaviour of its own), a trooper whose
// set strikes at frame 3 of 10, and the attack type the rifle uses.
const char* kTemplates = R"(<Entities>
  <Entity name="PB VIP" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <Human type="Civilian" isVIP="true" voice="pb_vip"/>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
  <Entity name="PB Striker" type="Human">
    <PhysicalParams health="100" blocksMovement="true"/>
    <AnimationSet name="pb_striker"/>
    <Human type="GoodGuy" unit="Alpha" class="Rifleman" voice="ht_voice">
      <Equipment><Primary name="HT Rifle"/></Equipment>
    </Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
  <Entity name="PB Zone" type="RescueZone"><PhysicalParams solid="false"/><RescueZone/></Entity>
  <Entity name="PB Civilian Zone" type="RescueZone"><PhysicalParams solid="false"/><RescueZone type="Civilian"/></Entity>
  <Entity name="PB Trigger" type="Trigger"><PhysicalParams solid="false"/></Entity>
</Entities>)";

const char* kAnimations = R"(<Animations>
  <Animation name="pb_melee"><File name="data/models/ht/sit_in.cvm"/><Event frame="3"/></Animation>
</Animations>)";
const char* kSets = R"(<AnimationSets>
  <AnimationSet name="pb_striker" inherit="ht_human"><Animation handle="melee" name="pb_melee"/></AnimationSet>
</AnimationSets>)";

const char* kAttackTypes = R"(<FirearmAttackTypes>
  <AttackType name="PB Aimed"><ModifiableParams minAimTime="200" maxAimTime="600" resetTime="300"
      minShots="1" maxShots="1"/></AttackType>
</FirearmAttackTypes>)";

bool HasCommand(const Human_Server* h, int32_t type) {
  for (uint32_t i = 0; i < h->commands.Count(); ++i)
    if (h->commands.At(i).type == type) return true;
  return false;
}

int CountPending(const Human_Server* h, int32_t type) {
  int n = 0;
  for (int32_t i = 0; h->brain && i < h->brain->PendingCount(); ++i) n += h->brain->PendingEvent(i).type == type;
  return n;
}

class PlayerBrain : public hutest::HumanWorld {
 protected:
  void StartBrains(const std::string& entities = "") {
    bm2test::WriteFile("data/animations/pb_animations.xml", kAnimations);
    bm2test::WriteFile("data/animations/pb_sets.xml", kSets);
    templates.LoadText(kTemplates);
    Start(entities);
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(kAttackTypes), tinyxml2::XML_SUCCESS);
    g_ObjectLibrary->MergeFirearmAttackTypes(doc.FirstChildElement("FirearmAttackTypes"));
    auto* rifle = dynamic_cast<EqpFirearm_Template*>(g_ObjectLibrary->FindEquipment(Utils::HashName("HT Rifle")));
    ASSERT_NE(rifle, nullptr);
    rifle->attackRanges.Clear();
    EqpFirearm_Template::sAttackRange band;
    band.rangeMeters = 50.0f;
    band.attackType = sHashedString("PB Aimed");
    rifle->attackRanges.Add(band);
    Dictionary& d = g_ObjectLibrary->humanParams;
    // Near enough that a friend can stand inside the muzzle distance beyond it.
    d.Add("overTheShoulderShootRangeMeters", 0.8f);
    d.Add("vipActivateRange", 2.0f);
    d.Add("meleeAttackCooldownMsec", 2000);
    d.Add("meleeStartDistance", 1.5f);
    d.Add("meleeActionTimeMsec", 600);
    server->gameTime = 10000;
  }
  // A human facing +x (crouched when asked), its commands cleared.
  Human_Server* Place(const char* tmpl, float x, float z, bool crouched = false) {
    Human_Server* h = Spawn(tmpl, x, z);
    if (!h) return nullptr;
    if (crouched) h->flags |= HUMANFLAG_CROUCHED;
    h->commands.Clear();
    return h;
  }
  static AI::BrainPlayer* Brain(Human_Server* h) {
    return h && h->brain && h->brain->kind == AI::Brain::KIND_PLAYER ? static_cast<AI::BrainPlayer*>(h->brain)
                                                                      : nullptr;
  }
  static Firearm* Weapon(Human_Server* h, int32_t state) {
    auto* f = dynamic_cast<Firearm*>(h->GetCurrentItem());
    if (f) f->SetState(state, 0);
    return f;
  }
  static void See(Human_Server* h, std::initializer_list<Human_Server*> seen) {
    h->seenEntities.Clear();
    for (Human_Server* s : seen) {
      h->seenEntities.Add(s->id);
      if (AI_IsValidTarget(h, s)) AI_PostEvent(AI_MakeEntityEvent(s, AI::SEE_ENEMY, nullptr, 0), h);
    }
  }
  // One brain update of the human alone (nothing else moves).
  void Think(Human_Server* h, int32_t dt = 25) {
    server->gameTime += dt;
    h->brain->Update();
  }
};

// The weapon is lowered while the muzzle is blocked by the world or a near
// friend and raised again otherwise.
TEST_F(PlayerBrain, LineOfFireLowersAndRaises) {
  struct Case {
    const char* name;
    const char* blocker;  // in the line 1 m ahead (a friend: at x), or none
    float x;
    bool crouched;
    int32_t code;
  };
  const Case cases[] = {
      {"open line", nullptr, 0, false, 0},
      {"a wall at the muzzle", "HT Wall", 0.5f, false, 1},
      {"a suspect ahead", "HT Suspect", 3.0f, false, 2},
      {"a friend inside the muzzle distance", "HT Trooper", 0.9f, false, 3},
      {"a friend farther on", "HT Trooper", 3.0f, false, 4},
      {"a crouched friend close by", "HT Trooper", 0.9f, true, 0},
  };
  for (const Case& k : cases) {
    for (int32_t from : {Equipment::STATE_AIMED, Equipment::STATE_READY}) {
      SCOPED_TRACE(std::string(k.name) + (from == Equipment::STATE_AIMED ? ", raised" : ", lowered"));
      TearDown();
      SetUp();
      const bool wall = k.blocker && std::string(k.blocker) == "HT Wall";
      StartBrains(wall ? At("HT Wall", 30, k.x + 0.1f, 0) : "");
      Human_Server* trooper = Place("HT Trooper", 0, 0);
      if (k.blocker && !wall) Place(k.blocker, k.x, 0, k.crouched);
      ASSERT_EQ(AI_TraceLineOfFire(trooper, Vector3(1, 0, 0)).code, k.code);
      Firearm* rifle = Weapon(trooper, from);
      Think(trooper);
      const bool blocked = k.code == 1 || k.code == 3;
      int32_t expected = from;
      if (blocked && from == Equipment::STATE_AIMED) expected = Equipment::STATE_LOWERING;
      if (!blocked && from == Equipment::STATE_READY) expected = Equipment::STATE_RAISING;
      EXPECT_EQ(rifle->state, expected);
      if (expected == Equipment::STATE_LOWERING) {
        EXPECT_EQ(rifle->duration, 200);  // "guardTime"
        EXPECT_EQ(rifle->nextState, Equipment::STATE_READY);
      }
    }
  }
}

// Events wait while orders are queued; the brain acts once the queue is empty.
TEST_F(PlayerBrain, QueuedOrdersComeFirst) {
  StartBrains();
  Human_Server* trooper = Place("HT Trooper", 0, 0);
  Human_Server* suspect = Place("HT Suspect", 6, 0);
  Firearm* rifle = Weapon(trooper, Equipment::STATE_READY);
  Human_Server::sCommand* wait = trooper->AddCommand(HCMD_WAIT, true);
  wait->time = server->gameTime + 2000;
  See(trooper, {suspect});
  Think(trooper);
  EXPECT_EQ(trooper->brain->PendingCount(), 1);
  EXPECT_EQ(rifle->state, Equipment::STATE_READY);
  EXPECT_EQ(Brain(trooper)->attack.targetId, 0u);
  EXPECT_TRUE(Brain(trooper)->rememberedEnemies.IsEmpty());
  trooper->commands.Clear();
  Think(trooper);
  EXPECT_EQ(trooper->brain->PendingCount(), 0);
  EXPECT_EQ(rifle->state, Equipment::STATE_RAISING);
  EXPECT_EQ(Brain(trooper)->attack.GetTarget(), suspect);
  ASSERT_EQ(Brain(trooper)->rememberedEnemies.Count(), 1);
}

// A trooper that sees a suspect raises, aims for the attack type's time
// and fires; the snapshot names its target only while it engages with a
// ready firearm.
TEST_F(PlayerBrain, EngagesAndReportsItsTarget) {
  StartBrains();
  Human_Server* trooper = Place("HT Trooper", 0, 0);
  Human_Server* suspect = Place("HT Suspect", 6, 0);
  Firearm* rifle = Weapon(trooper, Equipment::STATE_AIMED);
  const uint32_t rounds = rifle->GetRounds();
  See(trooper, {suspect});
  Think(trooper);
  AI::BrainPlayer* brain = Brain(trooper);
  // 200 + 400 x 6 / 50 = 248 ms of aim.
  EXPECT_EQ(brain->attack.aimDeadline, server->gameTime + 248);
  const int32_t deadline = brain->attack.aimDeadline;
  while (server->gameTime + 25 < deadline) {
    See(trooper, {suspect});
    Think(trooper);
    EXPECT_EQ(rifle->GetRounds(), rounds);
  }
  See(trooper, {suspect});
  Think(trooper);
  EXPECT_EQ(rifle->GetRounds(), rounds - 1);

  struct Case {
    const char* name;
    bool target;
    int32_t state;  // -1: no item in hand
    bool npc;
    bool engaged;
  };
  const Case cases[] = {
      {"a target and a raised rifle", true, Equipment::STATE_AIMED, false, true},
      {"a target and a lowered ready rifle", true, Equipment::STATE_READY, false, true},
      {"a target while the rifle is drawn", true, Equipment::STATE_CHANGING_IN, false, false},
      {"a target and nothing in hand", true, -1, false, false},
      {"no target", false, Equipment::STATE_AIMED, false, false},
      {"a suspect's brain", true, Equipment::STATE_AIMED, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Human_Server* h = k.npc ? suspect : trooper;
    brain->attack.SetTarget(k.target ? suspect : nullptr);
    Equipment* item = trooper->inventory.Get(1);
    trooper->SetCurrentItem(k.state < 0 ? nullptr : item);
    if (k.state >= 0) item->SetState(k.state, 0);
    sHumanSnapshotState s;
    h->GetSnapshotState(s);
    EXPECT_EQ(s.hasBrainTarget, k.engaged);
    EXPECT_EQ(s.brainTargetId, k.engaged ? suspect->id : 0u);
    uint32_t id = 99;
    EXPECT_EQ(AI_GetPlayerBrainTarget(h->brain, &id), k.engaged);
    EXPECT_EQ(id, k.engaged ? suspect->id : 0u);
  }
  // A target that left the map reads as none.
  trooper->SetCurrentItem(trooper->inventory.Get(1));
  trooper->GetCurrentItem()->SetState(Equipment::STATE_AIMED, 0);
  brain->attack.SetTarget(suspect);
  delete suspect;
  EXPECT_FALSE(AI_GetPlayerBrainTarget(trooper->brain, nullptr));
  EXPECT_FALSE(AI_GetPlayerBrainTarget(nullptr, nullptr));
}

// A crouched trooper never shoots on its own; a hit makes it stand up.
TEST_F(PlayerBrain, CrouchedWithAndWithoutAHit) {
  for (bool hit : {false, true}) {
    SCOPED_TRACE(hit ? "hit" : "not hit");
    TearDown();
    SetUp();
    StartBrains();
    Human_Server* trooper = Place("HT Trooper", 0, 0, true);
    Human_Server* suspect = Place("HT Suspect", 6, 0);
    Firearm* rifle = Weapon(trooper, Equipment::STATE_AIMED);
    const uint32_t rounds = rifle->GetRounds();
    for (int i = 0; i < 40; ++i) {
      See(trooper, {suspect});
      if (hit && i == 0) {
        AI::sEvent e = AI_MakePointEvent(suspect->position, AI::SELF_TOOK_DAMAGE, nullptr, 0);
        e.point2 = Vector3(-1, 0, 0);
        AI_PostEvent(e, trooper);
      }
      Think(trooper);
      EXPECT_EQ(Brain(trooper)->attack.targetId, 0u);
      if (!HasCommand(trooper, HCMD_STAND)) trooper->commands.Clear();
    }
    EXPECT_EQ(rifle->GetRounds(), rounds);
    EXPECT_EQ(HasCommand(trooper, HCMD_STAND), hit);
    EXPECT_FALSE(AI_GetPlayerBrainTarget(trooper->brain, nullptr));
  }
}

// A friend who steps into the line warns once per change of the line from
// clear to blocked.
TEST_F(PlayerBrain, FriendInTheLineHearsItOncePerChange) {
  StartBrains();
  Human_Server* trooper = Place("HT Trooper", 0, 0);
  Human_Server* suspect = Place("HT Suspect", 8, 0);
  Human_Server* friendly = Place("HT Trooper", 0, 5);
  Weapon(trooper, Equipment::STATE_AIMED);
  struct Step {
    const char* name;
    Vector3 friendAt;
    bool crouched;
    int32_t code;
    int warnings;
  };
  const Step steps[] = {
      {"clear", Vector3(0, 0, 5), false, 2, 0},
      {"the friend steps in", Vector3(4, 0, 0), false, 4, 1},
      {"still there", Vector3(4, 0, 0), false, 4, 0},
      {"crouches: the shot goes over", Vector3(4, 0, 0), true, 2, 0},
      {"stands again", Vector3(4, 0, 0), false, 4, 1},
      {"comes within the muzzle distance", Vector3(0.9f, 0, 0), false, 3, 0},
      {"leaves", Vector3(0, 0, 5), false, 2, 0},
      {"back in", Vector3(4, 0, 0), false, 4, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    friendly->SetTransform(1.0f, s.friendAt, Matrix3());
    friendly->flags = s.crouched ? (friendly->flags | HUMANFLAG_CROUCHED) : (friendly->flags & ~uint32_t(HUMANFLAG_CROUCHED));
    friendly->brain->ClearEvents();
    See(trooper, {suspect});
    Think(trooper);
    trooper->commands.Clear();
    EXPECT_EQ(Brain(trooper)->attack.lofCode, s.code);
    EXPECT_EQ(CountPending(friendly, AI::BLOCKING_ALLY_LOS), s.warnings);
    if (s.warnings) {
      EXPECT_EQ(AI_GetEventSource(friendly->brain->PendingEvent(0)), trooper);
    }
  }
}

// Out of sight, the trooper turns toward each remembered enemy once, the
// newest first (the earlier entry on a tie), to where it was first seen.
TEST_F(PlayerBrain, TurnsTowardRememberedEnemiesOnceEach) {
  StartBrains();
  Human_Server* trooper = Place("HT Trooper", 0, 0);
  Human_Server* a = Place("HT Suspect", 0, 6);
  Human_Server* b = Place("HT Suspect", -6, 0);
  Human_Server* c = Place("HT Suspect", 0, -6);
  Human_Server* gone = Place("HT Suspect", 6, 6);
  Weapon(trooper, Equipment::STATE_AIMED);
  AI::BrainPlayer* brain = Brain(trooper);
  // In view for one update (engaged, so no turn), then out of view.
  auto sight = [&](std::initializer_list<Human_Server*> seen) {
    See(trooper, seen);
    Think(trooper);
    trooper->commands.Clear();
    trooper->seenEntities.Clear();
  };
  sight({a});
  sight({gone, b, c});  // b and c last seen together, b first
  const Vector3 bFirstSeen = b->position;
  b->SetTransform(1.0f, Vector3(-6, 0, 3), Matrix3());
  sight({b, c});  // refreshed: the place stays
  ASSERT_EQ(brain->rememberedEnemies.Count(), 4);
  delete gone;  // dropped when the memory is next looked at

  // Each turn locks the body until the aim arrives.
  for (const Vector3& toward : {bFirstSeen, c->position, a->position}) {
    SCOPED_TRACE(toward.x * 10 + toward.z);
    Think(trooper);
    ASSERT_TRUE(brain->turning);
    EXPECT_TRUE(trooper->flags & HUMANFLAG_BODY_LOCKED);
    Vector3 want = toward - trooper->position;
    want.Normalize();
    EXPECT_NEAR(Dot(trooper->bodyFacing.target, want), 1.0f, 1e-4f);
    EXPECT_NEAR(Dot(trooper->aimFacing.target, want), 1.0f, 1e-4f);
    Think(trooper);  // not there yet
    EXPECT_TRUE(brain->turning);
    trooper->bodyFacing.SetAll(want);
    trooper->aimFacing.SetAll(want);
    Think(trooper);
    EXPECT_FALSE(brain->turning);
    EXPECT_FALSE(trooper->flags & HUMANFLAG_BODY_LOCKED);
  }
  EXPECT_TRUE(brain->rememberedEnemies.IsEmpty());
  const Vector3 facing = trooper->bodyFacing.target;
  for (int i = 0; i < 5; ++i) Think(trooper);
  EXPECT_FALSE(brain->turning);
  EXPECT_EQ(trooper->bodyFacing.target, facing);

  // A hit turns it toward where the shot came from, before any memory.
  sight({a});
  AI::sEvent hit = AI_MakePointEvent(a->position, AI::SELF_TOOK_DAMAGE, nullptr, 0);
  hit.point2 = Vector3(0, 0, 1);  // travelling north: it came from the south
  AI_PostEvent(hit, trooper);
  Think(trooper);
  EXPECT_TRUE(brain->turning);
  EXPECT_NEAR(trooper->bodyFacing.target.z, -1.0f, 1e-4f);
  EXPECT_EQ(brain->rememberedEnemies.Count(), 1);
}

// Close combat: at most once per cooldown and only within reach; the blow
// lands at the set's "melee" event, or half way without one.
TEST_F(PlayerBrain, MeleeCooldownAndReach) {
  StartBrains();
  struct Case {
    const char* name;
    const char* trooper;
    float distance;
    int32_t sinceLast;
    bool strikes;
    float hitBeforeEnd;
  };
  const Case cases[] = {
      {"within reach, rested", "HT Trooper", 1.0f, 2000, true, 300.0f},
      {"within reach, the set's event", "PB Striker", 1.0f, 2000, true, 420.0f},
      {"within reach, too soon", "HT Trooper", 1.0f, 1999, false, 0},
      {"at the reach", "HT Trooper", 1.5f, 5000, false, 0},
      {"the first strike of the mission", "HT Trooper", 1.2f, -1, true, 300.0f},
  };
  float z = 0.0f;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    z += 10.0f;
    Human_Server* trooper = Place(k.trooper, 0, z);
    Human_Server* suspect = Place("HT Suspect", k.distance, z);
    Weapon(trooper, Equipment::STATE_AIMED);
    AI::BrainPlayer* brain = Brain(trooper);
    if (k.sinceLast >= 0) brain->lastMeleeTime = server->gameTime + 25 - k.sinceLast;
    const int32_t before = brain->lastMeleeTime;
    See(trooper, {suspect});
    Think(trooper);
    EXPECT_EQ(HasCommand(trooper, HCMD_MELEE), k.strikes);
    EXPECT_EQ(brain->lastMeleeTime, k.strikes ? server->gameTime : before);
    if (!k.strikes) continue;
    ASSERT_EQ(trooper->commands.Count(), 3u);
    EXPECT_EQ(trooper->commands.At(0).type, HCMD_HALT);
    EXPECT_EQ(trooper->commands.At(0).time, 0);
    const Human_Server::sCommand& m = trooper->commands.At(1);
    EXPECT_EQ(m.type, HCMD_MELEE);
    EXPECT_EQ(m.target, suspect->id);
    EXPECT_EQ(m.pointB.x, 600.0f);
    EXPECT_EQ(m.pointB.y, k.hitBeforeEnd);
    EXPECT_EQ(trooper->commands.At(2).type, HCMD_HALT);
    EXPECT_EQ(trooper->commands.At(2).time, 1);
  }
}

// The VIP turns toward a trooper's warning once per warning, not again
// after each wait.
TEST_F(PlayerBrain, WarnedVIPTurnsOncePerWarning) {
  StartBrains();
  Human_Server* vip = Place("PB VIP", 0, 0);
  Human_Server* trooper = Place("HT Trooper", 5, 3);
  ASSERT_NE(Brain(vip), nullptr);
  ASSERT_FALSE(vip->secured);
  struct Step {
    const char* name;
    bool warn;
    bool waits;
  };
  const Step steps[] = {
      {"warned", true, true}, {"after the wait", false, false}, {"quiet", false, false}, {"warned again", true, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.warn) AI_PostEvent(AI_MakeEntityEvent(trooper, AI::HEAR_THREAT, nullptr, 0), vip);
    Think(vip);
    EXPECT_EQ(HasCommand(vip, HCMD_WAIT_FACING), s.waits);
    EXPECT_EQ(vip->brain->PendingCount(), 0);
    if (s.waits) {
      Vector3 want = trooper->position - vip->position;
      want.Normalize();
      EXPECT_NEAR(Dot(vip->bodyFacing.target, want), 1.0f, 1e-4f);
      vip->bodyFacing.SetAll(want);
      vip->aimFacing.SetAll(want);
      Run(vip);  // the wait ends
      EXPECT_EQ(vip->commands.Count(), 0u);
    }
  }
  EXPECT_FALSE(vip->secured);
}

// The troopers' side of the warning: a trooper with a ready weapon warns
// the VIPs it sees within range.
TEST_F(PlayerBrain, TroopersWarnVIPsInRange) {
  StartBrains();
  Human_Server* trooper = Place("HT Trooper", 0, 0);
  Human_Server* near = Place("PB VIP", 1.5f, 0);
  Human_Server* far = Place("PB VIP", 3.0f, 0);
  Human_Server* unseen = Place("PB VIP", 0, 1.5f);
  Weapon(trooper, Equipment::STATE_AIMED);
  See(trooper, {near, far});
  Think(trooper);
  EXPECT_EQ(CountPending(near, AI::HEAR_THREAT), 1);
  EXPECT_EQ(AI_GetEventSource(near->brain->PendingEvent(0)), trooper);
  EXPECT_EQ(CountPending(far, AI::HEAR_THREAT), 0);
  EXPECT_EQ(CountPending(unseen, AI::HEAR_THREAT), 0);
  // Without a ready weapon nobody is warned.
  near->brain->ClearEvents();
  trooper->GetCurrentItem()->SetState(Equipment::STATE_CHANGING_IN, 1000);
  See(trooper, {near});
  Think(trooper);
  EXPECT_EQ(CountPending(near, AI::HEAR_THREAT), 0);
}

// A controlled trooper within range activates the VIP: secured, its voice
// line, the squad's arrival heard at the VIP and at each rescue zone that
// is not for civilians, and the triggers waiting for a rescue fire.
TEST_F(PlayerBrain, TroopersActivateTheVIP) {
  struct Case {
    const char* name;
    float distance;
    bool troopersControlled;
    bool activates;
  };
  const Case cases[] = {
      {"a trooper at the range", 2.0f, true, true},
      {"a trooper beyond it", 2.1f, true, false},
      {"a trooper who needs rescue himself", 1.0f, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    StartBrains(At("PB Zone", 40, -8, -8) + At("PB Zone", 41, 8, -8) + At("PB Civilian Zone", 42, 8, 8) +
                "<Entity template=\"PB Trigger\" id=\"43\" pos=\"0 0 9\"><Trigger ON_RESCUE=\"1\"/></Entity>" +
                At("HT Suspect", 44, -9, 9) + At("HT Hostage", 45, 9, 0));
    ConnectClient0();
    Human_Server* vip = Place("PB VIP", 0, 0);
    Human_Server* trooper = Place("HT Trooper", k.distance, 0.0f);
    trooper->secured = k.troopersControlled;
    Weapon(trooper, Equipment::STATE_AIMED);
    AI_PostEvent(AI_MakeEntityEvent(trooper, AI::HEAR_THREAT, nullptr, 0), vip);
    vip->seenEntities.Clear();
    vip->seenEntities.Add(trooper->id);
    Think(vip);
    EXPECT_EQ(vip->secured, k.activates);
    EXPECT_EQ(vip->brain->PendingCount(), 0);
    EXPECT_EQ(HasCommand(vip, HCMD_WAIT_FACING), !k.activates);  // the warning instead
    auto* trigger = dynamic_cast<Trigger_Server*>(server->GetEntity(43));
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(trigger->fired, k.activates);
    int voxLines = 0;
    for (auto& [event, bytes] : Events(vip->id)) {
      if (event != ENTITYEVENT_VOICE) continue;
      BitPacker in;
      in.Init(bytes.data(), int32_t(bytes.size()));
      EXPECT_EQ(uint32_t(in.ReadBits(32)), Utils::HashConcat("VOX_VIP_ACTIVATED", "pb_vip"));
      EXPECT_TRUE(in.ReadBit());
      ++voxLines;
    }
    EXPECT_EQ(voxLines, k.activates ? 1 : 0);
    // Heard by everyone alive: at the VIP and at the two rescue zones.
    for (uint32_t id : {44u, 45u, uint32_t(trooper->id)}) {
      Human_Server* h = Get(id);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(CountPending(h, AI::TROOPERS_REACHED_TARGET), k.activates ? 3 : 0) << id;
    }
    if (!k.activates) continue;
    std::vector<Vector3> where;
    Human_Server* suspect = Get(44);
    for (int32_t i = 0; i < suspect->brain->PendingCount(); ++i) {
      const AI::sEvent& e = suspect->brain->PendingEvent(i);
      if (e.type != AI::TROOPERS_REACHED_TARGET) continue;
      EXPECT_EQ(AI_GetEventSource(e), nullptr);
      EXPECT_EQ(e.param, 0);
      where.push_back(e.position);
    }
    ASSERT_EQ(where.size(), 3u);
    EXPECT_EQ(where[0], vip->position);
    EXPECT_EQ(where[1], Vector3(-8, 0, -8));
    EXPECT_EQ(where[2], Vector3(8, 0, -8));
    // Once only: the VIP is controlled now.
    suspect->brain->ClearEvents();
    Think(vip);
    EXPECT_EQ(CountPending(suspect, AI::TROOPERS_REACHED_TARGET), 0);
  }
}

}  // namespace
