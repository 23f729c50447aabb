// The waypoint ring menu: the actions that fit a waypoint's target and its
// trooper's gear laid out on two arcs around it, the go-code checkboxes, the
// static delete buttons and the trooper's portrait. Choosing a button goes
// through the waypoint's own operations (GameGUI::OnEvent).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/entities/actionwp_client.h"
#include "client/gui/gui_events.h"
#include "client/entities/explosivecharge_client.h"
#include "client/entities/dave_client.h"
#include "client/entities/drapes_client.h"
#include "client/entities/human_client.h"
#include "client/entities/wall_client.h"
#include "client/entities/window_client.h"
#include "client/game_client.h"
#include "client/gui/gui_controls.h"
#include "client/gui/gui_slider.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/gui/screens/gamegui_internal.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/gameplay.h"
#include "core/eventsystem.h"

using GUI::Item;

namespace {
// Applied to the full width of the ring's texture, not to half of it: a texture 400 wide puts the
// buttons 292 from the centre.
constexpr float kRingRadiusFactor = 0.73f;
constexpr float kPi = 3.14159265f;
constexpr float kGoCodeSpacing = 40.0f;
constexpr uint32_t kFlagDetached = sActionWPData::FLAG_DETACHED;
constexpr int32_t kChecked = 1, kUnchecked = 0;

// The first entry of the type, else the table's first.
const sActionWPSettings* SettingsByType(int32_t type) {
  const int32_t n = ActionWP_Client::GetSettingsCount();
  for (int32_t i = 0; i < n; ++i)
    if (ActionWP_Client::GetSettings(i)->type == type) return ActionWP_Client::GetSettings(i);
  return ActionWP_Client::GetSettings(0);
}

// The first entry made for this item, else the table's first.
const sActionWPSettings* SettingsByEquipment(const Equipment_Template* item) {
  const int32_t n = ActionWP_Client::GetSettingsCount();
  for (int32_t i = 0; item && i < n; ++i) {
    const sActionWPSettings* s = ActionWP_Client::GetSettings(i);
    // Entries with a hash of 0 belong to no item. Skipping them keeps an item whose own hash is 0
    // from matching one of them.
    if (s->equipmentHash != 0 && s->equipmentHash == item->name.hash) return s;
  }
  return ActionWP_Client::GetSettings(0);
}

// Texture 0 stands for none and counts as width 0; the ring layout relies on this when a picture
// is missing.
int32_t TextureWidth(uint32_t texture) { return texture ? g_TextureManager.GetTexture(texture).width : 0; }

// Writes the value into the click actions that trigger this event and leaves the button's other
// click actions alone. That value is how the event handler learns which action or go-code was
// chosen.
void SetTriggerValues(Item* item, uint32_t eventId, int32_t value) {
  if (!item) return;
  for (GUI::sAction* a : item->events[GUI::EVENT_ON_CLICK].actions)
    if (a && a->type == GUI::ACTION_TRIGGER_EVENT && a->event == int32_t(eventId)) a->value = value;
}

// Replaces the whole callback, so whatever it held before is lost. The value is a waypoint id on
// the menu and the camera dial, and an inventory slot on equipment buttons.
void SetCallbackValue(Item* item, int32_t value) {
  if (!item) return;
  GUI::sCallback cb;
  cb.value = value;
  item->SetCallback(cb, false);
}

bool IsJump(int32_t type) { return type == ACTIONWP_JUMP_OVER_OBSTACLE || type == ACTIONWP_JUMP_THROUGH_WINDOW; }

// A small breakable obstacle stands ahead of the waypoint towards its second point.
bool BreakableAhead(const ActionWP_Client* wp) {
  const Vector3& p = wp->GetPosition();
  float dx = wp->action.point2.x - p.x, dz = wp->action.point2.z - p.z;
  const float length = std::sqrt(dx * dx + dz * dz);
  // Written as a negated test so that a NaN length is refused along with zero; both would spoil
  // the division below. An offset of (3, 4) has length 5 and becomes the direction (0.6, 0.8).
  if (!(length > 0.0f)) return false;
  dx /= length;
  dz /= length;
  return Gameplay_FindSmallBreakableAhead(-1, p.x, p.z, dx, dz) != nullptr;
}

// Beside a man who only waits at the door's lock, what does not undo the
// lock is held by the server until he is through: its icon is grey and says
// so, with his name.
void SayWaiterHoldsIt(Item* button, const Human_Client* waiter) {
  if (!button || !waiter) return;
  const char* text = GUI::LookupText("@ring_door_waiter");
  char line[256];
  // A long name is cut to fit the buffer, and a missing translation leaves just the name.
  std::snprintf(line, sizeof(line), "%s %s", waiter->identity.name.name, text ? text : "");
  button->SetTooltip(line);
}

bool HasLauncher(const Equipment_Template* t) {
  if (!t || t->type != EQUIPMENT_FIREARM) return false;
  // The cast is valid because the type was checked above. The count may come from the firearm
  // template or from its named value, and either one is enough.
  return static_cast<const EqpFirearm_Template*>(t)->GetProjectilesPerMagazine() > 0 ||
         t->GetValue("projectilesPerMagazine", 0.0f) > 0.0f;
}
}  // namespace

// Moves the item's origin so that its box fits inside the GUI, whose coordinates run from minus
// half to plus half of its size. It measures the item as it is now, so call it after the item's
// parts have been placed and shown.
void gamegui::KeepOnScreen(Item* item) {
  const GUIManager* gui = g_GUIManager;
  if (!item || !gui || gui->guiWidth <= 0 || gui->guiHeight <= 0) return;
  float box[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // A picture of its own (a hover card's background) counts with its parts.
  const auto* image =
      item->GetType() == GUI::TYPE_STATIC_IMAGE ? static_cast<const GUI::StaticImage*>(item) : nullptr;
  if (image && image->sprite) {
    box[0] = -float(item->sizeX) * 0.5f, box[1] = -float(item->sizeY) * 0.5f;
    box[2] = float(item->sizeX) * 0.5f, box[3] = float(item->sizeY) * 0.5f;
  }
  GUI::ShownExtent(item, 0.0f, 0.0f, box);
  const float half[2] = {float(gui->guiWidth) * 0.5f, float(gui->guiHeight) * 0.5f};
  for (int32_t axis = 0; axis < 2; ++axis) {
    // The allowed range of the origin on this axis. With a GUI 1920 wide and a box from -100 to
    // 300 around the origin, lo is -860 and hi is 660, so an origin of 800 moves to 660.
    const float lo = -half[axis] - box[axis], hi = half[axis] - box[axis + 2];
    float& at = item->origin[axis];
    // A NaN or infinite position is left as it is, since clamping has no useful answer for it.
    if (!std::isfinite(at)) continue;
    // An item larger than the GUI gives lo > hi, for which std::clamp is undefined. It is centred
    // instead: a box from -1100 to 1100 gives 140 and -140, so the origin becomes 0.
    at = lo > hi ? (lo + hi) * 0.5f : std::clamp(at, lo, hi);
  }
}

// ---------------------------------------------------------------- parts

void GameGUI::HideDescendants(Item* item) {
  if (!item) return;
  for (Item* child = item->FirstChild(); child; child = child->NextSibling()) {
    HideDescendants(child);
    child->Hide();
  }
}

Item* GameGUI::CreateGoCodeCheckbox(Item* templ, int32_t index) {
  // Go-codes count from 1. The code also becomes the one-character name, where 0 would give an
  // empty name.
  if (!templ || templ->GetType() != GUI::TYPE_CHECKBOX || index < 1 || index > kNumGoCodeCheckboxes) return nullptr;
  GUI::Checkbox* box = static_cast<GUI::Checkbox*>(templ->CloneAndResolve());
  // The name is the byte with the code's value, not its digit: code 1 is named by the byte 1, not
  // '1'. OpenWaypointMenu builds the same name to find the box again.
  const char name[2] = {char(index), 0};
  box->SetName(name);  // the state buttons take the name too
  // The settings table counts from 0 while the codes count from 1.
  const sGoCodeSettings& settings = ActionWP_Client::GetGoCodeSettings(index - 1);
  for (int32_t s = 0; s < 2; ++s) {
    GUI::Button* state = box->stateButtons[s];
    if (!state) continue;
    // Every look of a state button gets the same picture, so hovering or pressing does not change
    // it. The picture differs between the two states instead.
    for (int32_t look = 0; look < GUI::Button::kNumLooks; ++look) state->SetStateTexture(look, settings.textures[s]);
    state->SetTooltip(settings.tooltip);
    SetTriggerValues(state, GUI_GAME_WAYPOINT_GOCODE_CHECKED, index);
  }
  return box;
}

// Clones the template and dresses it for one action. State 1 takes the entry's disabled picture
// and tooltip, state 2 its empty ones, and both refuse clicks; another value gives a working
// button. Returns null when the template or entry is missing or the template is not a button.
Item* GameGUI::CreateActionButton(Item* templ, const sActionWPSettings* entry, int32_t state, bool hasQuantity,
                                  int32_t quantity, int32_t quantityMax) {
  if (!templ || !entry || templ->GetType() != GUI::TYPE_BUTTON) return nullptr;
  GUI::Button* button = static_cast<GUI::Button*>(templ->CloneAndResolve());
  if (Item* q = button->FindChild("#quantity")) {
    // A maximum of 0 means there is nothing to count against, so the number is hidden even for
    // equipment.
    if (hasQuantity && quantityMax != 0 && q->GetType() == GUI::TYPE_STATIC_TEXT) {
      static_cast<GUI::StaticText*>(q)->SetTextFormat("%d/%d", int(quantity), int(quantityMax));
      q->Show();
    } else {
      q->Hide();
    }
  }
  if (state == 1 || state == 2) {
    button->acceptInput = false;
    button->SetStateTexture(GUI::Button::STATE_NORMAL, state == 1 ? entry->disabledTexture : entry->emptyTexture);
  } else {
    for (int32_t look = 0; look < GUI::Button::kNumLooks; ++look) button->SetStateTexture(look, entry->normalTexture);
  }
  // The tooltip follows the state even though the button refuses input, so the player can be told
  // why. Callers with a better reason replace it afterwards.
  button->SetTooltip(state == 1 ? entry->ttipDisabled : (state == 2 ? entry->ttipEmpty : entry->ttip));
  gamegui::SetShown(button->FindChild("#hover_eqp"), hasQuantity);
  gamegui::SetShown(button->FindChild("#hover_general"), !hasQuantity);
  // The click event carries the action's type. Where an inventory slot is needed as well, the
  // caller puts it in the button's callback.
  SetTriggerValues(button, GUI_GAME_WAYPOINT_CLICKED, entry->type);
  return button;
}

// ---------------------------------------------------------------- the menu

void GameGUI::CloseWaypointMenu() {
  if (!waypointMenu) return;
  // Clears the waypoint id that OpenWaypointMenu stored, so the hidden menu no longer refers to a
  // waypoint.
  waypointMenu->SetCallback(GUI::sCallback(), false);
  waypointMenu->Hide();
}

// Rebuilds the menu on each opening: clear the old buttons, find the target, fill two groups, lay
// them out, then place and show the menu. The early returns come before the first change, so a
// waypoint without an owner leaves the menu as it was.
void GameGUI::OpenWaypointMenu(Entity_Client* entity) {
  ActionWP_Client* wp = ActionWP_Client::Cast(entity);
  Item* menu = waypointMenu;
  if (!wp || !menu) return;
  // Only troopers other than the VIP carry equipment actions.
  Human_Client* owner = wp->GetHuman();
  if (!owner) return;
  const Human_Template* ownerTemplate = owner->GetHumanTemplate();
  const eHumanType ownerType = owner->GetHumanType();
  const bool equipmentAllowed = ownerType == HUMAN_GOODGUY && !(ownerTemplate && ownerTemplate->isVIP);
  // The buttons of the last opening go.
  HideDescendants(menu->FindChild("#menu_static_buttons"));
  Item* parent = menu->FindChild("#menu_parent");
  if (parent && g_GUIManager)
    while (Item* child = parent->FirstChild()) g_GUIManager->DestroyItem(child);
  // What the waypoint acts on.
  Entity_Client* target = ActionWP_FindEntity(wp->action.targetId);
  Entity_Client* door = target && target->IsOfType(Dave_Client::s_EntityType) ? target : nullptr;
  Human_Client* human = target && target->IsOfType(Human_Client::s_EntityType) ? static_cast<Human_Client*>(target)
                                                                                : nullptr;
  const bool window =
      target && (target->IsOfType(Window_Client::s_EntityType) || target->IsOfType(Drapes_Client::s_EntityType));
  // Whether a charge lies at the target.
  bool charge = false;
  if (target) {
    const bool wall = target->IsOfType(Wall_Client::s_EntityType);
    // For a wall the spot that counts is the waypoint's second point, as the wall's own position
    // does not tell where along it the action takes place.
    const float x = wall ? wp->action.point2.x : target->GetPosition().x;
    const float z = wall ? wp->action.point2.z : target->GetPosition().z;
    charge = ExplosiveCharge_Client::FindNear(x, z, ActionWP_Client::kChargeNear) != nullptr;
  }
  // Detonation first, when a charge waits on a free target.
  const bool free = wp->IsTargetFree();
  Item* templ = menu->FindChild("#action_template");
  sButtonGroup groups[2];
  if (charge && free) groups[0].Add(CreateActionButton(templ, SettingsByType(ACTIONWP_WAITING_FOR_DETONATION), 0));
  // The target's own actions.
  if (!(wp->action.flags & kFlagDetached) && free) {
    if (door) {
      // With a charge at the door, the detonation button above stands alone in this group.
      if (!charge) AddDaveActions(wp, door, groups[0]);
    } else if (human) {
      AddHumanActions(wp, owner, human, groups[0]);
    } else if (window) {
      AddWindowActions(wp, groups[0]);
    } else if (ownerType == HUMAN_GOODGUY) {
      // Reached without a target too, and for targets that are no door, human or window, such as a
      // wall.
      AddTrooperActions(wp, owner, groups[0]);
    } else {
      groups[0].Add(CreateActionButton(templ, SettingsByType(ACTIONWP_AI_STOP_FOLLOW), 0));
      if (ownerType != HUMAN_BADGUY) groups[0].Add(CreateActionButton(templ, SettingsByType(ACTIONWP_AI_EVACUATE), 0));
      groups[0].Add(CreateActionButton(templ, SettingsByType(ACTIONWP_CROUCH_TOGGLE), 0));
    }
  }
  // Equipment actions.
  if (equipmentAllowed && !IsJump(wp->action.type) && !(wp->action.flags & kFlagDetached) && free)
    AddEquipmentActions(wp, owner, target, charge, groups[1]);

  // Both arcs, one button width apart along the ring.
  const GUI::StaticImage* ring = nullptr;
  if (Item* r = menu->FindChild("#menu_ring"))
    if (r->GetType() == GUI::TYPE_STATIC_IMAGE) ring = static_cast<const GUI::StaticImage*>(r);
  // Without a ring picture the radius is 0. The step below is then 0 as well, avoiding a division
  // by zero, and the buttons gather at the centre.
  const float radius = kRingRadiusFactor * float(ring && ring->sprite ? TextureWidth(ring->sprite->texture) : 0);
  const sActionWPSettings* base = SettingsByType(ACTIONWP_IGNORE);
  const float width = float(base ? TextureWidth(base->normalTexture) : 0);
  // Arc length divided by radius gives the angle in radians: a button 73 wide on a radius of 292
  // takes 0.25.
  const float step = radius > 0.0f ? width / radius : 0.0f;
  for (int32_t g = 0; g < 2; ++g) {
    // The target's own actions are centred on the positive y side of the ring and the equipment on
    // the negative one.
    const float centre = g == 0 ? kPi * 0.5f : kPi * 1.5f;
    const int32_t n = groups[g].count;
    for (int32_t i = 0; i < n; ++i) {
      Item* button = groups[g].buttons[i];
      // Spreads the n buttons evenly about the centre angle. For n = 3 and a step of 0.25 the
      // offsets are -0.25, 0 and 0.25; a single button sits exactly at the centre.
      const float a = step * float(1 - n) * 0.5f + float(i) * step + centre;
      button->origin[0] = std::cos(a) * radius;
      button->origin[1] = std::sin(a) * radius;
      button->Show();
      // Static buttons already have a parent and stay there. A cloned one goes under
      // "#menu_parent", which then owns it; if that fails it is deleted here, since nothing else
      // would free it.
      if (!button->parent && !(parent && parent->AddChild(button))) delete button;
    }
  }

  // Go-codes for troopers: 5 (hold) first, then A to D.
  Item* codes = menu->FindChild("#gocodes_parent");
  if (codes && ownerType == HUMAN_GOODGUY) {
    codes->Show();
    // Collects the boxes that exist before placing them, so a missing one leaves no gap in the
    // row.
    GUI::Checkbox* found[5] = {};
    int32_t count = 0;
    for (int32_t code : {5, 1, 2, 3, 4}) {
      const char name[2] = {char(code), 0};
      Item* box = codes->FindChild(name);
      if (!box || box->GetType() != GUI::TYPE_CHECKBOX) continue;
      GUI::Checkbox* checkbox = static_cast<GUI::Checkbox*>(box);
      checkbox->SetState(wp->action.goCode == code ? kChecked : kUnchecked, false);
      found[count++] = checkbox;
    }
    for (int32_t i = 0; i < count; ++i) {
      // Centres the row: five boxes stand at -80, -40, 0, 40 and 80, and four at -60, -20, 20 and
      // 60.
      found[i]->origin[0] = kGoCodeSpacing * float(i) - kGoCodeSpacing * 0.5f * float(count - 1);
      found[i]->origin[1] = 0.0f;
      found[i]->Show();
    }
  } else if (codes) {
    codes->Hide();
  }
  // The trooper's portrait.
  if (Item* portrait = menu->FindChild("#trooper_portrait"))
    if (portrait->GetType() == GUI::TYPE_STATIC_IMAGE)
      static_cast<GUI::StaticImage*>(portrait)->SetTexture(owner->identity.portrait);
  // Over the target, or the waypoint.
  WorldToGUI(target ? target->GetPosition() : wp->GetPosition(), menu->origin[0], menu->origin[1]);
  // The menu remembers its waypoint by id and not by pointer, so the id has to be looked up again
  // when it is used.
  SetCallbackValue(menu, int32_t(wp->GetId()));
  menu->Show();
  // Comes last, because the extent it measures depends on the buttons laid out above and on the
  // menu's position over the target. It may therefore shift the menu away from the target near an
  // edge.
  gamegui::KeepOnScreen(menu);
}

// ---------------------------------------------------------------- button builders

namespace {
// Gives the layout's own button, not a clone, so the caller must not delete it. Null when the
// layout lacks it.
Item* StaticButton(Item* menu, const char* name) {
  Item* statics = menu ? menu->FindChild("#menu_static_buttons") : nullptr;
  return statics ? statics->FindChild(name) : nullptr;
}
}  // namespace

// The door must be a Dave_Client, since it is cast without a check; OpenWaypointMenu tests the
// type before calling.
void GameGUI::AddDaveActions(ActionWP_Client* wp, Entity_Client* door, sButtonGroup& group) {
  Item* templ = waypointMenu ? waypointMenu->FindChild("#action_template") : nullptr;
  if (wp->action.type != ACTIONWP_WAITING_FOR_DETONATION) {
    // An open door shows a single kick button in its empty state, which cannot be clicked. A
    // closed one offers kick and open, both greyed while somebody waits at its lock.
    if (static_cast<Dave_Client*>(door)->IsOpen()) {
      group.Add(CreateActionButton(templ, SettingsByType(ACTIONWP_DAVE_KICK), 2));
    } else {
      const Human_Client* waiter = wp->WaiterAtTarget();
      for (int32_t type : {ACTIONWP_DAVE_KICK, ACTIONWP_DAVE_OPEN}) {
        Item* button = CreateActionButton(templ, SettingsByType(type), waiter ? 2 : 0);
        SayWaiterHoldsIt(button, waiter);
        group.Add(button);
      }
    }
  }
  // A waypoint without an action has nothing to delete.
  if (wp->action.type == ACTIONWP_IGNORE) return;
  // The delete button only when the path does not lead through the door afterwards.
  const Human_Client* owner = wp->GetHuman();
  // Starts one point before the waypoint, but not below 0: index 5 searches from 4, while 1 and 0
  // both search from 0. A negative search result means that the path does not cross the door.
  const int32_t from = wp->action.pathIndex - 1 > 0 ? wp->action.pathIndex - 1 : 0;
  if (owner && Gameplay_FindPathCrossing(owner->mainPath.Points(), owner->mainPath.Count(), from, door) < 0)
    group.Add(StaticButton(waypointMenu, "delete_waypoint"));
}

void GameGUI::AddTrooperActions(ActionWP_Client* wp, Human_Client* owner, sButtonGroup& group) {
  // A jump is part of the path itself, so deleting the path is all that is offered.
  if (IsJump(wp->action.type)) {
    group.Add(StaticButton(waypointMenu, "delete_path"));
    return;
  }
  Item* templ = waypointMenu ? waypointMenu->FindChild("#action_template") : nullptr;
  const bool firearmInHand = owner->currentItem && owner->currentItem->type == EQUIPMENT_FIREARM;
  group.Add(CreateActionButton(templ, SettingsByType(ACTIONWP_RELOAD_WEAPON), firearmInHand ? 0 : 2));
  // Switching needs something in both slot 1 and slot 4; otherwise the button is shown greyed.
  const bool bothWeapons = owner->inventory[1].equipment && owner->inventory[4].equipment;
  group.Add(CreateActionButton(templ, SettingsByType(ACTIONWP_SWITCH_WEAPON), bothWeapons ? 0 : 2));
  // An action on the waypoint is deleted first. Without one, the path can be deleted as long as
  // the trooper has points left to reach.
  if (wp->action.type != ACTIONWP_IGNORE)
    group.Add(StaticButton(waypointMenu, "delete_waypoint"));
  else if (owner->reachedIndex < owner->mainPath.Count())
    group.Add(StaticButton(waypointMenu, "delete_path"));
  group.Add(CreateActionButton(templ, SettingsByType(ACTIONWP_SPRINT), 0));
  group.Add(CreateActionButton(templ, SettingsByType(ACTIONWP_CROUCH_TOGGLE), 0));
  const Equipment_Template* primary = owner->inventory[1].equipment;
  if (HasLauncher(primary)) {
    const int32_t loaded = owner->inventory[1].projectiles;
    const int32_t perMagazine = int32_t(primary->GetValue("projectilesPerMagazine", 0.0f));
    // An empty launcher shows its disabled look. If the named value gives 0 per magazine, although
    // HasLauncher accepted the weapon through its template, the button appears without a count.
    Item* button = CreateActionButton(templ, SettingsByType(ACTIONWP_GRENADE_LAUNCHER), loaded == 0 ? 1 : 0, true,
                                      loaded, perMagazine);
    // Slot 1, where the weapon with the launcher is carried, stored the way AddEquipmentActions
    // stores its slots.
    SetCallbackValue(button, 1);
    group.Add(button);
  }
}

void GameGUI::AddHumanActions(ActionWP_Client* wp, Human_Client* owner, Human_Client* target, sButtonGroup& group) {
  const bool hostage = target->GetHumanType() == HUMAN_HOSTAGE;
  // Someone who is neither a hostage nor has surrendered cannot be secured or arrested, so the
  // trooper's usual actions are offered as if there were no such target.
  if (!hostage && !target->surrendered) {
    AddTrooperActions(wp, owner, group);
    return;
  }
  Item* templ = waypointMenu ? waypointMenu->FindChild("#action_template") : nullptr;
  // A VIP held like a hostage is named the VIP, as the mission names him.
  const bool vip = Gameplay_IsVIPHeldLikeHostage(target->GetHumanTemplate());
  const auto add = [&](int32_t type, const char* vipTooltip) {
    Item* button = CreateActionButton(templ, SettingsByType(type), 0);
    // The VIP wording replaces the tooltip that CreateActionButton has just set. A null wording
    // keeps the ordinary one.
    if (button && vip && vipTooltip) button->SetTooltip(vipTooltip);
    group.Add(button);
  };
  // Restrained: a secured hostage or an arrested suspect.
  const bool restrained = target->arrested || (hostage && target->controlled);
  if (restrained) {
    // Secured already: the securing greyed, saying whom he follows.
    if (hostage) {
      char why[256];
      // When there is no line to show, the greyed button is left out altogether.
      if (SecuredLine(target, "@ring_secured_follows", "@ring_secured", why, sizeof(why)))
        if (Item* button = CreateActionButton(templ, SettingsByType(ACTIONWP_SECURE_HOSTAGE), 1)) {
          button->SetTooltip(why);
          group.Add(button);
        }
    }
    add(ACTIONWP_TOGGLE_FOLLOW, nullptr);
    if (hostage) add(ACTIONWP_EVACUATE_HOSTAGE, "@ring_evacuate_vip");
  } else {
    add(hostage ? ACTIONWP_SECURE_HOSTAGE : ACTIONWP_ARREST, "@ring_secure_vip");
  }
}

void GameGUI::AddWindowActions(ActionWP_Client* wp, sButtonGroup& group) {
  if (IsJump(wp->action.type)) {
    group.Add(StaticButton(waypointMenu, "delete_path"));
    return;
  }
  Item* templ = waypointMenu ? waypointMenu->FindChild("#action_template") : nullptr;
  // Clearing needs something breakable towards the waypoint's second point; otherwise the button
  // is shown greyed.
  group.Add(CreateActionButton(templ, SettingsByType(ACTIONWP_WINDOW_CLEAR), BreakableAhead(wp) ? 0 : 2));
  group.Add(StaticButton(waypointMenu, wp->action.type != ACTIONWP_IGNORE ? "delete_waypoint" : "delete_path"));
}

// Goes through the carried equipment slots and gives each suitable item a button. Items that make
// no sense here are skipped, while those that fit but cannot be used now are shown greyed.
void GameGUI::AddEquipmentActions(ActionWP_Client* wp, Human_Client* owner, Entity_Client* target, bool chargeFound,
                                  sButtonGroup& group) {
  Item* templ = waypointMenu ? waypointMenu->FindChild("#action_template") : nullptr;
  const bool onDoor = target && target->IsOfType(Dave_Client::s_EntityType);
  const bool onWindow = target && target->IsOfType(Window_Client::s_EntityType);
  const bool onBasic = target && target->GetEntityType() == Entity_Client::s_EntityType;
  bool hammerSeen = false;
  const Human_Client* waiter = onDoor ? wp->WaiterAtTarget() : nullptr;
  for (int32_t slot = 8; slot <= 12 && slot < kInventorySlotCount; ++slot) {
    const Equipment_Template* item = owner->inventory[slot].equipment;
    if (!item) continue;
    // A ram makes the crowbar after it redundant.
    if (item->type == EQUIPMENT_CROWBAR && hammerSeen) continue;
    if (item->type == EQUIPMENT_DYNAMIC_HAMMER) hammerSeen = true;
    if ((item->type == EQUIPMENT_LOCKPICK || item->type == EQUIPMENT_CROWBAR) && !onDoor) continue;
    const bool thrownOrCamera = item->type == EQUIPMENT_GRENADE || item->type == EQUIPMENT_SPY_CAMERA;
    // Grenades and the spy camera can be used without a target, or on one of the plain base type.
    // With another target, and for other items, the target itself decides; an item of another kind
    // without a target stays unusable.
    bool usable = thrownOrCamera;
    if (target && !(thrownOrCamera && onBasic)) usable = target->CanUseEquipment(item->name);
    if (item->type == EQUIPMENT_EXPLOSIVE_CHARGE) {
      // A charge whose damageType is 1 also needs something breakable ahead when placed on a
      // window.
      if (onWindow && int32_t(item->GetValue("damageType", 0.0f)) == 1 && !BreakableAhead(wp)) usable = false;
      // A charge already at the target rules out placing another.
      if (chargeFound) usable = false;
    }
    // The amount is in the low 16 bits. Zero means the item is not counted, so it stays usable
    // whatever the count below says.
    const int32_t quantity = int32_t(item->quantity & 0xFFFFu);
    const int32_t count = owner ? owner->GetItemCount(slot) : 0;
    // With a quantity of 3: usable and 2 left gives 0, none left gives 1 whether usable or not,
    // and 2 left but unusable here gives 2.
    int32_t state = 2;
    if (usable && (quantity == 0 || count != 0))
      state = 0;
    else if (quantity != 0 && count == 0)
      state = 1;
    const sActionWPSettings* entry = SettingsByEquipment(item);
    // Applies just to buttons that would otherwise work, so an item that is used up keeps its own
    // reason. Actions that undo the lock stay available beside the waiting man.
    const bool held = state == 0 && waiter && entry && !ActionWP_UndoesLock(entry->type);
    Item* button = CreateActionButton(templ, entry, held ? 2 : state, true, count, quantity);
    if (held) SayWaiterHoldsIt(button, waiter);
    // The slot tells the click handler which item was meant, as the action type alone does not
    // identify the slot.
    SetCallbackValue(button, slot);
    group.Add(button);
  }
}

// ---------------------------------------------------------------- spy camera

void GameGUI::OnSpyCameraMoved(Item* sender) {
  if (!sender || sender->GetType() != GUI::TYPE_SLIDER) return;
  const GUI::Slider* slider = static_cast<const GUI::Slider*>(sender);
  // The dial carries its waypoint's id from CreateWaypointSlider. The waypoint may be gone by the
  // time the dial moves, in which case nothing happens.
  ActionWP_Client* wp = ActionWP_Client::FromId(sender->GetCallback().value);
  if (!wp) return;
  const float x = slider->knobDirection[0], y = slider->knobDirection[1];
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  // Turns the dial's flat direction into one on the ground: its y becomes negative z and the
  // height is 0. A knob at (0.6, 0.8) gives (0.6, 0, -0.8).
  wp->action.point1 = Vector3(x, 0.0f, -y);
  wp->SendRecord();
}

// Makes a dial for one waypoint's camera. The GUI root owns the result, so the caller keeps a
// plain pointer and gives it up through RemoveWaypointSlider, not by deleting it.
GUI::Slider* GameGUI::CreateWaypointSlider(uint32_t waypointId) {
  GUIManager* gui = g_GUIManager;
  Item* templ = gui && gui->root ? gui->root->FindChild("#waypoint_camera_slider") : nullptr;
  if (!templ || templ->GetType() != GUI::TYPE_SLIDER) return nullptr;
  GUI::Slider* slider = static_cast<GUI::Slider*>(templ->Clone());
  SetCallbackValue(slider, int32_t(waypointId));
  // Until the root accepts the dial it belongs to this method, which frees it on failure.
  if (!gui->root->AddChild(slider)) {
    delete slider;
    return nullptr;
  }
  // Done after the dial is attached, as its actions' targets are resolved against the dial and the
  // root it now belongs to.
  slider->ResolveActionTargets(slider, gui->root);
  return slider;
}

void GameGUI::RemoveWaypointSlider(GUI::Slider* slider) {
  // A GUI reload or shutdown frees the tree with the dial in it: only a dial
  // still among the root's children is taken out.
  GUIManager* gui = g_GUIManager;
  // The pointer may already be stale here, so it is compared with the root's children and not
  // dereferenced.
  if (!slider || !gui || !gui->root) return;
  for (Item* child = gui->root->FirstChild(); child; child = child->NextSibling())
    if (child == slider) {
      gui->DestroyItem(slider);
      // Has to leave at once: the child just destroyed is the one the loop would ask for its next
      // sibling.
      return;
    }
}
