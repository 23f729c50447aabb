// Stand-ins for services of modules that are not in yet (see standins.h).
#include "common/game_common/standins.h"

#include "common/kernel/log.h"

// ===== stands in for: mods
void Mods::Scan() {}
void Mods::ValidateActiveMods() {}
void Mods::ApplyLanguageMod() {}
Mods* g_Mods = nullptr;

// ===== stands in for: content catalogue
void ObjectLibrary::Load() {}
void ObjectLibrary::Clear() {}
ObjectLibrary* g_ObjectLibrary = nullptr;

// ===== stands in for: model cache
void CModelLibrary::Reserve(int32_t) {}
void CModelLibrary::UnloadAll() {}

// ===== stands in for: animation library
void AnimationLibrary::LoadAll() {}
void AnimationLibrary::Clear() {}

// ===== stands in for: ranks and experience
void RanksAndXP::Init() {}
