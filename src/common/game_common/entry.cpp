// Program entry: DPI scale, user folder, crash handler, command line, then
// the start-up cycles.
#include "common/game_common/common.h"
#include "common/kernel/globals.h"
#include "common/kernel/os.h"
#include "common/kernel/os_window.h"
#include "common/kernel/startup.h"

#include <SDL.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// The first SIGINT or SIGTERM ends the game at the end of the frame; a second
// one ends the process at once.
void OnQuitSignal(int signalNumber) {
  if (g_QuitRequested.exchange(true)) {
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
  }
}

void InstallQuitSignals() {
  struct sigaction action = {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

const char* HomeFolder() {
  const char* home = getenv("HOME");
  if (home && home[0] == '/') return home;
  const passwd* user = getpwuid(getuid());
  return user ? user->pw_dir : nullptr;
}

sCommandLine g_CommandLine;

constexpr int kExitNoDisplay = 3;

bool HasNamedVideoDriver() {
  const char* driver = getenv("SDL_VIDEODRIVER");
  return driver && driver[0];
}

// Drivers that show nothing.
bool IsInvisibleDriver(const char* driver) {
  return !driver || strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0;
}
}  // namespace

int Common_Main(int argc, char** argv) {
  InstallQuitSignals();

  // SDL's video stays up over restart cycles.
  const bool video = OS_InitVideo();
  if (!OS_IsHeadless() && !HasNamedVideoDriver() && (!video || IsInvisibleDriver(SDL_GetCurrentVideoDriver()))) {
    // SDL would fall back to drawing nowhere: an invisible game at full speed.
    fprintf(stderr,
            "Brackenmoor2: no display (DISPLAY and WAYLAND_DISPLAY are not usable); "
            "set BM2_HEADLESS=1 or SDL_VIDEODRIVER to run without one\n");
    SDL_Quit();
    return kExitNoDisplay;
  }
  if (video) {
    float dpi = 0.0f;
    if (SDL_GetDisplayDPI(0, nullptr, &dpi, nullptr) == 0 && dpi > 0.0f) g_UIScale = dpi * (1.0f / 96.0f);
  }
  OS_ClearWindowRecord();

  if (!getcwd(g_InstallFolder, sizeof(g_InstallFolder))) g_InstallFolder[0] = 0;
  int result = Common_MakeUserFolder(getenv("XDG_DATA_HOME"), HomeFolder());
  if (result != 0) {
    SDL_Quit();
    return result;
  }

  OS_InstallCrashHandler();

  Common_CopyArguments(argc, argv, &g_CommandLine);
  result = Common_RunGame(g_CommandLine.count, g_CommandLine.argv);
  SDL_Quit();
  return result;
}
