// The game for the network road test: the game's own start-up and frame loop,
// with what the menus will do once they exist done right after the client's
// first-frame initialisation (join the server of this process). Once the
// client has been connected for 90 frames it says so in the log, so the test
// waits on that rather than on the clock.
#include "client/game_client.h"
#include "spine/common.h"
#include "core/leaksuppressions.h"
#include "core/log.h"

#ifdef BM2_SANITIZE
extern "C" const char* __lsan_default_suppressions() { return LeakSuppressions(); }
#endif

namespace {
constexpr int kConnectedFrames = 90;
void (*g_GameSwap)() = nullptr;
int g_Connected = 0;

void CountingSwap() {
  if (g_GameClient && g_GameClient->connection.state == GameClient::CONNECTION_CONNECTED &&
      ++g_Connected == kConnectedFrames)
    g_Logger.Printf("netroad driver: %d frames connected\n", kConnectedFrames);
  if (g_GameSwap) g_GameSwap();
}

void JoinLocalServer(GameClient* client) {
  g_GameSwap = g_ClientPlatform.SwapBuffers;
  g_ClientPlatform.SwapBuffers = &CountingSwap;
  client->Net_Connect(0);
}
}  // namespace

int main(int argc, char** argv) {
  GameClient_SetInitHook(JoinLocalServer);
  return Common_Main(argc, argv);
}
