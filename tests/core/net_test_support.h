#pragma once
// Log capture and error-box recording for the network tests.
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/os.h"
#include "harness/bm2_test.h"

namespace nettest {
// Points the log at a file of this test process; Text() reads what was written.
class LogCapture {
 public:
  LogCapture() : path_(bm2test::TempDir() + "/net_test_log.txt") { g_Logger.Open(path_.c_str()); }
  ~LogCapture() { g_Logger.Close(); }
  std::string Text() const { return bm2test::ReadFile(path_); }
  void Clear() { g_Logger.Open(path_.c_str()); }
  bool Has(const std::string& needle) const { return Text().find(needle) != std::string::npos; }
  int Count(const std::string& needle) const { return bm2test::CountOf(Text(), needle); }

 private:
  std::string path_;
};

// Records every fatal-error box (caption, text) and answers Ignore.
class ErrorBoxRecorder {
 public:
  ErrorBoxRecorder() { OS_SetErrorBoxHook(&Hook, this); }
  ~ErrorBoxRecorder() { OS_SetErrorBoxHook(nullptr, nullptr); }
  // Every box's text, one after another (for a failure's message).
  std::string Texts() const {
    std::string all;
    for (const auto& box : boxes) all += box.second;
    return all;
  }
  std::vector<std::pair<std::string, std::string>> boxes;

 private:
  static int Hook(const char* caption, const char* text, void* user) {
    static_cast<ErrorBoxRecorder*>(user)->boxes.emplace_back(caption, text);
    return OS_ERRORBOX_IGNORE;
  }
};

// A clock the test moves by hand (microseconds).
struct ManualClock {
  static inline uint64_t now = 1000000;
  static uint64_t Read() { return now; }
};
}  // namespace nettest
