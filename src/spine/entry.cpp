// Program entry: DPI scale, user folder, crash handler, command line, then
// the start-up cycles.
#include "spine/common.h"
#include "core/exitcodes.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/os.h"
#include "platform/os_window.h"
#include "core/startup.h"

#include <SDL.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int kExitNoDisplay = 3;

// The first SIGINT, SIGTERM or SIGHUP (the terminal closed) ends the game at
// the end of the frame; a second one ends the process at once. Not once the
// terminal has closed: its shell and the system then send SIGHUP again, and
// SIGTERM to a game left stopped, though no one asked twice.
std::atomic<bool> g_HungUp{false};

void OnQuitSignal(int signalNumber) {
  if (signalNumber == SIGHUP) g_HungUp = true;
  if (g_QuitRequested.exchange(true) && !g_HungUp) {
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
  // A game started with nohup asked to outlive its terminal: it keeps running.
  struct sigaction hangUp = {};
  if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler == SIG_IGN) return;
  sigaction(SIGHUP, &action, nullptr);
}


const char* HomeFolder() {
  const char* home = getenv("HOME");
  if (home && home[0] == '/') return home;
  const passwd* user = getpwuid(getuid());
  return user ? user->pw_dir : nullptr;
}

sCommandLine g_CommandLine;

// A quit ends the game within seconds whatever is up (a frame that does not
// come back, a driver call that hangs). Once asked, the frame loop must keep
// moving towards its end: a frame of loading may take long, but it writes
// its steps to the log. Neither a log line nor the loop's end for
// kQuitStallSeconds means it is stuck, and so does still running after
// kQuitMostSeconds. The shutdown after the loop is the game's own.
constexpr uint64_t kQuitStallSeconds = 10;
constexpr uint64_t kQuitMostSeconds = 60;

unsigned QuitWatchdog(void*) {
  uint64_t askedAt = 0, movedAt = 0;
  uint32_t lines = 0;
  for (;;) {
    OS_Sleep(100000);
    if (!g_QuitRequested || g_FrameLoopEnded) {
      askedAt = 0;
      continue;
    }
    const uint64_t now = OS_GetTimeMicroseconds();
    const uint32_t count = g_Logger.LineCount();
    if (askedAt == 0) askedAt = now;
    if (askedAt == now || count != lines) {
      movedAt = now;
      lines = count;
    }
    const bool stalled = now - movedAt >= kQuitStallSeconds * 1000000u;
    if (!stalled && now - askedAt < kQuitMostSeconds * 1000000u) continue;
    char what[96];
    if (stalled)
      snprintf(what, sizeof(what), "the frame loop did not move for %llu s after the quit request",
               static_cast<unsigned long long>(kQuitStallSeconds));
    else
      snprintf(what, sizeof(what), "the frame loop did not end within %llu s of the quit request",
               static_cast<unsigned long long>(kQuitMostSeconds));
    g_Logger.Printf("[Error] Quit: %s; ending the game now\n", what);
    fprintf(stderr, "Brackenmoor2: %s; ending the game now\n", what);
    _exit(EXIT_CODE_QUIT_TIMEOUT);
  }
}

bool HasNamedVideoDriver() {
  const char* driver = getenv("SDL_VIDEODRIVER");
  return driver && driver[0];
}

// Drivers that show nothing.
bool IsInvisibleDriver(const char* driver) {
  return !driver || strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0;
}
}  // namespace

const char* Common_BuiltFrom() {
#ifdef BM2_BUILT_FROM
  return BM2_BUILT_FROM;
#else
  return "";
#endif
}

int Common_Main(int argc, char** argv) {
  InstallQuitSignals();

  // SDL's video stays up over restart cycles.
  bool video = OS_InitVideo();
  if (!video && OS_IsHeadless() && !HasNamedVideoDriver()) {
    // Headless and no display: draw into memory (EGL); no one looks anyway.
    // (SDL falls back to it by itself where it was built so.)
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    video = OS_InitVideo();
  }
  if (!video) {
    if (HasNamedVideoDriver())
      fprintf(stderr, "Brackenmoor2: the video driver SDL_VIDEODRIVER=%s does not start: %s\n",
              getenv("SDL_VIDEODRIVER"), SDL_GetError());
    else
      fprintf(stderr,
              "Brackenmoor2: no display (DISPLAY and WAYLAND_DISPLAY are not usable); set BM2_HEADLESS=1 to run "
              "headless without one, or SDL_VIDEODRIVER=offscreen\n");
    SDL_Quit();
    return EXIT_CODE_NO_DISPLAY;
  }
  const bool invisible = IsInvisibleDriver(SDL_GetCurrentVideoDriver());
  if (OS_IsHeadless() && !HasNamedVideoDriver() && invisible)
    fprintf(stderr, "Brackenmoor2: no display: running headless, drawing offscreen\n");
  if (!OS_IsHeadless() && !HasNamedVideoDriver() && invisible) {
    // SDL would fall back to drawing nowhere: an invisible game at full speed.
    fprintf(stderr,
            "Brackenmoor2: no display (DISPLAY and WAYLAND_DISPLAY are not usable); set BM2_HEADLESS=1 to run "
            "headless without one, or SDL_VIDEODRIVER=offscreen\n");
    SDL_Quit();
    return EXIT_CODE_NO_DISPLAY;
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
  if (sOSThread* watchdog = OS_CreateThread(nullptr, QuitWatchdog, "Quit watchdog")) OS_DetachThread(watchdog);

  Common_CopyArguments(argc, argv, &g_CommandLine);
  result = Common_RunGame(g_CommandLine.count, g_CommandLine.argv);
  OS_QuitVideo();
  return result;
}
