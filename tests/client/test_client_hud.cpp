// The in-mission HUD and the waypoint ring menu on the sample map with the
// real server: the projection into the GUI, the tooltips of hovered
// entities, the countdown labels, the go-code buttons and the ring's buttons
// for each kind of target.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "world_test_support.h"
#include "client/gui/gui_events.h"
#include "client/entities/actionwp_client.h"
#include "client/entities/explosivecharge_client.h"
#include "client/entities/human_client.h"
#include "client/gameinput.h"
#include "client/gui/gui_controls.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanagerimpl.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "services/chroma.h"
#include "core/eventsystem.h"
#include "server/actionwp_server/actionwp_server.h"
#include "server/human_server/human_server.h"

using namespace cltest;

namespace {
constexpr uint32_t kFrontDoor = 3, kWindow = 6, kRifleman = 10, kExecutioner = 12, kHostage = 13;
const Vector3 kOutsideFrontDoor(-4.0f, 0.0f, -5.6f);

std::string Text(GUI::Item* parent, const char* name) {
  GUI::Item* item = parent ? parent->FindChild(name) : nullptr;
  if (!item || item->GetType() != GUI::TYPE_STATIC_TEXT) return "(none)";
  if (item->hidden) return "(hidden)";
  return static_cast<GUI::StaticText*>(item)->GetText();
}

bool Shown(GUI::Item* parent, const char* name) {
  GUI::Item* item = parent ? parent->FindChild(name) : nullptr;
  return item && !item->hidden;
}

class Hud : public World {
 protected:
  void Plan() {
    ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }));
    Restart();
    Deploy(false);
    const uint32_t own = 1u << (client->connection.ownPlayerIndex & 3);
    for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h && !trooper;
         h = h->listNode.NextOwner())
      if (h->IsTrooper() && (h->controllerMask & own)) trooper = h;
    ASSERT_NE(trooper, nullptr);
    ASSERT_TRUE(StepUntil([&] { return server->GetEntity(trooper->GetId()) != nullptr; }));
    g_CurrentGame = client;
    gui = g_GameGUI;
    // A small window: the projection needs a viewport.
    g_GUIManager->SetViewport(0, 0, 320, 180);
    client->viewport[0] = client->viewport[1] = 0;
    client->viewport[2] = 320;
    client->viewport[3] = 180;
  }
  void Steps(int32_t n) {
    for (int32_t i = 0; i < n; ++i) Step();
    g_CurrentGame = client;
  }
  Entity_Client* Get(uint32_t id) { return static_cast<Entity_Client*>(client->GetEntity(id)); }
  Human_Client* HumanAt(uint32_t id) { return dynamic_cast<Human_Client*>(Get(id)); }
  Human_Server* ServerTrooper() { return dynamic_cast<Human_Server*>(server->GetEntity(trooper->GetId())); }
  void Give(int32_t slot, const char* name, bool inHand = false, int32_t rounds = -1) {
    Human_Client::sInventoryEntry& e = trooper->inventory[slot];
    e = Human_Client::sInventoryEntry();
    e.equipment = name ? g_ObjectLibrary->FindEquipment(Utils::HashName(name)) : nullptr;
    ASSERT_TRUE(!name || e.equipment) << name;
    if (e.equipment) e.rounds = rounds >= 0 ? rounds : int32_t(e.equipment->quantity & 0xFFFF);
    if (inHand) trooper->currentItem = e.equipment;
  }
  void EmptyInventory() {
    for (int32_t slot = 0; slot < kInventorySlotCount; ++slot) Give(slot, nullptr);
    trooper->currentItem = nullptr;
  }
  // Hovers the entity for the tooltip time (the start restarts while nothing is hovered).
  void Hover(uint32_t id, const Vector3& point, int32_t pathIndex = 0) {
    g_GameInput->hoveredId = 0;
    gui->UpdateHoverTooltip();
    g_GameInput->hoveredId = id;
    g_GameInput->cursor.pick.point = point;
    g_GameInput->cursor.pick.pathIndex = pathIndex;
    gui->realClockMs += g_GUIManager->tooltipTime;
    gui->UpdateHoverTooltip();
  }
  // A waypoint on the trooper's path through the front door, kicking it.
  ActionWP_Client* DoorWaypoint() {
    const Vector3 at = trooper->GetPosition();
    trooper->BeginPathEdit(at.x, at.z, 0);
    for (const Vector3& p : {kOutsideFrontDoor, Vector3(-3.0f, 0.0f, -3.5f)}) trooper->CommitPathEdit(p.x, p.z);
    Steps(10);
    Vector3 closest;
    int32_t index = -1;
    if (!trooper->mainPath.FindClosestPoint(0.3f, kOutsideFrontDoor, &closest, &index) || index <= 0) return nullptr;
    ActionWP_Client* preview = g_PreviewWaypoint;
    preview->action = sActionWPData();
    preview->action.ownerId = trooper->GetId();
    preview->action.position = trooper->mainPath.Point(index);
    preview->action.pathIndex = index;
    preview->action.targetId = kFrontDoor;
    preview->action.type = ACTIONWP_DAVE_KICK;
    preview->Net_SendAddAction();
    Steps(10);
    if (ServerTrooper()->planWaypoints.Count() != 1) return nullptr;
    const uint32_t id = ServerTrooper()->planWaypoints[0]->id;
    if (!StepUntil([&] { return ActionWP_Client::FromId(int32_t(id)) != nullptr; })) return nullptr;
    Steps(3);
    return ActionWP_Client::FromId(int32_t(id));
  }

  Human_Client* trooper = nullptr;
  GameGUI* gui = nullptr;
};

// ---------------------------------------------------------------- projection

TEST_F(Hud, WorldToGUIProjectsThroughTheCameraIntoTheCentredGUISpace) {
  Plan();
  Camera& camera = client->mainCamera;
  const Camera saved = camera;
  camera.projection = Matrix4();
  camera.view = Matrix4();
  // With the window's own viewport the GUI point is the device point times half the GUI size.
  const float w = float(g_GUIManager->guiWidth) / 2, h = float(g_GUIManager->guiHeight) / 2;
  ASSERT_GT(w, 0.0f);
  struct Case {
    Vector3 world;
    float x, y;
  };
  const Case cases[] = {{Vector3(0, 0, 0), 0, 0}, {Vector3(0.5f, -0.5f, 0), w / 2, -h / 2}, {Vector3(-1, 1, 0), -w, h}};
  for (const Case& c : cases) {
    float x = 1e9f, y = 1e9f;
    ASSERT_TRUE(gui->WorldToGUI(c.world, x, y));
    EXPECT_NEAR(x, c.x, 1e-3f) << c.world.x;
    EXPECT_NEAR(y, c.y, 1e-3f) << c.world.y;
  }
  // The w divide: the last row (0, 0, 1, 0) halves a point at z = 2.
  camera.projection.m[15] = 0.0f;
  camera.projection.m[14] = 1.0f;
  float x = 0, y = 0;
  ASSERT_TRUE(gui->WorldToGUI(Vector3(1, 1, 2), x, y));
  EXPECT_NEAR(x, w / 2, 1e-3f);
  EXPECT_NEAR(y, h / 2, 1e-3f);
  // A point on the camera plane leaves the outputs alone.
  x = 7, y = 8;
  EXPECT_FALSE(gui->WorldToGUI(Vector3(1, 1, 0), x, y));
  EXPECT_EQ(x, 7.0f);
  EXPECT_EQ(y, 8.0f);
  camera = saved;
}

// ---------------------------------------------------------------- tooltips

TEST_F(Hud, TrooperTooltipShowsWeaponsInventoryRankAndInjuries) {
  Plan();
  GUI::Item* tip = gui->troopsTooltip;
  ASSERT_NE(tip, nullptr);
  struct Case {
    const char* what;
    bool grenadeInHand, pouchItem;
    const char* weapon;  // "#EqpInfo"
    const char* other;   // "#InvInfo"
    bool withWeaponPanel;
  };
  const Case cases[] = {
      {"rifle in hand", false, false, "30/30  M4 carbine", "15/15  Pistol", true},
      {"grenade in hand, kept in a pouch", true, true, "30/30  M4 carbine", "15/15  Pistol", true},
      {"rifle in hand, a pouch item", false, true, "30/30  M4 carbine", "15/15  Pistol", true},
  };
  for (const Case& c : cases) {
    EmptyInventory();
    Give(1, "M4 Carbine", !c.grenadeInHand, 30);
    Give(4, "Pistol", false, 15);
    if (c.pouchItem) Give(8, "Frag Grenade", c.grenadeInHand);
    gui->FillTroopsTooltip(trooper, tip);
    EXPECT_EQ(Text(tip, "#Name"), trooper->identity.name.name) << c.what;
    EXPECT_EQ(Text(tip, "#EqpInfo"), c.weapon) << c.what;
    EXPECT_EQ(Text(tip, "#InvInfo"), c.other) << c.what;
    EXPECT_TRUE(Shown(tip, "#EqpRifle")) << c.what;
    EXPECT_FALSE(Shown(tip, "#EqpPistol")) << c.what;
    EXPECT_TRUE(Shown(tip, "#InvPistol")) << c.what;
    EXPECT_EQ(Shown(tip, "#InvWithWeap"), c.withWeaponPanel) << c.what;
    // The pouch shows the grenade icon, cloned once from the library, with its count.
    GUI::Item* pouch = tip->FindChild("#InvWithWeap")->FindChild("UtilityPouch1");
    ASSERT_NE(pouch, nullptr);
    GUI::Item* icon = pouch->FindChild("Frag Grenade");
    EXPECT_EQ(icon && !icon->hidden, c.pouchItem) << c.what;
    if (c.pouchItem) {
      EXPECT_EQ(Text(icon, "#Quantity"), "2") << c.what;
      gui->FillTroopsTooltip(trooper, tip);
      EXPECT_EQ(pouch->children.count, 1) << c.what;
    }
  }
  // A lone pistol in hand: no other weapon, the panel without it.
  EmptyInventory();
  Give(4, "Pistol", true, 3);
  gui->FillTroopsTooltip(trooper, tip);
  EXPECT_EQ(Text(tip, "#EqpInfo"), "3/15  Pistol");
  EXPECT_TRUE(Shown(tip, "#EqpPistol"));
  EXPECT_FALSE(Shown(tip, "#InvWithWeap"));
  EXPECT_TRUE(Shown(tip, "#InvWithoutWeap"));
  EXPECT_EQ(Text(tip, "#InvInfo"), "(hidden)");
  // Loaded full with one in the chamber: the chambered round said apart, not "16/15".
  EmptyInventory();
  Give(4, "Pistol", true, 16);
  gui->FillTroopsTooltip(trooper, tip);
  EXPECT_EQ(Text(tip, "#EqpInfo"), "15+1  Pistol");

  struct Health {
    float health;
    bool light, heavy;
  };
  for (const Health& h : {Health{33.9f, false, true}, Health{34.0f, true, false}, Health{99.0f, true, false},
                          Health{100.0f, false, false}}) {
    trooper->health = h.health;
    gui->FillTroopsTooltip(trooper, tip);
    EXPECT_EQ(Shown(tip, "#Injury1"), h.light) << h.health;
    EXPECT_EQ(Shown(tip, "#Injury2"), h.heavy) << h.health;
  }
  // A mirrored copy is put back.
  GUI::Item* flipped = tip->FindChild("#is_flipped");
  GUI::Item* portrait = tip->FindChild("#Portrait");
  const float x = portrait->origin[0];
  g_GUIManager->MirrorItemHorizontally(tip);
  flipped->Show();
  gui->FillTroopsTooltip(trooper, tip);
  EXPECT_TRUE(flipped->hidden);
  EXPECT_EQ(portrait->origin[0], x);
}

TEST_F(Hud, EachDoorToolShowsAPictureOfItsOwnInTheListsAndThePanel) {
  Plan();
  const char* const tools[] = {"Lockpick Set", "Lockpick Gun", "Crowbar", "Door Ram", "Bolt Cutter"};
  constexpr int32_t kFirstSlot = 8;  // the pouches and the support gear: five slots of the panel
  EmptyInventory();
  for (int32_t i = 0; i < 5; ++i) Give(kFirstSlot + i, tools[i]);
  GUI::Item* tip = gui->troopsTooltip;
  gui->FillTroopsTooltip(trooper, tip);
  // The customisation screen's list entry, as the lists fill it.
  GUI::Item* entry = gui->customizationScreen->FindChild("#equipment_item_template");
  ASSERT_NE(entry, nullptr);
  const auto textureOf = [](GUI::Item* item) -> std::string {
    const auto* image = dynamic_cast<GUI::StaticImage*>(item);
    if (!image || !image->sprite || !image->sprite->texture) return "";
    return g_TextureManager.GetTexture(image->sprite->texture).name;
  };
  std::set<std::string> listFiles, listPictures, panelFiles, panelPictures;
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(tools[i]);
    const Equipment_Template* tool = trooper->inventory[kFirstSlot + i].equipment;
    gui->FillEquipmentListItem(entry, tool, false, false);
    const std::string listed = textureOf(entry->FindChild("#image"));
    EXPECT_EQ(listed, tool->img ? tool->img : "(none)");
    listFiles.insert(listed);
    listPictures.insert(bm2test::ReadFile(bm2test::SourceDir() + "/" + listed));
    // The panel's slot shows the icon cloned from the library item of that name.
    GUI::Item* slot = tip->FindChild("#InvWithoutWeap")->FindChild(InventorySlot_ToString(kFirstSlot + i));
    ASSERT_NE(slot, nullptr);
    GUI::Item* icon = slot->FindChild(tools[i]);
    ASSERT_TRUE(icon && !icon->hidden);
    const std::string shown = textureOf(icon);
    EXPECT_EQ(shown, textureOf(gui->equipmentItemsTooltip->FindChild(tools[i])));
    panelFiles.insert(shown);
    panelPictures.insert(bm2test::ReadFile(bm2test::SourceDir() + "/" + shown));
  }
  // Five files of five different pictures each way (an empty read would count once).
  for (const std::set<std::string>* set : {&listFiles, &listPictures, &panelFiles, &panelPictures})
    EXPECT_EQ(set->size(), 5u);
  EXPECT_EQ(listPictures.count(""), 0u);
  EXPECT_EQ(panelPictures.count(""), 0u);
}

TEST_F(Hud, HoveringPicksTheTooltipAndPlacesItBesideThePoint) {
  Plan();
  ActionWP_Client* wp = DoorWaypoint();
  ASSERT_NE(wp, nullptr);
  // A point 1 m up under the middle of the window, where every card fits
  // beside it (by the window's edge a card is moved inside the window).
  const Camera& camera = client->mainCamera;
  const Vector3 d = client->GetScreenRayDirection(160.0f, 90.0f);
  ASSERT_LT(d.y, 0.0f);
  const Vector3 point = camera.position + d * ((1.0f - camera.position.y) / d.y);
  float gx = 0, gy = 0;
  GUI::Item* tips[] = {gui->troopsTooltip, gui->enemyTooltip, gui->humanTooltip, gui->labelTooltip};
  Human_Client* rifleman = HumanAt(kRifleman);
  ASSERT_NE(rifleman, nullptr);
  struct Case {
    const char* what;
    uint32_t id;
    int32_t pathIndex;
    bool revealed;
    int32_t shown;  // index into tips, -1 none
    float dx;       // GUI units right of the projected point
    float metres;   // metres right of the hover point
  };
  const Case cases[] = {
      {"own trooper", trooper->GetId(), 0, false, 0, 0, 0.75f},
      {"revealed suspect", kRifleman, 0, true, 1, 0, 0.75f},
      {"concealed suspect", kRifleman, 0, false, 2, 0, 0.75f},
      {"hostage", kHostage, 0, false, 2, 0, 0.75f},
      {"labelled door", kFrontDoor, 0, false, 3, 35, 0},
      {"a path point ahead of the trooper", trooper->GetId(), 5, false, -1, 0, 0},
  };
  for (const Case& c : cases) {
    rifleman->identityRevealed = c.revealed;
    Hover(c.id, point, c.pathIndex);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(!tips[i]->hidden, i == c.shown) << c.what << " " << i;
    if (c.shown < 0) continue;
    ASSERT_TRUE(gui->WorldToGUI(point + Vector3(c.metres, 0, 0), gx, gy));
    EXPECT_NEAR(tips[c.shown]->origin[0], gx + c.dx, 1e-3f) << c.what;
    EXPECT_NEAR(tips[c.shown]->origin[1], gy, 1e-3f) << c.what;
  }
  EXPECT_EQ(Text(gui->labelTooltip, "#Name"), "Wooden door");
  EXPECT_EQ(Text(gui->enemyTooltip, "#Name"), rifleman->identity.name.name);

  // Not before the tooltip time, nor while a text field holds the keyboard.
  g_GameInput->hoveredId = 0;
  gui->UpdateHoverTooltip();
  g_GameInput->hoveredId = trooper->GetId();
  gui->realClockMs += g_GUIManager->tooltipTime - 1;
  gui->UpdateHoverTooltip();
  EXPECT_TRUE(gui->troopsTooltip->hidden);
  CaptureKeyboard(true);
  gui->realClockMs += 1000;
  gui->UpdateHoverTooltip();
  EXPECT_TRUE(gui->troopsTooltip->hidden);
  CaptureKeyboard(false);

  // A waypoint its owner has reached stands for the owner; one ahead shows nothing.
  trooper->reachedIndex = wp->action.pathIndex;
  Hover(wp->GetId(), point);
  EXPECT_FALSE(gui->troopsTooltip->hidden);
  EXPECT_EQ(Text(gui->troopsTooltip, "#Name"), trooper->identity.name.name);
  wp->action.flags |= sActionWPData::FLAG_DETACHED;  // not reached, whatever the index
  Hover(wp->GetId(), point);
  for (GUI::Item* t : tips) EXPECT_TRUE(t->hidden);
}

TEST_F(Hud, CountdownLabelsFollowLivingExecutionersAndGoCodeButtonsTheirWaypoints) {
  Plan();
  Human_Client* executioner = HumanAt(kExecutioner);
  ASSERT_NE(executioner, nullptr);
  GUI::Item* parent = gui->countdownTooltip->parent;
  // The map gives him 45 s before he turns on the hostage, not his template's 8.
  EXPECT_EQ(executioner->traits.executionCooldownMs, 45000);
  client->gameTime = 9000;
  gui->UpdateCountdownTooltips();
  ASSERT_NE(gui->countdownTooltip->NextSibling(), nullptr);
  EXPECT_EQ(Text(gui->countdownTooltip->NextSibling(), "#Timer"), "00:36");
  struct Case {
    int32_t endMs, gameTime;
    float health;
    const char* timer;  // null: no label
  };
  const Case cases[] = {{65000, 0, 100, "01:05"}, {8000, 3500, 100, "00:04"}, {8000, 9000, 100, "00:00"},
                        {8000, 0, 0.5f, nullptr},  {0, 0, 100, nullptr}};
  for (const Case& c : cases) {
    executioner->traits.executionCooldownMs = c.endMs;
    executioner->health = c.health;
    client->gameTime = c.gameTime;
    gui->UpdateCountdownTooltips();
    GUI::Item* label = gui->countdownTooltip->NextSibling();
    if (!c.timer) {
      EXPECT_TRUE(!label || label->hidden) << c.endMs << " " << c.health;
      continue;
    }
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->hidden);
    EXPECT_EQ(Text(label, "#Timer"), c.timer) << c.endMs << " at " << c.gameTime;
  }
  // The clone is reused, never multiplied.
  executioner->health = 100;
  for (int i = 0; i < 3; ++i) gui->UpdateCountdownTooltips();
  EXPECT_EQ(parent->children.count, 2);
  // A finished mission shows no count, its stopped "00:00" least of all.
  executioner->traits.executionCooldownMs = 8000;
  client->gameTime = 9000;
  for (const int32_t state : {int32_t(RUNSTATE_OVER), int32_t(RUNSTATE_RUNNING)}) {
    client->runState = state;
    gui->Update(16, 16);
    EXPECT_EQ(!parent->hidden && !gui->countdownTooltip->NextSibling()->hidden, state != RUNSTATE_OVER)
        << state;
  }

  // Go-code buttons show for the codes in use; the lighting gets their bits.
  ActionWP_Client* wp = DoorWaypoint();
  ASSERT_NE(wp, nullptr);
  GUI::Item* codes = gui->hud->FindChild("HUD_GoCodes");
  gui->UpdateGoCodeButtons();
  EXPECT_TRUE(codes->FindChild("HUD_GoCodeA")->hidden);
  wp->action.goCode = sActionWPData::GOCODE_C;
  wp->action.type = ACTIONWP_WAITING_FOR_DETONATION;
  gui->UpdateGoCodeButtons();
  EXPECT_TRUE(codes->FindChild("HUD_GoCodeA")->hidden);
  EXPECT_FALSE(codes->FindChild("HUD_GoCodeC")->hidden);
  EXPECT_EQ(g_ChromaState.goCodes.load(), 1u << 2);
  EXPECT_TRUE(g_ChromaState.pulse.load());
}

// ---------------------------------------------------------------- ring menu

// The ring's buttons: type (the value its click raises), state, tooltip, angle.
struct RingButton {
  int32_t type;  // -1 for a static button
  int32_t state;
  std::string tooltip;
  float angle;
  int32_t callback;
};

int32_t ClickedType(GUI::Item* b) {
  for (GUI::sAction* a : b->events[GUI::EVENT_ON_CLICK].actions)
    if (a->type == GUI::ACTION_TRIGGER_EVENT && a->event == GUI_GAME_WAYPOINT_CLICKED) return a->value;
  return -1;
}

std::vector<RingButton> RingButtons(GUI::Item* menu) {
  std::vector<RingButton> out;
  for (const char* group : {"#menu_parent", "#menu_static_buttons"})
    for (GUI::Item* b = menu->FindChild(group)->FirstChild(); b; b = b->NextSibling()) {
      if (b->hidden) continue;
      const auto* button = static_cast<GUI::Button*>(b);
      const int32_t state = b->acceptInput ? 0 : (button->sprites[0] && button->sprites[0]->texture ==
                                                                            ActionWP_Client::FindSettings(ClickedType(b), nullptr)->disabledTexture
                                                      ? 1
                                                      : 2);
      out.push_back({ClickedType(b), state, b->GetTooltip() ? b->GetTooltip() : "",
                     std::atan2(b->origin[1], b->origin[0]), b->GetCallback().value});
    }
  return out;
}

std::vector<int32_t> Types(const std::vector<RingButton>& buttons) {
  std::vector<int32_t> types;
  for (const RingButton& b : buttons) types.push_back(b.type);
  return types;
}

TEST_F(Hud, TheRingOffersWhatFitsTheTargetAndTheGear) {
  Plan();
  ActionWP_Client* wp = DoorWaypoint();
  ASSERT_NE(wp, nullptr);
  GUI::Item* menu = gui->waypointMenu;
  Human_Client* hostage = HumanAt(kHostage);
  Human_Client* rifleman = HumanAt(kRifleman);
  ASSERT_TRUE(hostage && rifleman);
  EmptyInventory();
  Give(1, "M4 Carbine", true);
  Give(4, "Pistol");
  const int32_t kick = ACTIONWP_DAVE_KICK, open = ACTIONWP_DAVE_OPEN, del = -1;
  struct Case {
    const char* what;
    uint32_t target;
    int32_t type;
    std::vector<int32_t> upper;  // in order, static buttons last
  };
  const Case cases[] = {
      // The drawn path's end stops at the closed door, so it does not lead on
      // through it: the delete button shows.
      {"closed door, kick planned", kFrontDoor, kick, {kick, open, del}},
      {"closed door, nothing planned", kFrontDoor, ACTIONWP_IGNORE, {kick, open}},
      {"no target", 0, ACTIONWP_IGNORE,
       {ACTIONWP_RELOAD_WEAPON, ACTIONWP_SWITCH_WEAPON, ACTIONWP_SPRINT, ACTIONWP_CROUCH_TOGGLE, del}},
      {"jump", 0, ACTIONWP_JUMP_OVER_OBSTACLE, {del}},
      {"window jump", kWindow, ACTIONWP_JUMP_THROUGH_WINDOW, {del}},
      {"window", kWindow, ACTIONWP_IGNORE, {ACTIONWP_WINDOW_CLEAR, del}},
      {"standing suspect", kRifleman, ACTIONWP_IGNORE,
       {ACTIONWP_RELOAD_WEAPON, ACTIONWP_SWITCH_WEAPON, ACTIONWP_SPRINT, ACTIONWP_CROUCH_TOGGLE, del}},
  };
  for (const Case& c : cases) {
    wp->action.targetId = c.target;
    wp->action.type = c.type;
    gui->OpenWaypointMenu(wp);
    ASSERT_FALSE(menu->hidden) << c.what;
    EXPECT_EQ(menu->GetCallback().value, int32_t(wp->GetId())) << c.what;
    EXPECT_EQ(Types(RingButtons(menu)), c.upper) << c.what;
  }

  // Suspects and hostages by their state.
  struct HumanCase {
    const char* what;
    Human_Client* target;
    bool surrendered, arrested, secured;
    std::vector<int32_t> upper;
  };
  const HumanCase humans[] = {
      {"surrendered suspect", rifleman, true, false, false, {ACTIONWP_ARREST}},
      {"arrested suspect", rifleman, true, true, false, {ACTIONWP_TOGGLE_FOLLOW}},
      {"free hostage", hostage, false, false, false, {ACTIONWP_SECURE_HOSTAGE}},
      // The securing greyed first: it says he is secured already.
      {"secured hostage", hostage, false, false, true,
       {ACTIONWP_SECURE_HOSTAGE, ACTIONWP_TOGGLE_FOLLOW, ACTIONWP_EVACUATE_HOSTAGE}},
  };
  for (const HumanCase& h : humans) {
    h.target->surrendered = h.surrendered;
    h.target->arrested = h.arrested;
    h.target->controlled = h.secured;
    wp->action.targetId = h.target->GetId();
    wp->action.type = ACTIONWP_IGNORE;
    gui->OpenWaypointMenu(wp);
    const std::vector<RingButton> buttons = RingButtons(menu);
    EXPECT_EQ(Types(buttons), h.upper) << h.what;
    if (h.secured && !buttons.empty()) {
      EXPECT_EQ(buttons[0].state, 1) << "the securing of a secured hostage is not greyed";
      EXPECT_EQ(buttons[0].tooltip, "Secured already") << "following nobody, he is only said to be secured";
    }
  }

  // n buttons sit one button width apart, centred on pi/2: the door's two at
  // pi/2 -+ step/2, the trooper's five at pi/2 + (i - 2) step.
  const float ring = 0.73f * 96.0f, step = 16.0f / ring;
  const float half = 3.14159265f / 2;
  struct Layout {
    uint32_t target;
    size_t n;
  };
  for (const Layout& l : {Layout{kFrontDoor, 2}, Layout{0, 5}}) {
    wp->action.targetId = l.target;
    wp->action.type = ACTIONWP_IGNORE;
    gui->OpenWaypointMenu(wp);
    std::vector<float> angles;
    for (const RingButton& b : RingButtons(menu)) angles.push_back(b.angle);
    std::sort(angles.begin(), angles.end());
    ASSERT_EQ(angles.size(), l.n);
    for (size_t i = 0; i < l.n; ++i)
      EXPECT_NEAR(angles[i], half + step * (float(i) - float(l.n - 1) / 2), 1e-4f) << l.n << " " << i;
  }
  wp->action.targetId = kFrontDoor;
  gui->OpenWaypointMenu(wp);
  const std::vector<RingButton> door = RingButtons(menu);
  ASSERT_EQ(door.size(), 2u);
  EXPECT_EQ(door[0].tooltip, "Kick the door");
  EXPECT_EQ(door[1].tooltip, "Open the door");
  for (const RingButton& b : door) EXPECT_EQ(b.state, 0);

  // The go-codes in a row: hold first, the waypoint's own code checked.
  wp->action.goCode = sActionWPData::GOCODE_B;
  gui->OpenWaypointMenu(wp);
  GUI::Item* codes = menu->FindChild("#gocodes_parent");
  const float xs[] = {-80, -40, 0, 40, 80};
  const int32_t order[] = {5, 1, 2, 3, 4};
  for (int32_t i = 0; i < 5; ++i) {
    const char name[2] = {char(order[i]), 0};
    auto* box = static_cast<GUI::Checkbox*>(codes->FindChild(name));
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->hidden);
    EXPECT_EQ(box->origin[0], xs[i]) << order[i];
    EXPECT_EQ(box->state, order[i] == 2 ? 1 : 0) << order[i];
  }
  const char six[2] = {6, 0};
  EXPECT_TRUE(codes->FindChild(six)->hidden);
}

TEST_F(Hud, EquipmentButtonsFollowSlotsTargetsAndCharges) {
  Plan();
  ActionWP_Client* wp = DoorWaypoint();
  ASSERT_NE(wp, nullptr);
  GUI::Item* menu = gui->waypointMenu;
  const int32_t ram = ACTIONWP_DYNAMIC_HAMMER, bar = ACTIONWP_CROWBAR, cam = ACTIONWP_SPY_CAMERA;
  const int32_t charge = ACTIONWP_PLANT_EXPLOSIVES;
  struct Case {
    const char* what;
    const char* slot8;
    const char* slot9;
    uint32_t target;
    std::vector<int32_t> lower;
  };
  const Case cases[] = {
      {"ram before crowbar", "Door Ram", "Crowbar", kFrontDoor, {ram}},
      {"crowbar before ram", "Crowbar", "Door Ram", kFrontDoor, {bar, ram}},
      {"crowbar off a door", "Crowbar", "Spy Camera", 0, {cam}},
      {"charge and camera on a door", "Breaching Charge", "Spy Camera", kFrontDoor, {charge, cam}},
  };
  for (const Case& c : cases) {
    EmptyInventory();
    Give(1, "M4 Carbine", true);
    Give(8, c.slot8);
    Give(9, c.slot9);
    wp->action.targetId = c.target;
    wp->action.type = ACTIONWP_IGNORE;
    gui->OpenWaypointMenu(wp);
    std::vector<int32_t> lower;
    for (const RingButton& b : RingButtons(menu))
      if (b.angle < 0.0f) lower.push_back(b.type);
    EXPECT_EQ(lower, c.lower) << c.what;
    // No button lies under a go-code box: a click on the item must not tick a code.
    GUI::Item* actions = menu->FindChild("#menu_parent");
    GUI::Item* codes = menu->FindChild("#gocodes_parent");
    for (GUI::Item* b = actions->FirstChild(); b; b = b->NextSibling()) {
      if (b->hidden) continue;
      for (GUI::Item* box = codes->FirstChild(); box; box = box->NextSibling()) {
        if (box->hidden) continue;
        const float dx = std::fabs(actions->origin[0] + b->origin[0] - codes->origin[0] - box->origin[0]);
        const float dy = std::fabs(actions->origin[1] + b->origin[1] - codes->origin[1] - box->origin[1]);
        EXPECT_FALSE(2.0f * dx < float(b->sizeX + box->sizeX) && 2.0f * dy < float(b->sizeY + box->sizeY))
            << c.what << ": button " << ClickedType(b) << " under go-code " << (box->name.text ? int(box->name.text[0]) : -1);
        EXPECT_GT(b->sizeX, 0);
        EXPECT_GT(box->sizeX, 0);
      }
    }
  }
  // Each equipment button carries its slot; the charge shows its count.
  for (const RingButton& b : RingButtons(menu))
    if (b.type == charge) EXPECT_EQ(b.callback, 8);
  GUI::Item* first = menu->FindChild("#menu_parent")->FirstChild();
  while (first && ClickedType(first) != charge) first = first->NextSibling();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Text(first, "#quantity"), "2/2");
  EXPECT_TRUE(Shown(first, "#hover_eqp"));

  // A charge placed at the door: only the detonation above, no second charge below.
  Entity_Client* placed =
      ExplosiveCharge_Client::Create(g_ObjectLibrary->FindEntity(Utils::HashName("Breaching Charge Body")), true);
  ASSERT_NE(placed, nullptr);
  placed->SetPositionRotation(Get(kFrontDoor)->GetPosition(), Quaternion());
  placed->SetId(4000);  // a charge of the server's: only those are found
  gui->OpenWaypointMenu(wp);
  std::vector<RingButton> withCharge = RingButtons(menu);
  std::vector<int32_t> upper;
  for (const RingButton& b : withCharge)
    if (b.angle > 0.0f) upper.push_back(b.type);
    else if (b.type == charge) EXPECT_NE(b.state, 0);
  EXPECT_EQ(upper, std::vector<int32_t>{ACTIONWP_WAITING_FOR_DETONATION});
  delete placed;
}

TEST_F(Hud, RingClicksReachTheServersWaypoint) {
  Plan();
  ActionWP_Client* wp = DoorWaypoint();
  ASSERT_NE(wp, nullptr);
  const uint32_t id = wp->GetId();
  wp->action.type = ACTIONWP_IGNORE;
  gui->OpenWaypointMenu(wp);
  GUI::Item* open = nullptr;
  for (GUI::Item* b = gui->waypointMenu->FindChild("#menu_parent")->FirstChild(); b; b = b->NextSibling())
    if (ClickedType(b) == ACTIONWP_DAVE_OPEN) open = b;
  ASSERT_NE(open, nullptr);
  open->FireEvent(GUI::EVENT_ON_CLICK, 0, 0);
  Steps(8);
  ASSERT_EQ(ServerTrooper()->planWaypoints.Count(), 1);
  EXPECT_EQ(ServerTrooper()->planWaypoints[0]->data.type, ACTIONWP_DAVE_OPEN);
  EXPECT_TRUE(gui->waypointMenu->hidden);  // the click also closes the ring

  // The go-code box of C sets the waypoint's code.
  wp = ActionWP_Client::FromId(int32_t(id));
  ASSERT_NE(wp, nullptr);
  gui->OpenWaypointMenu(wp);
  const char c[2] = {3, 0};
  auto* box = static_cast<GUI::Checkbox*>(gui->waypointMenu->FindChild("#gocodes_parent")->FindChild(c));
  box->Current()->FireEvent(GUI::EVENT_ON_CLICK, 0, 0);
  Steps(8);
  EXPECT_EQ(ServerTrooper()->planWaypoints[0]->data.goCode, sActionWPData::GOCODE_C);

  // Closing the ring on a waypoint without action and go-code removes it.
  wp = ActionWP_Client::FromId(int32_t(id));
  ASSERT_NE(wp, nullptr);
  wp->SetGoCode(0);
  wp->SetAction(ACTIONWP_IGNORE, 0);
  Steps(8);
  gui->OpenWaypointMenu(wp);
  GUI::sAction close;
  close.sender = gui->waypointMenu;
  g_EventSystem.TriggerEvent(GUI_GAME_WAYPOINT_CLOSE, close.Parameters());
  Steps(8);
  EXPECT_EQ(ServerTrooper()->planWaypoints.Count(), 0);
  EXPECT_TRUE(gui->waypointMenu->hidden);
}
}  // namespace

namespace {
// Wrong templates make nothing; an item the icon library lacks shows no icon.
TEST_F(Hud, WrongTemplatesAndUnknownIconsMakeNothing) {
  Plan();
  GUI::StaticText text;
  GUI::Button button;
  const sActionWPSettings* entry = ActionWP_Client::GetSettings(0);
  EXPECT_EQ(gui->CreateActionButton(&text, entry, 0), nullptr);
  EXPECT_EQ(gui->CreateGoCodeCheckbox(&button, 1), nullptr);
  GUI::Item* menu = gui->waypointMenu;
  GUI::Item* codes = menu->FindChild("#gocodes_parent");
  EXPECT_EQ(gui->CreateGoCodeCheckbox(codes->FindChild("#gocode_template"), 7), nullptr);

  GUI::Item emptyLibrary;
  EmptyInventory();
  Give(1, "M4 Carbine", true, 30);
  Give(9, "Smoke Grenade");
  GameGUI::sInventoryView entries[GameGUI::kInventoryEntries];
  GameGUI::GetInventoryView(trooper, entries);
  GUI::Item* tip = gui->enemyTooltip;
  GameGUI::FillEquipmentInfo(tip, entries, 1, &emptyLibrary, false, true);
  GUI::Item* pouch = tip->FindChild("#InvWithoutWeap")->FindChild("UtilityPouch2");
  ASSERT_NE(pouch, nullptr);
  EXPECT_EQ(pouch->children.count, 0);
  // An unknown item in a slot: hidden, no crash.
  Equipment_Template unknown;
  unknown.name.Set("Not In The Catalogue", true);
  entries[9].equipment = &unknown;
  GameGUI::FillEquipmentInfo(tip, entries, 1, gui->equipmentItemsTooltip, false, true);
  EXPECT_EQ(pouch->children.count, 0);
  EXPECT_EQ(Text(tip, "#EqpInfo"), "M4 carbine");  // names only
}
}  // namespace

// ---------------------------------------------------------------- attack info

TEST_F(Hud, AttackInfoReadsTheWeaponInHandWithItsDefaultsAndPlacesThePanelOverThePoint) {
  Plan();
  ASSERT_NE(gui->attackInfo, nullptr);
  EmptyInventory();
  // The M4 from the secondary slot, no scope or rounds fitted: the first of its lists.
  Give(4, "M4 Carbine", true);
  const Vector3 point = trooper->GetPosition() + Vector3(0.0f, 0.0f, 2.0f);
  const float direction[3] = {1.0f, 0.0f, 0.0f};
  const float at[3] = {point.x, point.y, point.z};
  float axis[3] = {9.0f, 9.0f, 9.0f}, half = -1.0f;
  ASSERT_TRUE(gui->UpdateAttackInfo(trooper, at, direction, 20.0f, axis, &half));
  GUI::Item* panel = gui->attackInfo;
  EXPECT_FALSE(panel->hidden);
  float gx = 0.0f, gy = 0.0f;
  ASSERT_TRUE(gui->WorldToGUI(point, gx, gy));
  EXPECT_FLOAT_EQ(panel->origin[0], gx);
  EXPECT_FLOAT_EQ(panel->origin[1], gy);
  // At 20 m the aimed shot (8 to 25 m, aim 400 to 800). The rifle's own
  // accuracy runs 90 to 55 over 5 to 60 m (80.45 at 20 m); the aimed shot
  // adds 10 and the red dot 8.
  EXPECT_EQ(Text(panel, "weapon"), "weapon = M4 carbine");
  EXPECT_EQ(Text(panel, "ammo"), "ammo = 5.56 mm FMJ");
  EXPECT_EQ(Text(panel, "scope"), "scope = Red-dot sight");
  EXPECT_EQ(Text(panel, "attacktype"), "attack type = Aimed Shot");
  EXPECT_EQ(Text(panel, "accuracy"), "accuracy = 98% (base 80, mod 18)");
  EXPECT_EQ(Text(panel, "damage"), "damage = 33.0 (base 33.0, mod 0.0)");
  EXPECT_EQ(Text(panel, "ap"), "ap = 2");
  EXPECT_EQ(Text(panel, "aimTime"), "aim time = 720");
  EXPECT_EQ(Text(panel, "rps"), "rps = 12.0 ");
  EXPECT_EQ(Text(panel, "changeInTime"), "changeInTime = 700 (base 600, mod 100)");
  EXPECT_EQ(Text(panel, "reloadTime"), "reloadTime = 2200 (base 2200, mod 0)");
  EXPECT_EQ(Text(panel, "crit").rfind("crit = ", 0), 0u);
  EXPECT_EQ(Text(panel, "readyTime").rfind("readyTime = ", 0), 0u);
  // The spread across the shot: 100 / max(accuracy, 10) times 0.705 of the larger extent.
  const Vector3 extent = trooper->localBoundsMax - trooper->localBoundsMin;
  const float size = 0.705f * std::max(extent.x, extent.z);
  const float accuracy = 90.0f - 35.0f * 15.0f / 55.0f + 18.0f;
  EXPECT_NEAR(half, 100.0f / accuracy * size, 1e-4f);
  EXPECT_NEAR(std::fabs(axis[2]), 1.0f, 1e-6f);
  EXPECT_NEAR(axis[0], 0.0f, 1e-6f);

  // Without an accuracy of its own the rifle spreads at the widest, as 10.
  auto* m4 = g_ObjectLibrary->GetEquipment("M4 Carbine");
  ASSERT_NE(m4, nullptr);
  std::vector<std::pair<int32_t, uint32_t>> hidden;  // entry, hash
  for (int32_t i = 0; i < m4->params.Count(); ++i) {
    if (std::string(m4->params[i].name).rfind("accuracy", 0) != 0) continue;
    hidden.emplace_back(i, m4->params[i].hash);
    m4->params[i].hash = 0;  // no name hashes to 0: not found
  }
  ASSERT_EQ(hidden.size(), 4u);
  ASSERT_TRUE(gui->UpdateAttackInfo(trooper, at, direction, 20.0f, axis, &half));
  EXPECT_EQ(Text(panel, "accuracy"), "accuracy = 18% (base 0, mod 18)");
  EXPECT_NEAR(half, 100.0f / 18.0f * size, 1e-4f);
  EXPECT_EQ(Text(panel, "damage"), "damage = 33.0 (base 33.0, mod 0.0)");
  for (const auto& h : hidden) m4->params[h.first].hash = h.second;

  // An override of the attack type's rate, shown with its mark.
  auto* aimed = g_ObjectLibrary->GetFirearmAttackType(Utils::HashString("Aimed Shot"));
  ASSERT_NE(aimed, nullptr);
  aimed->Add("roundsPerSecondOverride", 3.0f);
  ASSERT_TRUE(gui->UpdateAttackInfo(trooper, at, direction, 20.0f, axis, &half));
  EXPECT_EQ(Text(panel, "rps"), "rps = 3.0 (overriden)");

  // No usable firearm in hand: false, nothing written, the panel untouched.
  struct Case {
    const char* what;
    int32_t slot;
    const char* item;
  } const kCases[] = {
      {"a pistol lists no scope", 4, "Pistol"},
      {"a rifle outside the weapon slots", 7, "M4 Carbine"},
      {"a grenade", 8, "Frag Grenade"},
      {"an empty hand", 1, nullptr},
  };
  for (const Case& c : kCases) {
    EmptyInventory();
    Give(c.slot, c.item, true);
    float untouched[3] = {5.0f, 5.0f, 5.0f}, length = -3.0f;
    EXPECT_FALSE(gui->UpdateAttackInfo(trooper, at, direction, 20.0f, untouched, &length)) << c.what;
    EXPECT_EQ(length, -3.0f) << c.what;
    EXPECT_EQ(untouched[0], 5.0f) << c.what;
    EXPECT_EQ(Text(panel, "rps"), "rps = 3.0 (overriden)") << c.what;
  }
}
