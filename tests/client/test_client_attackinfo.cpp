// The attack-info figures of a firearm at one distance: attack band, aim
// time, the ammunition's curves with the armour-penetration rule of the
// shots, scope and innate-ability modifiers, bad curves and bands.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "client/gui/screens/gamegui.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/loadout.h"
#include "common/objectlibrary/objectlibrary.h"
#include <tinyxml2.h>

namespace {
// Bands: "AI Near" to 10 m, "AI Far" from 10 m to 40 m, "AI Ghost" (not
// defined) to 60 m, nothing beyond.
const char* kAttackTypes = R"(<FirearmAttackTypes>
  <AttackType name="AI Near">
    <ModifiableParams minAimTime="100" maxAimTime="300" accuracyAdd="2.7" critChanceAdd="1.5"/>
  </AttackType>
  <AttackType name="AI Far">
    <ModifiableParams minAimTime="500" maxAimTime="1500" roundsPerSecondOverride="3"/>
  </AttackType>
</FirearmAttackTypes>)";
const char* kEquipment = R"(<Equipment>
  <Firearm name="AI Rifle" inventoryBinding="PrimaryWeapon">
    <ModifiableParams accuracyStart="90" accuracyEnd="50" accuracyStartDist="0" accuracyEndDist="40"
                      readyTime="150.9" changeInTime="600" reloadTime="2200"/>
    <AttackTypes>
      <AttackType name="AI Near" rangeMeters="10"/>
      <AttackType name="AI Far" rangeMeters="40"/>
      <AttackType name="AI Ghost" rangeMeters="60"/>
    </AttackTypes>
    <AmmoTypes><Ammo name="AI Ball"/></AmmoTypes>
    <ScopeTypes><Scope name="AI Scope"/></ScopeTypes>
  </Firearm>
  <Ammo name="AI Ball" inventoryBinding="PrimaryWeaponAmmo">
    <Params roundsPerSecond="12">
      <Damage startDist="10" endDist="30" start="40" end="20"/>
      <CriticalChancePercent startDist="0" endDist="40" start="15" end="5"/>
      <ArmorPenetration startDist="0" endDist="100" start="10" end="30"/>
    </Params>
  </Ammo>
  <Ammo name="AI Flat" inventoryBinding="PrimaryWeaponAmmo">
    <Params roundsPerSecond="8">
      <Damage startDist="20" endDist="20" start="40" end="20"/>
      <CriticalChancePercent startDist="20" endDist="20" start="15" end="5"/>
      <ArmorPenetration startDist="20" endDist="20" start="2" end="6"/>
    </Params>
  </Ammo>
  <Scope name="AI Scope" inventoryBinding="PrimaryWeaponScope">
    <Params>
      <AttackTypeModifier target="AI Far" minRange="0" maxRange="40">
        <AddTo minAimTime="-100" maxAimTime="-300" accuracyAdd="8.9" critChanceAdd="0.5"/>
      </AttackTypeModifier>
      <EquipmentModifier target="AI Scope" minRange="0" maxRange="150">
        <AddTo readyTime="50" changeInTime="100" reloadTime="-200"/>
      </EquipmentModifier>
    </Params>
  </Scope>
</Equipment>)";
const char* kAbilities = R"(<InnateAbilities>
  <InnateAbility name="AI Sharp">
    <Modifier target="accuracyAdd" rangeStart="0" rangeEnd="6"/>
    <Modifier target="minAimTime" rangeStart="0" rangeEnd="-50"/>
  </InnateAbility>
</InnateAbilities>)";

class AttackInfo : public testing::Test {
 protected:
  void SetUp() override {
    saved = g_ObjectLibrary;
    g_ObjectLibrary = library.get();
    for (const char* text : {kAttackTypes, kEquipment, kAbilities}) {
      tinyxml2::XMLDocument doc;
      ASSERT_EQ(doc.Parse(text), tinyxml2::XML_SUCCESS);
      library->MergeDocument(doc, "test.xml");
    }
    rifle = static_cast<const EqpFirearm_Template*>(library->GetEquipment("AI Rifle"));
    ASSERT_NE(rifle, nullptr);
    ball = library->GetEquipment("AI Ball");
    flat = library->GetEquipment("AI Flat");
    scope = library->GetEquipment("AI Scope");
    ASSERT_TRUE(ball && flat && scope);
  }
  void TearDown() override { g_ObjectLibrary = saved; }
  bool Compute(float d, GameGUI::sAttackInfo& out, const Equipment_Template* s = nullptr,
               const Equipment_Template* ammo = nullptr) {
    return GameGUI::ComputeAttackInfo(rifle, s, ammo ? ammo : ball, abilities, 0, d, out);
  }

  std::unique_ptr<ObjectLibrary> library = std::make_unique<ObjectLibrary>();
  ObjectLibrary* saved = nullptr;
  const EqpFirearm_Template* rifle = nullptr;
  const Equipment_Template *ball = nullptr, *flat = nullptr, *scope = nullptr;
  Array<sTrooperAbility> abilities;
};
}  // namespace

TEST(AttackInfoRules, AimTimeRunsOverTheBandFromItsStartToItsEnd) {
  // A band from 10 m to 40 m with aim times 500 to 1500: below the start
  // counts as the start, beyond the end as the end.
  struct Case {
    float d, t;
    int32_t aim;
  } const kCases[] = {{5.0f, 0.25f, 750}, {20.0f, 0.5f, 1000}, {60.0f, 1.0f, 1500}, {40.0f, 1.0f, 1500}};
  for (const Case& c : kCases) {
    const float t = GameGUI_AttackInfoAimFraction(c.d, 10.0f, 40.0f);
    EXPECT_FLOAT_EQ(t, c.t) << c.d;
    EXPECT_EQ(int32_t((1500.0f - 500.0f) * t + 500.0f), c.aim) << c.d;
  }
  // A band that ends at 0 m divides by nothing.
  EXPECT_FLOAT_EQ(GameGUI_AttackInfoAimFraction(0.0f, 0.0f, 0.0f), 1.0f);
}

TEST_F(AttackInfo, FiguresAtADistanceFollowTheBandTheCurvesAndTheModifiers) {
  struct Case {
    float d;
    const char* type;
    int32_t aim;
    float accuracyBase, accuracyMod, crit, damage;
    int32_t ap;
    float rpsOverride;
  } const kCases[] = {
      // Near band: aim from 100 at 0 m; the attack type's 2.7 accuracy counts as 2.
      {0.0f, "AI Near", 100, 90.0f, 2.0f, 15.0f + 1.5f, 40.0f, 10, 0.0f},
      {10.0f, "AI Near", 300, 80.0f, 2.0f, 12.5f + 1.5f, 40.0f, 10, 0.0f},
      // Far band (10 to 40 m): aim 1000 half way, the override of the type.
      {20.0f, "AI Far", 1000, 70.0f, 0.0f, 10.0f, 30.0f, 10, 3.0f},
      {40.0f, "AI Far", 1500, 50.0f, 0.0f, 5.0f, 20.0f, 10, 3.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.d);
    GameGUI::sAttackInfo info;
    ASSERT_TRUE(Compute(c.d, info));
    EXPECT_STREQ(info.attackType->name.GetText(), c.type);
    EXPECT_EQ(info.aimTime, c.aim);
    EXPECT_FLOAT_EQ(info.accuracyBase, c.accuracyBase);
    EXPECT_FLOAT_EQ(info.accuracyMod, c.accuracyMod);
    EXPECT_FLOAT_EQ(info.critBase + info.critMod, c.crit);
    EXPECT_FLOAT_EQ(info.damageBase, c.damage);
    EXPECT_EQ(info.damageMod, 0.0f);
    EXPECT_EQ(info.apBase, c.ap);
    EXPECT_EQ(info.apMod, 0);
    EXPECT_FLOAT_EQ(info.rps, 12.0f);
    EXPECT_FLOAT_EQ(info.rpsOverride, c.rpsOverride);
    EXPECT_EQ(info.readyTimeBase, 150);  // truncated
    EXPECT_EQ(info.readyTimeMod, 0);
  }
  // The scope in the far band: aim limits 400 to 1200, its 8.9 accuracy as
  // 8, its crit as it is, and its handling changes.
  GameGUI::sAttackInfo info;
  ASSERT_TRUE(Compute(20.0f, info, scope));
  EXPECT_EQ(info.minAimTimeMod, -100);
  EXPECT_EQ(info.maxAimTimeMod, -300);
  EXPECT_EQ(info.aimTime, 800);
  EXPECT_FLOAT_EQ(info.accuracyMod, 8.0f);
  EXPECT_FLOAT_EQ(info.critMod, 0.5f);
  EXPECT_EQ(info.readyTimeMod, 50);
  EXPECT_EQ(info.changeInTimeBase + info.changeInTimeMod, 700);
  EXPECT_EQ(info.reloadTimeBase + info.reloadTimeMod, 2000);
  // An innate ability adds to the accuracy and the aim time (at 100 percent its full value).
  sTrooperAbility sharp;
  sharp.name.Set("AI Sharp");
  sharp.percent = 100;
  abilities.Add(sharp);
  ASSERT_TRUE(Compute(20.0f, info, scope));
  EXPECT_FLOAT_EQ(info.accuracyMod, 14.0f);
  EXPECT_EQ(info.minAimTimeMod, -150);
}

TEST_F(AttackInfo, ArmourPenetrationFollowsTheShotsRuleNotTheInterpolation) {
  // 0 to 100 m, 10 to 30: the slope is not offset and the start is a floor.
  struct Case {
    float d;
    int32_t ap;
  } const kCases[] = {{50.0f, 10}, {100.0f, 20}, {200.0f, 30}, {0.0f, 10}, {75.0f, 15}};
  // A band to 300 m so every distance has an attack type.
  EqpFirearm_Template& rifleRw = const_cast<EqpFirearm_Template&>(*rifle);
  rifleRw.attackRanges[2].attackType.Set("AI Far", false);
  rifleRw.attackRanges[2].rangeMeters = 300.0f;
  for (const Case& c : kCases) {
    GameGUI::sAttackInfo info;
    ASSERT_TRUE(Compute(c.d, info)) << c.d;
    EXPECT_EQ(info.apBase, c.ap) << c.d;
  }
}

TEST_F(AttackInfo, CurvesWithEqualDistancesAndMissingBandsNeverDivideByZero) {
  // startDist = endDist = 20: the start value before, the end value from there on.
  struct Case {
    float d, crit, damage;
    int32_t ap;
  } const kCases[] = {
      {0.0f, 15.0f, 40.0f, 6}, {10.0f, 15.0f, 40.0f, 6}, {20.0f, 5.0f, 20.0f, 6}, {30.0f, 5.0f, 20.0f, 6}};
  for (const Case& c : kCases) {
    GameGUI::sAttackInfo info;
    ASSERT_TRUE(Compute(c.d, info, nullptr, flat)) << c.d;
    EXPECT_TRUE(std::isfinite(info.critBase) && std::isfinite(info.damageBase)) << c.d;
    EXPECT_FLOAT_EQ(info.critBase, c.crit) << c.d;
    EXPECT_FLOAT_EQ(info.damageBase, c.damage) << c.d;
    EXPECT_EQ(info.apBase, c.ap) << c.d;
  }
  // A band whose attack type is not defined, and a distance beyond every
  // band: false, the record untouched.
  GameGUI::sAttackInfo info;
  info.aimTime = -7;
  EXPECT_FALSE(Compute(50.0f, info));
  EXPECT_FALSE(Compute(61.0f, info));
  EXPECT_EQ(info.aimTime, -7);
  EXPECT_EQ(info.attackType, nullptr);
}
