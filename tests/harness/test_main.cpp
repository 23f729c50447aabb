// Main of every test executable: a private temporary folder per process
// (XDG_DATA_HOME points into it, so the real user folder is never touched),
// dialogs that answer by themselves, and clean-up at exit.
#include <gtest/gtest.h>

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/kernel/leak_suppressions.h"

namespace bm2test {
void SetTempDir(const std::string& dir);
}

// Sanitizer settings live here rather than in CTest's environment, so a test
// run by hand behaves as under CTest.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=1:detect_stack_use_after_return=0";
}
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
extern "C" const char* __lsan_default_suppressions() { return LeakSuppressions(); }

namespace {
std::string g_Root;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

void RemoveRoot() {
  if (!g_Root.empty() && getenv("BM2_KEEP_TEMP") == nullptr)
    nftw(g_Root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}
}  // namespace

int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/bm2test-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    perror("mkdtemp");
    return 2;
  }
  g_Root = pattern;
  bm2test::SetTempDir(g_Root);
  const std::string xdg = g_Root + "/xdg";
  setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  setenv("BM2_HEADLESS", "1", 0);
  setenv("ALSOFT_DRIVERS", "null", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("SDL_VIDEO_ALLOW_SCREENSAVER", "1", 0);
  setenv("BM2_SOURCE_DIR", BM2_SOURCE_DIR, 0);
  setenv("BM2_BINARY_DIR", BM2_BINARY_DIR, 0);
  atexit(RemoveRoot);

  testing::InitGoogleTest(&argc, argv);
  // Death tests fork; "threadsafe" re-executes, which keeps SDL and GL state sane.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
