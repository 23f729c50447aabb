#pragma once
// The LAN directory: while LAN play is on, every game process announces its
// user record and the lobbies it owns to a UDP multicast group once a second
// and on every change, and keeps what it hears from others for 5 s (a lobby
// list shows what still announces itself; members of our lobby keep their
// address and are judged by the lobby's own rule). Off by default: nothing
// listens on the network then.
//
// Announcement (one datagram, at most 1200 bytes, little-endian):
//   magic "BM2L" (u32 0x4C324D42), version (u8), reserved (u8, u16, all 0),
//   user id (u64), game port (u16), name (u8 length, bytes),
//   presence (u8 count, pairs of u16 key length, key, u16 value length, value),
//   lobby count (u8, at most 4), per lobby: id (u64), age in ms (u32), then
//   the lobby body of steamsocket.h (its owner must be the announcing user).
// A member's address is the source address of its announcements with the
// game port it announces.
#include "services/steam/steamrendezvous.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kSteamLanMagic = 0x4C324D42u;
constexpr uint8_t kSteamLanVersion = 1;
constexpr size_t kSteamLanMaxDatagram = 1200;
constexpr int kSteamLanMaxLobbies = 4;
constexpr uint32_t kSteamLanDefaultGroup = 0xEFFF4D2Au;  // 239.255.77.42, administratively scoped
constexpr uint16_t kSteamLanDefaultPort = 47474;

struct sSteamLanSettings {
  bool on = false;
  uint32_t address = 0;  // host order; 0: every IPv4 interface
  uint32_t group = kSteamLanDefaultGroup;
  uint16_t port = kSteamLanDefaultPort;
};

// The interface given by name ("eth0", "lo") or dotted address; false when
// no such interface or address exists here.
bool SteamLan_ResolveInterface(const char* text, uint32_t* address);

// The settings from the options (LAN, interface, port) overridden by
// BM2_P2P_LAN (1/0), BM2_P2P_LAN_IF and BM2_P2P_LAN_PORT. False, with the
// reason, when LAN play is asked for on an interface that is not here.
bool SteamLan_Settings(bool optionOn, const char* optionInterface, int optionPort, sSteamLanSettings* out,
                       char* reason, size_t reasonSize);

struct sSteamLanAnnouncement {
  sSteamUserRecord user;                   // id, port, name, presence
  std::vector<sSteamLobbyRecord> lobbies;  // owned by the user; createdMs as now - age
};

enum eSteamLanError {
  kSteamLanOk = 0,
  kSteamLanShort,
  kSteamLanMagicBad,
  kSteamLanVersionBad,
  kSteamLanBodyBad,
  kSteamLanOwnerBad,
  kSteamLanOversized,
};

// Writes the announcement; what does not fit in one datagram is left out
// (presence first, then lobby data). Returns the size written.
size_t SteamLan_Write(const sSteamLanAnnouncement& a, uint64_t nowMs, uint8_t* out, size_t capacity);
// Reads and checks an announcement with the rendezvous files' rules.
eSteamLanError SteamLan_Read(const uint8_t* data, size_t size, uint64_t nowMs, sSteamLanAnnouncement* out);

class SteamLanDirectory {
 public:
  static constexpr size_t kMaxUsers = 64;
  static constexpr size_t kMaxLobbies = 64;

  enum eMerge { kMerged, kBad, kSpoofed, kOwn };

  SteamLanDirectory() = default;
  ~SteamLanDirectory() { Close(); }
  SteamLanDirectory(const SteamLanDirectory&) = delete;
  SteamLanDirectory& operator=(const SteamLanDirectory&) = delete;

  // Joins the group on the settings' interface (loop on, so processes of one
  // machine hear each other; one hop only).
  bool Open(const sSteamLanSettings& settings, char* reason, size_t reasonSize);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  bool Send(const uint8_t* data, size_t size);
  // One datagram from the group; false when none is waiting. *size above
  // capacity means it was cut.
  bool Receive(uint8_t* buffer, size_t capacity, size_t* size, uint32_t* fromAddress, uint16_t* fromPort);

  // Keeps what a valid announcement says. A user id already heard from
  // another source within the staleness time is not taken over; a lobby is
  // taken over only by one of its members (the next owner) or once stale.
  eMerge Merge(const uint8_t* data, size_t size, uint32_t fromAddress, uint64_t self, uint64_t nowMs,
               eSteamLanError* error = nullptr);
  // Users never pushed out by newcomers (the members of our lobby), so a
  // flood of fresh announcements cannot make room for a forged member.
  void SetKept(const std::vector<uint64_t>& users) { kept_ = users; }
  // Forgets everything heard.
  void Clear();

  bool FindUser(uint64_t id, uint64_t nowMs, sSteamUserRecord* out, uint32_t* address) const;
  bool FindLobby(uint64_t id, uint64_t nowMs, sSteamLobbyRecord* out) const;
  // Every live lobby heard.
  void ListLobbies(uint64_t nowMs, std::vector<sSteamLobbyRecord>* out) const;
  size_t UserCount() const { return users_.size(); }
  size_t LobbyCount() const { return lobbies_.size(); }

 private:
  struct sUser {
    sSteamUserRecord record;
    uint32_t address = 0;
    uint64_t heardMs = 0;
  };
  struct sLobby {
    sSteamLobbyRecord record;
    uint64_t heardMs = 0;
  };
  static bool Fresh(uint64_t heardMs, uint64_t nowMs) { return heardMs + kSteamStaleMs >= nowMs; }

  int fd_ = -1;
  sSteamLanSettings settings_;
  std::vector<sUser> users_;
  std::vector<sLobby> lobbies_;
  std::vector<uint64_t> kept_;
};
