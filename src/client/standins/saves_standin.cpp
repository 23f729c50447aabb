#include "client/standins/saves_standin.h"

#include "client/standins/standin_journal.h"

namespace UnlockedSaves {
void Load() { Standin_Record("UnlockedSaves::Load"); }
}  // namespace UnlockedSaves

namespace MapSaves {
void Clear() { Standin_Record("MapSaves::Clear"); }
}  // namespace MapSaves
