#include "client/standins/actionwp_standin.h"

#include <cmath>

#include "client/entities/human_client.h"
#include "client/standins/standin_journal.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/kernel/array.h"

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
