#pragma once
// Program-wide table of event consumers, indexed by event id (the GUI's ids:
// client/gui/gui_events.h).
#include "core/array.h"

#include <cstdint>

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
  // Frees the old lists and leaves `numEvents` empty ids (the GUI's load uses GUI_EVENT_COUNT).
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
