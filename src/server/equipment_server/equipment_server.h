#pragma once
// Server items: the instance of one piece of equipment a human carries, with
// its own copy of the definition's named parameters, a timed state machine
// and a packed ammunition count; and the inventory that holds a human's
// items by slot.
//
// Grenades, launchers, suicide bombs and blasts: equipment_server_explosives.cpp.
#include <cstdint>

#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/maths.h"

class Entity_Common;
class Entity_Server;
class Human_Server;
class Projectile_Server;
struct sProjectileParams;

class Equipment : public ModifiableParamsList {
 public:
  enum eState : int32_t {
    STATE_AWAY = 0,
    STATE_CHANGING_IN = 1,
    STATE_CHANGING_OUT = 2,
    STATE_READY = 3,
    STATE_RAISING = 4,  // also throwing, placing, swinging
    STATE_AIMED = 5,    // also released, placed
    STATE_LOWERING = 6,  // also thrown
    STATE_FIRING = 9,
    STATE_RELOADING = 10,
    STATE_RAISING_OTHER = 11,
  };

  explicit Equipment(Equipment_Template* tmpl);
  virtual ~Equipment();
  Equipment(const Equipment&) = delete;
  Equipment& operator=(const Equipment&) = delete;

  virtual int32_t GetEquipmentType() const;
  virtual Equipment_Template* GetTemplate() const { return equipmentTemplate; }
  // Advances the timer; changing in becomes ready and changing out away at its end.
  virtual void Update(int32_t dt);
  // Changing out for "changeOutTime".
  virtual void Holster();

  // A new item of the class for the template's type; the fatal-error box and
  // null for an unknown name or type.
  static Equipment* New(const char* templateName);
  static Equipment* New(Equipment_Template* tmpl);

  void SetState(int32_t newState, int32_t newDuration) {
    state = newState;
    elapsed = 0;
    duration = newDuration;
  }
  bool TimeIsUp() const { return elapsed >= duration; }
  uint32_t GetRounds() const { return count & 0xFFFFu; }
  uint32_t GetProjectiles() const { return count >> 16; }
  // Each count is held to its 16 bits: a closed bolt's round or a scope's
  // addition on a full field never wraps it to an empty magazine.
  static constexpr uint32_t kMaxCount = 0xFFFFu;
  void SetRounds(uint32_t rounds) { count = (count & 0xFFFF0000u) | (rounds > kMaxCount ? kMaxCount : rounds); }
  void SetProjectiles(uint32_t projectiles) {
    count = (count & 0xFFFFu) | ((projectiles > kMaxCount ? kMaxCount : projectiles) << 16);
  }
  bool HasProjectilePart() const;
  // "With numPellets": a launcher (a projectile part) has none, or 0 or
  // less (a word reads 0). A firearm without a projectile part casts pellets
  // whatever its numPellets (none, a word, or a sum of 0 or less), rather
  // than stay empty through every reload.
  bool HasPellets() const;
  // The pellets a round casts: at least one, at most what the shot event
  // carries (a scope's or an ability's addition may take the sum past either).
  int32_t GetPellets() const;
  // What one magazine holds, at least one: an empty magazine would be
  // reloaded for ever and its weapon never fire.
  uint32_t GetRoundsPerMagazine() const;
  uint32_t GetProjectilesPerMagazine() const;
  void FillMagazine();
  bool IsMagazineFull() const;
  bool IsEmpty() const;
  // What the owner's "has a count left" tests read: rounds and projectiles,
  // or the template's count for other items.
  bool HasCountLeft() const { return count > 0; }
  float Param(const char* name) const { return GetValue(name, 0.0f); }
  // A time parameter the owner waits out, in whole ms from 0 to one action
  // (TemplateXML::kMaxActionMs): a scope's or an ability's addition may take
  // the item's sum past it. A suicide bomb's "changeInTime" is the timer its
  // holder counts down, read to kMaxBombTimerMs.
  int32_t WaitMs(const char* name) const;

  // One explosion's effect on one entity: a push, then for a wall a breach
  // hit and for anything else the band it stands in (damage, stun,
  // scatter) as rolled. attacker may be null.
  static void ApplyBlastToEntity(const sProjectileParams& params, Equipment_Template* tmpl, Entity_Server* attacker,
                                 Entity_Common* target, const Vector3& origin);
  // The stun time of a band at distance d, between its inner and outer
  // times from the previous band's radius r0 to its own.
  static int32_t BandStunTime(const sProjectileParams& params, int32_t band, float d);

  Equipment_Template* equipmentTemplate = nullptr;
  Entity_Server* owner = nullptr;
  int32_t state = STATE_AWAY;
  int32_t elapsed = 0;
  int32_t duration = 0;
  uint32_t count = 0;

 protected:
  // The common timer step; true when the timed state is over.
  bool AdvanceTimer(int32_t dt);
};

class Firearm : public Equipment {
 public:
  explicit Firearm(Equipment_Template* tmpl);

  void Update(int32_t dt) override;
  void Holster() override;

  // Raises a ready weapon (4), any other state raises from there (11).
  void BeginAim();
  // False while reloading or with a full magazine.
  bool StartReload();
  // An ammunition or scope item fitted to the weapon.
  void AttachItem(Equipment* item);
  // One round (all its pellets): the firing cycle, the shot event, the noise,
  // the rays and a damage record for every hit. False when it did not go off.
  // Launchers (a projectile part, "numPellets" 0 or less) launch instead. A rate
  // above 0 but below the slowest fire is held to it.
  bool Fire(const Vector3& origin, const Vector3& direction, float targetSize, int32_t accuracyBonus,
            float criticalBonus, float rateOverride, float damageBonus, float targetDistance);

  // One hit of a shot's ray.
  struct sShotHit {
    Entity_Common* entity = nullptr;
    bool solid = false;  // the shape blocked the ray
    float distance = 0.0f;
    Vector3 position;
    Vector3 normal;
    bool isHuman = false;
  };
  static constexpr float kShotRange = 400.0f;
  static constexpr int32_t kMaxShotHits = 8;

  // Hits of a 400 m ray for a team (-1 hits everything), nearest first, at
  // most maxHits; the ignored collision slot and the skipped entity are passed.
  static int32_t RaycastShot(const Vector3& origin, const Vector3& direction, int32_t team, int32_t ignoredSlot,
                             sShotHit* hits, int32_t maxHits, const Entity_Common* skip = nullptr);
  struct sShotFilterData {
    int32_t team = -1;
    const Entity_Common* skip = nullptr;
  };
  // Query filter of shots; userData points at an sShotFilterData.
  static int32_t ShotFilter(Entity_Common* entity, uint32_t shapeFlags, void* userData);
  // A human hit moved onto the cover in front of it; unless forced, only
  // when the roll says the cover took it (always crouched, half standing).
  static bool TryCoverDeflection(bool forced, const Vector3& shotStart, sShotHit& hit);
  // The aim moved sideways by the spread at the target distance.
  static Vector3 GetPelletDirection(const Vector3& origin, const Vector3& direction, float targetDistance,
                                    float targetSize, float accuracy);
  // (1 - t) x start + t x end, t clamped to [0, 1]; equal distances give t = 1.
  static float EvaluateCurve(const sDamageCurve& curve, float distance);
  // The firing cycle in ms for a rate; a rate that is not positive and finite,
  // or too small for the cycle to fit, gives 1000 ms.
  static int32_t CycleTimeForRate(float rate, bool* invalid = nullptr);
  // One projectile from origin + direction along the (spread) direction:
  // the firing cycle, the projectile, the shot event without pellets.
  // False (ENTITYEVENT_EMPTY to the owner) when none is loaded.
  bool LaunchProjectile(const Vector3& origin, const Vector3& direction, float targetSize, int32_t accuracyBonus,
                        float targetDistance);
  const sProjectileParams* GetProjectileParams() const;

  int32_t nextState = STATE_READY;
  int32_t team = -1;
  bool cyclicReloadRunning = false;
  const EqpScope_Template* scope = nullptr;
  const EqpAmmo_Template* ammo = nullptr;
  float muzzleOffset = 0.5f;

 private:
  void CompleteReload();
};

class Armor : public Equipment {
 public:
  using Equipment::Equipment;
  // Tests a hit against the protection arcs: true when an arc covered it and
  // changed the values (a gap raises the critical chance, a stop zeroes both).
  bool ResolveHit(const Vector3& bodyFacing, int32_t piercing, const Vector3& hitDirection, float damageIn,
                  float criticalIn, float& damageOut, float& criticalOut) const;
};

class Shield : public Armor {
 public:
  using Armor::Armor;
};

class Grenade : public Equipment {
 public:
  explicit Grenade(Equipment_Template* tmpl) : Equipment(tmpl) {}
  void Update(int32_t dt) override;
  // A thrown or a ready grenade changes out.
  void Holster() override;
  // The projectile from the release point toward the target point; the
  // owner's grenadesUsed statistic; one grenade less.
  void Release();

  Vector3 releasePoint;
  Vector3 targetPoint{1.0f, 1.0f, 1.0f};
  int32_t releaseOffset = 0;
};

class ExplosiveCharge : public Equipment {
 public:
  explicit ExplosiveCharge(Equipment_Template* tmpl) : Equipment(tmpl) {}
  void Update(int32_t dt) override;
};

class SuicideBomb : public Equipment {
 public:
  explicit SuicideBomb(Equipment_Template* tmpl) : Equipment(tmpl) {}
  // While ready with a count left: a blast from 1 m above the owner, which
  // goes off at the next update.
  void Update(int32_t dt) override;

  Projectile_Server* pendingProjectile = nullptr;
  uint32_t pendingId = 0;
};

class DynamicHammer : public Equipment {
 public:
  explicit DynamicHammer(Equipment_Template* tmpl) : Equipment(tmpl) {}
  void Update(int32_t dt) override;
};

// A human's items by slot: 0 never filled, 1 to 12 as the inventory slot
// numbering; owned. The current item is one of them (or a picked item).
struct Inventory_Server {
  static constexpr int32_t kSlots = 13;

  Inventory_Server() = default;
  ~Inventory_Server() { Clear(); }
  Inventory_Server(const Inventory_Server&) = delete;
  Inventory_Server& operator=(const Inventory_Server&) = delete;

  // Empties the slot (its item deleted) and, with a name, creates the item
  // there for the human. An unknown name is reported: the fatal-error box
  // for the program's own data, a log line when `remote` (a client sent
  // it); the slot stays empty then. Returns the new item or null.
  Equipment* Equip(const char* name, int32_t slot, Human_Server* human, bool remote = false);
  // Deletes every slot's item; the current item becomes null.
  void Clear();
  Equipment* Get(int32_t slot) const { return slot > 0 && slot < kSlots ? slots[slot] : nullptr; }

  Equipment* slots[kSlots] = {};
  Equipment* current = nullptr;
};
