// Co-op bandwidth as the wire sees it: a lobby of four on our UDP layer over
// the loop-back address (the host and three remote players, each a layer of
// its own with its own socket), the sample mission's four deploy slots' worth
// of troopers (one a player) walking their planned lanes in the yard against
// four riflemen before the house besides the map's own people (without them
// no shot falls in 20 s), all fighting with their own brains, nobody hurt so
// the fight lasts; the server steps at "Server FPS" and every remote player
// reads its updates and answers with its client packet at the client's own
// pace, at 60 rendered frames a second on a clock moved by hand. Each
// datagram is counted where it enters or leaves a player's socket: payload
// and our layer header, plus 28 bytes of UDP and IPv4 header.
// Target: under 32 kbit/s down and under 32 kbit/s up per remote player,
// averaged over the running mission. Down is out of reach at one update per
// 25 ms server step: the headers alone (28 UDP/IP, 24 ours, 6 of the
// fragment) cost 18.6 kbit/s, and every human who moves resends his whole
// state (about 47 bytes) in each update.
// Counters: kbit/s down and up (mean of the players, and the worst player),
// datagrams a second each way, an update's bytes (inflated, its snapshot
// block, deflated), shots a second (a real fight was measured).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "services/steam/steamlayer.h"
#include "core/networkprotocol/bitpacker.h"
#include "core/networkprotocol/networkprotocol.h"
#include "core/networkprotocol/sendpacer.h"

#include "firefight_world.h"
#include "sample_map_server.h"

namespace {
constexpr int32_t kRemotePlayers = 3;
constexpr int32_t kTroopersPerPlayer = 1;
constexpr uint64_t kUdpIpHeaderBytes = 28;
constexpr uint64_t kFrameUs = 1000000 / 60;

uint64_t g_NowUs = 0;
uint64_t NowMs() { return g_NowUs / 1000; }
uint64_t NowUs() { return g_NowUs; }

// One member of the lobby: a layer with its own registry and socket.
struct Member {
  SteamCallbacks registry;
  SteamLayer layer{&registry};
};

// The host's side of the peer transport: the server's packets leave through its layer.
struct HostTransport : IPeerTransport {
  SteamLayer* layer = nullptr;
  bool SendPacket(uint64_t destination, const void* data, int32_t size) override {
    return layer->SendP2PPacket(destination, data, uint32_t(size), 0, 0);
  }
  bool ReadPacket(void* buffer, int32_t capacity, int32_t* size, uint64_t* sender) override {
    uint32_t got = 0;
    if (!layer->ReadP2PPacket(buffer, uint32_t(capacity), &got, sender, 0)) return false;
    *size = int32_t(std::min(got, uint32_t(capacity)));
    return *size > 0;
  }
};

// A remote player as its client speaks: it reads every update, acknowledges
// the newest it heard and the newest snapshot, and sends its packet (no
// commands while the plans run) whenever the client's pacing lets it.
struct RemotePlayer {
  Member member;
  NetworkChannel in, out;
  uint32_t heardSequence = 0, heardSnapshot = 0;
  int32_t clientTime = 0;
  int32_t sendTimer = 0, quietMs = 0;
  uint32_t sentSequence = 0, sentSnapshot = 0;
  // Updates heard; their inflated bytes, the snapshot blocks among them, their deflated bytes.
  uint64_t updates = 0, updateBytes = 0, snapshotBytes = 0, compressedBytes = 0;

  void Read() {
    static uint8_t packet[kSteamMaxPacketSize];
    static uint8_t update[kNetMaxMessageSize];
    uint32_t size = 0;
    uint64_t sender = 0;
    while (member.layer.ReadP2PPacket(packet, sizeof(packet), &size, &sender, 0)) {
      if (in.InputPacket(packet, int32_t(std::min<uint32_t>(size, sizeof(packet))), sender) !=
          NetworkChannel::INPUT_COMPLETE)
        continue;
      int32_t length = kNetMaxMessageSize;
      const int32_t compressed = in.receivedBytes;
      if (!in.DecompressMessage(update, &length, sender)) continue;
      BitPacker u;
      u.Init(update, length);
      u.quiet = true;
      const uint32_t sequence = u.ReadBits(32);
      u.ReadBits(32);
      u.ReadBytes(nullptr, 0);
      const int32_t block = int32_t(u.ReadBits(16));
      if (u.readError || sequence <= heardSequence) continue;
      heardSequence = sequence;
      if (block > 0) heardSnapshot = sequence;
      ++updates;
      updateBytes += uint64_t(length);
      snapshotBytes += uint64_t(block > 0 ? block : 0);
      compressedBytes += uint64_t(compressed);
    }
  }
  void Send(uint64_t host, int32_t frameMs, int32_t players) {
    clientTime += frameMs;
    const bool news = heardSequence != sentSequence || heardSnapshot != sentSnapshot;
    if (!Net_ClientPacketDue(&sendTimer, &quietMs, frameMs, Net_ClientSendIntervalMs(players, 1000 / g_ServerFPS),
                             news))
      return;
    sentSequence = heardSequence;
    sentSnapshot = heardSnapshot;
    uint8_t buffer[64];
    BitPacker p;
    p.Init(buffer, sizeof(buffer));
    p.WriteBits(clientTime, 32);
    p.WriteBits(int32_t(heardSequence), 32);
    p.WriteBits(int32_t(heardSnapshot), 32);
    p.WriteBytes(nullptr, 0);
    p.WriteBits(0, 8);  // no message
    Net_SendMessage(&out, host, buffer, p.BytesUsed(), &Sink, this);
  }
  static int32_t Sink(void* user, uint64_t destination, const uint8_t* packet, int32_t size) {
    return static_cast<RemotePlayer*>(user)->member.layer.SendP2PPacket(destination, packet, uint32_t(size), 0, 0)
               ? size
               : 0;
  }
};

std::string MakeFolder() {
  char pattern[] = "/tmp/bm2-bandwidth-XXXXXX";
  const char* made = mkdtemp(pattern);
  return made ? std::string(made) : std::string();
}

void RemoveFolder(const std::string& path) {
  if (path.empty()) return;
  const std::string command = "rm -rf '" + path + "'";
  if (system(command.c_str()) != 0) {
  }
}

// Every member's frame, the clock a frame on.
void Frame(Member& host, RemotePlayer* players) {
  g_NowUs += kFrameUs;
  host.layer.RunFrame();
  for (int32_t i = 0; i < kRemotePlayers; ++i) players[i].member.layer.RunFrame();
}

// `seconds` of running mission after the lobby formed and the fight began.
void BM_CoopBandwidthInAFight(benchmark::State& state) {
  const int32_t seconds = int32_t(state.range(0));
  double down = 0.0, up = 0.0, worstDown = 0.0, worstUp = 0.0, packetsDown = 0.0, packetsUp = 0.0;
  double shotsPerSecond = 0.0, updatesPerSecond = 0.0, updateBytes = 0.0, snapshotBytes = 0.0, deflatedBytes = 0.0;
  for (auto _ : state) {
    g_NowUs = 1000000000;
    SteamClock_SetForTests(&NowMs);
    Net_SetClock(&NowUs);
    const std::string folder = MakeFolder();
    benchserver::SampleMapServer world(false);
    if (!world.loaded || folder.empty()) {
      state.SkipWithError("the sample map did not load");
      return;
    }
    GameServer* server = world.server;
    Member host;
    RemotePlayer players[kRemotePlayers];
    bool ok = host.layer.Init(folder.c_str(), "Host");
    for (RemotePlayer& p : players) ok = ok && p.member.layer.Init(folder.c_str(), "Remote");
    const uint64_t lobby = ok ? host.layer.CreateLobby(kSteamLobbyPublic, kMaxClients) : 0;
    Frame(host, players);
    for (RemotePlayer& p : players) {
      p.member.layer.JoinLobby(host.layer.CurrentLobby());
      for (int32_t i = 0; i < 20 && p.member.layer.CurrentLobby() == 0; ++i) Frame(host, players);
    }
    for (int32_t i = 0; i < 10; ++i) Frame(host, players);
    if (!lobby || host.layer.GetNumLobbyMembers(host.layer.CurrentLobby()) != 1 + kRemotePlayers) {
      state.SkipWithError("the lobby of four did not form");
      RemoveFolder(folder);
      return;
    }
    HostTransport transport;
    transport.layer = &host.layer;
    IPeerTransport* const savedTransport = g_PeerTransport;
    g_PeerTransport = &transport;
    for (int32_t i = 0; i < kRemotePlayers; ++i) {
      host.layer.AcceptP2PSessionWithUser(players[i].member.layer.GetSteamID());
      players[i].member.layer.AcceptP2PSessionWithUser(host.layer.GetSteamID());
      // Records 1 to 3: the host's own player (record 0) plays through the loop-back ring, off the wire.
      GameServer::sClient* c = server->GetClient(i + 1);
      c->state = GameServer::CLIENT_IN_GAME;
      c->peerId = players[i].member.layer.GetSteamID();
      c->hasPeer = true;
      c->lastReceiveTime = server->serverTime;
    }

    firefight::sSides sides = firefight::Stage(server, kTroopersPerPlayer * (1 + kRemotePlayers));
    if (!sides.ok) {
      state.SkipWithError("a human did not load");
      g_PeerTransport = savedTransport;
      RemoveFolder(folder);
      return;
    }
    for (size_t i = 0; i < sides.troopers.size(); ++i)
      sides.troopers[i]->controllerMask = 1u << (i / kTroopersPerPlayer);
    const int savedGodMode = g_GodMode;
    g_GodMode = 1;  // nobody is hurt: the fight lasts
    firefight::ShotCounter counter;
    counter.Count(sides);

    // Server steps and player frames on one clock; the first second settles the acknowledgements.
    const int32_t tickMs = 1000 / g_ServerFPS;
    uint64_t serverDueUs = g_NowUs;
    SteamSocket::sTraffic start[kRemotePlayers];
    uint64_t updatesAt[kRemotePlayers] = {}, updateBytesAt[kRemotePlayers] = {}, snapshotBytesAt[kRemotePlayers] = {},
             compressedAt[kRemotePlayers] = {};
    int64_t shots = 0;
    const int32_t frames = (1 + seconds) * 60;
    for (int32_t f = 0; f < frames; ++f) {
      if (f == 60) {
        for (int32_t i = 0; i < kRemotePlayers; ++i) {
          start[i] = players[i].member.layer.Traffic();
          updatesAt[i] = players[i].updates;
          updateBytesAt[i] = players[i].updateBytes;
          snapshotBytesAt[i] = players[i].snapshotBytes;
          compressedAt[i] = players[i].compressedBytes;
        }
        shots = 0;
      }
      Frame(host, players);
      uint8_t packet[kSteamMaxPacketSize];
      int32_t size = 0;
      uint64_t sender = 0;
      g_CurrentGame = server;
      while (transport.ReadPacket(packet, sizeof(packet), &size, &sender))
        server->Net_OnRawMessageReceived(sender, packet, size);
      for (int32_t step = 0; step < 3 && serverDueUs <= g_NowUs; ++step) {
        serverDueUs += uint64_t(tickMs) * 1000;
        firefight::KeepWalking(sides);
        server->serverTime += uint32_t(tickMs);
        server->Tick(tickMs);
        server->Net_Update();
        shots += counter.Count(sides);
      }
      for (RemotePlayer& p : players) {
        p.Read();
        p.Send(host.layer.GetSteamID(), int32_t(kFrameUs / 1000), 1 + kRemotePlayers);
      }
    }

    const double played = double(seconds);
    down = up = worstDown = worstUp = packetsDown = packetsUp = updatesPerSecond = 0.0;
    double heard = 0.0, inflated = 0.0, snapshot = 0.0, deflated = 0.0;
    for (int32_t i = 0; i < kRemotePlayers; ++i) {
      const SteamSocket::sTraffic& now = players[i].member.layer.Traffic();
      const double inPackets = double(now.receivedDatagrams - start[i].receivedDatagrams);
      const double outPackets = double(now.sentDatagrams - start[i].sentDatagrams);
      const double d = (double(now.receivedBytes - start[i].receivedBytes) + inPackets * kUdpIpHeaderBytes) * 8.0 /
                       played / 1000.0;
      const double u =
          (double(now.sentBytes - start[i].sentBytes) + outPackets * kUdpIpHeaderBytes) * 8.0 / played / 1000.0;
      down += d / kRemotePlayers;
      up += u / kRemotePlayers;
      worstDown = std::max(worstDown, d);
      worstUp = std::max(worstUp, u);
      packetsDown += inPackets / played / kRemotePlayers;
      packetsUp += outPackets / played / kRemotePlayers;
      updatesPerSecond += double(players[i].updates - updatesAt[i]) / played / kRemotePlayers;
      heard += double(players[i].updates - updatesAt[i]);
      inflated += double(players[i].updateBytes - updateBytesAt[i]);
      snapshot += double(players[i].snapshotBytes - snapshotBytesAt[i]);
      deflated += double(players[i].compressedBytes - compressedAt[i]);
    }
    updateBytes = heard > 0 ? inflated / heard : 0.0;
    snapshotBytes = heard > 0 ? snapshot / heard : 0.0;
    deflatedBytes = heard > 0 ? deflated / heard : 0.0;
    shotsPerSecond = double(shots) / played;

    g_GodMode = savedGodMode;
    g_PeerTransport = savedTransport;
    for (RemotePlayer& p : players) p.member.layer.Shutdown();
    host.layer.Shutdown();
    SteamClock_SetForTests(nullptr);
    Net_SetClock(nullptr);
    RemoveFolder(folder);
  }
  state.counters["down_kbit_s"] = down;
  state.counters["up_kbit_s"] = up;
  state.counters["worst_down_kbit_s"] = worstDown;
  state.counters["worst_up_kbit_s"] = worstUp;
  state.counters["datagrams_down_s"] = packetsDown;
  state.counters["datagrams_up_s"] = packetsUp;
  state.counters["updates_heard_s"] = updatesPerSecond;
  // Where the bytes go: an update's size before and after DEFLATE, and its snapshot block.
  state.counters["update_bytes"] = updateBytes;
  state.counters["update_snapshot_bytes"] = snapshotBytes;
  state.counters["update_deflated_bytes"] = deflatedBytes;
  state.counters["shots_s"] = shotsPerSecond;
  if (shotsPerSecond <= 0.0) state.SkipWithError("no shot was fired: no fight was measured");
  if (updatesPerSecond <= 0.0) state.SkipWithError("no update crossed the wire");
}
// 20 s of play; the test command's quick run takes 3 s of it.
BENCHMARK(BM_CoopBandwidthInAFight)->Arg(20)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
