// The activity base, its two tables and the pool of activity blocks.
#include "server/ai/activity.h"

#include <cstdlib>
#include <new>

#include "core/log.h"

namespace AI {

// Both tables are zeroed before any constructor runs, so registrations in other source files can
// fill them in whatever order those files are initialised.
CreateActivityFn g_CreateActivity[ACTIVITY_COUNT] = {};
ActivityFilterFn g_ActivityFilter[ACTIVITY_COUNT] = {};

ActivityRegistration::ActivityRegistration(int32_t id, CreateActivityFn create, ActivityFilterFn filter) {
  if (id < 0 || id >= ACTIVITY_COUNT) return;
  // Null arguments are skipped rather than stored, so a registration with only a filter leaves a
  // create function already set for the same id in place.
  if (create) g_CreateActivity[id] = create;
  if (filter) g_ActivityFilter[id] = filter;
}

void Activity::Stop(BrainNPC*, bool) {}

namespace {
constexpr int32_t kFixedBlocks = 100;

struct sBlock {
  sBlock* next;
  alignas(Activity::kMaxAlign) unsigned char bytes[Activity::kMaxSize];
};

sBlock g_FixedBlocks[kFixedBlocks];
sBlock* g_FreeList = nullptr;
// Guards against linking twice. If an activity is created before g_PoolLifetime is constructed, a
// second linking would put blocks already in use back on the free list.
bool g_PoolLinked = false;
int32_t g_HeapBlocks = 0;

bool IsFixed(const sBlock* block) { return block >= g_FixedBlocks && block < g_FixedBlocks + kFixedBlocks; }

void LinkFixedBlocks() {
  g_PoolLinked = true;
  // Runs backwards because each block is pushed at the head: block 0 ends up first and the blocks
  // are handed out in rising order.
  for (int32_t i = kFixedBlocks - 1; i >= 0; --i) {
    g_FixedBlocks[i].next = g_FreeList;
    g_FreeList = &g_FixedBlocks[i];
  }
}

sBlock* BlockOf(void* object) {
  // Valid only for the address operator new returned, the start of bytes. The virtual destructor
  // makes delete pass that address even through a base pointer.
  return reinterpret_cast<sBlock*>(static_cast<unsigned char*>(object) - offsetof(sBlock, bytes));
}

// Links the fixed blocks before main (or at the first activity, whichever
// comes first) and gives the heap blocks back at exit.
struct PoolLifetime {
  PoolLifetime() {
    if (!g_PoolLinked) LinkFixedBlocks();
  }
  // link points at the pointer that leads to the current block, so the head and a middle block are
  // unlinked alike. After a removal it stays put, since it already leads to the next block.
  ~PoolLifetime() {
    sBlock** link = &g_FreeList;
    while (sBlock* block = *link) {
      if (IsFixed(block)) {
        link = &block->next;
      } else {
        *link = block->next;
        delete block;
      }
    }
  }
} g_PoolLifetime;
}  // namespace

void* Activity::operator new(size_t size) {
  if (size > kMaxSize) {
    // CreatePooledActivity's static_assert keeps this from happening.
    g_Logger.Printf("[Error] Activity::operator new() %u bytes do not fit a block of %u\n", unsigned(size),
                    unsigned(kMaxSize));
    std::abort();
  }
  if (!g_PoolLinked) LinkFixedBlocks();
  sBlock* block = g_FreeList;
  if (block) {
    g_FreeList = block->next;
  } else {
    block = new sBlock;
    ++g_HeapBlocks;
    g_Logger.Printf(
        "[Error] Activity::operator new() all %d pooled activities in use, block %d taken from the heap\n",
        kFixedBlocks, kFixedBlocks + g_HeapBlocks);
  }
  block->next = nullptr;
  return block->bytes;
}

void Activity::operator delete(void* object) {
  if (!object) return;
  sBlock* block = BlockOf(object);
  block->next = g_FreeList;
  g_FreeList = block;
}

namespace {
// Once per id: a binding without a class would otherwise log at every event
// that selects it.
bool g_LoggedMissing[ACTIVITY_COUNT + 1] = {};
}  // namespace

void ResetMissingActivityLog() {
  for (bool& logged : g_LoggedMissing) logged = false;
}

Activity* CreateActivity(int32_t id) {
  const CreateActivityFn create = id >= 0 && id < ACTIVITY_COUNT ? g_CreateActivity[id] : nullptr;
  if (!create) {
    // Ids outside the table share the extra last slot, so the index stays in range and they log
    // one line between them.
    const int32_t slot = id >= 0 && id < ACTIVITY_COUNT ? id : ACTIVITY_COUNT;
    if (!g_LoggedMissing[slot])
      g_Logger.Printf("[Error] CreateActivity - no bound function for creating %s activities !\n",
                      slot < ACTIVITY_COUNT ? g_ActivityNames[slot] : "unknown");
    g_LoggedMissing[slot] = true;
    return nullptr;
  }
  return create();
}

void ReleaseActivity(Activity* activity) { delete activity; }

bool ActivityAccepts(int32_t id, BrainNPC* brain, const sEvent& event) {
  const ActivityFilterFn filter = id >= 0 && id < ACTIVITY_COUNT ? g_ActivityFilter[id] : nullptr;
  // An id outside the table also counts as having no filter and is accepted; CreateActivity is
  // what answers null for it.
  return !filter || filter(brain, event);
}

sActivityPoolStats GetActivityPoolStats() {
  sActivityPoolStats s;
  s.fixedBlocks = kFixedBlocks;
  s.heapBlocks = g_HeapBlocks;
  for (const sBlock* b = g_FreeList; b; b = b->next) ++s.freeBlocks;
  return s;
}

bool IsFixedActivityBlock(const void* object) {
  return object && IsFixed(BlockOf(const_cast<void*>(object)));
}

}  // namespace AI
