#include "core/eventsystem.h"

#include "core/log.h"

#include <cstring>

EventSystem g_EventSystem;

const char* const g_GUIEventNames[GUI_EVENT_COUNT] = {
    "UNKNOWN",
    "GUI_RESERVED_1",
    "GUI_GAME_MESSAGEBOX_YES",
    "GUI_GAME_PAUSE",
    "GUI_GAME_RESUME",
    "GUI_GAME_RESTART_MAP",
    "GUI_GAME_QUIT",
    "GUI_GAME_QUIT_TO_MAIN_MENU",
    "GUI_GAME_RESTART_APPLICATION",
    "GUI_RESERVED_9",
    "GUI_RESERVED_10",
    "GUI_GAME_MISSIONSELECT_PAGE_OPENED",
    "GUI_GAME_MISSIONSELECT_PAGE_CLOSED",
    "GUI_GAME_MISSIONSELECT_BUNDLE",
    "GUI_GAME_MISSIONSELECT_CHOSE_MISSION",
    "GUI_GAME_OPTIONS_APPLY",
    "GUI_GAME_OPTIONS_LOAD_PAGE",
    "GUI_GAME_OPTIONS_PREV_LANGUAGE",
    "GUI_GAME_OPTIONS_NEXT_LANGUAGE",
    "GUI_GAME_OPTIONS_PREV_RESOLUTION",
    "GUI_GAME_OPTIONS_NEXT_RESOLUTION",
    "GUI_GAME_OPTIONS_PREV_DISPLAY_MODE",
    "GUI_GAME_OPTIONS_NEXT_DISPLAY_MODE",
    "GUI_GAME_OPTIONS_PREV_ANTIALIASING",
    "GUI_GAME_OPTIONS_NEXT_ANTIALIASING",
    "GUI_GAME_OPTIONS_PREV_SSAO",
    "GUI_GAME_OPTIONS_NEXT_SSAO",
    "GUI_GAME_OPTIONS_RESET_PROGRESS",
    "GUI_GAME_TUTORIALS_PREV",
    "GUI_GAME_TUTORIALS_NEXT",
    "GUI_GAME_WAYPOINT_CLOSE",
    "GUI_GAME_WAYPOINT_CLICKED",
    "GUI_GAME_WAYPOINT_DELETE",
    "GUI_GAME_WAYPOINT_SPYCAMERA_MOVED",
    "GUI_GAME_WAYPOINT_PATH_DELETE",
    "GUI_GAME_WAYPOINT_GOCODE_CHECKED",
    "GUI_GAME_WAYPOINT_GOCODE_UNCHECKED",
    "GUI_GAME_HUD_GOCODE_A",
    "GUI_GAME_HUD_GOCODE_B",
    "GUI_GAME_HUD_GOCODE_C",
    "GUI_GAME_HUD_GOCODE_D",
    "GUI_GAME_HUD_SNIPER",
    "GUI_GAME_HUD_TOGGLE_PLAY_PAUSE",
    "GUI_GAME_DEPLOY_CURSOR_DOWN_SLOT",
    "GUI_GAME_DEPLOY_DROP_SLOT",
    "GUI_RESERVED_45",
    "GUI_GAME_DEPLOY_ON_CUSTOMIZE_TOGGLE",
    "GUI_GAME_DEPLOY_ON_CUSTOMIZE_SLOT",
    "GUI_GAME_DEPLOY_SLOT_HOVER",
    "GUI_GAME_DEPLOY_SLOT_HOVER_END",
    "GUI_GAME_DEPLOY_ZOOM_IN",
    "GUI_GAME_DEPLOY_ZOOM_OUT",
    "GUI_GAME_CUSTOMIZE_OPENED",
    "GUI_GAME_CUSTOMIZE_CLOSED",
    "GUI_GAME_CUSTOMIZE_ITEM_TRY_EQUIP",
    "GUI_GAME_CUSTOMIZE_ITEM_SHOW_DETAILS",
    "GUI_GAME_CUSTOMIZE_INVENTORY_SELECT",
    "GUI_GAME_CUSTOMIZE_HOVER_LIST_ITEM",
    "GUI_GAME_CUSTOMIZE_HOVER_LIST_ITEM_END",
    "GUI_GAME_CUSTOMIZE_UNLOCKITEM_YES",
    "GUI_GAME_COOP_QUIT_SEARCHING",
    "GUI_GAME_COOP_PREV_NUMPLAYERS",
    "GUI_GAME_COOP_NEXT_NUMPLAYERS",
    "GUI_GAME_COOP_PREV_PAUSETYPE",
    "GUI_GAME_COOP_NEXT_PAUSETYPE",
    "GUI_GAME_COOP_HOST_MENU_OPENED",
    "GUI_GAME_COOP_HOST_RNDMAP",
    "GUI_GAME_COOP_INVITE_FRIEND",
    "GUI_GAME_COOP_START_ANYWAYS",
    "GUI_GAME_COOP_CONTINUE",
    "GUI_RESERVED_70",
    "GUI_GAME_TOGGLE_EDITOR_MODE",
    "GUI_GAME_EDITOR_PREFAB_CREATE",
    "GUI_GAME_EDITOR_GROUP_CREATE",
    "GUI_GAME_EDITOR_GROUP_BREAK",
    "GAME_GUI_OPEN_MAIN_MENU",
    "GAME_GUI_HIDE_MAIN_MENU",
    "GAME_GUI_ENDSCREEN_WON",
    "GAME_GUI_ENDSCREEN_LOST",
    "GAME_GUI_ENDSCREEN_FIX_COOP",
    "GUI_RESERVED_80",
    "GUI_RESERVED_81",
    "GUI_CAPTURE_INPUT",
    "GUI_RELEASE_INPUT",
    "GUI_EDITOR_RUN_MAP",
    "GUI_EDITOR_RUN_MAP_CONFIRMATION",
    "GUI_EDITOR_DELETE_SELECTED",
    "GUI_EDITOR_ENABLE_SHOW_TERRAIN_ONLY",
    "GUI_EDITOR_DISABLE_SHOW_TERRAIN_ONLY",
    "GUI_EDITOR_ADD_TARGET_TO_SELECTION",
    "GUI_EDITOR_ADD_ALTSPAWN",
    "GUI_CUSTOMIZE_UNCHECK_ALL",
    "GUI_CUSTOMIZE_SHOW_DEFAULT",
};

int32_t GUIEvent_FromName(const char* name) {
  if (!name) return GUI_EVENT_UNKNOWN;
  for (int32_t i = 0; i < GUI_EVENT_COUNT; ++i)
    if (strcmp(g_GUIEventNames[i], name) == 0) return i;
  return GUI_EVENT_UNKNOWN;
}

int32_t EventSystem::RegisterConsumer(IEventConsumer* consumer, uint32_t eventId) {
  if (eventId >= static_cast<uint32_t>(table_.Count())) {
    g_Logger.Printf("[Error] EventSystem::TriggerEvent(%u) Event out of range!\n", eventId);
    return -1;
  }
  ConsumerList*& list = table_[static_cast<int32_t>(eventId)];
  if (!list) list = new ConsumerList();
  if (list->Find(consumer) >= 0) {
    g_Logger.Printf(
        "[Error] EventSystem::RegisterConsumer(%u) Event id already registered for this consumer, make "
        "sure this isn't a name hash collision!\n",
        eventId);
    return -1;
  }
  list->Add(consumer);
  return list->Count();
}

void EventSystem::RemoveConsumer(IEventConsumer* consumer) {
  for (ConsumerList* list : table_) {
    if (!list) continue;
    for (int32_t i = list->Count() - 1; i >= 0; --i) {
      if ((*list)[i] != consumer) continue;
      (*list)[i] = (*list)[list->Count() - 1];
      list->RemoveAt(list->Count() - 1);
    }
  }
}

bool EventSystem::TriggerEvent(uint32_t eventId, void* parameters) {
  if (eventId >= static_cast<uint32_t>(table_.Count())) {
    g_Logger.Printf("[Error] EventSystem::TriggerEvent(%u) Event out of range!\n", eventId);
    return false;
  }
  ConsumerList* list = table_[static_cast<int32_t>(eventId)];
  if (!list || list->Count() == 0) return false;
  // Consumers may register, remove or even rebuild the table while we walk:
  // index afresh each step and stop when the list itself was replaced.
  ++triggerDepth_;
  for (int32_t i = list->Count() - 1; i >= 0; --i) {
    if (eventId >= static_cast<uint32_t>(table_.Count()) || table_[static_cast<int32_t>(eventId)] != list)
      break;
    if (i >= list->Count()) continue;
    (*list)[i]->OnEvent(eventId, parameters);
  }
  if (--triggerDepth_ == 0) FlushGraveyard();
  return true;
}

void EventSystem::FreeList(ConsumerList* list) {
  if (!list) return;
  if (triggerDepth_ > 0)
    graveyard_.Add(list);
  else
    delete list;
}

void EventSystem::FlushGraveyard() {
  for (ConsumerList* list : graveyard_) delete list;
  graveyard_.Clear();
}

void EventSystem::SetNumEvents(int32_t numEvents) {
  if (numEvents < 0) numEvents = 0;
  for (ConsumerList*& list : table_) {
    FreeList(list);
    list = nullptr;
  }
  table_.Clear();
  table_.Reserve(numEvents);
  for (int32_t i = 0; i < numEvents; ++i) table_.Add(nullptr);
}

void EventSystem::Reset() {
  for (ConsumerList*& list : table_) {
    FreeList(list);
    list = nullptr;
  }
  table_.Free();
  if (triggerDepth_ == 0) {
    FlushGraveyard();
    graveyard_.Free();
  }
}

int32_t EventSystem::GetNumConsumers(uint32_t eventId) const {
  if (eventId >= static_cast<uint32_t>(table_.Count())) return 0;
  const ConsumerList* list = table_[static_cast<int32_t>(eventId)];
  return list ? list->Count() : 0;
}
