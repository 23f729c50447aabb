#include "server/equipment_server/equipment_server.h"

#include <cmath>
#include <cstdio>

#include "common/cvm/cvm.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entity_template.h"
#include "common/kernel/log.h"
#include "common/kernel/os.h"
#include "common/kernel/random.h"
#include "common/missionstats.h"
#include "common/networkprotocol/bitpacker.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/ai/ai_brain.h"
#include "server/entities/entity_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace {
int32_t Ms(float value) { return int32_t(value); }

const Human_Server* OwnerHuman(const Entity_Server* owner) { return dynamic_cast<const Human_Server*>(owner); }
}  // namespace

// ---------------------------------------------------------------------------
// Equipment

Equipment::Equipment(Equipment_Template* tmpl) : equipmentTemplate(tmpl) {
  if (!tmpl) return;
  Assign(*tmpl);
  count = tmpl->quantity;
}

Equipment::~Equipment() = default;

int32_t Equipment::GetEquipmentType() const {
  return equipmentTemplate ? equipmentTemplate->type : EQUIPMENT_NUM_VALUES;
}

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

void Equipment::Holster() { SetState(STATE_CHANGING_OUT, Ms(Param("changeOutTime"))); }

Equipment* Equipment::New(const char* templateName) {
  Equipment_Template* tmpl =
      g_ObjectLibrary && templateName ? g_ObjectLibrary->FindEquipment(Utils::HashName(templateName)) : nullptr;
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

void Equipment::FillMagazine() {
  uint32_t rounds = 0, projectiles = 0;
  if (Param("numPellets") != 0.0f)
    rounds = uint32_t(Param("roundsPerMagazine")) + (Param("closedBolt") != 0.0f ? 1u : 0u);
  if (HasProjectilePart()) projectiles = uint32_t(Param("projectilesPerMagazine"));
  count = (rounds & 0xFFFFu) | (projectiles << 16);
}

bool Equipment::IsMagazineFull() const {
  if (Param("numPellets") != 0.0f) {
    const uint32_t perMagazine = uint32_t(Param("roundsPerMagazine"));
    return GetRounds() > perMagazine || (GetRounds() == perMagazine && Param("closedBolt") == 0.0f);
  }
  if (HasProjectilePart()) return GetProjectiles() >= uint32_t(Param("projectilesPerMagazine"));
  return false;
}

bool Equipment::IsEmpty() const { return Param("numPellets") != 0.0f ? GetRounds() == 0 : GetProjectiles() == 0; }

// ---------------------------------------------------------------------------
// Firearm

Firearm::Firearm(Equipment_Template* tmpl) : Equipment(tmpl) {
  const auto* firearm = dynamic_cast<const EqpFirearm_Template*>(tmpl);
  if (firearm && g_ObjectLibrary) {
    if (firearm->ammoTypes.Count() > 0)
      ammo = dynamic_cast<const EqpAmmo_Template*>(g_ObjectLibrary->FindEquipment(firearm->ammoTypes[0].hash));
    if (firearm->scopeTypes.Count() > 0)
      scope = dynamic_cast<const EqpScope_Template*>(g_ObjectLibrary->FindEquipment(firearm->scopeTypes[0].hash));
  }
  if (tmpl && tmpl->renderObject3D && tmpl->renderObject3D->model[0]) {
    const CModel* model = CModelLibrary::LoadModel(tmpl->renderObject3D->model);
    const CModelNode* muzzle = model ? model->FindNode("muzzle") : nullptr;
    if (muzzle) {
      const float x = muzzle->bind.m[3], z = muzzle->bind.m[11];
      muzzleOffset = std::sqrt(x * x + z * z);
    } else if (model) {
      g_Logger.Printf("[Error] weapon lacks the 'muzzle' dummy: %s\n", tmpl->renderObject3D->model);
    }
  }
  FillMagazine();
}

void Firearm::CompleteReload() {
  if (Param("numPellets") != 0.0f) {
    const uint32_t perMagazine = uint32_t(Param("roundsPerMagazine"));
    const bool closedBolt = Param("closedBolt") != 0.0f;
    if (Param("cyclicReload") != 0.0f) {
      SetRounds(GetRounds() + 1);
      if (GetRounds() > perMagazine || (GetRounds() == perMagazine && !closedBolt)) cyclicReloadRunning = false;
    } else {
      SetRounds(perMagazine + (closedBolt && GetRounds() > 0 ? 1u : 0u));
    }
  } else if (HasProjectilePart()) {
    SetProjectiles(uint32_t(Param("projectilesPerMagazine")));
  }
}

void Firearm::Update(int32_t dt) {
  if (state == STATE_AWAY) return;
  if (elapsed < duration) elapsed += dt;
  if (state == STATE_CHANGING_OUT) {
    if (elapsed >= duration) state = STATE_AWAY;
    return;
  }
  if (state == STATE_CHANGING_IN) {
    if (elapsed < duration) return;
    state = STATE_READY;
  }
  if (state >= STATE_READY && elapsed >= duration) {
    if (state == STATE_RELOADING) CompleteReload();
    state = nextState;
  }
}

void Firearm::Holster() {
  if (state == STATE_READY) {
    SetState(STATE_CHANGING_OUT, Ms(Param("changeOutTime")));
  } else if (state == STATE_AIMED) {
    SetState(STATE_LOWERING, Ms(Param("guardTime")));
    nextState = STATE_READY;
  }
}

void Firearm::BeginAim() {
  const auto* firearm = dynamic_cast<const EqpFirearm_Template*>(equipmentTemplate);
  if (firearm && firearm->projectile && firearm->projectile->ai_launchBlastRadius > 0.0f && owner) {
    AI::sEvent e = AI_MakePointEvent(owner->position, AI::IN_BLAST_RADIUS, nullptr, 0);
    AI_SetEventSource(&e, owner);
    AI_BroadcastNoise(e, false, firearm->projectile->ai_launchBlastRadius);
  }
  SetState(state == STATE_READY ? STATE_RAISING : STATE_RAISING_OTHER, Ms(Param("readyTime")));
  nextState = STATE_AIMED;
}

bool Firearm::StartReload() {
  if (state == STATE_RELOADING || IsMagazineFull()) return false;
  SetState(STATE_RELOADING, Ms(Param("reloadEmptyTime")));
  nextState = STATE_AIMED;
  cyclicReloadRunning = Param("cyclicReload") != 0.0f;
  if (owner) {
    BitPacker* out = owner->Net_BeginUnreliableEvent(7);
    out->WriteBits(int32_t(equipmentTemplate ? equipmentTemplate->name.hash : 0), 32);
    out->WriteBits(duration, 16);
    out->WriteBit(!cyclicReloadRunning);
    out->WriteBit(cyclicReloadRunning);
  }
  return true;
}

void Firearm::AttachItem(Equipment* item) {
  if (!item) return;
  if (item->GetEquipmentType() == EQUIPMENT_AMMO) {
    ammo = dynamic_cast<const EqpAmmo_Template*>(item->GetTemplate());
  } else if (item->GetEquipmentType() == EQUIPMENT_SCOPE) {
    scope = dynamic_cast<const EqpScope_Template*>(item->GetTemplate());
    AddParams(*item);
  }
}

bool Firearm::Fire(const Vector3& origin, const Vector3& direction, float, int32_t, float, float rateOverride, float,
                   float) {
  if (Param("numPellets") == 0.0f && HasProjectilePart()) return false;  // launchers come with the weapons work
  if (GetRounds() == 0) {
    if (owner) owner->Net_BeginUnreliableEvent(4);
    return false;
  }
  const float rate = rateOverride != 0.0f ? rateOverride : (ammo ? ammo->roundsPerSecond : 0.0f);
  SetState(STATE_FIRING, rate > 0.0f ? int32_t(999.99994f / rate) : 0);
  nextState = STATE_AIMED;
  SetRounds(GetRounds() - 1);
  // The shot event's head, without tracers.
  if (owner) {
    BitPacker* out = owner->Net_BeginUnreliableEvent(5);
    const Human_Server* human = OwnerHuman(owner);
    const bool withMuzzle = !human || human->IsActive();
    out->WriteBit(withMuzzle);
    if (withMuzzle) {
      const Vector3 muzzle = origin + direction * 0.9f;
      out->WriteFloatRaw(muzzle.x);
      out->WriteFloatRaw(muzzle.y);
      out->WriteFloatRaw(muzzle.z);
    }
    out->WriteBits(int32_t(equipmentTemplate ? equipmentTemplate->name.hash : 0u), 32);
    out->WriteBits(0, 4);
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
  Vector2 f(bodyFacing.x, bodyFacing.z), h(-hitDirection.x, -hitDirection.z);
  f.Normalize();
  h.Normalize();
  float d = Dot(f, h);
  d = d < -1.0f ? -1.0f : d > 1.0f ? 1.0f : d;
  const float angle = std::acos(d) * 57.29578f;
  const EqpArmor_Template::sProtectionArc* arc = nullptr;
  for (const EqpArmor_Template::sProtectionArc& a : t->protectionArcs)
    if (float(a.degrees) * 0.5f >= angle) {
      arc = &a;
      break;
    }
  if (!arc) return false;
  const int32_t roll = Random_IntInRange(0, 99) + 1;
  if (roll > arc->coveragePercent) {
    criticalOut = criticalIn * (1.1f - 0.01f * float(arc->coveragePercent));
    return true;
  }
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

void Grenade::Holster() {
  // A ready grenade can be put away too: otherwise a human holding one could
  // never change to another item.
  if (state == STATE_LOWERING || state == STATE_READY) SetState(STATE_CHANGING_OUT, Ms(Param("changeOutTime")));
}

void Grenade::Release() {
  // The thrown body comes with the projectiles; its statistic and count now.
  const Human_Server* human = OwnerHuman(owner);
  if (human && g_GameServer) g_GameServer->missionStats.IncrementTrooperStat(int32_t(human->id), TROOPERSTAT_GRENADES_USED);
  if (count > 0) --count;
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
    if (count > 0) --count;
  }
}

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
  if (slots[slot]) {
    // The hands must never hold a deleted item.
    if (slots[slot] == current) {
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
    if (!remote) OS_ERRORBOX(text);
    return nullptr;
  }
  Equipment* item = Equipment::New(tmpl);
  if (!item) return nullptr;
  item->owner = human;
  if (auto* firearm = dynamic_cast<Firearm*>(item)) firearm->team = human ? human->humanType : -1;
  if (human) human->ApplyInnateAbilities(item);
  slots[slot] = item;
  const int32_t weaponSlot = (slot == 2 || slot == 3) ? 1 : (slot == 5 || slot == 6) ? 4 : 0;
  if (weaponSlot)
    if (auto* weapon = dynamic_cast<Firearm*>(slots[weaponSlot])) weapon->AttachItem(item);
  return item;
}

void Inventory_Server::Clear() {
  current = nullptr;
  for (Equipment*& item : slots) {
    delete item;
    item = nullptr;
  }
}
