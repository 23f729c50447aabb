#pragma once
// Program-wide table of event consumers, indexed by GUI event id.
#include "core/array.h"

#include <cstdint>

// Ids raised by GUI actions and game code. GUI files name them by the texts
// of g_GUIEventNames.
enum eGUIEvent : int32_t {
  GUI_EVENT_UNKNOWN = 0,
  GUI_RESERVED_1 = 1,
  GUI_GAME_MESSAGEBOX_YES = 2,
  GUI_GAME_PAUSE = 3,
  GUI_GAME_RESUME = 4,
  GUI_GAME_RESTART_MAP = 5,
  GUI_GAME_QUIT = 6,
  GUI_GAME_QUIT_TO_MAIN_MENU = 7,
  GUI_GAME_RESTART_APPLICATION = 8,
  GUI_RESERVED_9 = 9,
  GUI_RESERVED_10 = 10,
  GUI_GAME_MISSIONSELECT_PAGE_OPENED = 11,
  GUI_GAME_MISSIONSELECT_PAGE_CLOSED = 12,
  GUI_GAME_MISSIONSELECT_BUNDLE = 13,
  GUI_GAME_MISSIONSELECT_CHOSE_MISSION = 14,
  GUI_GAME_OPTIONS_APPLY = 15,
  GUI_GAME_OPTIONS_LOAD_PAGE = 16,
  GUI_GAME_OPTIONS_PREV_LANGUAGE = 17,
  GUI_GAME_OPTIONS_NEXT_LANGUAGE = 18,
  GUI_GAME_OPTIONS_PREV_RESOLUTION = 19,
  GUI_GAME_OPTIONS_NEXT_RESOLUTION = 20,
  GUI_GAME_OPTIONS_PREV_DISPLAY_MODE = 21,
  GUI_GAME_OPTIONS_NEXT_DISPLAY_MODE = 22,
  GUI_GAME_OPTIONS_PREV_ANTIALIASING = 23,
  GUI_GAME_OPTIONS_NEXT_ANTIALIASING = 24,
  GUI_GAME_OPTIONS_PREV_SSAO = 25,
  GUI_GAME_OPTIONS_NEXT_SSAO = 26,
  GUI_GAME_OPTIONS_RESET_PROGRESS = 27,
  GUI_GAME_TUTORIALS_PREV = 28,
  GUI_GAME_TUTORIALS_NEXT = 29,
  GUI_GAME_WAYPOINT_CLOSE = 30,
  GUI_GAME_WAYPOINT_CLICKED = 31,
  GUI_GAME_WAYPOINT_DELETE = 32,
  GUI_GAME_WAYPOINT_SPYCAMERA_MOVED = 33,
  GUI_GAME_WAYPOINT_PATH_DELETE = 34,
  GUI_GAME_WAYPOINT_GOCODE_CHECKED = 35,
  GUI_GAME_WAYPOINT_GOCODE_UNCHECKED = 36,
  GUI_GAME_HUD_GOCODE_A = 37,
  GUI_GAME_HUD_GOCODE_B = 38,
  GUI_GAME_HUD_GOCODE_C = 39,
  GUI_GAME_HUD_GOCODE_D = 40,
  GUI_GAME_HUD_SNIPER = 41,
  GUI_GAME_HUD_TOGGLE_PLAY_PAUSE = 42,
  GUI_GAME_DEPLOY_CURSOR_DOWN_SLOT = 43,
  GUI_GAME_DEPLOY_DROP_SLOT = 44,
  GUI_RESERVED_45 = 45,
  GUI_GAME_DEPLOY_ON_CUSTOMIZE_TOGGLE = 46,
  GUI_GAME_DEPLOY_ON_CUSTOMIZE_SLOT = 47,
  GUI_GAME_DEPLOY_SLOT_HOVER = 48,
  GUI_GAME_DEPLOY_SLOT_HOVER_END = 49,
  GUI_GAME_DEPLOY_ZOOM_IN = 50,
  GUI_GAME_DEPLOY_ZOOM_OUT = 51,
  GUI_GAME_CUSTOMIZE_OPENED = 52,
  GUI_GAME_CUSTOMIZE_CLOSED = 53,
  GUI_GAME_CUSTOMIZE_ITEM_TRY_EQUIP = 54,
  GUI_GAME_CUSTOMIZE_ITEM_SHOW_DETAILS = 55,
  GUI_GAME_CUSTOMIZE_INVENTORY_SELECT = 56,
  GUI_GAME_CUSTOMIZE_HOVER_LIST_ITEM = 57,
  GUI_GAME_CUSTOMIZE_HOVER_LIST_ITEM_END = 58,
  GUI_GAME_CUSTOMIZE_UNLOCKITEM_YES = 59,
  GUI_GAME_COOP_QUIT_SEARCHING = 60,
  GUI_GAME_COOP_PREV_NUMPLAYERS = 61,
  GUI_GAME_COOP_NEXT_NUMPLAYERS = 62,
  GUI_GAME_COOP_PREV_PAUSETYPE = 63,
  GUI_GAME_COOP_NEXT_PAUSETYPE = 64,
  GUI_GAME_COOP_HOST_MENU_OPENED = 65,
  GUI_GAME_COOP_HOST_RNDMAP = 66,
  GUI_GAME_COOP_INVITE_FRIEND = 67,
  GUI_GAME_COOP_START_ANYWAYS = 68,
  GUI_GAME_COOP_CONTINUE = 69,
  GUI_RESERVED_70 = 70,
  GUI_GAME_TOGGLE_EDITOR_MODE = 71,
  GUI_GAME_EDITOR_PREFAB_CREATE = 72,
  GUI_GAME_EDITOR_GROUP_CREATE = 73,
  GUI_GAME_EDITOR_GROUP_BREAK = 74,
  GAME_GUI_OPEN_MAIN_MENU = 75,
  GAME_GUI_HIDE_MAIN_MENU = 76,
  GAME_GUI_ENDSCREEN_WON = 77,
  GAME_GUI_ENDSCREEN_LOST = 78,
  GAME_GUI_ENDSCREEN_FIX_COOP = 79,
  GUI_RESERVED_80 = 80,
  GUI_RESERVED_81 = 81,
  GUI_CAPTURE_INPUT = 82,
  GUI_RELEASE_INPUT = 83,
  GUI_EDITOR_RUN_MAP = 84,
  GUI_EDITOR_RUN_MAP_CONFIRMATION = 85,
  GUI_EDITOR_DELETE_SELECTED = 86,
  GUI_EDITOR_ENABLE_SHOW_TERRAIN_ONLY = 87,
  GUI_EDITOR_DISABLE_SHOW_TERRAIN_ONLY = 88,
  GUI_EDITOR_ADD_TARGET_TO_SELECTION = 89,
  GUI_EDITOR_ADD_ALTSPAWN = 90,
  GUI_CUSTOMIZE_UNCHECK_ALL = 91,
  GUI_CUSTOMIZE_SHOW_DEFAULT = 92,
  GUI_EVENT_COUNT = 93,
};

// Name of each id as GUI files write it; index 0 is "UNKNOWN".
extern const char* const g_GUIEventNames[GUI_EVENT_COUNT];

class IEventConsumer {
 public:
  // The parameter block may be null; GUI actions pass (sender item, x, y, value).
  virtual bool OnEvent(uint32_t eventId, void* parameters) = 0;
  virtual ~IEventConsumer() = default;
};

class EventSystem {
 public:
  EventSystem() = default;
  ~EventSystem() { Reset(); }
  EventSystem(const EventSystem&) = delete;
  EventSystem& operator=(const EventSystem&) = delete;

  // Appends the consumer to the id's list; returns the list's new length, or -1
  // for an id out of range or a consumer already registered for it.
  int32_t RegisterConsumer(IEventConsumer* consumer, uint32_t eventId);
  // Takes the consumer out of every list (its entry gets the list's last entry).
  void RemoveConsumer(IEventConsumer* consumer);
  // Calls every consumer of the id, the last registered first; true when the id
  // has at least one consumer.
  bool TriggerEvent(uint32_t eventId, void* parameters);
  // Frees the old lists and leaves `numEvents` empty ids (the GUI's load uses 93).
  void SetNumEvents(int32_t numEvents);
  // Frees every list; no ids remain.
  void Reset();

  int32_t GetNumEvents() const { return table_.Count(); }
  int32_t GetNumConsumers(uint32_t eventId) const;

 private:
  using ConsumerList = Array<IEventConsumer*>;
  void FreeList(ConsumerList* list);
  void FlushGraveyard();

  Array<ConsumerList*> table_;
  // Lists freed while a trigger walks them wait here until the walk ends.
  Array<ConsumerList*> graveyard_;
  int32_t triggerDepth_ = 0;
};

extern EventSystem g_EventSystem;

// Index of the first name equal to the text (case-sensitive), 0 when none.
int32_t GUIEvent_FromName(const char* name);
