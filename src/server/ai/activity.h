#pragma once
// What an NPC is doing now: the activity base class, the create and accept
// filter tables indexed by activity id, and the pool every activity object
// lives in. Each activity class registers itself once, before main, with
// AI_REGISTER_ACTIVITY in its own source file.
#include <cstddef>
#include <cstdint>

#include "server/ai/ai_brain.h"

namespace AI {

class Activity {
 public:
  // Room for one object in a pool block.
  static constexpr size_t kMaxSize = 512;
  static constexpr size_t kMaxAlign = alignof(std::max_align_t);

  Activity() = default;
  Activity(const Activity&) = delete;
  Activity& operator=(const Activity&) = delete;

  // Slot 0. Deleting an activity gives its block back to the pool.
  virtual ~Activity() = default;
  // Slot 1. stoppedFromOutside: replaced by another activity or the human died,
  // rather than reporting done itself.
  virtual void Stop(BrainNPC* brain, bool stoppedFromOutside);
  // Slot 2.
  virtual void Start(BrainNPC* brain, const sEvent& event) = 0;
  // Slot 3. True when done.
  virtual bool Update(BrainNPC* brain) = 0;
  // Slot 4. A line for the developer overlay.
  virtual const char* GetDebugText() const { return "OK"; }

  // Every activity comes from the pool: a free block, or a new heap block
  // (with an error line) when none is left. Nothing here ever returns null.
  static void* operator new(size_t size);
  // Pushes the block back onto the free list; heap blocks join it too.
  static void operator delete(void* block);
};

using CreateActivityFn = Activity* (*)();
using ActivityFilterFn = bool (*)(BrainNPC* brain, const sEvent& event);

// Filled before main; null where an id has no class or no filter.
extern CreateActivityFn g_CreateActivity[ACTIVITY_COUNT];
extern ActivityFilterFn g_ActivityFilter[ACTIVITY_COUNT];

// A new activity of that id, or null after
// "[Error] CreateActivity - no bound function for creating %s activities !"
// (logged once per id and loaded behaviour set).
Activity* CreateActivity(int32_t id);
// Forgets which ids were logged: the behaviours were loaded anew.
void ResetMissingActivityLog();
// Runs the destructor (not Stop) and gives the block back to the pool.
void ReleaseActivity(Activity* activity);
// Whether the activity of that id takes the event: true when it has no filter.
bool ActivityAccepts(int32_t id, BrainNPC* brain, const sEvent& event);

// The pool as tests and the developer overlay see it.
struct sActivityPoolStats {
  int32_t fixedBlocks = 0;  // always 100
  int32_t heapBlocks = 0;   // blocks taken from the heap so far (never given back during the run)
  int32_t freeBlocks = 0;   // on the free list now
};
sActivityPoolStats GetActivityPoolStats();
// Whether the object lies in one of the fixed blocks.
bool IsFixedActivityBlock(const void* object);

// One registration per class. The create function only builds classes that
// fit a pool block.
template <class T>
Activity* CreatePooledActivity() {
  static_assert(sizeof(T) <= Activity::kMaxSize, "activity does not fit a pool block");
  static_assert(alignof(T) <= Activity::kMaxAlign, "activity needs more alignment than a pool block has");
  return new T();
}

struct ActivityRegistration {
  ActivityRegistration(int32_t id, CreateActivityFn create, ActivityFilterFn filter);
};

}  // namespace AI

#define AI_REGISTER_ACTIVITY(id, Class, filter)                           \
  static const ::AI::ActivityRegistration s_ActivityRegistration_##Class( \
      (id), &::AI::CreatePooledActivity<Class>, (filter))

// An accept filter whose activity class has not landed yet: the filter alone.
#define AI_REGISTER_ACTIVITY_FILTER(id, name, filter) \
  static const ::AI::ActivityRegistration s_ActivityFilterRegistration_##name((id), nullptr, (filter))
