#pragma once
// Stand-ins for services of modules that are not in yet. Each block names the
// module it stands in for and uses that module's names; when the module
// arrives, its block here and in standins.cpp go and its header is included
// instead. Every stand-in succeeds and does nothing else.
#include "common/kernel/array.h"
#include "common/kernel/globals.h"

#include <cstdint>

// ===== stands in for: options file
namespace Options {
int Load();  // 0 when the file was read, 1 when the defaults stay
int Save();  // 0 on success
}  // namespace Options
// The options' active-mod list (512-byte folder paths, in the order given).
struct sModFolder {
  char path[512];
};
extern Array<sModFolder> g_ActiveMods;

// ===== stands in for: crash reports
// Installs the crash handlers (alternate signal stack) at program entry.
bool OS_InstallCrashHandler();
// Restores handlers that something replaced; run at the end of every start-up cycle.
int OS_CheckCrashHandler();

// ===== stands in for: Steam transport
using SteamWarningHook = void (*)(int severity, const char* text);
class ISteamClient {
 public:
  virtual void SetWarningMessageHook(SteamWarningHook hook) = 0;

 protected:
  ~ISteamClient() = default;
};
bool SteamAPI_Init();
void SteamAPI_RunCallbacks();
void SteamAPI_Shutdown();
void* SteamInternal_CreateInterface(const char* version);

// ===== stands in for: window, OpenGL device
// Clears the window record and its touch slots (program entry).
void OS_ClearWindowRecord();
// Initialises SDL's video (kept over restart cycles); true when available.
bool OS_InitVideo();
int OS_CreateWindow(int width, int height, bool fullScreen, bool windowed);  // 0, or -1
// Ends a cycle's window, then the developer log window through its closer.
void OS_Cleanup();
using OS_LogWindowCloser = void (*)();
void OS_SetLogWindowCloser(OS_LogWindowCloser closer);
int OS_InitOpenGLDevice();  // 0, or -1
bool OS_SetSwapInterval(int vsync);
// No context current, then the context deleted.
void OS_DeleteOpenGLDevice();

// ===== stands in for: profiler and tuning
struct TTBranch;
using TTCallback = void (*)(void* userData);
TTBranch* TT_ADD_BRANCH(const char* name, TTBranch* parent, const char* description, TTCallback callback,
                        void* userData);
void TuningTool_RegisterInt(int* variable, int minimum, int maximum, TTBranch* branch, const char* tooltip,
                            const char* name);
void Profiler_AddPerSecond(const char* name, float value);
// Releases the GPU timer queries (context still current) and clears the stats.
void Profiler_Shutdown();

// ===== stands in for: peripheral lighting
bool Chroma_Init();  // true when the lighting thread runs
void Chroma_Shutdown();

// ===== stands in for: mods
class Mods {
 public:
  void Scan();
  void ValidateActiveMods();
  void ApplyLanguageMod();
};
extern Mods* g_Mods;

// ===== stands in for: model cache
struct CModelLibrary {
  static void Reserve(int32_t models);
  static void UnloadAll();
};

// ===== stands in for: animation library
struct AnimationLibrary {
  // Reserves room, loads every ".xml" file under "data/animations" (all
  // animations first, then all sets) and resolves inheritance.
  static void LoadAll();
  static void Clear();
};
