#pragma once
// The program's peer-to-peer transport and co-op lobby (g_SteamP2P): game
// packets between up to four players, and the lobby that brings them
// together. Layer callbacks become plain network events that the client's
// lobby code pops once per frame. Game thread only.
#include "core/array.h"
#include "core/ratelimit.h"
#include "services/steam/steamcallbacks.h"
#include "services/steam/steamtypes.h"

#include <cstdint>
#include <string>

class ISteamLayer;

enum eNetworkEvent : int32_t {
  EV_UNKNOWN = 0,
  EV_LOBBY_CREATE_SUCCESS = 1,
  EV_LOBBY_CREATE_FAILED = 2,
  EV_LOBBY_INVITED = 3,  // data: the lobby id to join
  EV_LOBBY_JOIN_SUCCESS = 4,
  EV_LOBBY_JOIN_FAILED = 5,
  EV_LOBBY_PLAYER_LEFT = 6,
  EV_LOBBY_PLAYER_JOINED = 7,
  EV_LOBBY_LIST_RECEIVED = 8,  // data: number of lobbies found
  EV_CONNECTION_LOST = 9,      // data: the failure code
  EV_COUNT = 10,
};

// "EV_UNKNOWN" to "EV_CONNECTION_LOST", in value order.
extern const char* const g_NetworkEventNames[EV_COUNT];
// The name of an event type; "EV_UNKNOWN" for values out of range.
const char* NetworkEvent_GetName(int32_t type);

class INetwork {
 public:
  struct sEvent {
    eNetworkEvent type = EV_UNKNOWN;
    uint64_t data = 0;
  };
  struct sLobbyMember {
    uint64_t steamId = 0;
    char name[256] = {};
  };
  struct sLobby {
    uint64_t lobbyId = 0;    // 0: none
    int32_t role = 0;        // 0 none, 1 creating as host, 2 joining, 3 in the lobby
    int32_t ownerIndex = 0;  // -1 when not among the first four members
    int32_t ownIndex = 0;    // -1 when not among the first four members
    int32_t memberLimit = 0;
    int32_t memberCount = 0;  // as the layer reports it; records hold the first four
    sLobbyMember members[4];
  };

  // Slot 0.
  virtual bool Init() = 0;
  // Slot 1: once per frame, after the client popped the events.
  virtual void RunFrame() = 0;
  // Slot 2.
  virtual bool SendPacket(uint64_t dest, const void* data, int32_t size) = 0;
  // Slot 3: true when a packet of non-zero size was read.
  virtual bool ReadPacket(void* buffer, int32_t capacity, int32_t* outSize, uint64_t* outSender) = 0;
  // Slot 4: keyValues holds count pairs, key then value.
  virtual void CreateLobby(bool friendsOnly, int32_t maxMembers, int32_t count,
                           const char* const* keyValues) = 0;
  // Slot 5.
  virtual void LeaveLobby() = 0;
  // Slot 6.
  virtual void JoinLobby(uint64_t lobbyId) = 0;
  // Slot 7: keyValues holds count equality filters, key then value.
  virtual void RequestLobbyList(bool nearOnly, int32_t maxResults, int32_t count,
                                const char* const* keyValues) = 0;
  // Slot 8.
  virtual uint64_t GetLobbyByIndex(int32_t index) = 0;
  // Slot 9.
  virtual const char* GetLobbyData(uint64_t lobbyId, const char* key) = 0;
  // Slot 10.
  virtual sLobby* GetLobbyId() = 0;
  // Slot 11.
  virtual void ShowInviteDialog() = 0;
  // Slot 12.
  virtual bool PopEvent(sEvent* out) = 0;

 protected:
  ~INetwork() = default;
};

class CSteamClientP2P final : public INetwork {
 public:
  static constexpr int kMaxMembers = 4;
  static constexpr int32_t kMaxPacketSize = 1200;
  static constexpr int32_t kChannel = 1;
  static constexpr uint64_t kJoinTimeoutMs = 10001;
  static constexpr int32_t kMaxEvents = 256;

  enum eState : int32_t {
    STATE_OFFLINE = 0,
    STATE_IDLE = 1,
    STATE_CREATING = 2,
    STATE_IN_LOBBY = 3,
    STATE_JOINING = 4,
  };
  enum eRole : int32_t {
    ROLE_NONE = 0,
    ROLE_CREATING = 1,
    ROLE_JOINING = 2,
    ROLE_IN_LOBBY = 3,
  };

  struct sLobbyListEntry {
    uint64_t lobbyId = 0;
    char name[256] = {};
    bool dataReceived = false;
  };

  // On the process layer (SteamAPI_Init) and registry.
  CSteamClientP2P();
  // On a given layer and registry (tests put a scripted layer here).
  CSteamClientP2P(ISteamLayer* layer, SteamCallbacks* registry);
  ~CSteamClientP2P();
  CSteamClientP2P(const CSteamClientP2P&) = delete;
  CSteamClientP2P& operator=(const CSteamClientP2P&) = delete;

  bool Init() override;
  void RunFrame() override;
  bool SendPacket(uint64_t dest, const void* data, int32_t size) override;
  bool ReadPacket(void* buffer, int32_t capacity, int32_t* outSize, uint64_t* outSender) override;
  void CreateLobby(bool friendsOnly, int32_t maxMembers, int32_t count,
                   const char* const* keyValues) override;
  void LeaveLobby() override;
  void JoinLobby(uint64_t lobbyId) override;
  void RequestLobbyList(bool nearOnly, int32_t maxResults, int32_t count,
                        const char* const* keyValues) override;
  uint64_t GetLobbyByIndex(int32_t index) override;
  const char* GetLobbyData(uint64_t lobbyId, const char* key) override;
  sLobby* GetLobbyId() override { return &lobby_; }
  void ShowInviteDialog() override;
  bool PopEvent(sEvent* out) override;

  void PushEvent(eNetworkEvent type, uint64_t data);
  void ResetLobby();
  void RefreshLobbyMembers();
  void UpdateConnectPresence();
  void PublishLobbyList();
  void ConnectionFailure(const char* reason, uint32_t code);

  int32_t GetState() const { return state_; }
  uint64_t GetStateTimeMs() const { return stateTimeMs_; }
  uint32_t GetLastFailureCode() const { return lastFailureCode_; }
  bool IsAcceptingSessions() const { return acceptSessions_; }
  uint64_t GetOwnSteamId() const { return ownSteamId_; }
  int32_t GetEventCount() const { return events_.Count(); }
  int32_t GetEventCapacity() const { return events_.Capacity(); }
  int32_t GetLobbyListCount() const { return lobbyList_.Count(); }
  const sLobbyListEntry* GetLobbyListEntry(int32_t i) const {
    return i >= 0 && i < lobbyList_.Count() ? &lobbyList_[i] : nullptr;
  }
  bool IsListRequestPending() const { return listRequestPending_; }
  // The engine clock by default (milliseconds).
  void SetClockForTests(uint64_t (*clockMs)()) { clockMs_ = clockMs; }

 private:
  struct sPair {
    std::string key;
    std::string value;
  };

  ISteamLayer* Layer() const;
  uint64_t NowMs() const;
  void SetState(int32_t state);
  bool IsLobbyMember(uint64_t user) const;
  bool LogLimited(uint64_t key, uint32_t kind);
  void CloseSessionWith(uint64_t user);

  void OnPersonaStateChange(const PersonaStateChange_t* p);
  void OnLobbyDataUpdate(const LobbyDataUpdate_t* p);
  void OnLobbyListDataUpdate(const LobbyDataUpdate_t* p);
  void OnLobbyChatUpdate(const LobbyChatUpdate_t* p);
  void OnP2PSessionRequest(const P2PSessionRequest_t* p);
  void OnP2PSessionConnectFail(const P2PSessionConnectFail_t* p);
  void OnLobbyGameCreated(const LobbyGameCreated_t* p);
  void OnGameJoinRequested(const GameRichPresenceJoinRequested_t* p);
  void OnGameLobbyJoinRequested(const GameLobbyJoinRequested_t* p);
  void OnSteamServersConnected(const SteamServersConnected_t* p);
  void OnSteamServersDisconnected(const SteamServersDisconnected_t* p);
  void OnSteamServerConnectFailure(const SteamServerConnectFailure_t* p);
  void OnIPCFailure(const IPCFailure_t* p);
  void OnSteamShutdown(const SteamShutdown_t* p);
  void OnLobbyCreated(const LobbyCreated_t* p, bool ioFailure);
  void OnLobbyEnter(const LobbyEnter_t* p, bool ioFailure);
  void OnLobbyMatchList(const LobbyMatchList_t* p, bool ioFailure);

  ISteamLayer* layer_;
  SteamCallbacks* registry_;

  // Callback and call-result registrations.
  SteamCallback<PersonaStateChange_t, CSteamClientP2P> cbPersonaStateChange_;
  SteamCallback<LobbyDataUpdate_t, CSteamClientP2P> cbLobbyDataUpdate_;
  SteamCallback<LobbyDataUpdate_t, CSteamClientP2P> cbLobbyListDataUpdate_;
  SteamCallback<LobbyChatUpdate_t, CSteamClientP2P> cbLobbyChatUpdate_;
  SteamCallback<P2PSessionRequest_t, CSteamClientP2P> cbP2PSessionRequest_;
  SteamCallback<P2PSessionConnectFail_t, CSteamClientP2P> cbP2PSessionConnectFail_;
  SteamCallback<LobbyGameCreated_t, CSteamClientP2P> cbLobbyGameCreated_;
  SteamCallback<GameRichPresenceJoinRequested_t, CSteamClientP2P> cbGameJoinRequested_;
  SteamCallback<GameLobbyJoinRequested_t, CSteamClientP2P> cbGameLobbyJoinRequested_;
  SteamCallback<SteamServersConnected_t, CSteamClientP2P> cbServersConnected_;
  SteamCallback<SteamServersDisconnected_t, CSteamClientP2P> cbServersDisconnected_;
  SteamCallback<SteamServerConnectFailure_t, CSteamClientP2P> cbServerConnectFailure_;
  SteamCallback<IPCFailure_t, CSteamClientP2P> cbIPCFailure_;
  SteamCallback<SteamShutdown_t, CSteamClientP2P> cbSteamShutdown_;
  SteamCallResult<LobbyCreated_t, CSteamClientP2P> crLobbyCreated_;
  SteamCallResult<LobbyEnter_t, CSteamClientP2P> crLobbyEnter_;
  SteamCallResult<LobbyMatchList_t, CSteamClientP2P> crLobbyMatchList_;

  bool acceptSessions_ = false;
  sLobby lobby_;
  Array<sEvent> events_;
  Array<sLobbyListEntry> lobbyList_;
  uint64_t ownSteamId_ = 0;
  Array<sPair> pendingLobbyData_;
  int32_t state_ = STATE_OFFLINE;
  uint64_t stateTimeMs_ = 0;
  uint32_t lastFailureCode_ = 0;
  bool listRequestPending_ = false;
  bool reportSessionState_ = false;

  bool joinTimeoutLogged_ = false;
  bool ipcFailureHandled_ = false;
  bool shutdownHandled_ = false;
  uint64_t (*clockMs_)() = nullptr;
  LogRateLimiter<16> logLimiter_;
};

extern CSteamClientP2P g_SteamP2P;
