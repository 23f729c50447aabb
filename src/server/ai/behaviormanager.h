#pragma once
// The behaviour table: every ".xml" file of "data/ai" read once when the
// server is made; at most 32 behaviours, "inherit" resolved in load order.
#include <cstdint>

#include "server/ai/ai_brain.h"

class BehaviorManager {
 public:
  static constexpr int32_t kMaxBehaviors = 32;

  static void Init();
  // Back to an empty table (the server's destructor).
  static void Clear();
  // The first loaded behaviour with that name hash, or null.
  static const AI::sBehavior* Find(uint32_t nameHash);
  static int32_t Count();
};
