#pragma once
// The one log of the process ("log.txt" in the user folder).
#include <cstdint>
#include <cstdio>
#include <mutex>

class Logger {
 public:
  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Formats and writes one message behind the header "<prefix>SSS:mmm - ".
  // Returns the formatted message (valid until this thread's next call), or ""
  // when nothing was written.
  const char* Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Copy of one piece to the debugger output and the log window.
  void Echo(const char* text, int length = -1);

  // Opens (replaces) the log file and writes the UTF-8 byte-order mark.
  bool Open(const char* path);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  const char* GetPath() const { return path_; }

  // "SV ", "CL ", "COMM " or "".
  void SetPrefix(const char* prefix);
  const char* GetPrefix() const { return prefix_; }

 private:
  char path_[512] = {};
  FILE* file_ = nullptr;
  uint32_t startTimeMs_ = 0;
  bool alive_ = false;
  char prefix_[32] = {};
  std::mutex lock_;
};

extern Logger g_Logger;
