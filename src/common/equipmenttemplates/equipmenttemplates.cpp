#include "common/equipmenttemplates/equipmenttemplates.h"

#include <tinyxml2.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytemplates/templatexml.h"
#include "common/gameplay/equipment_common.h"
#include "common/objectlibrary/objectlibrary.h"
#include "core/log.h"
#include "core/os.h"
#include "core/xmlnumbers.h"

using tinyxml2::XMLAttribute;
using tinyxml2::XMLElement;

namespace {
const char* const kEquipmentTypeNames[kNumEquipmentTypes] = {
    "Firearm",         "Armor",   "Shield",       "Grenade",    "SpyCamera",
    "ExplosiveCharge", "Lockpick", "LockpickMachine", "Crowbar", "DynamicHammer",
    "BoltCutter",      "BreachingKit", "SuicideBomb", "Ammo",   "Scope"};

const char* const kFirearmSoundNames[FIREARMSOUND_COUNT] = {"Equip", "Unequip",   "Reload", "ReloadEmpty",
                                                            "Fire",  "ShellDrop", "Empty"};

// Attribute readers with the rules of the equipment files: a missing
// attribute leaves the field; a present one that is no number (a word, an
// empty text, "5m") or not finite is told and leaves it; one outside the
// range the game can use (at most what the field's type holds) is held to
// its nearer end, with its line.
template <typename T, typename Parse>
void ReadNumber(const XMLElement* e, const char* name, T& out, double min, double max, Parse parse) {
  const char* text = e ? e->Attribute(name) : nullptr;
  if (!text) return;
  T value = 0;
  const eXmlNumber r = parse(text, &value);
  if (Xml_IsTold(r)) Xml_ReportHeld(e, nullptr, name, text, r, min, max, double(value));
  if (Xml_HasValue(r)) out = value;
}
void ReadF(const XMLElement* e, const char* name, float& out, double min = -FLT_MAX, double max = FLT_MAX) {
  ReadNumber(e, name, out, min, max,
             [&](const char* text, float* v) { return Xml_ParseFloatHeld(text, v, min, max); });
}
void ReadI(const XMLElement* e, const char* name, int32_t& out, int32_t min = INT32_MIN, int32_t max = INT32_MAX) {
  ReadNumber(e, name, out, min, max,
             [&](const char* text, int32_t* v) { return Xml_ParseIntHeld(text, v, min, max); });
}
void ReadU(const XMLElement* e, const char* name, uint32_t& out, uint32_t min = 0, uint32_t max = UINT32_MAX) {
  ReadNumber(e, name, out, min, max,
             [&](const char* text, uint32_t* v) { return Xml_ParseUIntHeld(text, v, min, max); });
}

// What the game can use of the numbers of the equipment files.
constexpr int32_t kMaxTimeMs = 600000;  // ten minutes: what no man waits out (smoke)
constexpr float kMaxRadius = 1000.0f;   // metres: noises, blasts, ranges
constexpr float kMaxAmount = 1000000.0f;  // damage, forces
constexpr float kMaxRate = 1000.0f;       // rounds a second: a cycle of 1 ms
constexpr float kMaxVelocity = 1000.0f;   // metres a second

// The hashed name when the attribute is present.
void ReadName(const XMLElement* e, const char* name, sHashedString& out) {
  const char* text = e ? e->Attribute(name) : nullptr;
  if (text) out.Set(text, true);
}
// An owned copy of the attribute's text when present (replacing any earlier one).
void ReadOwnedText(const XMLElement* e, const char* name, char*& out) {
  const char* text = e ? e->Attribute(name) : nullptr;
  if (!text) return;
  delete[] out;
  out = Utils::StrDup(text);
}

void LoadRenderObject3D(const XMLElement* e, sRenderObject3D*& out) {
  if (!e) return;
  delete out;
  out = new sRenderObject3D();
  out->LoadXML(e);
  // Equipment always previews cover in the field-of-view overlay.
  out->coverFOVPreview = true;
}
}  // namespace

const char* EquipmentType_GetName(int32_t type) {
  return type >= 0 && type < kNumEquipmentTypes ? kEquipmentTypeNames[type] : "NUM_VALUES";
}

const char* FirearmSound_GetName(int32_t sound) {
  return sound >= 0 && sound < FIREARMSOUND_COUNT ? kFirearmSoundNames[sound] : "INVALID_SOUND_ENUM";
}

// ---------------------------------------------------------------------------
// ModifiableParamsList

namespace {
// What the game can use of each named parameter it reads: the count, loop,
// field or time it sizes. A value outside is held to the nearer end, with
// its line; a name the game does not read is only checked to be finite.
// No value inside leaves a man unable to act: a magazine holds a round, a
// shot casts a pellet, and every time a man waits out is one action long at
// most (TemplateXML::kMaxActionMs).
constexpr float kMaxActionMs = float(TemplateXML::kMaxActionMs);
constexpr float kMaxMeters = 1000.0f;
constexpr sXmlNamedRange kParamRanges[] = {
    // The magazine: 16 bits each of the item's count; an empty one would be
    // reloaded for ever.
    {"roundsPerMagazine", 1.0f, 65535.0f},
    {"projectilesPerMagazine", 1.0f, 65535.0f},
    // Rays cast per round; the shot event carries the count in 4 bits. A
    // firearm without a projectile part casts at least one (a launcher's is
    // kLauncherPellets).
    {"numPellets", 1.0f, float(sShotEvent::kMaxTracers)},
    // Bursts (-1: as long as the magazine lasts).
    {"minShots", 0.0f, 1000.0f},
    {"maxShots", -1.0f, 1000.0f},
    // Times in ms a man waits out: raising, lowering, drawing, aiming,
    // reloading, using, placing, throwing; a stun he is put in.
    {"minAimTime", 0.0f, kMaxActionMs},
    {"maxAimTime", 0.0f, kMaxActionMs},
    {"guardTime", 0.0f, kMaxActionMs},
    {"readyTime", 0.0f, kMaxActionMs},
    {"resetTime", 0.0f, kMaxActionMs},
    {"hitTime", 0.0f, kMaxActionMs},
    {"changeInTime", 0.0f, kMaxActionMs},
    {"changeOutTime", 0.0f, kMaxActionMs},
    {"deployTime", 0.0f, kMaxActionMs},
    {"throwTime", 0.0f, kMaxActionMs},
    {"throwTimeCorner", 0.0f, kMaxActionMs},
    {"useTime", 0.0f, kMaxActionMs},
    {"area1StunTime", 0.0f, kMaxActionMs},
    {"area2StunTime", 0.0f, kMaxActionMs},
    {"reloadTime", 0.0f, kMaxActionMs},
    {"reloadEmptyTime", 0.0f, kMaxActionMs},
    {"useTimeMultiplier", 0.0f, 100.0f},
    {"efficiencyPercent", 0.0f, 10000.0f},
    // Rates in rounds a second: the firing cycle is 1000 / rate ms (0: the
    // ammunition's); a rate above 0 is at least kMinRoundsPerSecond.
    {"roundsPerSecondOverride", 0.0f, 1000.0f},
    {"roundsPerSecond", 0.0f, 1000.0f},
    // Accuracy (a shot's spread is 100 / accuracy) and chances in percent.
    {"accuracyStart", 0.0f, 100000.0f},
    {"accuracyEnd", 0.0f, 100000.0f},
    {"accuracyAdd", -100000.0f, 100000.0f},
    {"followupShotAccuracyAdd", -100000.0f, 100000.0f},
    {"critChanceAdd", -1000.0f, 1000.0f},
    // Distances and areas in metres: radii of the AI's noise, of blasts and views.
    {"accuracyStartDist", 0.0f, kMaxMeters},
    {"accuracyEndDist", 0.0f, kMaxMeters},
    {"audibleSoundRadius", 0.0f, kMaxMeters},
    {"audibleSoundRadiusForPlacing", 0.0f, kMaxMeters},
    {"viewDistanceMeters", 0.0f, kMaxMeters},
    {"area1WidthMeters", 0.0f, 100.0f},
    {"area1LengthMeters", 0.0f, 100.0f},
    {"area2WidthMeters", 0.0f, 100.0f},
    {"area2LengthMeters", 0.0f, 100.0f},
    // What a hit does: the damage record's kind and 8-bit piercing level.
    {"damageType", 0.0f, 255.0f},
    {"armorPiercingLevel", 0.0f, 255.0f},
    {"area1Damage", 0.0f, 1000000.0f},
    {"area2Damage", 0.0f, 1000000.0f},
    {"physicsDetonationForce", 0.0f, 1000000.0f},
    {"gravityFactor", -100.0f, 100.0f},
};
constexpr sXmlNamedRange kBombTimerRange = {"changeInTime", 0.0f, float(kMaxBombTimerMs)};
// A firearm with a projectile part whose numPellets is 0 is a launcher.
constexpr sXmlNamedRange kLauncherPellets = {"numPellets", 0.0f, float(sShotEvent::kMaxTracers)};
// A closed bolt's chambered round comes on top of the magazine: both fit
// the count's 16 bits.
constexpr sXmlNamedRange kClosedBoltRounds = {"roundsPerMagazine", 1.0f, 65534.0f};

// What a template's own element changes of its parameters' ranges.
struct sParamOwner {
  bool bomb = false;        // a suicide bomb: its changeInTime is its timer
  bool launcher = false;    // a firearm with a projectile part
  bool closedBolt = false;  // closedBolt reads as a whole number other than 0
};

// A rate above 0 (0 names the ammunition's) is at least the slowest fire.
bool IsRate(const char* name) {
  return strcmp(name, "roundsPerSecondOverride") == 0 || strcmp(name, "roundsPerSecond") == 0;
}

// Every attribute of the element appended as a parameter, held to its range
// (a scope's "AddTo" to the span of it; the owner's own ranges above).
void ReadParams(ModifiableParamsList& list, const XMLElement* element, bool added, const sParamOwner& owner = {}) {
  if (!element) return;
  const sXmlNamedRange* const own[] = {owner.bomb ? &kBombTimerRange : nullptr,
                                       owner.launcher ? &kLauncherPellets : nullptr,
                                       owner.closedBolt ? &kClosedBoltRounds : nullptr};
  for (const XMLAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
    double min = 0.0, max = 0.0;
    ModifiableParamsList::GetRange(a->Name(), added, &min, &max);
    for (const sXmlNamedRange* range : own)
      if (range && strcmp(a->Name(), range->name) == 0) min = range->min, max = range->max;
    float value = 0.0f;
    // No number or not finite: no entry, so the reader's default holds.
    const eXmlNumber r = Xml_HoldText(element, a->Name(), a->Value(), &value, min, max);
    if (!Xml_HasValue(r)) continue;
    if (!added && r == XMLNUMBER_READ && value > 0.0f && value < kMinRoundsPerSecond && IsRate(a->Name())) {
      value = kMinRoundsPerSecond;
      Xml_ReportHeld(element, nullptr, a->Name(), a->Value(), XMLNUMBER_OUT_OF_RANGE, value, max, value);
    }
    list.Add(a->Name(), value);
  }
}
}  // namespace

bool ModifiableParamsList::GetRange(const char* name, bool added, double* min, double* max) {
  const sXmlNamedRange* range = Xml_FindNamedRange(kParamRanges, name);
  if (!range) {
    *min = -FLT_MAX;
    *max = FLT_MAX;
    return false;
  }
  const double span = double(range->max) - double(range->min);
  *min = added ? -span : double(range->min);
  *max = added ? span : double(range->max);
  return true;
}

void ModifiableParamsList::LoadXML(const XMLElement* element) { ReadParams(*this, element, false); }

float ModifiableParamsList::GetValue(const char* name, float defaultValue) const {
  return GetValueByHash(Utils::HashName(name), defaultValue);
}

float ModifiableParamsList::GetValueByHash(uint32_t hash, float defaultValue) const {
  for (const sEntry& e : params)
    if (e.hash == hash) return e.value;
  return defaultValue;
}

void ModifiableParamsList::Add(const char* name, float value) {
  sEntry e;
  e.hash = Utils::SetFixedName(e.name, sizeof(e.name), name);
  e.value = value;
  params.Add(e);
}

void ModifiableParamsList::Assign(const ModifiableParamsList& other) {
  if (&other == this) return;
  params.Clear();
  params.Reserve(other.params.Count());
  for (const sEntry& e : other.params) Add(e.name, e.value);
}

void ModifiableParamsList::AddParams(const ModifiableParamsList& other) {
  // A copy first: the other list may be this one.
  const int32_t n = other.params.Count();
  for (int32_t i = 0; i < n; ++i) {
    const sEntry e = other.params[i];
    bool found = false;
    for (sEntry& mine : params)
      if (mine.hash == e.hash) {
        mine.value += e.value;
        found = true;
        break;
      }
    if (!found) Add(e.name, e.value);
  }
}

// ---------------------------------------------------------------------------
// AbilityModifier and FirearmAttack

AbilityModifier* AbilityModifier::CreateFromXML(const XMLElement* element) {
  if (!element) return nullptr;
  const char* tag = element->Name();
  int32_t kind;
  if (strcmp(tag, "AttackTypeModifier") == 0) {
    kind = KIND_ATTACK_TYPE;
  } else if (strcmp(tag, "EquipmentModifier") == 0) {
    kind = KIND_EQUIPMENT;
  } else {
    CONTENT_ERROR("[Error] Undefined modifier %s\n", tag);
    return nullptr;
  }
  auto* m = new AbilityModifier();
  m->kind = kind;
  ReadName(element, "target", m->target);
  ReadF(element, "minRange", m->minRange, 0.0f, kMaxRadius);
  ReadF(element, "maxRange", m->maxRange, 0.0f, kMaxRadius);
  ReadParams(*m, element->FirstChildElement("AddTo"), true);
  return m;
}

void FirearmAttack::LoadXML(const XMLElement* element) {
  if (!element) return;
  ModifiableParamsList::LoadXML(element->FirstChildElement("ModifiableParams"));
  ReadName(element, "name", name);
}

// ---------------------------------------------------------------------------
// Records

void sDamageCurve::LoadXML(const XMLElement* element) {
  if (!element) return;
  ReadF(element, "startDist", startDist, 0.0f, kMaxRadius);
  ReadF(element, "endDist", endDist, 0.0f, kMaxRadius);
  ReadF(element, "start", start, -kMaxAmount, kMaxAmount);
  ReadF(element, "end", end, -kMaxAmount, kMaxAmount);
}

void sFXParams::LoadXML(const XMLElement* element) {
  if (!element) return;
  ReadName(element, "particles", particles);
  ReadName(element, "anim2D", anim2D);
  numEntities = 0;
  char attribute[32];
  for (int32_t n = 1; n <= kMaxEntities; ++n) {
    snprintf(attribute, sizeof(attribute), "entity%d", n);
    const char* entity = element->Attribute(attribute);
    if (!entity || !entity[0]) break;
    entities[n - 1].Set(entity, true);
    snprintf(attribute, sizeof(attribute), "randRotation%d", n);
    randRotation[n - 1] = element->Attribute(attribute) != nullptr;
    numEntities = n;
  }
  for (int32_t i = numEntities; i < kMaxEntities; ++i) {
    entities[i] = sHashedString();
    randRotation[i] = false;
  }
}

// ---------------------------------------------------------------------------
// Equipment_Template

int32_t Equipment_Template::s_NextTemplateId = 0;

Equipment_Template::Equipment_Template() : templateId(s_NextTemplateId++) {}

Equipment_Template::~Equipment_Template() {
  delete[] tooltip;
  delete[] description;
  delete[] img;
  delete[] movie;
  delete[] category;
  delete[] inventoryBinding;
  delete renderObject3D;
}

int32_t Equipment_Template::PeekNextTemplateId() { return s_NextTemplateId; }

Equipment_Template* Equipment_Template::CreateByTypeName(const char* typeName) {
  int32_t type = -1;
  if (typeName)
    for (int32_t i = 0; i < kNumEquipmentTypes; ++i)
      if (strcmp(typeName, kEquipmentTypeNames[i]) == 0) {
        type = i;
        break;
      }
  Equipment_Template* t = nullptr;
  switch (type) {
    case EQUIPMENT_FIREARM: t = new EqpFirearm_Template(); break;
    case EQUIPMENT_ARMOR: t = new EqpArmor_Template(); break;
    case EQUIPMENT_SHIELD: t = new EqpShield_Template(); break;
    case EQUIPMENT_GRENADE:
    case EQUIPMENT_SUICIDE_BOMB: t = new EqpGrenade_Template(); break;
    case EQUIPMENT_EXPLOSIVE_CHARGE: t = new EqpExplosiveCharge_Template(); break;
    case EQUIPMENT_AMMO: t = new EqpAmmo_Template(); break;
    case EQUIPMENT_SCOPE: t = new EqpScope_Template(); break;
    case EQUIPMENT_SPY_CAMERA:
    case EQUIPMENT_LOCKPICK:
    case EQUIPMENT_LOCKPICK_MACHINE:
    case EQUIPMENT_CROWBAR:
    case EQUIPMENT_DYNAMIC_HAMMER:
    case EQUIPMENT_BOLT_CUTTER:
    case EQUIPMENT_BREACHING_KIT: t = new Equipment_Template(); break;
    default: {
      CONTENT_ERROR("[Error] Unknown equipment type %s\n", typeName ? typeName : "");
      return nullptr;
    }
  }
  t->type = type;
  return t;
}

void Equipment_Template::LoadXML(const XMLElement* element) {
  if (!element) return;
  const XMLElement* params = element->FirstChildElement("ModifiableParams");
  sParamOwner owner;
  owner.bomb = type == EQUIPMENT_SUICIDE_BOMB;
  owner.launcher = type == EQUIPMENT_FIREARM && element->FirstChildElement("Projectile");
  // Read as the magazine's size reads it: truncated, any whole value but 0.
  float bolt = 0.0f;
  owner.closedBolt = params && params->Attribute("closedBolt") &&
                     Xml_ParseFloatHeld(params->Attribute("closedBolt"), &bolt, -FLT_MAX, FLT_MAX) == XMLNUMBER_READ &&
                     std::trunc(bolt) != 0.0f;
  ReadParams(*this, params, false, owner);
  ReadName(element, "name", name);
  ReadOwnedText(element, "inventoryBinding", inventoryBinding);
  ReadOwnedText(element, "category", category);
  // The count an item carries travels in 16 bits (a firearm's is recomputed).
  ReadU(element, "quantity", quantity, 0, 0xFFFFu);
  ReadOwnedText(element, "tooltip", tooltip);
  ReadOwnedText(element, "description", description);
  ReadOwnedText(element, "img", img);
  ReadOwnedText(element, "movie", movie);
  ReadName(element, "animationSet", animationSet);
  unlockCost = 0;
  ReadU(element, "unlockCost", unlockCost);
  crouchOnUse = false;
  TemplateXML::ReadBool(element, "crouchOnUse", crouchOnUse);
  ReadName(element, "soundUse", soundUse);
  if (const XMLElement* m = element->FirstChildElement("MobilityModifiers")) {
    // Summed over a human's items and added to 100 percent of his speed.
    ReadI(m, "moveSpeedModifierPercent", moveSpeedModifierPercent, -100, 1000);
    ReadI(m, "turnSpeedModifierPercent", turnSpeedModifierPercent, -100, 1000);
  }
  for (const XMLElement* c = element->FirstChildElement("ClassBinding"); c; c = c->NextSiblingElement("ClassBinding"))
    classBindings.Add(sHashedString(c->Attribute("name")));
  LoadRenderObject3D(element->FirstChildElement("RenderObject3D"), renderObject3D);
}

bool Equipment_Template::HasCategory(const char* name) const {
  return category && name && strcmp(category, name) == 0;
}

bool Equipment_Template::IsRifleOrShotgun() const { return HasCategory("rifle") || HasCategory("shotgun"); }

// ---------------------------------------------------------------------------
// Armour, shield, charge, ammunition, scope

EqpArmor_Template::~EqpArmor_Template() { delete[] protectionInfoText; }

void EqpArmor_Template::LoadXML(const XMLElement* element) {
  Equipment_Template::LoadXML(element);
  const XMLElement* params = element ? element->FirstChildElement("Params") : nullptr;
  if (!params) return;
  ReadOwnedText(params, "protectionInfoText", protectionInfoText);
  for (const XMLElement* a = params->FirstChildElement("ProtectionArc"); a; a = a->NextSiblingElement("ProtectionArc")) {
    sProtectionArc arc;
    ReadI(a, "degrees", arc.degrees, 0, 360);
    ReadI(a, "coveragePercent", arc.coveragePercent, 0, 100);
    ReadI(a, "piercingProtectionLevel", arc.piercingProtectionLevel, 0, 255);
    protectionArcs.Add(arc);
  }
}

EqpShield_Template::~EqpShield_Template() { delete indicator; }

void EqpShield_Template::LoadXML(const XMLElement* element) {
  EqpArmor_Template::LoadXML(element);
  const XMLElement* params = element ? element->FirstChildElement("Params") : nullptr;
  const XMLElement* e = params ? params->FirstChildElement("Indicator_RenderObject") : nullptr;
  if (!e) return;
  delete indicator;
  indicator = new sRenderObject2D();
  indicator->LoadXML(e);
}

void EqpExplosiveCharge_Template::LoadXML(const XMLElement* element) {
  Equipment_Template::LoadXML(element);
  const XMLElement* params = element ? element->FirstChildElement("Params") : nullptr;
  if (!params) return;
  ReadName(params, "bodyTemplate", bodyTemplate);
  ReadName(params, "explosionSound", explosionSound);
  fx.LoadXML(params->FirstChildElement("FX"));
}

void EqpAmmo_Template::LoadXML(const XMLElement* element) {
  Equipment_Template::LoadXML(element);
  const XMLElement* params = element ? element->FirstChildElement("Params") : nullptr;
  if (!params) return;
  // The firing cycle is 1000 / rate ms: no rate stops a weapon, none makes it
  // fire more than once a millisecond; a slowest round every ten seconds.
  ReadF(params, "roundsPerSecond", roundsPerSecond, kMinRoundsPerSecond, kMaxRate);
  ReadF(params, "audibleSoundRadius", audibleSoundRadius, 0.0f, kMaxRadius);
  ReadF(params, "physicsImpactForce", physicsImpactForce, 0.0f, kMaxAmount);
  ReadI(params, "damageType", damageType, 0, 255);
  TemplateXML::ReadBool(params, "silenced", silenced);
  TemplateXML::ReadBool(params, "overpenetrates", overpenetrates);
  damage.LoadXML(params->FirstChildElement("Damage"));
  criticalChancePercent.LoadXML(params->FirstChildElement("CriticalChancePercent"));
  armorPenetration.LoadXML(params->FirstChildElement("ArmorPenetration"));
}

EqpScope_Template::~EqpScope_Template() {
  delete scopeRenderObject;
  for (AbilityModifier* m : modifiers) delete m;
}

void EqpScope_Template::LoadXML(const XMLElement* element) {
  Equipment_Template::LoadXML(element);
  const XMLElement* params = element ? element->FirstChildElement("Params") : nullptr;
  if (!params) return;
  LoadRenderObject3D(params->FirstChildElement("RenderObject3D"), scopeRenderObject);
  for (const XMLElement* c = params->FirstChildElement(); c; c = c->NextSiblingElement()) {
    if (strcmp(c->Name(), "RenderObject3D") == 0) continue;
    if (AbilityModifier* m = AbilityModifier::CreateFromXML(c)) modifiers.Add(m);
  }
}

// ---------------------------------------------------------------------------
// Projectiles

void sProjectileParams::LoadXML(const XMLElement* element) {
  if (!element) return;
  for (sEffectRange& band : effectRanges) band = sEffectRange();
  numEffectRanges = 0;

  struct NameField {
    const char* attribute;
    sHashedString sProjectileParams::*field;
  };
  static const NameField kNames[] = {
      {"bodyTemplate", &sProjectileParams::bodyTemplate},
      {"trailParticles", &sProjectileParams::trailParticles},
      {"lightTemplate", &sProjectileParams::lightTemplate},
      {"soundExplosion", &sProjectileParams::soundExplosion},
      {"soundHitWall", &sProjectileParams::soundHitWall},
      {"soundHitFloor", &sProjectileParams::soundHitFloor},
      {"soundUse", &sProjectileParams::soundUse},
      {"soundVoiceOnLaunch", &sProjectileParams::soundVoiceOnLaunch},
      {"soundOnSpawn", &sProjectileParams::soundOnSpawn},
      {"soundFollow", &sProjectileParams::soundFollow},
  };
  for (const NameField& n : kNames) (this->*n.field).Set(element->Attribute(n.attribute), true);

  ReadF(element, "roundsPerSecond", roundsPerSecond, kMinRoundsPerSecond, kMaxRate);
  ReadI(element, "accuracyPercent", accuracyPercent, -100000, 100000);
  ReadF(element, "physicsDetonationForce", physicsDetonationForce, 0.0f, kMaxAmount);
  ReadF(element, "audibleLaunchSoundRadius", audibleLaunchSoundRadius, 0.0f, kMaxRadius);
  ReadF(element, "audibleDetonationSoundRadius", audibleDetonationSoundRadius, 0.0f, kMaxRadius);
  ReadF(element, "mass", mass, 0.0f, 1000.0f);
  // Below 0: a lobbed throw.
  ReadF(element, "minVelocity", minVelocity, -1.0f, kMaxVelocity);
  ReadF(element, "maxVelocity", maxVelocity, -1.0f, kMaxVelocity);
  // A change of the speed per millisecond of flight.
  ReadF(element, "acceleration", acceleration, -1.0f, 1.0f);
  // Its thrower's plan waits for it to go off: one action at most.
  ReadI(element, "triggerTimeAfterTargetHitMsec", triggerTimeAfterTargetHitMsec, 0, TemplateXML::kMaxActionMs);
  TemplateXML::ReadBool(element, "triggerOnImpact", triggerOnImpact);
  TemplateXML::ReadBool(element, "friendlyFire", friendlyFire);
  ReadF(element, "ai_launchBlastRadius", ai_launchBlastRadius, 0.0f, kMaxRadius);
  TemplateXML::ReadBool(element, "ai_aimForCover", ai_aimForCover);

  fx.LoadXML(element->FirstChildElement("FX"));

  for (const XMLElement* r = element->FirstChildElement("EffectRange"); r && numEffectRanges < kMaxEffectRanges;
       r = r->NextSiblingElement("EffectRange")) {
    sEffectRange& band = effectRanges[numEffectRanges++];
    ReadF(r, "radiusMeters", band.radiusMeters, 0.0f, kMaxRadius);
    if (const XMLElement* e = r->FirstChildElement("StunEffect")) {
      ReadI(e, "chancePercent", band.stunChancePercent, 0, 100);
      // A stun keeps its man from acting: one action at most.
      ReadI(e, "innerRangeTimeMSec", band.stunInnerRangeTimeMSec, 0, TemplateXML::kMaxActionMs);
      ReadI(e, "outerRangeTimeMSec", band.stunOuterRangeTimeMSec, 0, TemplateXML::kMaxActionMs);
    }
    if (const XMLElement* e = r->FirstChildElement("DamageEffect")) {
      ReadI(e, "chancePercent", band.damageChancePercent, 0, 100);
      ReadI(e, "damage", band.damage, 0, int32_t(kMaxAmount));
      ReadI(e, "damageType", band.damageType, 0, 255);
      // The damage record's 8-bit value.
      ReadI(e, "armorPenetration", band.damageArmorPenetration, 0, 255);
    }
    if (const XMLElement* e = r->FirstChildElement("ScatterEffect")) {
      ReadI(e, "chancePercent", band.scatterChancePercent, 0, 100);
      ReadI(e, "armorPiercingLevel", band.scatterArmorPiercingLevel, 0, 255);
    }
    if (const XMLElement* e = r->FirstChildElement("SmokeEffect"))
      ReadI(e, "durationMSec", band.smokeDurationMSec, 0, kMaxTimeMs);
  }
}

float sProjectileParams::GetMinEffectRadius() const {
  float r = 999.0f;
  for (int32_t i = 0; i < numEffectRanges; ++i)
    if (effectRanges[i].radiusMeters < r) r = effectRanges[i].radiusMeters;
  return r;
}

float sProjectileParams::GetMaxEffectRadius() const {
  float r = 0.0f;
  for (int32_t i = 0; i < numEffectRanges; ++i)
    if (effectRanges[i].radiusMeters > r) r = effectRanges[i].radiusMeters;
  return r;
}

// ---------------------------------------------------------------------------
// Firearms

EqpFirearm_Template::~EqpFirearm_Template() {
  delete[] caliberInfoText;
  delete[] operationInfoText;
  delete[] discardWithEntityWhenEmpty;
  delete projectile;
}

void EqpFirearm_Template::LoadXML(const XMLElement* element) {
  Equipment_Template::LoadXML(element);
  if (!element) return;

  if (const XMLElement* p = element->FirstChildElement("Params")) {
    ReadOwnedText(p, "caliberInfoText", caliberInfoText);
    ReadOwnedText(p, "operationInfoText", operationInfoText);
    ReadOwnedText(p, "discardWithEntityWhenEmpty", discardWithEntityWhenEmpty);
    Utils::CopyString(ejectingShellEntity, kShellNameSize, p->Attribute("ejectingShellEntity"));
    ReadF(p, "ai_rangeMin", ai_rangeMin, 0.0f, kMaxRadius);
    ReadF(p, "ai_rangeOptimal", ai_rangeOptimal, 0.0f, kMaxRadius);
    ReadF(p, "ai_rangeMax", ai_rangeMax, 0.0f, kMaxRadius);
    TemplateXML::ReadBool(p, "ai_stopWhenShooting", ai_stopWhenShooting);
    if (const char* bone = p->Attribute("holdBone")) holdBone = Utils::HashName(bone);
    TemplateXML::ReadBool(p, "ignoresCover", ignoresCover);
  }

  if (const XMLElement* list = element->FirstChildElement("AttackTypes")) {
    for (const XMLElement* c = list->FirstChildElement(); c; c = c->NextSiblingElement()) {
      sAttackRange range;
      range.rangeStart = attackRanges.Count() > 0 ? attackRanges[attackRanges.Count() - 1].rangeMeters : 0.0f;
      ReadName(c, "name", range.attackType);
      ReadName(c, "inCoverOverride", range.inCoverOverride);
      ReadF(c, "rangeMeters", range.rangeMeters, 0.0f, kMaxRadius);
      attackRanges.Add(std::move(range));
    }
  }
  if (const XMLElement* list = element->FirstChildElement("AmmoTypes"))
    for (const XMLElement* c = list->FirstChildElement(); c; c = c->NextSiblingElement())
      ammoTypes.Add(sHashedString(c->Attribute("name")));
  if (const XMLElement* list = element->FirstChildElement("ScopeTypes"))
    for (const XMLElement* c = list->FirstChildElement(); c; c = c->NextSiblingElement())
      scopeTypes.Add(sHashedString(c->Attribute("name")));

  if (const XMLElement* m = element->FirstChildElement("MuzzleFlash")) {
    for (const XMLElement* f = m->FirstChildElement("Flare"); f; f = f->NextSiblingElement("Flare"))
      flares.Add(sHashedString(f->Attribute("particles")));
    ReadName(m, "tracerTemplate", tracerTemplate);
    ReadName(m, "lightTemplate", lightTemplate);
  }

  if (const XMLElement* s = element->FirstChildElement("Sounds")) {
    for (int32_t i = 0; i < FIREARMSOUND_COUNT; ++i) {
      const XMLElement* e = s->FirstChildElement(kFirearmSoundNames[i]);
      const char* sound = e ? e->Attribute("name") : nullptr;
      if (sound && sound[0]) sounds[i].Set(sound, true);
    }
  }

  if (const XMLElement* p = element->FirstChildElement("Projectile")) {
    delete projectile;
    projectile = new sProjectileParams();
    projectile->LoadXML(p);
  }

  ComputeMagazine();
}

void EqpFirearm_Template::ComputeMagazine() {
  // The load held each count to what its 16 bits carry, the rounds with a
  // closed bolt's chambered one on top.
  uint32_t rounds = uint32_t(GetValue("roundsPerMagazine", 0.0f));
  // Truncated like the round count: only a whole non-zero value adds the chambered round.
  if (std::trunc(GetValue("closedBolt", 0.0f)) != 0.0f) ++rounds;
  const uint32_t projectiles = projectile ? uint32_t(GetValue("projectilesPerMagazine", 0.0f)) : 0u;
  quantity = rounds | (projectiles << 16);
}

const EqpFirearm_Template::sAttackRange* EqpFirearm_Template::GetAttackForRange(float distance, float* outRangeStart,
                                                                                float* outRangeEnd) const {
  for (const sAttackRange& r : attackRanges) {
    if (r.rangeMeters >= distance) {
      if (outRangeStart) *outRangeStart = r.rangeStart;
      if (outRangeEnd) *outRangeEnd = r.rangeMeters;
      return &r;
    }
  }
  const char* text =
      g_Logger.Printf("[Error] Undefined attack type for weapon %s and range %f\n", name.GetText(), double(distance));
  OS_ERRORBOX(text);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Grenades

void EqpGrenade_Template::LoadXML(const XMLElement* element) {
  Equipment_Template::LoadXML(element);
  const XMLElement* p = element ? element->FirstChildElement("Projectile") : nullptr;
  if (!p) return;
  projectile.LoadXML(p);
  const char* icon = p->Attribute("pathIconTexture");
  if (icon && icon[0]) pathIconTexture.Set(icon, true);
}
