#include "harness/bm2_test.h"

#include "common/kernel/globals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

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
  while (bytes > seen && !g_Largest.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {
  }
}
void OnFree(const volatile void*) {}

// The hooks stay for the process: the sanitizer keeps a few and never drops one.
bool InstallHooks() {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks && __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  return installed;
}
}  // namespace

LargestAllocation::LargestAllocation() {
  InstallHooks();
  g_Largest.store(0);
  g_Watching.store(true);
}
LargestAllocation::~LargestAllocation() { g_Watching.store(false); }
bool LargestAllocation::Available() { return InstallHooks(); }
size_t LargestAllocation::Bytes() const { return g_Largest.load(); }

FifoWatch::FifoWatch(const std::string& path) : path_(path) {
  if (mkfifo(path.c_str(), 0600) != 0) {
    released_ = true;
    return;
  }
  writer_ = std::thread([this] {
    const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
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
  writer_.join();
  if (fd >= 0) close(fd);
  return opened_.load();
}

void SetTempDir(const std::string& dir) { g_TempDir = dir; }

const std::string& TempDir() { return g_TempDir; }

static void MakeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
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

void MakeDataFolder(const std::string& folder) {
  WriteFile(folder + "/data/gameplay_settings.xml", "<GameplaySettings/>\n");
  WriteFile(folder + "/data/ranks_and_xp_tables.xml", "<RanksAndXP/>\n");
}

bool HaveDisplay() {
  const char* d = getenv("DISPLAY");
  return d && d[0];
}
}  // namespace bm2test
