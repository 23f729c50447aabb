// Stand-ins for services of modules that are not in yet (see standins.h).
#include "common/game_common/standins.h"

#include "common/kernel/log.h"

#include <SDL.h>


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

// ===== stands in for: mods
void Mods::Scan() {}
void Mods::ValidateActiveMods() {}
void Mods::ApplyLanguageMod() {}
Mods* g_Mods = nullptr;

// ===== stands in for: content catalogue
void ObjectLibrary::Load() {}
void ObjectLibrary::Clear() {}
ObjectLibrary* g_ObjectLibrary = nullptr;

// ===== stands in for: ranks and experience
void RanksAndXP::Init() {}
