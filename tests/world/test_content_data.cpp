// The project's shipped content: it loads without an error line or box, and
// every name one definition gives another resolves to a definition of the
// right kind.
#include "template_dump.h"

#include "common/entitytype/entitytype.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/filemanager.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/particles/particletemplate.h"
#include "common/ranksandxp.h"
#include "harness/bm2_test.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

using namespace tmpltest;

namespace {
// Inventory slots 1 to 12, as the equipment rules name them.
const char* const kInventorySlots[] = {"PrimaryWeapon",       "PrimaryWeaponScope", "PrimaryWeaponAmmo",
                                       "SecondaryWeapon",     "SecondaryWeaponScope", "SecondaryWeaponAmmo",
                                       "Armor",               "UtilityPouch1",      "UtilityPouch2",
                                       "SupportGear1",        "SupportGear2",       "SupportGear3"};

// Parameter names the program looks up on equipment and attack types.
const char* const kParameterNames[] = {
    "roundsPerMagazine", "closedBolt",   "projectilesPerMagazine", "numPellets",       "minAimTime",
    "maxAimTime",        "guardTime",    "readyTime",              "resetTime",        "hitTime",
    "minShots",          "maxShots",     "changeInTime",           "changeOutTime",    "reloadTime",
    "reloadEmptyTime",   "cyclicReload", "efficiencyPercent",      "critChanceAdd",    "accuracyAdd",
    "followupShotAccuracyAdd", "roundsPerSecondOverride", "audibleSoundRadius", "damageType", "deployTime",
    "accuracyStart",     "accuracyEnd",  "accuracyStartDist",      "accuracyEndDist"};

// The settings test needs each of these 24 keys to exist with a value above zero. It also pins the
// number of stored entries at 24, so a key added to the data must be added here too.
const char* const kHumanParams[] = {
    "sniperOverwatchRadiusMeters", "meleeKnockbackTimeMsec", "meleeKnockbackDistance",   "meleeDamage",
    "meleeStartDistance",          "meleeActionTimeMsec",    "meleeAttackCooldownMsec",  "openDaveTimeMsec",
    "closeDaveTimeMsec",           "breakWindowTimeMsec",    "jumpWindowTimeMsec",       "jumpObstacleTimeMsec",
    "crouchUpTimeMsec",            "crouchDownTimeMsec",     "pickupTimeMsec",           "surrenderTimeMsec",
    "arrestTimeMsec",              "vipActivateRange",       "vipRunAwayDistanceMeters", "runAwayDistanceMeters",
    "civilianScareDistanceMeters", "overTheShoulderShootRangeMeters", "grenadeReactionTime", "coverBlownMeters"};

// These six keys work like the human settings: each must be present and positive, and the stored
// table may hold no seventh.
const char* const kSoundRanges[] = {"daveKick", "daveOpen", "humanDie", "windowBreak", "jumpLanding", "running"};

// Loads the whole content afresh for each test and offers the reference checks that the tests
// share. The checks use EXPECT, so one run reports every broken reference instead of stopping at
// the first.
class ShippedContent : public testing::Test {
 protected:
  // The order matters. The working directory must be the source root before anything opens a
  // relative path such as data/ranks_and_xp_tables.xml, and the file manager must be ready before
  // the library loads. If chdir fails, the ASSERT leaves SetUp, gtest skips the test body, and
  // TearDown still runs.
  void SetUp() override {
    bm2test::UseTempUserFolder();
    ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);
    g_FileManager->Init();
    // Capturing starts before the first load, or early error lines would be missed.
    log_ = std::make_unique<LogCapture>();
    lib_ = new ObjectLibrary();
    // The global is set before Load, so code that reaches the library through it during loading
    // meets this instance.
    g_ObjectLibrary = lib_;
    lib_->Load();
    RanksAndXP::Init();
    // The text is taken after both loaders have run, so the log checks cover the rank tables as
    // well as the library.
    logText_ = log_->Text();
  }
  // Undoes the global state that SetUp leaves behind. The global pointer is cleared before the
  // library is deleted, so it never points at freed memory. After a failed chdir lib_ is still
  // null, and deleting null does nothing.
  void TearDown() override {
    g_ObjectLibrary = nullptr;
    delete lib_;
    RanksAndXP::Clear();
    EntityType::SetTemplateLookup(nullptr);
    g_FileManager->ClearIndex();
  }

  // Silent checks: a miss is reported by the test, not by a box.
  Entity_Template* Entity(const char* name) const { return lib_->FindEntity(Utils::HashName(name)); }
  Equipment_Template* Equipment(const char* name) const { return lib_->FindEquipment(Utils::HashName(name)); }
  // Walks the list and compares hashes only, which is why it reports nothing itself;
  // ExpectParticle turns a miss into a test failure.
  bool HasParticle(const sHashedString& name) const {
    for (const sParticleTemplate* p : lib_->particleTemplates)
      if (p->name.hash == name.hash) return true;
    return false;
  }
  static const char* TypeName(const Entity_Template* t) { return t->GetEntityType()->name; }

  // A null type accepts an entity of any kind. EXPECT_NE doesn't end the function, so the type
  // check needs its own null guard on t.
  void ExpectEntity(const char* name, const char* type, const std::string& from) const {
    const Entity_Template* t = Entity(name);
    EXPECT_NE(t, nullptr) << from << " names entity '" << name << "'";
    if (t && type) {
      EXPECT_STREQ(TypeName(t), type) << from << " names '" << name << "'";
    }
  }
  // A negative type means any kind will do; callers pass -1 for that. Any other value must equal
  // the type of the template found.
  void ExpectEquipment(const char* name, int32_t type, const std::string& from) const {
    const Equipment_Template* t = Equipment(name);
    EXPECT_NE(t, nullptr) << from << " names equipment '" << name << "'";
    if (t && type >= 0) {
      EXPECT_EQ(t->type, type) << from << " names '" << name << "'";
    }
  }
  // A zero hash stands for no particle template and passes. Callers for which the template is
  // required must test the hash themselves, as the EnvParticles_Template check does.
  void ExpectParticle(const sHashedString& name, const std::string& from) const {
    if (name.hash) {
      EXPECT_TRUE(HasParticle(name)) << from << " names particle template '" << name.GetText() << "'";
    }
  }
  // Particles and sprite are optional and are skipped when their hash is zero. Every one of the
  // first numEntities entries must name an entity, though of any kind.
  void ExpectFx(const sFXParams& fx, const std::string& from) const {
    ExpectParticle(fx.particles, from);
    if (fx.anim2D.hash) {
      EXPECT_NE(lib_->GetSpriteAnimation(fx.anim2D.GetText()), nullptr) << from << " names sprite " << fx.anim2D.GetText();
    }
    for (int32_t i = 0; i < fx.numEntities; ++i) ExpectEntity(fx.entities[i].GetText(), nullptr, from);
  }
  // The body is required and must be of type Projectile, while the trail may be unset. At least
  // one effect range is needed as well.
  void ExpectProjectile(const sProjectileParams& p, const std::string& from) const {
    ExpectEntity(p.bodyTemplate.GetText(), "Projectile", from);
    ExpectParticle(p.trailParticles, from);
    ExpectFx(p.fx, from);
    EXPECT_GT(p.numEffectRanges, 0) << from;
  }

  ObjectLibrary* lib_ = nullptr;
  std::string logText_;
  // As a member it is built with the fixture, before SetUp, so boxes raised while the content
  // loads are recorded too.
  BoxRecorder boxes_;

 private:
  std::unique_ptr<LogCapture> log_;
};
}  // namespace

TEST_F(ShippedContent, LoadsWithoutErrors) {
  // The streamed message is evaluated only when the check fails, so texts[0] is read only if there
  // is a text.
  EXPECT_TRUE(boxes_.texts.empty()) << boxes_.texts[0];
  EXPECT_EQ(logText_.find("[Error]"), std::string::npos) << logText_;
  // Searched for on its own, so such a line fails the test whatever tag it carries.
  EXPECT_EQ(logText_.find("Overwriting"), std::string::npos) << logText_;
  EXPECT_EQ(logText_.find("[Warning]"), std::string::npos) << logText_;

  // Entities and equipment have lower bounds and may grow freely. The counts after them are exact
  // and have to be changed together with the data.
  EXPECT_GE(lib_->entities.Count(), 40);
  EXPECT_GE(lib_->equipment.Count(), 24);
  EXPECT_EQ(lib_->firearmAttackTypes.Count(), 5);  // four bands and the blind fire
  EXPECT_EQ(lib_->particleTemplates.Count(), 8);  // with the wall hit, the blood of a hit human and broken glass
  EXPECT_EQ(lib_->spriteAnimations.Count(), 5);  // with the stunned, radio and reload-timer sprites
  EXPECT_EQ(lib_->identities.Count(), 20);       // one for each trooper of a new squad
  EXPECT_EQ(lib_->portraits.Count(), 4);
  EXPECT_EQ(lib_->innateAbilities.Count(), 3);

  // Every particle template draws something.
  for (const sParticleTemplate* p : lib_->particleTemplates) {
    EXPECT_GT(p->emitters.Count(), 0) << p->name.GetText();
    // The first character of the texture name is tested: a zero there means an empty name, so the
    // emitter would have no main texture.
    for (const sParticleEmitterTemplate* e : p->emitters)
      EXPECT_NE(e->material.mainTex[0], 0) << p->name.GetText() << " emitter " << e->name;
  }

  // Every one of the 15 equipment types is defined.
  std::set<int32_t> types;
  // The set keeps each type once, so its size counts the distinct types and not the items.
  lib_->equipment.ForEach([&](Equipment_Template* t) { types.insert(t->type); });
  EXPECT_EQ(types.size(), 15u);
  // Without this check, 14 real types plus one item holding the end marker would also give a set
  // of 15.
  EXPECT_EQ(types.count(EQUIPMENT_NUM_VALUES), 0u);
}

// Checks the fields common to all entities first, then uses dynamic_cast to reach those of each
// kind. A cast to another kind gives null, so its block is skipped. Optional names are tested for
// a zero hash before the lookup; names without such a test are required.
TEST_F(ShippedContent, EntityReferencesResolve) {
  int32_t humans = 0;
  lib_->entities.ForEach([&](Entity_Template* t) {
    const std::string from = std::string("entity '") + t->name.GetText() + "'";
    for (int32_t i = 0; i < t->canUseEquipmentCount; ++i)
      ExpectEquipment(t->canUseEquipment[i].name.GetText(), -1, from);
    if (t->breakable.templateName.hash) ExpectEntity(t->breakable.templateName.GetText(), nullptr, from);
    for (int32_t i = 0; i < t->breakable.pieceCount; ++i)
      ExpectEntity(t->breakable.pieces[i].GetText(), nullptr, from);
    if (auto* h = dynamic_cast<Human_Template*>(t)) {
      ++humans;
      for (const auto& e : h->equipment) ExpectEquipment(e.name, -1, from);
      if (h->gibsEntity.hash) ExpectEntity(h->gibsEntity.GetText(), nullptr, from);
    }
    if (auto* p = dynamic_cast<EquipmentPickup_Template*>(t)) {
      // An empty pickup would pass the loop below without a single check, so the count is tested
      // first.
      EXPECT_GT(p->equipment.Count(), 0) << from;
      for (const auto& e : p->equipment) ExpectEquipment(e.name, -1, from);
    }
    if (auto* w = dynamic_cast<Wall_Template*>(t)) {
      if (w->breakTemplate.hash) ExpectEntity(w->breakTemplate.GetText(), nullptr, from);
      if (w->groundDebrisTemplate.hash) ExpectEntity(w->groundDebrisTemplate.GetText(), nullptr, from);
      for (const auto& piece : w->pieces) ExpectEntity(piece.entityName, nullptr, from);
    }
    if (auto* s = dynamic_cast<SniperPosition_Template*>(t))
      ExpectEquipment(s->firearm.GetText(), EQUIPMENT_FIREARM, from);
    if (auto* e = dynamic_cast<EnvParticles_Template*>(t)) {
      // ExpectParticle accepts a zero hash, so the requirement that this entity names a template
      // is stated separately.
      EXPECT_NE(e->particles.hash, 0u) << from;
      ExpectParticle(e->particles, from);
    }
  });
  // Shows that the cast above really matched. With no human found, the equipment and gibs checks
  // would pass without having looked at anything.
  EXPECT_GE(humans, 7);
}

// Builds the set of English ids, then checks each item in two parts: what holds for all equipment,
// and what holds for its kind. After the loop it pins a few named items and the rule for attack
// type accuracy.
TEST_F(ShippedContent, EquipmentReferencesResolve) {
  // The English text ids ("@id=text" lines).
  std::set<std::string> english;
  {
    const std::string table = bm2test::ReadFile(bm2test::SourceDir() + "/data/localization/english.txt");
    // The loop also takes a last line without a newline. For "@a=x\n@b=y", 9 characters long, the
    // first line ends at 4 and the next starts at 5. No newline follows, so end becomes 9, "@b=y"
    // is read, and at becomes 10, which ends the loop.
    for (size_t at = 0; at < table.size();) {
      size_t end = table.find('\n', at);
      if (end == std::string::npos) end = table.size();
      const std::string line = table.substr(at, end - at);
      // The stored id keeps its leading '@', because tooltips and descriptions are looked up in
      // the set exactly as they stand.
      if (line.size() > 1 && line[0] == '@' && line.find('=') != std::string::npos)
        english.insert(line.substr(0, line.find('=')));
      at = end + 1;
    }
  }
  // A table that is missing or can't be split stops the test here, rather than as one failure for
  // each item below.
  ASSERT_GT(english.size(), 100u);
  lib_->equipment.ForEach([&](Equipment_Template* t) {
    const std::string from = std::string("equipment '") + t->GetName() + "'";
    // What a trooper may carry shows in the customisation screen and the HUD:
    // by an English name and with a picture of its own.
    if (t->classBindings.Count() > 0 || t->type == EQUIPMENT_AMMO || t->type == EQUIPMENT_SCOPE) {
      EXPECT_TRUE(t->tooltip && english.count(t->tooltip)) << from << " has no English name";
      // The description may be absent, but one that is given must have an English text.
      if (t->description) EXPECT_TRUE(english.count(t->description)) << from << " " << t->description;
      EXPECT_TRUE(t->img && !bm2test::ReadFile(bm2test::SourceDir() + "/" + t->img).empty())
          << from << " has no picture " << (t->img ? t->img : "");
    }
    // Every item goes to an inventory slot.
    ASSERT_NE(t->inventoryBinding, nullptr) << from;
    // Reached only with a binding: the ASSERT above returns from the lambda, not from the test, so
    // it ends the checks of this one item.
    bool slot = false;
    // The binding has to occur within a slot name, not equal it. "SupportGear" therefore fits
    // three slots, and "Armor" fits one.
    for (const char* s : kInventorySlots) slot |= strstr(s, t->inventoryBinding) != nullptr;
    EXPECT_TRUE(slot) << from << " binds to '" << t->inventoryBinding << "'";

    if (auto* f = dynamic_cast<EqpFirearm_Template*>(t)) {
      EXPECT_GT(f->attackRanges.Count(), 0) << from;
      // Starts at zero, so the first range must be above zero. After the loop it holds the
      // furthest range, which limits the accuracy samples below.
      float previous = 0.0f;
      for (const auto& r : f->attackRanges) {
        EXPECT_NE(lib_->GetFirearmAttackType(r.attackType), nullptr) << from << " attack " << r.attackType.GetText();
        if (r.inCoverOverride.hash) {
          EXPECT_NE(lib_->GetFirearmAttackType(r.inCoverOverride), nullptr) << from << " " << r.inCoverOverride.GetText();
        }
        // Equal ranges fail too: with 5, 10, 10 the third is compared with 10 and isn't greater.
        EXPECT_GT(r.rangeMeters, previous) << from << ": ranges rise strictly";
        previous = r.rangeMeters;
      }
      for (const auto& a : f->ammoTypes) ExpectEquipment(a.GetText(), EQUIPMENT_AMMO, from);
      for (const auto& s : f->scopeTypes) ExpectEquipment(s.GetText(), EQUIPMENT_SCOPE, from);
      for (const auto& fl : f->flares) ExpectParticle(fl, from);
      ExpectParticle(f->tracerTemplate, from);
      // The name is a character array, so an empty first character means that no shell is ejected.
      if (f->ejectingShellEntity[0]) ExpectEntity(f->ejectingShellEntity, "BulletShell", from);
      if (f->projectile) {
        ExpectProjectile(*f->projectile, from);
        EXPECT_GT(f->GetProjectilesPerMagazine(), 0u) << from;
      }
      EXPECT_GT(f->GetRoundsPerMagazine(), 0u) << from;
      // Every firearm carries its own accuracy (attack types only add to
      // it): without one every shot spreads at the widest. Over its bands it
      // stays between 100 / 5.5 (the spread plot's top) and 100, and does not
      // rise with distance.
      for (const char* name : {"accuracyStart", "accuracyEnd", "accuracyStartDist", "accuracyEndDist"})
        EXPECT_NE(f->GetValue(name, -1.0f), -1.0f) << from << " lacks " << name;
      EXPECT_LE(f->GetValue("accuracyStartDist", 0.0f), f->GetValue("accuracyEndDist", 0.0f)) << from;
      // A start value above any valid accuracy lets the sample at distance zero pass the
      // comparison with a nearer one.
      float nearer = 1e9f;
      // Samples every whole metre from zero up to the furthest range. The lower limit is about
      // 18.18, and the tolerance of 0.001 lets float rounding on a level stretch pass.
      for (float d = 0.0f; d <= previous; d += 1.0f) {
        const float a = f->GetAccuracyAtDistance(0, d);
        EXPECT_GT(a, 100.0f / 5.5f) << from << " at " << d << " m";
        EXPECT_LE(a, 100.0f) << from << " at " << d << " m";
        EXPECT_LE(a, nearer + 1e-3f) << from << " at " << d << " m";
        nearer = a;
      }
    }
    if (auto* g = dynamic_cast<EqpGrenade_Template*>(t)) ExpectProjectile(g->projectile, from);
    if (auto* c = dynamic_cast<EqpExplosiveCharge_Template*>(t)) {
      ExpectEntity(c->bodyTemplate.GetText(), "ExplosiveCharge", from);
      ExpectFx(c->fx, from);
    }
    if (auto* s = dynamic_cast<EqpScope_Template*>(t)) {
      for (const AbilityModifier* m : s->modifiers) {
        // Only modifiers of this kind have their target looked up as an attack type. The range
        // order is checked for all of them.
        if (m->kind == AbilityModifier::KIND_ATTACK_TYPE) {
          EXPECT_NE(lib_->GetFirearmAttackType(m->target), nullptr) << from << " modifies " << m->target.GetText();
        }
        EXPECT_LE(m->minRange, m->maxRange) << from;
      }
    }
  });

  // The content set: the named items and their kinds.
  struct Named {
    const char* name;
    int32_t type;
  };
  for (const Named& n : {Named{"M4 Carbine", EQUIPMENT_FIREARM}, Named{"Pistol", EQUIPMENT_FIREARM},
                         Named{"Shotgun", EQUIPMENT_FIREARM}, Named{"SniperRifle", EQUIPMENT_FIREARM},
                         Named{"Grenade Launcher", EQUIPMENT_FIREARM}, Named{"Frag Grenade", EQUIPMENT_GRENADE},
                         Named{"Flashbang", EQUIPMENT_GRENADE}, Named{"Smoke Grenade", EQUIPMENT_GRENADE},
                         Named{"Breaching Charge", EQUIPMENT_EXPLOSIVE_CHARGE}, Named{"Suicide Vest", EQUIPMENT_SUICIDE_BOMB},
                         Named{"Red Dot", EQUIPMENT_SCOPE}})
    ExpectEquipment(n.name, n.type, "the content set");
  // Casting null gives null, so the ASSERT below catches both a missing item and one that isn't a
  // firearm.
  auto* m4 = dynamic_cast<EqpFirearm_Template*>(Equipment("M4 Carbine"));
  ASSERT_NE(m4, nullptr);
  EXPECT_EQ(m4->GetRoundsPerMagazine(), 31u);
  // An attack type's accuracy curve would be read by nothing: they add.
  for (const char* type : {"Close Quarters", "Aimed Shot", "Covered Shot", "Long Range", "BlindFire_Auto"}) {
    const FirearmAttack* a = lib_->GetFirearmAttackType(Utils::HashString(type));
    ASSERT_NE(a, nullptr) << type;
    // The second argument is the value returned when the parameter is absent, so getting -1 back
    // means that no curve is set.
    EXPECT_EQ(a->GetValue("accuracyStart", -1.0f), -1.0f) << type;
    // The fallback lies far outside the range of likely additions, since a small negative number
    // could be a real one.
    EXPECT_NE(a->GetValue("accuracyAdd", -1000.0f), -1000.0f) << type;
  }
  auto* launcher = dynamic_cast<EqpFirearm_Template*>(Equipment("Grenade Launcher"));
  ASSERT_NE(launcher, nullptr);
  EXPECT_EQ(launcher->GetProjectilesPerMagazine(), 6u);
}

// Covers the tables that nothing else in these tests looks into: ability targets, human settings,
// sound ranges, team colours and the experience data.
TEST_F(ShippedContent, AbilitiesSettingsAndRanks) {
  std::set<uint32_t> parameters;
  // Ability modifiers hold the hash of their target, so the known names are hashed the same way. A
  // misspelt target then has no match in the set.
  for (const char* p : kParameterNames) parameters.insert(Utils::HashString(p));
  for (const sInnateAbility* a : lib_->innateAbilities) {
    EXPECT_NE(a->name.hash, 0u);
    EXPECT_GT(a->modifiers.Count(), 0) << a->name.name;
    for (const auto& m : a->modifiers)
      EXPECT_EQ(parameters.count(m.target.hash), 1u) << a->name.name << " modifies " << m.target.name;
  }

  // Shared by both loops below. A key that isn't found may leave the value of the key before it,
  // so the check on Find is the one that reports a miss.
  float value = -1.0f;
  for (const char* key : kHumanParams) {
    EXPECT_TRUE(lib_->humanParams.Find(key, &value)) << key;
    EXPECT_GT(value, 0.0f) << key;
  }
  // All 24 names were looked up above, so an equal count leaves no room for an extra key.
  EXPECT_EQ(lib_->humanParams.entries.Count(), 24);
  EXPECT_EQ(lib_->humanParamTexts.Count(), 0);
  for (const char* key : kSoundRanges) {
    EXPECT_TRUE(lib_->soundsRangeMeters.Find(key, &value)) << key;
    EXPECT_GT(value, 0.0f) << key;
  }
  EXPECT_EQ(lib_->soundsRangeMeters.entries.Count(), 6);
  ASSERT_EQ(lib_->teamColors.Count(), 5);
  // The top byte is the alpha: 0xFF336699 shifted right by 24 gives 0xFF.
  for (uint32_t c : lib_->teamColors) EXPECT_EQ(c >> 24, 0xFFu);  // opaque

  // One experience row per counter, each name once.
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile("data/ranks_and_xp_tables.xml"), tinyxml2::XML_SUCCESS);
  std::set<std::string> rows;
  int32_t count = 0;
  // Elements are counted apart from the set of names, because a set hides duplicates. With the
  // count equal to TROOPERSTAT_COUNT and each name present, no row can be double or unknown.
  for (const tinyxml2::XMLElement* r = doc.RootElement()->FirstChildElement("XPGainTable")->FirstChildElement(); r;
       r = r->NextSiblingElement(), ++count)
    rows.insert(r->Attribute("name"));
  EXPECT_EQ(count, TROOPERSTAT_COUNT);
  for (const char* name : g_TrooperStatNames) EXPECT_EQ(rows.count(name), 1u) << name;

  // Guards the index 0 below and makes sure that the loop compares at least one pair.
  ASSERT_GE(RanksAndXP::trooperRanks.Count(), 2);
  // The first rank must cost nothing, so that a trooper without experience has a rank.
  EXPECT_EQ(RanksAndXP::trooperRanks[0].xpNeeded, 0);
  for (int32_t i = 1; i < RanksAndXP::trooperRanks.Count(); ++i)
    EXPECT_GT(RanksAndXP::trooperRanks[i].xpNeeded, RanksAndXP::trooperRanks[i - 1].xpNeeded);
  EXPECT_EQ(RanksAndXP::trooperRanks.Count(), 5);
  EXPECT_EQ(RanksAndXP::rosterRanks.Count(), 3);
  EXPECT_EQ(RanksAndXP::GetRankForXP(0)->index, 0);
  // Together these fix where the last step lies: 1499 points still give the fourth rank, and
  // 100000 give the fifth.
  EXPECT_EQ(RanksAndXP::GetRankForXP(1499)->index, 3);
  EXPECT_EQ(RanksAndXP::GetRankForXP(100000)->index, 4);
  EXPECT_GT(RanksAndXP::xpPerUnit[TROOPERSTAT_KILLS], 0);
}
