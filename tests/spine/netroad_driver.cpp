// The game for the network road test: the game's own start-up and frame loop,
// with what the menus will do once they exist done right after the client's
// first-frame initialisation (join the server of this process).
#include "client/game_client.h"
#include "common/game_common/common.h"
#include "common/kernel/leak_suppressions.h"

#ifdef BM2_SANITIZE
extern "C" const char* __lsan_default_suppressions() { return LeakSuppressions(); }
#endif

namespace {
void JoinLocalServer(GameClient* client) { client->Net_Connect(0); }
}  // namespace

int main(int argc, char** argv) {
  GameClient_SetInitHook(JoinLocalServer);
  return Common_Main(argc, argv);
}
