#pragma once
// Stand-ins for services of modules that are not in yet. Each block names the
// module it stands in for and uses that module's names; when the module
// arrives, its block here and in standins.cpp go and its header is included
// instead. Every stand-in succeeds and does nothing else.
#include "common/kernel/array.h"
#include "common/kernel/globals.h"
#include "common/kernel/options.h"
#include "common/kernel/os_crash.h"

#include <cstdint>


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

// ===== stands in for: mods
class Mods {
 public:
  void Scan();
  void ValidateActiveMods();
  void ApplyLanguageMod();
};
extern Mods* g_Mods;

// ===== stands in for: content catalogue
class ObjectLibrary {
 public:
  void Load();
  void Clear();
};
extern ObjectLibrary* g_ObjectLibrary;

// ===== stands in for: ranks and experience
struct RanksAndXP {
  static void Init();
};
