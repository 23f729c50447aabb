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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {
constexpr int kExitNoDisplay = 3;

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

// A quit the frame loop does not answer in time (a frame held inside the GL
// driver, a shutdown stuck in it) still ends the process: the player's
// SIGTERM or closed window is never ignored for minutes.
class QuitWatchdog {
 public:
  void Start(unsigned loopMs, unsigned shutdownMs) {
    loopMs_ = loopMs;
    shutdownMs_ = shutdownMs;
    stop_ = false;
    loopLeft_ = false;
    thread_ = std::thread([this] { Run(); });
  }
  void LoopLeft() { loopLeft_ = true; }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Waits up to ms for the stop; false when it did not come.
  bool WaitForStop(unsigned ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
  }
  void Run() {
    // The flag comes from a signal handler, which cannot wake a thread: polled.
    while (!g_QuitRequested)
      if (WaitForStop(100)) return;
    const auto asked = std::chrono::steady_clock::now();
    while (!loopLeft_) {
      if (WaitForStop(50)) return;
      if (std::chrono::steady_clock::now() - asked >= std::chrono::milliseconds(loopMs_)) End("the frame loop");
    }
    if (!WaitForStop(shutdownMs_)) End("the shutdown");
  }
  // No logger here: the stuck thread may hold it.
  [[noreturn]] static void End(const char* what) {
    char text[160];
    const int n = snprintf(text, sizeof(text), "Brackenmoor2: %s did not end in time after the quit request; ending the process\n", what);
    if (n > 0 && write(2, text, static_cast<size_t>(n)) < 0) {
    }
    _exit(kExitQuitWatchdog);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> loopLeft_{false};
  unsigned loopMs_ = 0;
  unsigned shutdownMs_ = 0;
};
QuitWatchdog g_QuitWatchdog;

const char* HomeFolder() {
  const char* home = getenv("HOME");
  if (home && home[0] == '/') return home;
  const passwd* user = getpwuid(getuid());
  return user ? user->pw_dir : nullptr;
}

sCommandLine g_CommandLine;


bool HasNamedVideoDriver() {
  const char* driver = getenv("SDL_VIDEODRIVER");
  return driver && driver[0];
}

// Drivers that show nothing.
bool IsInvisibleDriver(const char* driver) {
  return !driver || strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0;
}
}  // namespace

void Common_QuitLoopLeft() { g_QuitWatchdog.LoopLeft(); }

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
  g_QuitWatchdog.Start(kQuitLoopMs, kQuitShutdownMs);
  result = Common_RunGame(g_CommandLine.count, g_CommandLine.argv);
  SDL_Quit();
  g_QuitWatchdog.Stop();
  return result;
}
