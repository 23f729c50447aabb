// Equipment definitions: type names and classes, the base and derived
// readers, named parameters, scope modifiers, firearms, projectiles.
#include "template_dump.h"

#include "common/entitytemplates/entitytemplate.h"
#include "common/equipmenttemplates/equipmenttemplates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <typeinfo>

using namespace tmpltest;

namespace {
// Makes the template of the element's tag and reads the element.
std::unique_ptr<Equipment_Template> LoadEquipment(const std::string& xml) {
  // The document lives only as long as this call, while the tests read names and paths from the
  // template afterwards. The templates therefore have to keep their own copies of the strings and
  // must not point into the XML.
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* e = Parse(doc, xml);
  if (!e) return nullptr;
  // The tag name picks the class, just as it would in a data file. A tag that is no equipment type
  // gives a null pointer, which the caller has to check before use.
  std::unique_ptr<Equipment_Template> t(Equipment_Template::CreateByTypeName(e->Name()));
  if (t) t->LoadXML(e);
  return t;
}

// Gives a view of the template as T, or null if it is of another class. Ownership stays with the
// unique_ptr, so the result must not outlive it.
template <typename T>
T* As(const std::unique_ptr<Equipment_Template>& t) {
  return dynamic_cast<T*>(t.get());
}
}  // namespace

TEST(EquipmentTemplates, TypeNamesMakeTheirClasses) {
  // Ties together name, type number and class. The reference to type_info is fine to keep in a
  // table because such objects live until the program ends.
  struct Case {
    const char* name;
    int32_t type;
    const std::type_info& cls;
  };
  const Case cases[] = {
      {"Firearm", 0, typeid(EqpFirearm_Template)},
      {"Armor", 1, typeid(EqpArmor_Template)},
      {"Shield", 2, typeid(EqpShield_Template)},
      {"Grenade", 3, typeid(EqpGrenade_Template)},
      {"SpyCamera", 4, typeid(Equipment_Template)},
      {"ExplosiveCharge", 5, typeid(EqpExplosiveCharge_Template)},
      {"Lockpick", 6, typeid(Equipment_Template)},
      {"LockpickMachine", 7, typeid(Equipment_Template)},
      {"Crowbar", 8, typeid(Equipment_Template)},
      {"DynamicHammer", 9, typeid(Equipment_Template)},
      {"BoltCutter", 10, typeid(Equipment_Template)},
      {"BreachingKit", 11, typeid(Equipment_Template)},
      {"SuicideBomb", 12, typeid(EqpGrenade_Template)},
      {"Ammo", 13, typeid(EqpAmmo_Template)},
      {"Scope", 14, typeid(EqpScope_Template)},
  };
  BoxRecorder boxes;
  // Runs the mapping both ways: the name makes a template carrying the number, and the number
  // leads back to the name. Several names share a class, as the seven plain Equipment_Template
  // rows do, so the type number has to come from the name and cannot be derived from the class.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Equipment_Template> t(Equipment_Template::CreateByTypeName(c.name));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type, c.type);
    // typeid on the dereferenced object yields its dynamic class. Applied to the pointer, it would
    // give the same answer in every row.
    EXPECT_TRUE(typeid(*t) == c.cls) << typeid(*t).name();
    EXPECT_STREQ(EquipmentType_GetName(c.type), c.name);
  }
  EXPECT_TRUE(boxes.texts.empty());
  // Numbers just outside 0..14 on either side give the placeholder name. That placeholder is not a
  // type name itself, as the list of bad names below shows.
  EXPECT_STREQ(EquipmentType_GetName(15), "NUM_VALUES");
  EXPECT_STREQ(EquipmentType_GetName(-1), "NUM_VALUES");

  // Names compare case-sensitively; an unknown one is broken data.
  LogCapture log;
  // Every refused name raises exactly one box, so four names here and the null after them make
  // five, and texts[4] belongs to the null name.
  for (const char* bad : {"crowbar", "NUM_VALUES", "", "Firearm "}) {
    EXPECT_EQ(Equipment_Template::CreateByTypeName(bad), nullptr) << bad;
  }
  EXPECT_EQ(Equipment_Template::CreateByTypeName(nullptr), nullptr);
  ASSERT_EQ(boxes.texts.size(), 5u);
  EXPECT_EQ(boxes.texts[0], "[Error] Unknown equipment type crowbar\n");
  EXPECT_NE(boxes.captions[0].find("equipmenttemplates"), std::string::npos) << boxes.captions[0];
  EXPECT_EQ(boxes.texts[4], "[Error] Unknown equipment type \n");
  EXPECT_NE(log.Text().find("[Error] Unknown equipment type crowbar\n"), std::string::npos);
}

// The counter is shared by the whole program and earlier tests have already moved it on, so ids
// are compared relative to the first one. Peeking must not use up a number, or "first" would not
// match the id of a.
TEST(EquipmentTemplates, TemplateIdsComeFromOneCounter) {
  const int32_t first = Equipment_Template::PeekNextTemplateId();
  std::unique_ptr<Equipment_Template> a(Equipment_Template::CreateByTypeName("Firearm"));
  // Built directly, without CreateByTypeName, and still numbered in sequence. The id is therefore
  // given during construction and not by the factory.
  std::unique_ptr<Equipment_Template> b(new EqpAmmo_Template());
  std::unique_ptr<Equipment_Template> c(Equipment_Template::CreateByTypeName("Lockpick"));
  EXPECT_EQ(a->templateId, first);
  EXPECT_EQ(b->templateId, first + 1);
  EXPECT_EQ(c->templateId, first + 2);
  EXPECT_EQ(Equipment_Template::PeekNextTemplateId(), first + 3);
}

// Covers the attributes and children that all equipment has in common, using a type without a
// reader class of its own. Three loads are compared: a full element, a sparse one read into the
// same template, and an empty one into a fresh template.
TEST(EquipmentTemplates, BaseReaderReadsEveryField) {
  auto t = LoadEquipment(R"(
    <Lockpick name="Pick Set" inventoryBinding="SupportGear" category="tool" quantity="3"
              tooltip="tt_pick" description="desc_pick" img="data/textures/ui/pick.dds" movie="data/movies/pick.ogv"
              animationSet="pick_anim" unlockCost="250" crouchOnUse="true" soundUse="pick_use">
      <ModifiableParams useTime="4.5" noise="nope"/>
      <MobilityModifiers moveSpeedModifierPercent="-10" turnSpeedModifierPercent="5"/>
      <ClassBinding name="Breacher"/>
      <ClassBinding name="Assaulter"/>
      <RenderObject3D model="data/models/equipment/pick.cvm"/>
    </Lockpick>)");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->type, EQUIPMENT_LOCKPICK);
  EXPECT_STREQ(t->GetName(), "Pick Set");
  // Names are kept as text and hash together. The hash has to be the one Utils::HashString
  // computes, because other code may look the name up by it.
  EXPECT_EQ(t->name.hash, Utils::HashString("Pick Set"));
  EXPECT_STREQ(t->inventoryBinding, "SupportGear");
  EXPECT_STREQ(t->category, "tool");
  EXPECT_EQ(t->quantity, 3u);
  EXPECT_STREQ(t->tooltip, "tt_pick");
  EXPECT_STREQ(t->description, "desc_pick");
  EXPECT_STREQ(t->img, "data/textures/ui/pick.dds");
  EXPECT_STREQ(t->movie, "data/movies/pick.ogv");
  EXPECT_EQ(t->animationSet.hash, Utils::HashString("pick_anim"));
  EXPECT_EQ(t->unlockCost, 250u);
  EXPECT_TRUE(t->crouchOnUse);
  EXPECT_EQ(t->soundUse.hash, Utils::HashString("pick_use"));
  EXPECT_EQ(t->moveSpeedModifierPercent, -10);
  EXPECT_EQ(t->turnSpeedModifierPercent, 5);
  // Repeated children are collected in document order.
  ASSERT_EQ(t->classBindings.Count(), 2);
  EXPECT_STREQ(t->classBindings[0].GetText(), "Breacher");
  EXPECT_STREQ(t->classBindings[1].GetText(), "Assaulter");
  ASSERT_NE(t->renderObject3D, nullptr);
  EXPECT_STREQ(t->renderObject3D->model, "data/models/equipment/pick.cvm");
  // The XML does not mention this flag, so the value is a default for an equipment's render
  // object.
  EXPECT_TRUE(t->renderObject3D->coverFOVPreview);
  EXPECT_FLOAT_EQ(t->GetValue("useTime", -1.0f), 4.5f);
  EXPECT_FLOAT_EQ(t->GetValue("noise", -1.0f), -1.0f);  // no number: no entry, the reader's default
  EXPECT_TRUE(t->HasCategory("tool"));
  // Categories compare case-sensitively, like type names.
  EXPECT_FALSE(t->HasCategory("Tool"));
  EXPECT_FALSE(t->IsRifleOrShotgun());

  // Read into a used template: unlockCost and crouchOnUse go back to their
  // defaults when missing, everything else stays; parameters are appended.
  tinyxml2::XMLDocument doc;
  // Parse returns an element that belongs to doc, so doc has to stay alive while LoadXML reads it.
  t->LoadXML(Parse(doc, R"(<Lockpick><ModifiableParams useTime="9"/></Lockpick>)"));
  EXPECT_EQ(t->unlockCost, 0u);
  EXPECT_FALSE(t->crouchOnUse);
  EXPECT_STREQ(t->GetName(), "Pick Set");
  EXPECT_EQ(t->quantity, 3u);
  // One entry is left from the first load (useTime 4.5; "noise" made none) and one comes from the
  // second (useTime 9). Reading again does not clear the list, and because lookups stop at the
  // first match the old 4.5 still counts.
  EXPECT_EQ(t->Count(), 2);
  EXPECT_FLOAT_EQ(t->GetValue("useTime", -1.0f), 4.5f);  // the first entry wins

  // A fresh template: the constructor's defaults.
  auto empty = LoadEquipment("<Crowbar/>");
  // Text attributes never given stay null in the base class, so code that uses them has to check
  // first. HasCategory does so: it answers false below although category is null.
  EXPECT_EQ(empty->type, EQUIPMENT_CROWBAR);
  EXPECT_EQ(empty->name.hash, 0u);
  EXPECT_EQ(empty->inventoryBinding, nullptr);
  EXPECT_EQ(empty->category, nullptr);
  EXPECT_EQ(empty->renderObject3D, nullptr);
  EXPECT_FALSE(empty->HasCategory("tool"));
  EXPECT_EQ(empty->Count(), 0);
}

// Follows one over-long name through storing and lookup, then the rules for duplicates, missing
// entries and copies.
TEST(EquipmentTemplates, ParameterNamesAreCutAndTheFirstMatchWins) {
  const std::string name40 = "accuracyAddWhileMovingSlowlyInsideRoomsX";
  ASSERT_EQ(name40.size(), 40u);
  auto t = LoadEquipment("<Crowbar><ModifiableParams " + name40 + R"(="7" a="1" b="2.5" c="x3"/></Crowbar>)");
  ASSERT_EQ(t->Count(), 3);  // "x3" is no number: no entry
  // Only the first 31 of the 40 characters are kept, and the hash is taken over the cut name, not
  // the full one.
  EXPECT_EQ(std::string(t->params[0].name), name40.substr(0, 31));
  EXPECT_EQ(t->params[0].hash, Utils::HashString(name40.substr(0, 31).c_str()));
  // GetValue does not cut the name it is given, so the full 40 characters miss the stored entry
  // and the caller's default of -1 comes back. Asking with the 31 kept characters finds the 7.
  EXPECT_FLOAT_EQ(t->GetValue(name40.c_str(), -1.0f), -1.0f);
  EXPECT_FLOAT_EQ(t->GetValue(name40.substr(0, 31).c_str(), -1.0f), 7.0f);
  EXPECT_FLOAT_EQ(t->GetValue("c", -1.0f), -1.0f);
  EXPECT_FLOAT_EQ(t->GetValue(nullptr, -2.0f), -2.0f);
  EXPECT_FLOAT_EQ(t->GetValue("", -2.0f), -2.0f);

  // Add appends without looking for an existing entry. There are now four entries, two of them
  // named "a", and the earlier value 1 hides the 99.
  t->Add("a", 99.0f);
  EXPECT_FLOAT_EQ(t->GetValue("a", 0.0f), 1.0f);

  // Assign replaces the whole list instead of adding to it: "old" is gone afterwards and the count
  // is 4, not 5. Names, hashes and values come over in order, the hidden duplicate included.
  AbilityModifier copy;
  copy.Add("old", 1.0f);
  copy.Assign(*t);
  ASSERT_EQ(copy.Count(), 4);
  for (int32_t i = 0; i < copy.Count(); ++i) {
    EXPECT_STREQ(copy.params[i].name, t->params[i].name);
    EXPECT_EQ(copy.params[i].hash, t->params[i].hash);
    // An exact comparison is right here, since the value is copied and not computed again.
    EXPECT_EQ(copy.params[i].value, t->params[i].value);
  }
  EXPECT_FLOAT_EQ(copy.GetValue("old", -1.0f), -1.0f);
}

// Each of these classes reads its own values from a "Params" child on top of what the base reader
// takes from the element itself.
TEST(EquipmentTemplates, ArmorShieldChargeAndAmmoReadTheirParams) {
  auto armor = LoadEquipment(R"(
    <Armor name="Plate Carrier" inventoryBinding="Armor">
      <Params protectionInfoText="ui_plate">
        <ProtectionArc degrees="120" coveragePercent="90" piercingProtectionLevel="3"/>
        <ProtectionArc degrees="360" coveragePercent="40"/>
      </Params>
    </Armor>)");
  auto* a = As<EqpArmor_Template>(armor);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->protectionInfoText, "ui_plate");
  ASSERT_EQ(a->protectionArcs.Count(), 2);
  EXPECT_EQ(a->protectionArcs[0].degrees, 120);
  EXPECT_EQ(a->protectionArcs[0].coveragePercent, 90);
  EXPECT_EQ(a->protectionArcs[0].piercingProtectionLevel, 3);
  EXPECT_EQ(a->protectionArcs[1].degrees, 360);
  // The second arc has no piercingProtectionLevel, and a level left out reads as 0. It must not
  // carry over the 3 of the arc before it.
  EXPECT_EQ(a->protectionArcs[1].piercingProtectionLevel, 0);

  auto shield = LoadEquipment(R"(
    <Shield name="Ballistic Shield">
      <Params protectionInfoText="ui_shield">
        <ProtectionArc degrees="90" coveragePercent="100" piercingProtectionLevel="4"/>
        <Indicator_RenderObject name="shield_ind" texture="data/textures/ui/shield.dds" sizeX="2" sizeY="1"/>
      </Params>
    </Shield>)");
  auto* s = As<EqpShield_Template>(shield);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->type, EQUIPMENT_SHIELD);
  // Shields use the same arc list as armor and add the indicator object. The indicator child must
  // not be counted as an arc.
  EXPECT_EQ(s->protectionArcs.Count(), 1);
  ASSERT_NE(s->indicator, nullptr);
  EXPECT_STREQ(s->indicator->texture, "data/textures/ui/shield.dds");
  EXPECT_FLOAT_EQ(s->indicator->sizeX, 2.0f);

  auto charge = LoadEquipment(R"(
    <ExplosiveCharge name="Breaching Charge">
      <Params bodyTemplate="Breaching Charge Body" explosionSound="charge_boom">
        <FX particles="explosion" anim2D="blast" entity1="Debris Rubble" randRotation1="false" entity2="Crate Piece"/>
      </Params>
    </ExplosiveCharge>)");
  auto* c = As<EqpExplosiveCharge_Template>(charge);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->bodyTemplate.GetText(), "Breaching Charge Body");
  EXPECT_EQ(c->explosionSound.hash, Utils::HashString("charge_boom"));
  EXPECT_STREQ(c->fx.particles.GetText(), "explosion");
  EXPECT_STREQ(c->fx.anim2D.GetText(), "blast");
  // The attributes count from 1 and the array from 0, so entity2 is found in entities[1] and
  // randRotation1 in randRotation[0].
  ASSERT_EQ(c->fx.numEntities, 2);
  EXPECT_STREQ(c->fx.entities[1].GetText(), "Crate Piece");
  EXPECT_TRUE(c->fx.randRotation[0]);  // present, whatever its value
  // The flag is false because randRotation2 is absent. Leaving the attribute out is the way to
  // switch it off, since "false" written out still turns it on.
  EXPECT_FALSE(c->fx.randRotation[1]);

  auto ammo = LoadEquipment(R"(
    <Ammo name="556 FMJ">
      <Params roundsPerSecond="12.5" audibleSoundRadius="30" physicsImpactForce="2" damageType="1"
              silenced="true" overpenetrates="1">
        <Damage startDist="5" endDist="50" start="40" end="25"/>
        <ArmorPenetration start="2"/>
      </Params>
    </Ammo>)");
  auto* m = As<EqpAmmo_Template>(ammo);
  ASSERT_NE(m, nullptr);
  EXPECT_FLOAT_EQ(m->roundsPerSecond, 12.5f);
  EXPECT_FLOAT_EQ(m->audibleSoundRadius, 30.0f);
  EXPECT_FLOAT_EQ(m->physicsImpactForce, 2.0f);
  EXPECT_EQ(m->damageType, 1);
  // Unlike the rotation flags, these are real booleans whose value counts. Both "true" and "1" are
  // accepted.
  EXPECT_TRUE(m->silenced);
  EXPECT_TRUE(m->overpenetrates);
  EXPECT_FLOAT_EQ(m->damage.startDist, 5.0f);
  EXPECT_FLOAT_EQ(m->damage.endDist, 50.0f);
  EXPECT_FLOAT_EQ(m->damage.start, 40.0f);
  EXPECT_FLOAT_EQ(m->damage.end, 25.0f);
  // Missing values and curves keep the defaults 0/100/1/1.
  EXPECT_FLOAT_EQ(m->armorPenetration.start, 2.0f);
  // The ArmorPenetration element gives only its start, so the other values come from the defaults.
  // The critical chance curve has no element at all and shows the full default set.
  EXPECT_FLOAT_EQ(m->armorPenetration.endDist, 100.0f);
  EXPECT_FLOAT_EQ(m->armorPenetration.end, 1.0f);
  EXPECT_FLOAT_EQ(m->criticalChancePercent.startDist, 0.0f);
  EXPECT_FLOAT_EQ(m->criticalChancePercent.endDist, 100.0f);
  EXPECT_FLOAT_EQ(m->criticalChancePercent.start, 1.0f);
  EXPECT_FLOAT_EQ(m->criticalChancePercent.end, 1.0f);

  // Without "Params" a derived template keeps its defaults.
  auto bare = LoadEquipment(R"(<Ammo name="Bare"/>)");
  EXPECT_FLOAT_EQ(As<EqpAmmo_Template>(bare)->damage.endDist, 100.0f);
  EXPECT_FALSE(As<EqpAmmo_Template>(bare)->silenced);
}

// Debris entities are read as entity1, entity2 and so on until one is missing, so a gap hides
// everything after it. With entity1 and entity3 given, the count is 1 and "C" is never reached.
// The row with nine entities shows the upper limit of eight; the ninth is dropped.
TEST(EquipmentTemplates, FxDebrisListStopsAtTheFirstGap) {
  struct Case {
    const char* attributes;
    int32_t count;
  };
  const Case cases[] = {
      {R"(entity1="A" entity3="C")", 1},
      {R"(entity2="B")", 0},
      {R"(entity1="A" entity2="" entity3="C")", 1},
      {R"(entity1="1" entity2="2" entity3="3" entity4="4" entity5="5" entity6="6" entity7="7" entity8="8" entity9="9")",
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    tinyxml2::XMLDocument doc;
    sFXParams fx;
    // Every case also carries randRotation3. Its flag may be set only if the list reaches a third
    // entity, so a rotation attribute beyond the end of the list has no effect. In the nine-entity
    // row the count is 8 and the flag is set; in the gap rows it stays false.
    fx.LoadXML(Parse(doc, std::string("<FX ") + c.attributes + " randRotation3=\"0\"/>"));
    EXPECT_EQ(fx.numEntities, c.count);
    EXPECT_EQ(fx.randRotation[2], c.count >= 3);
  }
}

TEST(EquipmentTemplates, ScopeModifiers) {
  // Set up before the load, because the unknown tags raise their boxes while the XML is being
  // read.
  BoxRecorder boxes;
  auto scope = LoadEquipment(R"(
    <Scope name="Red Dot" inventoryBinding="PrimaryWeaponScope">
      <Params>
        <RenderObject3D model="data/models/equipment/red_dot.cvm"/>
        <AttackTypeModifier target="Rifle Aimed" minRange="0" maxRange="25">
          <AddTo accuracyAdd="10" critChanceAdd="2"/>
        </AttackTypeModifier>
        <EquipmentModifier target="M4 Carbine"/>
        <attackTypeModifier target="lower case"/>
        <Sight target="unknown"/>
        <EquipmentModifier minRange="5" maxRange="nope">
          <AddTo changeInTime="0.2"/>
        </EquipmentModifier>
      </Params>
    </Scope>)");
  auto* s = As<EqpScope_Template>(scope);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->scopeRenderObject, nullptr);
  EXPECT_STREQ(s->scopeRenderObject->model, "data/models/equipment/red_dot.cvm");
  EXPECT_TRUE(s->scopeRenderObject->coverFOVPreview);
  // A RenderObject3D inside "Params" is the scope's own model. The base field is filled only from
  // a child directly under the equipment element, as in the base reader's test.
  EXPECT_EQ(s->renderObject3D, nullptr);

  // Of the six children of "Params", one is the model, three become modifiers in document order,
  // and the two unknown tags are reported and skipped. Reading goes on after an unknown tag, since
  // the last modifier follows both of them.
  ASSERT_EQ(s->modifiers.Count(), 3);
  const AbilityModifier* m0 = s->modifiers[0];
  // The tag decides the kind: AttackTypeModifier aims at an attack type, EquipmentModifier at a
  // piece of equipment.
  EXPECT_EQ(m0->kind, AbilityModifier::KIND_ATTACK_TYPE);
  EXPECT_STREQ(m0->target.GetText(), "Rifle Aimed");
  EXPECT_FLOAT_EQ(m0->minRange, 0.0f);
  EXPECT_FLOAT_EQ(m0->maxRange, 25.0f);
  // A modifier's values come from its "AddTo" child and are read with the same GetValue as the
  // parameters of an equipment.
  EXPECT_FLOAT_EQ(m0->GetValue("accuracyAdd", 0.0f), 10.0f);
  EXPECT_FLOAT_EQ(m0->GetValue("critChanceAdd", 0.0f), 2.0f);
  // Without "AddTo": an empty list.
  EXPECT_EQ(s->modifiers[1]->kind, AbilityModifier::KIND_EQUIPMENT);
  EXPECT_EQ(s->modifiers[1]->Count(), 0);
  // The last modifier names no target and is kept all the same, with a hash of 0.
  EXPECT_EQ(s->modifiers[2]->target.hash, 0u);
  EXPECT_FLOAT_EQ(s->modifiers[2]->minRange, 5.0f);
  // "nope" is no number, so maxRange stays at 0 while minRange takes its 5. The result is a range
  // whose end lies below its start.
  EXPECT_FLOAT_EQ(s->modifiers[2]->maxRange, 0.0f);
  EXPECT_FLOAT_EQ(s->modifiers[2]->GetValue("changeInTime", 0.0f), 0.2f);

  ASSERT_EQ(boxes.texts.size(), 2u);
  EXPECT_EQ(boxes.texts[0], "[Error] Undefined modifier attackTypeModifier\n");
  EXPECT_EQ(boxes.texts[1], "[Error] Undefined modifier Sight\n");
  EXPECT_NE(boxes.captions[1].find("equipmenttemplates"), std::string::npos);
  EXPECT_EQ(AbilityModifier::CreateFromXML(nullptr), nullptr);
}

// Loads one firearm with all of its child lists, then a bare one that shows what is left when they
// are missing.
TEST(EquipmentTemplates, FirearmReadsEverything) {
  auto t = LoadEquipment(R"(
    <Firearm name="M4 Carbine" category="rifle" quantity="999">
      <ModifiableParams roundsPerMagazine="30" closedBolt="1" reloadTime="2.1"/>
      <Params caliberInfoText="ui_556" operationInfoText="ui_gas" discardWithEntityWhenEmpty="Weapon Pickup"
              ejectingShellEntity="Shell 556" ai_rangeMin="1" ai_rangeOptimal="12" ai_rangeMax="40"
              ai_stopWhenShooting="true" holdBone="hand_r" ignoresCover="1"/>
      <AttackTypes>
        <Range name="Rifle Close" rangeMeters="5"/>
        <Range name="Rifle Aimed" rangeMeters="15" inCoverOverride="Rifle Cover"/>
        <Range name="Rifle Far" rangeMeters="40"/>
      </AttackTypes>
      <AmmoTypes><Ammo name="556 FMJ"/><Ammo name="556 AP"/></AmmoTypes>
      <ScopeTypes><Scope name="Red Dot"/></ScopeTypes>
      <MuzzleFlash tracerTemplate="tracer" lightTemplate="muzzle_light">
        <Flare particles="flash"/><Flare particles="smoke"/>
      </MuzzleFlash>
      <Sounds>
        <Equip name="m4_equip"/><Unequip name="m4_unequip"/><Reload name="m4_reload"/>
        <ReloadEmpty name="m4_reload_empty"/><Fire name="m4_fire"/><ShellDrop name=""/><Bogus name="x"/>
      </Sounds>
    </Firearm>)");
  auto* f = As<EqpFirearm_Template>(t);
  ASSERT_NE(f, nullptr);
  // The answer depends on the category. This firearm is a "rifle", whereas the lockpick with the
  // category "tool" gave false.
  EXPECT_TRUE(f->IsRifleOrShotgun());
  EXPECT_STREQ(f->caliberInfoText, "ui_556");
  EXPECT_STREQ(f->operationInfoText, "ui_gas");
  EXPECT_STREQ(f->discardWithEntityWhenEmpty, "Weapon Pickup");
  EXPECT_STREQ(f->ejectingShellEntity, "Shell 556");
  EXPECT_FLOAT_EQ(f->ai_rangeMin, 1.0f);
  EXPECT_FLOAT_EQ(f->ai_rangeOptimal, 12.0f);
  EXPECT_FLOAT_EQ(f->ai_rangeMax, 40.0f);
  EXPECT_TRUE(f->ai_stopWhenShooting);
  // Only the hash of the bone name is kept here, not its text. A firearm without the attribute has
  // 0.
  EXPECT_EQ(f->holdBone, Utils::HashString("hand_r"));
  EXPECT_TRUE(f->ignoresCover);
  ASSERT_EQ(f->attackRanges.Count(), 3);
  // rangeStart is not in the XML. Each band begins where the one before it ends, so rangeMeters of
  // 5, 15 and 40 give starts of 0, 5 and 15. The elements therefore have to be listed from near to
  // far.
  EXPECT_FLOAT_EQ(f->attackRanges[0].rangeStart, 0.0f);
  EXPECT_FLOAT_EQ(f->attackRanges[1].rangeStart, 5.0f);
  EXPECT_FLOAT_EQ(f->attackRanges[2].rangeStart, 15.0f);
  EXPECT_STREQ(f->attackRanges[1].inCoverOverride.GetText(), "Rifle Cover");
  EXPECT_EQ(f->attackRanges[0].inCoverOverride.hash, 0u);
  ASSERT_EQ(f->ammoTypes.Count(), 2);
  EXPECT_STREQ(f->ammoTypes[1].GetText(), "556 AP");
  ASSERT_EQ(f->scopeTypes.Count(), 1);
  EXPECT_STREQ(f->tracerTemplate.GetText(), "tracer");
  EXPECT_STREQ(f->lightTemplate.GetText(), "muzzle_light");
  ASSERT_EQ(f->flares.Count(), 2);
  EXPECT_STREQ(f->flares[1].GetText(), "smoke");
  // Expected names in the order of the sound enum, not of the XML. "Bogus" matches no enum name
  // and leaves no trace in the array. The list needs one entry per enum value, because the loop
  // runs up to FIREARMSOUND_COUNT.
  const char* sounds[] = {"m4_equip", "m4_unequip", "m4_reload", "m4_reload_empty", "m4_fire", "", ""};
  for (int32_t i = 0; i < FIREARMSOUND_COUNT; ++i) EXPECT_STREQ(f->sounds[i].GetText(), sounds[i]) << i;
  EXPECT_STREQ(FirearmSound_GetName(FIREARMSOUND_SHELL_DROP), "ShellDrop");
  // 7 is the first number past the last sound and gives the placeholder name.
  EXPECT_STREQ(FirearmSound_GetName(7), "INVALID_SOUND_ENUM");
  // Without a "Projectile" child the pointer stays null, which is how a plain gun differs from a
  // launcher.
  EXPECT_EQ(f->projectile, nullptr);
  // The quantity attribute is replaced by the magazine.
  EXPECT_EQ(f->quantity, 31u);

  // A firearm without its optional children.
  auto bare = LoadEquipment(R"(<Firearm name="Bare"/>)");
  auto* b = As<EqpFirearm_Template>(bare);
  EXPECT_EQ(b->attackRanges.Count(), 0);
  EXPECT_STREQ(b->ejectingShellEntity, "");
  EXPECT_EQ(b->holdBone, 0u);
  // With neither roundsPerMagazine nor closedBolt given, nothing is added up and the quantity is
  // 0. The lower limit of one round applies to a value that is written in the data, not to a
  // missing one.
  EXPECT_EQ(b->quantity, 0u);
}

// Looks up bands by distance, first inside the covered 0 to 40 metres and then beyond them.
TEST(EquipmentTemplates, AttackForRange) {
  // The children of "AttackTypes" are called "A" here and "Range" in the test above. Both are
  // read, so the tag name under the list does not matter.
  auto t = LoadEquipment(R"(
    <Firearm name="Ranged">
      <AttackTypes><A name="near" rangeMeters="5"/><A name="mid" rangeMeters="15"/><A name="far" rangeMeters="40"/></AttackTypes>
    </Firearm>)");
  auto* f = As<EqpFirearm_Template>(t);
  BoxRecorder boxes;
  struct Case {
    float distance;
    const char* attack;
    float start, end;
  };
  // A band includes its far end: 5.0 is still "near" and 5.01 is the first listed distance in
  // "mid". The last band includes exactly 40.
  const Case cases[] = {{0.0f, "near", 0.0f, 5.0f}, {5.0f, "near", 0.0f, 5.0f}, {5.01f, "mid", 5.0f, 15.0f},
                        {15.0f, "mid", 5.0f, 15.0f}, {40.0f, "far", 15.0f, 40.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    float start = -1.0f, end = -1.0f;
    const EqpFirearm_Template::sAttackRange* r = f->GetAttackForRange(c.distance, &start, &end);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->attackType.GetText(), c.attack);
    EXPECT_FLOAT_EQ(start, c.start);
    EXPECT_FLOAT_EQ(end, c.end);
  }
  EXPECT_TRUE(boxes.texts.empty());

  LogCapture log;
  // The -7 values are markers. After a failed lookup both must still be there, so a caller cannot
  // rely on start and end unless the result is non-null.
  float start = -7.0f, end = -7.0f;
  EXPECT_EQ(f->GetAttackForRange(40.5f, &start, &end), nullptr);
  EXPECT_EQ(start, -7.0f);
  EXPECT_EQ(end, -7.0f);
  // Every ordered comparison with NaN is false, so it fits no band and ends in the same error as a
  // distance that is too large. The call also shows that both output pointers may be null on this
  // path.
  EXPECT_EQ(f->GetAttackForRange(NAN, nullptr, nullptr), nullptr);
  ASSERT_EQ(boxes.texts.size(), 2u);
  // The distance is printed with six decimals, hence 40.500000 for 40.5. The weapon's name is part
  // of the text so that the faulty data can be found.
  EXPECT_EQ(boxes.texts[0], "[Error] Undefined attack type for weapon Ranged and range 40.500000\n");
  EXPECT_NE(boxes.captions[0].find("equipmenttemplates"), std::string::npos);
  EXPECT_NE(log.Text().find("Undefined attack type for weapon Ranged and range 40.500000"), std::string::npos);
}

// The quantity of a firearm packs two counts into 32 bits. The low half holds the rounds per
// magazine including a chambered one, the high half the projectiles per magazine.
TEST(EquipmentTemplates, MagazineSize) {
  struct Case {
    const char* params;
    bool projectile;
    uint32_t quantity;
    const char* warning;  // the line's text; null: no warning
    int32_t lines = 1;    // warning lines in all, with a warning
  };
  // A count beyond its 16 bits is held at load with the numbers' line, once;
  // with a closed bolt, to one less, so its chambered round fits too.
  const char* const kHeld = "[Warning] ModifiableParams of Firearm Mag: ";
  // Rounds are truncated, and a closed bolt adds one round if its truncated value is not 0: "7.9"
  // with "0.5" gives 7 + 0, while "8" with "-2" gives 8 + 1 = 9. Six projectiles and one round
  // make 6 * 65536 + 1 = 393217. With a closed bolt the rounds are held to 65534, because 65535 +
  // 1 would be 65536 and spill into the projectile half.
  const Case cases[] = {
      {R"(roundsPerMagazine="30" closedBolt="1")", false, 31, nullptr},
      {R"(roundsPerMagazine="30" closedBolt="0")", false, 30, nullptr},
      {R"(roundsPerMagazine="7.9" closedBolt="0.5")", false, 7, nullptr},  // both truncated
      {R"(roundsPerMagazine="8" closedBolt="-2")", false, 9, nullptr},
      {R"(closedBolt="1")", false, 1, nullptr},
      {R"(roundsPerMagazine="1" projectilesPerMagazine="6")", true, (6u << 16) | 1u, nullptr},
      {R"(roundsPerMagazine="1" projectilesPerMagazine="6")", false, 1, nullptr},  // no projectile: no high half
      {R"(roundsPerMagazine="65535")", false, 65535, nullptr},
      {R"(roundsPerMagazine="65535" closedBolt="1")", false, 65535,
       "[Warning] ModifiableParams of Firearm Mag: roundsPerMagazine=\"65535\" is outside 1..65534, 65534 used"},
      {R"(roundsPerMagazine="1e30" closedBolt="1")", false, 65535,
       "[Warning] ModifiableParams of Firearm Mag: roundsPerMagazine=\"1e30\" is outside 1..65534, 65534 used"},
      {R"(closedBolt="-1" roundsPerMagazine="65535")", false, 65535,
       "[Warning] ModifiableParams of Firearm Mag: roundsPerMagazine=\"65535\" is outside 1..65534, 65534 used"},
      {R"(roundsPerMagazine="65535" closedBolt="0.5")", false, 65535, nullptr},  // no whole bolt
      {R"(roundsPerMagazine="70000")", false, 65535, kHeld},
      // An empty magazine would be reloaded for ever: it holds one.
      {R"(roundsPerMagazine="-3")", false, 1, kHeld},
      {R"(roundsPerMagazine="0" closedBolt="1")", false, 2, kHeld},
      {R"(roundsPerMagazine="1e30" projectilesPerMagazine="-1")", true, (1u << 16) | 65535u, kHeld, 2},
      {R"(roundsPerMagazine="1" projectilesPerMagazine="0")", true, (1u << 16) | 1u, kHeld},
      {R"(roundsPerMagazine="2" projectilesPerMagazine="90000")", true, (65535u << 16) | 2u, kHeld},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // A fresh capture for each case keeps the warnings of one row out of the count of the next.
    LogCapture log;
    // The quantity of 5 is a decoy. No row expects it, so a load that failed to replace it would
    // fail every case.
    auto t = LoadEquipment(std::string("<Firearm name=\"Mag\" quantity=\"5\"><ModifiableParams ") + c.params + "/>" +
                           (c.projectile ? "<Projectile/>" : "") + "</Firearm>");
    auto* f = As<EqpFirearm_Template>(t);
    EXPECT_EQ(f->quantity, c.quantity);
    // The two getters have to undo the packing. For 393217 the low 16 bits give 1 round and the
    // shift by 16 gives 6 projectiles.
    EXPECT_EQ(f->GetRoundsPerMagazine(), c.quantity & 0xFFFFu);
    EXPECT_EQ(f->GetProjectilesPerMagazine(), c.quantity >> 16);
    if (c.warning) {
      EXPECT_NE(log.Text().find(c.warning), std::string::npos) << log.Text();
      // Counts every warning and not just the expected one, so a value reported twice is caught.
      // Only the row with both counts out of range expects two lines.
      EXPECT_EQ(bm2test::CountOf(log.Text(), "[Warning]"), c.lines) << log.Text();
    } else
      EXPECT_EQ(log.Text().find("[Warning]"), std::string::npos) << log.Text();
  }
}

// A launcher is a firearm with a projectile part whose numPellets is 0: the
// load keeps that 0 without a line (less is held to it), where a firearm
// without a projectile part casts at least one pellet.
TEST(EquipmentTemplates, ALaunchersPelletsKeepTheir0) {
  const struct {
    const char* pellets;
    bool projectile;
    // -1 serves as the default passed to GetValue below, so a row that expects it says that no
    // entry was made at all. It cannot be mistaken for a held value, because the lower limits are
    // 0 and 1.
    float value;          // -1: no entry
    const char* warning;  // after "[Warning] ModifiableParams of Firearm Gun: "; null: none
  } cases[] = {
      {"0", true, 0.0f, nullptr},
      {"-1", true, 0.0f, "numPellets=\"-1\" is outside 0..15, 0 used"},
      {"one", true, -1.0f, "numPellets=\"one\" is no number, default kept"},
      {"0.5", true, 0.5f, nullptr},
      {"16", true, 15.0f, "numPellets=\"16\" is outside 0..15, 15 used"},
      {"0", false, 1.0f, "numPellets=\"0\" is outside 1..15, 1 used"},
  };
  // The limits depend on the projectile part: 0..15 with it and 1..15 without it, so the same "0"
  // is kept in the first row and raised to 1 in the last. "0.5" lies inside the range and stays as
  // it is; the load does not round it.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pellets) + (c.projectile ? " with a projectile" : ""));
    LogCapture log;
    auto t = LoadEquipment(std::string("<Firearm name=\"Gun\"><ModifiableParams numPellets=\"") + c.pellets +
                           "\"/>" + (c.projectile ? "<Projectile/>" : "") + "</Firearm>");
    // An exact comparison works because every expected value, 0.5 included, has an exact float
    // representation.
    EXPECT_EQ(t->GetValue("numPellets", -1.0f), c.value);
    if (c.warning) {
      EXPECT_EQ(bm2test::CountOf(log.Text(), std::string("[Warning] ModifiableParams of Firearm Gun: ") + c.warning),
                1)
          << log.Text();
    }
    // The total must match too, so a row with a warning gets no second line of any wording, and a
    // row without one gets none.
    EXPECT_EQ(bm2test::CountOf(log.Text(), "[Warning]"), c.warning ? 1 : 0) << log.Text();
  }
}

// Starts with the defaults, then reads a full grenade, reads again into the same object, and ends
// with the two other users of the projectile part: the suicide vest and the launcher.
TEST(EquipmentTemplates, ProjectilesAndGrenades) {
  sProjectileParams defaults;
  EXPECT_FLOAT_EQ(defaults.mass, 1.0f);
  EXPECT_FLOAT_EQ(defaults.minVelocity, -1.0f);
  EXPECT_FLOAT_EQ(defaults.maxVelocity, -1.0f);
  EXPECT_EQ(defaults.triggerTimeAfterTargetHitMsec, 1000);
  EXPECT_TRUE(defaults.friendlyFire);
  EXPECT_FALSE(defaults.triggerOnImpact);
  // Without any band the minimum is 999 and the maximum 0. The pair is then no usable interval, so
  // callers must not take min <= max for granted.
  EXPECT_FLOAT_EQ(defaults.GetMinEffectRadius(), 999.0f);
  EXPECT_FLOAT_EQ(defaults.GetMaxEffectRadius(), 0.0f);

  auto t = LoadEquipment(R"(
    <Grenade name="Frag Grenade" inventoryBinding="UtilityPouch">
      <Projectile bodyTemplate="Frag Grenade Body" trailParticles="smoke" lightTemplate="flash_light"
                  soundExplosion="boom" soundHitWall="clink" soundHitFloor="clunk" soundUse="pin"
                  soundVoiceOnLaunch="frag_out" soundOnSpawn="spawn" soundFollow="whistle"
                  roundsPerSecond="2" accuracyPercent="80" physicsDetonationForce="50"
                  audibleLaunchSoundRadius="5" audibleDetonationSoundRadius="60" mass="0.4"
                  minVelocity="4" maxVelocity="12" acceleration="-1" triggerTimeAfterTargetHitMsec="2500"
                  triggerOnImpact="true" friendlyFire="false" ai_launchBlastRadius="6" ai_aimForCover="true"
                  pathIconTexture="data/textures/ui/frag_icon.dds">
        <FX particles="explosion" entity1="Debris Rubble"/>
        <EffectRange radiusMeters="3">
          <DamageEffect chancePercent="100" damage="90" damageType="1" armorPenetration="2"/>
          <StunEffect chancePercent="50" innerRangeTimeMSec="3000" outerRangeTimeMSec="1000"/>
        </EffectRange>
        <EffectRange radiusMeters="6">
          <ScatterEffect chancePercent="40" armorPiercingLevel="1"/>
          <SmokeEffect durationMSec="500"/>
        </EffectRange>
        <EffectRange radiusMeters="1.5"/>
        <EffectRange radiusMeters="20"/>
      </Projectile>
    </Grenade>)");
  auto* g = As<EqpGrenade_Template>(t);
  ASSERT_NE(g, nullptr);
  // This is a reference into the grenade, not a copy, so the checks after the second LoadXML below
  // see the new values through it.
  const sProjectileParams& p = g->projectile;
  EXPECT_STREQ(p.bodyTemplate.GetText(), "Frag Grenade Body");
  EXPECT_STREQ(p.trailParticles.GetText(), "smoke");
  EXPECT_STREQ(p.lightTemplate.GetText(), "flash_light");
  EXPECT_STREQ(p.soundExplosion.GetText(), "boom");
  EXPECT_STREQ(p.soundHitWall.GetText(), "clink");
  EXPECT_STREQ(p.soundHitFloor.GetText(), "clunk");
  EXPECT_STREQ(p.soundUse.GetText(), "pin");
  EXPECT_STREQ(p.soundVoiceOnLaunch.GetText(), "frag_out");
  EXPECT_STREQ(p.soundOnSpawn.GetText(), "spawn");
  EXPECT_STREQ(p.soundFollow.GetText(), "whistle");
  EXPECT_FLOAT_EQ(p.roundsPerSecond, 2.0f);
  EXPECT_EQ(p.accuracyPercent, 80);
  EXPECT_FLOAT_EQ(p.physicsDetonationForce, 50.0f);
  EXPECT_FLOAT_EQ(p.audibleLaunchSoundRadius, 5.0f);
  EXPECT_FLOAT_EQ(p.audibleDetonationSoundRadius, 60.0f);
  EXPECT_FLOAT_EQ(p.mass, 0.4f);
  EXPECT_FLOAT_EQ(p.minVelocity, 4.0f);
  EXPECT_FLOAT_EQ(p.maxVelocity, 12.0f);
  EXPECT_FLOAT_EQ(p.acceleration, -1.0f);
  EXPECT_EQ(p.triggerTimeAfterTargetHitMsec, 2500);
  EXPECT_TRUE(p.triggerOnImpact);
  EXPECT_FALSE(p.friendlyFire);
  EXPECT_FLOAT_EQ(p.ai_launchBlastRadius, 6.0f);
  EXPECT_TRUE(p.ai_aimForCover);
  EXPECT_STREQ(p.fx.particles.GetText(), "explosion");
  EXPECT_EQ(p.fx.numEntities, 1);
  // The attribute stands on the "Projectile" element, but the value is kept in the grenade
  // template and not in the projectile parameters.
  EXPECT_STREQ(g->pathIconTexture.GetText(), "data/textures/ui/frag_icon.dds");

  // At most three bands; the fourth is ignored without a message.
  ASSERT_EQ(p.numEffectRanges, 3);
  // Each effect child fills its own group of fields in the band it belongs to, and groups without
  // a child stay at 0. The first band has damage and stun but no smoke; the second has scatter and
  // smoke but no damage.
  EXPECT_EQ(p.effectRanges[0].damageChancePercent, 100);
  EXPECT_EQ(p.effectRanges[0].damage, 90);
  EXPECT_EQ(p.effectRanges[0].damageType, 1);
  EXPECT_EQ(p.effectRanges[0].damageArmorPenetration, 2);
  EXPECT_EQ(p.effectRanges[0].stunChancePercent, 50);
  EXPECT_EQ(p.effectRanges[0].stunInnerRangeTimeMSec, 3000);
  EXPECT_EQ(p.effectRanges[0].stunOuterRangeTimeMSec, 1000);
  EXPECT_EQ(p.effectRanges[0].smokeDurationMSec, 0);
  EXPECT_EQ(p.effectRanges[1].scatterChancePercent, 40);
  EXPECT_EQ(p.effectRanges[1].scatterArmorPiercingLevel, 1);
  EXPECT_EQ(p.effectRanges[1].smokeDurationMSec, 500);
  EXPECT_EQ(p.effectRanges[1].damage, 0);
  // The smallest and largest radius are searched over the bands that were kept, whatever their
  // order: 3, 6 and 1.5 give 1.5 and 6. The dropped fourth band would have made the maximum 20.
  EXPECT_FLOAT_EQ(p.GetMinEffectRadius(), 1.5f);
  EXPECT_FLOAT_EQ(p.GetMaxEffectRadius(), 6.0f);

  // Read again: bands start over, names left out become empty, numbers stay.
  tinyxml2::XMLDocument doc;
  g->projectile.LoadXML(Parse(doc, R"(<Projectile soundUse="pin2"><EffectRange radiusMeters="4"/></Projectile>)"));
  EXPECT_EQ(p.numEffectRanges, 1);
  // The first band held a damage of 90 before. A 0 here shows that bands are cleared before they
  // are filled again, so nothing from the old grenade shines through.
  EXPECT_EQ(p.effectRanges[0].damage, 0);
  EXPECT_EQ(p.bodyTemplate.hash, 0u);
  EXPECT_STREQ(p.soundUse.GetText(), "pin2");
  // The first load set this to false and the second element does not mention it, so false stays.
  // The default of true applies to fresh parameters only.
  EXPECT_FALSE(p.friendlyFire);

  // A suicide vest is a grenade of type 12; a projectile without
  // "friendlyFire" keeps it on.
  auto vest = LoadEquipment(R"(<SuicideBomb name="Vest"><Projectile mass="3"/></SuicideBomb>)");
  auto* v = As<EqpGrenade_Template>(vest);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, EQUIPMENT_SUICIDE_BOMB);
  EXPECT_TRUE(v->projectile.friendlyFire);
  EXPECT_FLOAT_EQ(v->projectile.mass, 3.0f);
  // Without the attribute the icon has no name, and its hash is 0.
  EXPECT_EQ(v->pathIconTexture.hash, 0u);

  // A launcher owns its projectile.
  auto launcher = LoadEquipment(R"(<Firearm name="GL"><Projectile bodyTemplate="Launcher Round Body"/></Firearm>)");
  auto* l = As<EqpFirearm_Template>(launcher);
  // A firearm holds its projectile by pointer and creates it only for a "Projectile" child, while
  // a grenade has it built in. Code that handles firearms has to test the pointer before using it.
  ASSERT_NE(l->projectile, nullptr);
  EXPECT_STREQ(l->projectile->bodyTemplate.GetText(), "Launcher Round Body");
  // The defaults of the parameters also hold for a projectile created by a firearm.
  EXPECT_TRUE(l->projectile->friendlyFire);
}

// An attack type is no equipment, but it takes its values from the same kind of "ModifiableParams"
// child and answers GetValue in the same way.
TEST(EquipmentTemplates, AttackTypeReadsParamsAndName) {
  tinyxml2::XMLDocument doc;
  FirearmAttack a;
  a.LoadXML(Parse(doc, R"(<AttackType name="Rifle Aimed"><ModifiableParams minShots="1" maxShots="3"/></AttackType>)"));
  EXPECT_STREQ(a.name.GetText(), "Rifle Aimed");
  // The name attribute is stored apart from the parameters, so only minShots and maxShots count as
  // entries.
  EXPECT_EQ(a.Count(), 2);
  EXPECT_FLOAT_EQ(a.GetValue("maxShots", 0.0f), 3.0f);
}
