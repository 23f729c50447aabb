// Equipment rules and the gameplay rules that need no scene: inventory
// slots, fallbacks, scope modifiers, accuracy, spread, innate abilities,
// field of view, human templates by unit and class.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/entitytemplates/entitytemplates.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/equipment_common.h"
#include "common/gameplay/gameplay.h"
#include "common/ranksandxp.h"
#include "gameplay_fixture.h"

using gameplaytest::BoxLog;
using gameplaytest::Catalogue;

namespace {
// Maps the names in order, marking each slot taken as the inventory does.
std::vector<int> MapInOrder(const std::vector<const char*>& names) {
  uint8_t occupied[kInventorySlotCount] = {};
  std::vector<int> slots;
  for (const char* n : names) {
    const int32_t slot = GetInventorySlotMapping(n, occupied);
    occupied[slot] = 1;
    slots.push_back(slot);
  }
  return slots;
}

Array<sFixedHashedString<32>> List(const std::vector<const char*>& names) {
  Array<sFixedHashedString<32>> list;
  for (const char* n : names) {
    sFixedHashedString<32> s;
    s.Set(n);
    list.Add(s);
  }
  return list;
}
}  // namespace

// ------------------------------------------------------------ inventory slots

TEST(GameplayEquipment, SlotMappingTable) {
  Catalogue catalogue;
  BoxLog boxes;
  struct Case {
    std::vector<const char*> names;
    std::vector<int> slots;
  };
  const Case cases[] = {
      // The primary weapon, its ammunition and its scope in any order.
      {{"Rifle", "Rifle Ammo", "Zoom Scope"}, {1, 3, 2}},
      {{"Zoom Scope", "Rifle", "Rifle Ammo"}, {2, 1, 3}},
      {{"Rifle Ammo", "Zoom Scope", "Rifle"}, {3, 2, 1}},
      // A second primary weapon finds its own slot full and the scope's and
      // ammunition's names contain its binding: they are taken in order.
      {{"Rifle", "Rifle"}, {1, 2}},
      {{"Sidearm", "Vest", "Flashbang", "Flashbang"}, {4, 7, 8, 9}},
      {{"Picks", "Bar", "Cutter"}, {10, 11, 12}},
  };
  for (const Case& c : cases) EXPECT_EQ(MapInOrder(c.names), c.slots) << c.names[0];
  EXPECT_TRUE(boxes.texts.empty());
}

TEST(GameplayEquipment, SlotMappingFailuresShowTheBoxAndGiveSlotZero) {
  Catalogue catalogue;
  BoxLog boxes;
  // A fourth support gear has no room.
  EXPECT_EQ(MapInOrder({"Picks", "Bar", "Cutter", "Ram"}), (std::vector<int>{10, 11, 12, 0}));
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(
      boxes.texts[0],
      "[Error] Inventory_Server::Equip() invalid inventory binding for equipment (Ram) or not enough room in "
      "inventory\n");
  EXPECT_NE(boxes.captions[0].find("equipment_common.cpp"), std::string::npos) << boxes.captions[0];

  // No binding at all takes the same path (slot 0's name would match anything).
  boxes.texts.clear();
  uint8_t occupied[kInventorySlotCount] = {};
  EXPECT_EQ(GetInventorySlotMapping("Loose Tool", occupied), 0);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].find("invalid inventory binding for equipment (Loose Tool)"), std::string::npos);

  // Unknown names, a null name as "NULL": the catalogue's own box, then ours.
  boxes.texts.clear();
  EXPECT_EQ(GetInventorySlotMapping("Ray Gun", occupied), 0);
  EXPECT_EQ(GetInventorySlotMapping(nullptr, occupied), 0);
  ASSERT_FALSE(boxes.texts.empty());
  EXPECT_EQ(boxes.texts.back(),
            "[Error] GetInventorySlotMapping() equipment NULL was not found in the equipment library!\n");
  bool sawRayGun = false;
  for (const std::string& t : boxes.texts)
    sawRayGun |=
        t == "[Error] GetInventorySlotMapping() equipment Ray Gun was not found in the equipment library!\n";
  EXPECT_TRUE(sawRayGun);
}

TEST(GameplayEquipment, LoadoutSlotIndicesAndSorting) {
  Catalogue catalogue;
  BoxLog boxes;
  const Array<sFixedHashedString<32>> list =
      List({"Flashbang", "Rifle", "Flashbang", "Zoom Scope", "Ray Gun", "Vest"});
  int32_t slots[kInventorySlotCount];
  GetLoadoutSlotIndices(list, slots);
  const int32_t expected[kInventorySlotCount] = {8, 1, 9, 2, 0, 7, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < kInventorySlotCount; ++i) EXPECT_EQ(slots[i], expected[i]) << i;

  sFixedHashedString<32> bySlot[kInventorySlotCount];
  bySlot[12].Set("kept");
  SortLoadoutBySlot(list, bySlot);
  EXPECT_STREQ(bySlot[1].name, "Rifle");
  EXPECT_EQ(bySlot[1].hash, Utils::HashString("Rifle"));
  EXPECT_STREQ(bySlot[2].name, "Zoom Scope");
  EXPECT_STREQ(bySlot[7].name, "Vest");
  EXPECT_STREQ(bySlot[8].name, "Flashbang");
  EXPECT_STREQ(bySlot[9].name, "Flashbang");
  EXPECT_STREQ(bySlot[12].name, "kept");  // no entry maps there
  EXPECT_EQ(bySlot[3].hash, 0u);
}

TEST(GameplayEquipment, SlotNames) {
  EXPECT_STREQ(GetInventorySlotName(0), "INVALID_INVENTORY_ENUM");
  EXPECT_STREQ(GetInventorySlotName(1), "PrimaryWeapon");
  EXPECT_STREQ(GetInventorySlotName(6), "SecondaryWeaponAmmo");
  EXPECT_STREQ(GetInventorySlotName(12), "SupportGear3");
  EXPECT_STREQ(GetInventorySlotName(13), "INVALID_INVENTORY_ENUM");
  EXPECT_STREQ(GetInventorySlotName(-1), "INVALID_INVENTORY_ENUM");
}

// ------------------------------------------------------------ fallbacks and modifiers

TEST(GameplayEquipment, FallbackAmmunitionAndScope) {
  Catalogue catalogue;
  BoxLog boxes;
  const EqpAmmo_Template* ammo = EqpAmmo_Template::FindByName(sHashedString("Rifle Ammo"));
  ASSERT_NE(ammo, nullptr);
  EXPECT_FLOAT_EQ(ammo->roundsPerSecond, 10.0f);

  // A missing name, and a name of another kind, give the shared empty records.
  const EqpAmmo_Template* missing = EqpAmmo_Template::FindByName(sHashedString("Gone"));
  EXPECT_EQ(EqpAmmo_Template::FindByName(sHashedString("Rifle")), missing);
  EXPECT_EQ(EqpAmmo_Template::FindByName(sHashedString()), missing);
  for (const EqpAmmo_Template* a : {missing}) {
    EXPECT_EQ(a->roundsPerSecond, 0.0f);
    EXPECT_EQ(a->audibleSoundRadius, 0.0f);
    EXPECT_EQ(a->physicsImpactForce, 0.0f);
    EXPECT_EQ(a->damageType, 0);
    EXPECT_FALSE(a->silenced || a->overpenetrates);
    for (const sDamageCurve* c : {&a->damage, &a->criticalChancePercent, &a->armorPenetration}) {
      EXPECT_EQ(c->startDist, 0.0f);
      EXPECT_EQ(c->endDist, 0.0f);
      EXPECT_EQ(c->start, 0.0f);
      EXPECT_EQ(c->end, 0.0f);
    }
    EXPECT_EQ(a->Count(), 0);
  }

  const EqpScope_Template* scope = EqpScope_Template::FindByName(sHashedString("Zoom Scope"));
  ASSERT_NE(scope, nullptr);
  EXPECT_EQ(scope->modifiers.Count(), 3);
  const EqpScope_Template* noScope = EqpScope_Template::FindByName(sHashedString("Vest"));
  EXPECT_NE(noScope, scope);
  EXPECT_EQ(noScope->modifiers.Count(), 0);
  EXPECT_EQ(noScope->scopeRenderObject, nullptr);
  EXPECT_EQ(EqpScope_Template::FindByName(sHashedString("Gone")), noScope);
  EXPECT_TRUE(boxes.texts.empty());  // a missing name is no error here
}

TEST(GameplayEquipment, ScopeModifiers) {
  Catalogue catalogue;
  const EqpScope_Template* scope = EqpScope_Template::FindByName(sHashedString("Zoom Scope"));
  // Both range ends are inclusive; the first match in file order wins.
  struct Case {
    float distance;
    float accuracyAdd;
  };
  for (const Case& c : {Case{0.0f, 5.0f}, Case{10.0f, 5.0f}, Case{20.0f, 5.0f}, Case{20.5f, 9.0f},
                        Case{60.0f, 9.0f}, Case{60.5f, 0.0f}, Case{-1.0f, 0.0f}}) {
    const AbilityModifier* m = Equipment_Template::GetAttackTypeModifier(scope, c.distance);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, AbilityModifier::KIND_ATTACK_TYPE);
    EXPECT_FLOAT_EQ(m->GetValue("accuracyAdd", 0.0f), c.accuracyAdd) << c.distance;
  }
  const AbilityModifier* equipment = Equipment_Template::GetEquipmentModifier(scope);
  EXPECT_EQ(equipment->kind, AbilityModifier::KIND_EQUIPMENT);
  EXPECT_FLOAT_EQ(equipment->GetValue("changeInTime", 0.0f), 0.1f);

  // No scope: the empty records, the same each time.
  const AbilityModifier* empty = Equipment_Template::GetAttackTypeModifier(nullptr, 10.0f);
  EXPECT_EQ(empty, Equipment_Template::GetAttackTypeModifier(nullptr, 99.0f));
  EXPECT_EQ(empty->Count(), 0);
  EXPECT_EQ(empty->kind, 0);
  EXPECT_EQ(empty->minRange, 0.0f);
  EXPECT_EQ(empty->maxRange, 0.0f);
  const AbilityModifier* emptyEquipment = Equipment_Template::GetEquipmentModifier(nullptr);
  EXPECT_EQ(emptyEquipment->Count(), 0);
  EXPECT_EQ(Equipment_Template::GetEquipmentModifier(EqpScope_Template::FindByName(sHashedString())),
            emptyEquipment);
}

// ------------------------------------------------------------ accuracy and spread

TEST(GameplayEquipment, AccuracyAtDistanceTable) {
  Catalogue catalogue;
  const Equipment_Template* rifle = catalogue.lib.GetEquipment("Rifle");
  ASSERT_NE(rifle, nullptr);
  // accuracyStart 80.9 and accuracyEnd 20.7 count as 80 and 20.
  struct Case {
    float distance;
    int32_t bonus;
    float expected;
  };
  for (const Case& c :
       {Case{5.0f, 0, 80.0f}, Case{10.0f, 0, 80.0f}, Case{20.0f, 0, 50.0f}, Case{30.0f, 0, 20.0f},
        Case{40.0f, 0, 20.0f}, Case{20.0f, 7, 57.0f}, Case{-5.0f, -3, 77.0f}})
    EXPECT_FLOAT_EQ(rifle->GetAccuracyAtDistance(c.bonus, c.distance), c.expected) << c.distance;

  // Equal distances: before the switch the start value, from it on the end value.
  Catalogue other(R"(<Equipment><Firearm name="Step" inventoryBinding="PrimaryWeapon">
      <ModifiableParams accuracyStart="90" accuracyEnd="40" accuracyStartDist="15" accuracyEndDist="15"/>
      <AttackTypes><AttackType name="A" rangeMeters="10"/></AttackTypes></Firearm></Equipment>)");
  const Equipment_Template* step = other.lib.GetEquipment("Step");
  ASSERT_NE(step, nullptr);
  EXPECT_FLOAT_EQ(step->GetAccuracyAtDistance(0, 14.9f), 90.0f);
  EXPECT_FLOAT_EQ(step->GetAccuracyAtDistance(0, 15.0f), 40.0f);
  EXPECT_FLOAT_EQ(step->GetAccuracyAtDistance(0, 100.0f), 40.0f);
  // A distance that is no number counts as the far end.
  EXPECT_FLOAT_EQ(step->GetAccuracyAtDistance(0, std::nanf("")), 40.0f);
}

TEST(GameplayEquipment, ShotSpreadTable) {
  struct Case {
    Vector3 direction;
    float size, accuracy;
    float spread;
    Vector3 axis;
  };
  const float s = std::sqrt(0.5f);
  const Case cases[] = {
      {{0, 0, 1}, 2.0f, 5.0f, 20.0f, {-1, 0, 0}},  // accuracy below 10 counts as 10
      {{1, 0, 0}, 2.0f, 50.0f, 4.0f, {0, 0, 1}},
      {{s, 0, s}, 1.0f, 200000.0f, 100.0f / 99999.0f, {-s, 0, s}},
      {{0, 0.6f, 0.8f}, 1.0f, 10.0f, 10.0f, {-1, 0, 0}},  // a slope: the axis stays level
      {{0, 1, 0}, 1.0f, 20.0f, 5.0f, {0, 0, 0}},          // vertical: no axis
      {{0, 0, 1}, 1.0f, std::nanf(""), 10.0f, {-1, 0, 0}},
  };
  for (const Case& c : cases) {
    Vector3 axis(9, 9, 9);
    float spread = -1.0f;
    GetShotSpread(c.direction, c.size, c.accuracy, axis, spread);
    EXPECT_FLOAT_EQ(spread, c.spread) << c.accuracy;
    EXPECT_NEAR(axis.x, c.axis.x, 1e-6f);
    EXPECT_NEAR(axis.y, c.axis.y, 1e-6f);
    EXPECT_NEAR(axis.z, c.axis.z, 1e-6f);
  }
}

// ------------------------------------------------------------ innate abilities

TEST(GameplayInnateAbility, ValueByRankAndPercent) {
  Catalogue catalogue;
  Array<sTrooperAbility> abilities;
  sTrooperAbility unknown;
  unknown.name.Set("Lucky");  // not in the catalogue: skipped
  unknown.percent = 90;
  abilities.Add(unknown);
  sTrooperAbility marksman;
  marksman.name.Set("Marksman");  // accuracyAdd 10 to 30
  abilities.Add(marksman);
  sTrooperAbility steady;
  steady.name.Set("Steady");  // also accuracyAdd, but later
  abilities.Add(steady);

  struct Case {
    std::vector<int> ranks;
    int32_t xp;
    uint32_t percent;
    float expected;
  };
  const std::vector<int> five = {0, 100, 300, 600, 1000};
  // clang-format off
  const Case cases[] = {
      {five, 0, 0, 10.0f},        // rank 0
      {five, 99, 0, 10.0f},
      {five, 300, 25, 25.0f},     // rank 2: t = 2 / 4 + 0.25 = 0.75
      {five, 599, 25, 25.0f},
      {five, 1000, 0, 30.0f},     // the last rank: t = 1
      {five, 5000, 200, 30.0f},   // t is at most 1
      {five, -50, 10, 12.0f},     // below the first rank: rank 0
      {{0}, 0, 0, 30.0f},         // one rank: t = 1 whatever the percent
      {{0}, 999, 50, 30.0f},
      {{}, 0, 0, 30.0f},          // no table: as one rank, no division by zero
      {{50, 100}, 10, 0, 10.0f},  // the first rank already needs more: rank 0
  };
  // clang-format on
  for (const Case& c : cases) {
    Catalogue::SetRanks(c.ranks);
    abilities[1].percent = c.percent;
    EXPECT_FLOAT_EQ(Gameplay_GetInnateAbilityValue("accuracyAdd", abilities, c.xp), c.expected)
        << c.ranks.size() << " ranks, xp " << c.xp;
  }
  Catalogue::SetRanks(five);
  EXPECT_FLOAT_EQ(Gameplay_GetInnateAbilityValue("critChanceAdd", abilities, 1000), 5.0f);
  EXPECT_EQ(Gameplay_GetInnateAbilityValue("reloadTime", abilities, 1000), 0.0f);
  EXPECT_EQ(Gameplay_GetInnateAbilityValue(nullptr, abilities, 1000), 0.0f);
}

// ------------------------------------------------------------ field of view, templates

TEST(GameplayQueries, FieldOfViewWithEquipment) {
  Catalogue catalogue;
  const auto* trooper = dynamic_cast<const Human_Template*>(catalogue.lib.GetEntity("Trooper"));
  ASSERT_NE(trooper, nullptr);
  const sFOVParams bare = Gameplay_GetFOVParams(trooper, nullptr);
  EXPECT_FLOAT_EQ(bare.degrees, 120.0f);
  EXPECT_FLOAT_EQ(bare.distanceMeters, 20.0f);
  EXPECT_FLOAT_EQ(bare.eyeRadiusMeters, 0.5f);
  // The rifle names degrees and range but no radius.
  const sFOVParams aimed = Gameplay_GetFOVParams(trooper, catalogue.lib.GetEquipment("Rifle"));
  EXPECT_FLOAT_EQ(aimed.degrees, 60.0f);
  EXPECT_FLOAT_EQ(aimed.distanceMeters, 25.0f);
  EXPECT_FLOAT_EQ(aimed.eyeRadiusMeters, 0.5f);
  const sFOVParams vest = Gameplay_GetFOVParams(trooper, catalogue.lib.GetEquipment("Vest"));
  EXPECT_FLOAT_EQ(vest.degrees, 120.0f);
}

TEST(GameplayQueries, FindHumanTemplateByUnitAndClass) {
  Catalogue catalogue;
  auto names = [](const char* unit, const char* cls) {
    sFixedHashedString<32> u, c;
    u.Set(unit);
    c.Set(cls);
    const Human_Template* t = g_ObjectLibrary->FindHumanTemplate(u, c);
    return std::string(t ? t->name.text : "-");
  };
  // Two templates share unit and class: the one read first, every time.
  EXPECT_EQ(names("Blue Team", "Assaulter"), "Trooper");
  EXPECT_EQ(names("Blue Team", "Breacher"), "Breacher");
  EXPECT_EQ(names("Red Team", "Assaulter"), "Suspect");
  EXPECT_EQ(names("Red Team", "Breacher"), "-");
  EXPECT_EQ(names("", ""), "-");  // the non-human templates have no unit but are never taken
}

TEST(GameplaySniperSway, KnownValuesAtSegmentEdges) {
  // Reference keys worked out apart in unsigned 32-bit arithmetic.
  const struct {
    uint32_t time;
    float amplitude, x, z;
  } cases[] = {
      {4000, 1.0f, -0.85151863f, 0.13771725f},  // u = -1, e = 0: the "from" key of segment 5
      {4800, 2.0f, 0.39202452f, -0.70411086f},  // the next segment starts at the previous "to"
      {0, 1.0f, -0.25752604f, -0.78721929f},    // segment 0 reads key -1 modulo 2^32
      {4000, 0.0f, 0.0f, 0.0f},                 // no amplitude, no sway
  };
  for (const auto& c : cases) {
    Vector3 p(0.0f, 1.47f, 0.0f);
    AddSniperAimSway(c.time, c.amplitude, p);
    EXPECT_NEAR(p.x, c.x, 1e-6f) << c.time;
    EXPECT_NEAR(p.z, c.z, 1e-6f) << c.time;
    EXPECT_FLOAT_EQ(p.y, 1.47f);
  }
  // Near the end of a segment the ease reaches its "to" key (continuity).
  Vector3 end, next;
  AddSniperAimSway(4799, 1.0f, end);
  AddSniperAimSway(4800, 1.0f, next);
  EXPECT_NEAR(end.x, next.x, 0.01f);
  EXPECT_NEAR(end.z, next.z, 0.01f);
}
