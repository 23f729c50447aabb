// Program entry: DPI scale, user folder, crash handler, command line, then
// the start-up cycles.
#include "common/game_common/common.h"
#include "common/kernel/globals.h"
#include "common/kernel/os_window.h"
#include "common/kernel/startup.h"

#include <SDL.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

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
}  // namespace

int Common_Main(int argc, char** argv) {
  InstallQuitSignals();

  // SDL's video stays up over restart cycles; without a display the scale stays 1.
  if (OS_InitVideo()) {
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
