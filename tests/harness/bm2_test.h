#pragma once
// Helpers shared by every test executable.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace bm2test {
// The temporary folder of this test process (removed at exit).
const std::string& TempDir();
// Creates the user folder below the temporary XDG_DATA_HOME and points
// g_UserFolder at it; returns its path.
std::string UseTempUserFolder();
// The project's source folder (data/, tests/fixtures/).
std::string SourceDir();
// Writes a file, creating its folders; returns false on failure.
bool WriteFile(const std::string& path, const std::string& contents);
std::string ReadFile(const std::string& path);
// How many times needle stands in text (overlapping ones too).
int CountOf(const std::string& text, const std::string& needle);
// Every occurrence of a text replaced, left to right; how many were.
int ReplaceAll(std::string& text, const std::string& from, const std::string& to);
// The same bytes for the same seed at every run: no file of any format.
std::string Garbage(size_t size, uint32_t seed);
// The bytes this process has read from files so far (the kernel's count);
// -1 where the system does not tell.
long long BytesRead();
// Makes "<folder>/data" a folder the game takes as its data: its marker
// files (gameplay_settings.xml, ranks_and_xp_tables.xml, with empty roots)
// and nothing else.
void MakeDataFolder(const std::string& folder);
// True when an X display is available (tests run under Xvfb).
bool HaveDisplay();
// For a test that needs a fresh process (OpenAL Soft reads its configuration
// once per process): when other tests share this one, runs the current test
// again alone in a child process, its output indented into ours, a failure
// there failing it here, and returns true: the caller then does nothing
// more. False when this process runs the test alone already.
bool RunInOwnProcess();

// The largest single allocation (malloc, new) any thread makes while one of
// these lives, through the sanitizer's allocation hooks. Available() is false
// in a build without them.
class LargestAllocation {
 public:
  LargestAllocation();
  ~LargestAllocation();
  LargestAllocation(const LargestAllocation&) = delete;
  LargestAllocation& operator=(const LargestAllocation&) = delete;
  static bool Available();
  size_t Bytes() const;
};

// A FIFO with its writing end waiting in a thread, so that whatever opens it
// for reading gets an empty stream at once instead of blocking the test.
// Release() tells whether anything opened it before.
class FifoWatch {
 public:
  explicit FifoWatch(const std::string& path);
  ~FifoWatch();
  FifoWatch(const FifoWatch&) = delete;
  FifoWatch& operator=(const FifoWatch&) = delete;
  bool Release();

 private:
  std::string path_;
  std::thread writer_;
  std::atomic<bool> releasing_{false};
  std::atomic<bool> opened_{false};
  bool released_ = false;
};
}  // namespace bm2test
