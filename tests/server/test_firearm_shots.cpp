// Shots: the team filter of the rays, cover deflection, overpenetration, the
// damage by distance, the firing cycle, the shot event and the statistics.
#include "human_test_support.h"

#include "common/networkprotocol/bitpacker.h"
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

  // Fire (event 27) at the suspect in the open: a hit, rounds down by one.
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
