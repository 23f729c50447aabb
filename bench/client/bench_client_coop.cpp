// Co-op on the client: one idle tick of the lobby logic in a lobby of four
// (scripted lobby layer, nothing to do but check), and one 800-point drawing
// chunk of another player received with its ribbon.
#include <benchmark/benchmark.h>

#include <vector>

#include "client/game_client.h"
#include "client/game_client_effects.h"
#include "client/game_client_lobby.h"
#include "core/log.h"
#include "services/steam/steamlayer.h"
#include "services/steamclientp2p.h"
#include "core/networkprotocol/bitpacker.h"

namespace {
class Layer final : public SteamOfflineLayer {
 public:
  bool IsLoggedOn() override { return true; }
  uint64_t GetSteamID() override { return SteamId_Make(11, kSteamAccountIndividual, 1); }
  uint64_t GetLobbyOwner(uint64_t) override { return SteamId_Make(22, kSteamAccountIndividual, 1); }
};

struct Fixture {
  Fixture() {
    g_Logger.Close();
    client = new GameClient();
    g_GameClient = client;
    g_CurrentGame = client;
    client->state = GAMECLIENT_STATE_MENUS;
    GameClient_CreateLineHistoryBuffers(client);
  }
  ~Fixture() {
    Lobby_SetNetwork(nullptr, nullptr);
    delete client;
    g_GameClient = nullptr;
    g_CurrentGame = nullptr;
  }
  GameClient* client;
};

void BM_IdleLobbyTickOfFour(benchmark::State& state) {
  Fixture f;
  Layer layer;
  SteamCallbacks registry;
  CSteamClientP2P network(&layer, &registry);
  network.Init();
  INetwork::sLobby* lobby = network.GetLobbyId();
  lobby->lobbyId = SteamId_Make(500, kSteamAccountLobby, 0);
  lobby->role = CSteamClientP2P::ROLE_IN_LOBBY;
  lobby->memberCount = 4;
  lobby->memberLimit = 4;
  lobby->ownIndex = 1;
  lobby->ownerIndex = 0;
  Lobby_SetNetwork(&network, &layer);
  // In a map already: the start conditions are checked and nothing happens.
  f.client->state = GAMECLIENT_STATE_IN_MAP;
  for (auto _ : state) {
    f.client->clientTime += 16;
    Net_LobbyUpdate(f.client);
  }
}
BENCHMARK(BM_IdleLobbyTickOfFour);

void BM_DrawingChunkOf800Points(benchmark::State& state) {
  Fixture f;
  f.client->connection.ownPlayerIndex = 0;
  std::vector<Vector3> points;
  for (int32_t i = 0; i < kDrawingPoints; ++i) points.emplace_back(float(i) * 0.01f, 0.0f, float(i) * 0.02f);
  static uint8_t buffer[8192];
  BitPacker out;
  out.Init(buffer, sizeof(buffer));
  out.WriteBits(1, 8);
  Drawing_WriteChunk(&out, false, 0, points.data(), kDrawingPoints);
  const int32_t size = out.BytesUsed();
  for (auto _ : state) {
    BitPacker in;
    in.Init(buffer, size);
    in.quiet = true;
    f.client->Net_DrawingReceived(&in);
    benchmark::DoNotOptimize(g_CoopDrawingPoints[1][799]);
  }
}
BENCHMARK(BM_DrawingChunkOf800Points);
}  // namespace
