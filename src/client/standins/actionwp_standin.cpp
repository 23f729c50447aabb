#include "client/standins/actionwp_standin.h"

#include <cmath>

#include "client/entities/human_client.h"
#include "client/standins/standin_journal.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/kernel/array.h"

namespace {
constexpr int32_t kMaxHighlights = 64;
sAreaHighlight s_Highlights[kMaxHighlights];
}  // namespace

int32_t AreaHighlight_Add() {
  for (int32_t i = 0; i < kMaxHighlights; ++i)
    if (!s_Highlights[i].inUse) {
      s_Highlights[i] = sAreaHighlight();
      s_Highlights[i].inUse = 1;
      return i;
    }
  return -1;
}

sAreaHighlight* AreaHighlight_Get(int32_t slot) {
  if (slot < 0 || slot >= kMaxHighlights || !s_Highlights[slot].inUse) return nullptr;
  return &s_Highlights[slot];
}

void AreaHighlight_Free(int32_t slot) {
  if (sAreaHighlight* record = AreaHighlight_Get(slot)) record->inUse = 0;
}

int32_t AreaHighlight_InUseCount() {
  int32_t n = 0;
  for (const sAreaHighlight& record : s_Highlights) n += record.inUse != 0;
  return n;
}

int32_t Human_Client_GetItemCount(const Human_Client* human, int32_t slot) {
  if (!human || slot < 0 || slot >= kInventorySlotCount) return 0;
  const Human_Client::sInventoryEntry& entry = human->inventory[slot];
  if (!entry.equipment) return 0;
  // Until the inventory counts arrive for every slot: a slot never seen in
  // hand still has its template's quantity.
  if (entry.rounds > 0 || slot == human->GetCurrentItemSlot()) return entry.rounds;
  return int32_t(entry.equipment->quantity & 0xFFFFu);
}

int32_t ArcInstance_Create() {
  static int32_t s_Next = 0;
  Standin_Record("GameRenderer::AddRenderInstance throw arc");
  return ++s_Next;
}

void ArcInstance_Remove(int32_t) { Standin_Record("GameRenderer::RemoveRenderInstance throw arc"); }
