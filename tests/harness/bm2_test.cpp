/*
 * Gives tests scratch folders and files, records the largest allocation, watches whether a FIFO
 * gets opened, and reruns a test alone in a child process. SetTempDir has to run before
 * UseTempUserFolder, which builds its path on the stored folder. LargestAllocation objects hold no
 * state of their own: they share one flag and one maximum, which the malloc hook updates from
 * whatever thread allocates.
 */
#include "harness/bm2_test.h"

#include "core/globals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

namespace bm2test {
namespace {
std::string g_TempDir;

std::atomic<bool> g_Watching{false};
std::atomic<size_t> g_Largest{0};

void OnMalloc(const volatile void*, size_t bytes) {
  if (!g_Watching.load(std::memory_order_relaxed)) return;
  size_t seen = g_Largest.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once the stored maximum is at least bytes:
  // threads bringing 300 and 200 leave 300 in either order.
  while (bytes > seen && !g_Largest.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {
  }
}
void OnFree(const volatile void*) {}

// The hooks stay for the process: the sanitizer keeps a few and never drops one.
bool InstallHooks() {
  // The static runs the installation once per process. The weak symbol is null without the
  // sanitizer, and && then gives false without calling it.
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks && __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  return installed;
}
}  // namespace

LargestAllocation::LargestAllocation() {
  InstallHooks();
  // Cleared before watching starts, so a size left by an earlier object is not reported.
  g_Largest.store(0);
  g_Watching.store(true);
}
LargestAllocation::~LargestAllocation() { g_Watching.store(false); }
bool LargestAllocation::Available() { return InstallHooks(); }
size_t LargestAllocation::Bytes() const { return g_Largest.load(); }

FifoWatch::FifoWatch(const std::string& path) : path_(path) {
  if (mkfifo(path.c_str(), 0600) != 0) {
    // Without a FIFO no thread starts; this keeps Release() from joining one that does not exist.
    released_ = true;
    return;
  }
  writer_ = std::thread([this] {
    const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    // The open above blocks until a reader comes. When that reader is Release() itself, releasing_
    // is already set and the wake-up does not count as an opening.
    if (!releasing_.load()) opened_.store(true);
    if (fd >= 0) close(fd);
  });
}

FifoWatch::~FifoWatch() { Release(); }

bool FifoWatch::Release() {
  if (released_) return opened_.load();
  released_ = true;
  releasing_.store(true);
  // Opening the reading end lets the waiting writer go, if nobody did.
  const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // The reading end stays open until the join, so the writer can get through its open; after the
  // join opened_ no longer changes.
  writer_.join();
  if (fd >= 0) close(fd);
  return opened_.load();
}

void SetTempDir(const std::string& dir) { g_TempDir = dir; }

const std::string& TempDir() { return g_TempDir; }

static void MakeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    // Makes each prefix in turn: "/a/b" gives "/a", then "/a/b". A folder that exists already just
    // makes mkdir fail, which is ignored.
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
  }
}

std::string UseTempUserFolder() {
  std::string folder = g_TempDir + "/xdg/CorvellanWorks/Brackenmoor2";
  MakeDirs(folder);
  snprintf(g_UserFolder, sizeof(g_UserFolder), "%s", folder.c_str());
  return folder;
}

std::string SourceDir() {
  const char* s = getenv("BM2_SOURCE_DIR");
  return s ? s : ".";
}

bool WriteFile(const std::string& path, const std::string& contents) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) MakeDirs(path.substr(0, slash));
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  out << contents;
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

int ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  int n = 0;
  // The search resumes behind the inserted text, so a replacement containing from is not replaced
  // again: "a" to "aa" turns "aba" into "aabaa" and returns 2.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()), ++n)
    text.replace(at, from.size(), to);
  return n;
}

std::string Garbage(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    // Unsigned arithmetic wraps modulo 2^32; the top byte is used because the low bits of such a
    // sequence repeat after short periods.
    seed = seed * 1664525u + 1013904223u;
    c = char(seed >> 24);
  }
  return bytes;
}

long long BytesRead() {
  long long n = -1;
  if (FILE* f = fopen("/proc/self/io", "r")) {
    if (fscanf(f, "rchar: %lld", &n) != 1) n = -1;
    fclose(f);
  }
  return n;
}

void MakeDataFolder(const std::string& folder) {
  WriteFile(folder + "/data/gameplay_settings.xml", "<GameplaySettings/>\n");
  WriteFile(folder + "/data/ranks_and_xp_tables.xml", "<RanksAndXP/>\n");
}

bool HaveDisplay() {
  const char* d = getenv("DISPLAY");
  return d && d[0];
}

bool RunInOwnProcess() {
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  // The child, filtered to one test, returns here and runs the body, which ends the recursion.
  if (unit.test_to_run_count() <= 1) return false;
  const testing::TestInfo& info = *unit.current_test_info();
  const std::string name = std::string(info.test_suite_name()) + "." + info.name();
  const std::string filter = "--gtest_filter=" + name;
  // The child runs this one test whatever shard or report the parent has.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("GTEST_", 0) != 0) env.push_back(v);
  }
  std::vector<char*> envp, argv = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for the child process of " << name;
    return true;
  }
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a timed-out parent takes it along
    dup2(out[1], 1);
    dup2(out[1], 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held this end, its read would never see the end of the output.
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    ADD_FAILURE() << "cannot start the child process of " << name;
    return true;
  }
  std::string text, line;
  char buffer[4096];
  // Drained before waitpid: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, size_t(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::istringstream lines(text);
  printf("[ CHILD    ] %s alone in a process of its own:\n", name.c_str());
  while (std::getline(lines, line)) printf("    | %s\n", line.c_str());
  fflush(stdout);
  const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  EXPECT_TRUE(exited) << name << " failed in its own process (status " << status << ")";
  // Exit status 0 is not enough, since a skipped test also gives it. The space after the name
  // keeps a longer name from matching.
  EXPECT_NE(text.find("[       OK ] " + name + " "), std::string::npos) << name << " did not pass in its own process";
  return true;
}
}  // namespace bm2test
