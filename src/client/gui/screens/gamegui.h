#pragma once
// The game's side of the GUI: owns the GUI manager, looks up the screens the
// game drives from code, turns every game-level GUI event into a game
// operation and updates the HUD once a frame before the tree is laid out.
// The options page lives in gamegui_options.cpp, the HUD in gamegui_hud.cpp
// and the waypoint ring menu in gamegui_ringmenu.cpp. Screens built by other
// modules (mission select, deploy, customisation, co-op) are reached through
// named operations: the deploy screen in gamegui_deploy.cpp, the equipment
// customisation in gamegui_customize.cpp.
#include <cstdint>

#include "core/array.h"
#include "core/eventsystem.h"
#include "core/maths.h"
#include "core/utils.h"

struct sMissionStats;
struct sSquad;
struct sTrooper;
class Entity_Client;
class ActionWP_Client;
class Human_Client;
class Equipment_Template;
class EqpFirearm_Template;
class FirearmAttack;
struct sTrooperAbility;
struct sHumanId;
struct sActionWPSettings;
class Map;
namespace GUI {
class Item;
class Slider;
class StaticText;
}  // namespace GUI

// Inventory slot names 1..12; anything else "INVALID_INVENTORY_ENUM".
const char* InventorySlot_ToString(int32_t slot);
// 0 when the text occurs in "INVALID_INVENTORY_ENUM", else the first slot
// whose name contains it, else 0.
int32_t InventorySlot_FromName(const char* text);

class GameGUI : public IEventConsumer {
 public:
  static constexpr int32_t kEndscreenDelayMs = 4500;
  static constexpr int32_t kNumGoCodeCheckboxes = 6;
  static constexpr int32_t kKeyEscape = 27;
  static constexpr uint32_t kLeftButton = 2;  // bit of button value 1
  static constexpr int32_t kResetProgressCallback = 1;

  // One trooper place of the deploy screen: a map slot over a deploy spot or
  // a roster slot of the squad; linked slots are each other's partner.
  struct sDeploySlot {
    GUI::Item* item = nullptr;
    sDeploySlot* partner = nullptr;
    uint8_t isMapSlot = 0;
    int32_t ref = 0;              // map slot: the spot's entity id
    sTrooper* trooper = nullptr;  // roster slot: the roster's trooper; drag slot: the dragged one
    Vector3 position;             // map slot: the spot's position

    // The spot's copy for a map slot (null when the spot is gone), else trooper.
    sTrooper* GetTrooper() const;
    // A map slot whose spot exists and carries this player's bit.
    bool IsOwnedByLocalPlayer() const;
    // Puts the trooper of o on map slot m (sent to the server when the spot is this player's).
    static void Assign(sDeploySlot* m, sDeploySlot* o);
    static void Unassign(sDeploySlot* m);
  };
  struct sDeploymentEntry {
    char name[32] = {};
    uint32_t nameHash = 0;
    char className[32] = {};
    uint32_t classHash = 0;
    float x = 0.0f, z = 0.0f;
  };
  // Raw figures of a firearm with a scope and an ammunition.
  struct sFirearmStats {
    float stoppingPower = 0.0f;
    float accuracy = 0.0f;
    float fireRate = 0.0f;
    int32_t reloadTime = 0;
    int32_t handlingTime = 0;
  };
  // A firearm's figures at one distance, from the same parameters the
  // simulation reads (ints are the read values truncated toward zero).
  struct sAttackInfo {
    const FirearmAttack* attackType = nullptr;
    int32_t minAimTimeBase = 0;
    int32_t minAimTimeMod = 0;
    int32_t maxAimTimeBase = 0;
    int32_t maxAimTimeMod = 0;
    int32_t aimTime = 0;
    float accuracyBase = 0.0f;
    float accuracyMod = 0.0f;
    float critBase = 0.0f;  // percent
    float critMod = 0.0f;
    float rps = 0.0f;
    float rpsOverride = 0.0f;  // 0: none
    float damageBase = 0.0f;
    float damageMod = 0.0f;
    int32_t apBase = 0;
    int32_t apMod = 0;
    int32_t readyTimeBase = 0;
    int32_t readyTimeMod = 0;
    int32_t changeInTimeBase = 0;
    int32_t changeInTimeMod = 0;
    int32_t reloadTimeBase = 0;
    int32_t reloadTimeMod = 0;
  };
  // The attack-info panel's weapon, scope and ammunition (null: none).
  struct sAttackInfoSelection {
    const Equipment_Template* weapon = nullptr;
    const Equipment_Template* scope = nullptr;
    const Equipment_Template* ammo = nullptr;
  };

  // What the screens ask of the rest of the game. The defaults call the
  // client, the input handler and the lobby; tests record the calls.
  struct sGameCalls {
    void (*sendPause)(bool flag);
    void (*sendResume)(bool flag);
    void (*setClientFlag)(uint32_t flag);  // a deferred client request
    void (*quit)();
    void (*restartApplication)();
    void (*goCode)(int32_t code);
    void (*fireSniper)();
    void (*togglePause)();
    void (*disconnect)();
    void (*wheelZoom)();
    void (*playSound)(const char* name);  // one of our own sounds, owner 0
  };
  static sGameCalls s_Calls;
  static sGameCalls DefaultCalls();

  GameGUI() = default;
  ~GameGUI() override;
  GameGUI(const GameGUI&) = delete;
  GameGUI& operator=(const GameGUI&) = delete;

  bool OnEvent(uint32_t eventId, void* parameters) override;

  // Makes the GUI manager when there is none and (re)loads the GUI; the
  // manager's error, else 0. Every item pointer is looked up again.
  int32_t Init();
  // Per client frame: the HUD, the end-screen timer, hover time, layout.
  // realMs is the time that passed, which the end screen's delay and the
  // tooltips' delays count (the game's step, ms, is shorter after a long
  // frame); below 0 it is ms.
  void Update(int32_t ms, int32_t realMs = -1);
  // Hides the top modal item until the modal stack is empty.
  void HideModalItems();
  // A modal plain item or edit box (not the co-op chat box) has the keyboard.
  bool IsKeyboardCaptured() const;
  // An item of that name exists under the root and is not hidden.
  bool IsItemShown(const char* name) const;
  // v wrapped into [a, b] (the remainder keeps the dividend's sign).
  static int32_t WrapIndex(int32_t v, int32_t a, int32_t b);

  // ---- lighting scenes: 0 none, 1 deploying, 2 paused, 3 playing
  void SetLightingScene(int32_t scene);
  int32_t GetLightingScene() const;

  // ---- progress reset (the answer to the reset question)
  void ResetProgress();

  // ---- options page (gamegui_options.cpp)
  void LoadOptionsPage();
  void ApplyOptions();
  void StepLanguageOption(int32_t step);
  void StepResolutionOption(int32_t step);
  void StepDisplayModeOption(int32_t step);
  void StepAntialiasingOption(int32_t step);
  void StepSSAOOption(int32_t step);
  void RefreshResolutionOption(int32_t mode);
  void StepTutorialPage(int32_t step);
  // The languages the page offers: "English", then each installed mod's.
  static void GetLanguages(Array<const char*>& out);

  // ---- mission select and end screen (gamegui_missionselect.cpp)
  // The pack list from the client's bundles, then bundle 0's pages.
  void BuildMissionSelect();
  // Raises the won or lost event (and the co-op one) while the end screen is hidden.
  void OpenEndscreen();
  // The bundle's missions on pages of three; an index outside the list is ignored.
  void OpenBundlePage(int32_t bundle);
  // Each page arrow shows only while there is a page its way (once a frame).
  void UpdateMissionPageArrows();
  // Starts the map, or makes it the co-op host's map while that screen is shown.
  void ChooseMission(int32_t mapIndex);
  void LoadMissionPageThumbnails(GUI::Item* page);
  void ReleaseMissionPageThumbnails(GUI::Item* page);
  // squadXP: the experience the player's roster received (Experience "+n").
  void FillEndscreen(const sMissionStats& stats, const sMissionStats* stored, int32_t squadXP);
  void ShowMissionInMissionSelect(const sMissionStats& stats);
  // Over the bundle's maps with a result: missions with stars, and all stars.
  void CountBundleProgress(int32_t bundle, int32_t* missionsDone, int32_t* stars);
  void SetPackButtonProgress(GUI::Item* checkbox, int32_t done, int32_t total);
  void SetCurrentPackProgress(GUI::Item* screen, int32_t done, int32_t missions, int32_t stars,
                              int32_t possibleStars);
  // "#star0".."#star2" of the item: the first n shown.
  void ShowStars(GUI::Item* item, int32_t n);
  void FillMissionButton(GUI::Item* button, const Map* map, int32_t mapIndex, bool thumbnail);
  // A mission's or pack's picture on an image. One of an active mod's pack
  // that cannot be shown (not there, or refused by the texture reader) gets
  // a plain stand-in, not the missing texture's noise, and is not read again.
  void SetMissionPicture(GUI::Item* image, const char* path, bool modsOwn);
  // The map is listed by an active mod's pack.
  bool IsModsMission(const Map* map) const;
  // The name of the plain stand-in texture.
  static constexpr const char* kPlainPicture = "gui_plain_picture";

  // ---- HUD (gamegui_hud.cpp)
  // One inventory entry as the tooltips show it: the item and its count
  // (rounds of a firearm, else the number of items).
  struct sInventoryView {
    const Equipment_Template* equipment = nullptr;
    int32_t count = 0;
  };
  static constexpr int32_t kInventoryEntries = 13;
  // The world point in the centred GUI space; false (x, y untouched) for a
  // point on the camera plane, where the projection has no answer.
  bool WorldToGUI(const Vector3& world, float& x, float& y) const;
  void FillTrooperCard(GUI::Item* item, const sHumanId& identity);
  static void FillEquipmentLabel(GUI::Item* label, const Equipment_Template* equipment, int32_t count,
                                 bool showRounds, bool showName);
  static void FillEquipmentInfo(GUI::Item* panel, const sInventoryView entries[kInventoryEntries], int32_t index,
                                GUI::Item* icons, bool showCounts, bool showNames);
  static void GetInventoryView(const Human_Client* human, sInventoryView out[kInventoryEntries]);
  // The slot 1..12 holding the human's current item, else 0.
  static int32_t GetSelectedEntry(const Human_Client* human);
  void FillTroopsTooltip(const Human_Client* human, GUI::Item* tooltip);
  // What a person under the squad's control is doing, in the game's words:
  // the text of followsId and the name of the man he follows, or the text of
  // securedId for a secured hostage who follows nobody. False (out empty)
  // for anyone else.
  static bool SecuredLine(const Human_Client* person, const char* followsId, const char* securedId, char* out,
                          size_t size);
  void UpdateHoverTooltip();
  void UpdateGoCodeButtons();
  void UpdateCountdownTooltips();
  // The drawn background behind the menus and the end screen, drifting slowly.
  void UpdateMenuBackground(int32_t realMs);

  // ---- waypoint ring menu (gamegui_ringmenu.cpp)
  static constexpr int32_t kMaxGroupButtons = 16;
  // One arc of buttons: 0 above the centre, 1 below.
  struct sButtonGroup {
    GUI::Item* buttons[kMaxGroupButtons] = {};
    int32_t count = 0;
    void Add(GUI::Item* button) {
      if (button && count < kMaxGroupButtons) buttons[count++] = button;
    }
  };
  GUI::Item* CreateGoCodeCheckbox(GUI::Item* templ, int32_t index);
  // A clone of the template for the settings entry in state 0 usable, 1
  // disabled or 2 empty; a quantity shows when quantityMax is not 0.
  GUI::Item* CreateActionButton(GUI::Item* templ, const sActionWPSettings* entry, int32_t state,
                                bool hasQuantity = false, int32_t quantity = 0, int32_t quantityMax = 0);
  static void HideDescendants(GUI::Item* item);
  void OpenWaypointMenu(Entity_Client* waypoint);
  void CloseWaypointMenu();
  void OnSpyCameraMoved(GUI::Item* sender);
  // A waypoint's spy camera dial: a clone of "#waypoint_camera_slider" at the
  // end of the root's children, its callback the waypoint id; null without
  // the template. Removing takes it out of the GUI and frees it.
  static GUI::Slider* CreateWaypointSlider(uint32_t waypointId);
  static void RemoveWaypointSlider(GUI::Slider* slider);
  void AddDaveActions(ActionWP_Client* wp, Entity_Client* door, sButtonGroup& group);
  void AddTrooperActions(ActionWP_Client* wp, Human_Client* owner, sButtonGroup& group);
  void AddHumanActions(ActionWP_Client* wp, Human_Client* owner, Human_Client* target, sButtonGroup& group);
  void AddWindowActions(ActionWP_Client* wp, sButtonGroup& group);
  void AddEquipmentActions(ActionWP_Client* wp, Human_Client* owner, Entity_Client* target, bool chargeFound,
                           sButtonGroup& group);

  // ---- deploy screen (gamegui_deploy.cpp)
  void ClearDeploySlots();
  void GatherDeployment();
  bool HasDeploySlots() const { return deploySlots.Count() > 0; }
  // This player's troopers of the map into controllableHumans (their count
  // is the trooper limit); the count.
  int32_t GetControllableHumans();
  void ReserveDeploySlots(int32_t count);
  void BuildRosterSlots(sSquad* squad);
  void BuildMapSlots();
  bool RestoreDeployment();
  void MatchHumansToDeploySlots();
  void UpdateDeploySlots();
  // The map slots are built only while the customisation screen is closed.
  bool HasMapSlots() const;
  int32_t CountDeployedTroopers();
  void OnDeploySlotCursorDown(GUI::Item* sender);
  // Shows the text (a "%d" takes the trooper limit) under the trooper count for a while.
  void ShowDeployHint(const char* id);
  // Shows the text on the HUD for a while: why a drag drew no path, why a
  // trooper cannot do what he was told (named before it when given).
  void ShowPathHint(const char* id, const char* who = nullptr);
  // The line for a man held at a door he was told to open but cannot.
  void UpdateDoorHints();
  // The line for a secured person left standing outside the rescue zone he
  // was led to.
  void UpdateZoneHints();
  void DropDraggedTrooper();
  void OnCustomizeSlot(GUI::Item* sender);
  void OnDeploySlotHover(GUI::Item* sender, bool hovered);
  void OpenCustomization();
  void OnCustomizationClosed();
  // The deploy screen's tooltip of the hovered slot's trooper.
  void FillTrooperTooltip();
  // Every image and button look in the subtree sized to its texture times the scale.
  static void SetSpriteScaleRecursive(GUI::Item* item, float scale);
  // Sort order of two humans by id: smaller x first (beyond 0.5 m), else the higher first.
  static bool CompareHumansByPosition(int32_t a, int32_t b);
  // The slot whose item is the item's parent; null when none.
  sDeploySlot* FindSlotOfChild(const GUI::Item* child) const;

  // ---- equipment customisation (gamegui_customize.cpp)
  void SetCustomizedTrooper(sTrooper* trooper);
  void UpdateTotalStars(GUI::Item* screen);
  // Stars to spend: earned minus spent (9999 in developer mode).
  static int32_t AvailableStars();
  void FillTrooperProfile(sTrooper* trooper, GUI::Item* panel);
  void FillInventoryPanel(sTrooper* trooper, GUI::Item* panel);
  static void FillEquipmentListItem(GUI::Item* entry, const Equipment_Template* tmpl, bool equipped, bool detailed);
  void BuildEquipmentList(sTrooper* trooper, const char* slotName, GUI::Item* panel);
  static void CollectSlotEquipment(const sTrooper* trooper, const char* slotName,
                                   Array<const Equipment_Template*>& out);
  static const Equipment_Template* GetListItemEquipment(const GUI::Item* item);
  int32_t GetCheckedInventorySlot() const;
  void ShowEquipmentDetails(int32_t slot, const Equipment_Template* tmpl, const sFixedHashedString<32>* names,
                            bool flag, GUI::Item* panel);
  void RefreshEquipmentDetails(GUI::Item* sender, int32_t flag);
  void EquipListItem(GUI::Item* item);
  void TryEquipOrUnlock(GUI::Item* sender);
  void UnlockEquipment(GUI::Item* sender);
  void OnEquipmentListHover(GUI::Item* sender, bool hovered);
  void UpdateMobilityStats(const sTrooper* trooper, const sFixedHashedString<32>* candidate, GUI::Item* screen);
  static int32_t ComputeMobility(const float moveLimits[3], const float turnLimits[3],
                                 const sFixedHashedString<32>* names);
  static void SetStatBar(GUI::Item* bar, int32_t current, int32_t candidate);
  static sFirearmStats ComputeFirearmStats(const Equipment_Template* weapon, const Equipment_Template* scope,
                                           const Equipment_Template* ammo);
  static void ComputeFirearmStatBars(const Equipment_Template* weapon, const Equipment_Template* scope,
                                     int32_t out[5], const Equipment_Template* ammo);
  void FillFirearmDetails(int32_t weaponSlot, const sFixedHashedString<32>* candidate,
                          const sFixedHashedString<32>* trooperNames, GUI::Item* panel, bool show);
  static void FillAttachmentCard(GUI::Item* card, const Equipment_Template* tmpl);
  static void FillEquipmentText(const Equipment_Template* tmpl, GUI::Item* panel, bool show);
  static bool CompareTemplateId(const Equipment_Template* a, const Equipment_Template* b);

  // ---- attack-info panel (gamegui_attackinfo.cpp), a developer readout
  // The figures at distance d (metres); false, the record untouched, when
  // the weapon has no attack type for d or that attack type does not exist.
  static bool ComputeAttackInfo(const EqpFirearm_Template* weapon, const Equipment_Template* scope,
                                const Equipment_Template* ammo, const Array<sTrooperAbility>& abilities, int32_t xp,
                                float d, sAttackInfo& out);
  // Fills, places at the world point and shows "AttackInfo" for the firearm
  // the human holds, and gives the lateral spread of a shot along the
  // direction; false (nothing written) without a usable firearm in hand.
  bool UpdateAttackInfo(const Human_Client* human, const float point[3], const float direction[3], float d,
                        float outAxis[3], float* outHalfLength);
  // The selection's spread over 0 to 59 m, in developer mode only.
  void DrawAttackInfoGraph() const;

  // ---- co-op menus (gamegui_coop.cpp)
  void UpdateCoopHostScreen();
  // Shows the quick-search screen with its waiting line.
  void UpdateCoopSearchScreen();
  // "@menu_m_coop_host_wait" (or `key`) with the counts when it is such a format, else as it is.
  static void SetWaitingText(GUI::StaticText* text, int32_t members, int32_t maxMembers,
                             const char* key = nullptr);
  void InviteFriend();
  // Hides the co-op host, hosting and search screens (the map is starting).
  void HideCoopScreens();
  // Members of the current lobby (0 outside one).
  int32_t LobbyMemberCount();

  // ---- fields, in the order of the record
  GUI::Item* waypointMenu = nullptr;
  GUI::Item* hud = nullptr;
  GUI::Item* hudDeploy = nullptr;
  GUI::Item* deployScreen = nullptr;
  GUI::Item* scenarioPanel = nullptr;
  GUI::Item* customizationScreen = nullptr;
  GUI::Item* attackInfo = nullptr;
  GUI::Item* troopsTooltip = nullptr;
  GUI::Item* enemyTooltip = nullptr;
  GUI::Item* humanTooltip = nullptr;
  GUI::Item* labelTooltip = nullptr;
  GUI::Item* countdownTooltip = nullptr;
  GUI::Item* equipmentItemsTooltip = nullptr;
  GUI::Item* menuBackground = nullptr;
  int32_t menuBackgroundMs = 0;  // real time it has drifted, wrapped at a whole cycle
  int32_t endscreenTimerMs = 0;
  Array<sDeploySlot*> deploySlots;  // owned
  sDeploySlot dragSlot;
  Array<int32_t> controllableHumans;
  Array<sDeploymentEntry> deployment;
  sTrooper* customizedTrooper = nullptr;
  int32_t coopNumPlayers = 2;
  int32_t coopPauseType = 0;
  uint8_t coopFriendsOnly = 1;
  int32_t coopMapIndex = 0;
  // Path hashes of mods' mission pictures that showed the stand-in.
  Array<uint32_t> plainPictures;
  // Real milliseconds of GUI frames (wrapping): what the tooltip delays
  // count. The client's clock takes 10 ms for a frame over 100 ms, which
  // stretched a delay tenfold on a slow machine.
  int32_t realClockMs = 0;
  // The real clock when the current hover began.
  int32_t hoverStartMs = 0;

  // The real clock when the deploy tooltip's hover began.
  int32_t deployHoverStartMs = 0;
  // Until this client time the scenario panel says why the last drop was refused.
  int32_t deployHintUntilMs = 0;
  // Until this client time the HUD says why the last drag from a man drew no path.
  int32_t pathHintUntilMs = 0;
  sAttackInfoSelection attackInfoSelection;
  // The list entry the purchase box asks about.
  GUI::Item* unlockListItem = nullptr;

 private:
  void UpdateScenarioPanel(bool deploying);
  void UpdatePlayingHud(bool deploying);
  void ChooseRandomCoopMap();
  ActionWP_Client* MenuWaypoint() const;
};

extern GameGUI* g_GameGUI;

// A localised text used as a format: accepted when its conversions are
// exactly the expected ones (e.g. "dd"; "%%" aside), none wider or more
// precise than kGameGUIMaxFormatWidth characters, else logged once.
constexpr int32_t kGameGUIMaxFormatWidth = 256;
bool GameGUI_FormatMatches(const char* format, const char* conversions);
// Where d sits in an attack band for the aim time: clamp(d, start, range) /
// range (1 for a band ending at 0 m).
float GameGUI_AttackInfoAimFraction(float d, float start, float range);
// "@scenario_type_clear" and its kin for scenario types 1..7; "None" otherwise.
const char* GameGUI_ScenarioTypeText(int32_t type);
