// Benchmark programs in a sanitizer build (the test command runs each once)
// know the same third-party leaks as the game and the tests.
#include "common/kernel/leak_suppressions.h"

#ifdef BM2_SANITIZE
extern "C" const char* __lsan_default_suppressions() { return LeakSuppressions(); }
#endif
