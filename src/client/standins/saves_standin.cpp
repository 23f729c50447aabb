/*
 * Keeps mission records in a function-local array built on first use. Add takes ownership and
 * ignores null; Clear deletes the records, so pointers obtained from Find or Records dangle
 * afterwards.
 */
#include "client/standins/saves_standin.h"

#include "client/standins/standin_journal.h"
#include "common/kernel/utils.h"
#include "common/missionstats.h"

namespace UnlockedSaves {
void Load() { Standin_Record("UnlockedSaves::Load"); }
}  // namespace UnlockedSaves

namespace MapSaves {
Array<sMissionStats*>& Records() {
  static Array<sMissionStats*> records;
  return records;
}
void Load() { Standin_Record("MapSaves::Load"); }
void Save() { Standin_Record("MapSaves::Save"); }
void Clear() {
  Standin_Record("MapSaves::Clear");
  for (sMissionStats* r : Records()) delete r;
  Records().Clear();
}
// Linear search by hash; if two records share one, the earlier added is returned.
sMissionStats* Find(const char* mapPath) {
  const uint32_t hash = Utils::HashName(mapPath);
  for (sMissionStats* r : Records())
    if (r->mapHash == hash) return r;
  return nullptr;
}
void Add(sMissionStats* record) {
  if (record) Records().Add(record);
}
}  // namespace MapSaves
