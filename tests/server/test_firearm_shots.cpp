// Shots: the team filter of the rays, cover deflection, overpenetration, the
// damage by distance, the firing cycle, the shot event and the statistics.
#include "human_test_support.h"

#include <tinyxml2.h>

#include "common/gameplay/equipment_common.h"
#include "core/networkprotocol/bitpacker.h"
#include "server/entities/sniperposition_server.h"
#include "server/equipment_server/equipment_server.h"

using namespace hutest;

namespace {

// A rifle whose damage falls from 40 at 10 m to 20 at 30 m, and one whose
// rounds pass through a human.
const char* kShotEquipment = R"(<Equipment>
  <Firearm name="ST Rifle" category="rifle" inventoryBinding="PrimaryWeapon">
    <ModifiableParams roundsPerMagazine="30" numPellets="1" accuracyStart="99999" accuracyEnd="99999"
                      readyTime="100" changeInTime="100"/>
    <AmmoTypes><Ammo name="ST Ball"/></AmmoTypes>
  </Firearm>
  <Firearm name="ST Piercer" category="rifle" inventoryBinding="PrimaryWeapon">
    <ModifiableParams roundsPerMagazine="30" numPellets="1" accuracyStart="99999" accuracyEnd="99999" ignoresCover="1"/>
    <AmmoTypes><Ammo name="ST AP"/></AmmoTypes>
  </Firearm>
  <Firearm name="ST Shotgun" category="shotgun" inventoryBinding="PrimaryWeapon">
    <ModifiableParams roundsPerMagazine="7" numPellets="20" accuracyStart="99999" accuracyEnd="99999" ignoresCover="1"/>
    <AmmoTypes><Ammo name="ST Ball"/></AmmoTypes>
  </Firearm>
  <Ammo name="ST Ball" inventoryBinding="PrimaryWeaponAmmo">
    <Params roundsPerSecond="10" physicsImpactForce="3" damageType="0">
      <Damage startDist="10" endDist="30" start="40" end="20"/>
      <CriticalChancePercent startDist="0" endDist="100" start="0" end="0"/>
      <ArmorPenetration startDist="0" endDist="40" start="4" end="0"/>
    </Params>
  </Ammo>
  <Ammo name="ST AP" inventoryBinding="PrimaryWeaponAmmo">
    <Params roundsPerSecond="10" overpenetrates="true">
      <Damage startDist="0" endDist="100" start="1" end="1"/>
      <CriticalChancePercent startDist="0" endDist="100" start="0" end="0"/>
    </Params>
  </Ammo>
</Equipment>)";

class Shots : public HumanWorld {
 protected:
  void StartShots(const std::string& entities) {
    Start(entities);
    LoadEquipment(kShotEquipment);
  }
  // A firearm of the template held by the human, aimed.
  Firearm* Arm(Human_Server* h, const char* name) {
    Equipment* item = h->inventory.Equip(name, 1, h);
    auto* f = dynamic_cast<Firearm*>(item);
    if (f) f->SetState(Equipment::STATE_AIMED, 0);
    return f;
  }
  // The entities hit along +x from (0, 1.2, 0).
  std::vector<Entity_Common*> Hits(int32_t team, int32_t ignoredSlot) {
    Firearm::sShotHit hits[Firearm::kMaxShotHits];
    const int32_t n = Firearm::RaycastShot(Vector3(-1, 1.2f, 0), Vector3(1, 0, 0), team, ignoredSlot, hits,
                                           Firearm::kMaxShotHits);
    std::vector<Entity_Common*> out;
    for (int32_t i = 0; i < n; ++i) out.push_back(hits[i].entity);
    return out;
  }
};

TEST(ShotMaths, CycleAndCurves) {
  // 10 rounds a second cycle in 99 ms; unusable rates fall back to 1000 ms.
  const struct {
    float rate;
    int32_t ms;
    bool invalid;
  } rates[] = {{10.0f, 99, false}, {1.0f, 999, false}, {0.0f, 1000, true}, {-5.0f, 1000, true},
               {std::nanf(""), 1000, true}, {INFINITY, 1000, true}, {1e-12f, 1000, true}};
  for (const auto& r : rates) {
    bool invalid = false;
    EXPECT_EQ(Firearm::CycleTimeForRate(r.rate, &invalid), r.ms) << r.rate;
    EXPECT_EQ(invalid, r.invalid) << r.rate;
  }
  // Damage curve from 40 at 10 m to 20 at 30 m; equal distances give the end value.
  sDamageCurve c;
  c.startDist = 10, c.endDist = 30, c.start = 40, c.end = 20;
  const struct {
    float d, value;
  } points[] = {{5, 40}, {10, 40}, {20, 30}, {30, 20}, {40, 20}};
  for (const auto& p : points) EXPECT_FLOAT_EQ(Firearm::EvaluateCurve(c, p.d), p.value) << p.d;
  c.startDist = c.endDist = 10;
  EXPECT_FLOAT_EQ(Firearm::EvaluateCurve(c, 10), 20);
}

// A magazine as large as its 16 bits hold, with a closed bolt's round or a
// scope's rounds on top, once wrapped to an empty one: the weapon started
// empty and reloaded for ever. Each count now stays full at its field's top.
TEST(Magazines, AFullSixteenBitFieldNeverWrapsToEmpty) {
  const struct {
    const char* params;
    float addedRounds;  // a scope's
    bool cyclic;
  } cases[] = {
      {R"(roundsPerMagazine="65535" closedBolt="1" numPellets="1")", 0.0f, false},
      {R"(roundsPerMagazine="65000" numPellets="1")", 1000.0f, false},
      // Past what 32 bits count: the sum of an ability's many modifiers.
      {R"(roundsPerMagazine="65000" numPellets="1")", 1e10f, false},
      {R"(roundsPerMagazine="65535" closedBolt="1" cyclicReload="1" numPellets="1")", 0.0f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse((std::string("<Firearm name=\"Big\"><ModifiableParams ") + c.params + "/></Firearm>").c_str()),
              tinyxml2::XML_SUCCESS);
    EqpFirearm_Template tmpl;
    tmpl.LoadXML(doc.RootElement());
    Firearm f(&tmpl);
    if (c.addedRounds != 0.0f) {
      FirearmAttack scope;
      scope.Add("roundsPerMagazine", c.addedRounds);
      f.AddParams(scope);
      f.FillMagazine();
    }
    EXPECT_EQ(f.GetRounds(), Equipment::kMaxCount);
    EXPECT_TRUE(f.IsMagazineFull());
    EXPECT_FALSE(f.StartReload());
    // One round fired, a reload brings the field back to full and ends.
    f.SetRounds(f.GetRounds() - 1);
    ASSERT_TRUE(f.StartReload());
    f.Update(f.duration);
    EXPECT_EQ(f.GetRounds(), Equipment::kMaxCount);
    EXPECT_FALSE(f.cyclicReloadRunning);
    EXPECT_NE(f.state, Equipment::STATE_RELOADING);
  }
}

TEST_F(Shots, TeamFilterPassesProtectedHumansAndStopsAtTheFirstSolidShape) {
  // Humans block shots; suspects' bodies stand in for the hostage and the rescued human.
  StartShots(At("HT Trooper", 5, -2, 3) + At("HT Suspect", 6, 1, 0) + At("HT Suspect", 7, 2, 0) +
             At("HT Suspect", 8, 3, 0) + At("HT Wall", 9, 5, 0) + At("HT Suspect", 10, 7, 0));
  Human_Server* hostage = Get(6);
  Human_Server* rescued = Get(7);
  Human_Server* suspect = Get(8);
  ASSERT_TRUE(hostage && rescued && suspect && Get(10));
  hostage->humanType = HUMAN_HOSTAGE;
  hostage->flags |= HUMANFLAG_CROUCHED;
  rescued->humanType = HUMAN_RESCUED;
  Entity_Common* wall = server->GetEntity(9);
  using Hits_t = std::vector<Entity_Common*>;

  // Team 0 passes the crouched hostage and the rescued human and stops at the suspect.
  EXPECT_EQ(Hits(HUMAN_GOODGUY, -1), (Hits_t{suspect}));
  // Team -1 hits the first shape it meets.
  EXPECT_EQ(Hits(-1, -1), (Hits_t{hostage}));
  // The suspects' team hits a crouched hostage.
  EXPECT_EQ(Hits(HUMAN_BADGUY, -1), (Hits_t{hostage}));
  // A standing hostage stops team 0.
  hostage->flags &= ~uint32_t(HUMANFLAG_CROUCHED);
  EXPECT_EQ(Hits(HUMAN_GOODGUY, -1), (Hits_t{hostage}));
  hostage->flags |= HUMANFLAG_CROUCHED;
  // Past a dying suspect (below 1 health) team 0 stops at the wall: the suspect behind it is never reached.
  suspect->health = 0.5f;
  EXPECT_EQ(Hits(HUMAN_GOODGUY, -1), (Hits_t{wall}));
  // The ignored slot is passed.
  EXPECT_EQ(Hits(-1, hostage->collisionSlot), (Hits_t{rescued}));
  // Teams 2 to 4 hit no human at all.
  EXPECT_EQ(Hits(HUMAN_CIVILIAN, -1), (Hits_t{wall}));
}

TEST_F(Shots, DamageByDistanceAndStatistics) {
  StartShots(At("HT Trooper", 5, 0, 0) + At("HT Suspect", 6, 5, 0) + At("HT Suspect", 7, 20, 3) +
             At("HT Suspect", 8, 40, -3));
  Human_Server* trooper = Get(5);
  ASSERT_TRUE(trooper);
  Firearm* rifle = Arm(trooper, "ST Rifle");
  ASSERT_NE(rifle, nullptr);
  rifle->SetRounds(30);
  // Damage at 5, 20 and 40 m: before, inside and beyond the curve.
  const struct {
    uint32_t id;
    float expected;
  } cases[] = {{6, 40.0f}, {7, 30.0f}, {8, 20.0f}};
  for (const auto& c : cases) {
    Human_Server* target = Get(c.id);
    ASSERT_NE(target, nullptr);
    const Vector3 origin(0, 1.2f, 0);
    Vector3 to(target->position.x, 1.2f, target->position.z);
    Vector3 dir = to - origin;
    const float distance = dir.Normalize();
    const float before = target->health;
    Random_Seed(11);
    ASSERT_TRUE(rifle->Fire(origin, dir, 1.0f, 0, 0.0f, 0.0f, 0.0f, distance));
    // The hit lies on the target's near face, 0.3 m short of its centre.
    const float hitDistance = distance - 0.3f;
    const float expected = hitDistance <= 10 ? 40.0f : hitDistance >= 30 ? 20.0f : 40.0f - (hitDistance - 10.0f);
    EXPECT_NEAR(before - target->health, expected, 0.05f) << c.id;
    // 10 rounds a second: a 99 ms cycle.
    EXPECT_EQ(rifle->state, Equipment::STATE_FIRING);
    EXPECT_EQ(rifle->duration, 99);
  }
  EXPECT_EQ(rifle->GetRounds(), 27u);
  const sMissionStats::sTrooperEntry& entry = server->missionStats.troopers[0];
  EXPECT_EQ(entry.stats.values[TROOPERSTAT_BULLETS_FIRED], 3);
  EXPECT_EQ(entry.stats.values[TROOPERSTAT_BULLETS_HIT], 3);
}

TEST_F(Shots, OverpenetrationCastsOneMoreRayOnlyForPiercingAmmo) {
  StartShots(At("HT Trooper", 5, 0, 0) + At("HT Suspect", 6, 4, 0) + At("HT Suspect", 7, 6, 0) +
             At("HT Suspect", 8, 8, 0));
  Human_Server* trooper = Get(5);
  ASSERT_TRUE(trooper && Get(6) && Get(7) && Get(8));
  // Damage taken by each suspect from one round along the row.
  const struct {
    const char* weapon;
    float first, second, third;
  } cases[] = {{"ST Piercer", 1.0f, 1.0f, 0.0f}, {"ST Rifle", 40.0f, 0.0f, 0.0f}};
  for (const auto& c : cases) {
    for (uint32_t id : {6u, 7u, 8u}) Get(id)->health = 100.0f;
    Firearm* f = Arm(trooper, c.weapon);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->Fire(Vector3(0, 1.2f, 0), Vector3(1, 0, 0), 1.0f, 0, 0.0f, 0.0f, 0.0f, 8.0f));
    EXPECT_FLOAT_EQ(100.0f - Get(6)->health, c.first) << c.weapon;
    EXPECT_FLOAT_EQ(100.0f - Get(7)->health, c.second) << c.weapon;
    EXPECT_FLOAT_EQ(100.0f - Get(8)->health, c.third) << c.weapon;
    EXPECT_EQ(server->missionStats.troopers[0].stats.values[TROOPERSTAT_BULLETS_HIT],
              std::string(c.weapon) == "ST Piercer" ? 2 : 3)
        << c.weapon;
  }
}

// Armour and cover: a vest covering 90 degrees in front against piercing up
// to 3, one with nothing but gaps, ammunition below and above that level,
// a rifle that ignores cover, and a low wall to take cover behind.
const char* kArmourEquipment = R"(<Equipment>
  <Armor name="ST Vest" inventoryBinding="Armor">
    <Params><ProtectionArc degrees="90" coveragePercent="100" piercingProtectionLevel="3"/></Params>
  </Armor>
  <Armor name="ST Gap Vest" inventoryBinding="Armor">
    <Params><ProtectionArc degrees="360" coveragePercent="0" piercingProtectionLevel="9"/></Params>
  </Armor>
  <Firearm name="ST Soft Rifle" category="rifle" inventoryBinding="PrimaryWeapon">
    <ModifiableParams roundsPerMagazine="30" numPellets="1" accuracyStart="99999" accuracyEnd="99999" ignoresCover="1"/>
    <AmmoTypes><Ammo name="ST Soft"/></AmmoTypes>
  </Firearm>
  <Firearm name="ST Hard Rifle" category="rifle" inventoryBinding="PrimaryWeapon">
    <ModifiableParams roundsPerMagazine="30" numPellets="1" accuracyStart="99999" accuracyEnd="99999" ignoresCover="1"/>
    <AmmoTypes><Ammo name="ST Hard"/></AmmoTypes>
  </Firearm>
  <Firearm name="ST Cover Rifle" category="rifle" inventoryBinding="PrimaryWeapon">
    <ModifiableParams roundsPerMagazine="30" numPellets="1" accuracyStart="99999" accuracyEnd="99999"/>
    <AmmoTypes><Ammo name="ST Soft"/></AmmoTypes>
  </Firearm>
  <Ammo name="ST Soft" inventoryBinding="PrimaryWeaponAmmo">
    <Params roundsPerSecond="10">
      <Damage startDist="0" endDist="100" start="30" end="30"/>
      <CriticalChancePercent startDist="0" endDist="100" start="10" end="10"/>
      <ArmorPenetration startDist="0" endDist="100" start="2" end="2"/>
    </Params>
  </Ammo>
  <Ammo name="ST Hard" inventoryBinding="PrimaryWeaponAmmo">
    <Params roundsPerSecond="10">
      <Damage startDist="0" endDist="100" start="30" end="30"/>
      <CriticalChancePercent startDist="0" endDist="100" start="10" end="10"/>
      <ArmorPenetration startDist="0" endDist="100" start="5" end="5"/>
    </Params>
  </Ammo>
</Equipment>)";

const char* kCoverTemplate = R"(<Entities>
  <Entity name="ST Cover" type="BasicEntity">
    <PhysicalParams blocksMovement="true" usableCover="true"/>
    <RenderObject3D model="data/models/st/cover.cvm"/>
  </Entity>
</Entities>)";

// The damage events queued for a human, decoded.
std::vector<sDamageInfo> DamageEvents(std::vector<std::pair<int32_t, std::vector<uint8_t>>> events) {
  std::vector<sDamageInfo> out;
  for (auto& [event, bytes] : events) {
    if (event != ENTITYEVENT_DAMAGE) continue;
    BitPacker in;
    in.Init(bytes.data(), int32_t(bytes.size()));
    sDamageInfo d;
    d.Read(&in);
    out.push_back(d);
  }
  return out;
}

// The shot events queued for a human, decoded; each must read whole, as a
// client that drops a shot it cannot read would.
std::vector<sShotEvent> ShotEvents(std::vector<std::pair<int32_t, std::vector<uint8_t>>> events) {
  std::vector<sShotEvent> out;
  for (auto& [event, bytes] : events) {
    if (event != ENTITYEVENT_SHOT) continue;
    BitPacker in;
    in.Init(bytes.data(), int32_t(bytes.size()));
    out.emplace_back();
    EXPECT_TRUE(out.back().Read(&in)) << "the client would drop the whole shot";
  }
  return out;
}

class ShotsAtCover : public Shots {
 protected:
  void StartCover(const std::string& entities) {
    // A low wall 0.8 m high, 0.2 m thick and 2 m wide across the line of fire.
    WriteModel("data/models/st/cover.cvm",
               "mesh \"cover\"\nbox at 0 0.4 0 half 0.1 0.4 1\nshape box at 0 0.4 0 half 0.1 0.4 1\n");
    templates.LoadText(kCoverTemplate);
    StartShots(entities);
    LoadEquipment(kArmourEquipment);
    ConnectClient0();
  }
  std::vector<sDamageInfo> DamageTo(uint32_t id) { return DamageEvents(Events(id)); }
};

TEST_F(ShotsAtCover, ArmourArcsAgainstShotsFromTheFrontAndBehind) {
  StartCover(At("HT Trooper", 5, 0, 0) + At("HT Suspect", 6, 5, 0));
  Human_Server* trooper = Get(5);
  Human_Server* target = Get(6);
  ASSERT_TRUE(trooper && target);
  const struct {
    const char* vest;    // null: none
    const char* weapon;
    bool facingShooter;
    float damage;        // taken by the target
    bool armourResult;
    float lethalChance;  // the hit's critical chance after the armour
  } cases[] = {
      {"ST Vest", "ST Soft Rifle", true, 0.0f, true, 0.0f},        // within the arc and its level
      {"ST Vest", "ST Soft Rifle", false, 30.0f, false, 10.0f},    // from behind: no arc
      {"ST Vest", "ST Hard Rifle", true, 30.0f, false, 10.0f},     // piercing above the level
      {"ST Gap Vest", "ST Soft Rifle", false, 30.0f, true, 11.0f}, // through a gap: x 1.1
      {nullptr, "ST Soft Rifle", true, 30.0f, false, 10.0f},
  };
  int32_t seed = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.vest ? c.vest : "no vest") + ", " + c.weapon + (c.facingShooter ? ", front" : ", back"));
    delete target->inventory.slots[INVENTORY_ARMOR];
    target->inventory.slots[INVENTORY_ARMOR] = nullptr;
    if (c.vest) ASSERT_NE(target->inventory.Equip(c.vest, INVENTORY_ARMOR, target), nullptr);
    target->health = 100.0f;
    target->bodyFacing.current = Vector3(c.facingShooter ? -1.0f : 1.0f, 0, 0);
    Firearm* f = Arm(trooper, c.weapon);
    ASSERT_NE(f, nullptr);
    server->GetClient(0)->unreliableQueue.Clear();
    Random_Seed(uint32_t(seed++));
    ASSERT_TRUE(f->Fire(Vector3(0, 1.2f, 0), Vector3(1, 0, 0), 1.0f, 0, 0.0f, 0.0f, 0.0f, 5.0f));
    const std::vector<sDamageInfo> hits = DamageTo(6);
    ASSERT_EQ(hits.size(), 1u);
    ASSERT_FALSE(hits[0].lethal);  // the seeds keep the critical roll out of it
    EXPECT_FLOAT_EQ(100.0f - target->health, c.damage);
    EXPECT_EQ(hits[0].armourResult, c.armourResult);
    EXPECT_NEAR(hits[0].lethalChance, c.lethalChance, 0.05f);
  }
}

TEST_F(ShotsAtCover, DeflectionRollsAndWeaponsThatIgnoreCover) {
  // The suspect stands 0.5 m behind the low wall; the other one in the open.
  StartCover(At("HT Trooper", 5, 0, 0) + At("ST Cover", 9, 5.5f, 0) + At("HT Suspect", 6, 6, 0) +
             At("HT Suspect", 7, 6, 4));
  Human_Server* trooper = Get(5);
  Human_Server* covered = Get(6);
  Human_Server* open = Get(7);
  Entity_Common* wall = server->GetEntity(9);
  ASSERT_TRUE(trooper && covered && open && wall);
  const Vector3 origin(0, 1.2f, 0);
  // The ray's hit on a human, then the deflection with the roll the seed gives.
  auto deflect = [&](Human_Server* h, bool forced, uint32_t seed, int32_t* roll) {
    Vector3 dir = Vector3(h->position.x, 1.2f, h->position.z) - origin;
    dir.Normalize();
    Firearm::sShotHit hits[Firearm::kMaxShotHits];
    const int32_t n = Firearm::RaycastShot(origin, dir, HUMAN_GOODGUY, trooper->collisionSlot, hits, 8);
    EXPECT_GE(n, 1);
    EXPECT_EQ(hits[0].entity, h);
    Random_Seed(seed);
    *roll = Random_IntInRange(0, 99);
    Random_Seed(seed);
    const bool deflected = Firearm::TryCoverDeflection(forced, origin, hits[0]);
    EXPECT_EQ(hits[0].entity, deflected ? wall : static_cast<Entity_Common*>(h));
    EXPECT_EQ(hits[0].isHuman, !deflected);
    if (deflected) EXPECT_NEAR(hits[0].position.x, 5.4f - 0.05f, 0.06f);  // on the wall's near face
    return deflected;
  };
  // Standing: the cover takes the rolls below 50; crouched: every roll; forced: always.
  bool sawBoth[2] = {false, false};
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    int32_t roll = 0;
    const bool d = deflect(covered, false, seed, &roll);
    EXPECT_EQ(d, roll < 50) << roll;
    sawBoth[d] = true;
  }
  EXPECT_TRUE(sawBoth[0] && sawBoth[1]);
  covered->flags |= HUMANFLAG_CROUCHED;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    int32_t roll = 0;
    EXPECT_TRUE(deflect(covered, false, seed, &roll)) << roll;
  }
  covered->flags &= ~uint32_t(HUMANFLAG_CROUCHED);
  int32_t roll = 0;
  for (uint32_t seed = 1; seed <= 4; ++seed) EXPECT_TRUE(deflect(covered, true, seed, &roll));
  // Nothing to hide behind: never deflected, even forced.
  EXPECT_FALSE(deflect(open, true, 1, &roll));

  // Whole shots at the crouched suspect: the cover takes it unless the
  // weapon ignores cover; only a human hit counts for the statistics.
  covered->flags |= HUMANFLAG_CROUCHED;
  const struct {
    const char* weapon;
    bool hitsHuman;
  } shots[] = {{"ST Cover Rifle", false}, {"ST Soft Rifle", true}};
  for (const auto& c : shots) {
    SCOPED_TRACE(c.weapon);
    covered->health = 100.0f;
    server->GetClient(0)->unreliableQueue.Clear();
    const int32_t hitsBefore = server->missionStats.troopers[0].stats.values[TROOPERSTAT_BULLETS_HIT];
    Firearm* f = Arm(trooper, c.weapon);
    ASSERT_NE(f, nullptr);
    Vector3 dir = Vector3(6, 1.2f, 0) - origin;
    const float distance = dir.Normalize();
    ASSERT_TRUE(f->Fire(origin, dir, 1.0f, 0, 0.0f, 0.0f, 0.0f, distance));
    EXPECT_EQ(covered->health < 100.0f, c.hitsHuman);
    EXPECT_EQ(server->missionStats.troopers[0].stats.values[TROOPERSTAT_BULLETS_HIT] - hitsBefore,
              c.hitsHuman ? 1 : 0);
    // The tracer ends on what was hit, flagged as a human or not.
    const std::vector<sShotEvent> events = ShotEvents(Events(5));
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].tracerCount, 1);
    EXPECT_EQ(events[0].tracers[0].human, c.hitsHuman);
    EXPECT_NEAR(events[0].tracers[0].end.x, c.hitsHuman ? 5.7f : 5.35f, 0.06f);
  }
}

TEST_F(Shots, ShotEventsAsClientsReadThem) {
  StartShots(At("HT Trooper", 5, 0, 0) + At("HT Suspect", 6, 0, 3) + At("HT Wall", 9, 6, 0));
  ConnectClient0();
  Human_Server* trooper = Get(5);
  Human_Server* suspect = Get(6);
  ASSERT_TRUE(trooper && suspect);
  suspect->fogOfWarVisibility = FOW_HIDDEN;  // not spotted: clients do not see him
  suspect->spotted = false;
  auto shotEvents = [&](uint32_t id, int32_t* dryFires) {
    std::vector<std::vector<uint8_t>> out;
    *dryFires = 0;
    for (auto& [event, bytes] : Events(id)) {
      if (event == ENTITYEVENT_SHOT) out.push_back(bytes);
      *dryFires += event == ENTITYEVENT_EMPTY;
    }
    return out;
  };
  const struct {
    uint32_t shooter;
    const char* weapon;
    uint32_t rounds;
    bool fires, muzzle;
    int32_t tracers, fired;  // tracers in the event; bullets counted as fired
    float addedPellets = 0.0f;  // a scope's addition to the weapon's pellets
  } cases[] = {
      {5, "ST Rifle", 5, true, false, 1, 1},     // a visible trooper: the client's own muzzle
      {6, "ST Rifle", 5, true, true, 1, 0},      // a hidden suspect: the muzzle point; no statistics
      // 20 pellets held at load to the 15 the event carries, each with its tracer and counted.
      {5, "ST Shotgun", 5, true, false, 15, 15},
      {5, "ST Rifle", 5, true, false, 15, 15, 40.0f},  // and a scope's addition at the shot
      {5, "ST Rifle", 0, false, false, 0, 0},    // empty: ENTITYEVENT_EMPTY only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.weapon) + " of " + std::to_string(c.shooter));
    server->GetClient(0)->unreliableQueue.Clear();
    Human_Server* shooter = Get(c.shooter);
    Firearm* f = Arm(shooter, c.weapon);
    ASSERT_NE(f, nullptr);
    f->SetRounds(c.rounds);
    if (c.addedPellets != 0.0f) {
      FirearmAttack scope;
      scope.Add("numPellets", c.addedPellets);
      f->AddParams(scope);
    }
    const int32_t firedBefore = server->missionStats.troopers[0].stats.values[TROOPERSTAT_BULLETS_FIRED];
    // Towards the wall, 6 m east of the shooter.
    const Vector3 origin = shooter->position + Vector3(0, 1.2f, 0);
    const Vector3 dir(1, 0, 0);
    EXPECT_EQ(f->Fire(origin, dir, 0.5f, 0, 0.0f, 0.0f, 0.0f, 6.0f), c.fires);
    EXPECT_EQ(f->GetRounds(), c.fires ? c.rounds - 1 : 0u);
    EXPECT_EQ(server->missionStats.troopers[0].stats.values[TROOPERSTAT_BULLETS_FIRED] - firedBefore, c.fired);
    int32_t dryFires = 0;
    std::vector<std::vector<uint8_t>> events = shotEvents(c.shooter, &dryFires);
    EXPECT_EQ(dryFires, c.fires ? 0 : 1);
    ASSERT_EQ(events.size(), c.fires ? 1u : 0u);
    if (!c.fires) continue;
    BitPacker in;
    in.Init(events[0].data(), int32_t(events[0].size()));
    sShotEvent e;
    ASSERT_TRUE(e.Read(&in));
    EXPECT_EQ(e.hasMuzzle, c.muzzle);
    if (c.muzzle) EXPECT_EQ(e.muzzle, origin + dir * 0.9f);
    EXPECT_EQ(e.equipmentHash, Utils::HashString(c.weapon));
    ASSERT_EQ(e.tracerCount, c.tracers);
    for (int32_t i = 0; i < e.tracerCount; ++i) {
      EXPECT_NEAR(e.tracers[i].end.x, 5.9f, 0.01f);  // the wall's near face
      EXPECT_NEAR(e.tracers[i].normal.x, -1.0f, 1e-3f);
      EXPECT_FALSE(e.tracers[i].human);
    }
    // Cut short, the payload is refused.
    BitPacker cut;
    cut.Init(events[0].data(), int32_t(events[0].size()) - 2);
    sShotEvent partial;
    EXPECT_FALSE(partial.Read(&cut));
  }
}

// A shot that hits nothing once ended 400 m out, past the bound clients put
// on a peer's points (the map and a 50 m margin): every miss on an open map
// dropped the whole shot on the client. Its tracer now ends where the pellet
// leaves that bound, on the pellet's line, and the shot reads whole.
TEST_F(Shots, AMissIntoTheOpenEndsOnItsLineWhereClientsStillTakeIt) {
  StartShots(At("HT Trooper", 5, 3, -4));  // 24 x 24 m: points within 62 m across, -50 to 100 m up
  ConnectClient0();
  Human_Server* trooper = Get(5);
  ASSERT_TRUE(trooper);
  Firearm* f = Arm(trooper, "ST Shotgun");
  ASSERT_NE(f, nullptr);
  const Vector3 origin = trooper->position + Vector3(0, 1.2f, 0);
  const float kHalf = 12.0f + GameCommon::kPeerMapMargin;
  const struct {
    Vector3 aim;
    int axis;  // the side of the bound it leaves by: 0 x, 1 y, 2 z
    float bound;
  } cases[] = {
      {Vector3(1, 0, 0), 0, kHalf},                              // east along the ground
      {Vector3(-0.6f, 0, -0.8f), 2, -kHalf},                     // south-west, out by the south side
      {Vector3(0.2f, 1, 0.1f), 1, GameCommon::kPeerMaxHeight},   // steeply up
      {Vector3(0.1f, -1, 0.3f), 1, GameCommon::kPeerMinHeight},  // down through the open ground
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "aim " << c.aim.x << " " << c.aim.y << " " << c.aim.z);
    server->GetClient(0)->unreliableQueue.Clear();
    f->SetState(Equipment::STATE_AIMED, 0);
    f->SetRounds(5);
    Vector3 dir = c.aim;
    dir.Normalize();
    ASSERT_TRUE(f->Fire(origin, dir, 0.5f, 0, 0.0f, 0.0f, 0.0f, 20.0f));
    const std::vector<sShotEvent> events = ShotEvents(Events(5));
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].tracerCount, 15);
    for (int32_t i = 0; i < events[0].tracerCount; ++i) {
      const sShotEvent::sTracer& t = events[0].tracers[i];
      const Vector3 along = t.end - origin;
      const float length = along.Length();
      const float end[3] = {t.end.x, t.end.y, t.end.z};
      EXPECT_NEAR(end[c.axis], c.bound, 1e-3f) << i;
      EXPECT_TRUE(GameCommon::Net_InMap(t.end)) << i;
      // Straight on from the muzzle as far as the bound lets it (pellets spread a little).
      EXPECT_GT(Dot(along, dir), 0.999f * length) << i;
      EXPECT_LT(length, Firearm::kShotRange) << i;
      EXPECT_FALSE(t.human);
      EXPECT_NEAR(Dot(t.normal, dir), -1.0f, 1e-3f) << "against the pellet";
    }
  }
}

// The cut itself: a segment that stays inside is left alone, one that leaves
// ends on the bound on its own line, one from outside ends inside.
TEST_F(Shots, SegmentsAreCutToWhatClientsTake) {
  StartShots("");
  const float h = 12.0f + GameCommon::kPeerMapMargin;
  const struct {
    Vector3 from, to, expected;
  } cases[] = {
      {Vector3(0, 1, 0), Vector3(10, 2, -10), Vector3(10, 2, -10)},
      {Vector3(0, 1, 0), Vector3(2 * h, 1, h), Vector3(h, 1, h / 2)},
      {Vector3(2, 0, 2), Vector3(2, -400, 2), Vector3(2, GameCommon::kPeerMinHeight, 2)},
      {Vector3(2 * h, 1, 0), Vector3(3 * h, 1, 0), Vector3(h, 1, 0)},
  };
  for (const auto& c : cases) {
    const Vector3 got = GameCommon::Net_ClipToMap(c.from, c.to);
    EXPECT_NEAR(got.x, c.expected.x, 1e-4f);
    EXPECT_NEAR(got.y, c.expected.y, 1e-4f);
    EXPECT_NEAR(got.z, c.expected.z, 1e-4f);
    EXPECT_TRUE(GameCommon::Net_InMap(got));
  }
}

const char* kSniperTemplate = R"(<Entities>
  <Entity name="ST Sniper" type="SniperPosition" firearm="ST Rifle"><PhysicalParams solid="false"/></Entity>
</Entities>)";

class Sniper : public Shots {
 protected:
  // A sniper south of the origin facing +z (eye 20 m behind, 16 m up), a
  // suspect in the open and one behind a wall.
  void StartSniper() {
    LoadEquipment(kShotEquipment);
    templates.LoadText(kSniperTemplate);
    Start(At("ST Sniper", 30, 0, -5, "<SniperPosition aimDistance=\"20\"/>") + At("HT Suspect", 6, 2, 0) +
          At("HT Suspect", 7, -7, 6) + At("HT Wall", 9, -6, 4));
    sniper = SniperPosition_Server::First();
  }
  void Event(int32_t event, const std::vector<uint32_t>& words) {
    uint8_t buffer[64] = {};
    BitPacker out;
    out.Init(buffer, sizeof(buffer));
    for (uint32_t w : words) out.WriteBits(int32_t(w), 32);
    BitPacker in;
    in.Init(buffer, int32_t(words.size() * 4));
    sniper->Net_OnEntityEvent(1, event, 0, &in);
  }
  SniperPosition_Server* sniper = nullptr;
};

TEST_F(Sniper, PlacementSightMapTargetsAndShots) {
  StartSniper();
  ASSERT_NE(sniper, nullptr);
  ASSERT_NE(sniper->firearm, nullptr);
  EXPECT_EQ(sniper->firearm->state, Equipment::STATE_AIMED);
  EXPECT_EQ(sniper->firearm->team, HUMAN_GOODGUY);
  EXPECT_FLOAT_EQ(sniper->aimDistance, 20.0f);
  EXPECT_FLOAT_EQ(sniper->aimFOV, 45.0f);
  EXPECT_NEAR(sniper->eyePoint.z, -25.0f, 1e-4f);
  EXPECT_FLOAT_EQ(sniper->eyePoint.y, 16.0f);
  EXPECT_TRUE(log.Has("Sniper LOS map time:"));
  // Open ground is in sight; the ground right behind the wall is not.
  const Pathfinder* grid = server->pathfinder;
  EXPECT_EQ(grid->GetCellFlags(2.0f, 0.0f) & Pathfinder::kSniperFlag, 0u);
  EXPECT_NE(grid->GetCellFlags(-6.5f, 4.0f) & Pathfinder::kSniperFlag, 0u);

  // The perception pass fills the seen list with the suspect in the open.
  sniper->ClearSeenEntities();
  sniper->OnSeeEntity(Get(6));
  ASSERT_TRUE(sniper->IsSeen(6));
  // Choosing an unseen suspect keeps the current target.
  sniper->SetTarget(6);
  Event(22, {7u});
  EXPECT_EQ(sniper->currentTarget, 6);
  EXPECT_EQ(sniper->requestedTarget, 7);
  // A short payload changes nothing.
  Event(22, {});
  EXPECT_EQ(sniper->requestedTarget, 7);
  // Once lost, no automatic target for 5000 ms.
  Event(22, {6u});
  sniper->ClearSeenEntities();
  server->serverTime = 10000;
  sniper->Update(20);
  EXPECT_EQ(sniper->targetLostAt, 10000);
  EXPECT_EQ(sniper->currentTarget, 0);
  sniper->OnSeeEntity(Get(7));  // another hostile comes into view
  sniper->requestedTarget = 0;
  server->serverTime = 14000;
  sniper->Update(20);
  EXPECT_EQ(sniper->currentTarget, 0);
  server->serverTime = 15001;
  sniper->Update(20);
  EXPECT_EQ(sniper->currentTarget, 7);

  // Fire (ENTITYEVENT_SNIPER_FIRE) at the suspect in the open: a hit, rounds down by one.
  sniper->ClearSeenEntities();
  sniper->OnSeeEntity(Get(6));
  Event(22, {6u});
  sniper->firearm->SetState(Equipment::STATE_AIMED, 0);
  const uint32_t rounds = sniper->firearm->GetRounds();
  const float health = Get(6)->health;
  server->serverTime += 5000;  // settled aim
  Event(27, {});
  EXPECT_EQ(sniper->firearm->GetRounds(), rounds - 1);
  EXPECT_LT(Get(6)->health, health);
  // Non-finite aim points are ignored.
  Event(23, {0x7FC00000u, 0u, 0u});
  EXPECT_FALSE(sniper->aimAtPoint);
}

}  // namespace
