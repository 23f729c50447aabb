#pragma once
// The one log of the process ("log.txt" in the user folder) and the developer
// log window that shows its lines live.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>

class Logger {
 public:
  // Engine clock in microseconds; tests inject their own.
  using ClockFn = uint64_t (*)();

  Logger();
  explicit Logger(ClockFn clock);
  // Writes the closing banner and closes the file.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  static constexpr int kLineBufferSize = 65536;
  static constexpr int kMaxMessage = kLineBufferSize - 2;  // 65,534 characters

  // Formats one message and writes it behind the header "<prefix>%03u:%03u - "
  // (seconds and milliseconds since the logger was built). Returns the message
  // (this thread's buffer, valid until this thread's next call), or "" when
  // nothing was written: an empty message, or outside the logger's life.
  const char* Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* VPrintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

  // Copy of one piece to the debugger (stderr while a tracer is attached, in
  // developer mode) and to the log window. Length -1: up to the NUL.
  void Echo(const char* text, int length = -1);

  // Opens (replaces) the log file and writes the UTF-8 byte-order mark. On
  // failure the file stays closed and lines still reach the echo. A file that
  // opens but cannot be written (a full disk) is said once on stderr; its
  // lines still reach the echo, and writing is tried again with each line.
  bool Open(const char* path);
  // Closes the file without the closing banner (lines still reach the echo).
  void Close();

  // The crash report logs from a dying process whose faulting thread may hold
  // the log's lock: from now on a writer waits for the lock only briefly and
  // then writes without it, and the log window's ring is left alone.
  void EnterCrashMode();
  bool IsOpen() const;
  const char* GetPath() const { return path_; }
  // Lines written so far (the quit watchdog's sign of progress).
  uint32_t LineCount() const { return lines_.load(std::memory_order_relaxed); }

  // A file that would grow past this many bytes is moved to "<path>.1"
  // (replacing the one before) and started anew, so a line repeated every
  // frame never fills the disk. 0: no limit.
  static constexpr int64_t kDefaultMaxFileBytes = 32ll * 1024 * 1024;
  void SetMaxFileBytes(int64_t bytes);

  // "SV " during the server update, "CL " during the client's, "COMM " after
  // the frame loop, empty before it. At most 31 characters are kept.
  void SetPrefix(const char* prefix);
  // Copies the current prefix into out (size bytes).
  void GetPrefix(char* out, int size) const;

 private:
  friend struct LoggerTestAccess;
  void WriteLocked(const char* text, int length);
  void RotateLocked();
  // After writes to the file: says once per file on stderr when they failed.
  void CheckWrittenLocked();

  char path_[512] = {};
  FILE* file_ = nullptr;
  int64_t fileBytes_ = 0;
  bool writeFailureSaid_ = false;
  int64_t maxFileBytes_ = kDefaultMaxFileBytes;
  uint32_t startTimeMs_ = 0;
  ClockFn clock_ = nullptr;
  char prefix_[32] = {};
  std::atomic<bool> alive_{false};
  std::atomic<bool> crashMode_{false};
  std::atomic<uint32_t> lines_{0};
  mutable std::mutex lock_;
};

extern Logger g_Logger;

// The view of the developer log window. The default writes to the terminal;
// tests install a recording view.
class ILogView {
 public:
  virtual ~ILogView() = default;
  // Appends text at the end of the view; rgb is 0xRRGGBB, or -1 for the
  // default colour.
  virtual void Append(const char* text, int length, int32_t rgb) = 0;
  // Handles waiting messages; false once the view has been closed.
  virtual bool Pump() = 0;
};

namespace LogWindow {
constexpr int kRingEntries = 2560;
constexpr int kEntrySize = 512;
constexpr int kAccumulatorSize = 1024;
constexpr int32_t kColorWarning = 0xFFB400;  // orange (255, 180, 0)
constexpr int32_t kColorError = 0xFF0000;

// Makes the view of a new log window (null: no window). Null restores the
// terminal view.
using ViewFactory = ILogView* (*)(void* gameWindow);
void SetViewFactory(ViewFactory factory);

// Allocates the ring and starts the thread "Log Window"; returns once the
// thread has made its view. False when the thread cannot start: no window,
// and pieces never reach a ring.
bool Start(void* gameWindow);
// Closes the window, waits for its thread and frees the ring. The thread
// first shows what is still in the ring. Called by the window clean-up at the
// end of every cycle.
void Stop();
// The close message: the thread ends once the ring is empty.
void RequestClose();
// True while the view exists (pieces then go to the ring).
bool IsViewOpen();
// Ring counters (they only grow).
void GetCounts(uint32_t* writeCount, uint32_t* readCount);

// Joins pieces into lines and places them into a view: a piece is appended
// while it fits the 1024-byte accumulator (a closing line feed becomes CR LF);
// the text is placed when a piece ends a line, when the piece and the text
// reach 1024 bytes, or when a piece does not fit (that piece is then placed on
// its own). "Warning" colours a text orange, otherwise "Error" red.
class Accumulator {
 public:
  void Feed(const char* piece, int length, ILogView* view);
  // Places what is left (a line without its line feed).
  void Flush(ILogView* view);
  int Length() const { return length_; }

 private:
  char text_[kAccumulatorSize] = {};
  int length_ = 0;
};
// The colour a placed text gets.
int32_t ColorOf(const char* text, int length);
}  // namespace LogWindow
