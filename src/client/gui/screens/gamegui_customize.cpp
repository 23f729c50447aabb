// The equipment customisation screen inside the deploy screen: the trooper's
// profile, his twelve inventory slots, the list of what fits the chosen
// slot, the details of an item with comparative stat bars, and the purchase
// of locked items with the stars earned in missions.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/gui/gui_controls.h"
#include "client/gui/gui_events.h"
#include "client/gui/gui_lists.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/gui/screens/gamegui_internal.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "client/roster.h"
#include "client/saves.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/globals.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/ranksandxp.h"

using GUI::Item;
using gamegui::EquipmentNamed;
using gamegui::ImageChild;
using gamegui::SetShown;
using gamegui::TextChild;

namespace {
// Runs the equipment customisation screen around one trooper, customizedTrooper, whose array of
// equipment names feeds the slots, the details and the stat bars. The checked slot decides what
// the list offers, and a list entry carries its item as text in "#id", from which the template is
// looked up again. Hovering compares a changed copy of the names with the trooper's own; choosing
// an entry writes to the trooper and saves the roster, or first opens a purchase box if the item
// is locked. Slots 1 and 4 hold firearms, and the two slots after each hold its scope and
// ammunition.
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kLocked = 0xFF7F7F7Fu;
constexpr int32_t kDevModeStars = 9999;
constexpr int32_t kMaxCandidates = 128;

using Names = sFixedHashedString<32>;

void SetText(Item* parent, const char* name, const char* text) {
  if (GUI::StaticText* t = TextChild(parent, name)) t->SetText(text ? text : "");
}

// Tints a picture by giving its four corners one colour; an image without a sprite is left alone.
void SetCornerColors(GUI::StaticImage* image, uint32_t color) {
  if (!image || !image->sprite) return;
  for (sQuadVertex& v : image->sprite->corners) v.color = color;
}

const EqpFirearm_Template* AsFirearm(const Equipment_Template* t) {
  return t && t->type == EQUIPMENT_FIREARM ? static_cast<const EqpFirearm_Template*>(t) : nullptr;
}

// A list with a single entry leaves nothing to choose, so at least one of the two lists needs a
// second entry: one scope and two kinds of ammunition count, one of each does not.
bool HasAttachments(const Equipment_Template* t) {
  const EqpFirearm_Template* f = AsFirearm(t);
  return f && (f->scopeTypes.Count() > 1 || f->ammoTypes.Count() > 1);
}

// A hash of 0 stands for an empty name. The text is preferred where the name carries it, and the
// bare hash serves otherwise.
const Equipment_Template* Lookup(const sHashedString& name) {
  if (!name.hash || !g_ObjectLibrary) return nullptr;
  return name.text ? g_ObjectLibrary->GetEquipment(name.text) : g_ObjectLibrary->GetEquipment(name);
}

// The first entry of a weapon's list is its default, used when the attachment slot is empty.
const Equipment_Template* FirstScope(const EqpFirearm_Template* f) {
  return f && f->scopeTypes.Count() > 0 ? Lookup(f->scopeTypes[0]) : nullptr;
}
const Equipment_Template* FirstAmmo(const EqpFirearm_Template* f) {
  return f && f->ammoTypes.Count() > 0 ? Lookup(f->ammoTypes[0]) : nullptr;
}

// What a class is issued (its human template's equipment) is a trooper's of
// that class without stars: swapped out, it can always be taken back.
bool IsIssued(const Equipment_Template* t, const sTrooper* trooper) {
  if (!t || !trooper || !g_ObjectLibrary) return false;
  // The issue depends on unit and class together, so the same item can be free for one trooper and
  // locked for another.
  const Human_Template* human = g_ObjectLibrary->FindHumanTemplate(trooper->unit, trooper->className);
  if (!human) return false;
  for (const sFixedHashedString<32>& item : human->equipment)
    if (item.hash == t->name.hash) return true;
  return false;
}

// An item is locked when it has a cost, has not been bought and is not part of the trooper's
// issue. Null, which stands for the empty entry, is not locked, so a slot can be emptied without
// stars.
bool IsLocked(const Equipment_Template* t, const sTrooper* trooper) {
  return t && t->unlockCost > 0 && !UnlockedSaves::IsUnlocked(t) && !IsIssued(t, trooper);
}

// The display text of an id ("@..."), or the id itself.
const char* Localised(const char* id) {
  if (!id) return "";
  const char* text = GUI::LookupText(id);
  return text ? text : id;
}

// The firearm stat range of every squad firearm, computed once a run.
struct sStatRange {
  GameGUI::sFirearmStats min, max;
  // Recognises the starting values set by Reset. If a scan finds no suitable firearm the range
  // still looks uncomputed, and the next request scans again.
  bool Computed() const { return !(min.accuracy >= 9999.0f && max.accuracy == 0.0f); }
  // The minimums start high so that the first firearm scanned pulls them down, while the maximums
  // start from the default statistics and are pushed up.
  void Reset() {
    min.stoppingPower = min.accuracy = min.fireRate = 9999.0f;
    min.reloadTime = 9999;
    min.handlingTime = 99999;
    max = GameGUI::sFirearmStats();
  }
};
// The initialiser runs Reset before the first caller sees the range; without it, Computed would
// have no starting values to recognise.
sStatRange& StatRange() {
  static sStatRange range = [] {
    sStatRange r;
    r.Reset();
    return r;
  }();
  return range;
}

// Places a value within a range as a whole percentage, rounded down and held to 0..100: 30 within
// 20..60 gives 10 * 100 / 40 = 25. A range without width would divide by zero, so it gives 100 at
// or above its end and 0 below.
int32_t Percent(float value, float lo, float hi) {
  if (!(hi > lo)) return value >= hi ? 100 : 0;
  const float p = std::trunc((value - lo) * 100.0f / (hi - lo));
  return int32_t(std::clamp(p, 0.0f, 100.0f));
}
}  // namespace

// ---------------------------------------------------------------- opening

int32_t GameGUI::AvailableStars() {
  if (g_DevMode) return kDevModeStars;
  // In 64 bits: a modded unlock cost may be anything a 32-bit count holds.
  const int64_t left = int64_t(MapSaves::GetTotalStars()) - int64_t(UnlockedSaves::GetTotalUnlockCost());
  // The balance may be negative when the unlocked items cost more than the stars earned. Clamping
  // keeps such a value negative instead of letting it wrap into a large credit.
  return int32_t(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX));
}

void GameGUI::UpdateTotalStars(Item* screen) {
  if (GUI::StaticText* t = TextChild(screen, "#total_stars")) t->SetTextFormat("%d", int(AvailableStars()));
}

void GameGUI::SetCustomizedTrooper(sTrooper* t) {
  // While the screen is hidden the call is dropped whole, and the previously chosen trooper stays.
  if (!customizationScreen || customizationScreen->hidden) return;
  // This must come before the panels are filled, because FillEquipmentListItem reads
  // customizedTrooper to decide what is locked.
  customizedTrooper = t;
  // The event goes out for a null trooper too, so the default view is requested even when there is
  // nobody to fill it with.
  g_EventSystem.TriggerEvent(GUI_CUSTOMIZE_SHOW_DEFAULT, nullptr);
  if (!t) return;
  Item* screen = customizationScreen;
  SetText(screen, "#name", t->name.name);
  if (GUI::StaticImage* rank = ImageChild(screen, "#rank"))
    if (const RanksAndXP::sTrooperRank* r = RanksAndXP::GetRankForXP(t->stats.values[TROOPERSTAT_XP]))
      rank->SetTexture(r->img);
  UpdateTotalStars(screen);
  FillTrooperProfile(t, screen->FindChild("#player_profile_panel"));
  FillInventoryPanel(t, screen->FindChild("#inventory_panel"));
  UpdateMobilityStats(t, nullptr, screen);
}

void GameGUI::FillTrooperProfile(sTrooper* t, Item* panel) {
  if (!t || !panel) return;
  // The large portrait beside the small one.
  if (GUI::StaticImage* portrait = ImageChild(panel, "#portrait")) {
    // The 16 extra bytes hold the "_large" suffix and the terminator even when the portrait name
    // fills its own array.
    char full[sizeof(t->portrait) + 16];
    // The suffix goes before the last dot, so "face.dds" becomes "face_large.dds"; a name without
    // a dot gets it at the end.
    const char* dot = std::strrchr(t->portrait, '.');
    if (dot)
      std::snprintf(full, sizeof(full), "%.*s_large%s", int(dot - t->portrait), t->portrait, dot);
    else
      std::snprintf(full, sizeof(full), "%s_large", t->portrait);
    char path[128];
    Utils::CopyString(path, sizeof(path), full);
    portrait->SetTexture(path);
  }
  // Rank and experience.
  const int32_t xp = t->stats.values[TROOPERSTAT_XP];
  const Array<RanksAndXP::sTrooperRank>& ranks = RanksAndXP::trooperRanks;
  int32_t level = 0;
  if (const RanksAndXP::sTrooperRank* current = RanksAndXP::GetRankForXP(xp)) {
    const int32_t at = current->index;
    // At the highest rank the next rank is the current one. The equal indices then hide the count
    // and leave the bar full.
    const RanksAndXP::sTrooperRank* next = at + 1 < ranks.Count() ? &ranks[at + 1] : current;
    level = at;
    float fraction = 1.0f;
    GUI::StaticText* count = TextChild(panel, "#xp_count");
    if (next->index == current->index) {
      SetShown(count, false);
    } else {
      // Progress is counted from the start of the current rank: with ranks at 1000 and 1500 and
      // 1200 points, the text reads 200/500 and the bar stands at 0.4.
      const int32_t have = xp - current->xpNeeded, need = next->xpNeeded - current->xpNeeded;
      fraction = need > 0 ? float(have) / float(need) : 1.0f;
      if (count) {
        count->Show();
        count->SetTextFormat("%d/%d", int(have), int(need));
      }
    }
    if (g_GUIManager) g_GUIManager->SetProgressBar(panel->FindChild("#xp_bar"), fraction);
    SetText(panel, "#rank_name", current->name);
    // Rank indices start at 0, the displayed level at 1.
    if (GUI::StaticText* l = TextChild(panel, "#rank_level")) l->SetTextFormat("%d", int(at + 1));
  }
  // Innate abilities with the rank's bonus.
  const int32_t steps = ranks.Count() - 1;
  // The bonus grows evenly from 0 at the first rank to 100 at the last: with five ranks, index 1
  // gives 1 / 4, or 25. A table with a single rank would divide by zero and gives no bonus.
  const int32_t bonus = steps > 0 ? int32_t(std::trunc(float(level) / float(steps) * 100.0f)) : 0;
  for (const sTrooperAbility& a : t->abilities) {
    // The bar is found by the ability's own name. Passing the innate value as current and the
    // value with bonus as candidate makes the bonus appear as gained segments, capped at 100.
    Item* bar = panel->FindChild(a.name.name);
    if (bar) SetStatBar(bar, int32_t(a.percent), std::min(int32_t(a.percent) + bonus, 100));
  }
  // Career statistics by name.
  if (Item* info = panel->FindChild("#player_profile_info"))
    for (int32_t i = 0; i < TROOPERSTAT_COUNT; ++i)
      if (GUI::StaticText* v = TextChild(info, g_TrooperStatNames[i])) v->SetTextFormat("%d", int(t->stats.values[i]));
}

// ---------------------------------------------------------------- lists

void GameGUI::FillEquipmentListItem(Item* entry, const Equipment_Template* tmpl, bool equipped, bool detailed) {
  if (!entry) return;
  GUI::StaticImage* image = ImageChild(entry, "#image");
  // An item without its own picture shows none, not the last one drawn there.
  SetShown(image, tmpl && tmpl->img && tmpl->img[0]);
  // Entries in the inventory panel are filled repeatedly, so the tint returns to white before a
  // locked item darkens it; otherwise a slot would stay grey after its locked item was replaced.
  SetCornerColors(image, kWhite);
  // The lock is judged for the trooper on the screen, since what his class is issued counts as
  // unlocked.
  const bool locked = IsLocked(tmpl, g_GameGUI ? g_GameGUI->customizedTrooper : nullptr);
  SetShown(entry->FindChild("#unlock"), locked);
  if (locked) {
    if (GUI::StaticText* stars = TextChild(entry, "#unlock_stars")) stars->SetTextFormat("%u", tmpl->unlockCost);
    SetCornerColors(image, kLocked);
  }
  SetShown(entry->FindChild("#equipment_item_status"), tmpl != nullptr);
  if (tmpl) {
    SetText(entry, "#name", tmpl->tooltip ? tmpl->tooltip : tmpl->GetName());
    // GetListItemEquipment reads this text back to learn which item an entry stands for. The empty
    // entry stores an empty text, which reads back as null.
    SetText(entry, "#id", tmpl->GetName());
    if (image && tmpl->img) image->SetTextureWithSize(tmpl->img);
  } else {
    SetText(entry, "#name", "@menu_cust_item_empty");
    SetText(entry, "#id", "");
  }
  SetShown(entry->FindChild("#equipment_item_equipped"), equipped);
  const bool attachments = HasAttachments(tmpl);
  SetShown(entry->FindChild("#attachments_images"), attachments);
  // The calibre is added to the name in the selection list, which asks for detail; the inventory
  // panel does not.
  if (attachments && detailed)
    if (GUI::StaticText* name = TextChild(entry, "#name")) {
      const EqpFirearm_Template* f = AsFirearm(tmpl);
      const char* caliber = f->caliberInfoText ? GUI::LookupText(f->caliberInfoText) : nullptr;
      name->SetTextFormat("%s (%s)", Localised(tmpl->tooltip), caliber ? caliber : "");
    }
}

void GameGUI::FillInventoryPanel(sTrooper* t, Item* panel) {
  if (!t || !panel) return;
  for (int32_t slot = 1; slot <= 12; ++slot) {
    // The panel's items bear the slot names, so a slot the layout lacks is passed over.
    Item* item = panel->FindChild(InventorySlot_ToString(slot));
    if (!item) continue;
    const Equipment_Template* tmpl = EquipmentNamed(t->equipment[slot]);
    // The button for attachments belongs to the two weapon slots and shows when the weapon there
    // offers a choice.
    if (slot == 1 || slot == 4) SetShown(item->FindChild("#inventory_customize_attachments"), HasAttachments(tmpl));
    FillEquipmentListItem(item, tmpl, false, false);
  }
}

// Orders by template id, so the list does not depend on the order in which the library walks its
// items. Neither pointer may be null.
bool GameGUI::CompareTemplateId(const Equipment_Template* a, const Equipment_Template* b) {
  return a->templateId < b->templateId;
}

// Candidates come from two sources: an attachment slot takes the lists of the weapon now equipped,
// and other slots search the whole library by slot and class. The results are appended to the
// array, which is not cleared here.
void GameGUI::CollectSlotEquipment(const sTrooper* t, const char* slotName, Array<const Equipment_Template*>& out) {
  if (!t || !slotName || !g_ObjectLibrary) return;
  const int32_t slot = InventorySlot_FromName(slotName);
  if (slot == 2 || slot == 3 || slot == 5 || slot == 6) {
    // Slots 2 and 3 belong to the weapon in slot 1, slots 5 and 6 to the one in slot 4.
    const int32_t weaponSlot = slot < 4 ? 1 : 4;
    const EqpFirearm_Template* weapon = AsFirearm(EquipmentNamed(t->equipment[weaponSlot]));
    if (!weapon) return;  // no weapon: nothing to attach to
    const Array<sHashedString>& list = (slot == 2 || slot == 5) ? weapon->scopeTypes : weapon->ammoTypes;
    // The weapon's own order is kept, so its default attachment comes first. Names the library
    // does not know are left out.
    for (const sHashedString& name : list)
      if (const Equipment_Template* e = Lookup(name)) out.Add(e);
    return;
  }
  g_ObjectLibrary->equipment.ForEach([&](const Equipment_Template* e) {
    // The binding need only occur within the slot's name, so one binding can fit several slots. An
    // empty binding would be found in every name and is therefore rejected first.
    if (!e->inventoryBinding || !e->inventoryBinding[0] || !std::strstr(slotName, e->inventoryBinding)) return;
    for (const sHashedString& c : e->classBindings)
      if (c.hash == t->className.hash) {
        out.Add(e);
        // Leaving the callback at the first matching class keeps an item from being added twice if
        // its bindings repeat that class.
        return;
      }
  });
  std::sort(out.begin(), out.end(), CompareTemplateId);
}

void GameGUI::BuildEquipmentList(sTrooper* t, const char* slotName, Item* panel) {
  if (!t || !slotName || !panel) return;
  Item* parent = panel->FindChild("#equipment_list_parent");
  Item* templ = panel->FindChild("#equipment_item_template");
  if (!parent || !templ) return;
  // The old entries go.
  while (Item* child = parent->FirstChild()) {
    // The loop takes the first child until none is left, so it ends because a destroyed entry also
    // leaves its parent.
    if (g_GUIManager)
      g_GUIManager->DestroyItem(child);
    else
      delete child;
  }
  // One entry per item the slot may take.
  Array<const Equipment_Template*> candidates;
  candidates.Reserve(kMaxCandidates);
  CollectSlotEquipment(t, slotName, candidates);
  const int32_t slot = InventorySlot_FromName(slotName);
  const float height = float(templ->sizeY);
  // The first entry sits against the parent's top edge and the rest follow downwards: a parent 400
  // high with entries of 80 gives 160, then 80, then 0.
  const float y0 = float(parent->sizeY) * 0.5f - height * 0.5f;
  Item* equippedClone = nullptr;
  const auto add = [&](int32_t i, const Equipment_Template* e) {
    Item* clone = templ->CloneAndResolve();
    // A clone the parent refuses still belongs to this code and must be deleted here.
    if (!parent->AddChild(clone)) {
      delete clone;
      return;
    }
    // The clone gives up the name copied from the template, so a later search for the template by
    // that name does not land on an entry.
    clone->SetName("");
    clone->origin[0] = 0.0f;
    clone->origin[1] = y0 - float(i) * height;
    clone->Show();
    // The empty entry has no template and is not marked as equipped, even when the slot holds
    // nothing.
    const bool equipped = e && slot > 0 && e->name.hash == t->equipment[slot].hash;
    FillEquipmentListItem(clone, e, equipped, true);
    if (equipped) equippedClone = clone;
  };
  for (int32_t i = 0; i < candidates.Count(); ++i) add(i, candidates[i]);
  // An empty entry, but for the primary weapon and the attachments.
  if (slot != 1 && slot != 2 && slot != 3 && slot != 5 && slot != 6) add(candidates.Count(), nullptr);
  // A list lays its new entries out and shows the equipped one.
  if (parent->GetType() == GUI::TYPE_ITEM_LIST) {
    auto* list = static_cast<GUI::ItemList*>(parent);
    // The new entries are laid out before scrolling, because the scroll position depends on where
    // they end up.
    list->RefreshItems();
    if (equippedClone) list->ScrollToItem(equippedClone);
  }
}

// The sender may be the entry itself or one of its parts, so "#id" is sought below the item and
// then below its parent. Null means no entry, the empty entry or a name without a template;
// callers treat these alike.
const Equipment_Template* GameGUI::GetListItemEquipment(const Item* item) {
  if (!item) return nullptr;
  Item* id = item->FindChild("#id");
  if (!id && item->parent) id = item->parent->FindChild("#id");
  GUI::StaticText* text = id && id->GetType() == GUI::TYPE_STATIC_TEXT ? static_cast<GUI::StaticText*>(id) : nullptr;
  if (!text || !text->GetText()[0]) return nullptr;
  Names name;
  name.Set(text->GetText());
  return EquipmentNamed(name);
}

// Returns the first checked slot from 1 to 12, or 0 when none is checked. The choice lives in the
// checkboxes themselves, so the answer changes as soon as they are unchecked.
int32_t GameGUI::GetCheckedInventorySlot() const {
  if (!customizationScreen) return 0;
  for (int32_t slot = 1; slot <= 12; ++slot) {
    Item* item = customizationScreen->FindChild(InventorySlot_ToString(slot));
    if (item && item->GetType() == GUI::TYPE_CHECKBOX && static_cast<GUI::Checkbox*>(item)->state == 1) return slot;
  }
  return 0;
}

// ---------------------------------------------------------------- details

void GameGUI::FillEquipmentText(const Equipment_Template* tmpl, Item* panel, bool show) {
  if (!tmpl || !panel) return;
  SetText(panel, "#name", tmpl->tooltip ? tmpl->tooltip : tmpl->GetName());
  if (GUI::StaticImage* image = ImageChild(panel, "#image"))
    if (tmpl->img) image->SetTextureWithSize(tmpl->img);
  const bool firearm = AsFirearm(tmpl) != nullptr;
  // The panel has separate descriptions for firearms and other equipment. The unused one is
  // hidden, so text from the item shown before does not remain beside the new one.
  Item* used = panel->FindChild(firearm ? "#description_firearm" : "#description_equipment");
  SetShown(panel->FindChild(firearm ? "#description_equipment" : "#description_firearm"), false);
  SetShown(used, show);
  if (!used) return;
  if (used->GetType() == GUI::TYPE_STATIC_TEXT)
    static_cast<GUI::StaticText*>(used)->SetText(tmpl->description ? tmpl->description : "");
  Item* movie = used->FindChild("#movie");
  if (movie && movie->GetType() == GUI::TYPE_MOVIE) {
    auto* m = static_cast<GUI::Movie*>(movie);
    // An item without a movie clears the file name, so the preceding item's movie is not kept.
    Utils::CopyString(m->file, sizeof(m->file), tmpl->movie ? tmpl->movie : "");
    SetShown(movie, tmpl->movie && tmpl->movie[0]);
  }
}

// The card stores its item under "#id" just as a list entry does, so GetListItemEquipment can read
// it too.
void GameGUI::FillAttachmentCard(Item* card, const Equipment_Template* tmpl) {
  if (!card) return;
  SetText(card, "#name", tmpl ? (tmpl->tooltip ? tmpl->tooltip : tmpl->GetName()) : "");
  SetText(card, "#id", tmpl ? tmpl->GetName() : "");
  GUI::StaticImage* image = ImageChild(card, "#image");
  if (!image || !tmpl || !tmpl->img) return;
  image->SetTextureWithSize(tmpl->img);
  // A picture wider than 95% of the card is shrunk to 90% with its proportions kept: on a card 200
  // wide, 300 by 120 becomes 180 by 72.
  if (image->sprite && image->sprite->width > 0.95f * float(card->sizeX) && image->sprite->width > 0.0f) {
    const float w = 0.9f * float(card->sizeX);
    // The height is scaled first, while the sprite still holds the old width that the ratio needs.
    image->sprite->height *= w / image->sprite->width;
    image->sprite->width = w;
    image->sprite->dirty = 1;
  }
}

// Gathers the raw figures behind the five bars. Missing attachments are replaced by the weapon's
// defaults, an attachment of the wrong type contributes nothing, and anything but a firearm gives
// the default statistics.
GameGUI::sFirearmStats GameGUI::ComputeFirearmStats(const Equipment_Template* weapon, const Equipment_Template* scope,
                                                    const Equipment_Template* ammo) {
  sFirearmStats s;
  const EqpFirearm_Template* f = AsFirearm(weapon);
  if (!f) return s;
  if (!scope) scope = FirstScope(f);
  if (!ammo) ammo = FirstAmmo(f);
  const EqpScope_Template* sc =
      scope && scope->type == EQUIPMENT_SCOPE ? static_cast<const EqpScope_Template*>(scope) : nullptr;
  const AbilityModifier* m = Equipment_Template::GetEquipmentModifier(sc);
  const EqpAmmo_Template* a = ammo && ammo->type == EQUIPMENT_AMMO ? static_cast<const EqpAmmo_Template*>(ammo) : nullptr;
  // Damage is taken at the start of the ammunition's curve and multiplied by the pellets: 8
  // pellets of 12 give 96. A weapon that states no pellet count has one.
  s.stoppingPower = float(int32_t(f->GetValue("numPellets", 1.0f))) * (a ? a->damage.start : 0.0f);
  s.accuracy = f->GetAccuracyAtDistance(0, 0.0f);
  s.fireRate = a ? a->roundsPerSecond : 0.0f;
  const auto mv = [m](const char* name) { return m ? m->GetValue(name, 0.0f) : 0.0f; };
  float reload = f->GetValue("reloadTime", 0.0f) + mv("reloadTime");
  // A cyclic reload handles rounds one by one, so the time applies to every round of the magazine:
  // a time of 400 changed by -50, with 6 + 2 rounds, gives 350 * 8 = 2800.
  if (f->GetValue("cyclicReload", 0.0f) != 0.0f) reload *= f->GetValue("roundsPerMagazine", 0.0f) + mv("roundsPerMagazine");
  s.reloadTime = int32_t(reload);
  // Handling adds the four times for raising, guarding and swapping the weapon, with the scope's
  // changes included.
  for (const char* name : {"readyTime", "guardTime", "changeInTime", "changeOutTime"})
    s.handlingTime += int32_t(f->GetValue(name, 0.0f)) + int32_t(mv(name));
  return s;
}

void GameGUI::ComputeFirearmStatBars(const Equipment_Template* weapon, const Equipment_Template* scope, int32_t out[5],
                                     const Equipment_Template* ammo) {
  sStatRange& r = StatRange();
  // The scale is built on the first request made with a library present and shared by later calls,
  // since it walks all equipment.
  if (!r.Computed() && g_ObjectLibrary) {
    g_ObjectLibrary->equipment.ForEach([&](const Equipment_Template* e) {
      const EqpFirearm_Template* f = AsFirearm(e);
      // Projectile weapons, firearms without a class and those lacking scopes or ammunition do not
      // shape the scale. They can still be measured against it, and Percent then holds results
      // outside it to 0 or 100.
      if (!f || f->projectile || f->classBindings.IsEmpty() || f->scopeTypes.IsEmpty() || f->ammoTypes.IsEmpty())
        return;
      const sFirearmStats s = ComputeFirearmStats(f, nullptr, nullptr);
      r.min.stoppingPower = std::min(r.min.stoppingPower, s.stoppingPower);
      r.max.stoppingPower = std::max(r.max.stoppingPower, s.stoppingPower);
      r.min.accuracy = std::min(r.min.accuracy, s.accuracy);
      r.max.accuracy = std::max(r.max.accuracy, s.accuracy);
      r.min.fireRate = std::min(r.min.fireRate, s.fireRate);
      r.max.fireRate = std::max(r.max.fireRate, s.fireRate);
      r.min.reloadTime = std::min(r.min.reloadTime, s.reloadTime);
      r.max.reloadTime = std::max(r.max.reloadTime, s.reloadTime);
      r.min.handlingTime = std::min(r.min.handlingTime, s.handlingTime);
      r.max.handlingTime = std::max(r.max.handlingTime, s.handlingTime);
    });
  }
  const sFirearmStats s = ComputeFirearmStats(weapon, scope, ammo);
  out[0] = Percent(s.stoppingPower, r.min.stoppingPower, r.max.stoppingPower);
  out[1] = Percent(s.accuracy, r.min.accuracy, r.max.accuracy);
  out[2] = Percent(s.fireRate, r.min.fireRate, r.max.fireRate);
  // Shorter times are better, so the last two bars are inverted: a reload of 2000 within
  // 1000..5000 is 25 percent of the way up and shows as 75.
  out[3] = 100 - Percent(float(s.reloadTime), float(r.min.reloadTime), float(r.max.reloadTime));
  out[4] = 100 - Percent(float(s.handlingTime), float(r.min.handlingTime), float(r.max.handlingTime));
}

// Draws a bar of equal segments comparing two percentages. The three named images are patterns:
// the segments are cloned from one of them and later take on the look of whichever applies.
void GameGUI::SetStatBar(Item* bar, int32_t current, int32_t candidate) {
  if (!bar) return;
  GUI::StaticImage* less = ImageChild(bar, "#bar_less");
  GUI::StaticImage* more = ImageChild(bar, "#bar_more");
  GUI::StaticImage* element = ImageChild(bar, "#bar_element");
  if (!element || element->sizeX <= 0) return;
  // The number of segments is what fits whole across the bar: 205 wide with segments of 20 gives
  // 10.
  const int32_t n = bar->sizeX / element->sizeX;
  if (n <= 0) return;
  // The segments, made once.
  if (!bar->FindChild("#bar0")) {
    for (int32_t i = 0; i < n; ++i) {
      Item* seg = element->Clone();
      char name[16];
      std::snprintf(name, sizeof(name), "#bar%d", int(i));
      seg->SetName(name);
      seg->origin[0] = element->origin[0] + float(i * element->sizeX);
      seg->origin[1] = element->origin[1];
      // A segment the bar does not accept is deleted here, and the drawing loop below skips its
      // missing name.
      if (!bar->AddChild(seg)) delete seg;
    }
  }
  SetShown(element, false);
  SetShown(less, false);
  SetShown(more, false);
  // Segments now and with the candidate; a change always moves at least one.
  const auto segments = [n](int32_t p) { return std::max(1, int32_t(std::trunc(float(p) * 0.01f * float(n) + 0.5f))); };
  const int32_t cur = segments(current);
  int32_t cand = segments(candidate);
  // Rounding can hide a small difference. With 10 segments, 42 and 44 both give 4, so the
  // candidate is moved to 5 and the gain becomes visible.
  if (cur == cand && current != candidate) cand += candidate > current ? 1 : -1;
  // At most one of these counts is above zero, since the candidate cannot be both better and
  // worse.
  const int32_t lessCount = std::max(0, cur - cand), moreCount = std::max(0, cand - cur);
  // The segments shared by both values stay plain: 4 now against 6 for the candidate gives four
  // plain and two gained.
  const int32_t base = std::min(cur, cand);
  // Each segment looks plain, lost or gained.
  for (int32_t i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "#bar%d", int(i));
    GUI::StaticImage* seg = ImageChild(bar, name);
    if (!seg) continue;
    GUI::StaticImage* look = nullptr;
    if (i < base)
      look = element;
    else if (i < base + lessCount)
      look = less;
    else if (i < base + moreCount)
      look = more;
    // Segments past the larger value have no look and are hidden, as are those lacking a sprite to
    // copy.
    if (!look || !look->sprite || !seg->sprite) {
      seg->Hide();
      continue;
    }
    seg->sprite->CopyFrom(*look->sprite);
    seg->Show();
  }
}

// Fills the statistics of the weapon in slot w, comparing the candidate names with the trooper's
// own. Both arrays are indexed by inventory slot, and the two entries after w are its attachments.
void GameGUI::FillFirearmDetails(int32_t w, const Names* candidate, const Names* trooperNames, Item* panel, bool show) {
  if (!panel || (w != 1 && w != 4)) return;
  const EqpFirearm_Template* weapon = AsFirearm(EquipmentNamed(candidate[w]));
  if (!weapon) return;
  SetText(panel, "#caliber", weapon->caliberInfoText);
  SetText(panel, "#operation", weapon->operationInfoText);
  if (GUI::StaticText* mag = TextChild(panel, "#magazine"))
    mag->SetTextFormat("%d%s", int(weapon->GetValue("roundsPerMagazine", 0.0f)),
                       weapon->GetValue("closedBolt", 0.0f) != 0.0f ? "+1" : "");
  Item* cards = panel->FindChild("#firearm_attachments");
  // The cards are told apart by their order below the parent: scope first, ammunition second.
  Item* scopeCard = cards ? cards->FirstChild() : nullptr;
  Item* ammoCard = scopeCard ? scopeCard->NextSibling() : nullptr;
  SetShown(scopeCard, show);
  SetShown(ammoCard, show);
  // The same two cards serve both weapons, so they are renamed to slots 2 and 3 or to slots 5 and
  // 6 as the weapon changes.
  if (scopeCard) scopeCard->SetName(InventorySlot_ToString(w + 1));
  if (ammoCard) ammoCard->SetName(InventorySlot_ToString(w + 2));
  const Equipment_Template* scope = EquipmentNamed(candidate[w + 1]);
  if (!scope) scope = FirstScope(weapon);
  const Equipment_Template* ammo = EquipmentNamed(candidate[w + 2]);
  if (!ammo) ammo = FirstAmmo(weapon);
  FillAttachmentCard(scopeCard, scope);
  FillAttachmentCard(ammoCard, ammo);
  int32_t cand[5], cur[5];
  ComputeFirearmStatBars(weapon, scope, cand, ammo);
  const Equipment_Template* own = EquipmentNamed(trooperNames[w]);
  // Without a firearm of his own to compare, the candidate is measured against itself and the bars
  // show neither gain nor loss.
  if (AsFirearm(own))
    ComputeFirearmStatBars(own, EquipmentNamed(trooperNames[w + 1]), cur, EquipmentNamed(trooperNames[w + 2]));
  else
    std::copy(cand, cand + 5, cur);
  static const char* const kBars[5] = {"#stats_bar_stoppingpower", "#stats_bar_accuracy", "#stats_bar_firerate",
                                       "#stats_bar_reloadspeed", "#stats_bar_maneuvrability"};
  for (int32_t i = 0; i < 5; ++i) SetStatBar(panel->FindChild(kBars[i]), cur[i], cand[i]);
  // DrawAttackInfoGraph plots this selection, so the graph follows the weapon and attachments
  // whose details were filled last.
  attackInfoSelection.weapon = weapon;
  attackInfoSelection.scope = scope;
  attackInfoSelection.ammo = ammo;
}

// The slot says how to read the item: for an attachment slot the panel shows the weapon it belongs
// to, with the item as a proposed change. The names are the equipment to compare against, and the
// flag permits the attachment's description.
void GameGUI::ShowEquipmentDetails(int32_t slot, const Equipment_Template* tmpl, const Names* names, bool flag,
                                   Item* panel) {
  if (!panel || !names) return;
  // An attachment slot shows its weapon.
  const bool attachmentView = slot == 2 || slot == 3 || slot == 5 || slot == 6;
  const Equipment_Template* shown = tmpl;
  if (attachmentView) shown = EquipmentNamed(names[slot < 4 ? 1 : 4]);
  if (!shown) {
    // With no item, or no weapon for the attachment, there is nothing to describe and the panel
    // goes away.
    panel->Hide();
    return;
  }
  panel->Show();
  // The text, plain while the list is open on a weapon.
  Item* list = panel->parent ? panel->parent->FindChild("#equipment_list_panel") : nullptr;
  // A layout without the list panel counts as having it closed.
  const bool listHidden = !list || list->hidden;
  const bool plain = !listHidden && !attachmentView;
  FillEquipmentText(shown, panel, plain);
  // The attachment panel and its description.
  SetShown(panel->FindChild("#details_panel_customize_attachments"), !plain);
  Item* attachmentText = panel->FindChild("#description_attachment");
  // The attachment's text needs an attachment slot, an actual item and the caller's flag, which
  // hovering sets and leaving an entry does not.
  const bool describe = !plain && flag && attachmentView && tmpl;
  SetShown(attachmentText, describe);
  if (describe && attachmentText->GetType() == GUI::TYPE_STATIC_TEXT)
    static_cast<GUI::StaticText*>(attachmentText)->SetText(tmpl->description ? tmpl->description : "");
  // Firearm statistics beside the candidate's.
  Item* stats = panel->FindChild("#details_firearm_stats");
  // An attachment slot gets the statistics whatever the item is, since its weapon was found above.
  const bool firearm = ((slot == 1 || slot == 4) && AsFirearm(tmpl)) || attachmentView;
  SetShown(stats, firearm);
  if (!firearm || slot < 1 || slot > 6) return;
  Names candidate[kInventorySlotCount];
  for (int32_t i = 0; i < kInventorySlotCount; ++i) candidate[i] = names[i];
  // The proposed state is the current equipment with one slot replaced. A null item leaves that
  // slot empty.
  candidate[slot] = Names();
  if (tmpl) candidate[slot].Set(tmpl->GetName());
  // Another weapon cannot be assumed to take the old scope and ammunition, so both are cleared and
  // FillFirearmDetails falls back to the new weapon's defaults. EquipListItem clears the same
  // slots when the change is made.
  for (int32_t w : {1, 4})
    if (candidate[w].hash != names[w].hash) candidate[w + 1] = candidate[w + 2] = Names();
  FillFirearmDetails(slot <= 3 ? 1 : 4, candidate, names, stats, !plain);
}

// Takes the slot from the checkboxes and the item from the entry, so it has to run while the slot
// is still checked and the entry still exists.
void GameGUI::RefreshEquipmentDetails(Item* sender, int32_t flag) {
  if (!customizedTrooper || !customizationScreen) return;
  ShowEquipmentDetails(GetCheckedInventorySlot(), GetListItemEquipment(sender), customizedTrooper->equipment,
                       flag != 0, customizationScreen->FindChild("#equipment_details_panel"));
}

// ---------------------------------------------------------------- equipping and buying

void GameGUI::EquipListItem(Item* item) {
  sTrooper* t = customizedTrooper;
  if (!t || !customizationScreen) return;
  const int32_t slot = GetCheckedInventorySlot();
  if (slot == 0) return;
  // A new weapon starts with its own default scope and ammunition.
  if (slot == 1 || slot == 4) t->equipment[slot + 1] = t->equipment[slot + 2] = Names();
  const Equipment_Template* tmpl = GetListItemEquipment(item);
  // Clearing first means that choosing the empty entry takes the item off.
  t->equipment[slot] = Names();
  if (tmpl) t->equipment[slot].Set(tmpl->GetName());
  Roster::Save();
  FillInventoryPanel(t, customizationScreen->FindChild("#inventory_panel"));
  // This reads the checked slot again, which is why the event that unchecks the slots comes
  // further down.
  RefreshEquipmentDetails(item, 0);
  UpdateMobilityStats(t, nullptr, customizationScreen);
  // After an attachment is chosen the details stay open on its weapon; for other slots they close
  // with the list.
  if (slot != 2 && slot != 3 && slot != 5 && slot != 6) SetShown(customizationScreen->FindChild("#equipment_details_panel"), false);
  g_EventSystem.TriggerEvent(GUI_CUSTOMIZE_UNCHECK_ALL, nullptr);
  SetShown(customizationScreen->FindChild("#equipment_list_panel"), false);
}

// Entry point for a chosen list item: an unlocked one is equipped at once, a locked one needs
// enough stars and then a confirmation. The trooper stays unchanged until UnlockEquipment finishes
// the purchase.
void GameGUI::TryEquipOrUnlock(Item* sender) {
  const Equipment_Template* tmpl = GetListItemEquipment(sender);
  if (IsLocked(tmpl, customizedTrooper)) {
    if (AvailableStars() < int32_t(tmpl->unlockCost)) {
      if (g_GUIManager)
        g_GUIManager->ShowMessageBoxOK("@customization_unlock_nostars_title", "@customization_unlock_nostars");
      return;
    }
    Item* box = g_GUIManager ? g_GUIManager->FindItem("Customization_UnlockItem") : nullptr;
    if (!box) return;
    if (GUI::StaticImage* image = ImageChild(box, "#image"))
      if (tmpl->img) image->SetTextureWithSize(tmpl->img);
    SetText(box, "#name", tmpl->tooltip ? tmpl->tooltip : tmpl->GetName());
    if (GUI::StaticText* stars = TextChild(box, "#stars")) stars->SetTextFormat("%u", tmpl->unlockCost);
    // The answer carries the list item; the item stays while the box is up.
    GUI::sCallback cb;
    cb.consumer = this;
    cb.value = 0;
    box->SetCallback(cb, true);
    // The entry is remembered by pointer alone, so UnlockEquipment has to find it in the list
    // again before using it.
    unlockListItem = sender;
    box->Show();
    return;
  }
  EquipListItem(sender);
}

void GameGUI::UnlockEquipment(Item*) {
  // The remembered entry counts only while it is still in the list.
  Item* item = nullptr;
  Item* list = customizationScreen ? customizationScreen->FindChild("#equipment_list_parent") : nullptr;
  // The remembered pointer is compared but not followed, because the list may have been rebuilt
  // and the entry destroyed. The search covers entries and their direct parts, since either may
  // have been the sender.
  for (Item* c = list ? list->FirstChild() : nullptr; c && !item; c = c->NextSibling()) {
    if (c == unlockListItem) item = c;
    for (Item* part = c->FirstChild(); part && !item; part = part->NextSibling())
      if (part == unlockListItem) item = part;
  }
  // Forgetting the entry before the checks below keeps a repeated confirmation from buying it
  // again.
  unlockListItem = nullptr;
  const Equipment_Template* tmpl = GetListItemEquipment(item);
  if (!item || !tmpl) return;
  if (AvailableStars() < int32_t(tmpl->unlockCost)) return;  // the balance changed meanwhile
  EquipListItem(item);
  UnlockedSaves::Unlock(tmpl->GetName());
  UnlockedSaves::Save();
  // The total subtracts what has been unlocked, so it is refreshed after the purchase is recorded.
  UpdateTotalStars(customizationScreen);
  s_Calls.playSound("gui_purchase");
}

// Entering an entry previews it, and leaving restores the trooper's real equipment. Nothing here
// writes to the trooper.
void GameGUI::OnEquipmentListHover(Item* sender, bool hovered) {
  sTrooper* t = customizedTrooper;
  if (!t || !customizationScreen) return;
  const int32_t slot = GetCheckedInventorySlot();
  if (hovered) {
    RefreshEquipmentDetails(sender, 1);
    if (slot <= 0) return;
    Names candidate[kInventorySlotCount];
    // The preview works on a copy, so the bars can show the change while the trooper's own names
    // stay intact.
    for (int32_t i = 0; i < kInventorySlotCount; ++i) candidate[i] = t->equipment[i];
    candidate[slot] = Names();
    if (const Equipment_Template* e = GetListItemEquipment(sender)) candidate[slot].Set(e->GetName());
    UpdateMobilityStats(t, candidate, customizationScreen);
    return;
  }
  if (customizationScreen->hidden) return;
  Item* details = customizationScreen->FindChild("#equipment_details_panel");
  // An attachment slot returns to the equipped attachment, because its weapon's details stay in
  // view; for other slots the panel closes.
  if (slot == 2 || slot == 3 || slot == 5 || slot == 6)
    ShowEquipmentDetails(slot, EquipmentNamed(t->equipment[slot]), t->equipment, false, details);
  else
    SetShown(details, false);
  // Without a candidate the bar compares the current value with itself, which clears the previewed
  // gain or loss.
  UpdateMobilityStats(t, nullptr, customizationScreen);
}

// ---------------------------------------------------------------- mobility

int32_t GameGUI::ComputeMobility(const float move[3], const float turn[3], const Names* names) {
  // The percentages of all items are summed before they are applied, so two items of -10 slow the
  // trooper by 20 percent, not by 19. Empty slots add nothing.
  float m = 0.0f, r = 0.0f;
  for (int32_t slot = 1; slot <= 12 && names; ++slot)
    if (const Equipment_Template* e = EquipmentNamed(names[slot])) {
      m += float(e->moveSpeedModifierPercent);
      r += float(e->turnSpeedModifierPercent);
    }
  // Limits: default, min, max.
  const auto limit = [](float percent, const float l[3]) {
    // The summed percentage scales the default speed, and the result is held between minimum and
    // maximum: with a default of 4, -25 gives 3.
    const float v = (percent + 100.0f) * 0.01f * l[0];
    return l[1] > v ? l[1] : std::min(v, l[2]);
  };
  const float mv = limit(m, move), tv = limit(r, turn);
  // Speeds are measured from the minimum to the default, not to the maximum, so unhindered
  // movement scores a full share and a speed above the default scores more.
  const float turnSpan = turn[0] - turn[1], moveSpan = move[0] - move[1];
  // A default equal to the minimum leaves no span to divide by, and that half then counts as 0.
  const float a = turnSpan != 0.0f ? (tv - turn[1]) / turnSpan : 0.0f;
  const float b = moveSpan != 0.0f ? (mv - move[1]) / moveSpan : 0.0f;
  // Turning and moving contribute up to 50 each at default speed. Moving at 3 with a minimum of 2
  // and a default of 4 scores 0.5; with unhindered turning, that makes 1.5 * 50 = 75.
  return int32_t(std::trunc((a + b) * 50.0f));
}

void GameGUI::UpdateMobilityStats(const sTrooper* t, const Names* candidate, Item* screen) {
  if (!t || !screen || !g_ObjectLibrary) return;
  const Human_Template* h = g_ObjectLibrary->FindHumanTemplate(t->unit, t->className);
  if (!h) return;
  const Human_Template::sMobility& mo = h->mobility;
  // The order of default, minimum, maximum is what ComputeMobility expects; swapping entries would
  // silently change the limits.
  const float move[3] = {mo.moveSpeedDefault, mo.moveSpeedMin, mo.moveSpeedMax};
  const float turn[3] = {mo.turnSpeedDefault, mo.turnSpeedMin, mo.turnSpeedMax};
  const int32_t cur = ComputeMobility(move, turn, t->equipment);
  // A null candidate means no comparison, so both values are equal and the bar is drawn plain.
  const int32_t cand = candidate ? ComputeMobility(move, turn, candidate) : cur;
  Item* parent = screen->FindChild("#player_equipment_related_stats_parent");
  SetStatBar(parent ? parent->FindChild("#mobility_stats") : nullptr, cur, cand);
}
