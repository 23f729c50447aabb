// Who a fighting human shoots at and how: the line of fire, the target
// choice, bursts, attack types and the firing step.
#include "human_test_support.h"

#include "ai_test_support.h"

#include <cmath>

#include "core/globals.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/ai/ai_attack.h"
#include "server/ai/activity_fight.h"
#include "server/ai/ai_brain.h"

using hutest::At;

namespace {

// A carbine with three bands (the middle one changes type from cover), a
// pistol thrown away when empty, and the attack types they name.
const char* kAttackEquipment = R"(<Equipment>
  <Firearm name="AT Carbine" category="rifle" inventoryBinding="PrimaryWeapon">
    <ModifiableParams roundsPerMagazine="30" numPellets="1" changeInTime="100" changeOutTime="100"
                      reloadEmptyTime="1000" guardTime="100" readyTime="100"/>
    <Params ai_rangeMin="2" ai_rangeOptimal="10" ai_rangeMax="30"/>
    <AmmoTypes><Ammo name="HT Ammo"/></AmmoTypes>
    <AttackTypes>
      <AttackType name="AT Close" rangeMeters="8"/>
      <AttackType name="AT Aimed" rangeMeters="25" inCoverOverride="AT Covered"/>
      <AttackType name="AT Close" rangeMeters="40"/>
    </AttackTypes>
  </Firearm>
  <Firearm name="AT Throwaway" category="pistol" inventoryBinding="SecondaryWeapon">
    <ModifiableParams roundsPerMagazine="2" numPellets="1" changeInTime="100" changeOutTime="100"
                      reloadEmptyTime="1000" guardTime="100" readyTime="100"/>
    <Params discardWithEntityWhenEmpty="HT Magazine"/>
    <AmmoTypes><Ammo name="HT Ammo"/></AmmoTypes>
    <AttackTypes><AttackType name="AT Close" rangeMeters="40"/></AttackTypes>
  </Firearm>
  <Firearm name="AT Launcher" category="launcher" inventoryBinding="SecondaryWeapon">
    <ModifiableParams roundsPerMagazine="0" projectilesPerMagazine="1" changeInTime="100" changeOutTime="100"/>
    <Params ai_rangeMin="5" ai_rangeOptimal="15" ai_rangeMax="40"/>
    <Projectile><EffectRange radiusMeters="4"/></Projectile>
    <AttackTypes><AttackType name="AT Aimed" rangeMeters="40"/></AttackTypes>
  </Firearm>
  <Grenade name="AT Frag" category="grenade" inventoryBinding="UtilityPouch" quantity="2">
    <ModifiableParams changeInTime="100" changeOutTime="100"/>
    <Projectile><EffectRange radiusMeters="5"/></Projectile>
  </Grenade>
  <SuicideBomb name="AT Vest" inventoryBinding="UtilityPouch"/>
</Equipment>)";

// The weapon names in kAttackEquipment resolve against this table, while BlindFire_Auto is named
// by no weapon and is picked when blindFire is set. AT Endless and AT Backwards belong to no
// weapon either; BurstSizes looks them up by name to roll from odd limits.
const char* kAttackTypes = R"(<FirearmAttackTypes>
  <AttackType name="AT Close"><ModifiableParams minAimTime="100" maxAimTime="500" resetTime="300"
      minShots="2" maxShots="3" accuracyAdd="5" followupShotAccuracyAdd="-10"/></AttackType>
  <AttackType name="AT Aimed"><ModifiableParams minAimTime="400" maxAimTime="800" resetTime="350"
      minShots="1" maxShots="2"/></AttackType>
  <AttackType name="AT Covered"><ModifiableParams minAimTime="500" maxAimTime="1000" resetTime="500"
      minShots="1" maxShots="2"/></AttackType>
  <AttackType name="BlindFire_Auto"><ModifiableParams minAimTime="200" maxAimTime="400" resetTime="600"
      minShots="3" maxShots="6"/></AttackType>
  <AttackType name="AT Endless"><ModifiableParams minShots="0" maxShots="-1"/></AttackType>
  <AttackType name="AT Backwards"><ModifiableParams minShots="4" maxShots="2"/></AttackType>
</FirearmAttackTypes>)";

// Low cover: a 1 m crate a human may crouch behind; a hostage with a body.
const char* kCoverTemplate = R"(<Entities>
  <Entity name="AT Cover" type="BasicEntity">
    <PhysicalParams blocksMovement="true" usableCover="true"/>
    <RenderObject3D model="data/models/at/crate.cvm"/>
  </Entity>
  <Entity name="AT Hostage" type="Human">
    <PhysicalParams health="80" blocksMovement="true"/>
    <Human type="Hostage"><Brain startingBehavior="HTGuard"/></Human>
    <RenderObject3D model="data/models/ht/human.cvm"/>
  </Entity>
</Entities>)";

// The world is not started by SetUp: a test calls StartWorld itself, because the placed entities
// differ and have to be known at the start. Tests with a case table call TearDown and SetUp
// between cases to get a fresh world.
class AIAttack : public hutest::HumanWorld {
 protected:
  void StartWorld(const std::string& entities = "") {
    // The crate model and the templates come before Start, since the entities text handed to it
    // may already name AT Cover.
    hutest::WriteModel("data/models/at/crate.cvm",
                       "mesh \"crate\"\nbox at 0 0.5 0 half 0.5 0.5 0.5\nshape box at 0 0.5 0 half 0.5 0.5 0.5\n");
    templates.LoadText(kCoverTemplate);
    Start(entities);
    hutest::LoadEquipment(kAttackEquipment);
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(kAttackTypes), tinyxml2::XML_SUCCESS);
    g_ObjectLibrary->MergeFirearmAttackTypes(doc.FirstChildElement("FirearmAttackTypes"));
    // The line-of-fire cases are laid out around these 4 m: a standing friend at 2 m is passed,
    // one at 4.5 m blocks.
    g_ObjectLibrary->humanParams.Add("overTheShoulderShootRangeMeters", 4);
  }
  // A human facing +x.
  Human_Server* Place(const char* tmpl, float x, float z, bool crouched = false) {
    Human_Server* h = Spawn(tmpl, x, z);
    // A failed spawn goes back to the caller as null, so the flag is set only on a human that
    // exists.
    if (h && crouched) h->flags |= HUMANFLAG_CROUCHED;
    return h;
  }
  // The item in the slot made current, ready (3) or raised (5).
  Firearm* Arm(Human_Server* h, const char* weapon, int32_t slot, int32_t state) {
    // The state is written directly, so no test has to wait out the change-in or raise times. The
    // queue is emptied last, which lets tests such as EmptyWeapons count only the commands that
    // follow. The cast gives null for an item that is not a firearm.
    Equipment* item = h->inventory.Equip(weapon, slot, h);
    h->SetCurrentItem(item);
    item->SetState(state, 0);
    h->commands.Clear();
    return dynamic_cast<Firearm*>(item);
  }
  // Fills the sight list by hand and replaces what was there. The order of the arguments becomes
  // the order of the list, which decides between targets of equal cost.
  static void See(Human_Server* h, std::initializer_list<Human_Server*> seen) {
    h->seenEntities.Clear();
    for (Human_Server* s : seen) h->seenEntities.Add(s->id);
  }
  // Turns aim and body together and at once, so no test has to wait for a turn. The height is
  // dropped before normalizing to keep the direction level and of unit length; the two humans must
  // therefore differ in x or z.
  static void AimAt(Human_Server* h, const Human_Server* target) {
    Vector3 d = target->position - h->position;
    d.y = 0.0f;
    d.Normalize();
    h->aimFacing.SetAll(d);
    h->bodyFacing.SetAll(d);
  }
};

// The cases pin down the codes: 0 is a wall out along the line, 1 a wall right at the muzzle, 2 a
// line that reaches the enemy and 4 a human in the way who would be hit. Shooter and target stand
// 6 m apart on the x axis, with the blocker between them.
TEST_F(AIAttack, LineOfFireCodes) {
  struct Case {
    const char* name;
    const char* blocker;  // a second human or a wall in the line, or none
    float at;
    bool crouched;
    int32_t code;
    // False for walls as well as for human blockers; with code 4 the entity must be the blocker
    // itself, which is checked separately.
    bool endsOnTarget;
    bool suspectShoots = false;  // else the trooper shoots at the suspect
  };
  const Case cases[] = {
      {"open line to the suspect", nullptr, 0, false, 2, true},
      {"a crouched friend 1 m ahead is passed", "HT Trooper", 1.0f, true, 2, true},
      {"a standing friend inside the over-the-shoulder range is passed", "HT Trooper", 2.0f, false, 2, true},
      {"a standing friend beyond it blocks", "HT Trooper", 4.5f, false, 4, false},
      {"a crouched friend beyond it is passed", "HT Trooper", 4.5f, true, 2, true},
      {"a wall beyond the muzzle", "HT Wall", 3.0f, false, 0, false},
      {"a wall at the muzzle", "HT Wall", 0.5f, false, 1, false},
      // The rounds decide: the trooper's pass a crouched hostage, the
      // suspect's strike her, kneeling or near.
      {"the trooper shoots over a crouched hostage", "AT Hostage", 1.0f, true, 2, true},
      {"a crouched hostage before the suspect blocks", "AT Hostage", 3.0f, true, 4, false, true},
      {"a standing hostage at his shoulder blocks", "AT Hostage", 3.0f, false, 4, false, true},
      {"a suspect shoots past his crouched friend", "HT Suspect", 3.0f, true, 2, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The framework has already run SetUp once, so a case first takes that world down and then
    // builds its own. The last case's world is left to the framework's TearDown.
    TearDown();
    SetUp();
    std::string entities;
    const std::string blocker = k.blocker ? k.blocker : "";
    // A wall has to be part of the text the world starts from, while a human blocker is spawned
    // afterwards. That is why the two kinds take different paths and inTheWay stays null for a
    // wall.
    if (blocker == "HT Wall") entities = At("HT Wall", 30, k.at, 0);
    StartWorld(entities);
    Human_Server* shooter = Place(k.suspectShoots ? "HT Suspect" : "HT Trooper", 0, 0);
    Human_Server* target = Place(k.suspectShoots ? "HT Trooper" : "HT Suspect", 6, 0);
    Human_Server* inTheWay = !blocker.empty() && blocker != "HT Wall" ? Place(k.blocker, k.at, 0, k.crouched) : nullptr;
    const sLineOfFire lof = AI_TraceLineOfFire(shooter, Vector3(1, 0, 0));
    EXPECT_EQ(lof.code, k.code);
    EXPECT_EQ(lof.entity == target, k.endsOnTarget);
    if (k.code == 4) {
      EXPECT_EQ(lof.entity, inTheWay);
    }
  }
}

// The cost grows with distance, is doubled for a new target while another is held, and gets a
// large addition when the line is blocked. SelectTarget returns true here when the target changes,
// including a change to none, and false when it stays the same.
TEST_F(AIAttack, TargetChoiceByCost) {
  StartWorld(At("HT Wall", 30, -3, 3));
  Human_Server* suspect = Place("HT Suspect", 0, 0);
  Human_Server* north = Place("HT Trooper", 0, 5);
  Human_Server* south = Place("HT Trooper", 0, -5);
  Human_Server* near = Place("HT Trooper", 3, 0);
  Human_Server* walled = Place("HT Trooper", -4, 0);  // nearest, but behind the wall
  AI::sAttack attack;

  // Equal costs: the later one in the seen list.
  See(suspect, {north, south});
  EXPECT_TRUE(attack.SelectTarget(suspect));
  EXPECT_EQ(attack.GetTarget(), south);
  See(suspect, {south, north});
  // Without the reset south would still be the held target and win at half the cost of north, so
  // the tie by list order would not be seen.
  attack.Reset();
  attack.SelectTarget(suspect);
  EXPECT_EQ(attack.GetTarget(), north);

  // The current target costs half: 5 m held against 3 m new (6).
  See(suspect, {north, near});
  EXPECT_FALSE(attack.SelectTarget(suspect));
  EXPECT_EQ(attack.GetTarget(), north);
  EXPECT_NEAR(attack.distance, 5.0f, 1e-4f);
  // Without the switching penalty the nearer one wins.
  EXPECT_TRUE(attack.SelectTargetByCost(suspect));
  EXPECT_EQ(attack.GetTarget(), near);

  // A blocked line costs 10000.
  attack.Reset();
  See(suspect, {north, walled});
  // By distance alone walled would win, at 4 m against 5 m for north; the blocked line turns that
  // into 10004 against 5.
  attack.SelectTarget(suspect);
  EXPECT_EQ(attack.GetTarget(), north);

  // The burst lock: mid-burst with the aim on the target nothing is chosen
  // or refreshed; past the burst's minimum the choice runs again.
  attack.Reset();
  See(suspect, {north});
  attack.SelectTarget(suspect);
  north->position.z = 9.0f;  // walked off: 9 m against 3 m x 2
  AimAt(suspect, north);
  attack.burstMinimum = 2;
  attack.shotsFired = 1;
  See(suspect, {north, near});
  EXPECT_FALSE(attack.SelectTarget(suspect));
  EXPECT_EQ(attack.GetTarget(), north);
  // Still the 5 m from the earlier choice although north now stands at 9 m: the lock leaves the
  // stored distance alone too.
  EXPECT_NEAR(attack.distance, 5.0f, 1e-4f);
  attack.shotsFired = 3;
  EXPECT_TRUE(attack.SelectTarget(suspect));
  EXPECT_EQ(attack.GetTarget(), near);
  // A target that goes down mid-burst ends the burst: the choice runs
  // again (nobody left, or the other one in sight).
  attack.Reset();
  See(suspect, {near});
  attack.SelectTarget(suspect);
  AimAt(suspect, near);
  attack.burstMinimum = 2;
  attack.shotsFired = 1;
  near->health = 0.0f;
  EXPECT_TRUE(attack.SelectTarget(suspect));
  EXPECT_EQ(attack.GetTarget(), nullptr);
  See(suspect, {near, north});
  // The count goes back below burstMinimum, so this choice is also made with an unfinished burst.
  // near comes first in the list and is closer, but with no health left it is passed over for
  // north.
  attack.shotsFired = 1;
  EXPECT_TRUE(attack.SelectTarget(suspect));
  EXPECT_EQ(attack.GetTarget(), north);
  // Alive again and still in the seen list, so only the blindness can explain that nobody is
  // picked below.
  near->health = 100.0f;

  // Blind everyone picks nobody.
  attack.Reset();
  g_BlindEveryone = true;
  EXPECT_FALSE(attack.SelectTarget(suspect));
  // This is a global that outlives the fixture's objects, so it is put back right after the call
  // to keep it from reaching later tests.
  g_BlindEveryone = false;
  EXPECT_EQ(attack.GetTarget(), nullptr);
}

TEST_F(AIAttack, AimedAtAndAmbush) {
  StartWorld();
  Human_Server* suspect = Place("HT Suspect", 0, 0);
  Human_Server* trooper = Place("HT Trooper", 5, 0);
  Human_Server* far = Place("HT Trooper", 0, 11);
  AI::sAttack attack;
  struct Case {
    const char* name;
    Vector3 facing;  // the trooper's
    bool aimedAt, ambush;
  };
  // Together the rows bound both angles. Being aimed at takes a facing closer than 30 degrees to
  // the line toward the suspect, and an ambush needs the enemy turned away by more than 90
  // degrees; between the two neither holds.
  const Case cases[] = {
      {"facing the suspect", Vector3(-1, 0, 0), true, false},
      {"looking away", Vector3(1, 0, 0), false, true},
      {"side on", Vector3(0, 0, 1), false, false},  // the cosine of 90 degrees is not below -4.37e-8
      {"30 degrees off", Vector3(-0.8660254f, 0, 0.5f), false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    trooper->bodyFacing.SetAll(k.facing);
    // The trooper at 5 m is cheaper than the one at 11 m, so aimedAt speaks of the one whose
    // facing is varied. The far one is listed as well to show that it does not spoil an ambush.
    See(suspect, {trooper, far});
    attack.Reset();
    attack.SelectTarget(suspect);
    EXPECT_EQ(attack.aimedAt, k.aimedAt);
    EXPECT_EQ(AI_CanAmbushEnemy(suspect), k.ambush);
  }
  // Only enemies beyond 10 m: no ambush.
  See(suspect, {far});
  EXPECT_FALSE(AI_CanAmbushEnemy(suspect));
}

// A burst is the minimum plus a random extra of up to maxShots minus minShots. For AT Close that
// is 2 plus 0 or 1, so 2 or 3 shots.
TEST_F(AIAttack, BurstSizes) {
  StartWorld();
  Human_Server* suspect = Place("HT Suspect", 0, 0);
  struct Case {
    const char* type;
    int32_t minimum, low, high;
  };
  const Case cases[] = {
      {"AT Close", 2, 2, 3},
      {"AT Endless", 1, 1, 999999},  // min raised to 1, then [0, 999998] more
      {"AT Backwards", 4, 4, 4},     // max below min: min
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    AI::sAttack attack;
    const FirearmAttack* type = g_ObjectLibrary->GetFirearmAttackType(sHashedString(k.type));
    ASSERT_NE(type, nullptr);
    attack.attackTypeName.Set(k.type, false);
    // Name and parameters are set together by hand, as a chosen type would leave them, so the roll
    // is tested without a weapon or a distance.
    attack.params.Assign(*type);
    int32_t seenLow = 1 << 30, seenHigh = 0;
    for (uint32_t seed = 0; seed < 40; ++seed) {
      Random_Seed(seed);
      // Leftovers from an earlier burst are planted before the roll; otherwise the zeros checked
      // below could simply be the initial values.
      attack.shotsFired = 3;
      attack.resetUntil = 99;
      attack.RollBurst();
      EXPECT_EQ(attack.burstMinimum, k.minimum);
      EXPECT_EQ(attack.shotsFired, 0);
      EXPECT_EQ(attack.resetUntil, 0);
      seenLow = std::min(seenLow, attack.burstSize);
      seenHigh = std::max(seenHigh, attack.burstSize);
    }
    EXPECT_GE(seenLow, k.low);
    EXPECT_LE(seenHigh, k.high);
    // Applies to AT Endless alone. The bounds above would also hold if the rolls were small, so at
    // least one of the 40 seeds has to give a really long burst.
    if (k.high - k.low > 1000) {
      EXPECT_GT(seenHigh, 1000);  // practically unending
    }
  }
  (void)suspect;
  // AT Backwards is rolled 40 times but leaves a single line in the log, so the complaint is not
  // repeated for each burst.
  EXPECT_EQ(log.Count("maxShots below minShots"), 1);
  // No type chosen: an empty burst.
  AI::sAttack none;
  none.RollBurst();
  EXPECT_EQ(none.burstSize, 0);
  EXPECT_EQ(none.burstMinimum, 0);
}

// The crate reaches from x 0.5 to 1.5, right in front of the suspect. A target along +x is
// therefore behind cover and one along +z is in the open, which is what separates AT Covered from
// AT Aimed at the same distance.
TEST_F(AIAttack, AttackTypeByBand) {
  StartWorld(At("AT Cover", 30, 1.0f, 0));
  Human_Server* suspect = Place("HT Suspect", 0, 0);
  Firearm* carbine = Arm(suspect, "AT Carbine", 1, Equipment::STATE_AIMED);
  struct Case {
    const char* name;
    float distance;
    bool blind;
    Vector2 target;
    const char* type;
    float low, high;
  };
  // A band runs from the reach of the entry before it to its own. At 12 m the first entry (8 m)
  // falls short and the second (25 m) fits, giving 8 to 25; the first band starts at 0.
  const Case cases[] = {
      {"close band", 5, false, Vector2(5, 0), "AT Close", 0, 8},
      {"middle band in the open", 12, false, Vector2(0, 12), "AT Aimed", 8, 25},
      {"middle band behind the crate", 12, false, Vector2(12, 0), "AT Covered", 8, 25},
      {"blind fire ignores the bands", 12, true, Vector2(12, 0), "BlindFire_Auto", 0, 99999},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    AI::sAttack attack;
    attack.distance = k.distance;
    attack.blindFire = k.blind;
    attack.targetPosition = k.target;
    attack.ChooseAttackType(carbine, suspect);
    EXPECT_EQ(attack.attackTypeName.hash, sHashedString(k.type).hash);
    EXPECT_EQ(attack.rangeMin, k.low);
    EXPECT_EQ(attack.rangeMax, k.high);
    // A minimum of at least 1 shows that the choice also set up a burst for the new type, so the
    // firing step can go on without a separate roll.
    EXPECT_GE(attack.burstMinimum, 1);
    EXPECT_TRUE(log.Has(std::string("now uses Attack Type ") + k.type));
  }
  // Beyond every band: one line and one box for the weapon on this map, however often asked.
  boxes.boxes.clear();
  for (int i = 0; i < 5; ++i) {
    // A new attack each time means the memory of having complained cannot lie in this object; it
    // has to hold for the weapon. 50 m is past the carbine's last band, which ends at 40 m.
    AI::sAttack attack;
    attack.distance = 50.0f;
    attack.ChooseAttackType(carbine, suspect);
    EXPECT_EQ(attack.attackTypeName.hash, 0u);
    // With no type chosen the firing step returns 0 and does not shoot, although the weapon is
    // raised and loaded.
    EXPECT_EQ(AI_UpdateFiring(suspect, &attack), 0);
  }
  EXPECT_EQ(log.Count("[Error] Cannot find any attack type for weapons AT Carbine, at distance 50.0"), 1);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].first.find("aihelperfunctions"), std::string::npos);
}

// Return values of AI_UpdateFiring as used here and in EmptyWeapons: 0 when nothing was fired, 1
// when a round left the weapon, 2 when the magazine is empty and the caller has to reload. The
// suspect at 4 m lies in the AT Close band, so that type's times and burst sizes apply.
TEST_F(AIAttack, FiringAimsThenFiresBursts) {
  StartWorld();
  Human_Server* trooper = Place("HT Trooper", 0, 0);
  Human_Server* suspect = Place("HT Suspect", 4, 0);
  Firearm* carbine = Arm(trooper, "AT Carbine", 1, Equipment::STATE_READY);
  const uint32_t rounds = carbine->GetRounds();
  ASSERT_GT(rounds, 5u);
  AimAt(trooper, suspect);
  AI::sAttack attack;
  See(trooper, {suspect});
  ASSERT_TRUE(attack.SelectTarget(trooper));
  ASSERT_EQ(attack.lofCode, 2);

  // Ready and lowered: raising starts.
  EXPECT_EQ(AI_UpdateFiring(trooper, &attack), 0);
  EXPECT_EQ(carbine->state, Equipment::STATE_RAISING);
  // The raise is finished by hand, since the test calls only the firing step and nothing else
  // moves the weapon on.
  carbine->SetState(Equipment::STATE_AIMED, 0);

  // Aim: 100 + 400 x 4 / 8 = 300 ms.
  server->gameTime = 1000;
  EXPECT_EQ(AI_UpdateFiring(trooper, &attack), 0);
  EXPECT_EQ(attack.aimDeadline, 1300);
  const int32_t burst = attack.burstSize;
  ASSERT_GE(burst, 2);
  ASSERT_LE(burst, 3);
  // One millisecond short of the deadline nothing may be fired yet; the loop below starts exactly
  // on it.
  server->gameTime = 1299;
  EXPECT_EQ(AI_UpdateFiring(trooper, &attack), 0);
  EXPECT_EQ(carbine->GetRounds(), rounds);

  // The burst: each shot leaves the weapon recovering; the next goes once it is raised again.
  int32_t shots = 0;
  // Goes forward a millisecond at a time and stops with the last shot of the burst, so gameTime is
  // then the time of that shot and the gap can be measured from it. The limit of 100 ms keeps a
  // weapon that never fires from looping on.
  for (int32_t t = 1300; t < 1400 && shots < burst; ++t) {
    server->gameTime = t;
    const int32_t r = AI_UpdateFiring(trooper, &attack);
    if (r == 1) {
      ++shots;
      carbine->SetState(Equipment::STATE_AIMED, 0);
    }
  }
  EXPECT_EQ(shots, burst);
  EXPECT_EQ(carbine->GetRounds(), rounds - uint32_t(burst));
  EXPECT_EQ(attack.shotsFired, 0);  // rolled again
  // The 300 ms are the resetTime of AT Close, counted from the last shot.
  EXPECT_EQ(attack.resetUntil, server->gameTime + 300);
  ++server->gameTime;
  EXPECT_EQ(AI_UpdateFiring(trooper, &attack), 0);  // the gap
  // The gap ends at resetUntil itself, and the next burst opens on that call without a new aiming
  // time.
  server->gameTime = attack.resetUntil;
  EXPECT_EQ(AI_UpdateFiring(trooper, &attack), 1);

  // Each shot raises the target's alertness by 0.05, within 1.2.
  ASSERT_NE(suspect->brain, nullptr);
  suspect->brain->alertness = 1.19f;
  carbine->SetState(Equipment::STATE_AIMED, 0);
  attack.resetUntil = 0;
  // A deadline long past, together with no gap left, makes the next call shoot at once. The
  // alertness would then be 1.19 + 0.05 = 1.24 and is held at 1.2.
  attack.aimDeadline = 1;
  EXPECT_EQ(AI_UpdateFiring(trooper, &attack), 1);
  EXPECT_FLOAT_EQ(suspect->brain->alertness, 1.2f);
}

TEST_F(AIAttack, EmptyWeapons) {
  struct Case {
    const char* name;
    const char* weapon;
    int32_t slot;
    int32_t result;
    int32_t reselected;  // the slot queued after the drop, 0 none
  };
  const Case cases[] = {
      {"reloadable: the caller reloads", "AT Carbine", 1, 2, 0},
      {"thrown away: the other weapon is taken", "AT Throwaway", 1, 0, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    StartWorld();
    Human_Server* suspect = Place("HT Suspect", 0, 0);
    Human_Server* trooper = Place("HT Trooper", 4, 0);
    Firearm* weapon = Arm(suspect, k.weapon, k.slot, Equipment::STATE_AIMED);
    weapon->SetRounds(0);
    AimAt(suspect, trooper);
    AI::sAttack attack;
    See(suspect, {trooper});
    attack.SelectTarget(suspect);
    server->gameTime = 5000;
    AI_UpdateFiring(suspect, &attack);  // starts aiming
    // AT Close aims for 500 ms at most, so one second later the deadline is surely past. The
    // second call gets as far as the shot and finds the magazine empty.
    server->gameTime = 6000;
    EXPECT_EQ(AI_UpdateFiring(suspect, &attack), k.result);
    if (k.reselected) {
      // The drop has to stand before the selection in the queue, so that the empty weapon is gone
      // by the time the other one is taken.
      ASSERT_EQ(suspect->commands.Count(), 2u);
      EXPECT_EQ(suspect->commands.At(0).type, HCMD_DROP_ITEM);
      EXPECT_EQ(suspect->commands.At(0).slot, k.slot);
      EXPECT_EQ(suspect->commands.At(1).type, HCMD_SELECT_SLOT);
      EXPECT_EQ(suspect->commands.At(1).slot, k.reselected);
    } else {
      // Aiming has to begin anew after the reload, so the old deadline is dropped. The firing step
      // queues no command itself; result 2 leaves the reload to the caller.
      EXPECT_EQ(attack.aimDeadline, 0);
      EXPECT_EQ(suspect->commands.Count(), 0u);
    }
  }
}

// The crate stands on the +x side only, so the same suspect is in cover against a threat at (10,
// 0) and in the open against one at (-10, 0). The ranges come from the weapon in hand and read 0
// until it is ready.
TEST_F(AIAttack, ReloadBehindCoverAndRanges) {
  StartWorld(At("AT Cover", 30, 1.0f, 0));
  Human_Server* suspect = Place("HT Suspect", 0, 0);
  Firearm* carbine = Arm(suspect, "AT Carbine", 1, Equipment::STATE_CHANGING_IN);
  EXPECT_EQ(suspect->GetAIRangeMax(), 0.0f);  // not ready yet
  carbine->SetState(Equipment::STATE_READY, 0);
  EXPECT_EQ(suspect->GetAIRangeMin(), 2.0f);
  EXPECT_EQ(suspect->GetAIRangeOptimal(), 10.0f);
  EXPECT_EQ(suspect->GetAIRangeMax(), 30.0f);
  const Vector2 threat(10, 0);
  AI_ReloadBehindCover(suspect, &threat);
  EXPECT_EQ(suspect->commands.Count(), 0u);  // a full magazine
  carbine->SetRounds(0);
  AI_ReloadBehindCover(suspect, &threat);
  // The order matters: he goes down before the reload starts and gets up only after it, so the
  // crate covers him all the while.
  ASSERT_EQ(suspect->commands.Count(), 3u);
  EXPECT_EQ(suspect->commands.At(0).type, HCMD_CROUCH);
  EXPECT_EQ(suspect->commands.At(1).type, HCMD_RELOAD);
  EXPECT_EQ(suspect->commands.At(1).pointA.x, 1.0f);
  EXPECT_EQ(suspect->commands.At(2).type, HCMD_STAND);
  // In the open toward the threat: only the reload.
  suspect->commands.Clear();
  const Vector2 behind(-10, 0);
  // Nothing has carried out the queued reload, so the magazine is still empty and a new request is
  // due.
  AI_ReloadBehindCover(suspect, &behind);
  ASSERT_EQ(suspect->commands.Count(), 1u);
  EXPECT_EQ(suspect->commands.At(0).type, HCMD_RELOAD);
}

// The fight itself, driven by hand: one activity object on a suspect's brain.
class AIEngage : public AIAttack {
 protected:
  // Called by the tests rather than by SetUp, because some of them need other people or an unarmed
  // suspect and build their own world. The two stand 6 m apart with the suspect already facing the
  // trooper.
  void SetUpFight() {
    StartWorld();
    suspect = Place("HT Suspect", 0, 0);
    trooper = Place("HT Trooper", 6, 0);
    Arm(suspect, "AT Carbine", 1, Equipment::STATE_READY);
    brain = aitest::Npc(suspect);
    ASSERT_NE(brain, nullptr);
  }
  void TearDown() override {
    // The activity goes before the world it works in. Clearing the pointer matters because tests
    // with a case table call TearDown themselves and the framework calls it again, and a second
    // release must not happen.
    if (engage) AI::ReleaseActivity(engage);
    engage = nullptr;
    AIAttack::TearDown();
  }
  // Starts a new fight with an event of the given type at the trooper's position, so trooper and
  // brain must be set first. The fixture keeps ownership: the returned pointer is valid until the
  // next call or TearDown.
  AI::Activity_Engage* NewEngage(int32_t eventType) {
    if (engage) AI::ReleaseActivity(engage);
    engage = static_cast<AI::Activity_Engage*>(AI::CreateActivity(AI::ENGAGE_ENEMY));
    AI::sEvent event;
    AI_MakePointEvent(trooper->position, eventType, &event, 0);
    engage->Start(brain, event);
    return engage;
  }

  Human_Server* suspect = nullptr;
  Human_Server* trooper = nullptr;
  AI::BrainNPC* brain = nullptr;
  AI::Activity_Engage* engage = nullptr;
};

// A fight begun by a sound gets a random end 15 to just under 21 seconds ahead, while one begun by
// sight has none, shown as 0. The spread check catches a roll that sits at one value inside the
// window.
TEST_F(AIEngage, GiveUpWindow) {
  SetUpFight();
  server->gameTime = 1000;
  int32_t low = 1 << 30, high = 0;
  for (uint32_t seed = 0; seed < 200; ++seed) {
    Random_Seed(seed);
    const int32_t t = NewEngage(AI::HEAR_COMBAT)->giveUpTime - 1000;
    low = std::min(low, t);
    high = std::max(high, t);
  }
  EXPECT_GE(low, 15000);
  EXPECT_LE(high, 20999);
  EXPECT_GT(high - low, 4000);  // spread over the window
  EXPECT_EQ(NewEngage(AI::SEE_ENEMY)->giveUpTime, 0);
}

TEST_F(AIEngage, SearchAfterLosingTheTarget) {
  struct Case {
    const char* name;
    bool crouched, dead;
    int32_t low, high;
  };
  // How long he searches depends on the state of the target when it was lost: longest for one who
  // ducked, since he may still be there, and short for one who was killed.
  const Case cases[] = {
      {"standing", false, false, 500, 3999},
      {"crouched", true, false, 5000, 7999},
      {"killed", false, true, 1000, 1999},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    SetUpFight();
    int32_t low = 1 << 30, high = 0;
    for (uint32_t seed = 0; seed < 60; ++seed) {
      Random_Seed(seed);
      // The seeds of a case share one world, so what the previous round did to the trooper is
      // undone before the first update has to find him as a target.
      trooper->flags &= ~uint32_t(HUMANFLAG_CROUCHED);
      trooper->health = 100.0f;
      server->gameTime = 2000;
      AI::Activity_Engage* e = NewEngage(AI::SEE_ENEMY);
      See(suspect, {trooper});
      EXPECT_FALSE(e->Update(brain));
      ASSERT_EQ(e->attack.GetTarget(), trooper);
      if (k.crouched) trooper->flags |= HUMANFLAG_CROUCHED;
      if (k.dead) trooper->health = 0.0f;
      // Crouching or dying comes first and the loss of sight second, so the update at 2020 finds
      // the target's new state. The window is counted from that update, not from the one at 2000.
      suspect->seenEntities.Clear();
      server->gameTime = 2020;
      e->Update(brain);
      const int32_t window = e->searchUntil - 2020;
      low = std::min(low, window);
      high = std::max(high, window);
      // Done once the search is over, not before.
      server->gameTime = e->searchUntil - 1;
      EXPECT_FALSE(e->Update(brain));
      server->gameTime = e->searchUntil;
      EXPECT_TRUE(e->Update(brain));
    }
    EXPECT_GE(low, k.low);
    EXPECT_LE(high, k.high);
  }
}

// Looks through commands that are queued but not yet carried out. A negative slot matches any
// slot, so only the type counts.
bool Queued(const Human_Server* h, int32_t type, int32_t slot = -1) {
  for (uint32_t i = 0; i < h->commands.Count(); ++i)
    if (h->commands.At(i).type == type && (slot < 0 || h->commands.At(i).slot == slot)) return true;
  return false;
}

// Pure arithmetic, so no world is needed. Under fire the present distance is kept within 1.2 x min
// and 0.95 x max: 2 m is raised to 4.8, 10 m stays as it is and 19.5 m is cut to 19.
TEST(AIPreferredDistance, KeepsAwayUnderFire) {
  struct Case {
    float dist;
    bool underFire;
    float expected;
  };
  // min 4, optimal 12, max 20.
  const Case cases[] = {
      {25, false, 19},   // out of range: 0.95 x max
      {20, true, 19},    //
      {8, false, 12},    // optimal when calm
      {2, true, 4.8f},   // under fire: at least 1.2 x min
      {10, true, 10},    // ... and no nearer than now
      {19.5f, true, 19}, // ... below 0.95 x max
  };
  for (const Case& k : cases)
    EXPECT_FLOAT_EQ(AI_PreferredCombatDistance(k.dist, 4, 12, 20, k.underFire), k.expected) << k.dist;
}

TEST_F(AIEngage, GrenadesOnlyBetweenFourAndTwentyFiveMetresEveryFiveSeconds) {
  struct Case {
    float distance;
    bool thrown;
  };
  // Both limits are exclusive: 4.0 m is already too near and 25.0 m already too far.
  const Case cases[] = {{4.0f, false}, {10.0f, true}, {24.9f, true}, {25.0f, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.distance);
    TearDown();
    SetUp();
    SetUpFight();
    suspect->inventory.Equip("AT Frag", 6, suspect);
    // A chance of 1 with a target that stands still makes the throw certain, so only distance and
    // time decide.
    suspect->traits.chanceToThrowGrenade = 1.0f;
    trooper->SetTransform(1.0f, Vector3(k.distance, 0, 0), Matrix3());
    See(suspect, {trooper});
    AimAt(suspect, trooper);
    server->gameTime = 10000;
    AI::Activity_Engage* e = NewEngage(AI::SEE_ENEMY);
    e->lastRepositionTime = server->gameTime;  // stand still
    e->Update(brain);
    EXPECT_EQ(Queued(suspect, HCMD_THROW_GRENADE), k.thrown);
    if (!k.thrown) continue;
    // Not again within 5 s.
    suspect->commands.Clear();
    // At 14999 the throw is still held back and at 15000 it is allowed, so the five seconds are
    // over on the 5000th millisecond. The reposition time moves along with the clock to keep him
    // from walking off.
    server->gameTime += 4999;
    e->lastRepositionTime = server->gameTime;
    e->Update(brain);
    EXPECT_FALSE(Queued(suspect, HCMD_THROW_GRENADE));
    server->gameTime += 1;
    e->lastRepositionTime = server->gameTime;
    e->Update(brain);
    EXPECT_TRUE(Queued(suspect, HCMD_THROW_GRENADE));
  }
}

TEST_F(AIEngage, SwitchesToTheLauncherAtMostEveryTwoSeconds) {
  SetUpFight();
  suspect->inventory.Equip("AT Launcher", 4, suspect);
  suspect->traits.chanceToThrowGrenade = 1.0f;
  See(suspect, {trooper});
  server->gameTime = 10000;
  AI::Activity_Engage* e = NewEngage(AI::SEE_ENEMY);
  e->lastRepositionTime = server->gameTime;
  // Puts the last check 1999 ms back, one short of the two seconds, so that the next millisecond
  // alone makes the difference.
  e->lastLauncherCheckTime = server->gameTime - 1999;
  e->Update(brain);
  EXPECT_FALSE(e->switchToLauncher);
  EXPECT_FALSE(Queued(suspect, HCMD_SELECT_SLOT, 4));
  server->gameTime += 1;
  e->lastRepositionTime = server->gameTime;
  e->Update(brain);
  EXPECT_TRUE(e->switchToLauncher);
  EXPECT_TRUE(Queued(suspect, HCMD_SELECT_SLOT, 4));
  // Once the launcher is in hand and ready the flag clears.
  suspect->commands.Clear();
  // The queued selection is not carried out here, so the change of weapon is done by hand; the
  // flag may clear only when the launcher is both current and ready.
  suspect->SetCurrentItem(suspect->inventory.Get(4));
  suspect->inventory.Get(4)->SetState(Equipment::STATE_READY, 0);
  server->gameTime += 20;
  e->lastRepositionTime = server->gameTime;
  e->Update(brain);
  EXPECT_FALSE(e->switchToLauncher);
}

// Grenades and the launcher go at targets that stand: the chance falls with
// the target's smoothed speed in metres per second, to none from 1 m/s on.
TEST_F(AIEngage, StandingTargetsDrawGrenadesAndLaunchersMoreThanRunningOnes) {
  struct Case {
    const char* what;
    float metresPerSecond;
  };
  const Case speeds[] = {{"standing", 0.0f}, {"walking slowly", 0.5f}, {"running", 4.0f}};
  constexpr uint32_t kTries = 200;
  int32_t grenades[3] = {}, launchers[3] = {};
  for (int32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(speeds[k].what);
    TearDown();
    SetUp();
    SetUpFight();
    suspect->inventory.Equip("AT Frag", 6, suspect);
    suspect->inventory.Equip("AT Launcher", 4, suspect);
    suspect->traits.chanceToThrowGrenade = 0.5f;
    trooper->SetTransform(1.0f, Vector3(10.0f, 0, 0), Matrix3());
    // Moving as the movement update leaves it: per millisecond, and smoothed per second.
    trooper->currentSpeed = speeds[k].metresPerSecond * 0.001f;
    trooper->animationSpeed = speeds[k].metresPerSecond;
    for (uint32_t seed = 0; seed < kTries; ++seed) {
      Random_Seed(seed);
      suspect->commands.Clear();
      See(suspect, {trooper});
      AimAt(suspect, trooper);
      server->gameTime = 10000;
      // The clock reads 10000 for each seed, so a fight carried over would hold back further
      // throws for five seconds. A new activity gives each try its own independent chance.
      AI::Activity_Engage* e = NewEngage(AI::SEE_ENEMY);
      e->lastRepositionTime = server->gameTime;  // stand still
      e->Update(brain);
      grenades[k] += Queued(suspect, HCMD_THROW_GRENADE);
      launchers[k] += e->switchToLauncher;
    }
  }
  // 0.5 x (1 - min(speed, 1)) of the tries, give or take.
  EXPECT_GT(grenades[0], 70);
  // Expected are about 200 x 0.5 = 100 for the standing target and 200 x 0.5 x 0.5 = 50 for the
  // slow one. The limits leave room for chance: 50 is well under three quarters of 100 and well
  // above 20.
  EXPECT_LT(grenades[1], grenades[0] * 3 / 4);
  EXPECT_GT(grenades[1], 20);
  EXPECT_EQ(grenades[2], 0);
  EXPECT_GT(launchers[0], 70);
  EXPECT_LT(launchers[1], launchers[0] * 3 / 4);
  EXPECT_EQ(launchers[2], 0);
}

TEST_F(AIEngage, UnarmedWithNoPickupSurrenders) {
  StartWorld();
  suspect = Place("HT Suspect", 0, 0);
  trooper = Place("HT Trooper", 6, 0);
  // SetUpFight would hand him a carbine, so the world is built here and whatever the template gave
  // him is taken away.
  suspect->inventory.Clear();
  brain = aitest::Npc(suspect);
  ASSERT_NE(brain, nullptr);
  brain->pickupTask.state = AI::sPickupTask::STATE_START;
  suspect->commands.Clear();
  NewEngage(AI::SEE_ENEMY)->Update(brain);
  EXPECT_TRUE(Queued(suspect, HCMD_SURRENDER));
}

TEST_F(AIEngage, BomberChasesAndSelectsItsVest) {
  StartWorld();
  Human_Server* bomber = Place("HT Suspect", 0, 0);
  trooper = Place("HT Trooper", 8, 0);
  bomber->inventory.Equip("AT Vest", 6, bomber);
  bomber->commands.Clear();
  AI::BrainNPC* b = aitest::Npc(bomber);
  ASSERT_NE(b, nullptr);
  auto* run = static_cast<AI::Activity_Suicide*>(AI::CreateActivity(AI::ENGAGE_SUICIDE));
  run->Start(b, AI::sEvent());
  See(bomber, {trooper});
  run->Update(b);
  EXPECT_EQ(run->attack.GetTarget(), trooper);
  EXPECT_TRUE(b->moveController.moving);
  EXPECT_TRUE(b->moveController.running);
  EXPECT_NEAR(run->goal.x, 8.0f, 1e-4f);
  // The trooper walks off: followed once more than 2 m from the goal.
  trooper->position.x = 9.5f;
  // 9.5 is 1.5 m from the goal at 8 and leaves it alone, while 10.5 is 2.5 m away and moves it.
  // Small steps of the target thus do not cause a new path.
  run->Update(b);
  EXPECT_NEAR(run->goal.x, 8.0f, 1e-4f);
  trooper->position.x = 10.5f;
  run->Update(b);
  EXPECT_NEAR(run->goal.x, 10.5f, 1e-4f);
  EXPECT_FALSE(Queued(bomber, HCMD_SELECT_SLOT, 6));
  // Within 1.5 m: it stops and takes the vest.
  bomber->position.x = 9.2f;
  run->Update(b);
  EXPECT_FALSE(b->moveController.moving);
  EXPECT_TRUE(Queued(bomber, HCMD_SELECT_SLOT, 6));
  // Out of sight and hit: it turns 2 m back along the shot; a hit without a
  // direction leaves the point alone.
  bomber->seenEntities.Clear();
  AI::sEvent hit;
  AI_MakePointEvent(bomber->position, AI::SELF_TOOK_DAMAGE, &hit, 0);
  // The shot travels along +z, so two metres back from the bomber's z of 0 is -2. targetPoint is a
  // ground point whose y holds the world's z.
  hit.point2 = Vector3(0, 0, 1);
  b->Post(hit);
  run->Update(b);
  EXPECT_NEAR(run->targetPoint.x, 9.2f, 1e-4f);
  EXPECT_NEAR(run->targetPoint.y, -2.0f, 1e-4f);
  // The first hit must be gone, otherwise its direction could set the same point again and hide
  // what the hit without a direction does.
  b->ClearEvents();
  hit.point2 = g_InvalidPoint;
  b->Post(hit);
  run->Update(b);
  EXPECT_NEAR(run->targetPoint.y, -2.0f, 1e-4f);
  EXPECT_TRUE(std::isfinite(run->targetPoint.x));
  // This activity is not the fixture's engage, so TearDown does not release it and the test has
  // to.
  AI::ReleaseActivity(run);
}

TEST_F(AIEngage, ExecutionerThreatensOnceThenShoots) {
  StartWorld();
  Human_Server* first = Place("HT Suspect", 0, 0);
  Human_Server* second = Place("HT Suspect", 0, 3);
  Human_Server* hostage = Place("AT Hostage", 4, 1);
  Firearm* carbine = Arm(first, "AT Carbine", 1, Equipment::STATE_READY);
  Arm(second, "AT Carbine", 1, Equipment::STATE_READY);
  ConnectClient0();
  AI::Activity_GoExecuteHostage* go[2];
  Human_Server* who[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    go[i] = static_cast<AI::Activity_GoExecuteHostage*>(AI::CreateActivity(AI::EXECUTE_HOSTAGE));
    go[i]->Start(aitest::Npc(who[i]), AI::sEvent());
    // Nobody's sight list was filled, so Start finds the hostage without having to see her.
    EXPECT_EQ(go[i]->attack.GetTarget(), hostage);
    EXPECT_EQ(who[i]->fogOfWarVisibility, FOW_FULL);
  }
  EXPECT_EQ(hostage->fogOfWarVisibility, FOW_FULL);
  // Both arrive near the hostage: one threat line between them.
  server->gameTime = 3000;
  for (int i = 0; i < 2; ++i) {
    AI::sMoveController& mover = aitest::Npc(who[i])->moveController;
    // Arrival is faked for a single update and then taken back, so the later updates do not count
    // as arriving once more.
    mover.Stop(AI::sMoveController::STATE_ARRIVED);
    mover.arrived = true;
    go[i]->Update(aitest::Npc(who[i]));
    mover.arrived = false;
  }
  // The flag sits on the server, not on the activity, and that is how the second executioner knows
  // that the threat has been made.
  EXPECT_TRUE(server->hostageThreat);
  int threats = 0;
  for (Human_Server* h : who)
    for (const auto& event : Events(h->id)) threats += event.first == 6;
  EXPECT_EQ(threats, 1);
  // The weapon comes up during the first 1500 ms; no shot before that.
  AI::BrainNPC* b = aitest::Npc(first);
  const uint32_t rounds = carbine->GetRounds();
  for (int32_t t = 3020; t < 4500; t += 20) {
    server->gameTime = t;
    go[0]->Update(b);
    // The activity starts the raise and the test completes it, so the weapon is ready to fire well
    // before the 1500 ms are over. That shows it is the waiting time that holds back the shot.
    if (carbine->state == Equipment::STATE_RAISING) carbine->SetState(Equipment::STATE_AIMED, 0);
  }
  EXPECT_EQ(carbine->GetRounds(), rounds);
  EXPECT_EQ(carbine->state, Equipment::STATE_AIMED);
  AimAt(first, hostage);
  first->commands.Clear();
  for (int32_t t = 4500; t < 6000 && carbine->GetRounds() == rounds; t += 20) {
    server->gameTime = t;
    go[0]->Update(b);
    // The aim is set again after each update so that the next one finds it on the hostage. The
    // loop ends with the first round gone, or at 6000 if none is fired.
    AimAt(first, hostage);
  }
  EXPECT_LT(carbine->GetRounds(), rounds);
  for (auto* g : go) AI::ReleaseActivity(g);
}

}  // namespace
