#pragma once
// Equipment definitions: every weapon, armour, shield, grenade, charge, tool,
// ammunition and scope is a template read from an element of an "Equipment"
// section; the element's tag names the type. Most numbers gameplay asks of
// an item are named float parameters (ModifiableParamsList), so designers
// can add values without code changes.
#include <cstdint>

#include "core/array.h"
#include "core/utils.h"

namespace tinyxml2 {
class XMLElement;
}
struct sRenderObject2D;
struct sRenderObject3D;

// ---------------------------------------------------------------------------
// Named float parameters

// Entries keep insertion order; duplicate names may coexist and lookups take
// the first. Names longer than 31 characters are cut on storage (the stored
// name is hashed), so such a parameter is never found by its full name.
// The destructor is not virtual: delete the derived classes through their own
// type (equipment through Equipment_Template*), never through this base.
class ModifiableParamsList {
 public:
  static constexpr int32_t kNameSize = 32;
  struct sEntry {
    char name[kNameSize] = {};
    uint32_t hash = 0;
    float value = 0.0f;
  };

  ModifiableParamsList() = default;
  ModifiableParamsList(const ModifiableParamsList&) = delete;
  ModifiableParamsList& operator=(const ModifiableParamsList&) = delete;

  // Slot 0: appends one entry per attribute, in attribute order ("%f"; text
  // that is no number reads as 0.0). Existing entries stay. Null: nothing.
  virtual void LoadXML(const tinyxml2::XMLElement* element);

  // The value of the first entry whose hash is the name's (0 for a null or
  // empty name); the default when there is none.
  float GetValue(const char* name, float defaultValue) const;
  float GetValueByHash(uint32_t hash, float defaultValue) const;
  // Appends one entry (name cut to 31 characters).
  void Add(const char* name, float value);
  // Makes this list an entry-by-entry copy of the other.
  void Assign(const ModifiableParamsList& other);
  // Adds the other's parameters: an entry of the same name hash gets the
  // value added, a new name is appended (a scope on a firearm).
  void AddParams(const ModifiableParamsList& other);
  // Room for n entries, keeping the present ones.
  void Reserve(int32_t n) { params.Reserve(n); }
  // What the game can use of a named parameter it reads: false (and the
  // whole float range) for a name it does not read. An added value (a
  // scope's, an ability's) is held to the span of that range either way.
  static bool GetRange(const char* name, bool added, double* min, double* max);
  int32_t Count() const { return params.Count(); }
  // accuracyStart to accuracyEnd (whole numbers) over accuracyStartDist to
  // accuracyEndDist, plus the bonus (gameplay/equipment_common.cpp).
  float GetAccuracyAtDistance(int32_t bonus, float distance) const;

  Array<sEntry> params;

 protected:
  ~ModifiableParamsList() = default;
};

// A scope's modifier: kind 0 changes the firearm's attack type, kind 1 the
// equipment's parameters, within [minRange, maxRange] metres.
class AbilityModifier final : public ModifiableParamsList {
 public:
  enum eKind : int32_t { KIND_ATTACK_TYPE = 0, KIND_EQUIPMENT = 1 };

  // "AttackTypeModifier" or "EquipmentModifier" (case-sensitive); any other
  // tag is reported in the error box and gives null.
  static AbilityModifier* CreateFromXML(const tinyxml2::XMLElement* element);

  int32_t kind = KIND_ATTACK_TYPE;
  sHashedString target;
  float minRange = 0.0f;
  float maxRange = 0.0f;
};

// One attack type of the "FirearmAttackTypes" library.
class FirearmAttack final : public ModifiableParamsList {
 public:
  // The "ModifiableParams" child into the list, "name" into the name.
  void LoadXML(const tinyxml2::XMLElement* element) override;

  sHashedString name;
};

// The slowest fire a weapon has: a round every ten seconds. A rate read or
// summed above 0 (0 names the ammunition's) but below it is held to it.
constexpr float kMinRoundsPerSecond = 0.1f;
// A suicide bomb goes off once its holder has it in hand: its "changeInTime"
// is a timer the mission counts down (the time bomb's 75 s), not a man's
// wait, and is read to ten minutes.
constexpr int32_t kMaxBombTimerMs = 600000;

// ---------------------------------------------------------------------------
// Equipment templates

enum eEquipmentType : int32_t {
  EQUIPMENT_FIREARM = 0,
  EQUIPMENT_ARMOR = 1,
  EQUIPMENT_SHIELD = 2,
  EQUIPMENT_GRENADE = 3,
  EQUIPMENT_SPY_CAMERA = 4,
  EQUIPMENT_EXPLOSIVE_CHARGE = 5,
  EQUIPMENT_LOCKPICK = 6,
  EQUIPMENT_LOCKPICK_MACHINE = 7,
  EQUIPMENT_CROWBAR = 8,
  EQUIPMENT_DYNAMIC_HAMMER = 9,
  EQUIPMENT_BOLT_CUTTER = 10,
  EQUIPMENT_BREACHING_KIT = 11,
  EQUIPMENT_SUICIDE_BOMB = 12,
  EQUIPMENT_AMMO = 13,
  EQUIPMENT_SCOPE = 14,
  EQUIPMENT_NUM_VALUES = 15,  // a template of no type
};
constexpr int32_t kNumEquipmentTypes = EQUIPMENT_NUM_VALUES;

// "Firearm" ... "Scope"; "NUM_VALUES" for 15 and any other value.
const char* EquipmentType_GetName(int32_t type);

// A value that runs from start at startDist to end at endDist (the weapon
// code evaluates it).
struct sDamageCurve {
  float startDist = 0.0f;
  float endDist = 100.0f;
  float start = 1.0f;
  float end = 1.0f;
  void LoadXML(const tinyxml2::XMLElement* element);
};

// The "FX" record of charges and projectiles.
struct sFXParams {
  static constexpr int32_t kMaxEntities = 8;
  sHashedString particles;
  sHashedString anim2D;
  sHashedString entities[kMaxEntities];  // debris entity template names
  bool randRotation[kMaxEntities] = {};
  int32_t numEntities = 0;

  // "entity1" to "entity8": the first one missing (or empty) ends the list;
  // "randRotation%d" counts by presence, whatever its value.
  void LoadXML(const tinyxml2::XMLElement* element);
};

class EqpScope_Template;

class Equipment_Template : public ModifiableParamsList {
 public:
  Equipment_Template();
  // Slot 1.
  virtual ~Equipment_Template();

  // Slot 0: the base reader; derived readers call it first.
  void LoadXML(const tinyxml2::XMLElement* element) override;

  // A new template of the class for the type name (case-sensitive), its type
  // set; an unknown name is reported in the error box and gives null.
  static Equipment_Template* CreateByTypeName(const char* typeName);

  // Category text equal (case-sensitive) to the name; false without one.
  bool HasCategory(const char* category) const;
  bool IsRifleOrShotgun() const;
  const char* GetName() const { return name.GetText(); }

  // The next id the process-wide counter hands out.
  static int32_t PeekNextTemplateId();

  // The scope's first attack-type modifier covering the distance (both ends
  // inclusive) and its first equipment modifier; a shared empty modifier
  // otherwise, also for a null scope (gameplay/equipment_common.cpp).
  static const AbilityModifier* GetAttackTypeModifier(const EqpScope_Template* scope, float distance);
  static const AbilityModifier* GetEquipmentModifier(const EqpScope_Template* scope);

  int32_t type = EQUIPMENT_NUM_VALUES;
  sHashedString name;
  int32_t templateId = 0;
  // Owned texts, null when absent.
  char* tooltip = nullptr;
  char* description = nullptr;
  char* img = nullptr;
  char* movie = nullptr;
  char* category = nullptr;
  char* inventoryBinding = nullptr;
  Array<sHashedString> classBindings;  // trooper classes allowed to carry it
  sHashedString animationSet;
  sHashedString soundUse;
  uint32_t unlockCost = 0;
  int32_t moveSpeedModifierPercent = 0;
  int32_t turnSpeedModifierPercent = 0;
  bool crouchOnUse = false;
  uint32_t quantity = 0;
  sRenderObject3D* renderObject3D = nullptr;  // owned

 private:
  static int32_t s_NextTemplateId;
};

class EqpArmor_Template : public Equipment_Template {
 public:
  struct sProtectionArc {
    int32_t degrees = 0;
    int32_t coveragePercent = 0;
    int32_t piercingProtectionLevel = 0;
  };
  ~EqpArmor_Template() override;
  void LoadXML(const tinyxml2::XMLElement* element) override;

  char* protectionInfoText = nullptr;  // owned
  Array<sProtectionArc> protectionArcs;
};

class EqpShield_Template : public EqpArmor_Template {
 public:
  ~EqpShield_Template() override;
  void LoadXML(const tinyxml2::XMLElement* element) override;

  sRenderObject2D* indicator = nullptr;  // owned
};

class EqpExplosiveCharge_Template : public Equipment_Template {
 public:
  void LoadXML(const tinyxml2::XMLElement* element) override;

  sHashedString bodyTemplate;
  sHashedString explosionSound;
  sFXParams fx;
};

class EqpAmmo_Template : public Equipment_Template {
 public:
  // The catalogue's ammunition of that name, else a shared template of all
  // zeros (gameplay/equipment_common.cpp).
  static const EqpAmmo_Template* FindByName(const sHashedString& name);

  void LoadXML(const tinyxml2::XMLElement* element) override;

  float roundsPerSecond = 0.0f;
  float audibleSoundRadius = 0.0f;
  float physicsImpactForce = 0.0f;
  int32_t damageType = 0;
  bool silenced = false;
  bool overpenetrates = false;
  sDamageCurve damage;
  sDamageCurve criticalChancePercent;
  sDamageCurve armorPenetration;
};

class EqpScope_Template : public Equipment_Template {
 public:
  ~EqpScope_Template() override;
  void LoadXML(const tinyxml2::XMLElement* element) override;

  // The catalogue's scope of that name, else a shared scope without model
  // or modifiers (gameplay/equipment_common.cpp).
  static const EqpScope_Template* FindByName(const sHashedString& name);

  sRenderObject3D* scopeRenderObject = nullptr;  // owned
  Array<AbilityModifier*> modifiers;             // owned
};

// ---------------------------------------------------------------------------
// Firearms, grenades and projectiles

enum eFirearmSound : int32_t {
  FIREARMSOUND_EQUIP = 0,
  FIREARMSOUND_UNEQUIP = 1,
  FIREARMSOUND_RELOAD = 2,
  FIREARMSOUND_RELOAD_EMPTY = 3,
  FIREARMSOUND_FIRE = 4,
  FIREARMSOUND_SHELL_DROP = 5,
  FIREARMSOUND_EMPTY = 6,
  FIREARMSOUND_COUNT = 7,
};
// "Equip" ... "Empty"; "INVALID_SOUND_ENUM" for any other value.
const char* FirearmSound_GetName(int32_t sound);

struct sProjectileParams {
  static constexpr int32_t kMaxEffectRanges = 3;
  // One "EffectRange" band (all zero before it is read).
  struct sEffectRange {
    float radiusMeters = 0.0f;
    int32_t stunChancePercent = 0;
    int32_t stunInnerRangeTimeMSec = 0;
    int32_t stunOuterRangeTimeMSec = 0;
    int32_t damageChancePercent = 0;
    int32_t damage = 0;
    int32_t damageType = 0;
    int32_t damageArmorPenetration = 0;
    int32_t scatterChancePercent = 0;
    int32_t scatterArmorPiercingLevel = 0;
    int32_t smokeDurationMSec = 0;
  };

  sHashedString bodyTemplate;
  sHashedString trailParticles;
  sHashedString lightTemplate;
  sHashedString soundExplosion;
  sHashedString soundHitWall;
  sHashedString soundHitFloor;
  sHashedString soundUse;
  sHashedString soundVoiceOnLaunch;
  sHashedString soundOnSpawn;
  sHashedString soundFollow;
  sFXParams fx;
  sEffectRange effectRanges[kMaxEffectRanges];
  int32_t numEffectRanges = 0;
  float roundsPerSecond = 0.0f;
  int32_t accuracyPercent = 0;
  float physicsDetonationForce = 0.0f;
  float audibleLaunchSoundRadius = 0.0f;
  float audibleDetonationSoundRadius = 0.0f;
  float mass = 1.0f;
  float minVelocity = -1.0f;
  float maxVelocity = -1.0f;
  float acceleration = 0.0f;
  int32_t triggerTimeAfterTargetHitMsec = 1000;
  bool triggerOnImpact = false;
  bool friendlyFire = true;
  float ai_launchBlastRadius = 0.0f;
  bool ai_aimForCover = false;

  // Names are set from their attributes (empty when missing); numbers only
  // when present; at most 3 bands, later ones ignored.
  void LoadXML(const tinyxml2::XMLElement* element);
  // 999.0 without bands.
  float GetMinEffectRadius() const;
  // 0.0 without bands.
  float GetMaxEffectRadius() const;
};

class EqpFirearm_Template : public Equipment_Template {
 public:
  static constexpr int32_t kShellNameSize = 64;
  struct sAttackRange {
    float rangeStart = 0.0f;  // the previous entry's rangeMeters
    float rangeMeters = 0.0f;
    sHashedString attackType;       // a FirearmAttack of the catalogue
    sHashedString inCoverOverride;  // used instead while the shooter is in cover
  };

  ~EqpFirearm_Template() override;
  void LoadXML(const tinyxml2::XMLElement* element) override;

  // The first range whose rangeMeters is at or above the distance, its span
  // written to the outputs (either may be null). None: the error box, null,
  // the outputs untouched.
  const sAttackRange* GetAttackForRange(float distance, float* outRangeStart, float* outRangeEnd) const;

  // Rounds of one magazine (low 16 bits of quantity).
  uint32_t GetRoundsPerMagazine() const { return quantity & 0xFFFFu; }
  // Projectiles of one magazine (high 16 bits of quantity; launchers).
  uint32_t GetProjectilesPerMagazine() const { return quantity >> 16; }

  char* caliberInfoText = nullptr;             // owned
  char* operationInfoText = nullptr;           // owned
  char* discardWithEntityWhenEmpty = nullptr;  // owned
  uint32_t holdBone = 0;                       // hash of the bone name only
  char ejectingShellEntity[kShellNameSize] = {};
  float ai_rangeMin = 0.0f;
  float ai_rangeOptimal = 0.0f;
  float ai_rangeMax = 0.0f;
  bool ai_stopWhenShooting = false;
  bool ignoresCover = false;
  Array<sAttackRange> attackRanges;
  sProjectileParams* projectile = nullptr;  // owned (launchers)
  Array<sHashedString> ammoTypes;
  Array<sHashedString> scopeTypes;
  sHashedString tracerTemplate;
  Array<sHashedString> flares;  // muzzle-flash particle templates
  sHashedString lightTemplate;
  sHashedString sounds[FIREARMSOUND_COUNT];

 private:
  void ComputeMagazine();
};

class EqpGrenade_Template : public Equipment_Template {
 public:
  void LoadXML(const tinyxml2::XMLElement* element) override;

  sProjectileParams projectile;
  sHashedString pathIconTexture;
};
