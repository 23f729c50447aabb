/*
 * Turns equipment templates into carried items, times what they do and resolves the shots and
 * armour hits they lead to. SetState starts a timed state and Update, fed the elapsed
 * milliseconds, ends it; a firearm then takes the state held in nextState, so both are set
 * together. Ammunition lives in one packed count that reloading fills and firing drains. A shot
 * runs from Fire through the spread, the ray query and its filter and the cover roll to a damage
 * record for each hit. The inventory owns the items by slot and links ammunition and scopes to the
 * weapon they belong to.
 */
#include "server/equipment_server/equipment_server.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/cvm/cvm.h"
#include "common/collisionworld/collisionworld.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytemplates/templatexml.h"
#include "common/gameplay/equipment_common.h"
#include "core/log.h"
#include "core/os.h"
#include "core/random.h"
#include "common/missionstats.h"
#include "core/networkprotocol/bitpacker.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/ai/ai_brain.h"
#include "server/entities/entity_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace {
// Null for a missing owner as well as for an owner that is not a human.
const Human_Server* OwnerHuman(const Entity_Server* owner) { return dynamic_cast<const Human_Server*>(owner); }
}  // namespace

// ---------------------------------------------------------------------------
// Equipment

Equipment::Equipment(Equipment_Template* tmpl) : equipmentTemplate(tmpl) {
  if (!tmpl) return;
  Assign(*tmpl);
  // The quantity is stored unpacked, so up to 65535 it reads back as rounds. A Firearm overwrites
  // it in its own constructor.
  count = tmpl->quantity;
}

Equipment::~Equipment() = default;

int32_t Equipment::WaitMs(const char* name) const {
  if (GetEquipmentType() == EQUIPMENT_SUICIDE_BOMB && strcmp(name, "changeInTime") == 0)
    return TemplateXML::HeldMs(Param(name), kMaxBombTimerMs);
  return TemplateXML::HeldMs(Param(name));
}

// Without a template the result is the end marker of the enum, which equals none of the types
// compared against here.
int32_t Equipment::GetEquipmentType() const {
  return equipmentTemplate ? equipmentTemplate->type : EQUIPMENT_NUM_VALUES;
}

// An item that is away never reports its time as over. The timer stops growing once it has reached
// the duration, so a resting item cannot overflow it: with a duration of 500 and steps of 200 it
// goes 200, 400, 600 and stays there, reporting true from the third step on.
bool Equipment::AdvanceTimer(int32_t dt) {
  if (state == STATE_AWAY) return false;
  if (elapsed < duration) elapsed += dt;
  return elapsed >= duration;
}

void Equipment::Update(int32_t dt) {
  if (!AdvanceTimer(dt)) return;
  if (state == STATE_CHANGING_IN)
    state = STATE_READY;
  else if (state == STATE_CHANGING_OUT)
    state = STATE_AWAY;
}

void Equipment::Holster() { SetState(STATE_CHANGING_OUT, WaitMs("changeOutTime")); }

Equipment* Equipment::New(const char* templateName) {
  Equipment_Template* tmpl =
      g_ObjectLibrary && templateName ? g_ObjectLibrary->FindEquipment(Utils::HashName(templateName)) : nullptr;
  // A missing library, a null name and an unknown name all end here.
  if (!tmpl) {
    OS_ERRORBOX(g_Logger.Printf("[Error] Equipment::New() cannot find template for equipment type %s\n",
                                templateName ? templateName : ""));
    return nullptr;
  }
  return New(tmpl);
}

Equipment* Equipment::New(Equipment_Template* tmpl) {
  if (!tmpl) return nullptr;
  switch (tmpl->type) {
    case EQUIPMENT_FIREARM:
      return new Firearm(tmpl);
    case EQUIPMENT_ARMOR:
      return new Armor(tmpl);
    case EQUIPMENT_SHIELD:
      return new Shield(tmpl);
    case EQUIPMENT_GRENADE:
      return new Grenade(tmpl);
    case EQUIPMENT_EXPLOSIVE_CHARGE:
      return new ExplosiveCharge(tmpl);
    case EQUIPMENT_DYNAMIC_HAMMER:
      return new DynamicHammer(tmpl);
    case EQUIPMENT_SUICIDE_BOMB:
      return new SuicideBomb(tmpl);
    default:
      break;
  }
  // Valid types without a class of their own, ammunition and scopes among them, become plain
  // Equipment. Only a number outside the enum is reported as an error.
  if (tmpl->type >= 0 && tmpl->type < EQUIPMENT_NUM_VALUES) return new Equipment(tmpl);
  OS_ERRORBOX(g_Logger.Printf(
      "[Error] Equipment::New() factory does not handle type %s, most probably a programmer fucked up\n",
      EquipmentType_GetName(tmpl->type)));
  return nullptr;
}

bool Equipment::HasProjectilePart() const {
  const auto* firearm = dynamic_cast<const EqpFirearm_Template*>(equipmentTemplate);
  return firearm && firearm->projectile;
}

namespace {
// A count of one magazine from its (possibly summed) parameter: 1 to 65535.
uint32_t MagazineCount(float value) {
  if (!(value >= 1.0f)) return 1u;  // NaN too
  // The bound is tested before the conversion, because converting a float that does not fit the
  // integer is undefined. 0.4 gives 1, 30.7 gives 30 and 70000 gives 65535.
  return value >= float(Equipment::kMaxCount) ? Equipment::kMaxCount : uint32_t(value);
}
}  // namespace

// A firearm with both a projectile and a positive "numPellets" has both parts: FillMagazine loads
// both counts, while Fire, IsEmpty and IsMagazineFull go by the rounds.
bool Equipment::HasPellets() const {
  const auto* firearm = dynamic_cast<const EqpFirearm_Template*>(equipmentTemplate);
  return firearm && (!firearm->projectile || Param("numPellets") > 0.0f);
}

int32_t Equipment::GetPellets() const {
  const float value = Param("numPellets");
  if (!(value >= 1.0f)) return 1;
  return value >= float(sShotEvent::kMaxTracers) ? sShotEvent::kMaxTracers : int32_t(value);
}

uint32_t Equipment::GetRoundsPerMagazine() const { return MagazineCount(Param("roundsPerMagazine")); }

uint32_t Equipment::GetProjectilesPerMagazine() const { return MagazineCount(Param("projectilesPerMagazine")); }

void Equipment::FillMagazine() {
  uint32_t rounds = 0, projectiles = 0;
  // A closed bolt holds one round in the chamber on top of the magazine: 30 per magazine gives 31.
  if (HasPellets()) rounds = GetRoundsPerMagazine() + (Param("closedBolt") != 0.0f ? 1u : 0u);
  if (HasProjectilePart()) projectiles = GetProjectilesPerMagazine();
  count = 0;
  SetRounds(rounds);
  SetProjectiles(projectiles);
}

bool Equipment::IsMagazineFull() const {
  if (HasPellets()) {
    // With 30 per magazine an open bolt is full at 30 and a closed bolt at 31. The last test is
    // for a magazine of 65535, where the chambered round no longer fits the field and the count
    // could never pass the magazine size.
    const uint32_t perMagazine = GetRoundsPerMagazine();
    return GetRounds() > perMagazine || (GetRounds() == perMagazine && Param("closedBolt") == 0.0f) ||
           GetRounds() == kMaxCount;
  }
  if (HasProjectilePart()) return GetProjectiles() >= GetProjectilesPerMagazine() || GetProjectiles() == kMaxCount;
  return false;
}

bool Equipment::IsEmpty() const { return HasPellets() ? GetRounds() == 0 : GetProjectiles() == 0; }

// ---------------------------------------------------------------------------
// Firearm

Firearm::Firearm(Equipment_Template* tmpl) : Equipment(tmpl) {
  const auto* firearm = dynamic_cast<const EqpFirearm_Template*>(tmpl);
  if (firearm && g_ObjectLibrary) {
    // The first listed ammunition and scope serve until AttachItem fits another.
    if (firearm->ammoTypes.Count() > 0)
      ammo = dynamic_cast<const EqpAmmo_Template*>(g_ObjectLibrary->FindEquipment(firearm->ammoTypes[0].hash));
    if (firearm->scopeTypes.Count() > 0)
      scope = dynamic_cast<const EqpScope_Template*>(g_ObjectLibrary->FindEquipment(firearm->scopeTypes[0].hash));
  }
  if (tmpl && tmpl->renderObject3D && tmpl->renderObject3D->model[0]) {
    const CModel* model = CModelLibrary::LoadModel(tmpl->renderObject3D->model);
    const CModelNode* muzzle = model ? model->FindNode("muzzle") : nullptr;
    if (muzzle) {
      // The muzzle's distance from the model origin in the x-z plane, height left out: x 0.3 and z
      // 0.4 give 0.5. Without a muzzle node the member keeps its default.
      const float x = muzzle->bind.m[3], z = muzzle->bind.m[11];
      muzzleOffset = std::sqrt(x * x + z * z);
    } else if (model) {
      g_Logger.Printf("[Error] weapon lacks the 'muzzle' dummy: %s\n", tmpl->renderObject3D->model);
    }
  }
  // Must come after the base constructor, which put the template's quantity into the same count.
  FillMagazine();
}

// Called by Update when the reload time has run out, so the rounds arrive at the end of the reload
// and not at its start.
void Firearm::CompleteReload() {
  if (HasPellets()) {
    const uint32_t perMagazine = GetRoundsPerMagazine();
    const bool closedBolt = Param("closedBolt") != 0.0f;
    if (Param("cyclicReload") != 0.0f) {
      // A cyclic reload adds one round per completed cycle. The flag stays set while more rounds
      // fit and drops by the same test as in IsMagazineFull.
      SetRounds(GetRounds() + 1);
      if (GetRounds() > perMagazine || (GetRounds() == perMagazine && !closedBolt) || GetRounds() == kMaxCount)
        cyclicReloadRunning = false;
    } else {
      // A round still chambered is kept on top of the new magazine: with 30 per magazine a closed
      // bolt ends at 31 when any round was left, but at 30 when reloaded from empty.
      SetRounds(perMagazine + (closedBolt && GetRounds() > 0 ? 1u : 0u));
    }
  } else if (HasProjectilePart()) {
    SetProjectiles(GetProjectilesPerMagazine());
  }
}

// At the end of its time every state from ready upwards is replaced by nextState. This also
// happens to resting states on each update, so a state set without a matching nextState does not
// last.
void Firearm::Update(int32_t dt) {
  if (state == STATE_AWAY) return;
  if (elapsed < duration) elapsed += dt;
  // Changing out is handled first and returns, since its end is always away, whatever nextState
  // holds.
  if (state == STATE_CHANGING_OUT) {
    if (elapsed >= duration) state = STATE_AWAY;
    return;
  }
  if (state == STATE_CHANGING_IN) {
    if (elapsed < duration) return;
    // Goes on to the block below in the same call, so a finished change in also ends in nextState.
    state = STATE_READY;
  }
  if (state >= STATE_READY && elapsed >= duration) {
    if (state == STATE_RELOADING) CompleteReload();
    state = nextState;
  }
}

// Putting away an aimed weapon takes two calls: the first only lowers it, and once it is ready
// again a second one starts the change out. In any other state, such as firing or reloading, the
// call does nothing.
void Firearm::Holster() {
  if (state == STATE_READY) {
    SetState(STATE_CHANGING_OUT, WaitMs("changeOutTime"));
  } else if (state == STATE_AIMED) {
    SetState(STATE_LOWERING, WaitMs("guardTime"));
    nextState = STATE_READY;
  }
}

void Firearm::BeginAim() {
  const auto* firearm = dynamic_cast<const EqpFirearm_Template*>(equipmentTemplate);
  // A launcher with a launch blast radius warns the AI around its owner as soon as it is raised,
  // before anything is fired.
  if (firearm && firearm->projectile && firearm->projectile->ai_launchBlastRadius > 0.0f && owner) {
    AI::sEvent e = AI_MakePointEvent(owner->position, AI::IN_BLAST_RADIUS, nullptr, 0);
    AI_SetEventSource(&e, owner);
    AI_BroadcastNoise(e, false, firearm->projectile->ai_launchBlastRadius);
  }
  SetState(state == STATE_READY ? STATE_RAISING : STATE_RAISING_OTHER, WaitMs("readyTime"));
  nextState = STATE_AIMED;
}

bool Firearm::StartReload() {
  if (state == STATE_RELOADING || IsMagazineFull()) return false;
  SetState(STATE_RELOADING, WaitMs("reloadEmptyTime"));
  nextState = STATE_AIMED;
  cyclicReloadRunning = Param("cyclicReload") != 0.0f;
  if (owner) {
    BitPacker* out = owner->Net_BeginUnreliableEvent(ENTITYEVENT_RELOAD);
    // The reader must take the fields in this order and width: 32 bits of name hash, 16 of
    // duration, then two flags of which exactly one is set. Only the sent duration is clamped; the
    // weapon itself still waits out the full time.
    out->WriteBits(int32_t(equipmentTemplate ? equipmentTemplate->name.hash : 0), 32);
    // 16 signed bits on the wire.
    out->WriteBits(duration < -32768 ? -32768 : duration > 32767 ? 32767 : duration, 16);
    out->WriteBit(!cyclicReloadRunning);
    out->WriteBit(cyclicReloadRunning);
  }
  return true;
}

// The weapon keeps pointers to the item's template and not to the item, so deleting the item later
// leaves them valid. Only a scope also adds its parameters to the weapon's own.
void Firearm::AttachItem(Equipment* item) {
  if (!item) return;
  if (item->GetEquipmentType() == EQUIPMENT_AMMO) {
    ammo = dynamic_cast<const EqpAmmo_Template*>(item->GetTemplate());
  } else if (item->GetEquipmentType() == EQUIPMENT_SCOPE) {
    scope = dynamic_cast<const EqpScope_Template*>(item->GetTemplate());
    AddParams(*item);
  }
}

// The result is cut to whole milliseconds, and the numerator lies just under 1000, so a rate of 10
// gives 99 and not 100. The upper limit is the largest float below 2^31, which keeps the
// conversion to int32_t in range.
int32_t Firearm::CycleTimeForRate(float rate, bool* invalid) {
  const float ms = 999.99994f / rate;
  // Also catches NaN and infinities: the comparisons fail.
  const bool ok = rate > 0.0f && std::isfinite(rate) && ms >= 0.0f && ms < 2147483520.0f;
  if (invalid) *invalid = !ok;
  return ok ? int32_t(ms) : 1000;
}

float Firearm::EvaluateCurve(const sDamageCurve& curve, float distance) {
  // From 40 at 10 m to 20 at 50 m, a distance of 30 gives t = 0.5 and the value 30. When both
  // curve distances are equal the division gives minus infinity before that point and plus
  // infinity after it, which the clamps turn into 0 and 1; exactly on it 0 / 0 gives NaN, handled
  // below.
  float t = (distance - curve.startDist) / (curve.endDist - curve.startDist);
  if (std::isnan(t)) {
    t = 1.0f;  // equal distances: the end value from there on
  } else {
    if (t > 1.0f) t = 1.0f;
    if (t < 0.0f) t = 0.0f;
  }
  return (1.0f - t) * curve.start + t * curve.end;
}

Vector3 Firearm::GetPelletDirection(const Vector3& origin, const Vector3& direction, float targetDistance,
                                    float targetSize, float accuracy) {
  Vector3 axis;
  float spread = 0.0f;
  GetShotSpread(direction, targetSize, accuracy, axis, spread);
  // The spread is a sideways offset at the target distance, not an angle, so the new direction is
  // found by aiming at the shifted point and normalizing.
  const Vector3 point = origin + direction * targetDistance + axis * (spread * Random_FloatSigned());
  Vector3 out = point - origin;
  const float length = out.Length();
  // With a zero target distance and no offset the vector has no length; the unspread aim is
  // returned then instead of dividing by zero.
  return length > 0.0f && std::isfinite(length) ? out * (1.0f / length) : direction;
}

int32_t Firearm::ShotFilter(Entity_Common* entity, uint32_t shapeFlags, void* userData) {
  const auto* data = static_cast<const sShotFilterData*>(userData);
  const int32_t team = data ? data->team : -1;
  // Tested before the team, so the skipped entity is passed even by shots that may hit everything.
  if (data && data->skip && entity == data->skip) return CollisionWorld::FILTER_IGNORE;
  if (team != -1) {
    if (const auto* human = dynamic_cast<const Human_Server*>(entity)) {
      // Rows: the shooter's team; columns: GoodGuy, BadGuy, Hostage, Civilian, Rescued.
      static const bool kMayHit[5][5] = {
          {false, true, true, true, false},
          {true, false, true, true, false},
          {}, {}, {},
      };
      // The dead let a team's shots through. For team -1 this whole block is skipped, so such
      // shots can still hit them.
      if (!human->IsAlive()) return CollisionWorld::FILTER_IGNORE;
      const int32_t type = human->humanType;
      // The range checks must come before the table lookup. The empty rows are all false, so a
      // shooter of those teams hits no human at all.
      if (team < 0 || team > 4 || type < 0 || type > 4 || !kMayHit[team][type]) return CollisionWorld::FILTER_IGNORE;
      // Shots of the good side pass over a crouching hostage, although the table lets them hit a
      // standing one.
      if (team == HUMAN_GOODGUY && type == HUMAN_HOSTAGE && human->IsCrouched()) return CollisionWorld::FILTER_IGNORE;
    }
  }
  return (shapeFlags & 0x2u) ? CollisionWorld::FILTER_BLOCK : CollisionWorld::FILTER_TOUCH;
}

int32_t Firearm::RaycastShot(const Vector3& origin, const Vector3& direction, int32_t team, int32_t ignoredSlot,
                             sShotHit* hits, int32_t maxHits, const Entity_Common* skip) {
  CollisionWorld* world = g_CurrentGame ? g_CurrentGame->collisionWorld : nullptr;
  if (!world || !hits || maxHits <= 0) return 0;
  if (maxHits > CollisionWorld::kMaxRayTouches) maxHits = CollisionWorld::kMaxRayTouches;
  CollisionWorld::sRay ray;
  ray.origin = origin;
  ray.direction = direction;
  ray.maxDistance = kShotRange;
  // Shapes without any flags (the ignored slot, a rescued human) are not
  // candidates: otherwise the shooter's own body would take the shot.
  ray.flagsMask = 0xFFFFFFFFu;
  ray.ignoredSlot = ignoredSlot;
  ray.filter = &Firearm::ShotFilter;
  // Lives on the stack and is passed by pointer, which is enough because the filter is needed only
  // during the query below.
  sShotFilterData data{team, skip};
  ray.userData = &data;
  CollisionWorld::sHit raw[kMaxShotHits];
  const int32_t keep = maxHits < kMaxShotHits ? maxHits : kMaxShotHits;
  const int32_t n = world->RaycastMultipleHitsBounded(ray, raw, keep);
  for (int32_t i = 0; i < n; ++i) {
    sShotHit& h = hits[i];
    h.entity = raw[i].entity;
    h.solid = raw[i].hit;
    h.distance = raw[i].distance;
    h.position = raw[i].position;
    h.normal = raw[i].normal;
    // A hit without an entity comes out as not human, as the cast of null gives null.
    h.isHuman = dynamic_cast<const Human_Server*>(raw[i].entity) != nullptr;
  }
  return n;
}

// The hit is rewritten only when everything succeeds; on false it is unchanged and the human still
// takes the shot.
bool Firearm::TryCoverDeflection(bool forced, const Vector3& shotStart, sShotHit& hit) {
  const auto* human = dynamic_cast<const Human_Server*>(hit.entity);
  if (!human) return false;
  // Standing, rolls of 0 to 49 go to the cover and 50 to 99 stay with the human. Crouched, the
  // limit of 100 is above every roll. A won roll still needs cover to be found between the two.
  if (!forced && Random_IntInRange(0, 99) >= (human->IsCrouched() ? 100 : 50)) return false;
  Vector3 impact, normal;
  Entity_Common* cover = FindCoverImpactPoint(human->position.x, human->position.z, shotStart, impact, normal);
  if (!cover) return false;
  // From here on the cover is the entity that was hit, so the caller's damage record goes to it.
  hit.entity = cover;
  hit.isHuman = false;
  hit.position = impact;
  hit.normal = normal;
  hit.distance = (impact - shotStart).Length();
  return true;
}

namespace {
// One warning per template (by name: templates are reloaded) for a weapon
// without a usable rate.
bool FirstRateWarning(const Equipment_Template* tmpl) {
  // Kept for the life of the process. Without it a weapon with a bad rate would log a line for
  // every shot; items without a template share the hash 0.
  static std::vector<uint32_t> warned;
  const uint32_t hash = tmpl ? tmpl->name.hash : 0u;
  for (uint32_t h : warned)
    if (h == hash) return false;
  warned.push_back(hash);
  return true;
}
}  // namespace

// The state is not tested here: a call during a running cycle fires again and restarts the timer,
// so the caller has to wait until the weapon is ready to fire.
bool Firearm::Fire(const Vector3& origin, const Vector3& direction, float targetSize, int32_t accuracyBonus,
                   float criticalBonus, float rateOverride, float damageBonus, float targetDistance) {
  const bool withPellets = HasPellets();
  if (!withPellets && HasProjectilePart())
    return LaunchProjectile(origin, direction, targetSize, accuracyBonus, targetDistance);
  const int32_t pellets = withPellets ? GetPellets() : 0;
  // Only a weapon with an owner can run dry. One without an owner goes on firing at zero rounds,
  // which is why the decrement further down is guarded.
  if (owner && GetRounds() == 0) {
    owner->Net_BeginUnreliableEvent(ENTITYEVENT_EMPTY);
    return false;
  }
  // The cycle.
  float rate = rateOverride != 0.0f ? rateOverride : (ammo ? ammo->roundsPerSecond : 0.0f);
  // An attack type's rate with a scope's and an ability's added may come
  // out below the slowest fire, a cycle of hours.
  if (rate > 0.0f && rate < kMinRoundsPerSecond) rate = kMinRoundsPerSecond;
  bool badRate = false;
  SetState(STATE_FIRING, CycleTimeForRate(rate, &badRate));
  if (badRate && FirstRateWarning(equipmentTemplate)) {
    g_Logger.Printf("[Warning] Firearm::Fire() %s has no usable rate of fire, cycling in 1000 ms\n",
                    equipmentTemplate && equipmentTemplate->name.text ? equipmentTemplate->name.text : "");
  }
  nextState = STATE_AIMED;
  // One round per call, however many pellets it casts.
  if (GetRounds() > 0) SetRounds(GetRounds() - 1);

  // Accuracy.
  const float accuracy = GetAccuracyAtDistance(accuracyBonus, targetDistance);

  // The shot event.
  const Human_Server* human = OwnerHuman(owner);
  BitPacker* out = nullptr;
  if (owner) {
    // The header announces the number of pellets, and the pellet loop below writes one tracer for
    // each into the same packer.
    out = owner->Net_BeginUnreliableEvent(ENTITYEVENT_SHOT);
    // A visible human: the client uses its own muzzle.
    const Vector3 muzzle = origin + direction * 0.9f;
    sShotEvent::WriteHeader(out, human && !human->IsActive() ? nullptr : &muzzle,
                            equipmentTemplate ? equipmentTemplate->name.hash : 0u, pellets);
  }

  // The noise.
  if (human) {
    // Only a human shooter makes noise. Without ammunition the shot counts as not silenced and has
    // a radius of 0.
    const bool silenced = ammo && ammo->silenced;
    AI::sEvent e = AI_MakePointEvent(origin, silenced ? AI::HEAR_SUSPICIOUS : AI::HEAR_COMBAT, nullptr, 0);
    AI_SetEventSource(&e, owner);
    AI_BroadcastNoise(e, silenced, ammo ? ammo->audibleSoundRadius : 0.0f);
  }

  // The pellets.
  static const EqpAmmo_Template kNoAmmo;
  // A default template stands in for missing ammunition, so the loop below needs no null checks.
  const EqpAmmo_Template& a = ammo ? *ammo : kNoAmmo;
  const int32_t ignoredSlot = owner ? owner->collisionSlot : -1;
  int32_t humanHits = 0;
  for (int32_t p = 0; p < pellets; ++p) {
    const Vector3 dir = GetPelletDirection(origin, direction, targetDistance, targetSize, accuracy);
    int32_t penetrations = a.overpenetrates ? 1 : 0;
    Vector3 start = origin;
    const Entity_Common* passed = nullptr;  // the human the extra ray went through
    bool haveSolid = false;
    sShotHit lastSolid;
    // Runs at most twice per pellet, as only spending the single penetration asks for another ray.
    // A human hit at 20 m moves the start to 20.3 m; the second ray finds the penetration used up
    // and is the last.
    for (;;) {
      sShotHit hits[kMaxShotHits];
      const int32_t n = RaycastShot(start, dir, team, ignoredSlot, hits, kMaxShotHits, passed);
      bool again = false;
      for (int32_t i = 0; i < n; ++i) {
        sShotHit& hit = hits[i];
        if (hit.isHuman) {
          // A deflected shot counts as no human hit and spends no penetration. A weapon with
          // "ignoresCover" set never makes the roll.
          const bool deflected = Param("ignoresCover") == 0.0f && TryCoverDeflection(false, start, hit);
          if (!deflected) {
            ++humanHits;
            if (penetrations > 0) {
              --penetrations;
              // The extra ray starts 0.3 m on and passes this human, so nobody
              // is hit twice by one round.
              start = hit.position + dir * 0.3f;
              passed = hit.entity;
              again = true;
            }
          }
        }
        // Distances from the shot origin, whichever ray found the hit.
        const float distance = (hit.position - origin).Length();
        sDamageInfo info;
        // The bonuses are added after the curve, so they do not fade with distance.
        info.damage = EvaluateCurve(a.damage, distance) + damageBonus;
        info.kind = a.damageType;
        info.piercing = int32_t(EvaluateCurve(a.armorPenetration, distance)) & 0xFF;
        info.lethalChance = EvaluateCurve(a.criticalChancePercent, distance) + criticalBonus;
        info.equipment = equipmentTemplate;
        info.attacker = owner;
        info.origin = origin;
        info.direction = dir;
        info.hitPosition = hit.position;
        info.force = a.physicsImpactForce;
        if (hit.entity) hit.entity->TakeDamage(info);
        // Only a blocking hit can end the tracer; shapes merely touched take damage but let it run
        // on. With two rays a solid hit of the second replaces that of the first.
        if (hit.solid) {
          haveSolid = true;
          lastSolid = hit;
        }
      }
      if (!again) break;
    }
    // GetPellets already holds the pellets to this limit, so every announced tracer is written.
    if (out && p < sShotEvent::kMaxTracers) {
      sShotEvent::sTracer tracer;
      // A miss ends where the pellet leaves what clients accept of the map,
      // on the same line: 400 m out the whole shot would be refused.
      tracer.end =
          haveSolid ? lastSolid.position : GameCommon::Net_ClipToMap(origin, origin + dir * kShotRange);
      tracer.normal = haveSolid ? lastSolid.normal : dir * -1.0f;
      tracer.human = haveSolid && lastSolid.isHuman;
      sShotEvent::WriteTracer(out, tracer);
    }
  }

  // The statistics.
  if (human && g_GameServer && pellets > 0) {
    sMissionStats::sTrooperEntry* entry = nullptr;
    g_GameServer->Stats()->IncrementTrooperStat(int32_t(human->id), TROOPERSTAT_BULLETS_FIRED, &entry);
    if (entry) {
      // The call above has already counted one bullet, so 8 pellets add 7 more. Hits can exceed
      // bullets, since one pellet may go through two humans and count twice.
      entry->stats.values[TROOPERSTAT_BULLETS_FIRED] += pellets - 1;
      entry->stats.values[TROOPERSTAT_BULLETS_HIT] += humanHits;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Armour

bool Armor::ResolveHit(const Vector3& bodyFacing, int32_t piercing, const Vector3& hitDirection, float damageIn,
                       float criticalIn, float& damageOut, float& criticalOut) const {
  damageOut = damageIn;
  criticalOut = criticalIn;
  const auto* t = dynamic_cast<const EqpArmor_Template*>(equipmentTemplate);
  if (!t) return false;
  // The hit direction is reversed so that it points back to the shooter, and height is ignored: a
  // shot from straight ahead gives 0 degrees, one from behind 180.
  Vector2 f(bodyFacing.x, bodyFacing.z), h(-hitDirection.x, -hitDirection.z);
  f.Normalize();
  h.Normalize();
  float d = Dot(f, h);
  // Rounding can push the dot product slightly past 1, for which acos would return NaN.
  d = d < -1.0f ? -1.0f : d > 1.0f ? 1.0f : d;
  const float angle = std::acos(d) * 57.29578f;
  const EqpArmor_Template::sProtectionArc* arc = nullptr;
  // The first arc wide enough wins, so the order in the template matters: a wide arc listed first
  // hides a narrower one after it. An arc of 120 degrees covers up to 60 to either side.
  for (const EqpArmor_Template::sProtectionArc& a : t->protectionArcs)
    if (float(a.degrees) * 0.5f >= angle) {
      arc = &a;
      break;
    }
  if (!arc) return false;
  // The roll runs from 1 to 100. With a coverage of 80, rolls of 81 to 100 find a gap: the damage
  // stays whole and the critical chance is multiplied by 1.1 - 0.8 = 0.3.
  const int32_t roll = Random_IntInRange(0, 99) + 1;
  if (roll > arc->coveragePercent) {
    criticalOut = criticalIn * (1.1f - 0.01f * float(arc->coveragePercent));
    return true;
  }
  // A round above the protection level goes through with both values unchanged; one of equal level
  // is still stopped.
  if (piercing > arc->piercingProtectionLevel) return false;
  damageOut = 0.0f;
  criticalOut = 0.0f;
  return true;
}

// ---------------------------------------------------------------------------
// Grenades, charges, hammers

void Grenade::Update(int32_t dt) {
  const bool over = AdvanceTimer(dt);
  switch (state) {
    case STATE_CHANGING_IN:
      if (over) state = STATE_READY;
      break;
    case STATE_CHANGING_OUT:
      if (over) state = STATE_AWAY;
      break;
    case STATE_RAISING:
      // The grenade leaves the hand before the throw ends: with a duration of 1000 and an offset
      // of 300 it is released at 700. The state changes without SetState, so the same timer runs
      // on to 1000 and then ends the throw in the lowered state, which waits for Holster.
      if (elapsed >= duration - releaseOffset) {
        Release();
        state = STATE_AIMED;
      }
      break;
    case STATE_AIMED:
      if (over) state = STATE_LOWERING;
      break;
    default:
      break;
  }
}

// Ignored while raising or just released, so a throw that has begun is carried through.
void Grenade::Holster() {
  // A ready grenade can be put away too: otherwise a human holding one could
  // never change to another item.
  if (state == STATE_LOWERING || state == STATE_READY) SetState(STATE_CHANGING_OUT, WaitMs("changeOutTime"));
}

void ExplosiveCharge::Update(int32_t dt) {
  const bool over = AdvanceTimer(dt);
  if (!over) return;
  if (state == STATE_CHANGING_IN)
    state = STATE_READY;
  else if (state == STATE_CHANGING_OUT)
    state = STATE_AWAY;
  else if (state == STATE_RAISING) {
    state = STATE_AIMED;
    // The charge is used up only when placing is complete. The guard matters because the count is
    // unsigned and would wrap from 0 to its maximum.
    if (count > 0) --count;
  }
}

// A finished swing returns straight to ready and uses nothing up, so the hammer can be swung
// again.
void DynamicHammer::Update(int32_t dt) {
  const bool over = AdvanceTimer(dt);
  if (!over) return;
  if (state == STATE_CHANGING_IN || state == STATE_RAISING)
    state = STATE_READY;
  else if (state == STATE_CHANGING_OUT)
    state = STATE_AWAY;
}

// ---------------------------------------------------------------------------
// Inventory

Equipment* Inventory_Server::Equip(const char* name, int32_t slot, Human_Server* human, bool remote) {
  if (slot <= 0 || slot >= kSlots) return nullptr;
  // The old item goes before the new name is looked up, so an empty or unknown name leaves the
  // slot empty.
  if (slots[slot]) {
    // The hands must never hold a deleted item.
    if (slots[slot] == current) {
      // Must happen before the delete. With a human the change goes through SetCurrentItem rather
      // than straight into the field.
      if (human)
        human->SetCurrentItem(nullptr);
      else
        current = nullptr;
    }
    delete slots[slot];
    slots[slot] = nullptr;
  }
  if (!name || !name[0]) return nullptr;
  Equipment_Template* tmpl = g_ObjectLibrary ? g_ObjectLibrary->FindEquipment(Utils::HashName(name)) : nullptr;
  if (!tmpl) {
    const char* text = g_Logger.Printf(
        "[Error] Inventory_Server::Equip() equipment %s was not found in the equipment library!\n", name);
    // Names from a client only reach the log, so a bad one cannot bring up the fatal-error box on
    // the server.
    if (!remote) OS_ERRORBOX(text);
    return nullptr;
  }
  Equipment* item = Equipment::New(tmpl);
  if (!item) return nullptr;
  item->owner = human;
  // Decides whom the shots may hit in ShotFilter; without a human it is -1, which hits everyone.
  if (auto* firearm = dynamic_cast<Firearm*>(item)) firearm->team = human ? human->humanType : -1;
  if (human) human->ApplyInnateAbilities(item);
  slots[slot] = item;
  // Slots 2 and 3 belong to the weapon in slot 1, slots 5 and 6 to the one in slot 4. Fitting
  // happens only when the attachment is equipped, so the weapon has to be equipped first; one put
  // in later does not pick up what already lies in its slots.
  const int32_t weaponSlot = (slot == 2 || slot == 3) ? 1 : (slot == 5 || slot == 6) ? 4 : 0;
  if (weaponSlot)
    if (auto* weapon = dynamic_cast<Firearm*>(slots[weaponSlot])) weapon->AttachItem(item);
  return item;
}

// Drops the current pointer before the items go. An item in the hands that lies in no slot is not
// deleted here.
void Inventory_Server::Clear() {
  current = nullptr;
  for (Equipment*& item : slots) {
    delete item;
    item = nullptr;
  }
}
