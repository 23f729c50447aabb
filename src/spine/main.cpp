// The game's executable.
#include "spine/common.h"
#include "core/leaksuppressions.h"

#ifdef BM2_SANITIZE
// Hands the process over to Common_Main; sanitizer builds also give LeakSanitizer its
// suppressions.
extern "C" const char* __lsan_default_suppressions() { return LeakSuppressions(); }
#endif

int main(int argc, char** argv) { return Common_Main(argc, argv); }
