/*
 * Keeps the squads in a function-local array built on first use; Clear deletes them, so each must
 * come from new.
 */
#include "client/standins/roster_standin.h"

#include "client/standins/standin_journal.h"

namespace Roster {
Array<sSquad*>& Squads() {
  static Array<sSquad*> squads;
  return squads;
}
void Init() { Standin_Record("Roster::Init"); }
void Clear() {
  Standin_Record("Roster::Clear");
  for (sSquad* s : Squads()) delete s;
  Squads().Clear();
}
void Save() { Standin_Record("Roster::Save"); }
}  // namespace Roster
