// Stand-ins for services of modules that are not in yet (see standins.h).
#include "common/game_common/standins.h"

#include "common/kernel/log.h"


// ===== stands in for: content catalogue
void ObjectLibrary::Load() {}
void ObjectLibrary::Clear() {}
ObjectLibrary* g_ObjectLibrary = nullptr;

// ===== stands in for: ranks and experience
void RanksAndXP::Init() {}
