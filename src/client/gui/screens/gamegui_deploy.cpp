// The deploy screen: one map slot over each deploy spot of the map, one
// roster slot per trooper of the squad grouped by class, drag and drop
// between them, and the assignments sent to the server as entity events on
// the spots. Another player's spots (co-op) are read from snapshots only:
// their trooper copies and owner masks are the spot entity's, already read
// through the bounded loadout reader.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/entities/deployslot_client.h"
#include "client/gui/gui_events.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/gui/gui_controls.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/gui/screens/gamegui_internal.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "client/roster.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/loadout.h"
#include "platform/inputqueue.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/ranksandxp.h"

using GUI::Item;
using gamegui::ImageChild;
using gamegui::SetShown;
using gamegui::TextChild;

namespace {
constexpr uint32_t kDimmed = 0xFFC5A475u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr float kSlotHeight = 1.4f;        // metres above the spot
constexpr float kRestoreDistance = 0.1f;   // a remembered spot still there
constexpr float kMatchDistance = 0.5f;     // a map trooper standing on a spot
// Bounds the search for free places in a class panel: names from "#slot0" to "#slot31" are tried.
constexpr int32_t kMaxClassSlots = 32;
constexpr const char* kVoice = "male_very_american";
constexpr int32_t kDeployHintMs = 5000;

GameClient* Client() { return g_GameClient; }

// The local player's bit in a spot's playerMask. The index is masked to 0..3, so player 2 gives 4;
// without a client the bit is 1, as for player 0.
uint32_t OwnBit() {
  const GameClient* client = Client();
  return client ? 1u << (client->connection.ownPlayerIndex & 3) : 1u;
}

// Resolves a stored entity id afresh on each call, so no pointer to a spot outlives the entity.
// Returns null for ids of 0 or less, for an entity that is gone and for one of another type; the
// type test is what makes the static_cast valid.
DeploySlot_Client* SpotOf(int32_t id) {
  GameClient* client = Client();
  Entity_Common* e = client && id > 0 ? client->GetEntity(uint32_t(id)) : nullptr;
  return e && e->GetEntityType() == DeploySlot_Client::s_EntityType ? static_cast<DeploySlot_Client*>(e) : nullptr;
}

GUI::Button* ButtonChild(Item* parent, const char* name) {
  Item* item = parent ? parent->FindChild(name) : nullptr;
  return item && item->GetType() == GUI::TYPE_BUTTON ? static_cast<GUI::Button*>(item) : nullptr;
}

void SetCornerColors(RenderInstance2D* sprite, uint32_t color) {
  if (!sprite) return;
  for (sQuadVertex& v : sprite->corners) v.color = color;
}

// The button's look goes back to its resting state.
void ResetLook(GUI::Button* button) {
  if (button && button->state != GUI::Button::STATE_PRESSED) button->state = GUI::Button::STATE_NORMAL;
}

// A missing item counts as hidden, so without a customisation screen the deploy screen behaves as
// if it were closed.
bool Hidden(const Item* item) { return !item || item->hidden; }

// The parts are joined with nothing between them: "VOX_TRPR_ROGER" plays
// "VOX_TRPR_ROGERmale_very_american". A name over 127 characters is cut.
void PlayVoice(const char* line) {
  // One name, as the voice packs join a line with their voice.
  char name[128];
  std::snprintf(name, sizeof(name), "%s%s", line, kVoice);
  GameGUI::s_Calls.playSound(name);
}

// Keeps partner links mutual and one to one. If a was paired with c and b with d, both c and d end
// up without a partner. Linking an existing pair again changes nothing.
void Link(GameGUI::sDeploySlot* a, GameGUI::sDeploySlot* b) {
  if (a->partner && a->partner != b) a->partner->partner = nullptr;
  if (b->partner && b->partner != a) b->partner->partner = nullptr;
  a->partner = b;
  b->partner = a;
}

// The other side is cleared only if it still points back, so a pair it has since formed with
// another slot survives.
void Unlink(GameGUI::sDeploySlot* a) {
  if (a->partner && a->partner->partner == a) a->partner->partner = nullptr;
  a->partner = nullptr;
}

void IgnoreInput(Item* item) {
  item->ignoreFocus = true;
  for (Item* c = item->FirstChild(); c; c = c->NextSibling()) IgnoreInput(c);
}

// Height is left out: a trooper on uneven ground still matches the spot under him.
float DistanceXZ(const Vector3& a, float x, float z) {
  const float dx = a.x - x, dz = a.z - z;
  return std::sqrt(dx * dx + dz * dz);
}

// A "+" is a spot a trooper can be dropped on: an empty spot shows while
// this player has a trooper left to place and is put away once his troopers
// all stand on spots (a mission of three showed a fourth "+" that refused
// every drop). Run as the count changes, so a drop finds what the screen
// shows: a spot shown again is laid out at once, where the next frame draws it.
void ShowFreeSpots(GameGUI& gui) {
  // Counted from the spots, not from the roster links. With no controllable troopers this is true
  // at once, and the empty spots are hidden.
  const bool placed = gui.CountDeployedTroopers() >= gui.controllableHumans.Count();
  for (GameGUI::sDeploySlot* s : gui.deploySlots) {
    if (!s->isMapSlot || !s->item) continue;
    // An occupied spot stays visible whoever holds it; the count decides for empty ones alone.
    const bool shown = s->GetTrooper() || !placed;
    if (shown == !s->item->hidden) continue;
    SetShown(s->item, shown);
    if (shown) s->item->UpdateLayout(0);
  }
}
}  // namespace

// ---------------------------------------------------------------- slots

sTrooper* GameGUI::sDeploySlot::GetTrooper() const {
  // A roster slot points at the squad's trooper, while a map slot returns the copy held by its
  // spot entity. The two slots of a pair therefore give different pointers for one man, which is
  // why other methods compare name and class hashes.
  if (!isMapSlot) return trooper;
  const DeploySlot_Client* spot = SpotOf(ref);
  return spot ? spot->trooper : nullptr;
}

// False for roster slots and for spots that are gone. Ownership does not mean a trooper stands
// there: code that counts or gathers placed troopers tests GetTrooper() as well.
bool GameGUI::sDeploySlot::IsOwnedByLocalPlayer() const {
  const DeploySlot_Client* spot = isMapSlot ? SpotOf(ref) : nullptr;
  return spot && (spot->playerMask & OwnBit());
}

void GameGUI::sDeploySlot::Assign(sDeploySlot* m, sDeploySlot* o) {
  if (!m || !o) return;
  // Clears the spot and frees the roster slot of whoever stood there, which is how a swap returns
  // the old trooper to the roster. If m and o are already a pair, this cuts their link, but o is a
  // parameter and stays valid, so the same trooper can be sent again.
  Unassign(m);
  DeploySlot_Client* spot = SpotOf(m->ref);
  const sTrooper* t = o->GetTrooper();
  if (spot && t && (spot->playerMask & OwnBit())) {
    sTrooperLoadout loadout;
    Roster::FillLoadout(*t, &loadout);
    // The loadout takes x and z from the spot; its height is set to 0.
    loadout.deployPosition = Vector3(spot->GetPosition().x, 0.0f, spot->GetPosition().z);
    loadout.deployRotation = spot->GetRotationQuat();
    Client()->AssignDeploySlot(spot, *t, loadout);
    // The spot deletes its trooper when it is cleared, while a roster slot's trooper is an element
    // of the squad's array. Storing t itself would later delete memory the spot does not own, so
    // it gets a clone. Writing it here also lets the screen show the trooper without waiting for a
    // snapshot.
    sTrooper* copy = Roster::CloneTrooper(*t);
    delete spot->trooper;
    spot->trooper = copy;
    // From here the spot is this player's alone, until Unassign opens it again.
    spot->playerMask = OwnBit();
  }
  Link(m, o);
}

void GameGUI::sDeploySlot::Unassign(sDeploySlot* m) {
  if (!m) return;
  DeploySlot_Client* spot = SpotOf(m->ref);
  // The server is told and the copy deleted only for an occupied spot of this player. Another
  // player's trooper is left alone, though the partner link below is cut in either case.
  if (spot && spot->trooper && (spot->playerMask & OwnBit())) {
    Client()->UnassignDeploySlot(spot);
    delete spot->trooper;
    spot->trooper = nullptr;
    // An empty spot goes back to all clients, so any player may take it.
    spot->playerMask = kAllClients;
  }
  Unlink(m);
}

GameGUI::sDeploySlot* GameGUI::FindSlotOfChild(const Item* child) const {
  if (!child || !child->parent) return nullptr;
  // Only the direct parent is compared: the sender has to be an immediate child of the slot's
  // item, as "#deploy_slot_button" is. Deeper descendants find no slot.
  for (sDeploySlot* s : deploySlots)
    if (s->item == child->parent) return s;
  return nullptr;
}

// While the customisation screen is open the map slots' items are out of the GUI tree, see
// OpenCustomization, though the slots stay in deploySlots.
bool GameGUI::HasMapSlots() const { return Hidden(customizationScreen); }

// ---------------------------------------------------------------- set-up

void GameGUI::ClearDeploySlots() {
  // Has to come before the slots are deleted, because the drop walks deploySlots and may assign
  // dragSlot.partner. A drag in progress ends as a normal drop and can still place its trooper.
  if (dragSlot.trooper) DropDraggedTrooper();
  dragSlot.trooper = nullptr;
  dragSlot.partner = nullptr;
  if (dragSlot.item && g_GUIManager) g_GUIManager->DestroyItem(dragSlot.item);
  dragSlot.item = nullptr;
  for (sDeploySlot* s : deploySlots) {
    if (s->item && g_GUIManager) g_GUIManager->DestroyItem(s->item);
    delete s;
  }
  deploySlots.Clear();
}

void GameGUI::ReserveDeploySlots(int32_t count) { deploySlots.Reserve(count > 0 ? count : 0); }

bool GameGUI::CompareHumansByPosition(int32_t a, int32_t b) {
  const GameClient* client = Client();
  const Entity_Common* ea = client ? client->GetEntity(uint32_t(a)) : nullptr;
  const Entity_Common* eb = client ? client->GetEntity(uint32_t(b)) : nullptr;
  if (!ea || !eb) return false;
  const Vector3& pa = ea->GetPosition();
  const Vector3& pb = eb->GetPosition();
  const float dx = pa.x - pb.x;
  if (std::fabs(dx) > 0.5f) return pa.x < pb.x;
  return pa.y > pb.y;
}

int32_t GameGUI::GetControllableHumans() {
  // Gathers the good guys who are not VIPs. A single player gets them all in list order; in co-op
  // they are sorted by position and each player takes a run of the sorted list.
  controllableHumans.Clear();
  Array<int32_t> ids;
  for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next) {
    const Human_Template* t = n->owner->GetHumanTemplate();
    if (!t || t->type != HUMAN_GOODGUY || t->isVIP) continue;
    ids.Add(int32_t(n->owner->GetId()));
  }
  const GameClient* client = Client();
  const int32_t players = client ? client->CountPlayers() : 1;
  const int32_t count = ids.Count();
  // Without a client the player count is 1, so this return also ensures that client is not null
  // below.
  if (players <= 1 || count == 0) {
    for (int32_t id : ids) controllableHumans.Add(id);
    return controllableHumans.Count();
  }
  std::stable_sort(ids.begin(), ids.end(), CompareHumansByPosition);
  const int32_t p = client->connection.ownPlayerIndex & 3;
  // With 7 troopers and 2 players the share is 3: player 0 takes indices 0 to 2, player 1 takes 3
  // to 5, and the remaining index 6 goes to player 0 below.
  const int32_t share = std::max(1, count / players);
  const int32_t from = share * p;
  const int32_t to = std::min(from + share, count);
  for (int32_t i = from; i < to; ++i) controllableHumans.Add(ids[i]);
  // What does not divide goes to the host; the last trooper at least.
  if (count % players != 0 && p == 0 && to < count) controllableHumans.Add(ids[count - 1]);
  return controllableHumans.Count();
}

void GameGUI::BuildRosterSlots(sSquad* squad) {
  if (!squad || !deployScreen) return;
  // The unit's name.
  if (GUI::StaticText* unit = TextChild(deployScreen, "#unit_name")) {
    // Maps a unit name to its text id. A unit that is not in the table leaves the text of the
    // layout in place.
    static const char* const kUnits[1][2] = {{"Rangers", "@menu_deploy_unit_rangers"}};
    for (const auto& row : kUnits)
      if (std::strcmp(squad->unit.name, row[0]) == 0) unit->SetText(row[1]);
  }
  if (GUI::StaticText* name = TextChild(deployScreen, "#squad_name")) name->SetText(squad->name.name);

  // The squad's level from the roster ranks.
  int32_t xp = 0;
  for (int32_t i = 0; i < squad->trooperCount && i < sSquad::kMaxTroopers; ++i)
    xp += squad->troopers[i].stats.values[TROOPERSTAT_XP];
  const Array<RanksAndXP::sRosterRank>& ranks = RanksAndXP::rosterRanks;
  if (ranks.Count() > 0) {
    // Starts at the top rank, which stands if no rank needs more than xp. Otherwise the rank
    // before the first one out of reach is taken: with thresholds 0, 100 and 300 and 150 xp, the
    // third is out of reach and current is 1. The ranks must be in ascending order of xpNeeded.
    int32_t current = ranks.Count() - 1;
    for (int32_t i = 0; i < ranks.Count(); ++i)
      if (ranks[i].xpNeeded > xp) {
        current = i > 0 ? i - 1 : 0;
        break;
      }
    // At the top rank next equals current; the progress text is then hidden and the bar stays
    // full.
    const int32_t next = current + 1 < ranks.Count() ? current + 1 : current;
    if (GUI::StaticText* level = TextChild(deployScreen, "#squad_level"))
      level->SetTextFormat("%d", int(ranks[current].index + 1));
    GUI::StaticText* progress = TextChild(deployScreen, "#squad_progress");
    float fraction = 1.0f;
    if (ranks[next].index == ranks[current].index) {
      SetShown(progress, false);
    } else {
      // Progress counts from the current rank's threshold: 150 xp between 100 and 300 gives
      // "50/200" and a bar at 0.25.
      const int32_t have = xp - ranks[current].xpNeeded;
      const int32_t need = ranks[next].xpNeeded - ranks[current].xpNeeded;
      if (progress) {
        progress->Show();
        progress->SetTextFormat("%d/%d", int(have), int(need));
      }
      // Two ranks with the same threshold make need 0; the bar is then full and nothing is divided
      // by zero.
      fraction = need > 0 ? float(have) / float(need) : 1.0f;
    }
    if (g_GUIManager) g_GUIManager->SetProgressBar(deployScreen->FindChild("#squad_progress_bar"), fraction);
  }

  // One roster slot per trooper in his class panel.
  Item* unitPanel = deployScreen->FindChildByHash(squad->unit.hash);
  Item* templ = deployScreen->FindChild("#roster_slot_template");
  if (!unitPanel || !templ) return;
  for (int32_t i = 0; i < squad->trooperCount && i < sSquad::kMaxTroopers; ++i) {
    sTrooper* t = &squad->troopers[i];
    Item* classPanel = nullptr;
    for (Item* c = unitPanel->FirstChild(); c && !classPanel; c = c->NextSibling())
      if (c->name.hash == t->className.hash) classPanel = c;
    // A trooper whose class has no panel gets no roster slot, and so cannot be dragged.
    if (!classPanel) continue;
    Item* place = nullptr;
    bool found = false;
    // Takes the first "#slotN" without a child. Numbering need not start at 0: in a panel with
    // slots 4 to 7, numbers 0 to 3 are skipped, and once one has been found the first missing
    // number, 8, ends the search.
    for (int32_t k = 0; k < kMaxClassSlots && !place; ++k) {
      char name[24];
      std::snprintf(name, sizeof(name), "#slot%d", int(k));
      Item* slot = classPanel->FindChild(name);
      if (!slot) {
        if (found) break;
        continue;
      }
      found = true;
      if (!slot->FirstChild()) place = slot;
    }
    if (!place) continue;
    Item* clone = templ->CloneAndResolve();
    // A refused clone has no parent to own it, so it is deleted here.
    if (!place->AddChild(clone)) {
      delete clone;
      continue;
    }
    clone->SetName("");
    clone->Show();
    auto* s = new sDeploySlot;
    s->item = clone;
    // Points into the squad's own array, so the squad must stay in place for as long as the slots
    // exist.
    s->trooper = t;
    deploySlots.Add(s);
  }
}

void GameGUI::BuildMapSlots() {
  Item* templ = deployScreen ? deployScreen->FindChild("#map_slot_template") : nullptr;
  if (!templ) return;
  Item* top = templ->GetTopAncestor();
  for (LinkedList<DeploySlot_Client>* n = LinkedList<DeploySlot_Client>::ClassList().first; n; n = n->next) {
    Item* clone = templ->Clone();
    // The clone is not in the tree yet, so its actions are resolved against the template's top
    // ancestor, or against itself if there is none.
    clone->ResolveActionTargets(clone, top ? top : clone);
    gamegui::LinkAsFirstChild(clone, deployScreen);
    clone->SetName("");
    clone->Show();
    auto* s = new sDeploySlot;
    s->item = clone;
    s->isMapSlot = 1;
    // The id is kept instead of a pointer, so UpdateDeploySlots can notice that a spot has left
    // the map and drop its slot.
    s->ref = int32_t(n->owner->GetId());
    s->position = n->owner->GetPosition();
    deploySlots.Add(s);
  }
}

bool GameGUI::RestoreDeployment() {
  // All or nothing. The pairs are collected first and assigned only when every entry has found its
  // trooper and a spot of its own, so a return of false leaves the current assignments untouched.
  if (deployment.IsEmpty()) return false;
  Array<sDeploySlot*> pairs;  // map slot, roster slot
  for (const sDeploymentEntry& e : deployment) {
    sDeploySlot* roster = nullptr;
    for (sDeploySlot* s : deploySlots) {
      if (s->isMapSlot || !s->trooper) continue;
      if (s->trooper->className.hash == e.classHash && s->trooper->name.hash == e.nameHash) {
        roster = s;
        break;
      }
    }
    if (!roster) return false;
    sDeploySlot* map = nullptr;
    // Each axis is compared on its own: a spot remembered at x 10.00 matches one at 10.08, but not
    // one at 10.20.
    for (sDeploySlot* s : deploySlots)
      if (s->isMapSlot && std::fabs(s->position.x - e.x) <= kRestoreDistance &&
          std::fabs(s->position.z - e.z) <= kRestoreDistance) {
        map = s;
        break;
      }
    if (!map) return false;
    // Map slots sit at the even indices. Two entries on the same spot make the whole restore fail,
    // since the second would push out the first.
    for (int32_t i = 0; i < pairs.Count(); i += 2)
      if (pairs[i] == map) return false;
    pairs.Add(map);
    pairs.Add(roster);
  }
  for (int32_t i = 0; i < pairs.Count(); i += 2) sDeploySlot::Assign(pairs[i], pairs[i + 1]);
  return true;
}

void GameGUI::MatchHumansToDeploySlots() {
  GameClient* client = Client();
  if (!client) return;
  // Runs parallel to humans: humans[i] is the map trooper who stands on maps[i], or null.
  Array<sDeploySlot*> maps;
  Array<const Human_Client*> humans;
  for (sDeploySlot* s : deploySlots)
    if (s->isMapSlot) {
      maps.Add(s);
      humans.Add(nullptr);
    }
  for (int32_t id : controllableHumans) {
    const Human_Client* h = dynamic_cast<const Human_Client*>(client->GetEntity(uint32_t(id)));
    if (!h) continue;
    // Each human claims the first unclaimed spot within half a metre, not the nearest, and claims
    // one at most.
    for (int32_t i = 0; i < maps.Count(); ++i)
      if (!humans[i] && DistanceXZ(h->GetPosition(), maps[i]->position.x, maps[i]->position.z) <= kMatchDistance) {
        humans[i] = h;
        break;
      }
  }
  for (int32_t i = 0; i < maps.Count(); ++i) {
    if (!humans[i]) continue;
    const Human_Template* ht = humans[i]->GetHumanTemplate();
    const uint32_t classHash = ht ? ht->className.hash : 0u;
    // Prefers an unplaced roster trooper of the same class and falls back to the first unplaced
    // one. Assign links the pair, so the partner test keeps a trooper from being picked twice.
    sDeploySlot* pick = nullptr;
    sDeploySlot* any = nullptr;
    for (sDeploySlot* s : deploySlots) {
      if (s->isMapSlot || s->partner || !s->trooper) continue;
      if (!any) any = s;
      if (s->trooper->className.hash == classHash) {
        pick = s;
        break;
      }
    }
    if (!pick) pick = any;
    if (!pick) return;  // every roster trooper is placed
    sDeploySlot::Assign(maps[i], pick);
  }
}

int32_t GameGUI::CountDeployedTroopers() {
  // Counts this player's occupied spots alone; troopers placed by others do not use up his limit.
  int32_t n = 0;
  for (const sDeploySlot* s : deploySlots)
    if (s->isMapSlot && s->IsOwnedByLocalPlayer() && s->GetTrooper()) ++n;
  return n;
}

void GameGUI::GatherDeployment() {
  // Records who stands where, in the form RestoreDeployment looks up: name and class hashes with
  // the x and z of the spot. The names are copied, so the list stays usable after the slots are
  // cleared. OpenCustomization uses the first entry to choose the trooper it shows.
  deployment.Clear();
  deployment.Reserve(controllableHumans.Count());
  for (const sDeploySlot* s : deploySlots) {
    if (!s->isMapSlot || !s->IsOwnedByLocalPlayer()) continue;
    const sTrooper* t = s->GetTrooper();
    if (!t) continue;
    sDeploymentEntry e;
    Utils::CopyString(e.name, sizeof(e.name), t->name.name);
    e.nameHash = t->name.hash;
    Utils::CopyString(e.className, sizeof(e.className), t->className.name);
    e.classHash = t->className.hash;
    e.x = s->position.x;
    e.z = s->position.z;
    deployment.Add(e);
  }
}

// ---------------------------------------------------------------- per frame

void GameGUI::SetSpriteScaleRecursive(Item* item, float scale) {
  // A scale that is not finite would make the conversion to int32_t below undefined.
  if (!item || !std::isfinite(scale)) return;
  // Sizes come from the texture, not from the sprite's current size, so repeated calls do not
  // compound: a 128 wide texture at 0.5 is 64 each time. The owner's size follows, and for a
  // button the last sprite that exists decides it.
  const auto fit = [scale](RenderInstance2D* sprite, Item* owner) {
    if (!sprite) return;
    const sTexture& t = g_TextureManager.GetTexture(sprite->texture);
    sprite->width = float(t.width) * scale;
    sprite->height = float(t.height) * scale;
    sprite->dirty = 1;
    owner->sizeX = int32_t(sprite->width);
    owner->sizeY = int32_t(sprite->height);
  };
  if (item->GetType() == GUI::TYPE_STATIC_IMAGE) fit(static_cast<GUI::StaticImage*>(item)->sprite, item);
  if (item->GetType() == GUI::TYPE_BUTTON)
    for (RenderInstance2D* s : static_cast<GUI::Button*>(item)->sprites) fit(s, item);
  for (Item* c = item->FirstChild(); c; c = c->NextSibling()) SetSpriteScaleRecursive(c, scale);
}

void GameGUI::UpdateDeploySlots() {
  GUIManager* gui = g_GUIManager;
  GameClient* client = Client();
  if (!gui || !deployScreen) return;
  // While customising, the dragged item stays put and placed roster portraits are not dimmed.
  const bool customizing = !Hidden(customizationScreen);
  // The dragged slot follows the cursor.
  if (dragSlot.item && !customizing && dragSlot.item->parent) {
    // Origins are relative to the parent: a cursor at 500 over a parent at 120 gives 380.
    dragSlot.item->origin[0] = gui->cursor[0] - dragSlot.item->parent->position[0];
    dragSlot.item->origin[1] = gui->cursor[1] - dragSlot.item->parent->position[1];
  }
  // GUI units per metre, over 100.
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float scale = 0.0f;
  // Projects two points one metre apart. If they land 50 units apart the scale is 0.5; if either
  // projection fails it stays 0.
  if (WorldToGUI(Vector3(0, 0, 0), x0, y0) && WorldToGUI(Vector3(1, 0, 0), x1, y1)) scale = (x1 - x0) * 0.01f;
  const uint32_t own = OwnBit();
  const uint32_t ownColor = client ? client->GetPlayerColor(own) : kWhite;

  // Slots whose spot is gone from the map.
  for (int32_t i = 0; i < deploySlots.Count();) {
    sDeploySlot* s = deploySlots[i];
    if (s->isMapSlot && !SpotOf(s->ref)) {
      // The links from the roster slot and from the drag are cut before the delete, or they would
      // point at freed memory. The index does not advance, as RemoveAt brings the next slot to
      // this place.
      Unlink(s);
      if (dragSlot.partner == s) dragSlot.partner = nullptr;
      gui->DestroyItem(s->item);
      delete s;
      deploySlots.RemoveAt(i);
      continue;
    }
    ++i;
    const sTrooper* t = s->GetTrooper();
    // A spot can hold this player's trooper without a link on this side. The roster slot is then
    // found by name and class, as the spot's trooper is a copy and pointers cannot match.
    if (s->isMapSlot && s->IsOwnedByLocalPlayer() && t && !s->partner) {
      for (sDeploySlot* r : deploySlots)
        if (!r->isMapSlot && !r->partner && r->trooper && r->trooper->name.hash == t->name.hash &&
            r->trooper->className.hash == t->className.hash) {
          Link(s, r);
          break;
        }
    }
    // The opposite case: the spot is no longer this player's, so the trooper is released and can
    // be placed again.
    if (!s->isMapSlot && s->partner && s->partner->isMapSlot && !s->partner->IsOwnedByLocalPlayer()) Unlink(s);

    const bool dimmed = !s->isMapSlot && s->partner && !customizing;
    if (GUI::StaticImage* portrait = ImageChild(s->item, "#trooper_portrait")) {
      if (!t) {
        portrait->Hide();
      } else {
        portrait->Show();
        portrait->SetTexture(t->portrait);
        SetCornerColors(portrait->sprite, dimmed ? kDimmed : kWhite);
      }
    }
    const bool moving = t && dragSlot.trooper && t->name.hash == dragSlot.trooper->name.hash &&
                        t->className.hash == dragSlot.trooper->className.hash;
    SetShown(s->item->FindChild("#moving_status"), moving);
    GUI::Button* button = ButtonChild(s->item, "#deploy_slot_button");
    if (!s->isMapSlot) {
      Item* deployed = s->item->FindChild("#deployed_status");
      const bool shown = s->partner && s->partner != dragSlot.partner;
      SetShown(deployed, shown);
      if (shown)
        if (GUI::StaticImage* image = ImageChild(s->item, "#deployed_status")) SetCornerColors(image->sprite, ownColor);
      if (!s->partner) ResetLook(button);
      // Roster slots are done here; the button colours, the position over the map and the scaling
      // below concern map slots alone.
      continue;
    }
    const DeploySlot_Client* spot = SpotOf(s->ref);
    SetShown(s->item->FindChild("#undeployed_map_status"), !t);
    if (button) {
      // The colour follows the spot's mask, so a partner's trooper appears in the partner's colour
      // and an empty spot in white. The spot is not null, as slots without one were removed above.
      const uint32_t color = t && client ? client->GetPlayerColor(spot->playerMask) : kWhite;
      for (RenderInstance2D* sprite : button->sprites) SetCornerColors(sprite, color);
      button->acceptInput = s->IsOwnedByLocalPlayer();
      if (!t || !s->partner) ResetLook(button);
    }
    float gx = 0, gy = 0;
    // The slot floats 1.4 metres above its spot. If the point cannot be projected, the previous
    // origin is kept.
    if (s->item->parent && WorldToGUI(Vector3(s->position.x, s->position.y + kSlotHeight, s->position.z), gx, gy)) {
      s->item->origin[0] = gx - s->item->parent->position[0];
      s->item->origin[1] = gy - s->item->parent->position[1];
    }
    SetSpriteScaleRecursive(s->item, scale);
  }
  ShowFreeSpots(*this);
  // The dragged slot shows as moving.
  if (dragSlot.item) {
    SetShown(dragSlot.item->FindChild("#moving_status"), true);
    SetShown(dragSlot.item->FindChild("#deployed_status"), false);
  }
  if (client && scenarioPanel && client->clientTime - deployHintUntilMs >= 0)
    SetShown(scenarioPanel->FindChild("#deploy_hint"), false);
}

// ---------------------------------------------------------------- drag and drop

void GameGUI::OnDeploySlotCursorDown(Item* sender) {
  // What a press does depends on the customisation screen: while it is hidden the press starts a
  // drag, and while it is open it switches the trooper shown.
  sDeploySlot* s = FindSlotOfChild(sender);
  if (!s) return;
  if (s->isMapSlot && !s->IsOwnedByLocalPlayer()) return;
  sTrooper* t = s->GetTrooper();
  if (!t) return;
  if (Hidden(customizationScreen)) {
    if (dragSlot.item) return;  // one drag at a time
    sDeploySlot* source = s;
    if (!s->isMapSlot) {
      // A placed trooper cannot be dragged from the roster, but has to be picked up from his spot.
      if (s->partner) return;
    } else {
      if (!s->partner) return;
      // Read before Unassign, which clears s->partner. Picking up takes the trooper off the spot
      // at once, so a refused drop leaves him in the roster instead of back on the spot.
      source = s->partner;
      sDeploySlot::Unassign(s);
      ShowFreeSpots(*this);
    }
    // Taken from the roster slot and not from t: for a map slot, t was the spot's copy, which
    // Unassign has just deleted.
    dragSlot.trooper = source->trooper;
    dragSlot.partner = source;
    dragSlot.item = source->item->CloneAndResolve();
    if (!deployScreen->AddChild(dragSlot.item)) {
      delete dragSlot.item;
      dragSlot.item = nullptr;
      return;
    }
    // It follows the cursor: the slots under it take the hover and the drop.
    IgnoreInput(dragSlot.item);
    return;
  }
  // The customisation screen is open: switch the trooper it shows.
  sTrooper* shown = t;
  // The map slot holds a copy, so the squad's own trooper is shown instead. When the screen
  // closes, loadouts are sent again from the roster slots.
  if (s->isMapSlot)
    for (sDeploySlot* r : deploySlots)
      if (!r->isMapSlot && r->trooper && r->trooper->name.hash == t->name.hash) {
        shown = r->trooper;
        break;
      }
  SetCustomizedTrooper(shown);
  // Set just for this update, so that the slots of the trooper shown are marked as moving. Cleared
  // afterwards, as no drag is under way.
  dragSlot.trooper = shown;
  UpdateDeploySlots();
  dragSlot.trooper = nullptr;
}

void GameGUI::DropDraggedTrooper() {
  if (!dragSlot.trooper) return;
  bool accepted = false, voice = false, foreign = false;
  if (dragSlot.item) {
    const float px = dragSlot.item->position[0], py = dragSlot.item->position[1];
    sDeploySlot* target = nullptr;
    for (sDeploySlot* s : deploySlots) {
      const sTrooper* t = s->GetTrooper();
      // The pointers are equal only for the trooper's own roster slot, which is never a target.
      if (t == dragSlot.trooper) continue;
      // The first visible slot under the dragged item's position wins.
      if (s->item && !s->item->hidden && s->item->HitTestTree(px, py)) {
        target = s;
        break;
      }
    }
    foreign = target && target->isMapSlot && !target->IsOwnedByLocalPlayer();
    // A trooper picked up from a spot has already left the count: with 3 of 3 placed, lifting one
    // gives 2, and he may go to any free spot. One dragged from the roster with 3 of 3 placed can
    // only replace a placed trooper.
    const bool full = CountDeployedTroopers() >= controllableHumans.Count();
    if (target && target->isMapSlot && target->IsOwnedByLocalPlayer()) {
      if (!full)
        accepted = true;
      else if (target->GetTrooper())
        accepted = true;  // a swap
      else
        voice = true;
    }
    // With the squad placed the free spots are put away: a trooper from the
    // roster dropped anywhere but on a placed one is refused for the limit,
    // and the screen says so.
    if (!accepted && !foreign && full) voice = true;
    if (accepted && dragSlot.partner) {
      sDeploySlot::Assign(target, dragSlot.partner);
      s_Calls.playSound("gui_click");
      PlayVoice("VOX_TRPR_ROGER");
    } else {
      accepted = false;
    }
  }
  if (!accepted) {
    s_Calls.playSound("gui_disabled");
    if (voice) PlayVoice("VOX_TRPR_CANT");
    // The limit message goes before the one about a taken spot; any other refused drop gives the
    // sound alone.
    ShowDeployHint(voice ? "@menu_deploy_limit_reached" : (foreign ? "@menu_deploy_spot_taken" : nullptr));
  }
  if (Hidden(customizationScreen)) {
    dragSlot.trooper = nullptr;
    dragSlot.partner = nullptr;
    if (dragSlot.item && g_GUIManager) g_GUIManager->DestroyItem(dragSlot.item);
    dragSlot.item = nullptr;
  }
  ShowFreeSpots(*this);
}

void GameGUI::OnCustomizeSlot(Item* sender) {
  // With the screen already open this is the same as a press on the slot. Otherwise only a slot
  // with a partner, that is, a placed trooper, opens it.
  if (!Hidden(customizationScreen)) {
    OnDeploySlotCursorDown(sender);
    return;
  }
  sDeploySlot* s = FindSlotOfChild(sender);
  if (!s || !s->partner) return;
  if (s->isMapSlot && !s->IsOwnedByLocalPlayer()) return;
  // Must come before the call below, which chooses by the screen's visibility: with the screen
  // still hidden it would start a drag.
  SetShown(customizationScreen, true);
  OnDeploySlotCursorDown(s->item->FindChild("#deploy_slot_button"));
}

void GameGUI::OnDeploySlotHover(Item* sender, bool hovered) {
  sDeploySlot* s = FindSlotOfChild(sender);
  if (!s || !s->partner) return;
  // Highlights the other half of the pair: pointing at a roster trooper lights up his spot, and
  // the other way round.
  GUI::Button* button = ButtonChild(s->partner->item, "#deploy_slot_button");
  if (button) button->state = hovered ? GUI::Button::STATE_HOVER : GUI::Button::STATE_NORMAL;
}

void GameGUI::OpenCustomization() {
  // Takes the items out of the GUI tree without destroying them; OnCustomizationClosed links them
  // back.
  for (sDeploySlot* s : deploySlots)
    if (s->isMapSlot && s->item) s->item->node.Unlink();
  customizedTrooper = nullptr;
  if (customizationScreen && deployScreen) {
    // Cancels the deploy screen's offset: with that screen at 40, 20 this one gets -40, -20.
    customizationScreen->origin[0] = -deployScreen->origin[0];
    customizationScreen->origin[1] = -deployScreen->origin[1];
  }
  GUI::sAction capture;
  // The release in OnCustomizationClosed names the same sender.
  capture.sender = deployScreen;
  g_EventSystem.TriggerEvent(GUI_CAPTURE_INPUT, capture.Parameters());
  sDeploySlot* chosen = nullptr;
  // Starts with the first trooper of the gathered deployment, or with the first slot if he is not
  // found. The press sent at the end shows him only if the customisation screen is already
  // visible.
  if (!deployment.IsEmpty())
    for (sDeploySlot* s : deploySlots) {
      const sTrooper* t = s->GetTrooper();
      if (t && t->name.hash == deployment[0].nameHash) {
        chosen = s;
        break;
      }
    }
  if (!chosen && !deploySlots.IsEmpty()) chosen = deploySlots[0];
  if (chosen && chosen->item) OnDeploySlotCursorDown(chosen->item->FindChild("#deploy_slot_button"));
}

void GameGUI::OnCustomizationClosed() {
  customizedTrooper = nullptr;
  attackInfoSelection = sAttackInfoSelection();
  for (sDeploySlot* s : deploySlots)
    if (s->isMapSlot && s->item && deployScreen) gamegui::LinkAsFirstChild(s->item, deployScreen);
  // The loadouts may have changed: every placed trooper goes out again.
  for (sDeploySlot* s : deploySlots)
    if (s->isMapSlot && s->partner) sDeploySlot::Assign(s, s->partner);
  GUI::sAction release;
  release.sender = deployScreen;
  g_EventSystem.TriggerEvent(GUI_RELEASE_INPUT, release.Parameters());
}

// A refused drop is said in words under the trooper count, for a few
// seconds: the sounds alone leave a player guessing.
void GameGUI::ShowDeployHint(const char* id) {
  GUI::StaticText* hint = scenarioPanel ? TextChild(scenarioPanel, "#deploy_hint") : nullptr;
  if (!hint || !id) return;
  // An id without a text is shown as it stands.
  const char* format = GUI::LookupText(id);
  if (!format) format = id;
  // The text is used as a format only if its placeholders fit the single integer passed; otherwise
  // it is shown unformatted, as a mismatch would be undefined behaviour.
  if (GameGUI_FormatMatches(format, "d")) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    hint->SetTextFormat(format, int(controllableHumans.Count()));
#pragma GCC diagnostic pop
  } else {
    hint->SetText(format);
  }
  hint->Show();
  // A drop refused at 12000 ms keeps the hint until 17000, when UpdateDeploySlots hides it.
  // Another refusal starts the time again.
  deployHintUntilMs = (g_GameClient ? g_GameClient->clientTime : 0) + kDeployHintMs;
}

// ---------------------------------------------------------------- tooltip

void GameGUI::FillTrooperTooltip() {
  GUIManager* gui = g_GUIManager;
  GameClient* client = Client();
  Item* tooltip = troopsTooltip;
  // Hidden first, so each early return below leaves no tooltip on the screen.
  SetShown(tooltip, false);
  if (!gui || !client || !tooltip || !Hidden(customizationScreen)) return;
  if (!gui->hovered || dragSlot.item) {
    // The delay restarts while nothing is hovered or a drag is under way. Moving straight from one
    // item to another does not restart it.
    deployHoverStartMs = realClockMs;
    return;
  }
  // The unsigned subtraction stays right when the clock wraps: from 0xFFFFFF00 to 0x100 is 512 ms.
  if (int32_t(uint32_t(realClockMs) - uint32_t(deployHoverStartMs)) < gui->tooltipTime) return;
  sDeploySlot* s = FindSlotOfChild(gui->hovered);
  const sTrooper* t = s ? s->GetTrooper() : nullptr;
  if (!t) return;
  const float half = s->item->parent ? float(s->item->parent->sizeX) * 0.5f : 0.0f;
  Item* flipped = tooltip->FindChild("#is_flipped");
  if (s->isMapSlot) {
    tooltip->origin[0] = gui->cursor[0] + half;
    // The hidden flag of "#is_flipped" remembers which way the tooltip faces. Mirroring happens
    // only when the side changes; without the test the tooltip would flip on each call.
    if (flipped && !flipped->hidden) {
      flipped->Hide();
      gui->MirrorItemHorizontally(tooltip);
    }
  } else {
    tooltip->origin[0] = gui->cursor[0] - half;
    if (flipped && flipped->hidden) {
      flipped->Show();
      gui->MirrorItemHorizontally(tooltip);
    }
  }
  tooltip->origin[1] = gui->cursor[1];
  tooltip->Show();
  if (GUI::StaticImage* rank = ImageChild(tooltip, "#RankIcon"))
    if (const RanksAndXP::sTrooperRank* r = RanksAndXP::GetRankForXP(t->stats.values[TROOPERSTAT_XP]))
      rank->SetTexture(r->img);
  SetShown(tooltip->FindChild("#Injury1"), false);
  SetShown(tooltip->FindChild("#Injury2"), false);
  sInventoryView entries[kInventoryEntries];
  // Slot 0 is skipped and its entry keeps its defaults. Both limits are needed, as one bounds the
  // local entries and the other the trooper's equipment.
  for (int32_t k = 1; k < kInventoryEntries && k < kInventorySlotCount; ++k) {
    const Equipment_Template* e = gamegui::EquipmentNamed(t->equipment[k]);
    entries[k].equipment = e;
    // A full load: the quantity's low half (a launcher keeps its projectiles in the high one).
    entries[k].count = e ? int32_t(e->quantity & 0xFFFFu) : 0;
  }
  sHumanId identity;
  identity.name = t->name;
  Utils::CopyString(identity.portrait, sizeof(identity.portrait), t->portrait);
  FillTrooperCard(tooltip, identity);
  FillEquipmentInfo(tooltip, entries, 1, equipmentItemsTooltip, true, false);
  // Comes last, once the origin is set and the contents are filled in.
  gamegui::KeepOnScreen(tooltip);
}
