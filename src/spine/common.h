#pragma once
// Start-up cycles, frame loop and shutdown of the process.
#include "core/array.h"
#include "core/globals.h"
#include "core/options.h"
#include "platform/os_crash.h"
#include "services/steam/steamlayer.h"
#include "services/tuningtool.h"
#include "common/mods/mods.h"

#include <cstdint>

class GameClient;
class GameServer;

// The program's entry: DPI scale, user folder, crash handler, quit signals,
// command line, then the start-up cycles; returns the exit code.
int Common_Main(int argc, char** argv);
// The source folder this executable was built from ("" when not recorded):
// where the game looks for its data last.
const char* Common_BuiltFrom();
// Runs start-up cycles until the game ends; 0 after a normal end, else the
// code of the failed Common_Init.
int Common_RunGame(int argc, char** argv);
// One start-up cycle: 0 on success, else an error code (no shutdown follows).
int Common_Init(int argc, char** argv);
// Ends one cycle; nothing when there is no client.
void Common_Shutdown();

// The file index with the active mods; the shared game data.
void Common_InitFileSystem();
void Common_LoadData();
void Common_UnloadData();

// Steam's warning hook: writes the text to the log as it stands.
void Common_SteamWarningHook(int severity, const char* text);
// The Steam client interface ("SteamClient020"), or null.
ISteamClient* Common_SteamContextInit();

// The frame limiter's clock: readings in microseconds and a sleep.
struct sFrameClock {
  uint64_t (*now)();
  void (*sleep)(uint64_t microseconds);
};
// Wait left to the spin after sleeping: a sleep can overshoot by about the
// scheduler's slice, the last stretch is read off the clock.
constexpr uint64_t kFrameSpinMarginUs = 1000;

// The frame limiter. Unless vsync is on and this frame swapped (the swap then
// waits), waits until 1,000,000 / fps microseconds (fps kept within 1 to 500)
// have passed since the previous frame's time: sleeps for all but the last
// kFrameSpinMarginUs, then reads the clock until the period is over. Returns
// this frame's time: the last reading.
uint64_t Common_LimitFrame(uint64_t previousFrameTime, uint64_t now, int vsync, bool swapped, int fps,
                           const sFrameClock& clock);
// The engine clock and OS_Sleep.
const sFrameClock& Common_EngineFrameClock();

// Every service the spine calls, in one table so tests can watch and fail
// them; defaults are the services themselves.
struct sCommonServices {
  int (*OptionsLoad)();
  int (*OptionsSave)();
  bool (*SteamInit)();
  void (*SteamRunCallbacks)();
  void (*SteamShutdown)();
  TTBranch* (*TuningAddBranch)(const char* name, TTBranch* parent, const char* description, TTCallback callback,
                               void* userData);
  void (*TuningRegisterInt)(int* variable, int minimum, int maximum, TTBranch* branch, const char* tooltip,
                            const char* name);
  void (*ProfilerAddPerSecond)(const char* name, float value);
  void (*ProfilerShutdown)();
  int (*CreateWindow)(int width, int height, bool fullScreen, bool windowed);
  void (*Cleanup)();
  bool (*StartLogWindow)(void* gameWindow);
  int (*InitOpenGLDevice)();
  bool (*SetSwapInterval)(int vsync);
  void (*DeleteOpenGLDevice)();
  bool (*ChromaInit)();
  void (*ChromaShutdown)();
  void (*EntityTypeInit)();
  void (*EntityTypeShutdown)();
  void (*InitFileSystem)();
  void (*LoadData)();
  void (*UnloadData)();
  GameClient* (*NewClient)();
  GameServer* (*NewServer)();
};
extern sCommonServices g_CommonServices;
sCommonServices Common_DefaultServices();
