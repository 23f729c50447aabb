#include "core/os.h"

#include <errno.h>
#include <time.h>

namespace {
uint64_t ReadMonotonicMicroseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// The zero is taken on first use, which static initialisers may reach before
// this file's own initialiser runs; a function-local static is safe either way.
uint64_t ClockZero() {
  static const uint64_t zero = ReadMonotonicMicroseconds();
  return zero;
}

// Takes the first reading during static initialisation, before any second thread exists.
[[maybe_unused]] const uint64_t g_ClockZeroAtStart = ClockZero();
}  // namespace

uint64_t OS_GetTimeMicroseconds() {
  // The zero first: on the very first call a later zero would make the
  // difference wrap around.
  const uint64_t zero = ClockZero();
  return ReadMonotonicMicroseconds() - zero;
}

void OS_Sleep(uint64_t microseconds) {
  timespec left;
  left.tv_sec = static_cast<time_t>(microseconds / 1000000u);
  left.tv_nsec = static_cast<long>(microseconds % 1000000u) * 1000;
  // A signal wakes us early; the frame limiter reads the clock again anyway,
  // but a plain caller expects the whole wait.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
