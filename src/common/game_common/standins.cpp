// Stand-ins for services of modules that are not in yet (see standins.h).
#include "common/game_common/standins.h"

#include "common/kernel/log.h"


// ===== stands in for: options file
namespace Options {
int Load() { return 1; }
int Save() { return 0; }
}  // namespace Options
Array<sModFolder> g_ActiveMods;

// ===== stands in for: crash reports
bool OS_InstallCrashHandler() { return true; }
int OS_CheckCrashHandler() { return 0; }

// ===== stands in for: profiler and tuning
TTBranch* TT_ADD_BRANCH(const char*, TTBranch*, const char*, TTCallback, void*) { return nullptr; }
void TuningTool_RegisterInt(int*, int, int, TTBranch*, const char*, const char*) {}
void Profiler_AddPerSecond(const char*, float) {}
void Profiler_Shutdown() {}

// ===== stands in for: peripheral lighting
bool Chroma_Init() { return false; }
void Chroma_Shutdown() {}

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
