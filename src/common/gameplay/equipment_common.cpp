/*
 * Turns equipment names into inventory slots, and shots into spread, impact points and network
 * events. Slot mapping looks a template up in g_ObjectLibrary and compares its binding text with
 * kSlotNames; the loadout functions repeat that entry by entry with a table of taken slots.
 * Lookups of ammunition, scopes and modifiers end in shared records made on first use, so their
 * callers get a record even when nothing matches. FindCoverImpactPoint also draws a random number
 * and casts a ray in the world of g_CurrentGame. The writers of sShotEvent and its Read must keep
 * the same field order.
 */
#include "common/gameplay/equipment_common.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/collisionworld/collisionworld.h"
#include "common/entity_common/entity_common.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/game_common/game_common.h"
#include "common/gameplay/gameplay.h"
#include "core/log.h"
#include "core/networkprotocol/bitpacker.h"
#include "core/os.h"
#include "core/random.h"
#include "common/objectlibrary/objectlibrary.h"

namespace {
// Indexed by eInventorySlot, and also the text that bindings are matched against, so changing a
// name changes what fits. A binding "SupportGear" fits slots 10 to 12, and "PrimaryWeapon" fits 1,
// 2 and 3.
const char* const kSlotNames[kInventorySlotCount] = {
    "INVALID_INVENTORY_ENUM", "PrimaryWeapon",        "PrimaryWeaponScope",  "PrimaryWeaponAmmo",
    "SecondaryWeapon",        "SecondaryWeaponScope", "SecondaryWeaponAmmo", "Armor",
    "UtilityPouch1",          "UtilityPouch2",        "SupportGear1",        "SupportGear2",
    "SupportGear3",
};

// The format must hold exactly one %s, for the name. The finished text is logged through "%s" so
// that a percent sign in a name is not read as a format. The line comes from the caller, so the
// box points at the check that failed.
void ReportMappingError(const char* format, const char* name, unsigned line) {
  char text[512];
  snprintf(text, sizeof(text), format, name);
  g_Logger.Printf("%s", text);
  OS_ErrorBox(text, __FILE__, line);
}

// The shared fallback records: made on first use, kept until the process ends.
EqpAmmo_Template* g_FallbackAmmo = nullptr;
EqpScope_Template* g_FallbackScope = nullptr;
// Handed out by pointer to every caller that finds no modifier, so these records must not be freed
// or changed by them.
AbilityModifier* g_EmptyAttackTypeModifier = nullptr;
AbilityModifier* g_EmptyEquipmentModifier = nullptr;

void ZeroCurve(sDamageCurve& c) { c.startDist = c.endDist = c.start = c.end = 0.0f; }

// Takes the pointer by reference so that the new record is stored in the global passed in and
// found again on the next call.
const AbilityModifier* EmptyModifier(AbilityModifier*& record) {
  if (!record) record = new AbilityModifier;
  return record;
}
}  // namespace

const char* GetInventorySlotName(int32_t slot) {
  return slot > 0 && slot < kInventorySlotCount ? kSlotNames[slot] : kSlotNames[0];
}

bool EquipmentFitsSlot(const Equipment_Template* equipment, int32_t slot) {
  if (!equipment || slot <= 0 || slot >= kInventorySlotCount) return false;
  const char* binding = equipment->inventoryBinding;
  // The empty binding has to be refused first: strstr finds an empty string in every name, so such
  // an item would fit every slot.
  return binding && *binding && strstr(kSlotNames[slot], binding) != nullptr;
}

int32_t GetInventorySlotMapping(const char* equipmentName, const uint8_t* occupied) {
  const char* name = equipmentName ? equipmentName : "NULL";
  const Equipment_Template* t = g_ObjectLibrary ? g_ObjectLibrary->GetEquipment(name) : nullptr;
  if (!t) {
    ReportMappingError(
        "[Error] GetInventorySlotMapping() equipment %s was not found in the equipment library!\n", name,
        __LINE__);
    return INVENTORY_INVALID;
  }
  // Slot 0 is never a match: its name would take any binding text.
  for (int32_t slot = 1; slot < kInventorySlotCount; ++slot)
    if (EquipmentFitsSlot(t, slot) && !(occupied && occupied[slot])) return slot;
  // Reached both when no slot name contains the binding and when all matching slots are occupied.
  ReportMappingError(
      "[Error] Inventory_Server::Equip() invalid inventory binding for equipment (%s) or not enough room in "
      "inventory\n",
      name, __LINE__);
  return INVENTORY_INVALID;
}

void GetLoadoutSlotIndices(const Array<sFixedHashedString<32>>& loadout, int32_t* outSlots) {
  uint8_t occupied[kInventorySlotCount] = {};
  for (int32_t i = 0; i < kInventorySlotCount; ++i) outSlots[i] = 0;
  const int32_t count = loadout.Count() < kInventorySlotCount ? loadout.Count() : kInventorySlotCount;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t slot = GetInventorySlotMapping(loadout[i].name, occupied);
    outSlots[i] = slot;
    // Marking the slot sends the next item with the same binding onwards: two "UtilityPouch" items
    // get 8 and then 9. A failed mapping marks index 0, which the search skips.
    occupied[slot] = 1;
  }
}

// outBySlot needs room for 13 entries. Entries that could not be mapped all land at index 0, where
// the last one stays.
void SortLoadoutBySlot(const Array<sFixedHashedString<32>>& loadout, sFixedHashedString<32>* outBySlot) {
  int32_t slots[kInventorySlotCount];
  GetLoadoutSlotIndices(loadout, slots);
  const int32_t count = loadout.Count() < kInventorySlotCount ? loadout.Count() : kInventorySlotCount;
  for (int32_t i = 0; i < count; ++i) {
    sFixedHashedString<32>& out = outBySlot[slots[i]];
    Utils::CopyString(out.name, int(sizeof(out.name)), loadout[i].name);
    out.hash = loadout[i].hash;
  }
}

// Only the hash is looked up; the name's text plays no part. Both the type tag and the cast must
// agree, otherwise the shared fallback is returned: silent, without impact force and with every
// curve at zero.
const EqpAmmo_Template* EqpAmmo_Template::FindByName(const sHashedString& name) {
  Equipment_Template* t = g_ObjectLibrary ? g_ObjectLibrary->FindEquipment(name.hash) : nullptr;
  if (t && t->type == EQUIPMENT_AMMO)
    if (const EqpAmmo_Template* ammo = dynamic_cast<const EqpAmmo_Template*>(t)) return ammo;
  if (!g_FallbackAmmo) {
    EqpAmmo_Template* a = new EqpAmmo_Template;
    a->type = EQUIPMENT_AMMO;
    a->roundsPerSecond = a->audibleSoundRadius = a->physicsImpactForce = 0.0f;
    a->damageType = 0;
    a->silenced = a->overpenetrates = false;
    ZeroCurve(a->damage);
    ZeroCurve(a->criticalChancePercent);
    ZeroCurve(a->armorPenetration);
    g_FallbackAmmo = a;
  }
  return g_FallbackAmmo;
}

const EqpScope_Template* EqpScope_Template::FindByName(const sHashedString& name) {
  Equipment_Template* t = g_ObjectLibrary ? g_ObjectLibrary->FindEquipment(name.hash) : nullptr;
  if (t && t->type == EQUIPMENT_SCOPE)
    if (const EqpScope_Template* scope = dynamic_cast<const EqpScope_Template*>(t)) return scope;
  if (!g_FallbackScope) {
    g_FallbackScope = new EqpScope_Template;
    g_FallbackScope->type = EQUIPMENT_SCOPE;
  }
  return g_FallbackScope;
}

// The first match in list order wins, and both range ends count. With ranges 0 to 10 and 10 to 20,
// a distance of 10 takes whichever is listed first.
const AbilityModifier* Equipment_Template::GetAttackTypeModifier(const EqpScope_Template* scope,
                                                                 float distance) {
  if (scope) {
    for (const AbilityModifier* m : scope->modifiers)
      if (m && m->kind == AbilityModifier::KIND_ATTACK_TYPE && m->minRange <= distance &&
          distance <= m->maxRange)
        return m;
  }
  return EmptyModifier(g_EmptyAttackTypeModifier);
}

// Unlike the attack type lookup, this ignores the modifier's range.
const AbilityModifier* Equipment_Template::GetEquipmentModifier(const EqpScope_Template* scope) {
  if (scope) {
    for (const AbilityModifier* m : scope->modifiers)
      if (m && m->kind == AbilityModifier::KIND_EQUIPMENT) return m;
  }
  return EmptyModifier(g_EmptyEquipmentModifier);
}

float ModifiableParamsList::GetAccuracyAtDistance(int32_t bonus, float distance) const {
  // Whole numbers, as designers think of accuracy.
  const float start = std::trunc(GetValue("accuracyStart", 0.0f));
  const float end = std::trunc(GetValue("accuracyEnd", 0.0f));
  const float startDist = GetValue("accuracyStartDist", 0.0f);
  const float endDist = GetValue("accuracyEndDist", 0.0f);
  // With accuracy 80 at 10 m and 40 at 30 m, a distance of 15 gives t = 0.25 and 0.75 x 80 + 0.25
  // x 40 = 70. The bonus is added after the blend, so it can carry the result past both end
  // values.
  float t = (distance - startDist) / (endDist - startDist);
  // Equal distances give 0 / 0 right at the switch: from there on the end value.
  if (std::isnan(t)) {
    t = 1.0f;
  } else {
    // Equal distances also give plus or minus infinity away from the switch; these limits turn
    // that into the end value beyond it and the start value before it.
    if (t > 1.0f) t = 1.0f;
    if (t < 0.0f) t = 0.0f;
  }
  return (1.0f - t) * start + t * end + float(bonus);
}

void GetShotSpread(const Vector3& direction, float size, float accuracy, Vector3& outAxis, float& outSpread) {
  float a = accuracy;
  if (!(a >= 10.0f)) a = 10.0f;  // NaN too: the widest spread
  if (a > 99999.0f) a = 99999.0f;
  // Accuracy 50 with size 2 gives 4; accuracy 5 is raised to 10 and gives 20.
  outSpread = 100.0f / a * size;
  Vector3 axis = Cross(direction, Vector3(0.0f, 1.0f, 0.0f));
  const float length = axis.Length();
  outAxis = length > 0.0f ? axis * (1.0f / length) : Vector3();
}

// Uses the depth of the local bounds along z or the wall template's width, plus a 0.05 m gap. A
// null entity, another type or a wall without a Wall_Template gets the fixed value at the end.
float GetChargePlacementOffset(const Entity_Common* entity) {
  if (entity) {
    const EntityType* type = entity->GetEntityType();
    if (type && type == Dave_Template::s_EntityType)
      return entity->localBoundsMax.z - entity->localBoundsMin.z + 0.05f;
    if (type && type == Wall_Template::s_EntityType) {
      if (const Wall_Template* wall = dynamic_cast<const Wall_Template*>(entity->entityTemplate))
        return wall->widthMeters + 0.05f;
    }
  }
  return 0.255f;
}

int32_t CoverShotFilter(Entity_Common* entity, uint32_t shapeFlags, void*) {
  // Tested before the flags, so a human carrying the solid flag still does not stop the shot.
  if (entity && entity->GetEntityType() == Human_Template::s_EntityType) return CollisionWorld::FILTER_IGNORE;
  return (shapeFlags & PHYSICS_SOLID) ? CollisionWorld::FILTER_BLOCK : CollisionWorld::FILTER_TOUCH;
}

Entity_Common* FindCoverImpactPoint(float targetX, float targetZ, const Vector3& shooter, Vector3& outImpact,
                                    Vector3& outNormal) {
  Entity_Common* cover = nullptr;
  Vector3 probePoint;
  if (!Gameplay_FindCoverTowards(targetX, targetZ, shooter.x, shooter.z, &cover, &probePoint) || !cover)
    return nullptr;

  // The point of the line of fire nearest the cover's centre (the probe
  // ensured the target is 3 m or more from the shooter).
  Vector3 d(targetX - shooter.x, 0.0f, targetZ - shooter.z);
  d.Normalize();
  const Vector3 centre = cover->GetBoundsCenter();
  const Vector3 target(targetX, 0.0f, targetZ);
  // Projects the cover's centre onto the flat line of fire, measured from the target; negative
  // means towards the shooter. Shooter at x 0, target at x 10 and centre at x 8, z 1 give -2, so
  // the aim point is x 8, z 0.
  const float along = (centre.x - targetX) * d.x + (centre.z - targetZ) * d.z;
  Vector3 aim = target + d * along;
  // Moves the aim point sideways along (-d.z, d.x), the horizontal perpendicular of d. The draw is
  // made whenever cover was found, even if the ray then misses.
  const float r = Random_FloatSigned() * 0.25f;
  aim.x += -d.z * r;
  aim.z += d.x * r;
  // Just under the top of the cover's world box, so the ray is aimed at the cover itself and not
  // over it.
  aim.y = cover->worldBoundsMax.y - 0.2f;

  CollisionWorld::sRay ray;
  ray.origin = shooter;
  Vector3 toAim = aim - shooter;
  ray.maxDistance = toAim.Length();
  ray.direction = ray.maxDistance > 0.0f ? toAim * (1.0f / ray.maxDistance) : Vector3();
  ray.flagsMask = PHYSICS_SOLID;
  ray.filter = &CoverShotFilter;
  CollisionWorld::sHit hit;
  CollisionWorld* world = g_CurrentGame ? g_CurrentGame->collisionWorld : nullptr;
  // The ray ends at the aim point. Without a world, a length or a hit, the probe's point is used
  // with a normal facing back along the ray. The cover is returned either way, even if the ray
  // struck another solid.
  if (world && ray.maxDistance > 0.0f && world->Raycast(ray, hit)) {
    outImpact = hit.position;
    outNormal = hit.normal;
  } else {
    outImpact = probePoint;
    outNormal = -ray.direction;
  }
  outImpact += outNormal * 0.05f;
  return cover;
}

// Unsigned arithmetic wraps by definition, which the mixing relies on. The low 24 bits fit a float
// exactly, so dividing by 2^24 gives a value from 0 up to but not including 1.
float SniperSwayNoise(uint32_t n) {
  const uint32_t w = ~n;
  const uint32_t p = ((w >> 8) ^ w) + 1759714724u;
  const uint32_t q = ((p << 8) ^ p) * 458671337u;
  return float(((q >> 8) ^ q) & 16777215u) / 16777216.0f;
}

void AddSniperAimSway(uint32_t timeMs, float amplitude, Vector3& point) {
  // Each segment runs from the key of k - 1 to the key of k, so the next one starts where this one
  // ends. In segment 0, k - 1 wraps around, which is well defined for unsigned values. The two
  // salts keep x and z apart.
  const uint32_t k = timeMs / 800u;
  auto key = [](uint32_t segment, uint32_t salt) { return segment * 1255572915u - salt; };
  const float fromX = 2.0f * SniperSwayNoise(key(k - 1u, 1235u)) - 1.0f;
  const float toX = 2.0f * SniperSwayNoise(key(k, 1235u)) - 1.0f;
  const float fromZ = 2.0f * SniperSwayNoise(key(k - 1u, 31235u)) - 1.0f;
  const float toZ = 2.0f * SniperSwayNoise(key(k, 31235u)) - 1.0f;
  // u runs from -1 to just under 0, and e from 0 to about 1. At 2000 ms, k is 2 and u is -0.5, so
  // e is about 1.088: already past the target key before settling back.
  const float u = float(timeMs % 800u) * 0.00125f - 1.0f;
  const float e = u * u * (2.70158f * u + 1.70158f) + 1.0f;  // ease-out with overshoot
  point.x += (fromX + (toX - fromX) * e) * amplitude;
  point.z += (fromZ + (toZ - fromZ) * e) * amplitude;
}

void sShotEvent::WriteHeader(BitPacker* out, const Vector3* muzzle, uint32_t equipmentHash, int32_t pellets) {
  out->WriteBit(muzzle != nullptr);
  if (muzzle) {
    out->WriteFloatRaw(muzzle->x);
    out->WriteFloatRaw(muzzle->y);
    out->WriteFloatRaw(muzzle->z);
  }
  out->WriteBits(int32_t(equipmentHash), 32);
  // Limited to what 4 bits hold: 20 pellets are announced as 15. The caller must write exactly the
  // announced number of tracers, or Read takes whatever follows for the missing ones.
  out->WriteBits(pellets < 0 ? 0 : pellets > kMaxTracers ? kMaxTracers : pellets, 4);
}

void sShotEvent::WriteTracer(BitPacker* out, const sTracer& tracer) {
  out->WriteFloatRaw(tracer.end.x);
  out->WriteFloatRaw(tracer.end.y);
  out->WriteFloatRaw(tracer.end.z);
  sDamageInfo::WriteDirection(out, tracer.normal);
  out->WriteVarUInt(tracer.human ? 1u : 0u);
}

// On false the fields may be partly filled, and tracerCount may exceed the tracers actually read,
// so the caller must drop the event.
bool sShotEvent::Read(BitPacker* in) {
  // Muzzles and hits on the map only: they become tracers, decals and sounds.
  auto onMap = [](const Vector3& v) { return GameCommon::Net_InMap(v); };
  hasMuzzle = in->ReadBit();
  if (hasMuzzle) muzzle = in->ReadVector3Raw();
  equipmentHash = in->ReadBits(32);
  // Four bits give at most 15, the size of the tracers array, so the loop below stays inside it.
  tracerCount = int32_t(in->ReadBits(4));
  if (in->readError || (hasMuzzle && !onMap(muzzle))) return false;
  for (int32_t i = 0; i < tracerCount; ++i) {
    sTracer& t = tracers[i];
    t.end = in->ReadVector3Raw();
    t.normal = sDamageInfo::ReadDirection(in);
    t.human = in->ReadVarUInt() != 0;
    if (in->readError || !onMap(t.end)) return false;
  }
  return true;
}
