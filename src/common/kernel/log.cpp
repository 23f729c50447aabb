/*
 * Formats log messages, stamps them with the time since the logger was built and appends them to
 * the log file. Formatting happens in a buffer of the calling thread; the lock covers only the
 * output, and Open and Close take it too. Printf also works with no file open and still returns
 * the text.
 */
#include "common/kernel/log.h"

#include "common/kernel/os.h"

#include <cstdarg>
#include <cstring>

Logger g_Logger;

namespace {
constexpr int kLineBufferSize = 65536;
// One buffer per thread: formatting needs no lock, and another thread's message cannot overwrite a
// returned one.
thread_local char t_LineBuffer[kLineBufferSize];
}  // namespace

Logger::Logger() {
  startTimeMs_ = static_cast<uint32_t>(OS_GetTimeMicroseconds() / 1000);
  alive_ = true;
}

Logger::~Logger() {
  Close();
  alive_ = false;
}

bool Logger::Open(const char* path) {
  // Held over the whole swap, so Printf cannot write to a file that is being closed.
  std::lock_guard<std::mutex> guard(lock_);
  snprintf(path_, sizeof(path_), "%s", path ? path : "");
  if (file_) fclose(file_);
  file_ = fopen(path_, "wb");
  if (!file_) return false;
  static const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
  fwrite(bom, 1, 3, file_);
  fflush(file_);
  return true;
}

void Logger::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  if (file_) fclose(file_);
  file_ = nullptr;
}

void Logger::SetPrefix(const char* prefix) {
  snprintf(prefix_, sizeof(prefix_), "%s", prefix ? prefix : "");
}

void Logger::Echo(const char*, int) {}

const char* Logger::Printf(const char* format, ...) {
  if (!alive_ || !format) return "";
  va_list args;
  va_start(args, format);
  int n = vsnprintf(t_LineBuffer, kLineBufferSize - 1, format, args);
  va_end(args);
  t_LineBuffer[kLineBufferSize - 1] = 0;
  if (n == 0) return "";
  // vsnprintf returns the length the full text would have had. A cut message holds 65534
  // characters, so n is brought back to that before fwrite uses it.
  if (n < 0 || n >= kLineBufferSize - 1) {
    n = kLineBufferSize - 2;
    t_LineBuffer[n] = 0;
  }
  const uint32_t ms = static_cast<uint32_t>(OS_GetTimeMicroseconds() / 1000) - startTimeMs_;
  char header[64];
  // 12345 ms prints as "012:345 - ". With the longest prefix, 31 characters, the header still
  // fits, so h is its real length.
  const int h = snprintf(header, sizeof(header), "%s%03u:%03u - ", prefix_, ms / 1000, ms % 1000);
  std::lock_guard<std::mutex> guard(lock_);
  Echo(header, h);
  Echo(t_LineBuffer, n);
  if (file_) {
    fwrite(header, 1, static_cast<size_t>(h), file_);
    fwrite(t_LineBuffer, 1, static_cast<size_t>(n), file_);
    // Flushed for each message, so the last lines are in the file even if the process dies.
    fflush(file_);
  }
  return t_LineBuffer;
}
