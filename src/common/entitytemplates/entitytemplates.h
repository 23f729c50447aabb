#pragma once
// The template classes of the entity types besides "BasicEntity", and the
// parameter records their client and server entities reuse for placements.
#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytemplates/templatexml.h"

#include <cstdint>

// Class-level boilerplate: the type record of the class and its factory.
#define BM2_ENTITY_TEMPLATE_CLASS(Class)             \
 public:                                             \
  EntityType* GetEntityType() const override;       \
  static Entity_Template* Create() { return new Class; } \
  static EntityType* s_EntityType;

enum eHumanType : int32_t {
  HUMAN_GOODGUY = 0,
  HUMAN_BADGUY = 1,
  HUMAN_HOSTAGE = 2,
  HUMAN_CIVILIAN = 3,
  HUMAN_RESCUED = 4,
};

// A field of view: also the FOV of FOVCamera templates. Read within what the
// game can use: an angle of a turn at most, distances within a map.
struct sFOVParams {
  static constexpr float kMaxDegrees = 360.0f;
  static constexpr float kMaxMeters = 1000.0f;
  float degrees = 90.0f;
  float distanceMeters = 8.0f;
  float eyeRadiusMeters = 0.65f;
  void LoadXML(const tinyxml2::XMLElement* element);
};

// An identity block ("Id"), also used by roster troopers.
struct sHumanId {
  sFixedHashedString<32> name;
  char portrait[128] = {};
  void LoadXML(const tinyxml2::XMLElement* element);
};

// ---------------------------------------------------------------------------
// Classes that are the base template under another type name.

class Window_Template : public Entity_Template { BM2_ENTITY_TEMPLATE_CLASS(Window_Template) };
class AIGroupZone_Template : public Entity_Template { BM2_ENTITY_TEMPLATE_CLASS(AIGroupZone_Template) };
class AltSpawnPoint_Template : public Entity_Template { BM2_ENTITY_TEMPLATE_CLASS(AltSpawnPoint_Template) };
class Roof_Template : public Entity_Template { BM2_ENTITY_TEMPLATE_CLASS(Roof_Template) };
class Floor_Template : public Entity_Template { BM2_ENTITY_TEMPLATE_CLASS(Floor_Template) };
class Waypoints_Template : public Entity_Template { BM2_ENTITY_TEMPLATE_CLASS(Waypoints_Template) };
class ExplosiveCharge_Template : public Entity_Template { BM2_ENTITY_TEMPLATE_CLASS(ExplosiveCharge_Template) };
class Terrain_Template : public Entity_Template { BM2_ENTITY_TEMPLATE_CLASS(Terrain_Template) };
class GrenadeTarget_Template : public Entity_Template { BM2_ENTITY_TEMPLATE_CLASS(GrenadeTarget_Template) };
class BulletShell_Template : public Entity_Template { BM2_ENTITY_TEMPLATE_CLASS(BulletShell_Template) };
class RandControl_Template : public Entity_Template { BM2_ENTITY_TEMPLATE_CLASS(RandControl_Template) };
class RandControlShape_Template : public Entity_Template { BM2_ENTITY_TEMPLATE_CLASS(RandControlShape_Template) };
class Drapes_Template : public Entity_Template { BM2_ENTITY_TEMPLATE_CLASS(Drapes_Template) };

// The same, travelling in snapshots.
class Projectile_Template : public Entity_Template {
  BM2_ENTITY_TEMPLATE_CLASS(Projectile_Template)
  Projectile_Template() { networked = true; }
};
class ActionWP_Template : public Entity_Template {
  BM2_ENTITY_TEMPLATE_CLASS(ActionWP_Template)
  ActionWP_Template() { networked = true; }
};
class DeploySlot_Template : public Entity_Template {
  BM2_ENTITY_TEMPLATE_CLASS(DeploySlot_Template)
  DeploySlot_Template() { networked = true; }
};

// A trigger's data comes from its placement, not from its template.
class Trigger_Template : public Entity_Template {
  BM2_ENTITY_TEMPLATE_CLASS(Trigger_Template)
  Trigger_Template() { networked = true; }

  static constexpr int kMaxSpawns = 6;
  static constexpr int32_t kMaxSpawnNumber = 1000;  // humans of one spawn entry
  enum eCondition : uint32_t {
    ON_COMBAT_START = 0x01,
    ON_RESCUE = 0x02,
    ON_ALARM = 0x04,
    ON_AREA_REACHED = 0x08,
    ON_MAP_START = 0x10,
  };

  struct sData {
    uint32_t conditions = 0;
    float radius = 0.0f;
    Entity_Template* spawnTemplates[kMaxSpawns] = {};  // a null entry ends the list
    int32_t spawnNumbers[kMaxSpawns] = {};
    float noiseRadius = 0.0f;
    bool noiseSuspicion = false;
    bool noiseMakesCircle = false;

    void Clear();
    void LoadXML(const tinyxml2::XMLElement* element);
    void SaveXML(tinyxml2::XMLElement* element) const;
  };
};

// ---------------------------------------------------------------------------
// Classes with their own fields.

class Wall_Template : public Entity_Template {
  BM2_ENTITY_TEMPLATE_CLASS(Wall_Template)
  struct sPiece {
    char entityName[128] = {};
    float size = 0.1f;
  };
  static constexpr float kMinPieceSize = 0.1f;
  static constexpr float kMaxWallMeters = 100.0f;  // thickness, heights and piece sizes

  void LoadXML(const tinyxml2::XMLElement* element) override;

  float widthMeters = 0.25f;
  float heightMeters = 2.0f;
  float collisionHeight = 10.0f;
  float debrisDensityPerM = 0.0f;
  float groundDebrisSpacing = 1.0f;
  bool breachable = false;  // a break template is named
  sHashedString breakTemplate;
  sHashedString groundDebrisTemplate;
  Array<sPiece> pieces;
};

class Human_Template : public Entity_Template {
  BM2_ENTITY_TEMPLATE_CLASS(Human_Template)
  Human_Template() { networked = true; }

  // Speeds held to what a human can be moved and turned at: metres and
  // degrees a second.
  struct sMobility {
    static constexpr float kMaxMoveSpeed = 100.0f;
    static constexpr float kMaxTurnSpeed = 36000.0f;
    // A man who moves at all walks at least half a metre a second and turns
    // about in three seconds: a default or a maximum below (0 included) held
    // him where he stood, or aiming for ever. The minimum may be 0. A speed
    // that is no number reads as 0 does, so is held the same way.
    static constexpr float kMinMoveSpeed = 0.5f;
    static constexpr float kMinTurnSpeed = 1.0f;
    float moveSpeedDefault = 0.0f, moveSpeedMin = 0.0f, moveSpeedMax = 0.0f;
    float turnSpeedDefault = 0.0f, turnSpeedMin = 0.0f, turnSpeedMax = 0.0f;
  };
  // Chances are read within 0 to 1, the distance within a map's, the
  // cooldown as no negative time.
  struct sTraits {
    float investigateMaxDistanceMeters = 15.0f;
    float chanceToInvestigate = 0.5f;
    float chanceToThrowGrenade = 0.25f;
    float chanceToAmbush = 0.25f;
    float chanceToBlindFire = 0.0f;
    int32_t executionCooldownMs = 0;
    bool usesSuppressionFire = false;
    bool stopsToShoot = false;
    // Only attributes present overwrite.
    void LoadXML(const tinyxml2::XMLElement* element);
  };

  void LoadXML(const tinyxml2::XMLElement* element) override;
  // A placed human's own values, as server and client read them from its
  // map element: traits reset from the template (null: kept) and then
  // overwritten by the "Human" child's "Traits"; "roamRange" and "needsRescue".
  static void ReadPlacementXML(const tinyxml2::XMLElement* element, const Human_Template* tmpl, float& roamRange,
                               bool& needsRescue, sTraits& traits);

  eHumanType type = HUMAN_GOODGUY;
  sFixedHashedString<32> unit;
  sFixedHashedString<32> className;
  sFOVParams fov;
  sMobility mobility;
  sHumanId id;
  sHumanId idConcealed;
  sTraits traits;
  bool isConcealed = false;
  bool executioner = false;
  bool isVIP = false;
  // Drawn while its player is deploying, before it has been placed.
  bool shownWhileDeploying = false;
  // The server has warned that a behaviour named here is not loaded: once per template.
  mutable bool warnedMissingBehavior = false;
  Array<sFixedHashedString<32>> equipment;
  sHashedString startingBehavior;
  sHashedString defaultBehavior;
  sHashedString combatBehavior;
  sHashedString voice;
  sHashedString gibsEntity;
};

class EquipmentPickup_Template : public Entity_Template {
  BM2_ENTITY_TEMPLATE_CLASS(EquipmentPickup_Template)
  EquipmentPickup_Template() { networked = true; }
  void LoadXML(const tinyxml2::XMLElement* element) override;

  Array<sFixedHashedString<32>> equipment;
};

class Dave_Template : public Entity_Template {
  BM2_ENTITY_TEMPLATE_CLASS(Dave_Template)
  // Times a door takes (its swing, a man's work on its lock), held to the
  // longest action a man waits on; a hammer's blows to what the game counts.
  static constexpr uint32_t kMaxTimeMsec = TemplateXML::kMaxActionMs;
  static constexpr uint32_t kMaxHammerHits = 1000;
  // A hinged door's swing, either way: under a right angle its leaf stays
  // in the doorway, and past three it comes round into it from the other
  // side (the door opens, and the man who opened it sees and passes nothing
  // there). Such a swing keeps the default.
  static constexpr float kMinSwingDegrees = 90.0f;
  static constexpr float kMaxSwingDegrees = 270.0f;
  Dave_Template() { networked = true; }
  void LoadXML(const tinyxml2::XMLElement* element) override;

  int32_t sliding = 0;  // 0 swinging, 1 sliding
  bool locked = false;
  float openAngle = 175.0f;
  uint32_t openCloseTimeMsec = 1000;
  uint32_t breachTimeMsec = 0;
  uint32_t lockPickTimeMsec = 0;
  uint32_t hammerHitsNeeded = 0;
  sHashedString unlockedSymbolMesh;
  sHashedString sfxOpen;
  sHashedString sfxClose;
  sHashedString sfxKick;
  sHashedString sfxLockpick;
  sHashedString sfxBreachTool;
  sHashedString sfxBreakHammer;
};

class Light_Template : public Entity_Template {
  BM2_ENTITY_TEMPLATE_CLASS(Light_Template)
  static constexpr float kMaxLightMeters = 1000.0f;  // reach and box limits
  static constexpr float kMaxAnimRate = 100.0f;      // cycles a second

  struct sLightParams {
    enum eType : int32_t { TYPE_AMBIENTAL = 0, TYPE_DIRECTIONAL = 1, TYPE_POINT = 2, TYPE_SPOT = 3 };
    enum eLimit : int32_t { LIMIT_NONE = 0, LIMIT_BOX = 1, LIMIT_SHADOW = 2 };

    int32_t type = TYPE_AMBIENTAL;
    float color[3] = {1.0f, 1.0f, 1.0f};   // Ambiental: the first colour
    float color2[3] = {1.0f, 1.0f, 1.0f};  // Ambiental: the second colour
    float colorMultiplier = 1.0f;
    float radiusMeters = 4.0f;
    float angleDegrees = 30.0f;
    int32_t limitType = LIMIT_NONE;
    float limitX = 40.0f, limitXNeg = 40.0f, limitY = 40.0f, limitYNeg = 40.0f;

    // Reads the values of the type already set.
    void LoadXML(const tinyxml2::XMLElement* element);
    // Writes every value of the type.
    void SaveXML(tinyxml2::XMLElement* element) const;
  };
  enum eAnimation : int32_t { ANIM_NONE = 0, ANIM_PULSE = 1, ANIM_FLICKER = 2 };

  void LoadXML(const tinyxml2::XMLElement* element) override;

  sLightParams light;
  int32_t animation = ANIM_NONE;
  float animRate = 0.0f;    // cycles per second
  float animAmount = 0.0f;  // strength factor at the height of a pulse
  bool dontLoop = false;
};

class SoundEmitter_Template : public Entity_Template {
  BM2_ENTITY_TEMPLATE_CLASS(SoundEmitter_Template)

  struct sParams {
    int32_t maxPlayCount = 0;
    float volume = 1.0f;
    float outOfRangeTime = 5.0f;
    float startChance = 1.0f;
    float secondsBetweenTries = 0.0f;
    float minAttenuationDistance = 0.0f;
    float maxAttenuationDistance = 1e10f;
    bool loop = false;
    bool disableEffects = false;
    void LoadXML(const tinyxml2::XMLElement* element);
  };
  enum eTrigger : int32_t { TRIGGER_ALWAYS = 0, TRIGGER_BEFORE_COMBAT = 1, TRIGGER_DURING_COMBAT = 2, TRIGGER_NEVER = 3 };

  void LoadXML(const tinyxml2::XMLElement* element) override;

  sHashedString soundID;
  sParams params;
  int32_t trigger = TRIGGER_ALWAYS;
};

class SoundShader_Template : public Entity_Template {
  BM2_ENTITY_TEMPLATE_CLASS(SoundShader_Template)
  void LoadXML(const tinyxml2::XMLElement* element) override;

  sHashedString effectID;
  bool defaultIndoors = false;
  bool defaultOutdoors = false;
};

class Decal_Template : public Entity_Template {
  BM2_ENTITY_TEMPLATE_CLASS(Decal_Template)
  void LoadXML(const tinyxml2::XMLElement* element) override;

  float size = 1.0f;
};

class EnvParticles_Template : public Entity_Template {
  BM2_ENTITY_TEMPLATE_CLASS(EnvParticles_Template)
  void LoadXML(const tinyxml2::XMLElement* element) override;

  sHashedString particles;  // particle template name
};

class POIObject_Template : public Entity_Template {
  BM2_ENTITY_TEMPLATE_CLASS(POIObject_Template)
  void LoadXML(const tinyxml2::XMLElement* element) override;

  sHashedString animIn;
  sHashedString anim;
  sHashedString animOut;
  bool interactible = false;
  bool needsUnequip = false;
};

class SniperPosition_Template : public Entity_Template {
  BM2_ENTITY_TEMPLATE_CLASS(SniperPosition_Template)
  SniperPosition_Template() { networked = true; }
  ~SniperPosition_Template() override;
  void LoadXML(const tinyxml2::XMLElement* element) override;

  sHashedString firearm;
  TextureAnimation* textureAnimation = nullptr;  // owned
};

class RescueZone_Template : public Entity_Template {
  BM2_ENTITY_TEMPLATE_CLASS(RescueZone_Template)
  void LoadXML(const tinyxml2::XMLElement* element) override;

  bool civilian = false;  // a civilian zone takes civilians; the others hostages and VIPs
  // A person is taken below this ground distance from the zone's point,
  // whatever its outline; the client marks the same circle on the ground.
  static constexpr float kRescueDistance = 1.0f;
};

class FOVCamera_Template : public Entity_Template {
  BM2_ENTITY_TEMPLATE_CLASS(FOVCamera_Template)
  void LoadXML(const tinyxml2::XMLElement* element) override;

  sFOVParams fov;
};
