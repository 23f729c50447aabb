// The in-mission HUD done in code: the tooltip of the hovered entity with its
// weapon and inventory panel, the go-code buttons, the countdown labels over
// executioners, and the projection of world points into the GUI space.
// Names, counts, health and timers come from snapshots (a co-op peer): they
// are only ever shown as text.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/entities/actionwp_client.h"
#include "client/entities/human_client.h"
#include "client/entities/rescuezone_client.h"
#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/gui/gui_controls.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/gui/screens/gamegui_internal.h"
#include "client/render/renderinstance.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/gameplay.h"
#include "services/chroma.h"
#include "common/ranksandxp.h"

using GUI::Item;

namespace {
constexpr float kHumanTooltipOffset = 0.75f;  // metres right of the hover point
constexpr float kLabelTooltipOffset = 35.0f;  // GUI units right of it
// The label's background at its smallest, and its margins around the text.
constexpr int32_t kLabelWidth = 240, kLabelHeight = 30;
constexpr int32_t kLabelMarginX = 24, kLabelMarginY = 10;
// An inventory row with names (an enemy's card): the icons' size, the gap
// between an icon and its name, between one item and the next, and the
// margin kept inside the card's right edge.
constexpr int32_t kSlotSize = 24;
constexpr float kNameGap = 4.0f, kSlotGap = 8.0f, kNameMargin = 8.0f;

// The label's background holds its whole text (a line or more).
void FitLabelBackground(Item* label, const GUI::StaticText* text) {
  auto* image = dynamic_cast<GUI::StaticImage*>(label);
  if (!image || !image->sprite) return;
  const int32_t w = std::max(kLabelWidth, text->sizeX + kLabelMarginX);
  const int32_t h = std::max(kLabelHeight, text->sizeY + kLabelMarginY);
  if (w == label->sizeX && h == label->sizeY) return;
  label->sizeX = w;
  label->sizeY = h;
  image->sprite->width = float(w);
  image->sprite->height = float(h);
  image->sprite->dirty = 1;
}

// The rescue zone whose mark holds the ground point under the pointer, when
// nothing else is pointed at: the hostages' ring and the civilians' look
// alike on the ground, and are told apart by the name each one shows.
Entity_Client* RescueZoneUnderPointer() {
  const GameInput* input = g_GameInput;
  const GameClient* client = g_GameClient;
  // The marks are drawn in deploy and in play, not once the mission is over.
  if (!input || !client || client->runState == RUNSTATE_OVER || !input->cursor.onGround ||
      input->mode != GAMEINPUT_MODE_NONE)
    return nullptr;
  const Vector3& g = input->cursor.ground;
  constexpr float r = RescueZone_Template::kRescueDistance;
  for (RescueZone_Client* z = LinkedList<RescueZone_Client>::ClassList().FirstOwner(); z;
       z = z->listNode.NextOwner()) {
    const float dx = g.x - z->GetPosition().x, dz = g.z - z->GetPosition().z;
    if (dx * dx + dz * dz <= r * r) return z;
  }
  return nullptr;
}

// A countdown label stands above its executioner's head, clear of him and of
// whoever he holds beside him (at his feet it hid a hostage at his side).
constexpr float kCountdownHeadHeight = 2.0f;  // metres: over a standing man's head
constexpr float kCountdownGap = 4.0f;         // GUI units between the head and the label
constexpr int32_t kPathHintMs = 4000;
constexpr float kMinW = 1e-6f;

using gamegui::SetShown;

GUI::StaticText* TextChild(Item* parent, const char* name) {
  Item* item = parent ? parent->FindChild(name) : nullptr;
  return item && item->GetType() == GUI::TYPE_STATIC_TEXT ? static_cast<GUI::StaticText*>(item) : nullptr;
}

GUI::StaticImage* ImageChild(Item* parent, const char* name) {
  Item* item = parent ? parent->FindChild(name) : nullptr;
  return item && item->GetType() == GUI::TYPE_STATIC_IMAGE ? static_cast<GUI::StaticImage*>(item) : nullptr;
}

bool IsFirearm(const Equipment_Template* t) { return t && t->type == EQUIPMENT_FIREARM; }

// The localised display name, else the id itself; null without one.
const char* DisplayName(const Equipment_Template* t) {
  if (!t || !t->tooltip) return nullptr;
  const char* text = GUI::LookupText(t->tooltip);
  return text ? text : t->tooltip;
}

// The class icon of a weapon: shotgun, pistol, rpg, rifle, or none.
const char* ClassIcon(const Equipment_Template* weapon, const char* const names[4]) {
  if (weapon->HasCategory("shotgun")) return names[0];
  if (weapon->HasCategory("pistol")) return names[1];
  if (weapon->HasCategory("rpg")) return names[2];
  if (weapon->HasCategory("rifle")) return names[3];
  return nullptr;
}

void ShowClassIcon(Item* panel, const Equipment_Template* weapon, const char* const names[4]) {
  for (int32_t i = 0; i < 4; ++i) SetShown(panel->FindChild(names[i]), false);
  if (const char* icon = ClassIcon(weapon, names)) SetShown(panel->FindChild(icon), true);
}

// Fills one inventory slot item; true when it shows an item.
bool FillSlot(Item* slot, const GameGUI::sInventoryView& entry, Item* icons, bool showCounts, bool showNames) {
  const uint32_t hash = entry.equipment ? entry.equipment->name.hash : 0u;
  Item* kept = nullptr;
  for (Item* child = slot->FirstChild(); child; child = child->NextSibling()) {
    if (entry.equipment && !kept && child->name.hash == hash)
      kept = child;
    else
      child->Hide();
  }
  if (entry.equipment && !kept) {
    Item* icon = icons ? icons->FindChildByHash(hash) : nullptr;
    if (icon) {
      kept = icon->CloneAndResolve();
      if (!slot->AddChild(kept)) {
        delete kept;
        kept = nullptr;
      }
    }
  }
  if (!kept) return false;
  kept->Show();
  if (GUI::StaticText* quantity = TextChild(kept, "#Quantity")) {
    // A tool that counts no uses (a lock pick) has no count to show: "0"
    // would read as used up.
    const bool counted = IsFirearm(entry.equipment) || (entry.equipment->quantity & 0xFFFFu) != 0;
    if (showCounts && !counted) {
      quantity->Hide();
    } else if (showCounts) {
      quantity->Show();
      quantity->SetTextFormat("%d", int(entry.count));
    } else if (showNames) {
      quantity->Show();
      quantity->SetText(entry.equipment->tooltip ? GUI::LookupText(entry.equipment->tooltip) : "");
    } else {
      quantity->Hide();
    }
    // A name reads beside its icon (in the count's corner it lay over the picture).
    if (showNames && !showCounts) {
      quantity->origin[0] = float(kept->sizeX) * 0.5f + kNameGap + float(quantity->sizeX) * 0.5f;
      quantity->origin[1] = 0.0f;
    }
  }
  return true;
}

// The shown icon of a slot, or null.
Item* ShownIcon(const Item* slot) {
  for (Item* child = slot->FirstChild(); child; child = child->NextSibling())
    if (!child->hidden) return child;
  return nullptr;
}

// With names, the row's icons are laid out one after another, each with its
// name, from the first slot's place; a name that would pass the panel's
// right edge is left out.
void FlowNamedSlots(Item* row, float rightEdge) {
  Item* first = row->FirstChild();
  if (!first) return;
  float x = first->alignOffset[0] - float(kSlotSize) * 0.5f;
  for (Item* slot = first; slot; slot = slot->NextSibling()) {
    slot->origin[0] = slot->alignOffset[0];
    Item* icon = ShownIcon(slot);
    if (!icon) continue;
    const float w = float(icon->sizeX > 0 ? icon->sizeX : kSlotSize);
    slot->origin[0] = x + w * 0.5f;
    x += w;
    GUI::StaticText* name = TextChild(icon, "#Quantity");
    if (name && !name->hidden) {
      const float end = x + kNameGap + float(name->sizeX);
      if (end <= rightEdge) {
        x = end;
      } else {
        name->Hide();
      }
    }
    x += kSlotGap;
  }
}
}  // namespace

// ---------------------------------------------------------------- projection

bool GameGUI::WorldToGUI(const Vector3& world, float& x, float& y) const {
  const GameClient* client = g_GameClient;
  const GUIManager* gui = g_GUIManager;
  if (!client || !gui || gui->viewport[2] <= 0 || gui->viewport[3] <= 0) return false;
  const Camera& camera = client->mainCamera;
  const Matrix4 vp = Matrix4::Multiply(camera.projection, camera.view);
  const float* m = vp.m;
  const auto row = [&](int r) { return m[4 * r] * world.x + m[4 * r + 1] * world.y + m[4 * r + 2] * world.z + m[4 * r + 3]; };
  const float w = row(3);
  if (!(std::fabs(w) > kMinW)) return false;
  const float ndcX = row(0) / w, ndcY = row(1) / w;
  const int32_t* view = client->viewport;
  const float px = (ndcX + 1.0f) * 0.5f * float(view[0] + view[2]);
  const float py = (ndcY + 1.0f) * 0.5f * float(view[1] + view[3]);
  const float gx = (px - float(gui->viewport[0])) / float(gui->viewport[2]) * float(gui->guiWidth) -
                   float(gui->guiWidth) * 0.5f;
  const float gy = (py - float(gui->viewport[1])) / float(gui->viewport[3]) * float(gui->guiHeight) -
                   float(gui->guiHeight) * 0.5f;
  if (!std::isfinite(gx) || !std::isfinite(gy)) return false;
  x = gx;
  y = gy;
  return true;
}

// ---------------------------------------------------------------- hints

void GameGUI::ShowPathHint(const char* id, const char* who) {
  GUI::StaticText* hint = hud ? TextChild(hud, "HUD_PathHint") : nullptr;
  if (!hint || !id) return;
  const char* text = GUI::LookupText(id);
  if (!text) text = id;
  // The man it is about, named before it (the text is never a format).
  char line[512];
  if (who && who[0])
    std::snprintf(line, sizeof(line), "%s: %s", who, text);
  else
    std::snprintf(line, sizeof(line), "%s", text);
  hint->SetText(line);
  hint->Show();
  pathHintUntilMs = (g_GameClient ? g_GameClient->clientTime : 0) + kPathHintMs;
}

void GameGUI::UpdateDoorHints() {
  const GameClient* client = g_GameClient;
  if (!client || client->runState == RUNSTATE_OVER) return;
  const uint32_t ownBit = 1u << (client->connection.ownPlayerIndex & 3);
  // A man held at a door's action he cannot carry out: open or kick a
  // locked door. He waits there until someone opens it some other way; the
  // line says so while he waits.
  for (const ActionWP_Client* wp = LinkedList<ActionWP_Client>::ClassList().FirstOwner(); wp;
       wp = wp->listNode.NextOwner()) {
    const sActionWPData& a = wp->action;
    if (wp->IsPreview() || !wp->WaitsOnLock() || !(a.flags & sActionWPData::FLAG_STARTED) ||
        (a.flags & sActionWPData::FLAG_DONE) || a.goCode != 0)
      continue;
    const Human_Client* owner = wp->GetHuman();
    if (!owner || owner->health < 1.0f || !(owner->controllerMask & ownBit)) continue;
    const GUI::StaticText* hint = hud ? TextChild(hud, "HUD_PathHint") : nullptr;
    // Said again before it fades, as long as he waits.
    if (hint && !hint->hidden && pathHintUntilMs - client->clientTime > kPathHintMs / 2) return;
    ShowPathHint("@hud_door_locked", owner->identity.name.name);
    return;
  }
}

void GameGUI::UpdateZoneHints() {
  const GameClient* client = g_GameClient;
  const GUI::StaticText* hint = hud ? TextChild(hud, "HUD_PathHint") : nullptr;
  if (!client || client->runState == RUNSTATE_OVER || !hint) return;
  // Another line keeps the screen until it fades.
  if (!hint->hidden && pathHintUntilMs - client->clientTime > kPathHintMs / 2) return;
  // A secured hostage or VIP stands still a few paces from the rescue zone,
  // out of it, and so does the trooper he follows, at the end of his path:
  // nothing more will bring him in, and he may stand where no trooper sees
  // him. The line says so on every player's screen, naming them both.
  constexpr float kZoneNear = 6.0f;
  constexpr float kPathEndReached = 0.4f;
  const auto still = [](const Human_Client* h) { return h->moveSpeed == 0.0f; };
  for (Human_Client* p = LinkedList<Human_Client>::ClassList().FirstOwner(); p; p = p->listNode.NextOwner()) {
    if (p->hidden || p->health < 1.0f || p->GetHumanType() != HUMAN_HOSTAGE || !p->controlled || !still(p)) continue;
    const Human_Client* leader = p->GetLeader();
    if (!leader || leader->health < 1.0f || !still(leader)) continue;
    const PlannedPath& path = leader->mainPath;
    if (path.Count() > 0) {
      const Vector3 end = path.Point(path.Count() - 1);
      const float left = std::hypot(end.x - leader->GetPosition().x, end.z - leader->GetPosition().z);
      if (leader->reachedIndex < path.Count() - 2 || left > kPathEndReached) continue;
    }
    bool near = false;
    for (const RescueZone_Client* z = LinkedList<RescueZone_Client>::ClassList().FirstOwner(); z && !near;
         z = z->listNode.NextOwner()) {
      const auto* t = dynamic_cast<const RescueZone_Template*>(z->GetTemplate());
      const float d = std::hypot(p->GetPosition().x - z->GetPosition().x, p->GetPosition().z - z->GetPosition().z);
      near = t && !t->civilian && d >= RescueZone_Template::kRescueDistance && d < kZoneNear;
    }
    if (!near) continue;
    const char* text = GUI::LookupText("@hud_zone_outside");
    char line[512];
    std::snprintf(line, sizeof(line), "%s %s %s.", p->identity.name.name, text ? text : "@hud_zone_outside",
                  leader->identity.name.name);
    ShowPathHint(line);
    return;
  }
}

// ---------------------------------------------------------------- tooltip parts

bool GameGUI::SecuredLine(const Human_Client* person, const char* followsId, const char* securedId, char* out,
                          size_t size) {
  if (!out || size == 0) return false;
  out[0] = 0;
  if (!person) return false;
  const Human_Client* leader = person->GetLeader();
  if (leader && leader->health >= 1.0f) {
    const char* text = GUI::LookupText(followsId);
    std::snprintf(out, size, "%s %s", text ? text : followsId, leader->identity.name.name);
    return true;
  }
  if (!person->controlled || person->GetHumanType() != HUMAN_HOSTAGE) return false;
  const char* text = GUI::LookupText(securedId);
  std::snprintf(out, size, "%s", text ? text : securedId);
  return true;
}

void GameGUI::FillTrooperCard(Item* item, const sHumanId& identity) {
  if (!item) return;
  if (GUI::StaticText* name = TextChild(item, "#Name")) name->SetText(identity.name.name);
  // SetTexture keeps a texture of the same name and releases the old one.
  if (GUI::StaticImage* portrait = ImageChild(item, "#Portrait")) portrait->SetTexture(identity.portrait);
}

void GameGUI::FillEquipmentLabel(Item* label, const Equipment_Template* equipment, int32_t count, bool showRounds,
                                 bool showName) {
  if (!label) return;
  const char* name = DisplayName(equipment);
  GUI::StaticText* text = label->GetType() == GUI::TYPE_STATIC_TEXT ? static_cast<GUI::StaticText*>(label) : nullptr;
  if (!name || !text) {
    label->Hide();
    return;
  }
  char buffer[256] = {};
  int32_t used = 0;
  if (IsFirearm(equipment) && showRounds) {
    // Rounds beyond a full magazine are the one a closed bolt keeps in the
    // chamber: said as "+1" ("15+1"), never as more than full ("16/15").
    const int32_t perMagazine = int32_t(equipment->GetValue("roundsPerMagazine", 0.0f));
    if (perMagazine > 0 && count > perMagazine)
      used = std::snprintf(buffer, sizeof(buffer), "%d+%d", int(perMagazine), int(count - perMagazine));
    else
      used = std::snprintf(buffer, sizeof(buffer), "%d/%d", int(count), int(perMagazine));
  }
  if (showName) {
    if (used > 0) used += std::snprintf(buffer + used, sizeof(buffer) - size_t(used), "  ");
    if (used >= 0 && size_t(used) < sizeof(buffer))
      std::snprintf(buffer + used, sizeof(buffer) - size_t(used), "%s", name);
  }
  label->Show();
  text->SetText(buffer);
}

void GameGUI::GetInventoryView(const Human_Client* human, sInventoryView out[kInventoryEntries]) {
  for (int32_t k = 0; k < kInventoryEntries; ++k) {
    out[k] = sInventoryView();
    if (!human || k == 0 || k >= kInventorySlotCount) continue;
    out[k].equipment = human->inventory[k].equipment;
    out[k].count = human->GetItemCount(k) & 0xFFFF;
  }
}

int32_t GameGUI::GetSelectedEntry(const Human_Client* human) {
  if (!human || !human->currentItem) return 0;
  const uint32_t hash = human->currentItem->name.hash;
  for (int32_t k = 1; k < kInventoryEntries && k < kInventorySlotCount; ++k)
    if (human->inventory[k].equipment && human->inventory[k].equipment->name.hash == hash) return k;
  return 0;
}

void GameGUI::FillEquipmentInfo(Item* panel, const sInventoryView entries[kInventoryEntries], int32_t index,
                                Item* icons, bool showCounts, bool showNames) {
  if (!panel) return;
  if (index < 0 || index >= kInventoryEntries) index = 0;
  static const char* const kEqpIcons[4] = {"#EqpShotgun", "#EqpPistol", "#EqpRpg", "#EqpRifle"};
  static const char* const kInvIcons[4] = {"#InvShotgun", "#InvPistol", "#InvRpg", "#InvRifle"};

  // The weapon in hand, else the primary.
  int32_t shownEntry = -1;
  if (IsFirearm(entries[index].equipment))
    shownEntry = index;
  else if (IsFirearm(entries[1].equipment))
    shownEntry = 1;
  const Equipment_Template* shown = shownEntry >= 0 ? entries[shownEntry].equipment : nullptr;
  // The other weapon: the secondary while the primary is the one shown
  // (also when a grenade is in hand), else the primary.
  const bool primaryShown =
      entries[index].equipment == entries[1].equipment || (shown && shown == entries[1].equipment);
  const int32_t otherEntry = primaryShown ? 4 : 1;
  const Equipment_Template* other = entries[otherEntry].equipment;
  if (!other || entries[otherEntry].count < 1 || other == shown) other = nullptr;

  // The weapon part.
  if (shown) {
    SetShown(panel->FindChild("#EqpWeapon"), true);
    ShowClassIcon(panel, shown, kEqpIcons);
    FillEquipmentLabel(panel->FindChild("#EqpInfo"), shown, entries[shownEntry].count, showCounts, true);
  } else {
    SetShown(panel->FindChild("#EqpWeapon"), false);
  }

  // The inventory panel that has room for the other weapon, or not.
  Item* with = panel->FindChild("#InvWithWeap");
  Item* without = panel->FindChild("#InvWithoutWeap");
  Item* inventory = other ? with : without;
  SetShown(other ? without : with, false);
  SetShown(inventory, true);

  // The slots.
  if (inventory) {
    for (int32_t k = 0; k < kInventoryEntries; ++k)
      if (Item* slot = inventory->FindChild(InventorySlot_ToString(k)))
        FillSlot(slot, entries[k], icons, showCounts, showNames);
    if (showNames && !showCounts) FlowNamedSlots(inventory, float(panel->sizeX) * 0.5f - kNameMargin);
  }

  // The other weapon's part.
  for (const char* name : kInvIcons) SetShown(panel->FindChild(name), false);
  SetShown(panel->FindChild("#InvInfo"), false);
  if (other) {
    ShowClassIcon(panel, other, kInvIcons);
    // Named always: its rounds alone did not say which weapon they were (the
    // row below holds the pouches, clear of the name).
    FillEquipmentLabel(panel->FindChild("#InvInfo"), other, entries[otherEntry].count, showCounts, true);
  }
}

void GameGUI::FillTroopsTooltip(const Human_Client* human, Item* tooltip) {
  if (!human || !tooltip) return;
  FillTrooperCard(tooltip, human->identity);
  sInventoryView entries[kInventoryEntries];
  GetInventoryView(human, entries);
  FillEquipmentInfo(tooltip, entries, GetSelectedEntry(human), equipmentItemsTooltip, true, false);

  if (GUI::StaticImage* rank = ImageChild(tooltip, "#RankIcon")) {
    const RanksAndXP::sTrooperRank* r = RanksAndXP::GetRankForXP(human->loadoutXp);
    if (r) rank->SetTexture(r->img);  // kept when it is already that texture
  }

  SetShown(tooltip->FindChild("#Injury1"), false);
  SetShown(tooltip->FindChild("#Injury2"), false);
  const float health = std::isfinite(human->health) ? human->health : 0.0f;
  const int32_t h = health > 1e6f ? 1000000 : (health < -1e6f ? -1000000 : int32_t(health));
  if (h <= 33)
    SetShown(tooltip->FindChild("#Injury2"), true);
  else if (h < 100)
    SetShown(tooltip->FindChild("#Injury1"), true);

  // The deploy screen shows mirrored copies: put this one back.
  Item* flipped = tooltip->FindChild("#is_flipped");
  if (flipped && !flipped->hidden) {
    flipped->Hide();
    if (g_GUIManager) g_GUIManager->MirrorItemHorizontally(tooltip);
  }
}

// ---------------------------------------------------------------- per frame

void GameGUI::UpdateHoverTooltip() {
  // Every tooltip hidden until one is chosen.
  for (Item* t : {troopsTooltip, enemyTooltip, humanTooltip, labelTooltip}) SetShown(t, false);
  GameClient* client = g_GameClient;
  if (!client) return;
  // Deploying troopers show theirs.
  const uint32_t playerBit = 1u << client->connection.ownPlayerIndex;
  if (client->IsPlayerDeploying(playerBit)) FillTrooperTooltip();

  // Only after hovering one entity for the configured time.
  Entity_Client* entity =
      g_GameInput ? static_cast<Entity_Client*>(client->GetEntity(g_GameInput->hoveredId)) : nullptr;
  Entity_Client* zone = entity ? nullptr : RescueZoneUnderPointer();
  if (zone) entity = zone;
  // Nor over an open waypoint ring: the panel would hide the buttons being
  // chosen among (it comes back after the delay once the ring shuts).
  const bool ringOpen = waypointMenu && !waypointMenu->hidden;
  if (!entity || IsKeyboardCaptured() || ringOpen) {
    hoverStartMs = realClockMs;
    return;
  }
  const int32_t delay = g_GUIManager ? g_GUIManager->tooltipTime : 0;
  if (int32_t(uint32_t(realClockMs) - uint32_t(hoverStartMs)) < delay) return;

  // A reached waypoint stands for its owner.
  if (ActionWP_Client* wp = ActionWP_Client::Cast(entity)) {
    if (wp->IsReachedByOwner())
      if (Human_Client* owner = wp->GetHuman()) entity = owner;
  }

  // The tooltip for the human or waypoint under the cursor.
  Item* tooltip = nullptr;
  const GameInput::sPick pick = g_GameInput ? g_GameInput->cursor.pick : GameInput::sPick();
  Human_Client* human = dynamic_cast<Human_Client*>(entity);
  if (human) {
    if (pick.pathIndex > human->reachedIndex) return;
    const eHumanType type = human->GetHumanType();
    if (type == HUMAN_BADGUY && human->identityRevealed) {
      tooltip = enemyTooltip;
      FillTrooperCard(tooltip, human->identity);
      sInventoryView entries[kInventoryEntries];
      GetInventoryView(human, entries);
      FillEquipmentInfo(tooltip, entries, GetSelectedEntry(human), equipmentItemsTooltip, false, true);
    } else if (type == HUMAN_GOODGUY) {
      tooltip = troopsTooltip;
      FillTroopsTooltip(human, tooltip);
    } else {
      tooltip = humanTooltip;
      FillTrooperCard(tooltip, human->identity);
      // A VIP held like a hostage is named the VIP, as the mission names him.
      GUI::StaticText* name = TextChild(tooltip, "#Name");
      if (name && Gameplay_IsVIPHeldLikeHostage(human->GetHumanTemplate())) {
        const char* role = GUI::LookupText("@hud_card_vip");
        char line[256];
        std::snprintf(line, sizeof(line), "%s, %s", human->identity.name.name, role ? role : "VIP");
        name->SetText(line);
      }
      // Secured: whom he follows, under his name.
      char follows[256];
      const bool secured = SecuredLine(human, "@hud_card_follows", "@hud_card_secured", follows, sizeof(follows));
      if (GUI::StaticText* line = TextChild(tooltip, "#Follows")) {
        if (secured) line->SetText(follows);
        SetShown(line, secured);
      }
    }
  } else {
    const Entity_Template* t = entity->entityTemplate;
    if (!t || !t->tooltip || !t->tooltip[0]) return;
    tooltip = labelTooltip;
    if (GUI::StaticText* name = TextChild(tooltip, "#Name")) {
      name->SetText(t->tooltip);
      FitLabelBackground(tooltip, name);
    }
  }
  if (!tooltip) return;

  // Placement beside the hover point.
  Vector3 p = zone ? g_GameInput->cursor.ground : pick.point;
  if (human) p.x += kHumanTooltipOffset;
  float gx = tooltip->origin[0], gy = tooltip->origin[1];
  // A label grown for a longer text grows away from the point.
  if (WorldToGUI(p, gx, gy) && !human) gx += kLabelTooltipOffset + float(tooltip->sizeX - kLabelWidth) * 0.5f;
  tooltip->origin[0] = gx;
  tooltip->origin[1] = gy;
  // Beside a man by the window's edge the card would run off it.
  gamegui::KeepOnScreen(tooltip);
  tooltip->Show();
}

void GameGUI::UpdateGoCodeButtons() {
  int32_t perCode[7] = {};
  bool detonationPending = false;
  for (ActionWP_Client* wp = LinkedList<ActionWP_Client>::ClassList().FirstOwner(); wp;
       wp = wp->listNode.NextOwner()) {
    if (wp->action.goCode >= 0 && wp->action.goCode <= 6) ++perCode[wp->action.goCode];
    if (wp->action.type == ACTIONWP_WAITING_FOR_DETONATION) detonationPending = true;
  }
  static const char* const kButtons[4] = {"HUD_GoCodeA", "HUD_GoCodeB", "HUD_GoCodeC", "HUD_GoCodeD"};
  Item* parent = hud ? hud->FindChild("HUD_GoCodes") : nullptr;
  uint32_t bits = 0;
  for (int32_t i = 0; i < 4; ++i) {
    const bool shown = perCode[i + 1] > 0;
    if (parent) SetShown(parent->FindChild(kButtons[i]), shown);
    if (shown) bits |= 1u << i;
  }
  g_ChromaState.goCodes = bits;
  g_ChromaState.pulse = detonationPending;
}

void GameGUI::UpdateCountdownTooltips() {
  if (!countdownTooltip || !countdownTooltip->parent) return;
  Item* parent = countdownTooltip->parent;
  const GameClient* client = g_GameClient;
  const uint32_t now = client && client->gameTime > 0 ? uint32_t(client->gameTime) : 0u;
  Item* next = countdownTooltip->NextSibling();
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner()) {
    const Human_Template* t = h->GetHumanTemplate();
    if (!t || !t->executioner || t->type != HUMAN_BADGUY) continue;
    if (!(h->health >= 1.0f)) continue;  // health truncated is above 0
    const int32_t endMs = h->traits.executionCooldownMs;
    if (endMs == 0) continue;
    Item* label = next;
    if (label) {
      next = label->NextSibling();
    } else {
      label = countdownTooltip->CloneAndResolve();
      if (!parent->AddChild(label)) {
        delete label;
        return;
      }
    }
    label->Show();
    const Vector3& p = h->GetPosition();
    if (WorldToGUI(Vector3(p.x, p.y + kCountdownHeadHeight, p.z), label->origin[0], label->origin[1]))
      label->origin[1] += float(label->sizeY) * 0.5f + kCountdownGap;
    const uint32_t end = uint32_t(endMs);
    const uint32_t seconds = (end - (now < end ? now : end)) / 1000u;
    if (GUI::StaticText* timer = TextChild(label, "#Timer"))
      timer->SetTextFormat("%02u:%02u", seconds / 60u, seconds % 60u);
  }
  for (; next; next = next->NextSibling()) next->Hide();
}
