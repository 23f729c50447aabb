// The game's executable.
#include "common/game_common/common.h"
#include "common/kernel/leak_suppressions.h"

#ifdef BM2_SANITIZE
extern "C" const char* __lsan_default_suppressions() { return LeakSuppressions(); }
#endif

int main(int argc, char** argv) { return Common_Main(argc, argv); }
