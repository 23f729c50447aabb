// The attack-info readout, a developer's view of how a firearm performs at
// one distance from the same parameters the shots use: the "AttackInfo"
// panel over the scene for the weapon a trooper holds (the label pass asks
// for it while Alt is held), and the spread plot of the weapon chosen in the
// customisation screen.
#include <algorithm>
#include <cmath>

#include "client/entities/human_client.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/screens/gamegui.h"
#include "client/gui/screens/gamegui_internal.h"
#include "client/scene/gamerenderer.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/equipment_common.h"
#include "common/gameplay/loadout.h"
#include "core/globals.h"
#include "common/objectlibrary/objectlibrary.h"

using gamegui::TextChild;
using GUI::Item;

namespace {
constexpr int32_t kGraphSamples = 60;

// The read value truncated toward zero; out-of-range values saturate.
int32_t Trunc(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return int32_t(v);
}

// Start at startDist to end at endDist; equal distances give the end value
// from there on, as the shots evaluate their curves.
float CurveAt(const sDamageCurve& c, float d) {
  float u = (d - c.startDist) / (c.endDist - c.startDist);
  if (std::isnan(u))
    u = 1.0f;
  else
    u = std::clamp(u, 0.0f, 1.0f);
  return (1.0f - u) * c.start + u * c.end;
}

// Armour penetration as the shots compute it: the slope is not offset by
// startDist and the start value is a floor, the end value a ceiling.
int32_t PenetrationAt(const sDamageCurve& c, float d) {
  const int32_t a = Trunc(c.start), b = Trunc(c.end);
  const float q = float(b - a) * d / (c.endDist - c.startDist);
  // Equal distances: the end value from there on (0 / 0 too).
  const int32_t k = std::isnan(q) ? b : Trunc(q);
  return k < a ? a : std::min(k, b);
}

// Whether an attack band covers the distance, asked quietly: a readout
// beyond a weapon's reach is no data fault.
bool HasAttackFor(const EqpFirearm_Template* weapon, float d) {
  for (const EqpFirearm_Template::sAttackRange& r : weapon->attackRanges)
    if (r.rangeMeters >= d) return true;
  return false;
}

const EqpScope_Template* AsScope(const Equipment_Template* t) {
  return t && t->type == EQUIPMENT_SCOPE ? static_cast<const EqpScope_Template*>(t) : nullptr;
}
const EqpAmmo_Template* AsAmmo(const Equipment_Template* t) {
  return t && t->type == EQUIPMENT_AMMO ? static_cast<const EqpAmmo_Template*>(t) : nullptr;
}

// A template's display text, localised.
const char* DisplayName(const Equipment_Template* t) {
  if (!t) return "";
  const char* id = t->tooltip && t->tooltip[0] ? t->tooltip : t->GetName();
  const char* text = GUI::LookupText(id);
  return text ? text : id;
}

// The catalogue's first entry of a weapon's list; null when the list is empty.
const Equipment_Template* FirstOf(const Array<sHashedString>& list) {
  return list.Count() > 0 && g_ObjectLibrary ? g_ObjectLibrary->GetEquipment(list[0]) : nullptr;
}

// The plot's y: 100 / accuracy clamped to [10, 99999] (NaN the widest), as a shot's spread of size 1.
float SpreadY(float accuracy) {
  Vector3 axis;
  float spread = 0.0f;
  GetShotSpread(Vector3(1.0f, 0.0f, 0.0f), 1.0f, accuracy, axis, spread);
  return spread;
}
}  // namespace

float GameGUI_AttackInfoAimFraction(float d, float start, float range) {
  if (!(range > 0.0f)) return 1.0f;  // a band ending at 0 m: d is at its end
  return std::min(std::max(d, start), range) / range;
}

bool GameGUI::ComputeAttackInfo(const EqpFirearm_Template* weapon, const Equipment_Template* scopeTemplate,
                                const Equipment_Template* ammoTemplate,
                                const Array<sTrooperAbility>& abilities, int32_t xp, float d,
                                sAttackInfo& out) {
  if (!weapon || !g_ObjectLibrary) return false;
  // The attack band of the distance.
  float start = 0.0f, range = 99999.0f;
  if (!HasAttackFor(weapon, d)) return false;
  const EqpFirearm_Template::sAttackRange* entry = weapon->GetAttackForRange(d, &start, &range);
  if (!entry) return false;
  // The attack type and the scope's modifiers for the distance.
  const FirearmAttack* type = g_ObjectLibrary->GetFirearmAttackType(entry->attackType);
  if (!type) return false;
  const EqpScope_Template* scope = AsScope(scopeTemplate);
  const AbilityModifier* attackMod = Equipment_Template::GetAttackTypeModifier(scope, d);
  const AbilityModifier* equipMod = Equipment_Template::GetEquipmentModifier(scope);
  const auto innate = [&](const char* name) { return Gameplay_GetInnateAbilityValue(name, abilities, xp); };
  const auto mod = [](const AbilityModifier* m, const char* name) {
    return m ? m->GetValue(name, 0.0f) : 0.0f;
  };
  sAttackInfo info;
  info.attackType = type;
  // Aim time, from the band's start to its end.
  info.minAimTimeBase = Trunc(type->GetValue("minAimTime", 0.0f));
  info.minAimTimeMod = Trunc(mod(attackMod, "minAimTime") + innate("minAimTime"));
  info.maxAimTimeBase = Trunc(type->GetValue("maxAimTime", 0.0f));
  info.maxAimTimeMod = Trunc(mod(attackMod, "maxAimTime") + innate("maxAimTime"));
  const float t = GameGUI_AttackInfoAimFraction(d, start, range);
  const float lo = float(info.minAimTimeBase + info.minAimTimeMod);
  const float hi = float(info.maxAimTimeBase + info.maxAimTimeMod);
  info.aimTime = Trunc((hi - lo) * t + lo);
  // Rate of fire.
  const EqpAmmo_Template* ammo = AsAmmo(ammoTemplate);
  static const sDamageCurve kNoCurve = {0.0f, 0.0f, 0.0f, 0.0f};
  info.rps =
      ammo ? ammo->roundsPerSecond : (ammoTemplate ? ammoTemplate->GetValue("roundsPerSecond", 0.0f) : 0.0f);
  info.rpsOverride = type->GetValue("roundsPerSecondOverride", 0.0f);
  // Accuracy.
  info.accuracyBase = weapon->GetAccuracyAtDistance(0, d);
  info.accuracyMod = innate("accuracyAdd") +
                     float(Trunc(type->GetValue("accuracyAdd", 0.0f)) + Trunc(mod(attackMod, "accuracyAdd")));
  // The ammunition's curves.
  info.critBase = CurveAt(ammo ? ammo->criticalChancePercent : kNoCurve, d);
  info.critMod =
      mod(attackMod, "critChanceAdd") + type->GetValue("critChanceAdd", 0.0f) + innate("critChanceAdd");
  info.damageBase = CurveAt(ammo ? ammo->damage : kNoCurve, d);
  info.damageMod = 0.0f;
  info.apBase = ammo ? PenetrationAt(ammo->armorPenetration, d) : 0;
  info.apMod = 0;
  // Handling: the weapon, changed by the scope.
  info.readyTimeBase = Trunc(weapon->GetValue("readyTime", 0.0f));
  info.readyTimeMod = Trunc(mod(equipMod, "readyTime"));
  info.changeInTimeBase = Trunc(weapon->GetValue("changeInTime", 0.0f));
  info.changeInTimeMod = Trunc(mod(equipMod, "changeInTime"));
  info.reloadTimeBase = Trunc(weapon->GetValue("reloadTime", 0.0f));
  info.reloadTimeMod = Trunc(mod(equipMod, "reloadTime"));
  out = info;
  return true;
}

bool GameGUI::UpdateAttackInfo(const Human_Client* human, const float point[3], const float direction[3],
                               float d, float outAxis[3], float* outHalfLength) {
  // A firearm in hand from a weapon slot.
  if (!human || !human->currentItem || human->currentItem->type != EQUIPMENT_FIREARM) return false;
  const auto* weapon = static_cast<const EqpFirearm_Template*>(human->currentItem);
  int32_t slot = 0;
  for (int32_t k = 1; k <= 12 && k < kInventorySlotCount && !slot; ++k)
    if (human->inventory[k].equipment == weapon) slot = k;
  if (slot != INVENTORY_PRIMARY_WEAPON && slot != INVENTORY_SECONDARY_WEAPON) return false;
  // Its scope and ammunition, else the weapon's first ones.
  const Equipment_Template* scope = human->inventory[slot + 1].equipment;
  if (!scope) scope = FirstOf(weapon->scopeTypes);
  const Equipment_Template* ammo = human->inventory[slot + 2].equipment;
  if (!ammo) ammo = FirstOf(weapon->ammoTypes);
  if (!ammo || !scope) return false;
  sAttackInfo info;
  if (!ComputeAttackInfo(weapon, scope, ammo, human->abilities, human->loadoutXp, d, info)) return false;
  // The spread size from the target's width.
  const float rate = info.rpsOverride != 0.0f ? info.rpsOverride : info.rps;
  const Vector3 extent = human->localBoundsMax - human->localBoundsMin;
  const float spreadSize = 0.705f * std::max(extent.x, extent.z);
  // The thirteen lines.
  Item* panel = attackInfo;
  const auto line = [panel](const char* name) { return TextChild(panel, name); };
  if (GUI::StaticText* t = line("weapon")) t->SetTextFormat("weapon = %s", DisplayName(weapon));
  if (GUI::StaticText* t = line("ammo")) t->SetTextFormat("ammo = %s", DisplayName(ammo));
  if (GUI::StaticText* t = line("scope")) t->SetTextFormat("scope = %s", DisplayName(scope));
  if (GUI::StaticText* t = line("attacktype"))
    t->SetTextFormat("attack type = %s", info.attackType->name.GetText());
  if (GUI::StaticText* t = line("accuracy"))
    t->SetTextFormat("accuracy = %.0f%% (base %.0f, mod %.0f)", double(info.accuracyBase + info.accuracyMod),
                     double(info.accuracyBase), double(info.accuracyMod));
  if (GUI::StaticText* t = line("damage"))
    t->SetTextFormat("damage = %.1f (base %.1f, mod %.1f)", double(info.damageBase + info.damageMod),
                     double(info.damageBase), double(info.damageMod));
  if (GUI::StaticText* t = line("crit"))
    t->SetTextFormat("crit = %.1f%% (base %.1f%%, mod %.1f%%)", double(info.critBase + info.critMod),
                     double(info.critBase), double(info.critMod));
  if (GUI::StaticText* t = line("ap")) t->SetTextFormat("ap = %d", int(info.apBase + info.apMod));
  if (GUI::StaticText* t = line("aimTime")) t->SetTextFormat("aim time = %d", int(info.aimTime));
  if (GUI::StaticText* t = line("rps"))
    t->SetTextFormat("rps = %.1f %s", double(rate), info.rpsOverride != 0.0f ? "(overriden)" : "");
  // The handling times: "<name> = total (base b, mod m)".
  const auto timeLine = [&line](const char* name, int32_t base, int32_t mod) {
    if (GUI::StaticText* t = line(name))
      t->SetTextFormat("%s = %d (base %d, mod %d)", name, int(base + mod), int(base), int(mod));
  };
  timeLine("readyTime", info.readyTimeBase, info.readyTimeMod);
  timeLine("changeInTime", info.changeInTimeBase, info.changeInTimeMod);
  timeLine("reloadTime", info.reloadTimeBase, info.reloadTimeMod);
  // The spread of a shot along the direction.
  Vector3 axis;
  float halfLength = 0.0f;
  GetShotSpread(Vector3(direction[0], direction[1], direction[2]), spreadSize,
                info.accuracyBase + info.accuracyMod, axis, halfLength);
  outAxis[0] = axis.x;
  outAxis[1] = axis.y;
  outAxis[2] = axis.z;
  *outHalfLength = halfLength;
  // Over the point, shown and laid out at once.
  if (panel) {
    float gx = 0.0f, gy = 0.0f;
    if (WorldToGUI(Vector3(point[0], point[1], point[2]), gx, gy)) {
      panel->origin[0] = gx;
      panel->origin[1] = gy;
    }
    panel->SetVisible(true);
    panel->UpdateLayout(0);
  }
  return true;
}

void GameGUI::DrawAttackInfoGraph() const {
  if (!g_DevMode || !g_GameRenderer) return;
  const Equipment_Template* selected = attackInfoSelection.weapon;
  if (!selected || selected->type != EQUIPMENT_FIREARM) return;
  const auto* weapon = static_cast<const EqpFirearm_Template*>(selected);
  const Array<sTrooperAbility> none;
  Vector2 alone[kGraphSamples], fitted[kGraphSamples];
  for (int32_t i = 0; i < kGraphSamples; ++i) {
    const float d = float(i);
    sAttackInfo info;
    if (ComputeAttackInfo(weapon, attackInfoSelection.scope, attackInfoSelection.ammo, none, 0, d, info))
      fitted[i] = Vector2(d, SpreadY(info.accuracyBase + info.accuracyMod));
    else
      fitted[i] = Vector2(0.0f, 0.0f);
    alone[i] = Vector2(d, SpreadY(weapon->GetAccuracyAtDistance(0, d)));
  }
  static const float kXRange[2] = {0.0f, 60.0f}, kYRange[2] = {0.0f, 5.5f};
  static const float kGreen[4] = {0.0f, 1.0f, 0.0f, 1.0f}, kRed[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  g_GameRenderer->DrawSpreadGraph(kXRange, kYRange, alone, fitted, kGreen, kRed);
}
