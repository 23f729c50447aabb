#pragma once
// Ids, result codes and callback records of our own peer-to-peer layer
// (processes of one machine talking over UDP on 127.0.0.1).
#include <cstddef>
#include <cstdint>

// A 64-bit account id: account number in bits 0-31, instance in 32-51, account
// type in 52-55, universe in 56-63. 0 is never valid.
enum eSteamAccountType : uint32_t {
  kSteamAccountInvalid = 0,
  kSteamAccountIndividual = 1,
  kSteamAccountLobby = 8,
  kSteamAccountTypeMax = 10,
};
constexpr uint32_t kSteamUniverse = 1;
constexpr uint32_t kSteamUniverseMax = 4;
constexpr uint32_t kSteamInstanceMax = 4;

constexpr uint64_t SteamId_Make(uint32_t account, uint32_t type, uint32_t instance,
                                uint32_t universe = kSteamUniverse) {
  return static_cast<uint64_t>(account) | (static_cast<uint64_t>(instance & 0xFFFFFu) << 32) |
         (static_cast<uint64_t>(type & 0xFu) << 52) | (static_cast<uint64_t>(universe & 0xFFu) << 56);
}
constexpr uint32_t SteamId_AccountNumber(uint64_t id) { return static_cast<uint32_t>(id); }
constexpr uint32_t SteamId_Instance(uint64_t id) { return static_cast<uint32_t>(id >> 32) & 0xFFFFFu; }
constexpr uint32_t SteamId_Type(uint64_t id) { return static_cast<uint32_t>(id >> 52) & 0xFu; }
constexpr uint32_t SteamId_Universe(uint64_t id) { return static_cast<uint32_t>(id >> 56); }

// The one validity rule: universe, type and instance in range, account number not 0.
constexpr bool SteamId_IsValid(uint64_t id) {
  return id != 0 && SteamId_AccountNumber(id) != 0 && SteamId_Universe(id) >= 1 &&
         SteamId_Universe(id) <= kSteamUniverseMax && SteamId_Type(id) >= 1 &&
         SteamId_Type(id) <= kSteamAccountTypeMax && SteamId_Instance(id) <= kSteamInstanceMax;
}
constexpr bool SteamId_IsValidUser(uint64_t id) {
  return SteamId_IsValid(id) && SteamId_Type(id) == kSteamAccountIndividual;
}
constexpr bool SteamId_IsValidLobby(uint64_t id) {
  return SteamId_IsValid(id) && SteamId_Type(id) == kSteamAccountLobby;
}

// Strict decimal: digits only, no sign or spaces, fits 64 bits.
bool Steam_ParseDecimalId(const char* text, uint64_t* out);
// "+connect_lobby <id>" with exactly one space and the digits of a valid lobby id, nothing else.
bool Steam_ParseConnectLobby(const char* text, uint64_t* outLobby);
// Copies text into a field of `capacity` bytes, cut on a UTF-8 character boundary.
void Steam_CopyBounded(char* dest, size_t capacity, const char* text);
// Length of the longest prefix of text (at most maxBytes) that ends on a UTF-8 boundary.
size_t Steam_BoundedLength(const char* text, size_t maxBytes);

// Bounds of what the layer stores and carries.
constexpr int kSteamMaxPacketSize = 1200;
constexpr int kSteamMaxChannels = 8;
constexpr int kSteamMaxKeyBytes = 255;
constexpr int kSteamMaxValueBytes = 1024;
constexpr int kSteamMaxDataPairs = 32;
constexpr int kSteamMaxLobbyMembers = 250;
constexpr int kSteamNameBytes = 256;

enum eSteamResult : int32_t {
  kSteamResultOK = 1,
  kSteamResultFail = 2,
  kSteamResultNoConnection = 3,
  kSteamResultAccessDenied = 4,
  kSteamResultTimeout = 5,
  kSteamResultLimitExceeded = 6,
};

enum eSteamLobbyType : int32_t {
  kSteamLobbyPrivate = 0,
  kSteamLobbyFriendsOnly = 1,
  kSteamLobbyPublic = 2,
};

enum eSteamLobbyDistance : int32_t {
  kSteamLobbyDistanceClose = 0,
  kSteamLobbyDistanceDefault = 1,
  kSteamLobbyDistanceFar = 2,
  kSteamLobbyDistanceWorldwide = 3,
};

// Answer to a lobby entry.
enum eSteamLobbyEnterResponse : uint32_t {
  kSteamEnterSuccess = 1,
  kSteamEnterDoesntExist = 2,
  kSteamEnterNotAllowed = 3,
  kSteamEnterFull = 4,
  kSteamEnterError = 5,
  kSteamEnterTimeout = 6,
};

// Member change flags of LobbyChatUpdate_t.
enum eSteamMemberChange : uint32_t {
  kSteamMemberEntered = 0x1,
  kSteamMemberLeft = 0x2,
  kSteamMemberDisconnected = 0x4,
  kSteamMemberKicked = 0x8,
  kSteamMemberBanned = 0x10,
};

enum eSteamSessionError : int32_t {
  kSteamSessionErrorNone = 0,
  kSteamSessionErrorNotRunningApp = 1,
  kSteamSessionErrorNoRightsToApp = 2,
  kSteamSessionErrorDestinationNotLoggedIn = 3,
  kSteamSessionErrorTimeout = 4,
};

enum eSteamSendType : int32_t {
  kSteamSendUnreliable = 0,
  kSteamSendUnreliableNoDelay = 1,
  kSteamSendReliable = 2,
};

struct sSteamSessionState {
  bool connectionActive = false;
  bool connecting = false;
  bool usingRelay = false;
  int32_t sessionError = kSteamSessionErrorNone;
};

// Callback records. Each carries its kind; call results also carry the handle
// of their request (see steamcallbacks.h).
enum eSteamCallbackKind : int32_t {
  kSteamCbPersonaStateChange = 1,
  kSteamCbLobbyDataUpdate,
  kSteamCbLobbyChatUpdate,
  kSteamCbP2PSessionRequest,
  kSteamCbP2PSessionConnectFail,
  kSteamCbLobbyGameCreated,
  kSteamCbGameRichPresenceJoinRequested,
  kSteamCbGameLobbyJoinRequested,
  kSteamCbServersConnected,
  kSteamCbServersDisconnected,
  kSteamCbServerConnectFailure,
  kSteamCbIPCFailure,
  kSteamCbShutdown,
  kSteamCbLobbyCreated,
  kSteamCbLobbyEnter,
  kSteamCbLobbyMatchList,
};

struct PersonaStateChange_t {
  static constexpr int32_t kKind = kSteamCbPersonaStateChange;
  uint64_t user = 0;
  uint32_t changes = 0;
};
struct LobbyDataUpdate_t {
  static constexpr int32_t kKind = kSteamCbLobbyDataUpdate;
  uint64_t lobby = 0;
  uint64_t member = 0;  // the lobby itself for lobby data
  bool success = false;
};
struct LobbyChatUpdate_t {
  static constexpr int32_t kKind = kSteamCbLobbyChatUpdate;
  uint64_t lobby = 0;
  uint64_t userChanged = 0;
  uint64_t madeBy = 0;
  uint32_t change = 0;  // eSteamMemberChange bits
};
struct P2PSessionRequest_t {
  static constexpr int32_t kKind = kSteamCbP2PSessionRequest;
  uint64_t remote = 0;
};
struct P2PSessionConnectFail_t {
  static constexpr int32_t kKind = kSteamCbP2PSessionConnectFail;
  uint64_t remote = 0;
  int32_t error = kSteamSessionErrorNone;
};
struct LobbyGameCreated_t {
  static constexpr int32_t kKind = kSteamCbLobbyGameCreated;
  uint64_t lobby = 0;
  uint64_t server = 0;
};
struct GameRichPresenceJoinRequested_t {
  static constexpr int32_t kKind = kSteamCbGameRichPresenceJoinRequested;
  uint64_t user = 0;
  char connect[kSteamNameBytes] = {};
};
struct GameLobbyJoinRequested_t {
  static constexpr int32_t kKind = kSteamCbGameLobbyJoinRequested;
  uint64_t lobby = 0;
  uint64_t user = 0;
};
struct SteamServersConnected_t {
  static constexpr int32_t kKind = kSteamCbServersConnected;
};
struct SteamServersDisconnected_t {
  static constexpr int32_t kKind = kSteamCbServersDisconnected;
  int32_t result = kSteamResultNoConnection;
};
struct SteamServerConnectFailure_t {
  static constexpr int32_t kKind = kSteamCbServerConnectFailure;
  int32_t result = kSteamResultNoConnection;
  bool stillRetrying = false;
};
struct IPCFailure_t {
  static constexpr int32_t kKind = kSteamCbIPCFailure;
  int32_t failure = 0;
};
struct SteamShutdown_t {
  static constexpr int32_t kKind = kSteamCbShutdown;
};
struct LobbyCreated_t {
  static constexpr int32_t kKind = kSteamCbLobbyCreated;
  int32_t result = kSteamResultFail;
  uint64_t lobby = 0;
};
struct LobbyEnter_t {
  static constexpr int32_t kKind = kSteamCbLobbyEnter;
  uint64_t lobby = 0;
  uint32_t response = kSteamEnterError;
};
struct LobbyMatchList_t {
  static constexpr int32_t kKind = kSteamCbLobbyMatchList;
  uint32_t count = 0;
};
