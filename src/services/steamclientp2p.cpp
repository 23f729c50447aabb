/*
 * Keeps track of one lobby for the game on top of the Steam layer. The game makes requests through
 * methods such as CreateLobby and JoinLobby, the layer answers through callbacks, and these turn
 * the answers into state changes and queued events. The member table in lobby_ decides whose
 * packets and P2P sessions are let through. Init comes first, as it sets the starting state.
 * RunFrame empties the event queue, so events have to be popped before the next RunFrame.
 */
#include "services/steamclientp2p.h"

#include "core/log.h"
#include "core/os.h"
#include "services/steam/steamlayer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Indexed by event type, so the order must follow eNetworkEvent. EV_COUNT fixes the size, and an
// entry left out at the end would be a null pointer.
const char* const g_NetworkEventNames[EV_COUNT] = {
    "EV_UNKNOWN",           "EV_LOBBY_CREATE_SUCCESS", "EV_LOBBY_CREATE_FAILED",
    "EV_LOBBY_INVITED",     "EV_LOBBY_JOIN_SUCCESS",   "EV_LOBBY_JOIN_FAILED",
    "EV_LOBBY_PLAYER_LEFT", "EV_LOBBY_PLAYER_JOINED",  "EV_LOBBY_LIST_RECEIVED",
    "EV_CONNECTION_LOST",
};

// Types out of range, negative ones included, get the EV_UNKNOWN name, so the result can go
// straight into a %s.
const char* NetworkEvent_GetName(int32_t type) {
  return type >= 0 && type < EV_COUNT ? g_NetworkEventNames[type] : g_NetworkEventNames[EV_UNKNOWN];
}

// Built by a static initialiser; registers its callbacks at that moment.
CSteamClientP2P g_SteamP2P;

namespace {
// Goes to the log limiter together with the user id, to tell the two kinds of message from one
// user apart.
enum eLogKind : uint32_t {
  kLogRefusedSession = 1,
  kLogDroppedPacket = 2,
};

uint64_t EngineClockMs() { return OS_GetTimeMicroseconds() / 1000; }

const char* SessionErrorName(int32_t error) {
  switch (error) {
    case kSteamSessionErrorNotRunningApp:
      return "k_EP2PSessionErrorNotRunningApp";
    case kSteamSessionErrorNoRightsToApp:
      return "k_EP2PSessionErrorNoRightsToApp";
    case kSteamSessionErrorDestinationNotLoggedIn:
      return "k_EP2PSessionErrorDestinationNotLoggedIn";
    case kSteamSessionErrorTimeout:
      return "k_EP2PSessionErrorTimeout";
    default:
      return "Unknown Error";
  }
}

// Results without a text of their own, kSteamResultFail among them, end in the default.
const char* CreateFailureReason(int32_t result) {
  switch (result) {
    case kSteamResultNoConnection:
      return "NoConnection: Steam client doesn't have a connection to the back-end";
    case kSteamResultAccessDenied:
      return "AccessDenied: Game not allowed to set-up lobbies; or client not allowed to play game";
    case kSteamResultTimeout:
      return "Timeout: Steam servers didn't respond";
    case kSteamResultLimitExceeded:
      return "LimitExceeded: Too many lobbies created";
    default:
      return "UnknownInternalError: Steam";
  }
}
}  // namespace

// With both arguments null, Layer() looks up the current layer at each use and the registry falls
// back to the global one.
CSteamClientP2P::CSteamClientP2P() : CSteamClientP2P(nullptr, nullptr) {}

// registry_ has to be declared ahead of the callback members, since members are built in
// declaration order and each of these is handed registry_. LobbyDataUpdate_t has two handlers, one
// for the current lobby and one for the search list.
CSteamClientP2P::CSteamClientP2P(ISteamLayer* layer, SteamCallbacks* registry)
    : layer_(layer),
      registry_(registry ? registry : &SteamCallbacks::Global()),
      cbPersonaStateChange_(this, &CSteamClientP2P::OnPersonaStateChange, registry_),
      cbLobbyDataUpdate_(this, &CSteamClientP2P::OnLobbyDataUpdate, registry_),
      cbLobbyListDataUpdate_(this, &CSteamClientP2P::OnLobbyListDataUpdate, registry_),
      cbLobbyChatUpdate_(this, &CSteamClientP2P::OnLobbyChatUpdate, registry_),
      cbP2PSessionRequest_(this, &CSteamClientP2P::OnP2PSessionRequest, registry_),
      cbP2PSessionConnectFail_(this, &CSteamClientP2P::OnP2PSessionConnectFail, registry_),
      cbLobbyGameCreated_(this, &CSteamClientP2P::OnLobbyGameCreated, registry_),
      cbGameJoinRequested_(this, &CSteamClientP2P::OnGameJoinRequested, registry_),
      cbGameLobbyJoinRequested_(this, &CSteamClientP2P::OnGameLobbyJoinRequested, registry_),
      cbServersConnected_(this, &CSteamClientP2P::OnSteamServersConnected, registry_),
      cbServersDisconnected_(this, &CSteamClientP2P::OnSteamServersDisconnected, registry_),
      cbServerConnectFailure_(this, &CSteamClientP2P::OnSteamServerConnectFailure, registry_),
      cbIPCFailure_(this, &CSteamClientP2P::OnIPCFailure, registry_),
      cbSteamShutdown_(this, &CSteamClientP2P::OnSteamShutdown, registry_),
      crLobbyCreated_(registry_),
      crLobbyEnter_(registry_),
      crLobbyMatchList_(registry_) {}

CSteamClientP2P::~CSteamClientP2P() = default;

// A layer passed to the constructor wins. Otherwise the current one is asked for on each call, so
// a change of layer takes effect at once.
ISteamLayer* CSteamClientP2P::Layer() const { return layer_ ? layer_ : SteamLayer_Current(); }

uint64_t CSteamClientP2P::NowMs() const { return clockMs_ ? clockMs_() : EngineClockMs(); }

// Restarts the state clock even when the state stays the same. RunFrame measures the join timeout
// from it, so a second JoinLobby gets the full time again.
void CSteamClientP2P::SetState(int32_t state) {
  state_ = state;
  stateTimeMs_ = NowMs();
}

bool CSteamClientP2P::LogLimited(uint64_t key, uint32_t kind) { return logLimiter_.Allow(key, kind, NowMs(), 1000); }

// The gate for both packets and session requests. The local user does not count as a member here.
// The count is clamped because memberCount holds the layer's number, which may be larger than the
// table; without the clamp the loop could read past its end.
bool CSteamClientP2P::IsLobbyMember(uint64_t user) const {
  if (lobby_.lobbyId == 0 || !SteamId_IsValid(user) || user == ownSteamId_) return false;
  const int n = std::min(std::max(lobby_.memberCount, 0), kMaxMembers);
  for (int i = 0; i < n; ++i)
    if (lobby_.members[i].steamId == user) return true;
  return false;
}

// --- events

void CSteamClientP2P::PushEvent(eNetworkEvent type, uint64_t data) {
  // A full queue drops the new event and keeps the older ones.
  if (events_.Count() >= kMaxEvents) {
    g_Logger.Printf("Network:: Event queue full, dropping %s\n", NetworkEvent_GetName(type));
    return;
  }
  // Newest at the front, so PopEvent (from the back) gives the oldest first.
  events_.Add(sEvent());
  // Moves each entry up one place: A followed by B ends up stored as B, A, and PopEvent takes A
  // from the end.
  for (int32_t i = events_.Count() - 1; i > 0; --i) events_[i] = events_[i - 1];
  events_[0].type = type;
  events_[0].data = data;
}

// A null out discards the oldest event; false means that the queue was empty.
bool CSteamClientP2P::PopEvent(sEvent* out) {
  const int32_t n = events_.Count();
  if (n == 0) return false;
  if (out) *out = events_[n - 1];
  events_.RemoveAt(n - 1);
  return true;
}

// --- slots

bool CSteamClientP2P::Init() {
  events_.Reserve(20);
  acceptSessions_ = false;
  SetState(STATE_OFFLINE);
  if (Layer()->IsLoggedOn()) {
    // Member checks and ownIndex compare against this id, so it has to be known before any lobby
    // work.
    ownSteamId_ = Layer()->GetSteamID();
    SetState(STATE_IDLE);
    Layer()->SetRichPresence("status", "Idle");
  }
  listRequestPending_ = false;
  // Arms the report on the session state, which ReadPacket logs with the next packet it accepts.
  reportSessionState_ = true;
  return true;
}

void CSteamClientP2P::RunFrame() {
  // Events last until the next frame: what has not been popped by now is lost. Callbacks that run
  // after this call have their events visible for the rest of the frame.
  events_.Clear();
  switch (state_) {
    case STATE_JOINING:
      // Once per attempt; the layer's failed answer ends the attempt.
      if (!joinTimeoutLogged_ && NowMs() - stateTimeMs_ >= kJoinTimeoutMs) {
        joinTimeoutLogged_ = true;
        g_Logger.Printf("[Error] Network:: Timed out connecting to lobby.\n");
      }
      break;
    case STATE_OFFLINE:
    case STATE_IDLE:
    case STATE_CREATING:
    case STATE_IN_LOBBY:
      break;
    default:
      g_Logger.Printf("Network:: Unhandled game state in CSteamClientP2P::RunFrame\n");
      break;
  }
}

bool CSteamClientP2P::SendPacket(uint64_t dest, const void* data, int32_t size) {
  // A size of 0 is allowed, with or without data, though ReadPacket on the other side does not
  // hand empty packets on. The destination is checked as an id only, not for being in the lobby.
  if (!SteamId_IsValid(dest) || size < 0 || size > kMaxPacketSize || (!data && size > 0)) return false;
  if (!Layer()->SendP2PPacket(dest, data, static_cast<uint32_t>(size), kSteamSendUnreliableNoDelay,
                              kChannel)) {
    g_Logger.Printf("[Error] Network:: Failed sending data to client!\n");
    return false;
  }
  return true;
}

bool CSteamClientP2P::ReadPacket(void* buffer, int32_t capacityIn, int32_t* outSize, uint64_t* outSender) {
  // A null buffer or a capacity of 0 or less becomes capacity 0. The call then returns no packet
  // and ends in false, as whatever it reads is either too large or empty.
  const uint32_t capacity = capacityIn > 0 && buffer ? static_cast<uint32_t>(capacityIn) : 0;
  uint32_t announced = 0;
  // Goes past unwanted packets, so one call gives the next usable one. A caller can repeat it
  // until it returns false.
  while (Layer()->IsP2PPacketAvailable(&announced, kChannel)) {
    if (announced > capacity) g_Logger.Printf("Network:: Received packet size is larger than expected ! \n");
    uint32_t size = 0;
    uint64_t sender = 0;
    if (!Layer()->ReadP2PPacket(buffer, capacity, &size, &sender, kChannel)) return false;
    if (size != announced)
      g_Logger.Printf("[Erro]r Network:: Got packet size '%d', expecting to have '%d' ! \n",
                      static_cast<int>(size), static_cast<int>(announced));
    if (size > capacity) {
      // Never report more than the buffer holds: the packet is dropped.
      g_Logger.Printf("[Error] Network:: Got packet size '%d', only have room for '%d' - truncating ! \n",
                      static_cast<int>(size), static_cast<int>(capacity));
      continue;
    }
    // Only current members reach the game: the server hands any sender a client record.
    if (!IsLobbyMember(sender)) {
      if (LogLimited(sender, kLogDroppedPacket))
        g_Logger.Printf("Network:: Dropped a packet from user %llu, not in our lobby\n",
                        static_cast<unsigned long long>(sender));
      continue;
    }
    // Skipping empty packets means that true comes with at least one byte in the buffer.
    if (size == 0) continue;
    if (reportSessionState_) {
      // Cleared at once, so the state is logged for the first accepted packet after Init or
      // ResetLobby and not for each one.
      reportSessionState_ = false;
      sSteamSessionState st;
      if (Layer()->GetP2PSessionState(sender, &st)) {
        g_Logger.Printf(
            "Network:: P2P Connection State: relay(%s), connecting(%s), connActive(%s), error?(%s)\n",
            st.usingRelay ? "yes" : "no", st.connecting ? "yes" : "no", st.connectionActive ? "yes" : "no",
            st.sessionError != 0 ? "ERROR" : "NOERR");
      } else {
        g_Logger.Printf("Network:: P2P Connection State: no connection yet, even if we accepted !\n");
      }
    }
    if (outSize) *outSize = static_cast<int32_t>(size);
    if (outSender) *outSender = sender;
    return true;
  }
  return false;
}

// keyValues is a flat array of key, value, key, value, so it must hold 2 * count pointers. While
// offline the game gets EV_CONNECTION_LOST with the last failure code and nothing is requested.
// Otherwise the outcome arrives later in OnLobbyCreated, which accepts it only while the state is
// still STATE_CREATING.
void CSteamClientP2P::CreateLobby(bool friendsOnly, int32_t maxMembers, int32_t count,
                                  const char* const* keyValues) {
  if (state_ == STATE_OFFLINE) {
    PushEvent(EV_CONNECTION_LOST, lastFailureCode_);
    return;
  }
  // The pairs are kept even when a creation is already pending, so the lobby
  // that answers still gets them.
  if (keyValues && count > 0) {
    pendingLobbyData_.Clear();
    // Pairs beyond kSteamMaxDataPairs are left off. Pair i sits at 2 * i and 2 * i + 1, so pair 3
    // is read from entries 6 and 7, and a pair with a null half is skipped.
    const int32_t n = std::min(count, static_cast<int32_t>(kSteamMaxDataPairs));
    for (int32_t i = 0; i < n; ++i) {
      const char* key = keyValues[2 * i];
      const char* value = keyValues[2 * i + 1];
      if (!key || !value) continue;
      sPair pair;
      pair.key = key;
      pair.value = value;
      pendingLobbyData_.Add(pair);
    }
  }
  // While a creation is pending no second one is sent. The lobby that answers is then the one
  // asked for first, with the visibility and member limit of that first call.
  if (!crLobbyCreated_.IsActive())
    crLobbyCreated_.Set(
        Layer()->CreateLobby(friendsOnly ? kSteamLobbyFriendsOnly : kSteamLobbyPublic, maxMembers), this,
        &CSteamClientP2P::OnLobbyCreated);
  Layer()->SetRichPresence("status", "Creating a lobby");
  SetState(STATE_CREATING);
  lobby_.role = ROLE_CREATING;
  // Provisional: OnLobbyCreated replaces it with the limit the layer reports.
  lobby_.memberLimit = maxMembers;
}

// Also gives up a creation still under way. With no lobby id yet only ResetLobby runs, which moves
// the state away from STATE_CREATING, and OnLobbyCreated then leaves the lobby if it arrives after
// all.
void CSteamClientP2P::LeaveLobby() {
  if (lobby_.lobbyId != 0) {
    Layer()->LeaveLobby(lobby_.lobbyId);
    g_Logger.Printf("Network:: Left lobby!\n");
    // The sessions to close are found in the member table, so this has to run before ResetLobby
    // wipes it.
    const int n = std::min(std::max(lobby_.memberCount, 0), kMaxMembers);
    for (int i = 0; i < n; ++i) {
      const uint64_t member = lobby_.members[i].steamId;
      if (member != ownSteamId_ && SteamId_IsValid(member)) CloseSessionWith(member);
    }
  }
  ResetLobby();
}

void CSteamClientP2P::CloseSessionWith(uint64_t user) {
  g_Logger.Printf("Network:: Closing session with user: '%d'\n",
                  static_cast<int>(SteamId_AccountNumber(user)));
  Layer()->CloseP2PSessionWithUser(user);
}

void CSteamClientP2P::JoinLobby(uint64_t lobbyId) {
  if (state_ == STATE_OFFLINE) {
    PushEvent(EV_CONNECTION_LOST, lastFailureCode_);
    return;
  }
  // A bad id changes nothing: the state stays as it was and no event is queued.
  if (!SteamId_IsValid(lobbyId)) {
    g_Logger.Printf("[Error] Network:: JoinLobby - Invalid lobby steam id: %llu\n",
                    static_cast<unsigned long long>(lobbyId));
    return;
  }
  // The answer comes to OnLobbyEnter, which acts on it only while the state is STATE_JOINING.
  crLobbyEnter_.Set(Layer()->JoinLobby(lobbyId), this, &CSteamClientP2P::OnLobbyEnter);
  SetState(STATE_JOINING);
  joinTimeoutLogged_ = false;
  lobby_.role = ROLE_JOINING;
}

void CSteamClientP2P::RequestLobbyList(bool nearOnly, int32_t maxResults, int32_t count,
                                       const char* const* keyValues) {
  if (state_ == STATE_OFFLINE) {
    PushEvent(EV_CONNECTION_LOST, lastFailureCode_);
    return;
  }
  // One search at a time: a further call is ignored until OnLobbyMatchList or ResetLobby clears
  // the flag.
  if (listRequestPending_) return;
  listRequestPending_ = true;
  ISteamLayer* layer = Layer();
  // The filters have to be handed to the layer before RequestLobbyList is called below.
  layer->AddLobbyListDistanceFilter(nearOnly ? kSteamLobbyDistanceDefault : kSteamLobbyDistanceFar);
  layer->AddLobbyListResultCountFilter(maxResults);
  if (keyValues) {
    const int32_t n = std::min(count, static_cast<int32_t>(kSteamMaxDataPairs));
    for (int32_t i = 0; i < n; ++i)
      if (keyValues[2 * i] && keyValues[2 * i + 1])
        layer->AddLobbyListStringFilter(keyValues[2 * i], keyValues[2 * i + 1]);
  }
  const uint64_t handle = layer->RequestLobbyList();
  crLobbyMatchList_.Set(handle, this, &CSteamClientP2P::OnLobbyMatchList);
  // A request that was not made would block every later one.
  if (handle == 0) listRequestPending_ = false;
}

uint64_t CSteamClientP2P::GetLobbyByIndex(int32_t index) { return Layer()->GetLobbyByIndex(index); }

// Does not return null: a null key or a missing value gives an empty text, so callers can test
// name[0] or print the result without a check.
const char* CSteamClientP2P::GetLobbyData(uint64_t lobbyId, const char* key) {
  if (!key) return "";
  const char* value = Layer()->GetLobbyData(lobbyId, key);
  return value ? value : "";
}

void CSteamClientP2P::ShowInviteDialog() { Layer()->ActivateInviteDialog(lobby_.lobbyId); }

// --- lobby upkeep

void CSteamClientP2P::ResetLobby() {
  // Puts the object back to having no lobby. ownSteamId_ and lastFailureCode_ are kept, since they
  // do not belong to a lobby.
  acceptSessions_ = false;
  lobby_ = sLobby();
  // Wipes the events queued so far. This is why the two invite handlers leave the old lobby first
  // and push EV_LOBBY_INVITED afterwards.
  events_.Clear();
  lobbyList_.Clear();
  listRequestPending_ = false;
  reportSessionState_ = true;
  pendingLobbyData_.Clear();
  // Starts from offline, so a layer that is not logged on stays there, and only the login test
  // below leads on to idle.
  SetState(STATE_OFFLINE);
  if (Layer()->IsLoggedOn()) {
    Layer()->SetRichPresence("status", "Idle");
    SetState(STATE_IDLE);
  }
  // Has to follow the reset of lobby_, because the connect text is derived from it.
  UpdateConnectPresence();
}

void CSteamClientP2P::RefreshLobbyMembers() {
  // Rebuilds the whole table from the layer, so an index into members is good only until the next
  // refresh. ownIndex and ownerIndex stay -1 when that id is not among the first kMaxMembers.
  // memberCount keeps the layer's full number, so every loop over the table has to clamp it.
  if (lobby_.lobbyId == 0) return;
  ISteamLayer* layer = Layer();
  const uint64_t owner = layer->GetLobbyOwner(lobby_.lobbyId);
  lobby_.memberCount = std::max(layer->GetNumLobbyMembers(lobby_.lobbyId), 0);
  lobby_.ownIndex = -1;
  lobby_.ownerIndex = -1;
  const int n = std::min(lobby_.memberCount, kMaxMembers);
  for (int i = 0; i < kMaxMembers; ++i) {
    sLobbyMember& m = lobby_.members[i];
    if (i >= n) {
      // Blanks the slots past the count, so the id and name of a member who left do not linger.
      m = sLobbyMember();
      continue;
    }
    m.steamId = layer->GetLobbyMemberByIndex(lobby_.lobbyId, i);
    Steam_CopyBounded(m.name, sizeof(m.name), layer->GetFriendPersonaName(m.steamId));
    if (m.steamId == ownSteamId_) lobby_.ownIndex = i;
    if (m.steamId == owner) lobby_.ownerIndex = i;
  }
}

// Offers a join text while the lobby has exactly one member and publishes an empty one otherwise.
// The form must match what Steam_ParseConnectLobby accepts, as OnGameJoinRequested reads such a
// text. It needs at most 15 bytes of prefix, 20 digits and a terminator, 36 in all, so the buffer
// has room to spare.
void CSteamClientP2P::UpdateConnectPresence() {
  char text[64] = {};
  if (lobby_.lobbyId != 0 && lobby_.memberCount == 1)
    snprintf(text, sizeof(text), "+connect_lobby %llu", static_cast<unsigned long long>(lobby_.lobbyId));
  Layer()->SetRichPresence("connect", text);
}

// Holds the search result back until each entry has its data, then sends one event with the count.
// With three lobbies of which one lacks a name, nothing goes out until OnLobbyListDataUpdate has
// marked that one. The clearing at the end means a later data update finds no entry, so a list is
// not announced twice.
void CSteamClientP2P::PublishLobbyList() {
  if (lobbyList_.Count() == 0) return;
  for (const sLobbyListEntry& e : lobbyList_)
    if (!e.dataReceived) return;
  PushEvent(EV_LOBBY_LIST_RECEIVED, static_cast<uint64_t>(lobbyList_.Count()));
  g_Logger.Printf("Network:: EV_LOBBY_LIST_RECEIVED - %d lobbies\n", lobbyList_.Count());
  lobbyList_.Clear();
}

// Once the state is offline, CreateLobby, JoinLobby and RequestLobbyList refuse to start and
// repeat EV_CONNECTION_LOST with the code kept here.
void CSteamClientP2P::ConnectionFailure(const char* reason, uint32_t code) {
  SetState(STATE_OFFLINE);
  lastFailureCode_ = code;
  PushEvent(EV_CONNECTION_LOST, code);
  g_Logger.Printf("[Error] Network:: ConnectionFailure:: Reason: %s\n", reason ? reason : "");
}

// --- callbacks

void CSteamClientP2P::OnPersonaStateChange(const PersonaStateChange_t* p) {
  // The table holds copies of the names, so a changed name shows up only after a refresh.
  if (lobby_.lobbyId != 0 && Layer()->IsUserInLobby(p->user, lobby_.lobbyId)) RefreshLobbyMembers();
}

// Receives the same record as OnLobbyListDataUpdate, but looks at the current lobby alone, while
// the other looks at the search list.
void CSteamClientP2P::OnLobbyDataUpdate(const LobbyDataUpdate_t* p) {
  if (lobby_.lobbyId != 0 && p->lobby == lobby_.lobbyId) RefreshLobbyMembers();
}

void CSteamClientP2P::OnLobbyListDataUpdate(const LobbyDataUpdate_t* p) {
  for (sLobbyListEntry& e : lobbyList_) {
    if (e.lobbyId != p->lobby) continue;
    // Marked even when no name came with the data. The entry then keeps its numbered name and no
    // longer holds back the list.
    e.dataReceived = true;
    const char* name = GetLobbyData(p->lobby, "name");
    if (name[0]) Steam_CopyBounded(e.name, sizeof(e.name), name);
    PublishLobbyList();
    // PublishLobbyList may have emptied lobbyList_, so the loop must not go on from here.
    return;
  }
}

void CSteamClientP2P::OnLobbyChatUpdate(const LobbyChatUpdate_t* p) {
  if (lobby_.lobbyId == 0 || p->lobby != lobby_.lobbyId) return;
  // Comes before the branches because they depend on the new memberCount, both for the connect
  // text and for acceptSessions_.
  RefreshLobbyMembers();
  if (p->userChanged == ownSteamId_) {
    // The owner no longer counts us (it let us go while we stood still): the
    // game hears a departure and finds that it is its own.
    if (p->change & (kSteamMemberLeft | kSteamMemberDisconnected)) PushEvent(EV_LOBBY_PLAYER_LEFT, 0);
    return;
  }
  if (p->change & kSteamMemberEntered) {
    PushEvent(EV_LOBBY_PLAYER_JOINED, 0);
    Layer()->SetPlayedWith(p->userChanged);
    acceptSessions_ = true;
    // "connect" is offered only while the local user is alone.
    UpdateConnectPresence();
  } else if (p->change & (kSteamMemberLeft | kSteamMemberDisconnected)) {
    CloseSessionWith(p->userChanged);
    UpdateConnectPresence();
    PushEvent(EV_LOBBY_PLAYER_LEFT, 0);
    // When one of two members leaves, the count is 1 and session requests are refused until
    // somebody enters again.
    if (lobby_.memberCount < 2) acceptSessions_ = false;
  }
}

void CSteamClientP2P::OnP2PSessionRequest(const P2PSessionRequest_t* p) {
  // Only members of our lobby: the server gives any sender a client record.
  if (acceptSessions_ && IsLobbyMember(p->remote)) {
    // Both conditions matter: acceptSessions_ is off while nobody else is expected, and the member
    // check turns down strangers while it is on. A refused request gets no answer, only a log
    // line.
    Layer()->AcceptP2PSessionWithUser(p->remote);
    return;
  }
  if (LogLimited(p->remote, kLogRefusedSession))
    g_Logger.Printf("Network:: Refused a P2P session from user %llu, not in our lobby\n",
                    static_cast<unsigned long long>(p->remote));
}

void CSteamClientP2P::OnP2PSessionConnectFail(const P2PSessionConnectFail_t* p) {
  char text[128];
  snprintf(text, sizeof(text), "Failed to make P2P connection! Reason: %s", SessionErrorName(p->error));
  // One failed peer session is reported as a lost connection, with code 0 instead of the 1 passed
  // when Steam itself goes away.
  ConnectionFailure(text, 0);
  g_Logger.Printf("[Error] Network:: %s (user %d)\n", text,
                  static_cast<int>(SteamId_AccountNumber(p->remote)));
}

void CSteamClientP2P::OnLobbyGameCreated(const LobbyGameCreated_t*) {}

void CSteamClientP2P::OnGameJoinRequested(const GameRichPresenceJoinRequested_t* p) {
  char connect[sizeof(p->connect)];
  // Reads no further than the field is long, so a text that fills it without a terminator can
  // still be printed and parsed.
  Steam_CopyBounded(connect, sizeof(connect), p->connect);
  g_Logger.Printf("Network:: OnGameJoinRequested:: got string: '%s'\n", connect);
  uint64_t lobbyId = 0;
  // Anything but "+connect_lobby <valid lobby id>" is ignored; the current lobby stays.
  if (!Steam_ParseConnectLobby(connect, &lobbyId)) {
    g_Logger.Printf("[Error] Network:: OnGameJoinRequested:: no valid lobby id in the connect text\n");
    return;
  }
  if (lobby_.lobbyId != 0) LeaveLobby();
  // Joining is left to the game, which finds the lobby id in the event data.
  PushEvent(EV_LOBBY_INVITED, lobbyId);
}

void CSteamClientP2P::OnGameLobbyJoinRequested(const GameLobbyJoinRequested_t* p) {
  g_Logger.Printf("Network:: OnGameLobbyJoinRequested:: got lobby id: '%llu', from user '%llu'\n",
                  static_cast<unsigned long long>(p->lobby), static_cast<unsigned long long>(p->user));
  // Stricter than the test in JoinLobby: the id must be of the lobby type, not merely well formed.
  if (!SteamId_IsValidLobby(p->lobby)) {
    g_Logger.Printf("[Error] Network:: OnGameLobbyJoinRequested:: invalid lobby id, invite dropped\n");
    return;
  }
  if (lobby_.lobbyId != 0) LeaveLobby();
  PushEvent(EV_LOBBY_INVITED, p->lobby);
}

void CSteamClientP2P::OnSteamServersConnected(const SteamServersConnected_t*) {
  if (Layer()->IsLoggedOn()) {
    // Only an offline transport comes back to idle; a lobby under way keeps its state.
    if (state_ == STATE_OFFLINE) SetState(STATE_IDLE);
    g_Logger.Printf("Network:: SteamServersConnected_t, also logged in!\n");
  } else {
    SetState(STATE_OFFLINE);
    g_Logger.Printf("Network:: SteamServersConnected_t, but not logged on?\n");
  }
}

void CSteamClientP2P::OnSteamServersDisconnected(const SteamServersDisconnected_t*) {
  // Leaving comes first because it ends in ResetLobby, which clears the event queue and may set
  // the state to idle. The offline state and EV_CONNECTION_LOST from the next line would otherwise
  // be undone.
  LeaveLobby();
  ConnectionFailure("Steam connection lost.", 1);
  g_Logger.Printf("Network:: SteamServersDisconnected_t\n");
}

void CSteamClientP2P::OnSteamServerConnectFailure(const SteamServerConnectFailure_t* p) {
  // Only logged; neither the state nor the lobby changes.
  g_Logger.Printf("[Error] Network:: SteamServerConnectFailure_t: %d\n", static_cast<int>(p->result));
}

void CSteamClientP2P::OnIPCFailure(const IPCFailure_t*) {
  // Lets only the first failure through, as a repeat would reset the lobby and report the loss
  // again.
  if (ipcFailureHandled_) return;
  ipcFailureHandled_ = true;
  g_Logger.Printf(
      "[Error] Network:: Steam IPC Failure, shutting down - callback system is in error state ( Steam fatal "
      "error "
      ")\n");
  g_Logger.Printf("[Error] Network:: Disconnect from Steam, reset any stored Steam state and reconnect.\n");
  LeaveLobby();
  ConnectionFailure("Steam shutdown.", 1);
}

void CSteamClientP2P::OnSteamShutdown(const SteamShutdown_t*) {
  // Has its own flag, so a shutdown after an IPC failure is still handled once. LeaveLobby then
  // finds no lobby to leave and just resets.
  if (shutdownHandled_) return;
  shutdownHandled_ = true;
  g_Logger.Printf("Network:: Steam shutdown request, shutting down\n");
  LeaveLobby();
  ConnectionFailure("Steam shutdown.", 1);
}

void CSteamClientP2P::OnLobbyCreated(const LobbyCreated_t* p, bool ioFailure) {
  // An OK result without a lobby id counts as a failure too.
  const bool success = !ioFailure && p->result == kSteamResultOK && p->lobby != 0;
  if (state_ != STATE_CREATING) {
    // The user went back while the lobby was being made.
    if (success) Layer()->LeaveLobby(p->lobby);
    g_Logger.Printf("Network:: Lobby created, but immediately left after! User canceled! \n");
    return;
  }
  ISteamLayer* layer = Layer();
  if (success) {
    lobby_.lobbyId = p->lobby;
    lobby_.memberLimit = layer->GetLobbyMemberLimit(p->lobby);
    // A new lobby holds the local user alone, who is also its owner, so the table is filled in
    // directly with index 0 for both.
    lobby_.memberCount = 1;
    for (sLobbyMember& m : lobby_.members) m = sLobbyMember();
    lobby_.members[0].steamId = ownSteamId_;
    Steam_CopyBounded(lobby_.members[0].name, sizeof(lobby_.members[0].name), layer->GetPersonaName());
    lobby_.ownIndex = 0;
    lobby_.ownerIndex = 0;
    char lobbyName[300];
    snprintf(lobbyName, sizeof(lobbyName), "%s's lobby", lobby_.members[0].name);
    // Written ahead of the pending pairs, so a pair from the game with the key "name" is set after
    // this default.
    layer->SetLobbyData(p->lobby, "name", lobbyName);
    SetState(STATE_IN_LOBBY);
    // lobbyId is set and memberCount is 1 by now, which is what makes this publish the join text.
    UpdateConnectPresence();
    PushEvent(EV_LOBBY_CREATE_SUCCESS, 0);
    lobby_.role = ROLE_IN_LOBBY;
    layer->SetRichPresence("status", "In lobby");
    // Lobby data needs a lobby id, so the pairs kept by CreateLobby can be written only now. One
    // that the layer refuses is logged and the rest still go out.
    for (const sPair& pair : pendingLobbyData_) {
      if (!layer->SetLobbyData(p->lobby, pair.key.c_str(), pair.value.c_str()))
        g_Logger.Printf("Network:: Unable to set key/value on lobby '%s': %s::%s\n", lobbyName,
                        pair.key.c_str(), pair.value.c_str());
    }
    pendingLobbyData_.Clear();
    return;
  }
  // On an I/O failure the record's own result is not used, and the reason text becomes the default
  // one.
  const int32_t result = ioFailure ? kSteamResultFail : p->result;
  char text[160];
  snprintf(text, sizeof(text), "Failed to create lobby (%s).", CreateFailureReason(result));
  PushEvent(EV_LOBBY_CREATE_FAILED, 0);
  lobby_.role = ROLE_NONE;
  g_Logger.Printf("[Error] Network:: Creating lobby failed '%s'\n", text);
  if (result == kSteamResultNoConnection) {
    ConnectionFailure(text, 1);
    ResetLobby();
  }
}

void CSteamClientP2P::OnLobbyEnter(const LobbyEnter_t* p, bool ioFailure) {
  if (state_ != STATE_JOINING) return;
  if (ioFailure || p->response != kSteamEnterSuccess) {
    g_Logger.Printf("[Error] Network:: Failed to enter lobby (reason: %d)\n",
                    static_cast<int>(ioFailure ? kSteamEnterError : p->response));
    PushEvent(EV_LOBBY_JOIN_FAILED, 0);
    lobby_.role = ROLE_NONE;
    // Back to idle and not offline, so the game can try another lobby straight away.
    SetState(STATE_IDLE);
    return;
  }
  ISteamLayer* layer = Layer();
  lobby_.lobbyId = p->lobby;
  lobby_.role = ROLE_IN_LOBBY;
  lobby_.memberLimit = layer->GetLobbyMemberLimit(p->lobby);
  // lobbyId has to be set before this call, as RefreshLobbyMembers returns at once while it is 0.
  RefreshLobbyMembers();
  const int n = std::min(lobby_.memberCount, kMaxMembers);
  for (int i = 0; i < n; ++i)
    if (lobby_.members[i].steamId != ownSteamId_) layer->SetPlayedWith(lobby_.members[i].steamId);
  SetState(STATE_IN_LOBBY);
  // Somebody who joins accepts sessions from members at once, while a creator does so only after
  // OnLobbyChatUpdate has seen another member enter.
  acceptSessions_ = true;
  layer->SetRichPresence("status", "In lobby");
  PushEvent(EV_LOBBY_JOIN_SUCCESS, 0);
  g_Logger.Printf("Network:: Joined lobby '%s'\n", GetLobbyData(p->lobby, "name"));
}

void CSteamClientP2P::OnLobbyMatchList(const LobbyMatchList_t* p, bool ioFailure) {
  // Cleared before anything else, so a new search is possible after an empty or failed one as
  // well.
  listRequestPending_ = false;
  lobbyList_.Clear();
  // At most 256 lobbies are taken. A failed search looks to the game like one that found nothing.
  // The event for that case is pushed here, because PublishLobbyList stays silent on an empty
  // list.
  const uint32_t found = ioFailure ? 0 : std::min<uint32_t>(p->count, 256);
  if (found == 0) {
    PushEvent(EV_LOBBY_LIST_RECEIVED, 0);
    return;
  }
  ISteamLayer* layer = Layer();
  for (uint32_t i = 0; i < found; ++i) {
    sLobbyListEntry entry;
    entry.lobbyId = layer->GetLobbyByIndex(static_cast<int32_t>(i));
    const char* name = GetLobbyData(entry.lobbyId, "name");
    if (name[0]) {
      Steam_CopyBounded(entry.name, sizeof(entry.name), name);
      entry.dataReceived = true;
    } else {
      // Shown until the real name arrives, and kept if none does.
      snprintf(entry.name, sizeof(entry.name), "Lobby %d",
               static_cast<int>(SteamId_AccountNumber(entry.lobbyId)));
      // A request that cannot be made would hold the list back for ever.
      entry.dataReceived = !layer->RequestLobbyData(entry.lobbyId);
    }
    lobbyList_.Add(entry);
  }
  // Sends the event right away if no entry is waiting for data; otherwise OnLobbyListDataUpdate
  // calls this again as the data comes in.
  PublishLobbyList();
}
