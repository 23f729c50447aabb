#include "services/steam/steamlayer.h"

#include "core/log.h"
#include "core/options.h"
#include "platform/os_clipboard.h"
#include "core/utils.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr size_t kRecvCapacity = 65536;
constexpr size_t kMaxCachedUsers = 64;
constexpr size_t kMaxListed = 256;
constexpr uint64_t kUserCacheMs = 2000;

// Kinds of rate-limited log lines (one a second per peer and kind).
enum eRateKind : uint32_t {
  kRateForeign = 1,
  kRateMalformed,
  kRateSender,
  kRateForged,
  kRateStranger,
  kRateQueueFull,
  kRateStale,
  kRateConnectFail,
  kRateNotMember,
  kRateInvite,
  kRateLanBad,
  kRateLanSpoofed,
  kRateKindEnd,
};
const char* const kRateKindNames[kRateKindEnd] = {
    "",         "foreign datagram", "malformed datagram", "bad sender", "forged sender", "stranger's packet",
    "queue full", "outdated answer", "connect failure", "not a member", "invite",
    "bad LAN announcement", "spoofed LAN announcement",
};


SteamLayer* g_Layer = nullptr;
SteamWarningHook g_WarningHook = nullptr;

class OfflineLayer final : public SteamOfflineLayer {};
OfflineLayer g_Offline;

class ClientInterface final : public ISteamClient {
 public:
  void SetWarningMessageHook(SteamWarningHook hook) override { g_WarningHook = hook; }
};
ClientInterface g_Client;

uint32_t RandomAccount() {
  uint32_t v = 0;
  if (getrandom(&v, sizeof(v), 0) != static_cast<ssize_t>(sizeof(v))) {
    static uint32_t mix = 0x9E3779B9u;
    mix ^= static_cast<uint32_t>(SteamClock_NowMs()) * 2654435761u ^ static_cast<uint32_t>(getpid());
    mix = mix * 1664525u + 1013904223u;
    v = mix;
  }
  return v;
}

bool Contains(const std::vector<uint64_t>& v, uint64_t x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// A warning goes to the hook when one is set, else to the log.
__attribute__((format(printf, 1, 0))) void WarnV(const char* format, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof(text), format, args);
  if (g_WarningHook)
    g_WarningHook(1, text);
  else
    g_Logger.Printf("%s", text);
}
}  // namespace

SteamLayer::SteamLayer(SteamCallbacks* registry)
    : registry_(registry ? registry : &SteamCallbacks::Global()) {}

SteamLayer::~SteamLayer() {
  Shutdown();
  delete[] packets_;
  delete[] recvBuffer_;
  delete[] txBuffer_;
  delete[] bodyBuffer_;
  delete[] lanBuffer_;
}

void SteamLayer::Warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WarnV(format, args);
  va_end(args);
}

bool SteamLayer::WarnFrom(uint32_t kind, const char* format, ...) {
  // Keyed by where the datagram came from, never by what it claims.
  if (!flood_.Allow(datagramSource_, kind, SteamClock_NowMs(), 1000)) return false;
  va_list args;
  va_start(args, format);
  WarnV(format, args);
  va_end(args);
  return true;
}

void SteamLayer::ReportDroppedLines() {
  const uint64_t now = SteamClock_NowMs();
  for (uint32_t kind = 1; kind < kRateKindEnd; ++kind)
    if (const uint64_t n = flood_.TakeDropped(kind, now, 1000))
      Warn("Steam:: %llu more \"%s\" lines dropped\n", static_cast<unsigned long long>(n), kRateKindNames[kind]);
}

bool SteamLayer::WarnLimited(uint64_t key, uint32_t kind, const char* format, ...) {
  if (!rate_.Allow(key, kind, SteamClock_NowMs(), 1000)) return false;
  if (!format) return true;
  va_list args;
  va_start(args, format);
  WarnV(format, args);
  va_end(args);
  return true;
}

void SteamLayer::SetPersonaName(const char* name) {
  // No name given is no name: never the account's login name, which is no
  // call sign and may say more than the player meant to (the game names such
  // a player by his place, "Player 2").
  Steam_CopyBounded(persona_, sizeof(persona_), name ? name : "");
  // Names end up in log lines and files: no control characters.
  for (char* p = persona_; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) *p = '?';
  // Others read it from our record.
  if (IsInitialised()) WriteUserFile();
}

bool SteamLayer::Init(const char* folder, const char* persona) {
  if (IsInitialised()) return true;
  const char* dir = folder ? folder : getenv("BM2_P2P_DIR");
  char reason[256];
  if (!folder_.Open(dir, reason, sizeof(reason))) {
    g_Logger.Printf("Steam:: Cannot use the rendezvous folder '%s': %s; co-op is off\n",
                    dir && dir[0] ? dir : "(default)", reason);
    return false;
  }
  if (reason[0])
    g_Logger.Printf("[Warning] Steam:: The shared rendezvous folder %s; only games with this user folder "
                    "meet here\n",
                    reason);
  // The player's call sign from the options, unless the process was given a name.
  const char* name = persona ? persona : getenv("BM2_PERSONA");
  if (!name || !name[0]) name = g_Options.callSign;
  SetPersonaName(name);

  if (!lanSet_) {
    char why[160];
    if (!SteamLan_Settings(g_Options.lan, g_Options.lanInterface, g_Options.lanPort, &lanSettings_, why,
                           sizeof(why)))
      g_Logger.Printf("Steam:: LAN play is off: %s\n", why);
  }
  char address[32];
  SteamAddress_Format(lanSettings_.on ? lanSettings_.address : SteamSocket::kLoopback, address, sizeof(address));
  if (!socket_.Open(lanSettings_.on ? lanSettings_.address : SteamSocket::kLoopback)) {
    g_Logger.Printf("Steam:: Cannot open a UDP socket on %s; co-op is off\n", address);
    folder_.Close();
    return false;
  }
  if (lanSettings_.on) {
    char group[32];
    SteamAddress_Format(lanSettings_.group, group, sizeof(group));
    if (!lan_.Open(lanSettings_, reason, sizeof(reason))) {
      g_Logger.Printf("Steam:: Cannot join the LAN group %s:%u (%s); co-op stays on this machine\n", group,
                      static_cast<unsigned>(lanSettings_.port), reason);
      socket_.Open(SteamSocket::kLoopback);
      SteamAddress_Format(SteamSocket::kLoopback, address, sizeof(address));
    } else {
      g_Logger.Printf("Steam:: LAN play on: game socket on %s, group %s:%u\n", address, group,
                      static_cast<unsigned>(lanSettings_.port));
    }
  } else {
    g_Logger.Printf("Steam:: LAN play off: this machine only (127.0.0.1)\n");
  }
  if (!socket_.IsOpen()) {
    g_Logger.Printf("Steam:: Cannot open a UDP socket on 127.0.0.1; co-op is off\n");
    lan_.Close();
    folder_.Close();
    return false;
  }
  self_ = 0;
  selfStart_ = SteamProcess_StartTime(static_cast<int32_t>(getpid()));
  for (int attempt = 0; attempt < 32 && self_ == 0; ++attempt) {
    // Across machines the install's own random id keeps users apart; a
    // second process of the same install draws a fresh one.
    const uint32_t account = attempt == 0 && testAccount_ ? testAccount_
                             : attempt == 0 && lan_.IsOpen() && g_Options.uid[0]
                                 ? Utils::HashName(g_Options.uid)
                                 : RandomAccount();
    if (account == 0) continue;
    const uint64_t id = SteamId_Make(account, kSteamAccountIndividual, 1);
    if (folder_.ClaimUser(id)) self_ = id;
  }
  if (self_ == 0) {
    g_Logger.Printf("Steam:: Cannot claim a user id in '%s'; co-op is off\n", folder_.Path());
    lan_.Close();
    socket_.Close();
    folder_.Close();
    return false;
  }
  if (!packets_) packets_ = new sPacket[kPacketQueueSize];
  if (!recvBuffer_) recvBuffer_ = new uint8_t[kRecvCapacity];
  if (!txBuffer_) txBuffer_ = new uint8_t[kSteamWireMaxDatagram];
  if (!bodyBuffer_) bodyBuffer_ = new uint8_t[kSteamWireMaxDatagram];
  if (!lanBuffer_) lanBuffer_ = new uint8_t[kSteamLanMaxDatagram + 1];
  users_.reserve(kMaxCachedUsers + 1);
  packetHead_ = 0;
  packetCount_ = 0;
  // A new log-on numbers its join requests afresh.
  joinCounter_ = 0;
  loggedOn_ = true;
  ipcFailed_ = false;
  lastPumpMs_ = 0;
  // Unwritten, the claimed id would be invisible to every other process.
  if (!WriteUserFile()) {
    g_Logger.Printf("Steam:: Cannot write to the rendezvous folder '%s'; co-op is off\n", folder_.Path());
    folder_.RemoveUser(self_);
    lan_.Close();
    socket_.Close();
    folder_.Close();
    loggedOn_ = false;
    self_ = 0;
    return false;
  }
  nextBeatMs_ = SteamClock_NowMs() + kHeartbeatMs;
  announceDirty_ = true;
  registry_->Post(SteamServersConnected_t{});
  g_Logger.Printf("Steam:: Logged on as '%s' (%llu), port %u, folder '%s'\n", persona_,
                  static_cast<unsigned long long>(self_), static_cast<unsigned>(socket_.Port()),
                  folder_.Path());
  return true;
}

void SteamLayer::Shutdown() {
  if (!IsInitialised()) return;
  if (lobby_.id) LeaveLobby(lobby_.id);
  join_ = sPendingJoin();
  folder_.RemoveUser(self_);
  lan_.Close();
  socket_.Close();
  folder_.Close();
  loggedOn_ = false;
  self_ = 0;
  lanSet_ = false;
  users_.clear();
  sessions_.clear();
  invites_.clear();
  listed_.clear();
  listCount_ = 0;
  failedJoins_.clear();
  letGo_.clear();
  listing_ = sListing();
  passedOver_.clear();
  heard_.clear();
  leaving_.clear();
  presence_.clear();
  playedWith_.clear();
  rate_.Clear();
  answered_.Clear();
  flood_.Clear();
  listFilters_.clear();
  listMaxResults_ = 50;
  lastPumpMs_ = 0;
  packetHead_ = 0;
  packetCount_ = 0;
}

bool SteamLayer::IsLoggedOn() { return loggedOn_ && IsInitialised(); }

void SteamLayer::SetLoggedOn(bool on) {
  if (on == loggedOn_) return;
  loggedOn_ = on;
  if (on) {
    Warn("Steam:: The rendezvous folder '%s' is usable again\n", folder_.Path());
    WriteUserFile();
    registry_->Post(SteamServersConnected_t{});
  } else {
    Warn("Steam:: The rendezvous folder '%s' is gone or no longer safe, logged off\n", folder_.Path());
    ClearLobby();
    if (join_.lobby) FailJoin(kSteamEnterError);
    registry_->Post(SteamServersDisconnected_t{});
  }
}

void SteamLayer::RunFrame() {
  drainBudget_ = drainLimit_;
  Pump();
  registry_->Dispatch();
  PurgeUnaccepted();
}

void SteamLayer::Pump() {
  if (!IsInitialised()) return;
  const uint64_t now = SteamClock_NowMs();
  // After a long frame of our own (a map load) we could not have heard
  // anyone: their silence is not theirs.
  if (lastPumpMs_ != 0 && now > lastPumpMs_ + kHeartbeatMs) {
    for (sHeard& h : heard_) h.ms = std::max(h.ms, now - kHeartbeatMs);
    // Nor could we ask again for a lobby we are joining: of the part of that
    // frame since the join began, only a heartbeat's worth counts.
    const uint64_t since = std::max(join_.startMs, lastPumpMs_);
    if (join_.lobby && now > since + kHeartbeatMs) join_.startMs += now - since - kHeartbeatMs;
  }
  lastPumpMs_ = now;
  // Leaves held back last frame: the game has had its chance to read.
  std::vector<uint64_t> leaving;
  leaving.swap(leaving_);
  for (uint64_t user : leaving) MemberLeft(user);
  DrainSocket();
  if (lan_.IsOpen()) PumpLan(now);
  ReportDroppedLines();
  Timers(SteamClock_NowMs());
  ContinueListing(SteamClock_NowMs());
}

// --- datagrams in

void SteamLayer::DrainSocket() {
  while (drainBudget_ > 0 && socket_.IsOpen()) {
    size_t size = 0;
    uint16_t port = 0;
    uint32_t address = 0;
    const SteamSocket::eReceive r = socket_.Receive(recvBuffer_, kRecvCapacity, &size, &address, &port);
    if (r == SteamSocket::kNone) break;
    if (r == SteamSocket::kError) {
      if (!ipcFailed_) {
        ipcFailed_ = true;
        Warn("Steam:: The UDP socket failed\n");
        registry_->Post(IPCFailure_t{});
      }
      break;
    }
    --drainBudget_;
    datagramSource_ = (uint64_t{address} << 16) | port;
    if (size > kRecvCapacity) {
      WarnFrom(kRateMalformed, "Steam:: Dropped an oversized datagram from port %u\n", port);
      continue;
    }
    if (tap_) tap_(tapUser_, recvBuffer_, size, address, port);
    HandleDatagram(recvBuffer_, size, address, port);
  }
}

void SteamLayer::HandleDatagram(const uint8_t* data, size_t size, uint32_t fromAddress, uint16_t fromPort) {
  if (!lan_.IsOpen() && fromAddress != SteamSocket::kLoopback) {
    WarnFrom(kRateForeign, "Steam:: Dropped a datagram from outside 127.0.0.1\n");
    return;
  }
  SteamByteReader r(data, size);
  sSteamDatagramHeader h;
  const eSteamWireError err = SteamWire_ReadHeader(&r, &h);
  if (err != kSteamWireOk) {
    WarnFrom(kRateMalformed, "Steam:: Dropped a malformed datagram from port %u (error %d)\n",
                fromPort, static_cast<int>(err));
    return;
  }
  if (!SteamId_IsValidUser(h.sender) || h.sender == self_) {
    WarnFrom(kRateSender, "Steam:: Dropped a datagram from port %u with sender id %llu\n",
                fromPort, static_cast<unsigned long long>(h.sender));
    return;
  }
  // The sender id must be backed by its record (file or announcement), with
  // this address and port.
  const sUserInfo* user = LookupUser(h.sender, false);
  if (user && (user->port != fromPort || user->address != fromAddress)) user = LookupUser(h.sender, true);
  if (!user || user->port != fromPort || user->address != fromAddress) {
    WarnFrom(kRateForged, "Steam:: Dropped a datagram claiming user %llu from port %u\n",
                static_cast<unsigned long long>(h.sender), fromPort);
    return;
  }
  const uint64_t now = SteamClock_NowMs();
  if (lobby_.id && h.lobby == lobby_.id && IsMember(h.sender)) Heard(h.sender, now);
  switch (h.kind) {
    case kSteamDgGame:
      OnGamePacket(h, data + kSteamWireHeaderSize, size - kSteamWireHeaderSize);
      break;
    case kSteamDgJoinRequest:
      OnJoinRequest(h, &r, fromPort);
      break;
    case kSteamDgJoinAnswer:
      OnJoinAnswer(h, &r);
      break;
    case kSteamDgMemberUpdate:
      OnMemberUpdate(h, &r);
      break;
    case kSteamDgLeave:
      if (r.AtEnd()) OnLeave(h);
      break;
    case kSteamDgHeartbeat:
      if (r.AtEnd()) OnHeartbeat(h);
      break;
    case kSteamDgDataUpdate:
      OnDataUpdate(h, &r);
      break;
    case kSteamDgInvite:
      if (r.AtEnd()) OnInvite(h);
      break;
    case kSteamDgLetGo:
      if (r.AtEnd()) OnLetGo(h);
      break;
    default:
      break;
  }
}

void SteamLayer::OnGamePacket(const sSteamDatagramHeader& h, const uint8_t* payload, size_t size) {
  // Its game packets stand in for a member's heartbeats: one that is no longer
  // a member learns it from them as it would from a heartbeat.
  if (lobby_.id && h.lobby == lobby_.id && lobby_.owner == self_ && !IsMember(h.sender) &&
      answered_.Allow(h.sender, SteamClock_NowMs(), 1000))
    SendMemberUpdate(h.sender, h.sender, kSteamMemberDisconnected);
  else
    AnswerLeftLobby(h);
  if (!lobby_.id || h.lobby != lobby_.id || !IsMember(h.sender)) {
    WarnFrom(kRateStranger,
                "Steam:: Dropped a packet from user %llu, not a member of our lobby\n",
                static_cast<unsigned long long>(h.sender));
    return;
  }
  if (size == 0 || size > static_cast<size_t>(kSteamMaxPacketSize) || h.channel >= kSteamMaxChannels) {
    WarnFrom(kRateMalformed,
                "Steam:: Dropped a packet of %u bytes on channel %u from user %llu\n",
                static_cast<unsigned>(size), static_cast<unsigned>(h.channel),
                static_cast<unsigned long long>(h.sender));
    return;
  }
  const uint64_t now = SteamClock_NowMs();
  sSession* s = FindSession(h.sender, true);
  if (s->state == kSessionNone) {
    // At most one request a second to a peer whose session was not accepted.
    if (s->requestMs != 0 && now - s->requestMs < 1000) return;
    s->state = kSessionRequested;
    s->requestMs = now == 0 ? 1 : now;
    registry_->Post(P2PSessionRequest_t{h.sender});
  }
  if (packetCount_ == kPacketQueueSize) {
    WarnFrom(kRateQueueFull, "Steam:: Packet queue full, dropping the oldest packet\n");
    Consume(&packets_[packetHead_]);
  }
  sPacket& p = packets_[(packetHead_ + packetCount_) % kPacketQueueSize];
  p.sender = h.sender;
  p.size = static_cast<uint32_t>(size);
  p.channel = h.channel;
  p.consumed = false;
  memcpy(p.data, payload, size);
  ++packetCount_;
}

void SteamLayer::OnJoinRequest(const sSteamDatagramHeader& h, SteamByteReader* r, uint16_t) {
  const uint32_t request = r->U32();
  if (!r->AtEnd()) {
    WarnFrom(kRateMalformed, "Steam:: Dropped a malformed join request from user %llu\n",
                static_cast<unsigned long long>(h.sender));
    return;
  }
  uint32_t response = kSteamEnterSuccess;
  if (!lobby_.id || h.lobby != lobby_.id) {
    response = kSteamEnterDoesntExist;
  } else if (lobby_.owner != self_) {
    // A member that is not the owner stays quiet: the joiner reads the lobby
    // file again and asks the owner named there.
    return;
  } else if (!IsMember(h.sender) && static_cast<int32_t>(lobby_.members.size()) >= lobby_.limit) {
    response = kSteamEnterFull;
  } else if (!IsMember(h.sender)) {
    lobby_.members.push_back(h.sender);
    letGo_.erase(std::remove_if(letGo_.begin(), letGo_.end(),
                                [&](const sLetGo& g) { return g.lobby == lobby_.id && g.user == h.sender; }),
                 letGo_.end());
    Heard(h.sender, SteamClock_NowMs());
    WriteLobbyFile();
    BroadcastMemberUpdate(h.sender, kSteamMemberEntered, h.sender);
    LobbyChatUpdate_t cu;
    cu.lobby = lobby_.id;
    cu.userChanged = h.sender;
    cu.madeBy = h.sender;
    cu.change = kSteamMemberEntered;
    registry_->Post(cu);
  }
  SteamByteWriter w(bodyBuffer_, kSteamWireMaxDatagram - kSteamWireHeaderSize);
  w.U32(request);
  w.U32(response);
  if (response == kSteamEnterSuccess) SteamWire_WriteLobbyBody(&w, lobby_);
  if (w.Ok()) SendControl(h.sender, kSteamDgJoinAnswer, h.lobby, bodyBuffer_, w.Size());
}

void SteamLayer::OnJoinAnswer(const sSteamDatagramHeader& h, SteamByteReader* r) {
  const uint32_t request = r->U32();
  const uint32_t response = r->U32();
  if (!r->Ok()) {
    WarnFrom(kRateMalformed, "Steam:: Dropped a malformed join answer from user %llu\n",
                static_cast<unsigned long long>(h.sender));
    return;
  }
  // Answers to a replaced or finished request are dropped.
  if (!join_.lobby || h.lobby != join_.lobby || request != join_.request || h.sender != join_.target) {
    WarnFrom(kRateStale, "Steam:: Dropped an outdated join answer from user %llu\n",
                static_cast<unsigned long long>(h.sender));
    return;
  }
  if (response != kSteamEnterSuccess) {
    if (!r->AtEnd() || response < kSteamEnterDoesntExist || response > kSteamEnterTimeout) {
      FailJoin(kSteamEnterError);
      return;
    }
    FailJoin(response);
    return;
  }
  sSteamLobbyRecord body;
  if (!SteamWire_ReadLobbyBody(r, &body) || !r->AtEnd() || body.owner != h.sender ||
      !Contains(body.members, self_)) {
    WarnFrom(kRateMalformed, "Steam:: Dropped a malformed join answer from user %llu\n",
                static_cast<unsigned long long>(h.sender));
    return;
  }
  body.id = join_.lobby;
  lobby_ = std::move(body);
  heard_.clear();
  leaving_.clear();
  Heard(lobby_.owner, SteamClock_NowMs());
  LobbyEnter_t e;
  e.lobby = lobby_.id;
  e.response = kSteamEnterSuccess;
  registry_->PostResult(join_.handle, e);
  join_ = sPendingJoin();
}

void SteamLayer::OnMemberUpdate(const sSteamDatagramHeader& h, SteamByteReader* r) {
  if (!lobby_.id || h.lobby != lobby_.id) return;
  const uint64_t changed = r->U64();
  const uint32_t change = r->U32();
  sSteamLobbyRecord body;
  if (!r->Ok() || !SteamWire_ReadLobbyBody(r, &body) || !r->AtEnd() || body.owner != h.sender) {
    WarnFrom(kRateMalformed, "Steam:: Dropped a malformed member update from user %llu\n",
                static_cast<unsigned long long>(h.sender));
    return;
  }
  // From the owner, or from the earliest other member taking over from an
  // owner it no longer lists. We run: as the owner we are never taken over.
  bool accepted = h.sender == lobby_.owner;
  if (!accepted && lobby_.owner != self_ && IsMember(h.sender) && !Contains(body.members, lobby_.owner)) {
    for (uint64_t m : lobby_.members) {
      if (m == lobby_.owner) continue;
      accepted = m == h.sender;
      break;
    }
  }
  if (!accepted) {
    WarnFrom(kRateNotMember,
                "Steam:: Dropped a member update from user %llu, not the lobby owner\n",
                static_cast<unsigned long long>(h.sender));
    return;
  }
  const std::vector<uint64_t> before = lobby_.members;
  const uint64_t lobbyId = lobby_.id;
  const uint64_t now = SteamClock_NowMs();
  lobby_.owner = body.owner;
  lobby_.type = body.type;
  lobby_.limit = body.limit;
  lobby_.members = body.members;
  lobby_.data = body.data;
  auto post = [&](uint64_t user, uint32_t bits) {
    LobbyChatUpdate_t cu;
    cu.lobby = lobbyId;
    cu.userChanged = user;
    cu.madeBy = h.sender;
    cu.change = bits;
    registry_->Post(cu);
  };
  if (!Contains(lobby_.members, self_)) {
    post(self_, kSteamMemberDisconnected);
    ClearLobby();
    return;
  }
  const uint32_t goneBits =
      kSteamMemberLeft | kSteamMemberDisconnected | kSteamMemberKicked | kSteamMemberBanned;
  for (uint64_t m : before) {
    if (m == self_ || Contains(lobby_.members, m)) continue;
    post(m, m == changed && (change & goneBits) ? (change & goneBits) : kSteamMemberDisconnected);
    heard_.erase(std::remove_if(heard_.begin(), heard_.end(), [m](const sHeard& x) { return x.user == m; }),
                 heard_.end());
  }
  for (uint64_t m : lobby_.members) {
    if (m == self_ || Contains(before, m)) continue;
    post(m, kSteamMemberEntered);
    Heard(m, now);
  }
  Heard(lobby_.owner, now);
}

void SteamLayer::OnLeave(const sSteamDatagramHeader& h) {
  if (!lobby_.id || h.lobby != lobby_.id || !IsMember(h.sender)) return;
  // The game reads packets after the frame's callbacks, and a departure
  // closes the session and drops what is queued: what the member sent before
  // leaving (its goodbye) is read first, and the leave waits one frame.
  if (HasUnread(h.sender)) {
    if (!Contains(leaving_, h.sender)) leaving_.push_back(h.sender);
    return;
  }
  MemberLeft(h.sender);
}

void SteamLayer::OnLetGo(const sSteamDatagramHeader& h) {
  // Only our owner lets us go, and only from the lobby we are in.
  if (!lobby_.id || h.lobby != lobby_.id || h.sender != lobby_.owner || lobby_.owner == self_) return;
  Warn("Steam:: The owner of lobby %llu let us go\n", static_cast<unsigned long long>(lobby_.id));
  LobbyChatUpdate_t cu;
  cu.lobby = lobby_.id;
  cu.userChanged = self_;
  cu.madeBy = h.sender;
  cu.change = kSteamMemberDisconnected;
  registry_->Post(cu);
  ClearLobby();
}

void SteamLayer::MemberLeft(uint64_t user) {
  if (!IsMember(user)) return;
  if (lobby_.owner == self_)
    RemoveMember(user, kSteamMemberLeft);
  else if (user == lobby_.owner)
    OwnerGone(user, kSteamMemberLeft);
}

bool SteamLayer::HasUnread(uint64_t user) const {
  for (int32_t i = 0; i < packetCount_; ++i) {
    const sPacket& p = packets_[(packetHead_ + i) % kPacketQueueSize];
    if (!p.consumed && p.sender == user) return true;
  }
  return false;
}

void SteamLayer::OnHeartbeat(const sSteamDatagramHeader& h) {
  if (!lobby_.id || h.lobby != lobby_.id) {
    AnswerLeftLobby(h);
    return;
  }
  // A peer that still thinks it is in our lobby learns it is not.
  if (lobby_.owner == self_ && !IsMember(h.sender) && answered_.Allow(h.sender, SteamClock_NowMs(), 1000)) {
    WarnFrom(kRateNotMember, "Steam:: Heartbeat from user %llu, no longer a member\n",
             static_cast<unsigned long long>(h.sender));
    SendMemberUpdate(h.sender, h.sender, kSteamMemberDisconnected);
  }
}

void SteamLayer::AnswerLeftLobby(const sSteamDatagramHeader& h) {
  // We are no longer in its lobby. Had we let it go first (it stood still,
  // and we then left, alone, or for another lobby), it hears just that;
  // otherwise that we left. Said once a second at most, never of a lobby we
  // are joining.
  if (h.lobby == 0 || h.lobby == lobby_.id || h.lobby == join_.lobby) return;
  if (answered_.Allow(h.sender, SteamClock_NowMs(), 1000))
    SendControl(h.sender, WasLetGo(h.lobby, h.sender) ? kSteamDgLetGo : kSteamDgLeave, h.lobby, nullptr, 0);
}

bool SteamLayer::WasLetGo(uint64_t lobby, uint64_t user) const {
  for (const sLetGo& g : letGo_)
    if (g.lobby == lobby && g.user == user) return true;
  return false;
}

void SteamLayer::OnDataUpdate(const sSteamDatagramHeader& h, SteamByteReader* r) {
  if (!lobby_.id || h.lobby != lobby_.id || h.sender != lobby_.owner) return;
  sSteamLobbyRecord body;
  if (!SteamWire_ReadLobbyBody(r, &body) || !r->AtEnd() || body.owner != h.sender) {
    WarnFrom(kRateMalformed, "Steam:: Dropped a malformed data update from user %llu\n",
                static_cast<unsigned long long>(h.sender));
    return;
  }
  lobby_.data = std::move(body.data);
  LobbyDataUpdate_t du;
  du.lobby = lobby_.id;
  du.member = lobby_.id;
  du.success = true;
  registry_->Post(du);
}

void SteamLayer::OnInvite(const sSteamDatagramHeader& h) {
  if (!SteamId_IsValidLobby(h.lobby)) {
    WarnFrom(kRateMalformed, "Steam:: Dropped an invite with lobby id %llu from user %llu\n",
                static_cast<unsigned long long>(h.lobby), static_cast<unsigned long long>(h.sender));
    return;
  }
  for (const sInvite& i : invites_)
    if (i.lobby == h.lobby) return;
  if (static_cast<int>(invites_.size()) >= kMaxPendingInvites) invites_.erase(invites_.begin());
  invites_.push_back(sInvite{h.lobby, h.sender});
  WarnFrom(kRateInvite, "Steam:: Invite to lobby %llu from '%s' is pending\n", static_cast<unsigned long long>(h.lobby),
           GetFriendPersonaName(h.sender));
}

// --- time

void SteamLayer::Timers(uint64_t now) {
  if (join_.lobby) {
    if (now - join_.startMs >= kJoinTimeoutMs) {
      // An owner stalled past the time-out reads our requests when it wakes:
      // the leave after them takes us out again.
      if (join_.target) SendControl(join_.target, kSteamDgLeave, join_.lobby, nullptr, 0);
      FailJoin(kSteamEnterTimeout);
    } else if (now - join_.sentMs >= kJoinResendMs)
      SendJoinRequest(now);
  }
  // Members' processes are looked at with the heartbeat, once a second.
  const bool beat = now >= nextBeatMs_;
  if (beat) {
    nextBeatMs_ = now + kHeartbeatMs;
    bool healthy = folder_.IsHealthy();
    // A deleted folder is made again and we log back in.
    char reason[256] = "";
    if (!healthy && folder_.IsGone()) {
      healthy = folder_.Reopen(reason, sizeof(reason));
      if (healthy) Warn("Steam:: The rendezvous folder '%s' was deleted and is made again\n", folder_.Path());
    }
    SetLoggedOn(healthy);
    if (healthy) {
      WriteUserFile();
      if (lobby_.id) {
        if (lobby_.owner == self_) {
          WriteLobbyFile();
          // A member a game packet went to this last second has heard from us already.
          for (uint64_t m : lobby_.members)
            if (m != self_ && !SentRecently(m, now)) SendControl(m, kSteamDgHeartbeat, lobby_.id, nullptr, 0);
        } else if (!SentRecently(lobby_.owner, now)) {
          SendControl(lobby_.owner, kSteamDgHeartbeat, lobby_.id, nullptr, 0);
        }
      }
    }
  }
  if (!lobby_.id) return;
  // Gone: its game ended, or nothing came from it for longer than the game
  // itself waits. A slow frame, a long load or a busy machine is neither.
  auto gone = [&](uint64_t m) {
    if (beat && ProcessGone(m)) {
      Warn("Steam:: The game of user %llu has ended: gone from lobby %llu\n", static_cast<unsigned long long>(m),
           static_cast<unsigned long long>(lobby_.id));
      return true;
    }
    if (now - HeardMs(m) < silentMs_) return false;
    Warn("Steam:: Nothing from user %llu for %llu s: gone from lobby %llu\n", static_cast<unsigned long long>(m),
         static_cast<unsigned long long>((now - HeardMs(m)) / 1000), static_cast<unsigned long long>(lobby_.id));
    return true;
  };
  if (lobby_.owner == self_) {
    std::vector<uint64_t> left;
    for (uint64_t m : lobby_.members)
      if (m != self_ && gone(m)) left.push_back(m);
    for (uint64_t m : left) RemoveMember(m, kSteamMemberDisconnected);
  } else if (gone(lobby_.owner)) {
    OwnerGone(lobby_.owner, kSteamMemberDisconnected);
  }
}

bool SteamLayer::ProcessGone(uint64_t user) {
  sUserInfo* u = nullptr;
  for (sUserInfo& x : users_)
    if (x.id == user) u = &x;
  if (!u || !u->Watchable() || !SteamProcess_IsGone(u->pid, u->start)) return false;
  // The process we knew for it has ended. Its record, read again, must say
  // so too: one naming a live process now is that game's (a record of
  // another's passing through is not its end).
  sSteamUserRecord record;
  switch (folder_.ReadUser(user, SteamClock_NowMs(), &record)) {
    case SteamRendezvous::kReadOk:
      u->pid = record.pid;
      u->start = record.start;
      u->ns = record.ns;
      return false;
    case SteamRendezvous::kReadBad:
      // Names nothing: its silence decides.
      return false;
    default:
      // Still an ended process, or no record at all.
      return true;
  }
}

// --- lobby upkeep

bool SteamLayer::IsMember(uint64_t user) const { return lobby_.id != 0 && Contains(lobby_.members, user); }

void SteamLayer::Heard(uint64_t user, uint64_t now) {
  for (sHeard& x : heard_) {
    if (x.user == user) {
      x.ms = now;
      return;
    }
  }
  heard_.push_back(sHeard{user, now});
}

void SteamLayer::SentTo(uint64_t user, uint64_t now) {
  for (sHeard& x : sentTo_) {
    if (x.user == user) {
      x.ms = now;
      return;
    }
  }
  sentTo_.push_back(sHeard{user, now});
}

bool SteamLayer::SentRecently(uint64_t user, uint64_t now) const {
  for (const sHeard& x : sentTo_)
    if (x.user == user) return now - x.ms < kHeartbeatMs;
  return false;
}

uint64_t SteamLayer::HeardMs(uint64_t user) const {
  for (const sHeard& x : heard_)
    if (x.user == user) return x.ms;
  return 0;
}

void SteamLayer::ClearLobby() {
  lobby_ = sSteamLobbyRecord();
  heard_.clear();
  sentTo_.clear();
  leaving_.clear();
  announceDirty_ = true;
}

bool SteamLayer::WriteUserFile() {
  if (!IsInitialised()) return false;
  sSteamUserRecord r;
  r.id = self_;
  r.pid = static_cast<int32_t>(getpid());
  r.start = selfStart_;
  r.ns = SteamProcess_Namespace();
  r.port = socket_.Port();
  r.heartbeatMs = SteamClock_NowMs();
  memcpy(r.name, persona_, sizeof(r.name));
  r.presence = presence_;
  announceDirty_ = true;
  return folder_.WriteUser(r);
}

void SteamLayer::WriteLobbyFile() {
  if (!lobby_.id || lobby_.owner != self_) return;
  lobby_.pid = static_cast<int32_t>(getpid());
  lobby_.start = selfStart_;
  lobby_.ns = SteamProcess_Namespace();
  lobby_.heartbeatMs = SteamClock_NowMs();
  announceDirty_ = true;
  folder_.WriteLobby(lobby_);
}

void SteamLayer::RemoveMember(uint64_t user, uint32_t change) {
  if (!IsMember(user) || user == self_) return;
  lobby_.members.erase(std::find(lobby_.members.begin(), lobby_.members.end(), user));
  // It did not leave: should it speak again, it hears that it was let go.
  if (change == kSteamMemberDisconnected && !WasLetGo(lobby_.id, user)) {
    if (letGo_.size() >= kMaxLetGo) letGo_.erase(letGo_.begin());
    letGo_.push_back(sLetGo{lobby_.id, user});
  }
  heard_.erase(
      std::remove_if(heard_.begin(), heard_.end(), [user](const sHeard& x) { return x.user == user; }),
      heard_.end());
  WriteLobbyFile();
  BroadcastMemberUpdate(user, change, 0);
  LobbyChatUpdate_t cu;
  cu.lobby = lobby_.id;
  cu.userChanged = user;
  cu.madeBy = user;
  cu.change = change;
  registry_->Post(cu);
}

void SteamLayer::OwnerGone(uint64_t oldOwner, uint32_t change) {
  auto it = std::find(lobby_.members.begin(), lobby_.members.end(), oldOwner);
  if (it != lobby_.members.end()) lobby_.members.erase(it);
  heard_.erase(std::remove_if(heard_.begin(), heard_.end(),
                              [oldOwner](const sHeard& x) { return x.user == oldOwner; }),
               heard_.end());
  if (lobby_.members.empty()) {
    ClearLobby();
    return;
  }
  // The earliest remaining member takes over; every member picks the same.
  lobby_.owner = lobby_.members[0];
  LobbyChatUpdate_t cu;
  cu.lobby = lobby_.id;
  cu.userChanged = oldOwner;
  cu.madeBy = oldOwner;
  cu.change = change;
  registry_->Post(cu);
  const uint64_t now = SteamClock_NowMs();
  if (lobby_.owner == self_) {
    for (uint64_t m : lobby_.members) Heard(m, now);
    BecomeOwner();
    BroadcastMemberUpdate(oldOwner, change, 0);
  } else {
    Heard(lobby_.owner, now);
  }
}

void SteamLayer::BecomeOwner() {
  Warn("Steam:: Now the owner of lobby %llu\n", static_cast<unsigned long long>(lobby_.id));
  WriteLobbyFile();
}

bool SteamLayer::SendControl(uint64_t to, uint8_t kind, uint64_t lobby, const uint8_t* body,
                             size_t bodySize) {
  if (!IsInitialised() || bodySize > kSteamWireMaxDatagram - kSteamWireHeaderSize) return false;
  const sUserInfo* user = LookupUser(to, false);
  if (!user) return false;
  SteamByteWriter w(txBuffer_, kSteamWireMaxDatagram);
  sSteamDatagramHeader h;
  h.kind = kind;
  h.sender = self_;
  h.lobby = lobby;
  SteamWire_WriteHeader(&w, h);
  w.Bytes(body, bodySize);
  return w.Ok() && socket_.SendTo(user->address, user->port, txBuffer_, w.Size());
}

void SteamLayer::SendMemberUpdate(uint64_t to, uint64_t changed, uint32_t change) {
  SteamByteWriter w(bodyBuffer_, kSteamWireMaxDatagram - kSteamWireHeaderSize);
  w.U64(changed);
  w.U32(change);
  SteamWire_WriteLobbyBody(&w, lobby_);
  if (w.Ok()) SendControl(to, kSteamDgMemberUpdate, lobby_.id, bodyBuffer_, w.Size());
}

void SteamLayer::BroadcastMemberUpdate(uint64_t changed, uint32_t change, uint64_t except) {
  for (uint64_t m : lobby_.members)
    if (m != self_ && m != except) SendMemberUpdate(m, changed, change);
}

void SteamLayer::BroadcastDataUpdate() {
  SteamByteWriter w(bodyBuffer_, kSteamWireMaxDatagram - kSteamWireHeaderSize);
  SteamWire_WriteLobbyBody(&w, lobby_);
  if (!w.Ok()) return;
  for (uint64_t m : lobby_.members)
    if (m != self_) SendControl(m, kSteamDgDataUpdate, lobby_.id, bodyBuffer_, w.Size());
}

void SteamLayer::SendJoinRequest(uint64_t now) {
  join_.sentMs = now;
  sSteamLobbyRecord record;
  // The lobby file names the current owner (it changes when the owner leaves).
  const bool found = ReadLobbyAnywhere(join_.lobby, now, &record);
  // A lobby of another machine is known once its owner's next announcement
  // is heard: until the join times out, ask again.
  if (!found && lan_.IsOpen() && now - join_.startMs < kJoinTimeoutMs) return;
  if (!found || record.owner == self_) {
    FailJoin(kSteamEnterDoesntExist);
    return;
  }
  join_.target = record.owner;
  uint8_t body[4];
  SteamByteWriter w(body, sizeof(body));
  w.U32(join_.request);
  SendControl(record.owner, kSteamDgJoinRequest, join_.lobby, body, w.Size());
}

void SteamLayer::FailJoin(uint32_t response) {
  // Not the lobby's fault when we are the ones logged off.
  if (loggedOn_ && join_.lobby) {
    failedJoins_.erase(std::remove_if(failedJoins_.begin(), failedJoins_.end(),
                                      [&](const sHeard& f) { return f.user == join_.lobby; }),
                       failedJoins_.end());
    if (failedJoins_.size() >= kMaxFailedJoins) failedJoins_.erase(failedJoins_.begin());
    failedJoins_.push_back(sHeard{join_.lobby, SteamClock_NowMs()});
  }
  LobbyEnter_t e;
  e.lobby = join_.lobby;
  e.response = response;
  const uint64_t handle = join_.handle;
  join_ = sPendingJoin();
  if (handle) registry_->PostResult(handle, e);
}

// --- users and sessions

const SteamLayer::sUserInfo* SteamLayer::LookupUser(uint64_t id, bool refresh) {
  const uint64_t now = SteamClock_NowMs();
  sUserInfo* cached = nullptr;
  for (sUserInfo& u : users_) {
    if (u.id == id) {
      cached = &u;
      break;
    }
  }
  if (cached) {
    const uint64_t age = now - cached->readMs;
    // A mismatch re-reads at most four times a second.
    if (refresh ? age < 250 : age < kUserCacheMs) return cached;
  }
  sSteamUserRecord record;
  uint32_t address = SteamSocket::kLoopback;
  // Through the folder's record cache: a file is parsed again only when it
  // changed, and at most once a second.
  if (!SteamId_IsValidUser(id) || !ReadUserAnywhere(id, now, &record, &address, true)) {
    // A member that quits takes its record away right after its last words
    // (its leave, the game's goodbye), and a busy peer may miss its record's
    // refresh: a member keeps the address it had until the lobby lets it go.
    if (cached && IsMember(id)) return cached;
    if (cached) users_.erase(users_.begin() + (cached - users_.data()));
    return nullptr;
  }
  if (!cached) {
    if (users_.size() >= kMaxCachedUsers) {
      // Forget someone outside the lobby (the oldest read).
      size_t victim = users_.size();
      for (size_t i = 0; i < users_.size(); ++i)
        if (!IsMember(users_[i].id) && (victim == users_.size() || users_[i].readMs < users_[victim].readMs))
          victim = i;
      users_.erase(users_.begin() + static_cast<std::ptrdiff_t>(victim == users_.size() ? 0 : victim));
    }
    cached = &users_.emplace_back();
    cached->id = id;
  }
  const bool renamed = cached->name[0] && strcmp(cached->name, record.name) != 0;
  // A user id is one game's while that game runs: a record naming another
  // process meanwhile was written by someone else, and does not change whose
  // end we watch for.
  const bool otherProcess = cached->pid != record.pid || cached->start != record.start || cached->ns != record.ns;
  const bool keepProcess = otherProcess && address == SteamSocket::kLoopback && cached->Watchable() &&
                           !SteamProcess_IsGone(cached->pid, cached->start);
  cached->port = record.port;
  cached->address = address;
  if (!keepProcess) {
    cached->pid = record.pid;
    cached->start = record.start;
    cached->ns = record.ns;
  }
  memcpy(cached->name, record.name, sizeof(cached->name));
  for (char* p = cached->name; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) *p = '?';
  cached->readMs = now;
  if (renamed) {
    PersonaStateChange_t pc;
    pc.user = id;
    pc.changes = 1;
    registry_->Post(pc);
  }
  return cached;
}

bool SteamLayer::ReadUserAnywhere(uint64_t id, uint64_t now, sSteamUserRecord* out, uint32_t* address,
                                  bool throttled) {
  // A process heard on the LAN is reached at its LAN address, even when it
  // shares our folder: both ends then agree on the address.
  if (lan_.IsOpen() && lan_.FindUser(id, now, out, address)) return true;
  if (address) *address = SteamSocket::kLoopback;
  return folder_.ReadUser(id, now, out, throttled) == SteamRendezvous::kReadOk;
}

bool SteamLayer::ReadLobbyAnywhere(uint64_t id, uint64_t now, sSteamLobbyRecord* out) {
  if (folder_.ReadLobby(id, now, out) == SteamRendezvous::kReadOk) return true;
  return lan_.IsOpen() && lan_.FindLobby(id, now, out);
}

// --- the LAN directory

void SteamLayer::PumpLan(uint64_t now) {
  lan_.SetKept(lobby_.members);
  for (int i = 0; i < kLanReadPerFrame; ++i) {
    size_t size = 0;
    uint32_t address = 0;
    uint16_t port = 0;
    if (!lan_.Receive(lanBuffer_, kSteamLanMaxDatagram + 1, &size, &address, &port)) break;
    datagramSource_ = (uint64_t{address} << 16) | port;
    char from[32];
    SteamAddress_Format(address, from, sizeof(from));
    eSteamLanError error = kSteamLanOk;
    switch (lan_.Merge(lanBuffer_, std::min(size, kSteamLanMaxDatagram + 1), address, self_, now, &error)) {
      case SteamLanDirectory::kBad:
        WarnFrom(kRateLanBad, "Steam:: Dropped a LAN announcement of %u bytes from %s:%u (error %d)\n",
                 static_cast<unsigned>(size), from, static_cast<unsigned>(port), static_cast<int>(error));
        break;
      case SteamLanDirectory::kSpoofed:
        WarnFrom(kRateLanSpoofed, "Steam:: Dropped a LAN announcement from %s:%u claiming another's user or lobby\n",
                 from, static_cast<unsigned>(port));
        break;
      default:
        break;
    }
  }
  if (!announceDirty_ && now < nextAnnounceMs_) return;
  Announce(now);
}

void SteamLayer::Announce(uint64_t now) {
  announceDirty_ = false;
  nextAnnounceMs_ = now + kHeartbeatMs;
  if (!IsLoggedOn()) return;
  sSteamLanAnnouncement a;
  a.user.id = self_;
  a.user.port = socket_.Port();
  memcpy(a.user.name, persona_, sizeof(a.user.name));
  a.user.presence = presence_;
  if (lobby_.id && lobby_.owner == self_) a.lobbies.push_back(lobby_);
  if (const size_t n = SteamLan_Write(a, now, lanBuffer_, kSteamLanMaxDatagram)) lan_.Send(lanBuffer_, n);
}

SteamLayer::sSession* SteamLayer::FindSession(uint64_t user, bool create) {
  for (sSession& s : sessions_)
    if (s.user == user) return &s;
  if (!create) return nullptr;
  if (sessions_.size() >= 64) {
    // Forget a session that is not active (peers outside the lobby never get one).
    auto it = std::find_if(sessions_.begin(), sessions_.end(),
                           [](const sSession& s) { return s.state != kSessionActive; });
    sessions_.erase(it != sessions_.end() ? it : sessions_.begin());
  }
  sSession& s = sessions_.emplace_back();
  s.user = user;
  return &s;
}

bool SteamLayer::IsReadable(const sPacket& p) {
  if (p.consumed) return false;
  const sSession* s = FindSession(p.sender, false);
  return s && s->state == kSessionActive;
}

SteamLayer::sPacket* SteamLayer::FindReadable(int32_t channel) {
  for (int32_t i = 0; i < packetCount_; ++i) {
    sPacket& p = packets_[(packetHead_ + i) % kPacketQueueSize];
    if (p.channel == channel && IsReadable(p)) return &p;
  }
  return nullptr;
}

void SteamLayer::Consume(sPacket* p) {
  p->consumed = true;
  CompactHead();
}

void SteamLayer::CompactHead() {
  while (packetCount_ > 0 && packets_[packetHead_].consumed) {
    packetHead_ = (packetHead_ + 1) % kPacketQueueSize;
    --packetCount_;
  }
}

void SteamLayer::PurgeUnaccepted() {
  // Packets of a session not accepted by the frame's callbacks are dropped.
  for (int32_t i = 0; i < packetCount_; ++i) {
    sPacket& p = packets_[(packetHead_ + i) % kPacketQueueSize];
    if (!p.consumed && !IsReadable(p)) p.consumed = true;
  }
  CompactHead();
  for (sSession& s : sessions_)
    if (s.state == kSessionRequested) s.state = kSessionNone;
}

bool SteamLayer::AcceptP2PSessionWithUser(uint64_t user) {
  if (!IsInitialised() || !SteamId_IsValidUser(user) || user == self_) return false;
  FindSession(user, true)->state = kSessionActive;
  return true;
}

bool SteamLayer::CloseP2PSessionWithUser(uint64_t user) {
  auto it =
      std::find_if(sessions_.begin(), sessions_.end(), [user](const sSession& s) { return s.user == user; });
  if (it == sessions_.end()) return false;
  sessions_.erase(it);
  for (int32_t i = 0; i < packetCount_; ++i) {
    sPacket& p = packets_[(packetHead_ + i) % kPacketQueueSize];
    if (p.sender == user) p.consumed = true;
  }
  CompactHead();
  return true;
}

bool SteamLayer::GetP2PSessionState(uint64_t user, sSteamSessionState* state) {
  const sSession* s = FindSession(user, false);
  if (!s || s->state == kSessionNone) return false;
  if (state) {
    *state = sSteamSessionState();
    state->connectionActive = s->state == kSessionActive;
    state->connecting = s->state == kSessionRequested;
  }
  return true;
}

bool SteamLayer::SendP2PPacket(uint64_t dest, const void* data, uint32_t size, int32_t, int32_t channel) {
  if (!IsLoggedOn() || !SteamId_IsValidUser(dest) || dest == self_ || !data || size == 0 ||
      size > static_cast<uint32_t>(kSteamMaxPacketSize) || channel < 0 || channel >= kSteamMaxChannels)
    return false;
  const sUserInfo* user = LookupUser(dest, false);
  if (!user) {
    if (WarnLimited(dest, kRateConnectFail, "Steam:: No user %llu in the rendezvous folder\n",
                    static_cast<unsigned long long>(dest))) {
      P2PSessionConnectFail_t f;
      f.remote = dest;
      f.error = kSteamSessionErrorDestinationNotLoggedIn;
      registry_->Post(f);
    }
    return false;
  }
  uint8_t out[kSteamWireHeaderSize + kSteamMaxPacketSize];
  SteamByteWriter w(out, sizeof(out));
  sSteamDatagramHeader h;
  h.kind = kSteamDgGame;
  h.channel = static_cast<uint8_t>(channel);
  h.sender = self_;
  h.lobby = lobby_.id;
  SteamWire_WriteHeader(&w, h);
  w.Bytes(data, size);
  if (!socket_.SendTo(user->address, user->port, out, w.Size())) return false;
  // Sending opens our side of the session.
  FindSession(dest, true)->state = kSessionActive;
  if (lobby_.id && IsMember(dest)) SentTo(dest, SteamClock_NowMs());
  return true;
}

bool SteamLayer::IsP2PPacketAvailable(uint32_t* size, int32_t channel) {
  if (!IsInitialised()) return false;
  sPacket* p = FindReadable(channel);
  if (!p && drainBudget_ > 0) {
    DrainSocket();
    p = FindReadable(channel);
  }
  if (!p) return false;
  if (size) *size = p->size;
  return true;
}

bool SteamLayer::ReadP2PPacket(void* buffer, uint32_t capacity, uint32_t* size, uint64_t* sender,
                               int32_t channel) {
  if (!IsInitialised()) return false;
  sPacket* p = FindReadable(channel);
  if (!p && drainBudget_ > 0) {
    DrainSocket();
    p = FindReadable(channel);
  }
  if (!p) return false;
  const uint32_t n = std::min(capacity, p->size);
  if (buffer && n) memcpy(buffer, p->data, n);
  if (size) *size = p->size;
  if (sender) *sender = p->sender;
  Consume(p);
  return true;
}

// --- friends

const char* SteamLayer::GetFriendPersonaName(uint64_t user) {
  if (user == self_ && self_ != 0) return persona_;
  const sUserInfo* u = LookupUser(user, false);
  return u ? u->name : "";
}

bool SteamLayer::IsUserInLobby(uint64_t user, uint64_t lobby) {
  return lobby != 0 && lobby == lobby_.id && IsMember(user);
}

void SteamLayer::SetPlayedWith(uint64_t user) {
  if (!SteamId_IsValidUser(user) || Contains(playedWith_, user)) return;
  if (playedWith_.size() >= 64) playedWith_.erase(playedWith_.begin());
  playedWith_.push_back(user);
}

void SteamLayer::ActivateInviteDialog(uint64_t lobby) {
  if (!SteamId_IsValidLobby(lobby)) {
    Warn("Steam:: No lobby to invite to\n");
    return;
  }
  char text[64];
  snprintf(text, sizeof(text), "+connect_lobby %llu", static_cast<unsigned long long>(lobby));
  const bool copied = OS_SetClipboardText(text);
  g_Logger.Printf("Steam:: Invite: start the other game with \"%s\"%s\n", text,
                  copied ? " (copied to the clipboard)" : "");
}

bool SteamLayer::SetRichPresence(const char* key, const char* value) {
  if (!IsLoggedOn() || !key || !value) return false;
  if (!value[0]) {
    presence_.erase(std::remove_if(presence_.begin(), presence_.end(),
                                   [key](const sSteamKeyValue& kv) { return kv.key == key; }),
                    presence_.end());
  } else if (!SteamData_Set(&presence_, key, value)) {
    return false;
  }
  WriteUserFile();
  return true;
}

const char* SteamLayer::GetUserRichPresence(uint64_t user, const char* key) {
  const std::vector<sSteamKeyValue>* pairs = &presence_;
  sSteamUserRecord record;
  if (user != self_) {
    if (!IsInitialised() || !SteamId_IsValidUser(user) ||
        !ReadUserAnywhere(user, SteamClock_NowMs(), &record, nullptr, false))
      return "";
    pairs = &record.presence;
  }
  const sSteamKeyValue* kv = SteamData_Find(*pairs, key);
  scratch_ = kv ? kv->value : std::string();
  return scratch_.c_str();
}

bool SteamLayer::InviteUserToLobby(uint64_t lobby, uint64_t user) {
  if (!IsLoggedOn() || !SteamId_IsValidLobby(lobby) || !SteamId_IsValidUser(user) || user == self_)
    return false;
  return SendControl(user, kSteamDgInvite, lobby, nullptr, 0);
}

bool SteamLayer::GetPendingInvite(int32_t index, uint64_t* lobby, uint64_t* from) const {
  if (index < 0 || index >= static_cast<int32_t>(invites_.size())) return false;
  if (lobby) *lobby = invites_[static_cast<size_t>(index)].lobby;
  if (from) *from = invites_[static_cast<size_t>(index)].from;
  return true;
}

bool SteamLayer::AcceptInvite(uint64_t lobby) {
  for (size_t i = 0; i < invites_.size(); ++i) {
    if (invites_[i].lobby != lobby) continue;
    GameLobbyJoinRequested_t j;
    j.lobby = lobby;
    j.user = invites_[i].from;
    invites_.erase(invites_.begin() + static_cast<std::ptrdiff_t>(i));
    registry_->Post(j);
    return true;
  }
  return false;
}

bool SteamLayer::RequestJoinUserGame(uint64_t user) {
  if (!IsLoggedOn() || !SteamId_IsValidUser(user) || user == self_) return false;
  sSteamUserRecord record;
  if (!ReadUserAnywhere(user, SteamClock_NowMs(), &record, nullptr, false)) return false;
  GameRichPresenceJoinRequested_t j;
  j.user = user;
  const sSteamKeyValue* kv = SteamData_Find(record.presence, "connect");
  Steam_CopyBounded(j.connect, sizeof(j.connect), kv ? kv->value.c_str() : "");
  registry_->Post(j);
  return true;
}

// --- matchmaking

uint64_t SteamLayer::CreateLobby(int32_t type, int32_t maxMembers) {
  const uint64_t handle = NextHandle();
  LobbyCreated_t result;
  if (!IsLoggedOn()) {
    result.result = kSteamResultNoConnection;
    registry_->PostResult(handle, result);
    return handle;
  }
  if (type < kSteamLobbyPrivate || type > kSteamLobbyPublic || maxMembers < 1 ||
      maxMembers > kSteamMaxLobbyMembers) {
    result.result = kSteamResultFail;
    registry_->PostResult(handle, result);
    return handle;
  }
  if (lobby_.id) LeaveLobby(lobby_.id);
  join_ = sPendingJoin();
  uint64_t id = 0;
  for (int attempt = 0; attempt < 32 && id == 0; ++attempt) {
    const uint32_t account = attempt == 0 && testAccount_ ? testAccount_ : RandomAccount();
    if (account == 0) continue;
    const uint64_t candidate = SteamId_Make(account, kSteamAccountLobby, 0);
    if (folder_.ClaimLobby(candidate)) id = candidate;
  }
  if (id == 0) {
    result.result = kSteamResultFail;
    registry_->PostResult(handle, result);
    return handle;
  }
  const uint64_t now = SteamClock_NowMs();
  lobby_ = sSteamLobbyRecord();
  lobby_.id = id;
  lobby_.owner = self_;
  lobby_.type = type;
  lobby_.limit = maxMembers;
  lobby_.members.push_back(self_);
  lobby_.createdMs = now;
  heard_.clear();
  leaving_.clear();
  WriteLobbyFile();
  result.result = kSteamResultOK;
  result.lobby = id;
  registry_->PostResult(handle, result);
  return handle;
}

uint64_t SteamLayer::JoinLobby(uint64_t lobby) {
  const uint64_t handle = NextHandle();
  LobbyEnter_t e;
  e.lobby = lobby;
  if (!IsLoggedOn() || !SteamId_IsValidLobby(lobby)) {
    e.response = IsLoggedOn() ? kSteamEnterDoesntExist : kSteamEnterError;
    registry_->PostResult(handle, e);
    return handle;
  }
  if (lobby == lobby_.id) {
    e.response = kSteamEnterSuccess;
    registry_->PostResult(handle, e);
    return handle;
  }
  if (lobby_.id) LeaveLobby(lobby_.id);
  // A newer join replaces the pending one, whose answer is then dropped.
  join_ = sPendingJoin();
  join_.lobby = lobby;
  join_.handle = handle;
  join_.request = ++joinCounter_;
  join_.startMs = SteamClock_NowMs();
  SendJoinRequest(join_.startMs);
  return handle;
}

void SteamLayer::LeaveLobby(uint64_t lobby) {
  if (join_.lobby && join_.lobby == lobby) join_ = sPendingJoin();
  if (!lobby_.id || lobby != lobby_.id) return;
  if (lobby_.owner == self_) {
    bool alone = true;
    for (uint64_t m : lobby_.members) {
      if (m == self_) continue;
      alone = false;
      SendControl(m, kSteamDgLeave, lobby_.id, nullptr, 0);
    }
    // With others left, the next owner rewrites the file.
    if (alone) folder_.RemoveLobby(lobby_.id);
  } else {
    SendControl(lobby_.owner, kSteamDgLeave, lobby_.id, nullptr, 0);
  }
  ClearLobby();
}

uint64_t SteamLayer::GetLobbyOwner(uint64_t lobby) {
  if (lobby != 0 && lobby == lobby_.id) return lobby_.owner;
  for (const sSteamLobbyRecord& r : listed_)
    if (r.id == lobby) return r.owner;
  return 0;
}

int32_t SteamLayer::GetNumLobbyMembers(uint64_t lobby) {
  if (lobby != 0 && lobby == lobby_.id) return static_cast<int32_t>(lobby_.members.size());
  for (const sSteamLobbyRecord& r : listed_)
    if (r.id == lobby) return static_cast<int32_t>(r.members.size());
  return 0;
}

uint64_t SteamLayer::GetLobbyMemberByIndex(uint64_t lobby, int32_t index) {
  if (lobby == 0 || lobby != lobby_.id || index < 0 || index >= static_cast<int32_t>(lobby_.members.size()))
    return 0;
  return lobby_.members[static_cast<size_t>(index)];
}

int32_t SteamLayer::GetLobbyMemberLimit(uint64_t lobby) {
  if (lobby != 0 && lobby == lobby_.id) return lobby_.limit;
  for (const sSteamLobbyRecord& r : listed_)
    if (r.id == lobby) return r.limit;
  return 0;
}

const char* SteamLayer::GetLobbyData(uint64_t lobby, const char* key) {
  const std::vector<sSteamKeyValue>* data = nullptr;
  if (lobby != 0 && lobby == lobby_.id) {
    data = &lobby_.data;
  } else {
    for (const sSteamLobbyRecord& r : listed_)
      if (r.id == lobby) data = &r.data;
  }
  const sSteamKeyValue* kv = data ? SteamData_Find(*data, key) : nullptr;
  return kv ? kv->value.c_str() : "";
}

bool SteamLayer::SetLobbyData(uint64_t lobby, const char* key, const char* value) {
  if (!IsLoggedOn() || lobby == 0 || lobby != lobby_.id || lobby_.owner != self_) return false;
  if (!SteamData_Set(&lobby_.data, key, value)) return false;
  WriteLobbyFile();
  BroadcastDataUpdate();
  LobbyDataUpdate_t du;
  du.lobby = lobby;
  du.member = lobby;
  du.success = true;
  registry_->Post(du);
  return true;
}

bool SteamLayer::RequestLobbyData(uint64_t lobby) {
  if (!IsLoggedOn() || !SteamId_IsValidLobby(lobby)) return false;
  LobbyDataUpdate_t du;
  du.lobby = lobby;
  du.member = lobby;
  du.success = true;
  if (lobby != lobby_.id) {
    sSteamLobbyRecord record;
    du.success = ReadLobbyAnywhere(lobby, SteamClock_NowMs(), &record);
    if (du.success) {
      auto it = std::find_if(listed_.begin(), listed_.end(),
                             [lobby](const sSteamLobbyRecord& r) { return r.id == lobby; });
      if (it != listed_.end())
        *it = std::move(record);
      else if (listed_.size() < kMaxListed)
        listed_.push_back(std::move(record));
    }
  }
  registry_->Post(du);
  return true;
}

void SteamLayer::AddLobbyListDistanceFilter(int32_t) {
  // Every lobby of the folder is on this machine: any distance matches.
}

void SteamLayer::AddLobbyListResultCountFilter(int32_t maxResults) {
  if (maxResults > 0) listMaxResults_ = std::min<int32_t>(maxResults, static_cast<int32_t>(kMaxListed));
}

void SteamLayer::AddLobbyListStringFilter(const char* key, const char* value) {
  if (!key || !value || static_cast<int>(listFilters_.size()) >= kSteamMaxDataPairs) return;
  sSteamKeyValue kv{key, value};
  if (SteamData_IsValidKey(kv.key) && SteamData_IsValidValue(kv.value)) listFilters_.push_back(std::move(kv));
}

uint64_t SteamLayer::RequestLobbyList() {
  const uint64_t handle = NextHandle();
  std::vector<sSteamKeyValue> filters;
  filters.swap(listFilters_);
  const int32_t maxResults = listMaxResults_;
  listMaxResults_ = 50;
  LobbyMatchList_t result;
  if (!IsLoggedOn()) {
    registry_->PostResult(handle, result, true);
    return handle;
  }
  const uint64_t now = SteamClock_NowMs();
  std::vector<sSteamLobbyRecord> all;
  folder_.ListLobbies(now, &all);
  // The LAN directory keeps only what announced itself in the last 5 s.
  const size_t fromFolder = all.size();
  if (lan_.IsOpen()) {
    std::vector<sSteamLobbyRecord> heard;
    lan_.ListLobbies(now, &heard);
    for (sSteamLobbyRecord& r : heard) {
      const bool known = std::any_of(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(fromFolder),
                                     [&](const sSteamLobbyRecord& x) { return x.id == r.id; });
      if (!known) all.push_back(std::move(r));
    }
  }
  std::vector<size_t> order;
  for (size_t i = 0; i < all.size(); ++i) {
    const sSteamLobbyRecord& r = all[i];
    // There is no friends list here: whoever reaches this machine's rendezvous
    // folder (or the LAN, when both turned it on) counts as a friend, so a
    // friends-only lobby is found like a public one; a private one never is.
    if (r.type == kSteamLobbyPrivate || static_cast<int32_t>(r.members.size()) >= r.limit) continue;
    bool match = true;
    for (const sSteamKeyValue& f : filters) {
      const sSteamKeyValue* kv = SteamData_Find(r.data, f.key.c_str());
      if (!kv || kv->value != f.value) {
        match = false;
        break;
      }
    }
    if (match) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return all[a].createdMs != all[b].createdMs ? all[a].createdMs < all[b].createdMs : all[a].id < all[b].id;
  });
  // A list asked for before the last was answered replaces it: the last is
  // answered with what it had found.
  if (listing_.active) FinishListing();
  listing_ = sListing();
  listing_.active = true;
  listing_.handle = handle;
  listing_.maxResults = maxResults;
  listing_.fromFolder = fromFolder;
  listing_.all = std::move(all);
  listing_.order = std::move(order);
  passedLines_ = 0;
  passedUntold_ = 0;
  ContinueListing(now);
  return handle;
}

void SteamLayer::ContinueListing(uint64_t now) {
  if (!listing_.active) return;
  // Staying in a lobby and being offered by it are two things: a stopped or
  // hung game keeps its members, but a list offers only lobbies whose owner
  // answers now, so one such game never holds up the others. Owners are
  // looked at a bounded number a frame; the answer waits until every lobby
  // has been judged (or enough are offered), so no number of lobbies that
  // cannot be offered hides one that can.
  sListing& l = listing_;
  int checks = 0;
  for (; l.next < l.order.size(); ++l.next) {
    if (static_cast<int32_t>(l.offered.size()) >= l.maxResults) break;
    const size_t i = l.order[l.next];
    sSteamLobbyRecord& r = l.all[i];
    if (const uint64_t failed = FailedJoinMs(r.id)) {
      PassedOver(r.id, kPassedFailedJoin, now > failed ? (now - failed) / 1000 : 0);
      continue;
    }
    if (i < l.fromFolder) {
      if (r.heartbeatMs + kSteamStaleMs < now || r.heartbeatMs > now + kSteamStaleMs) {
        PassedOver(r.id, kPassedSilent, r.heartbeatMs < now ? (now - r.heartbeatMs) / 1000 : 0);
        continue;
      }
      // No owner's record: nobody to join (a look at the folder, no check).
      if (!folder_.HasUser(r.owner)) {
        PassedOver(r.id, kPassedNoOwner, 0);
        continue;
      }
      if (checks++ >= kOfferChecksPerFrame) return;  // the next frame goes on here
      const SteamRendezvous::eRead offer = folder_.CheckOffer(r, now);
      if (offer != SteamRendezvous::kReadOk) {
        PassedOver(r.id, offer == SteamRendezvous::kReadMissing ? kPassedNoOwner : kPassedGone, 0);
        continue;
      }
    }
    // Answering again: a later silence is told again.
    passedOver_.erase(std::remove_if(passedOver_.begin(), passedOver_.end(),
                                     [&](const sPassed& p) { return p.lobby == r.id; }),
                      passedOver_.end());
    l.offered.push_back(std::move(r));
  }
  FinishListing();
}

void SteamLayer::FinishListing() {
  if (passedUntold_ > 0) Warn("Steam:: %d more lobbies passed over\n", passedUntold_);
  passedUntold_ = 0;
  listed_ = std::move(listing_.offered);
  listCount_ = static_cast<int32_t>(listed_.size());
  LobbyMatchList_t result;
  result.count = static_cast<uint32_t>(listCount_);
  registry_->PostResult(listing_.handle, result);
  listing_ = sListing();
}

uint64_t SteamLayer::FailedJoinMs(uint64_t lobby) const {
  const uint64_t now = SteamClock_NowMs();
  for (const sHeard& f : failedJoins_)
    if (f.user == lobby && now - f.ms < kFailedJoinHoldMs) return f.ms == 0 ? 1 : f.ms;
  return 0;
}

void SteamLayer::PassedOver(uint64_t lobby, ePassedOver why, uint64_t seconds) {
  for (const sPassed& p : passedOver_)
    if (p.lobby == lobby && p.why == why) return;
  // A few lines a list; a folder full of old lobbies is told as a count.
  if (passedLines_ >= 4) {
    ++passedUntold_;
    return;
  }
  ++passedLines_;
  if (passedOver_.size() >= 256) passedOver_.erase(passedOver_.begin());
  passedOver_.push_back(sPassed{lobby, why});
  const unsigned long long id = lobby;
  switch (why) {
    case kPassedSilent:
      Warn("Steam:: Lobby %llu passed over: its owner's game has not answered for %llu s\n", id,
           static_cast<unsigned long long>(seconds));
      break;
    case kPassedFailedJoin:
      Warn("Steam:: Lobby %llu passed over: joining it failed %llu s ago\n", id,
           static_cast<unsigned long long>(seconds));
      break;
    case kPassedNoOwner:
      Warn("Steam:: Lobby %llu passed over: its owner's record is missing\n", id);
      break;
    case kPassedGone:
      Warn("Steam:: Lobby %llu passed over: its owner's game has ended\n", id);
      break;
  }
}

uint64_t SteamLayer::GetLobbyByIndex(int32_t index) {
  if (index < 0 || index >= listCount_ || index >= static_cast<int32_t>(listed_.size())) return 0;
  return listed_[static_cast<size_t>(index)].id;
}

// --- process entry points

bool SteamAPI_Init() {
  if (g_Layer) return true;
  SteamLayer* layer = new SteamLayer(&SteamCallbacks::Global());
  if (!layer->Init()) {
    // The layer said why; the game runs on alone with co-op off (the offline
    // layer answers every co-op request as not logged on).
    delete layer;
    return true;
  }
  g_Layer = layer;
  return true;
}

void SteamAPI_RunCallbacks() {
  if (g_Layer)
    g_Layer->RunFrame();
  else
    SteamCallbacks::Global().Dispatch();
}

void SteamAPI_Shutdown() {
  if (!g_Layer) return;
  g_Layer->Shutdown();
  delete g_Layer;
  g_Layer = nullptr;
  SteamCallbacks::Global().ClearQueue();
}

void* SteamInternal_CreateInterface(const char* version) {
  if (!version) return nullptr;
  if (strcmp(version, "SteamClient020") == 0) return static_cast<ISteamClient*>(&g_Client);
  if (strcmp(version, "SteamUser021") == 0 || strcmp(version, "SteamFriends017") == 0 ||
      strcmp(version, "SteamMatchMaking009") == 0 || strcmp(version, "SteamNetworking006") == 0)
    return SteamLayer_Current();
  return nullptr;
}

ISteamLayer* SteamLayer_Current() {
  if (g_Layer) return g_Layer;
  return &g_Offline;
}

SteamLayer* SteamLayer_Global() { return g_Layer; }

SteamWarningHook SteamLayer_WarningHook() { return g_WarningHook; }
