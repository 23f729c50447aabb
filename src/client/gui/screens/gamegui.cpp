/*
 * Runs the game's screens and HUD on top of the GUI manager's item tree. Init() loads the tree,
 * keeps pointers to the items it needs and subscribes to the GUI events. Update() picks the panels
 * to show from the client's state and flags, refreshes them and lays the tree out last. OnEvent()
 * turns button events into changes of the screens or into game calls, many of them through the
 * function table s_Calls. An item missing from the GUI files leaves a null pointer, so the code
 * tests these before use.
 */
#include "client/gui/screens/gamegui.h"
#include "client/gui/gui_events.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/entities/actionwp_client.h"
#include "client/entities/human_client.h"
#include "client/entities/rescuezone_client.h"
#include "client/entities/sniperposition_client.h"
#include "client/clientsound.h"
#include "client/game_client.h"
#include "client/gui/gui_controls.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui_internal.h"
#include "client/roster.h"
#include "client/saves.h"
#include "client/editor/editor.h"
#include "client/gameinput.h"
#include "services/chroma.h"
#include "core/globals.h"
#include "platform/inputqueue.h"
#include "core/log.h"
#include "core/options.h"
#include "core/os.h"
#include "core/random.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/map/map.h"

GameGUI* g_GameGUI = nullptr;

using GUI::Item;

// ---------------------------------------------------------------- small helpers

namespace {
// Indexed by slot number, 1 to 12; entry 0 stands for no slot. The order also decides which slot
// InventorySlot_FromName() finds first.
const char* const kInventorySlotNames[13] = {
    "INVALID_INVENTORY_ENUM", "PrimaryWeapon", "PrimaryWeaponScope", "PrimaryWeaponAmmo", "SecondaryWeapon",
    "SecondaryWeaponScope",   "SecondaryWeaponAmmo", "Armor", "UtilityPouch1", "UtilityPouch2",
    "SupportGear1",           "SupportGear2", "SupportGear3"};

// Searches the tree on each call and gives null while there is no manager, so it suits items whose
// pointer Init() does not keep.
Item* FindUnderRoot(const char* name) { return g_GUIManager ? g_GUIManager->FindItem(name) : nullptr; }

using gamegui::LinkAsFirstChild;
using gamegui::SetShown;

GUI::StaticText* AsText(Item* item) {
  // The type is tested before the cast: an item of the right name but another kind gives null.
  return item && item->GetType() == GUI::TYPE_STATIC_TEXT ? static_cast<GUI::StaticText*>(item) : nullptr;
}

// Indexed by scenario type, as are the two condition tables below; the three must keep the same
// order.
const char* const kScenarioTypeTexts[8] = {"None",
                                           "@scenario_type_clear",
                                           "@scenario_type_hostage",
                                           "@scenario_type_bomb",
                                           "@scenario_type_abduction",
                                           "@scenario_type_execution",
                                           "@scenario_type_vip_escort",
                                           "@scenario_type_vip_extract"};
const char* const kScenarioConditionTexts[8] = {"None",
                                                "@scenario_conditions_clear",
                                                "@scenario_conditions_hostage",
                                                "@scenario_conditions_bomb",
                                                "@scenario_conditions_abduction",
                                                "@scenario_conditions_execution",
                                                "@scenario_conditions_vip_escort",
                                                "@scenario_conditions_vip_extract"};
// On a map without a rescue zone for hostages and VIPs the heading names no
// zone: what wins there is the rest of its type's conditions.
const char* const kScenarioConditionTextsNoZone[8] = {"None",
                                                      "@scenario_conditions_clear",
                                                      "@scenario_conditions_clear",
                                                      "@scenario_conditions_bomb",
                                                      "@scenario_conditions_abduction_no_zone",
                                                      "@scenario_conditions_execution",
                                                      "@scenario_conditions_clear",
                                                      "@scenario_conditions_clear"};

// A rescue zone on the map that takes hostages and VIPs (not the civilians' own).
bool MapHasRescueZone() {
  for (const RescueZone_Client* z = LinkedList<RescueZone_Client>::ClassList().FirstOwner(); z;
       z = z->listNode.NextOwner()) {
    const auto* t = dynamic_cast<const RescueZone_Template*>(z->entityTemplate);
    if (t && !t->civilian) return true;
  }
  return false;
}

// Events that read the sender, the cursor or the user value: nothing
// without a parameter block.
bool NeedsParameters(uint32_t id) {
  // An event not listed here still runs without a block, with a null sender and a value of 0.
  switch (id) {
    case GUI_GAME_MESSAGEBOX_YES:
    case GUI_GAME_MISSIONSELECT_PAGE_OPENED:
    case GUI_GAME_MISSIONSELECT_PAGE_CLOSED:
    case GUI_GAME_MISSIONSELECT_BUNDLE:
    case GUI_GAME_MISSIONSELECT_CHOSE_MISSION:
    case GUI_GAME_WAYPOINT_CLICKED:
    case GUI_GAME_WAYPOINT_SPYCAMERA_MOVED:
    case GUI_GAME_WAYPOINT_GOCODE_CHECKED:
    case GUI_GAME_DEPLOY_CURSOR_DOWN_SLOT:
    case GUI_GAME_DEPLOY_ON_CUSTOMIZE_SLOT:
    case GUI_GAME_DEPLOY_SLOT_HOVER:
    case GUI_GAME_DEPLOY_SLOT_HOVER_END:
    case GUI_GAME_CUSTOMIZE_ITEM_TRY_EQUIP:
    case GUI_GAME_CUSTOMIZE_ITEM_SHOW_DETAILS:
    case GUI_GAME_CUSTOMIZE_INVENTORY_SELECT:
    case GUI_GAME_CUSTOMIZE_HOVER_LIST_ITEM:
    case GUI_GAME_CUSTOMIZE_HOVER_LIST_ITEM_END:
    case GUI_GAME_CUSTOMIZE_UNLOCKITEM_YES: return true;
    default: return false;
  }
}

// ---- the default calls into the game
void CallSendPause(bool flag) {
  if (g_GameClient) g_GameClient->Net_SendPause(flag);
}
void CallSendResume(bool flag) {
  if (g_GameClient) g_GameClient->Net_SendResume(flag);
}
void CallSetClientFlag(uint32_t flag) {
  // Adds the bit and leaves the other flags as they are.
  if (g_GameClient) g_GameClient->flags |= flag;
}
void CallQuit() { g_QuitRequested = true; }
void CallRestartApplication() { g_RestartRequested = true; }
void CallGoCode(int32_t code) {
  if (g_GameClient) g_GameClient->GoCode(code);
}
void CallFireSniper() {
  if (g_GameClient) g_GameClient->FireSniper();
}
void CallTogglePause() {
  if (g_GameClient) g_GameClient->TogglePause();
}
void CallDisconnect() {
  if (g_GameClient) g_GameClient->Net_Disconnect();
}
void CallWheelZoom() {
  if (g_GameInput) g_GameInput->ApplyWheelZoom(g_GameClient ? g_GameClient->frameTime : 0);
}
void CallPlaySound(const char* name) { Client_PlaySound(name); }
}  // namespace

GUI::StaticText* gamegui::TextChild(Item* parent, const char* name) {
  // A null parent, a missing child and a child of another kind all give null, so a caller needs
  // just one test.
  Item* item = parent ? parent->FindChild(name) : nullptr;
  return item && item->GetType() == GUI::TYPE_STATIC_TEXT ? static_cast<GUI::StaticText*>(item) : nullptr;
}

GUI::StaticImage* gamegui::ImageChild(Item* parent, const char* name) {
  Item* item = parent ? parent->FindChild(name) : nullptr;
  return item && item->GetType() == GUI::TYPE_STATIC_IMAGE ? static_cast<GUI::StaticImage*>(item) : nullptr;
}

// Moves the item to the front of the parent's children, where it is drawn before, and so behind,
// its siblings. The parent must not lie inside the item, or the tree would close into a loop.
void gamegui::LinkAsFirstChild(Item* item, Item* parent) {
  if (!item || !parent) return;
  // Taken off its old list first, while the node's links still describe that list.
  item->node.Unlink();
  LinkedList<Item>::sHead& list = parent->children;
  LinkedList<Item>& n = item->node;
  n.head = &list;
  n.prev = nullptr;
  n.next = list.first;
  // In an empty list the new node is the last one as well as the first.
  if (list.first)
    list.first->prev = &n;
  else
    list.last = &n;
  list.first = &n;
  ++list.count;
  item->parent = parent;
}

GameGUI::sGameCalls GameGUI::DefaultCalls() {
  // Filled by position, so the order must follow the members of sGameCalls. Pause and resume share
  // one signature: swapping them would still compile.
  return {CallSendPause, CallSendResume, CallSetClientFlag, CallQuit,       CallRestartApplication,
          CallGoCode,    CallFireSniper, CallTogglePause,   CallDisconnect, CallWheelZoom,
          CallPlaySound};
}
GameGUI::sGameCalls GameGUI::s_Calls = GameGUI::DefaultCalls();

const char* InventorySlot_ToString(int32_t slot) {
  return slot >= 1 && slot <= 12 ? kInventorySlotNames[slot] : kInventorySlotNames[0];
}

int32_t InventorySlot_FromName(const char* text) {
  // An empty text is contained in any name, so it ends here as 0.
  if (!text || std::strstr(kInventorySlotNames[0], text)) return 0;
  // The text may be just a part of a name, and the lowest slot containing it wins: "PrimaryWeapon"
  // gives 1 although names 2 and 3 contain it too, and "Ammo" gives 3.
  for (int32_t slot = 1; slot <= 12; ++slot)
    if (std::strstr(kInventorySlotNames[slot], text)) return slot;
  return 0;
}

ActionWP_Client* ActionWP_Client::Cast(Entity_Client* entity) {
  return entity && entity->GetEntityType() == s_EntityType ? static_cast<ActionWP_Client*>(entity) : nullptr;
}

ActionWP_Client* ActionWP_Client::FromId(int32_t id) {
  // Ids count from 1, so a menu whose callback value is 0 has no waypoint.
  if (!g_GameClient || id <= 0) return nullptr;
  return Cast(static_cast<Entity_Client*>(g_GameClient->GetEntity(uint32_t(id))));
}

const char* GameGUI_ScenarioTypeText(int32_t type) {
  return kScenarioTypeTexts[type >= 0 && type < 8 ? type : 0];
}

// Tells whether a format taken from data asks for exactly the listed conversions, in order; printf
// would otherwise read arguments that were not passed. For "dd", "%d / %d" passes, while "%d", "%d
// %s" and "%d %d %d" fail.
bool GameGUI_FormatMatches(const char* format, const char* conversions) {
  if (!format || !conversions) return false;
  const char* want = conversions;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    // "%%" prints a percent sign and takes no argument.
    if (*p == '%') continue;
    // Flags, width and precision are fine; lengths and '*' are not, nor a
    // width or precision wider than a line of text (formatting millions of
    // pads would stall the frame for seconds).
    while (*p && std::strchr("-+ #0", *p)) ++p;
    // The first turn reads the width, the second the precision, which is there only after a ".".
    for (int field = 0; field < 2; ++field) {
      if (field == 1) {
        if (*p != '.') break;
        ++p;
      }
      int32_t digits = 0, value = 0;
      for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
        // A fifth digit refuses the format, so the value stays at 9999 or less and cannot
        // overflow.
        if (digits >= 4) return false;
        value = value * 10 + (*p - '0');
      }
      if (value > kGameGUIMaxFormatWidth) return false;
    }
    // A length such as the "l" of "%ld", or a "*", is compared as if it were the conversion and
    // fails. A surplus conversion meets the end of the wanted list and fails too. A "%" at the
    // very end stops here, before the loop could step past the terminator.
    if (!*p || *p != *want) return false;
    ++want;
  }
  // Conversions still wanted mean that the format has too few.
  return *want == 0;
}

// ---------------------------------------------------------------- the object

GameGUI::~GameGUI() {
  // Before anything is freed, so the event system does not keep a pointer to a dying consumer.
  g_EventSystem.RemoveConsumer(this);
  // The slots' items go with the GUI tree, but for map slots taken out of it
  // while the customisation screen is open.
  for (sDeploySlot* s : deploySlots) {
    // A null head means the item is in no list, so deleting the tree would not reach it. The test
    // reads the item, which is why the manager is deleted only after this loop.
    if (s->isMapSlot && s->item && !s->item->node.head) delete s->item;
    delete s;
  }
  deploySlots.Clear();
  delete g_GUIManager;
  g_GUIManager = nullptr;
}

int32_t GameGUI::Init() {
  if (!g_GUIManager) g_GUIManager = new GUIManager;
  // Must come first: it builds the tree the pointers below are taken from. On an error the caller
  // gets the code and none of the setup below is done.
  const int32_t error = g_GUIManager->Load();
  if (error) return error;
  Item* root = g_GUIManager->root;
  const auto find = [root](const char* name) { return root->FindChildByHash(Utils::HashName(name)); };
  waypointMenu = find("#waypoint_menu");
  hud = find("HUD");
  hudDeploy = find("HUD_Deploy");
  deployScreen = find("Deploy_Screen");
  scenarioPanel = find("#Scenario");
  customizationScreen = find("Customization_Screen");
  attackInfo = find("AttackInfo");
  troopsTooltip = find("HUD_Troops_Tooltip");
  enemyTooltip = find("HUD_Enemy_Tooltip");
  humanTooltip = find("HUD_Human_Tooltip");
  labelTooltip = find("HUD_Label_Tooltip");
  countdownTooltip = find("#HUD_Countdown_Tooltip");
  equipmentItemsTooltip = find("HUD_Tooltip_EquipmentItems");
  // The countdowns are labels of the world: under every card, ring and
  // screen of the GUI (they stood over the hover cards and the ring's go-codes).
  if (countdownTooltip && countdownTooltip->parent && countdownTooltip->parent->parent == root)
    LinkAsFirstChild(countdownTooltip->parent, root);
  // Drawn first, behind every screen, whatever file it came from.
  menuBackground = find("Menu_Background");
  // Each call puts its item at the very front, so this one has to follow the move of the countdown
  // labels to end up behind them.
  if (menuBackground) LinkAsFirstChild(menuBackground, root);
  // A ring icon's tooltip keeps off the ring's rows.
  g_GUIManager->tooltipClearOf = waypointMenu;
  // The ring's delete buttons are grey circles: like every grey icon of the
  // ring they say at once what they do.
  if (Item* statics = waypointMenu ? waypointMenu->FindChild("#menu_static_buttons") : nullptr)
    for (Item* b = statics->FirstChild(); b; b = b->NextSibling()) b->tooltipAtOnce = true;

  // The customisation screen opens inside the deploy screen.
  if (customizationScreen && deployScreen && !customizationScreen->IsAncestorOf(deployScreen))
    LinkAsFirstChild(customizationScreen, deployScreen);

  // Loading the GUI dropped every subscription.
  g_EventSystem.RegisterConsumer(this, GUI_GAME_TOGGLE_EDITOR_MODE);
  // Relies on the game's events being numbered from 1 up to GUI_GAME_COOP_CONTINUE. An event
  // outside that range needs its own registration, like the editor toggle above.
  for (uint32_t e = 1; e <= GUI_GAME_COOP_CONTINUE; ++e) g_EventSystem.RegisterConsumer(this, e);

  BuildMissionSelect();
  ChooseRandomCoopMap();

  Item* parent = waypointMenu ? waypointMenu->FindChild("#gocodes_parent") : nullptr;
  Item* templ = parent ? parent->FindChild("#gocode_template") : nullptr;
  if (templ) {
    for (int32_t i = 1; i <= kNumGoCodeCheckboxes; ++i) {
      Item* box = CreateGoCodeCheckbox(templ, i);
      if (!box) continue;
      box->node.LinkAtEnd(&parent->children);
      // Linking the node only enters it in the list; the parent pointer has to be set by hand.
      box->parent = parent;
    }
  }
  return 0;
}

void GameGUI::ChooseRandomCoopMap() {
  // Stays the choice whenever one of the returns below is taken.
  coopMapIndex = 0;
  const GameClient* client = g_GameClient;
  if (!client || client->bundleList.IsEmpty() || client->mapList.IsEmpty()) return;
  // A first bundle of the player's own maps is left out. With three bundles the choice is then 1
  // or 2; with that bundle alone both limits are 1, which the test below catches.
  const int32_t lo = client->bundleList[0].userMaps ? 1 : 0;
  const int32_t hi = client->bundleList.Count() - 1 > lo ? client->bundleList.Count() - 1 : lo;
  const int32_t b = Random_IntInRange(lo, hi);
  if (b >= client->bundleList.Count()) return;  // only the player's own maps
  const sMapBundle& bundle = client->bundleList[b];
  // The end is exclusive: first 4 and end 7 offer maps 4, 5 and 6, and equal values mean an empty
  // bundle.
  if (bundle.end <= bundle.first) return;
  const int32_t index = Random_IntInRange(bundle.first, bundle.end - 1);
  if (index >= 0 && index < client->mapList.Count()) coopMapIndex = index;
}

// ---------------------------------------------------------------- lighting

void GameGUI::SetLightingScene(int32_t scene) {
  g_ChromaState.SetColorState(scene);
  // Update() uses 0 and 1 for covered and deploying screens. The scenes 2 and 3 of
  // UpdatePlayingHud() keep the go-codes, the flash and the outcome as they are.
  if (scene != 0 && scene != 1) return;
  // Outside a running mission nothing transient stays lit.
  g_ChromaState.goCodes = 0;
  g_ChromaState.pulse = false;
  {
    // The two flash values change together under their lock, so another thread that takes it never
    // sees half of the reset.
    std::lock_guard<std::mutex> lock(g_ChromaState.flashLock);
    g_ChromaState.flashTime = 0;
    g_ChromaState.flashCenter = 0;
  }
  g_ChromaState.outcome = -1;
}

int32_t GameGUI::GetLightingScene() const { return g_ChromaState.colorState; }

// ---------------------------------------------------------------- frame

void GameGUI::Update(int32_t ms, int32_t realMs) {
  GUIManager* gui = g_GUIManager;
  if (!gui || !gui->root) return;
  GameClient* client = g_GameClient;
  // A negative realMs means that no real time was given; the game's step then stands in, never
  // below 0.
  const int32_t passedMs = realMs >= 0 ? realMs : (ms > 0 ? ms : 0);
  // Added as unsigned numbers, because a signed clock running past its maximum would be undefined
  // behaviour.
  realClockMs = int32_t(uint32_t(realClockMs) + uint32_t(passedMs));

  // The waypoint menu follows its waypoint.
  if (waypointMenu && !waypointMenu->hidden) {
    // The menu's callback value holds the waypoint's id. It is looked up anew each frame, so a
    // waypoint that has gone closes its menu.
    const Entity_Common* wp = client ? client->GetEntity(uint32_t(waypointMenu->GetCallback().value)) : nullptr;
    if (!wp) {
      waypointMenu->Hide();
    } else {
      const Vector3& p = wp->GetPosition();
      // Uses the waypoint's ground position at a fixed height of 1. The menu is pushed back onto
      // the screen only after it has its new origin.
      WorldToGUI(Vector3(p.x, 1.0f, p.z), waypointMenu->origin[0], waypointMenu->origin[1]);
      gamegui::KeepOnScreen(waypointMenu);
    }
  }
  // The hover tooltip.
  UpdateHoverTooltip();
  // One bit for each player: index 2 gives the mask 4.
  const uint32_t playerBit = client ? 1u << client->connection.ownPlayerIndex : 0;
  const bool deploying = client && client->IsPlayerDeploying(playerBit);
  const int32_t runState = client ? client->runState : RUNSTATE_WAITING;

  // The end screen opens a while after the mission ends, or at once on Esc
  // or a later click. The while is real time: on a slow machine the game's
  // step is a tenth of it.
  if (runState == RUNSTATE_OVER) {
    const int32_t before = endscreenTimerMs;
    const int32_t passed = realMs >= 0 ? realMs : ms;
    // It rests at the delay once there: no frame, however long, wraps it.
    endscreenTimerMs = passed < kEndscreenDelayMs - before ? before + passed : kEndscreenDelayMs;
    // True in just the one frame that reaches the delay, so the screen opens by itself once. If
    // the keyboard is captured in that frame, it takes Esc or a click later.
    const bool crossed = before < kEndscreenDelayMs && endscreenTimerMs >= kEndscreenDelayMs;
    const bool esc = g_InputState.keyDown[kKeyEscape];
    const bool click = endscreenTimerMs >= kEndscreenDelayMs && (g_InputState.buttonsPressed & kLeftButton);
    if ((crossed || esc || click) && !IsKeyboardCaptured()) {
      endscreenTimerMs = kEndscreenDelayMs;
      OpenEndscreen();
    }
  } else {
    // Starts the wait afresh for the next mission that ends.
    endscreenTimerMs = 0;
  }

  // Nothing of the game's panels over a captured keyboard or the editor (nor
  // while it opens).
  const bool editor = g_Editor || (client && (client->flags & GAMECLIENT_EDITOR_LOADING));
  if (IsKeyboardCaptured() || editor) {
    SetShown(hud, false);
    SetShown(hudDeploy, false);
    if (countdownTooltip) SetShown(countdownTooltip->parent, false);
    SetShown(scenarioPanel, false);
    // The deploy screen can itself be the modal item that captures the keyboard; then it has to
    // stay up.
    if (deployScreen && gui->GetTopModalItem() != deployScreen) deployScreen->Hide();
    // A finished mission keeps the lighting it has.
    if (runState != RUNSTATE_OVER) SetLightingScene(0);
  } else {
    // Has to run before the deploy screen is shown below: it fills the scenario texts only while
    // that screen is still hidden, which is the first frame of deploying.
    UpdateScenarioPanel(deploying);
    SetShown(scenarioPanel, deploying);
    SetShown(hudDeploy, deploying);
    SetShown(deployScreen, deploying);
    SetShown(hud, runState == RUNSTATE_RUNNING && !deploying);
    if (deploying) {
      UpdateDeploySlots();
      SetLightingScene(1);
    } else {
      UpdatePlayingHud(deploying);
    }
    // A finished mission's count (often a stopped "00:00") would stand over
    // the end screen: the labels go with the HUD.
    const bool counting = runState != RUNSTATE_OVER;
    if (countdownTooltip) SetShown(countdownTooltip->parent, counting);
    // Not run once the mission is over, as the labels are hidden then.
    if (counting) UpdateCountdownTooltips();
  }

  UpdateMenuBackground(realMs >= 0 ? realMs : ms);
  UpdateMissionPageArrows();

  // Hover time, in real time: a still pointer's tooltip comes after its delay however slow the frames.
  if (gui->hovered)
    gui->hoverTime = passedMs < INT32_MAX - gui->hoverTime ? gui->hoverTime + passedMs : INT32_MAX;
  // Layout last.
  gui->root->UpdateLayout(ms);
}

void GameGUI::UpdateMenuBackground(int32_t realMs) {
  if (!menuBackground) return;
  const GameClient* client = g_GameClient;
  const bool menus = client && client->GetState() == GAMECLIENT_STATE_MENUS &&
                     !(client->flags & GAMECLIENT_MODEL_VIEWER);
  const Item* endscreen = FindUnderRoot("Menu_Endscreen");
  // Shown behind the menus, but not behind the model viewer, and also behind the end screen while
  // a map is still loaded.
  SetShown(menuBackground, menus || (endscreen && !endscreen->hidden));
  // The sway's clock stands still while the picture is hidden, so it goes on from where it was.
  if (menuBackground->hidden) return;
  // Two slow sways of different periods, so the view wanders rather than
  // swings; the picture (1920 x 1080 units) covers a 4:3 window and a 21:9 one as it moves.
  constexpr int32_t kCycleMs = 90000 * 67;
  constexpr float kTwoPi = 6.2831853f;
  // A frame of a second or more counts as none, so the picture does not jump after a stall.
  const int32_t step = realMs > 0 && realMs < 1000 ? realMs : 0;
  // The cycle is 6030 s, which is 67 sways of 90 s and 90 sways of 67 s. Both are back at their
  // start when the time wraps, so no jump shows.
  menuBackgroundMs = (menuBackgroundMs + step) % kCycleMs;
  const float t = float(menuBackgroundMs) / 1000.0f;
  // Up to 60 units to either side: at 22.5 s, a quarter of the period, the offset is the full 60.
  menuBackground->origin[0] = 60.0f * std::sin(kTwoPi * t / 90.0f);
  menuBackground->origin[1] = 30.0f * std::sin(kTwoPi * t / 67.0f);
}

void GameGUI::UpdateScenarioPanel(bool deploying) {
  if (!deploying || !scenarioPanel) return;
  const GameClient* client = g_GameClient;
  // Type, conditions and briefing are written once, in the frame before the screen appears. The
  // trooper count further down is renewed each frame.
  if (deployScreen && deployScreen->hidden) {
    int32_t type = client && client->map ? client->map->scenario.type : 0;
    // A type outside the tables is shown as "None".
    if (type < 0 || type > 7) type = 0;
    if (GUI::StaticText* t = AsText(scenarioPanel->FindChild("#scenario_type"))) t->SetText(kScenarioTypeTexts[type]);
    if (GUI::StaticText* t = AsText(scenarioPanel->FindChild("#scenario_conditions")))
      t->SetText(MapHasRescueZone() ? kScenarioConditionTexts[type] : kScenarioConditionTextsNoZone[type]);
    // What this map's player must know, from the text "@briefing_<map file name>".
    if (GUI::StaticText* t = AsText(scenarioPanel->FindChild("#scenario_briefing"))) {
      const char* path = client && client->map ? client->map->GetFilePath() : nullptr;
      const char* file = path ? std::strrchr(path, '/') : nullptr;
      // Without a slash the whole path is the file name. A path "maps/bank.map" ends up as the id
      // "@briefing_bank".
      file = file ? file + 1 : path;
      const char* dot = file ? std::strrchr(file, '.') : nullptr;
      char id[96] = {};
      if (file) std::snprintf(id, sizeof(id), "@briefing_%.*s", int(dot ? dot - file : int(std::strlen(file))), file);
      // A map without a briefing gives null here, and its text item is hidden below.
      const char* text = id[0] ? GUI::LookupText(id) : nullptr;
      t->SetText(text ? id : "");
      SetShown(t, text != nullptr);
    }
  }
  if (GUI::StaticText* t = AsText(scenarioPanel->FindChild("#trooper_limit"))) {
    const char* format = GUI::LookupText("@scenario_trooper_limit");
    // The bare id contains no conversion, so it fails the check below and is shown as plain text.
    if (!format) format = "@scenario_trooper_limit";
    if (GameGUI_FormatMatches(format, "dd")) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      t->SetTextFormat(format, int(CountDeployedTroopers()), int(controllableHumans.Count()));
#pragma GCC diagnostic pop
    } else {
      // Static because this runs every frame while deploying: the log gets one line, not one per
      // frame.
      static bool warned = false;
      if (!warned) g_Logger.Printf("[Warning] GameGUI: the text \"%s\" is not a trooper-limit format\n", format);
      warned = true;
      t->SetText(format);
    }
  }
}

void GameGUI::UpdatePlayingHud(bool) {
  const GameClient* client = g_GameClient;
  if (!hud) return;
  Item* paused = hud->FindChild("HUD_Paused");
  Item* playing = hud->FindChild("HUD_Playing");
  // Each player has a pause bit of his own, found by shifting the first one by his index.
  const uint32_t pauseBit = client ? uint32_t(GAMEFLAG_PAUSE) << client->connection.ownPlayerIndex : 0;
  // The clock shows the world: without the co-op bit (a full-pause game) any
  // player's pause holds it, whoever let go of his own.
  const uint32_t flags = client ? client->gameFlags : 0u;
  // Multiplying the first pause bit by the client mask sets the bits of all those clients at once:
  // with a mask of 15, P * 15 is P, P << 1, P << 2 and P << 3 together.
  const bool held =
      (flags & pauseBit) || (!(flags & GAMEFLAG_COOP) && (flags & (uint32_t(GAMEFLAG_PAUSE) * kAllClients)));
  Item* shown = nullptr;
  if (held) {
    SetShown(playing, false);
    SetLightingScene(2);
    shown = paused;
  } else {
    SetShown(paused, false);
    SetLightingScene(3);
    shown = playing;
  }
  if (shown) {
    shown->Show();
    if (GUI::StaticText* timer = AsText(shown->FindChild("HUD_Timer"))) {
      // A negative time counts as 0. 125000 ms give "02:05"; the minutes do not turn into hours,
      // so 3725 s give "62:05".
      const uint32_t seconds = client ? uint32_t(client->gameTime > 0 ? client->gameTime : 0) / 1000u : 0u;
      timer->SetTextFormat("%02u:%02u", seconds / 60u, seconds % 60u);
    }
  }
  // Until every player has deployed nobody's clock starts: said while it lasts.
  SetShown(hud->FindChild("HUD_WaitingForDeploy"), client && client->IsWaitingForOthersToDeploy());
  UpdateDoorHints();
  UpdateZoneHints();
  // This only hides the hint once its time is up. The times are compared by their difference.
  if (!client || client->clientTime - pathHintUntilMs >= 0) SetShown(hud->FindChild("HUD_PathHint"), false);
  UpdateGoCodeButtons();
  SetShown(hud->FindChild("HUD_Sniper"), LinkedList<SniperPosition_Client>::ClassList().count > 0);
}

// ---------------------------------------------------------------- queries

void GameGUI::HideModalItems() {
  GUIManager* gui = g_GUIManager;
  if (!gui) return;
  // The top is asked for again each turn, because hiding an item can change the stack.
  while (Item* top = gui->GetTopModalItem()) {
    top->Hide();
    // An item whose closing does not release the input (or that was hidden
    // already) is taken off by hand, so this always ends.
    if (gui->GetTopModalItem() == top) gui->ReleaseModal(top);
  }
}

bool GameGUI::IsKeyboardCaptured() const {
  const Item* top = g_GUIManager ? g_GUIManager->GetTopModalItem() : nullptr;
  if (!top) return false;
  const int32_t type = top->GetType();
  // Only a plain item or an edit box on top of the stack counts as capturing; other kinds leave
  // the HUD up.
  if (type != GUI::TYPE_ITEM && type != GUI::TYPE_EDITBOX) return false;
  // The chat's edit box is the exception: the panels stay and the mission goes on being shown
  // while the player types.
  return !(top->name.text && std::strcmp(top->name.text, "Menu_CoopChat_Edit") == 0);
}

bool GameGUI::IsItemShown(const char* name) const {
  if (!name || !name[0]) return false;
  const Item* item = FindUnderRoot(name);
  // Looks at the item's own flag only; a hidden parent does not count.
  return item && !item->hidden;
}

// Wraps v into the range a to b, both ends included. For 2 to 4, a 5 becomes 2 (3 % 3 is 0) and a
// 1 becomes 4 (the remainder is -1). An empty range gives a.
int32_t GameGUI::WrapIndex(int32_t v, int32_t a, int32_t b) {
  const int32_t n = b - a + 1;
  if (n <= 0) return a;
  const int32_t r = (v - a) % n;  // C++ keeps the dividend's sign
  return r < 0 ? b + r + 1 : a + r;
}

// ---------------------------------------------------------------- progress reset

void GameGUI::ResetProgress() {
  // The longest names appended below take 13 characters, so the 32 extra bytes hold them and the
  // terminator.
  char path[kPathSize + 32];
  Roster::Clear();
  std::snprintf(path, sizeof(path), "%s/roster.xml", g_UserFolder);
  OS_DeleteFile(path);
  // The roster is set up again only after its old file is gone.
  Roster::Init();
  UnlockedSaves::Clear();
  std::snprintf(path, sizeof(path), "%s/unlocked.xml", g_UserFolder);
  OS_DeleteFile(path);
  MapSaves::Clear();
  std::snprintf(path, sizeof(path), "%s/mapsaves.xml", g_UserFolder);
  OS_DeleteFile(path);
  // Comes after the unlocks and map saves are cleared, so the list is not built from the old
  // progress.
  BuildMissionSelect();
  // The reset reaches beyond the progress: the active mods are cleared as well, and the options
  // are then saved.
  g_ActiveMods.Clear();
  Options::Save();
}

// ---------------------------------------------------------------- events

ActionWP_Client* GameGUI::MenuWaypoint() const {
  // Resolved from the id at every call rather than kept as a pointer, since the waypoint may be
  // removed while its menu is open.
  return waypointMenu ? ActionWP_Client::FromId(waypointMenu->GetCallback().value) : nullptr;
}

bool GameGUI::OnEvent(uint32_t eventId, void* parameters) {
  // The block GUI actions pass: sender, cursor x and y, the action's value.
  struct sParameters {
    // Read straight from the untyped block, so order and types must match what the GUI actions
    // pass.
    Item* sender;
    float x, y;
    int32_t value;
  };
  const sParameters* p = static_cast<const sParameters*>(parameters);
  // Counts as handled, like every other event here: the method returns true for unknown ids too.
  if (!p && NeedsParameters(eventId)) return true;
  Item* sender = p ? p->sender : nullptr;
  const int32_t value = p ? p->value : 0;

  switch (eventId) {
    case GUI_GAME_MESSAGEBOX_YES: {
      if (!sender) break;
      const GUI::sCallback cb = sender->GetCallback();
      // The message box carries the consumer and value it was opened with. Both are compared, so a
      // "yes" to some other question does not wipe the progress.
      if (cb.consumer == this && cb.value == kResetProgressCallback) ResetProgress();
      break;
    }
    case GUI_GAME_PAUSE: s_Calls.sendPause(false); break;
    case GUI_GAME_RESUME: s_Calls.sendResume(false); break;
    case GUI_GAME_RESTART_MAP: s_Calls.setClientFlag(GAMECLIENT_RESTART_MAP); break;
    case GUI_GAME_QUIT: s_Calls.quit(); break;
    case GUI_GAME_QUIT_TO_MAIN_MENU: s_Calls.setClientFlag(GAMECLIENT_LEAVE_MAP); break;
    case GUI_GAME_RESTART_APPLICATION: s_Calls.restartApplication(); break;
    case GUI_GAME_MISSIONSELECT_PAGE_OPENED: LoadMissionPageThumbnails(sender); break;
    case GUI_GAME_MISSIONSELECT_PAGE_CLOSED: ReleaseMissionPageThumbnails(sender); break;
    case GUI_GAME_MISSIONSELECT_BUNDLE: OpenBundlePage(value); break;
    case GUI_GAME_MISSIONSELECT_CHOSE_MISSION: ChooseMission(value); break;
    case GUI_GAME_OPTIONS_APPLY: ApplyOptions(); break;
    case GUI_GAME_OPTIONS_LOAD_PAGE: LoadOptionsPage(); break;
    case GUI_GAME_OPTIONS_PREV_LANGUAGE: StepLanguageOption(-1); break;
    case GUI_GAME_OPTIONS_NEXT_LANGUAGE: StepLanguageOption(1); break;
    case GUI_GAME_OPTIONS_PREV_RESOLUTION: StepResolutionOption(-1); break;
    case GUI_GAME_OPTIONS_NEXT_RESOLUTION: StepResolutionOption(1); break;
    case GUI_GAME_OPTIONS_PREV_DISPLAY_MODE: StepDisplayModeOption(-1); break;
    case GUI_GAME_OPTIONS_NEXT_DISPLAY_MODE: StepDisplayModeOption(1); break;
    case GUI_GAME_OPTIONS_PREV_ANTIALIASING: StepAntialiasingOption(-1); break;
    case GUI_GAME_OPTIONS_NEXT_ANTIALIASING: StepAntialiasingOption(1); break;
    case GUI_GAME_OPTIONS_PREV_SSAO: StepSSAOOption(-1); break;
    case GUI_GAME_OPTIONS_NEXT_SSAO: StepSSAOOption(1); break;
    case GUI_GAME_OPTIONS_RESET_PROGRESS:
      if (g_GUIManager)
        g_GUIManager->ShowMessageBoxYesNo("@menu_generic_warning", "@game_reset_progress_line", this,
                                          kResetProgressCallback);
      break;
    case GUI_GAME_TUTORIALS_PREV: StepTutorialPage(-1); break;
    case GUI_GAME_TUTORIALS_NEXT: StepTutorialPage(1); break;
    case GUI_GAME_WAYPOINT_CLOSE: {
      // Read before the menu closes. A waypoint left with neither an action nor a go-code is
      // removed, unless it is the preview.
      ActionWP_Client* wp = MenuWaypoint();
      if (wp && wp != g_PreviewWaypoint && wp->action.type == ACTIONWP_IGNORE &&
          wp->action.goCode == sActionWPData::GOCODE_NONE)
        wp->Net_RequestRemove();
      CloseWaypointMenu();
      break;
    }
    case GUI_GAME_WAYPOINT_CLICKED: {
      ActionWP_Client* wp = MenuWaypoint();
      if (!wp) break;
      // The event's value is the action; the sender's own callback value adds the detail, 0
      // without a sender.
      wp->SetAction(value, sender ? sender->GetCallback().value : 0);
      // Sent after the action is set, so the request goes out with the choice the player made.
      if (wp == g_PreviewWaypoint) wp->Net_SendAddAction();
      if (value != ACTIONWP_THROW_GRENADE && value != ACTIONWP_GRENADE_LAUNCHER) s_Calls.sendResume(false);
      break;
    }
    case GUI_GAME_WAYPOINT_DELETE:
      if (ActionWP_Client* wp = MenuWaypoint()) wp->Net_RequestRemove();
      break;
    case GUI_GAME_WAYPOINT_SPYCAMERA_MOVED: OnSpyCameraMoved(sender); break;
    case GUI_GAME_WAYPOINT_PATH_DELETE:
      if (ActionWP_Client* wp = MenuWaypoint()) {
        const Entity_Common* owner = g_GameClient ? g_GameClient->GetEntity(wp->action.ownerId) : nullptr;
        const Human_Client* human = dynamic_cast<const Human_Client*>(owner);
        const int32_t points = human ? human->mainPath.Count() : 0;
        // On the path's last point the waypoint itself is deleted; before that, the path is cut
        // there. Of 5 points, index 4 deletes and index 2 cuts.
        if (wp->action.pathIndex >= points - 1)
          wp->DeleteWaypoint();
        else
          wp->TruncatePathHere();
      }
      break;
    case GUI_GAME_WAYPOINT_GOCODE_CHECKED:
      if (ActionWP_Client* wp = MenuWaypoint()) wp->SetGoCode(value);
      break;
    case GUI_GAME_WAYPOINT_GOCODE_UNCHECKED:
      // Go-codes count from 1, so 0 takes the code off.
      if (ActionWP_Client* wp = MenuWaypoint()) wp->SetGoCode(0);
      break;
    case GUI_GAME_HUD_GOCODE_A:
    case GUI_GAME_HUD_GOCODE_B:
    case GUI_GAME_HUD_GOCODE_C:
    // Needs the four event ids to follow one another: C lies 2 after A and gives code 3.
    case GUI_GAME_HUD_GOCODE_D: s_Calls.goCode(int32_t(eventId - GUI_GAME_HUD_GOCODE_A) + 1); break;
    case GUI_GAME_HUD_SNIPER: s_Calls.fireSniper(); break;
    case GUI_GAME_HUD_TOGGLE_PLAY_PAUSE: s_Calls.togglePause(); break;
    case GUI_GAME_DEPLOY_CURSOR_DOWN_SLOT: OnDeploySlotCursorDown(sender); break;
    case GUI_GAME_DEPLOY_DROP_SLOT: DropDraggedTrooper(); break;
    case GUI_GAME_DEPLOY_ON_CUSTOMIZE_TOGGLE:
      // Passing the hidden flag as the wanted state is what makes this a toggle.
      if (customizationScreen) SetShown(customizationScreen, customizationScreen->hidden);
      break;
    case GUI_GAME_DEPLOY_ON_CUSTOMIZE_SLOT: OnCustomizeSlot(sender); break;
    case GUI_GAME_DEPLOY_SLOT_HOVER: OnDeploySlotHover(sender, true); break;
    case GUI_GAME_DEPLOY_SLOT_HOVER_END: OnDeploySlotHover(sender, false); break;
    case GUI_GAME_DEPLOY_ZOOM_IN:
    // Both events make the same call and the event id is not passed on, so the direction does not
    // come from here.
    case GUI_GAME_DEPLOY_ZOOM_OUT: s_Calls.wheelZoom(); break;
    case GUI_GAME_CUSTOMIZE_OPENED: OpenCustomization(); break;
    case GUI_GAME_CUSTOMIZE_CLOSED: OnCustomizationClosed(); break;
    case GUI_GAME_CUSTOMIZE_ITEM_TRY_EQUIP: TryEquipOrUnlock(sender); break;
    case GUI_GAME_CUSTOMIZE_ITEM_SHOW_DETAILS: RefreshEquipmentDetails(sender, 0); break;
    case GUI_GAME_CUSTOMIZE_INVENTORY_SELECT:
      BuildEquipmentList(customizedTrooper, sender ? sender->name.text : nullptr,
                         customizationScreen ? customizationScreen->FindChild("#equipment_list_panel") : nullptr);
      break;
    case GUI_GAME_CUSTOMIZE_HOVER_LIST_ITEM: OnEquipmentListHover(sender, true); break;
    case GUI_GAME_CUSTOMIZE_HOVER_LIST_ITEM_END: OnEquipmentListHover(sender, false); break;
    case GUI_GAME_CUSTOMIZE_UNLOCKITEM_YES: UnlockEquipment(sender); break;
    case GUI_GAME_COOP_QUIT_SEARCHING: s_Calls.disconnect(); break;
    case GUI_GAME_COOP_PREV_NUMPLAYERS:
    case GUI_GAME_COOP_NEXT_NUMPLAYERS:
      // Runs round 2 to 4: next from 4 gives 2, previous from 2 gives 4.
      coopNumPlayers = WrapIndex(coopNumPlayers + (eventId == GUI_GAME_COOP_NEXT_NUMPLAYERS ? 1 : -1), 2, 4);
      UpdateCoopHostScreen();
      break;
    case GUI_GAME_COOP_PREV_PAUSETYPE:
    case GUI_GAME_COOP_NEXT_PAUSETYPE:
      // With just the values 0 and 1, both buttons switch to the other one.
      coopPauseType = WrapIndex(coopPauseType + (eventId == GUI_GAME_COOP_NEXT_PAUSETYPE ? 1 : -1), 0, 1);
      UpdateCoopHostScreen();
      break;
    case GUI_GAME_COOP_HOST_MENU_OPENED: UpdateCoopHostScreen(); break;
    case GUI_GAME_COOP_HOST_RNDMAP:
      coopMapIndex = Random_Int(g_GameClient ? g_GameClient->mapList.Count() : 0);
      UpdateCoopHostScreen();
      break;
    case GUI_GAME_COOP_INVITE_FRIEND: InviteFriend(); break;
    case GUI_GAME_COOP_START_ANYWAYS:
      coopNumPlayers = LobbyMemberCount();
      break;
    case GUI_GAME_COOP_CONTINUE:
      // The list must hold something before an index is drawn from its count.
      if (g_GameClient && !g_GameClient->quickCoopList.IsEmpty())
        ChooseMission(g_GameClient->quickCoopList[Random_Int(g_GameClient->quickCoopList.Count())]);
      break;
    case GUI_GAME_TOGGLE_EDITOR_MODE: s_Calls.setClientFlag(GAMECLIENT_TOGGLE_EDITOR); break;
    default: break;
  }
  return true;
}
