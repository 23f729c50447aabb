#include "core/leaksuppressions.h"
#include "fuzz_game_bodies.h"

// The game lives on across inputs, so an input's allocations never balance
// and the fuzzer would run the leak checker after each one; leaks are the
// replay test's to find (test_client checks at exit).
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
extern "C" const char* __lsan_default_suppressions() { return LeakSuppressions(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return Fuzz_ServerCommands(data, size);
}
