/*
 * Keeps a table of consumer lists indexed by event id and calls the consumers of an id when it is
 * triggered. SetNumEvents must size the table before RegisterConsumer can accept an id, and an
 * id's list is made at its first registration. Lists dropped during a trigger wait in the
 * graveyard, which the outermost TriggerEvent empties.
 */
#include "core/eventsystem.h"

#include "core/log.h"

#include <cstring>

EventSystem g_EventSystem;

int32_t EventSystem::RegisterConsumer(IEventConsumer* consumer, uint32_t eventId) {
  if (eventId >= static_cast<uint32_t>(table_.Count())) {
    g_Logger.Printf("[Error] EventSystem::TriggerEvent(%u) Event out of range!\n", eventId);
    return -1;
  }
  // A reference to the slot, so the new list is stored in the table itself.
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
    // Walking down lets the last entry fill the gap: that entry was already checked on the way.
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
    // A replaced list sits in the graveyard while the walk runs, so its address cannot be reused
    // and this comparison tells old from new.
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
  // Inside a trigger the graveyard stays, because the walk still reads its list; TriggerEvent
  // flushes it at depth 0.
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
