#pragma once
// Fuzz body of the co-op layer's datagram reader (SteamLayer::HandleDatagram:
// join requests and answers, member and data updates, leaves, heartbeats,
// invites and game packets).
//
// Each input runs a fresh layer ("Tess") in a rendezvous folder where two
// other players live ("Alice", owner of a lobby, and "Bob"). Flags byte bit
// 0: Tess joins Alice's lobby (else Tess owns a lobby of four). Then frames
// of a 16-bit little-endian length and its bytes: the first byte says where
// the datagram comes from (bits 0-1: 0 Alice, 1 Bob, 2 an unknown port,
// 3 another machine) and how long after the one before (bits 2-7, in 50 ms
// steps, each step a frame of the layer); the rest is the datagram. After
// the last one the layer runs a frame and the game reads every packet.
#include <cstddef>
#include <cstdint>

#include "services/steam/steamlayer.h"

int Fuzz_SteamDatagrams(const uint8_t* data, size_t size);

namespace fuzzsteam {
constexpr uint32_t kAliceAccount = 0x3001, kBobAccount = 0x3002, kTessAccount = 0x2001;
constexpr int32_t kLobbyLimit = 4;
constexpr uint64_t kStepMs = 50;

// The folder and the two other players, made once per process (Alice's
// lobby open). Shared with the seed recorder.
struct sPeers {
  const char* folder = nullptr;
  SteamLayer* alice = nullptr;
  SteamLayer* bob = nullptr;
  uint64_t aliceLobby = 0;
};
sPeers& Peers();
// The clock every layer of the process reads (milliseconds).
void SetClock(uint64_t ms);
uint64_t Clock();
// The source byte of a datagram from this port (Alice 0, Bob 1, else 2).
uint8_t SourceOf(uint16_t port);
}  // namespace fuzzsteam
