#pragma once
// Our own lobby and peer-to-peer layer: users, lobbies, rich presence and
// peer-to-peer packets between the game processes of one machine, over UDP on
// 127.0.0.1 with a rendezvous folder (see steamrendezvous.h, steamsocket.h).
//
// Settings (environment): BM2_P2P_DIR, the rendezvous folder (default: the
// per-user runtime folder's "brackenmoor2-p2p", else the user folder's
// "p2p"); BM2_PERSONA, the persona name (default: the call sign, else none). Without a
// usable folder the game runs on with co-op off. LAN play (options.xml
// <Network LAN="true"/>, or BM2_P2P_LAN=1) adds the LAN directory of
// steamlan.h: the socket binds the LAN and users and lobbies are also found
// through the network.
//
// Lobbies are owner-authoritative: joins go to the owner, which checks the
// limit and answers with members and data; member and data updates come only
// from the owner; everyone sends a heartbeat each second. A member is gone
// when its process is (watched each second through its pid and start time,
// for processes of this machine) or after kSilentMs without a word; never for
// a few seconds of silence from a live game, however slow its frames. Being
// offered is stricter than staying: a lobby list offers only lobbies whose
// owner answers now (a heartbeat of the last 5 s, its record there, its game
// running) and none whose join failed in the last 30 s, and logs which it
// passed over and why; it is answered once every lobby is judged, its owner
// checks spread over frames. Non-members are answered once a second each. When the owner leaves or is gone the earliest
// remaining member becomes owner; an owner that runs is never taken over. A
// member the owner let go that speaks again hears that it was let go, never
// that the owner left. A leave waits a frame while packets its member sent
// before it are unread, and a member keeps its last address while its record
// is gone. Game thread only.
#include "core/ratelimit.h"
#include "services/steam/steamcallbacks.h"
#include "services/steam/steamlan.h"
#include "services/steam/steamrendezvous.h"
#include "services/steam/steamsocket.h"
#include "services/steam/steamtypes.h"

#include <cstdint>
#include <string>
#include <vector>

// The calls the game makes (user, friends, matchmaking, networking). Call
// handles of 0 mean the request was not made.
class ISteamLayer {
 public:
  // user
  virtual bool IsLoggedOn() = 0;
  virtual uint64_t GetSteamID() = 0;
  // friends
  virtual const char* GetPersonaName() = 0;
  virtual const char* GetFriendPersonaName(uint64_t user) = 0;
  virtual bool IsUserInLobby(uint64_t user, uint64_t lobby) = 0;
  virtual void SetPlayedWith(uint64_t user) = 0;
  virtual void ActivateInviteDialog(uint64_t lobby) = 0;
  virtual bool SetRichPresence(const char* key, const char* value) = 0;
  // matchmaking
  virtual uint64_t CreateLobby(int32_t type, int32_t maxMembers) = 0;
  virtual uint64_t JoinLobby(uint64_t lobby) = 0;
  virtual void LeaveLobby(uint64_t lobby) = 0;
  virtual uint64_t GetLobbyOwner(uint64_t lobby) = 0;
  virtual int32_t GetNumLobbyMembers(uint64_t lobby) = 0;
  virtual uint64_t GetLobbyMemberByIndex(uint64_t lobby, int32_t index) = 0;
  virtual int32_t GetLobbyMemberLimit(uint64_t lobby) = 0;
  virtual const char* GetLobbyData(uint64_t lobby, const char* key) = 0;
  virtual bool SetLobbyData(uint64_t lobby, const char* key, const char* value) = 0;
  virtual bool RequestLobbyData(uint64_t lobby) = 0;
  virtual void AddLobbyListDistanceFilter(int32_t distance) = 0;
  virtual void AddLobbyListResultCountFilter(int32_t maxResults) = 0;
  virtual void AddLobbyListStringFilter(const char* key, const char* value) = 0;  // equality
  virtual uint64_t RequestLobbyList() = 0;
  virtual uint64_t GetLobbyByIndex(int32_t index) = 0;
  // networking
  virtual bool SendP2PPacket(uint64_t dest, const void* data, uint32_t size, int32_t sendType,
                             int32_t channel) = 0;
  virtual bool IsP2PPacketAvailable(uint32_t* size, int32_t channel) = 0;
  // Copies at most capacity bytes; *size is the packet's real size.
  virtual bool ReadP2PPacket(void* buffer, uint32_t capacity, uint32_t* size, uint64_t* sender,
                             int32_t channel) = 0;
  virtual bool AcceptP2PSessionWithUser(uint64_t user) = 0;
  virtual bool CloseP2PSessionWithUser(uint64_t user) = 0;
  virtual bool GetP2PSessionState(uint64_t user, sSteamSessionState* state) = 0;

 protected:
  ~ISteamLayer() = default;
};

// Not logged on: every request is refused and nothing is ever read.
class SteamOfflineLayer : public ISteamLayer {
 public:
  bool IsLoggedOn() override { return false; }
  uint64_t GetSteamID() override { return 0; }
  const char* GetPersonaName() override { return ""; }
  const char* GetFriendPersonaName(uint64_t) override { return ""; }
  bool IsUserInLobby(uint64_t, uint64_t) override { return false; }
  void SetPlayedWith(uint64_t) override {}
  void ActivateInviteDialog(uint64_t) override {}
  bool SetRichPresence(const char*, const char*) override { return false; }
  uint64_t CreateLobby(int32_t, int32_t) override { return 0; }
  uint64_t JoinLobby(uint64_t) override { return 0; }
  void LeaveLobby(uint64_t) override {}
  uint64_t GetLobbyOwner(uint64_t) override { return 0; }
  int32_t GetNumLobbyMembers(uint64_t) override { return 0; }
  uint64_t GetLobbyMemberByIndex(uint64_t, int32_t) override { return 0; }
  int32_t GetLobbyMemberLimit(uint64_t) override { return 0; }
  const char* GetLobbyData(uint64_t, const char*) override { return ""; }
  bool SetLobbyData(uint64_t, const char*, const char*) override { return false; }
  bool RequestLobbyData(uint64_t) override { return false; }
  void AddLobbyListDistanceFilter(int32_t) override {}
  void AddLobbyListResultCountFilter(int32_t) override {}
  void AddLobbyListStringFilter(const char*, const char*) override {}
  uint64_t RequestLobbyList() override { return 0; }
  uint64_t GetLobbyByIndex(int32_t) override { return 0; }
  bool SendP2PPacket(uint64_t, const void*, uint32_t, int32_t, int32_t) override { return false; }
  bool IsP2PPacketAvailable(uint32_t*, int32_t) override { return false; }
  bool ReadP2PPacket(void*, uint32_t, uint32_t*, uint64_t*, int32_t) override { return false; }
  bool AcceptP2PSessionWithUser(uint64_t) override { return false; }
  bool CloseP2PSessionWithUser(uint64_t) override { return false; }
  bool GetP2PSessionState(uint64_t, sSteamSessionState*) override { return false; }

 protected:
  ~SteamOfflineLayer() = default;
};

using SteamWarningHook = void (*)(int severity, const char* text);

// The client interface that start-up asks for ("SteamClient020").
class ISteamClient {
 public:
  virtual void SetWarningMessageHook(SteamWarningHook hook) = 0;

 protected:
  ~ISteamClient() = default;
};

class SteamLayer final : public ISteamLayer {
 public:
  static constexpr uint64_t kHeartbeatMs = 1000;
  static constexpr uint64_t kSilentMs = kSteamPeerSilentMs;
  static constexpr uint64_t kJoinTimeoutMs = 10000;
  static constexpr uint64_t kJoinResendMs = 500;
  // A lobby whose join failed is left out of lobby lists this long, so a
  // quick search does not go back to it at once.
  static constexpr uint64_t kFailedJoinHoldMs = 30000;
  // Failed joins remembered, the oldest forgotten first. Each list looks
  // every lobby up among them, so they stay few; a search joins one lobby at
  // a time, and one forgotten before its hold ends is only tried again sooner.
  static constexpr size_t kMaxFailedJoins = 16;
  // Lobbies with a fresh heartbeat and an owner's record whose owner and
  // process are looked at in one frame; a list with more goes on in the next
  // frames and is answered once every lobby is judged, so no number of
  // lobbies that cannot be offered hides one that can.
  static constexpr int kOfferChecksPerFrame = 64;
  // Members let go (silent, or their game judged ended) remembered with
  // their lobby, the oldest forgotten first, so one that speaks again hears
  // it was let go, even after we left that lobby: a game has at most three
  // guests, and a few games' worth covers those hosted since.
  static constexpr size_t kMaxLetGo = 16;
  static constexpr int kDrainPerFrame = 1024;
  // Non-members answered within the last second that are remembered: every
  // sender backed by a record of this machine or the LAN, with room to spare.
  static constexpr size_t kMaxAnswered = 4096;
  static constexpr int kPacketQueueSize = 1024;
  static constexpr int kMaxPendingInvites = 8;
  // Datagram lines in all, per kind and second, whatever their sources.
  static constexpr uint32_t kFloodLinesPerSecond = 5;

  // Callbacks go to `registry` (the process registry when null).
  explicit SteamLayer(SteamCallbacks* registry = nullptr);
  ~SteamLayer();
  SteamLayer(const SteamLayer&) = delete;
  SteamLayer& operator=(const SteamLayer&) = delete;

  // LAN play for the next Init (tests); without it Init reads the options
  // and the environment.
  void SetLan(const sSteamLanSettings& settings) {
    lanSettings_ = settings;
    lanSet_ = true;
  }
  bool IsLanOn() const { return lan_.IsOpen(); }
  const SteamLanDirectory& Lan() const { return lan_; }
  // Announcements handled at most per frame; the rest wait in the socket.
  static constexpr int kLanReadPerFrame = 64;

  // Opens the folder (null: BM2_P2P_DIR or the default), claims an id,
  // opens the socket. The persona is BM2_PERSONA or the call sign when null (empty without either).
  bool Init(const char* folder = nullptr, const char* persona = nullptr);
  // The name others see from now on (empty: the account's name).
  void SetPersonaName(const char* name);
  // Leaves the lobby, removes the user file, closes the socket.
  void Shutdown();
  bool IsInitialised() const { return socket_.IsOpen(); }

  // One frame: reads datagrams (at most kDrainPerFrame), keeps heartbeats,
  // time-outs and files, then dispatches the queued callbacks.
  void RunFrame();
  // The first half of RunFrame, without the dispatch.
  void Pump();

  SteamCallbacks* Registry() const { return registry_; }
  // Tests lower the per-frame datagram limit to see it hold.
  void SetDrainLimitForTests(int limit) { drainLimit_ = limit; }
  // Tests shorten or lengthen the silence after which a member is gone (0:
  // kSilentMs), to reach or to keep out of reach this layer's own rule.
  void SetSilentMsForTests(uint64_t ms) { silentMs_ = ms ? ms : kSilentMs; }
  // Tests and fuzzing: the user and lobby ids come from this account (when
  // free) rather than at random, so recorded datagrams name them again.
  void SetAccountForTests(uint32_t account) { testAccount_ = account; }
  // Sees every datagram read from the socket before it is handled (the fuzz
  // seeds are recorded so); null: none.
  using DatagramTap = void (*)(void* user, const uint8_t* data, size_t size, uint32_t fromAddress,
                               uint16_t fromPort);
  void SetDatagramTapForTests(DatagramTap tap, void* user) {
    tap_ = tap;
    tapUser_ = user;
  }
  // One datagram handled as if the socket had read it from this address and port.
  void HandleDatagramForTests(const uint8_t* data, size_t size, uint32_t fromAddress, uint16_t fromPort) {
    datagramSource_ = (uint64_t{fromAddress} << 16) | fromPort;
    HandleDatagram(data, size, fromAddress, fromPort);
  }
  // How many rendezvous records this layer has parsed (tests).
  uint64_t RecordParsesForTests() const { return folder_.ParseCount(); }
  uint16_t Port() const { return socket_.Port(); }
  // What went through the socket so far (the bandwidth benchmark reads it).
  const SteamSocket::sTraffic& Traffic() const { return socket_.Traffic(); }
  const char* Folder() const { return folder_.Path(); }
  uint64_t CurrentLobby() const { return lobby_.id; }
  bool IsLobbyOwner() const { return lobby_.id != 0 && lobby_.owner == self_; }

  // Invites: sends one to a user of the folder; received ones stay pending
  // until accepted, which raises GameLobbyJoinRequested_t.
  bool InviteUserToLobby(uint64_t lobby, uint64_t user);
  int32_t GetPendingInviteCount() const { return static_cast<int32_t>(invites_.size()); }
  bool GetPendingInvite(int32_t index, uint64_t* lobby, uint64_t* from) const;
  bool AcceptInvite(uint64_t lobby);
  // Raises GameRichPresenceJoinRequested_t with the user's "connect" presence.
  bool RequestJoinUserGame(uint64_t user);
  // A user's rich presence from its file ("" when unknown).
  const char* GetUserRichPresence(uint64_t user, const char* key);

  // ISteamLayer
  bool IsLoggedOn() override;
  uint64_t GetSteamID() override { return self_; }
  const char* GetPersonaName() override { return persona_; }
  const char* GetFriendPersonaName(uint64_t user) override;
  bool IsUserInLobby(uint64_t user, uint64_t lobby) override;
  void SetPlayedWith(uint64_t user) override;
  void ActivateInviteDialog(uint64_t lobby) override;
  bool SetRichPresence(const char* key, const char* value) override;
  uint64_t CreateLobby(int32_t type, int32_t maxMembers) override;
  uint64_t JoinLobby(uint64_t lobby) override;
  void LeaveLobby(uint64_t lobby) override;
  uint64_t GetLobbyOwner(uint64_t lobby) override;
  int32_t GetNumLobbyMembers(uint64_t lobby) override;
  uint64_t GetLobbyMemberByIndex(uint64_t lobby, int32_t index) override;
  int32_t GetLobbyMemberLimit(uint64_t lobby) override;
  const char* GetLobbyData(uint64_t lobby, const char* key) override;
  bool SetLobbyData(uint64_t lobby, const char* key, const char* value) override;
  bool RequestLobbyData(uint64_t lobby) override;
  void AddLobbyListDistanceFilter(int32_t distance) override;
  void AddLobbyListResultCountFilter(int32_t maxResults) override;
  void AddLobbyListStringFilter(const char* key, const char* value) override;
  uint64_t RequestLobbyList() override;
  uint64_t GetLobbyByIndex(int32_t index) override;
  bool SendP2PPacket(uint64_t dest, const void* data, uint32_t size, int32_t sendType,
                     int32_t channel) override;
  bool IsP2PPacketAvailable(uint32_t* size, int32_t channel) override;
  bool ReadP2PPacket(void* buffer, uint32_t capacity, uint32_t* size, uint64_t* sender,
                     int32_t channel) override;
  bool AcceptP2PSessionWithUser(uint64_t user) override;
  bool CloseP2PSessionWithUser(uint64_t user) override;
  bool GetP2PSessionState(uint64_t user, sSteamSessionState* state) override;

 private:
  struct sUserInfo {
    uint64_t id = 0;
    uint16_t port = 0;
    int32_t pid = 0;
    uint64_t start = 0;
    uint64_t ns = 0;
    char name[kSteamNameBytes] = {};
    uint64_t readMs = 0;
    uint32_t address = SteamSocket::kLoopback;  // host order
    // Its game's process can be watched from here: on this machine, in our
    // pid namespace.
    bool Watchable() const {
      return address == SteamSocket::kLoopback && pid > 0 && !SteamRendezvous::IsForeign(ns);
    }
  };
  enum eSession : uint8_t { kSessionNone, kSessionRequested, kSessionActive };
  struct sSession {
    uint64_t user = 0;
    eSession state = kSessionNone;
    uint64_t requestMs = 0;
  };
  struct sPacket {
    uint64_t sender = 0;
    uint32_t size = 0;
    uint8_t channel = 0;
    bool consumed = true;
    uint8_t data[kSteamMaxPacketSize];
  };
  struct sPendingJoin {
    uint64_t lobby = 0;
    uint64_t handle = 0;
    uint32_t request = 0;
    uint64_t startMs = 0;
    uint64_t sentMs = 0;
    uint64_t target = 0;  // the owner the request went to
  };
  struct sHeard {
    uint64_t user;
    uint64_t ms;
  };
  struct sInvite {
    uint64_t lobby;
    uint64_t from;
  };

  uint64_t NextHandle() { return ++handleCounter_; }
  bool WarnLimited(uint64_t key, uint32_t kind, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // A line caused by the datagram being handled: limited per source port and
  // kind, and per kind in all (a flood of forged ids costs a bounded number).
  bool WarnFrom(uint32_t kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Once a second per kind: how many datagram lines were held back.
  void ReportDroppedLines();
  void Warn(const char* format, ...) __attribute__((format(printf, 2, 3)));

  void DrainSocket();
  void HandleDatagram(const uint8_t* data, size_t size, uint32_t fromAddress, uint16_t fromPort);
  void PumpLan(uint64_t now);
  void Announce(uint64_t now);
  // A record from the folder, else (LAN play) from the network.
  bool ReadUserAnywhere(uint64_t id, uint64_t now, sSteamUserRecord* out, uint32_t* address, bool throttled);
  bool ReadLobbyAnywhere(uint64_t id, uint64_t now, sSteamLobbyRecord* out);
  void OnGamePacket(const sSteamDatagramHeader& h, const uint8_t* payload, size_t size);
  void OnJoinRequest(const sSteamDatagramHeader& h, SteamByteReader* r, uint16_t fromPort);
  void OnJoinAnswer(const sSteamDatagramHeader& h, SteamByteReader* r);
  void OnMemberUpdate(const sSteamDatagramHeader& h, SteamByteReader* r);
  void OnLeave(const sSteamDatagramHeader& h);
  void OnLetGo(const sSteamDatagramHeader& h);
  void MemberLeft(uint64_t user);
  bool HasUnread(uint64_t user) const;
  void OnHeartbeat(const sSteamDatagramHeader& h);
  // A peer still counting us in a lobby we have left hears that we left it.
  void AnswerLeftLobby(const sSteamDatagramHeader& h);
  void OnDataUpdate(const sSteamDatagramHeader& h, SteamByteReader* r);
  void OnInvite(const sSteamDatagramHeader& h);
  void Timers(uint64_t now);
  // A member whose game process on this machine has ended (false for one
  // that cannot be watched: LAN peers, games in another pid namespace): the
  // process we know for it has ended, and its record, read again, names no
  // live one.
  bool ProcessGone(uint64_t user);
  bool WasLetGo(uint64_t lobby, uint64_t user) const;
  // Judges the pending list's lobbies on (at most kOfferChecksPerFrame owner
  // checks) and answers it once all are judged.
  void ContinueListing(uint64_t now);
  void FinishListing();
  // Why a listed lobby is not offered; logged once per lobby and reason.
  enum ePassedOver : uint8_t { kPassedSilent = 1, kPassedFailedJoin, kPassedNoOwner, kPassedGone };
  void PassedOver(uint64_t lobby, ePassedOver why, uint64_t seconds);
  uint64_t FailedJoinMs(uint64_t lobby) const;

  const sUserInfo* LookupUser(uint64_t id, bool refresh);
  bool SendControl(uint64_t to, uint8_t kind, uint64_t lobby, const uint8_t* body, size_t bodySize);
  void SendMemberUpdate(uint64_t to, uint64_t changed, uint32_t change);
  void BroadcastMemberUpdate(uint64_t changed, uint32_t change, uint64_t except);
  void BroadcastDataUpdate();
  void SendJoinRequest(uint64_t now);
  void FailJoin(uint32_t response);
  void RemoveMember(uint64_t user, uint32_t change);
  void OwnerGone(uint64_t oldOwner, uint32_t change);
  void BecomeOwner();
  bool WriteUserFile();
  void WriteLobbyFile();
  void ClearLobby();
  bool IsMember(uint64_t user) const;
  void Heard(uint64_t user, uint64_t now);
  uint64_t HeardMs(uint64_t user) const;
  // Game packets sent to a member; one within the heartbeat interval makes its heartbeat needless.
  void SentTo(uint64_t user, uint64_t now);
  bool SentRecently(uint64_t user, uint64_t now) const;
  sSession* FindSession(uint64_t user, bool create);
  bool IsReadable(const sPacket& p);
  sPacket* FindReadable(int32_t channel);
  void Consume(sPacket* p);
  void CompactHead();
  void PurgeUnaccepted();
  void SetLoggedOn(bool on);

  SteamCallbacks* registry_;
  SteamRendezvous folder_;
  SteamSocket socket_;
  uint64_t self_ = 0;
  uint64_t selfStart_ = 0;  // this process's start time, written in our records
  char persona_[kSteamNameBytes] = {};
  bool loggedOn_ = false;
  bool ipcFailed_ = false;
  uint64_t handleCounter_ = 0;
  uint64_t nextBeatMs_ = 0;
  uint64_t lastPumpMs_ = 0;
  int drainLimit_ = kDrainPerFrame;
  uint32_t testAccount_ = 0;
  DatagramTap tap_ = nullptr;
  void* tapUser_ = nullptr;
  int drainBudget_ = kDrainPerFrame;
  std::vector<sSteamKeyValue> presence_;
  std::vector<uint64_t> playedWith_;

  sSteamLobbyRecord lobby_;  // the current lobby (id 0: none)
  std::vector<sHeard> heard_;
  std::vector<sHeard> sentTo_;
  std::vector<uint64_t> leaving_;  // members whose leave waits for their packets to be read
  sPendingJoin join_;
  uint32_t joinCounter_ = 0;

  std::vector<sSteamLobbyRecord> listed_;  // last list answer and requested data
  std::vector<sHeard> failedJoins_;        // lobbies whose join failed, and when
  struct sLetGo {
    uint64_t lobby;
    uint64_t user;
  };
  std::vector<sLetGo> letGo_;  // members we let go, newest last
  // A list request being answered: its lobbies, oldest first, judged on
  // over the frames until every one is (or enough are offered).
  struct sListing {
    bool active = false;
    uint64_t handle = 0;
    int32_t maxResults = 0;
    size_t fromFolder = 0;  // all[0, fromFolder) came from the folder, the rest from the LAN
    std::vector<sSteamLobbyRecord> all;
    std::vector<size_t> order;  // indices into all, in the order judged
    size_t next = 0;
    std::vector<sSteamLobbyRecord> offered;
  };
  sListing listing_;
  uint64_t silentMs_ = kSilentMs;
  struct sPassed {
    uint64_t lobby;
    ePassedOver why;
  };
  std::vector<sPassed> passedOver_;  // reported already
  int passedLines_ = 0;              // lines of the current list request
  int passedUntold_ = 0;             // and those held back
  std::vector<sSteamKeyValue> listFilters_;
  int32_t listMaxResults_ = 50;
  int32_t listCount_ = 0;

  std::vector<sUserInfo> users_;
  std::vector<sSession> sessions_;
  std::vector<sInvite> invites_;
  LogRateLimiter<64> rate_;
  // Peers that are not members (let go, or in a lobby we left) are answered
  // once a second each, however many speak at once.
  PerKeyWindowLimiter answered_{kMaxAnswered};
  LogFloodLimiter<64, 16> flood_{kFloodLinesPerSecond};
  uint64_t datagramSource_ = 0;  // address and port of the datagram being handled
  SteamLanDirectory lan_;
  sSteamLanSettings lanSettings_;
  bool lanSet_ = false;
  bool announceDirty_ = false;
  uint64_t nextAnnounceMs_ = 0;
  uint8_t* lanBuffer_ = nullptr;
  std::string scratch_;

  sPacket* packets_ = nullptr;  // ring of kPacketQueueSize
  int32_t packetHead_ = 0;
  int32_t packetCount_ = 0;
  uint8_t* recvBuffer_ = nullptr;
  uint8_t* txBuffer_ = nullptr;    // whole datagrams going out
  uint8_t* bodyBuffer_ = nullptr;  // bodies being built
};

// Process-wide entry points. The layer made by SteamAPI_Init serves the
// game; before it (or after a failed init) SteamLayer_Current() is offline.
// A layer that cannot start (no usable rendezvous folder) logs why and leaves
// co-op off: SteamAPI_Init still succeeds, so single-player runs.
bool SteamAPI_Init();
void SteamAPI_RunCallbacks();
void SteamAPI_Shutdown();
// "SteamClient020" gives the ISteamClient; "SteamUser021", "SteamFriends017",
// "SteamMatchMaking009" and "SteamNetworking006" give the ISteamLayer.
void* SteamInternal_CreateInterface(const char* version);
ISteamLayer* SteamLayer_Current();
SteamLayer* SteamLayer_Global();  // null unless SteamAPI_Init succeeded
// The warning hook every layer of the process reports to (null: the log).
SteamWarningHook SteamLayer_WarningHook();
