// Main of every test executable: a private temporary folder per process, and
// one below it per test suite and per test (XDG_DATA_HOME points into the
// current one, so the real user folder is never touched), dialogs that answer
// by themselves, and clean-up at exit.
#include <gtest/gtest.h>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/leaksuppressions.h"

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

void RemoveTree(const std::string& dir) {
  if (!dir.empty() && getenv("BM2_KEEP_TEMP") == nullptr) nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void RemoveRoot() { RemoveTree(g_Root); }

void UseFolder(const std::string& dir) {
  mkdir(dir.c_str(), 0700);
  bm2test::SetTempDir(dir);
  const std::string xdg = dir + "/xdg";
  setenv("XDG_DATA_HOME", xdg.c_str(), 1);
}

// A binary run whole gives each suite and each test a fresh folder and goes
// back to the starting working folder after each test: what one test leaves
// on disk (data files, options, logs, a changed folder) never reaches the
// next. Suite-wide set-up writes into the suite's folder, kept for its tests.
class TestFolders : public testing::EmptyTestEventListener {
 public:
  TestFolders() {
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd))) start_ = cwd;
  }
  void OnTestSuiteStart(const testing::TestSuite&) override {
    suite_ = g_Root + "/s" + std::to_string(++suites_);
    UseFolder(suite_);
  }
  void OnTestStart(const testing::TestInfo&) override {
    test_ = suite_ + "/t" + std::to_string(++tests_);
    UseFolder(test_);
  }
  void OnTestEnd(const testing::TestInfo&) override {
    if (!start_.empty() && chdir(start_.c_str()) != 0) perror("chdir");
    RemoveTree(test_);
    UseFolder(suite_);
  }
  void OnTestSuiteEnd(const testing::TestSuite&) override {
    RemoveTree(suite_);
    UseFolder(g_Root);
  }

 private:
  std::string start_, suite_, test_;
  int suites_ = 0, tests_ = 0;
};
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
  testing::UnitTest::GetInstance()->listeners().Append(new TestFolders);
  // Death tests fork; "threadsafe" re-executes, which keeps SDL and GL state sane.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
