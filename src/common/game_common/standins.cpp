// Stand-ins for services of modules that are not in yet (see standins.h).
#include "common/game_common/standins.h"

#include "common/kernel/log.h"

#include <SDL.h>

// ===== stands in for: options file
namespace Options {
int Load() { return 1; }
int Save() { return 0; }
}  // namespace Options
Array<sModFolder> g_ActiveMods;

// ===== stands in for: crash reports
bool OS_InstallCrashHandler() { return true; }
int OS_CheckCrashHandler() { return 0; }

// ===== stands in for: Steam transport
namespace {
class StandInSteamClient : public ISteamClient {
 public:
  void SetWarningMessageHook(SteamWarningHook hook) override { hook_ = hook; }

 private:
  SteamWarningHook hook_ = nullptr;
};
StandInSteamClient g_StandInSteamClient;
}  // namespace
bool SteamAPI_Init() { return true; }
void SteamAPI_RunCallbacks() {}
void SteamAPI_Shutdown() {}
void* SteamInternal_CreateInterface(const char*) { return static_cast<ISteamClient*>(&g_StandInSteamClient); }

// ===== stands in for: window, OpenGL device
namespace {
OS_LogWindowCloser g_LogWindowCloser = nullptr;
}
void OS_ClearWindowRecord() {}
bool OS_InitVideo() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  // The program's own signal handlers turn SIGINT and SIGTERM into a quit.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}
int OS_CreateWindow(int, int, bool, bool) { return 0; }
void OS_Cleanup() {
  if (OS_LogWindowCloser closer = g_LogWindowCloser) {
    g_LogWindowCloser = nullptr;
    closer();
  }
}
void OS_SetLogWindowCloser(OS_LogWindowCloser closer) { g_LogWindowCloser = closer; }
int OS_InitOpenGLDevice() { return 0; }
bool OS_SetSwapInterval(int vsync) { return vsync != 0; }
void OS_DeleteOpenGLDevice() {}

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

// ===== stands in for: model cache
void CModelLibrary::Reserve(int32_t) {}
void CModelLibrary::UnloadAll() {}

// ===== stands in for: animation library
void AnimationLibrary::LoadAll() {}
void AnimationLibrary::Clear() {}
