#include "client/standins/roster_standin.h"

#include "client/standins/standin_journal.h"

namespace Roster {
void Init() { Standin_Record("Roster::Init"); }
void Clear() { Standin_Record("Roster::Clear"); }
void Save() { Standin_Record("Roster::Save"); }
}  // namespace Roster
