// Start-up and the idle main menu, measured from outside on the game's own
// executable (BM2_GAME_EXE), the logo skipped by a fresh user folder's options:
// - from the start of the process to the log line of the menu's first drawn
//   frame. Target: under 1 s under software GL.
// - the CPU time of the game's own (main) thread while the main menu sits
//   idle, over 20 s after the first frame. Target: under 5% of a core (the GL
//   driver's threads are not counted: this machine has no GPU).
// Counters: the shared libraries the process mapped and the share of the
// whole process, so the figures are from the real game. Without a display
// (no DISPLAY) the game runs with BM2_HEADLESS=1.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {
#ifdef BM2_SANITIZE
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// The sanitizer build runs this once briefly: a crash fails, speed is not judged.
constexpr double kIdleSeconds = kSanitized ? 1.0 : 20.0;
constexpr double kStartLimitSeconds = kSanitized ? 120.0 : 60.0;
constexpr const char* kFirstFrameLine = "GameClient: first menu frame drawn";

using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// User and system ticks of one thread (or of the whole process when tid is 0).
double CpuSeconds(pid_t pid, pid_t tid) {
  const std::string path = tid ? "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat"
                               : "/proc/" + std::to_string(pid) + "/stat";
  const std::string text = ReadFile(path);
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream in(text.substr(close + 2));
  std::string field;
  double utime = 0.0, stime = 0.0;
  // Fields from the state on (the 3rd): utime is the 14th, stime the 15th.
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = atof(field.c_str());
    if (i == 15) stime = atof(field.c_str());
  }
  return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

int32_t SharedLibraries(pid_t pid) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/maps"));
  std::set<std::string> names;
  for (std::string line; std::getline(in, line);) {
    const size_t slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) names.insert(line.substr(slash));
  }
  return int32_t(names.size());
}

// The game started in a fresh user folder with the logo skipped, until it
// logged its first menu frame.
struct Game {
  pid_t pid = -1;
  std::string folder, log;
  double startSeconds = -1.0;  // to the first menu frame
  std::string error;

  bool Start() {
    char dir[] = "/tmp/bm2_bench_startup_XXXXXX";
    if (!mkdtemp(dir)) return Fail("no temporary folder");
    folder = dir;
    const std::string user = folder + "/CorvellanWorks/Brackenmoor2";
    mkdir((folder + "/CorvellanWorks").c_str(), 0700);
    mkdir(user.c_str(), 0700);
    std::ofstream(user + "/options.xml")
        << "<Options fileVersion=\"1\"><Video width=\"640\" height=\"360\" mode=\"0\" skipLogo=\"true\"/></Options>\n";
    log = user + "/log.txt";
    const Clock::time_point start = Clock::now();
    pid = fork();
    if (pid < 0) return Fail("fork failed");
    if (pid == 0) {
      if (chdir(BM2_BENCH_SOURCE_DIR) != 0) _exit(127);
      setenv("XDG_DATA_HOME", folder.c_str(), 1);
      setenv("ALSOFT_DRIVERS", "null", 1);
      const char* display = getenv("DISPLAY");
      if (!display || !display[0]) setenv("BM2_HEADLESS", "1", 1);
      // BM2_BENCH_GAME_EXE measures another build of the game (a before and after).
      const char* exe = getenv("BM2_BENCH_GAME_EXE");
      if (!exe || !exe[0]) exe = BM2_GAME_EXE;
      execl(exe, exe, static_cast<char*>(nullptr));
      _exit(127);
    }
    for (;;) {
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (ReadFile(log).find(kFirstFrameLine) != std::string::npos) {
        startSeconds = seconds;
        return true;
      }
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return Fail("the game ended before its menu");
      }
      if (seconds > kStartLimitSeconds) return Fail("no menu frame in time");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  bool Fail(const char* what) {
    error = what;
    return false;
  }
  ~Game() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
    if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
  }
};

void BM_StartToFirstMenuFrame(benchmark::State& state) {
  double libraries = 0.0;
  for (auto _ : state) {
    Game game;
    if (!game.Start()) {
      state.SkipWithError(game.error.c_str());
      return;
    }
    state.SetIterationTime(game.startSeconds);
    libraries = SharedLibraries(game.pid);
  }
  state.counters["shared_libraries"] = libraries;
}
BENCHMARK(BM_StartToFirstMenuFrame)->Iterations(kSanitized ? 1 : 5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IdleMainMenuGameThreadCpu(benchmark::State& state) {
  double thread = 0.0, process = 0.0;
  for (auto _ : state) {
    Game game;
    if (!game.Start()) {
      state.SkipWithError(game.error.c_str());
      return;
    }
    // The menu settles (its music starts, its screens load) before the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double thread0 = CpuSeconds(game.pid, game.pid), process0 = CpuSeconds(game.pid, 0);
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSeconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    thread = (CpuSeconds(game.pid, game.pid) - thread0) / wall * 100.0;
    process = (CpuSeconds(game.pid, 0) - process0) / wall * 100.0;
    state.SetIterationTime(wall);
  }
  state.counters["game_thread_percent_of_core"] = thread;
  state.counters["process_percent_of_core"] = process;
}
BENCHMARK(BM_IdleMainMenuGameThreadCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}  // namespace
