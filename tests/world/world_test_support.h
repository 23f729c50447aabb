#pragma once
// Small helpers of the entity, map, path and plan-action tests.
#include <string>

#include "core/log.h"
#include "harness/bm2_test.h"

namespace worldtest {
// Points the log at a file of this test process; Text() reads what was written.
class LogCapture {
 public:
  LogCapture() : path_(bm2test::TempDir() + "/world_test_log.txt") { g_Logger.Open(path_.c_str()); }
  ~LogCapture() { g_Logger.Close(); }
  std::string Text() const { return bm2test::ReadFile(path_); }
  bool Has(const std::string& needle) const { return Text().find(needle) != std::string::npos; }
  int Count(const std::string& needle) const {
    const std::string text = Text();
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  void Clear() { g_Logger.Open(path_.c_str()); }

 private:
  std::string path_;
};
}  // namespace worldtest
