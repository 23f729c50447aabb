// Two game processes, no window: one hosts a lobby, the other joins it with
// "+connect_lobby <id>", and 100 packets go each way before a clean leave.
//   bm2_p2p_smoke host                      prints "LOBBY <id>", then exchanges
//   bm2_p2p_smoke join +connect_lobby <id>  joins and exchanges
//   bm2_p2p_smoke hold                      prints "LOBBY <id>" and waits to be killed
//   bm2_p2p_smoke hold +connect_lobby <id>  joins, prints "JOINED" and waits to be killed
// The rendezvous folder and persona come from BM2_P2P_DIR and BM2_PERSONA.
#include "services/steam/steamlayer.h"
#include "services/steamclientp2p.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {
constexpr int kPackets = 100;
constexpr uint32_t kDone = 0xFFFFFFFFu;
constexpr int kTimeoutMs = 30000;
// A holding process outlives the tests that stop it for a while.
constexpr int kHoldMs = 120000;

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Packet: sequence (u32 LE) then bytes derived from it, so damage shows.
int32_t MakePacket(uint32_t seq, uint8_t* out) {
  const int32_t size = seq == kDone ? 4 : static_cast<int32_t>(200 + (seq * 37) % 1000);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(seq >> (8 * i));
  for (int32_t i = 4; i < size; ++i) out[i] = static_cast<uint8_t>(seq * 31 + static_cast<uint32_t>(i));
  return size;
}

bool CheckPacket(const uint8_t* data, int32_t size, uint32_t* seq) {
  if (size < 4) return false;
  *seq = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
         (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
  uint8_t expected[CSteamClientP2P::kMaxPacketSize];
  if (*seq != kDone && *seq >= kPackets) return false;
  return MakePacket(*seq, expected) == size && memcmp(expected, data, static_cast<size_t>(size)) == 0;
}

int Fail(const char* what) {
  printf("FAIL %s\n", what);
  fflush(stdout);
  SteamAPI_Shutdown();
  return 1;
}

void Frame() {
  SteamAPI_RunCallbacks();
  usleep(2000);
}

int Run(bool host, bool hold, uint64_t lobbyToJoin) {
  if (!SteamAPI_Init()) return Fail("SteamAPI_Init");
  g_SteamP2P.Init();
  if (host || (hold && lobbyToJoin == 0)) {
    const char* pairs[] = {"version", "0.1", "CRC", "B2M1"};
    g_SteamP2P.CreateLobby(false, 2, 2, pairs);
  } else {
    g_SteamP2P.JoinLobby(lobbyToJoin);
  }
  uint64_t peer = 0;
  bool received[kPackets] = {};
  int receivedCount = 0;
  uint32_t sent = 0;
  bool peerDone = false;
  bool peerLeft = false;
  const uint64_t start = NowMs();
  uint8_t buffer[CSteamClientP2P::kMaxPacketSize];
  for (;;) {
    if (NowMs() - start > static_cast<uint64_t>(hold ? kHoldMs : kTimeoutMs)) return Fail(hold ? "hold ended" : "time-out");
    Frame();
    INetwork::sEvent e;
    while (g_SteamP2P.PopEvent(&e)) {
      const INetwork::sLobby* lobby = g_SteamP2P.GetLobbyId();
      switch (e.type) {
        case EV_LOBBY_CREATE_SUCCESS:
          printf("LOBBY %llu\n", static_cast<unsigned long long>(lobby->lobbyId));
          fflush(stdout);
          break;
        case EV_LOBBY_PLAYER_JOINED:
          for (int i = 0; i < lobby->memberCount && i < 4; ++i)
            if (lobby->members[i].steamId != g_SteamP2P.GetOwnSteamId()) peer = lobby->members[i].steamId;
          break;
        case EV_LOBBY_JOIN_SUCCESS:
          if (lobby->ownerIndex < 0) return Fail("no owner");
          peer = lobby->members[lobby->ownerIndex].steamId;
          if (hold) {
            printf("JOINED\n");
            fflush(stdout);
          }
          break;
        case EV_LOBBY_PLAYER_LEFT:
          peerLeft = true;
          break;
        case EV_LOBBY_CREATE_FAILED:
        case EV_LOBBY_JOIN_FAILED:
        case EV_CONNECTION_LOST:
          return Fail(NetworkEvent_GetName(e.type));
        default:
          break;
      }
    }
    g_SteamP2P.RunFrame();
    if (hold || peer == 0) continue;

    for (int n = 0; n < 10 && sent < static_cast<uint32_t>(kPackets); ++n, ++sent) {
      const int32_t size = MakePacket(sent, buffer);
      if (!g_SteamP2P.SendPacket(peer, buffer, size)) return Fail("send");
    }
    int32_t size = 0;
    uint64_t sender = 0;
    while (g_SteamP2P.ReadPacket(buffer, sizeof(buffer), &size, &sender)) {
      uint32_t seq = 0;
      if (sender != peer || !CheckPacket(buffer, size, &seq)) return Fail("bad packet");
      if (seq == kDone) {
        peerDone = true;
      } else if (!received[seq]) {
        received[seq] = true;
        ++receivedCount;
      }
    }
    if (receivedCount == kPackets) g_SteamP2P.SendPacket(peer, buffer, MakePacket(kDone, buffer));
    // The joiner leaves once both sides have everything; the host waits for that.
    if (!host && receivedCount == kPackets && peerDone) break;
    if (host && receivedCount == kPackets && peerLeft) break;
  }
  g_SteamP2P.LeaveLobby();
  for (int i = 0; i < 5; ++i) Frame();
  printf("DONE sent=%u received=%d\n", sent, receivedCount);
  fflush(stdout);
  SteamAPI_Shutdown();
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "host") == 0) return Run(true, false, 0);
  if (argc == 2 && strcmp(argv[1], "hold") == 0) return Run(false, true, 0);
  const bool hold = argc >= 2 && strcmp(argv[1], "hold") == 0;
  if (argc >= 2 && (hold || strcmp(argv[1], "join") == 0)) {
    // The first "+connect_lobby" counts; its id must be a plain decimal lobby id.
    for (int i = 2; i < argc; ++i) {
      if (strcmp(argv[i], "+connect_lobby") != 0) continue;
      uint64_t id = 0;
      if (i + 1 >= argc || !Steam_ParseDecimalId(argv[i + 1], &id) || !SteamId_IsValidLobby(id)) {
        printf("FAIL cannot read lobby id\n");
        return 2;
      }
      return Run(false, hold, id);
    }
  }
  printf("usage: %s host | hold [+connect_lobby <id>] | join +connect_lobby <id>\n", argv[0]);
  return 2;
}
