/*
 * Announces a user and their lobbies to the local network by UDP multicast and keeps a directory
 * of what others announce. SteamLan_Settings yields the settings that Open needs; SteamLan_Write
 * builds a datagram for Send, and what Receive returns goes to Merge, which decodes it with
 * SteamLan_Read before it touches the directory. The lookups skip entries that Fresh rejects, so
 * an old entry can stay stored without being reported. Addresses are in host byte order here and
 * are swapped where they meet the socket structures.
 */
#include "services/steam/steamlan.h"

#include "services/steam/steamsocket.h"
#include "services/steam/steamtypes.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
bool ParseDotted(const char* text, uint32_t* address) {
  in_addr a{};
  // inet_pton accepts only a full dotted address, so an interface name such as eth0 fails here and
  // the caller goes on to look it up by name.
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  *address = ntohl(a.s_addr);
  return true;
}

// Writes with `presence` pairs of presence and at most `dataPairs` of each lobby's data.
size_t WriteWith(const sSteamLanAnnouncement& a, uint64_t nowMs, uint8_t* out, size_t capacity, size_t presence,
                 size_t dataPairs) {
  SteamByteWriter w(out, capacity);
  w.U32(kSteamLanMagic);
  w.U8(kSteamLanVersion);
  // These three reserved bytes must be zero, as SteamLan_Read rejects anything else. They complete
  // the 8-byte header: 4 + 1 + 1 + 2.
  w.U8(0);
  w.U16(0);
  w.U64(a.user.id);
  w.U16(a.user.port);
  // The length travels in one byte, hence the limit of 255; strnlen also stops at the end of the
  // array if the name has no terminator.
  const size_t nameLength = strnlen(a.user.name, std::min<size_t>(sizeof(a.user.name), 255));
  w.U8(static_cast<uint8_t>(nameLength));
  w.Bytes(a.user.name, nameLength);
  const size_t presenceCount = std::min(presence, a.user.presence.size());
  w.U8(static_cast<uint8_t>(presenceCount));
  SteamWire_WritePairs(&w, a.user.presence, presenceCount);
  const size_t lobbies = std::min<size_t>(a.lobbies.size(), kSteamLanMaxLobbies);
  w.U8(static_cast<uint8_t>(lobbies));
  for (size_t i = 0; i < lobbies; ++i) {
    // A copy, so that trimming the data leaves the caller's announcement whole for the next
    // attempt.
    sSteamLobbyRecord lobby = a.lobbies[i];
    if (lobby.data.size() > dataPairs) lobby.data.resize(dataPairs);
    w.U64(lobby.id);
    // The age is sent instead of the creation time because the two machines' clocks need not
    // agree. Created at 1000 and sent at 4000 gives 3000; a receiver whose clock reads 90000 then
    // stores 87000.
    const uint64_t age = nowMs > lobby.createdMs ? nowMs - lobby.createdMs : 0;
    w.U32(static_cast<uint32_t>(std::min<uint64_t>(age, 0xFFFFFFFFu)));
    SteamWire_WriteLobbyBody(&w, lobby);
  }
  return w.Ok() ? w.Size() : 0;
}
}  // namespace

bool SteamLan_ResolveInterface(const char* text, uint32_t* address) {
  if (!text || !text[0]) return false;
  // A dotted address is stored before it is checked, so *address may have changed even when the
  // result is false. Zero means any interface and needs no check.
  if (ParseDotted(text, address)) {
    // Only an address of this machine can be bound.
    if (*address == 0) return true;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next)
      found = i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
              ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr) == *address;
    freeifaddrs(list);
    return found;
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    // One interface can have several list entries, and ifa_addr may be null. The first IPv4 entry
    // with this name wins.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name || strcmp(i->ifa_name, text) != 0)
      continue;
    *address = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    found = true;
  }
  freeifaddrs(list);
  return found;
}

// Environment variables override the options, and an empty variable counts as unset. False means
// that LAN was wanted but its interface could not be resolved; being switched off is a success.
bool SteamLan_Settings(bool optionOn, const char* optionInterface, int optionPort, sSteamLanSettings* out,
                       char* reason, size_t reasonSize) {
  *out = sSteamLanSettings();
  if (reasonSize) reason[0] = 0;
  out->on = optionOn;
  if (const char* env = getenv("BM2_P2P_LAN"); env && env[0]) out->on = strcmp(env, "0") != 0;
  const char* iface = getenv("BM2_P2P_LAN_IF");
  if (!iface || !iface[0]) iface = optionInterface;
  int port = optionPort;
  // atoi gives 0 for text that is not a number, and the range check below then keeps the default
  // port; 70000 is turned down the same way.
  if (const char* env = getenv("BM2_P2P_LAN_PORT"); env && env[0]) port = atoi(env);
  if (port > 0 && port <= 65535) out->port = static_cast<uint16_t>(port);
  // Leaves before the interface lookup, so a wrong interface name is no error while LAN is off.
  if (!out->on) return true;
  if (iface && iface[0] && !SteamLan_ResolveInterface(iface, &out->address)) {
    snprintf(reason, reasonSize, "no interface or address '%.64s' here", iface);
    out->on = false;
    return false;
  }
  return true;
}

size_t SteamLan_Write(const sSteamLanAnnouncement& a, uint64_t nowMs, uint8_t* out, size_t capacity) {
  // SteamLan_Read refuses anything larger, so a roomier buffer must not lead to a bigger datagram.
  capacity = std::min(capacity, kSteamLanMaxDatagram);
  if (size_t n = WriteWith(a, nowMs, out, capacity, a.user.presence.size(), kSteamMaxDataPairs)) return n;
  // Too big for one datagram: presence goes first, then lobby data from the end.
  for (size_t pairs = kSteamMaxDataPairs;; --pairs) {
    // The first retry drops presence but keeps all lobby data. After that each round lowers the
    // limit per lobby by one pair, so lobbies with little data are cut last.
    if (size_t n = WriteWith(a, nowMs, out, capacity, 0, pairs)) return n;
    // Must be tested before the decrement, as pairs is unsigned and would wrap past 0. Returning 0
    // means that not even the bare lobbies fit.
    if (pairs == 0) return 0;
  }
}

// Decodes into a local announcement and moves it to *out only at the very end, so on an error *out
// is untouched. Magic and version are checked before the layout of the rest is relied on.
eSteamLanError SteamLan_Read(const uint8_t* data, size_t size, uint64_t nowMs, sSteamLanAnnouncement* out) {
  if (size > kSteamLanMaxDatagram) return kSteamLanOversized;
  SteamByteReader r(data, size);
  if (size < 8) return kSteamLanShort;
  if (r.U32() != kSteamLanMagic) return kSteamLanMagicBad;
  if (r.U8() != kSteamLanVersion) return kSteamLanVersionBad;
  const uint8_t reserved8 = r.U8();
  const uint16_t reserved16 = r.U16();
  if (reserved8 != 0 || reserved16 != 0) return kSteamLanBodyBad;
  sSteamLanAnnouncement a;
  a.user.id = r.U64();
  a.user.port = r.U16();
  const uint8_t nameLength = r.U8();
  const uint8_t* name = nullptr;
  if (!r.Ok() || !r.Bytes(nameLength, &name)) return kSteamLanShort;
  if (!SteamId_IsValidUser(a.user.id) || a.user.port == 0) return kSteamLanBodyBad;
  memcpy(a.user.name, name, nameLength);
  a.user.name[nameLength] = 0;
  // Names end up in log lines: no control characters, no cut-off text.
  for (uint8_t i = 0; i < nameLength; ++i) {
    const unsigned char c = static_cast<unsigned char>(a.user.name[i]);
    if (c == 0 || c < 0x20 || c == 0x7F) a.user.name[i] = '?';
  }
  const uint8_t presence = r.U8();
  if (!r.Ok()) return kSteamLanShort;
  // Ok tells the two failures apart: if the bytes ran out the datagram is short, otherwise its
  // content is bad.
  if (!SteamWire_ReadPairs(&r, presence, &a.user.presence)) return r.Ok() ? kSteamLanBodyBad : kSteamLanShort;
  const uint8_t lobbies = r.U8();
  if (!r.Ok()) return kSteamLanShort;
  if (lobbies > kSteamLanMaxLobbies) return kSteamLanBodyBad;
  for (uint8_t i = 0; i < lobbies; ++i) {
    sSteamLobbyRecord& lobby = a.lobbies.emplace_back();
    lobby.id = r.U64();
    const uint32_t age = r.U32();
    if (!r.Ok()) return kSteamLanShort;
    if (!SteamId_IsValidLobby(lobby.id)) return kSteamLanBodyBad;
    if (!SteamWire_ReadLobbyBody(&r, &lobby)) return r.Ok() ? kSteamLanBodyBad : kSteamLanShort;
    // A sender may announce only lobbies it owns. Merge relies on this when it replaces a sender's
    // lobbies by owner.
    if (lobby.owner != a.user.id) return kSteamLanOwnerBad;
    for (uint8_t j = 0; j < i; ++j)
      if (a.lobbies[j].id == lobby.id) return kSteamLanBodyBad;
    // Rebuilds the creation time on the local clock. An age beyond the clock's own value gives 0
    // instead of wrapping.
    lobby.createdMs = nowMs > age ? nowMs - age : 0;
    lobby.heartbeatMs = nowMs;
  }
  // Leftover bytes are an error, so a datagram must match its counts exactly.
  if (!r.AtEnd()) return kSteamLanBodyBad;
  a.user.heartbeatMs = nowMs;
  *out = std::move(a);
  return kSteamLanOk;
}

bool SteamLanDirectory::Open(const sSteamLanSettings& settings, char* reason, size_t reasonSize) {
  // Reopening also empties the directory, since Close clears it. If a later step fails the object
  // stays closed.
  Close();
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    snprintf(reason, reasonSize, "no socket: %s", strerror(errno));
    return false;
  }
  const int one = 1;
  // Lets several programs on one machine bind the same group and port.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // Bound to the group: only datagrams sent to it arrive here.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(settings.group);
  addr.sin_port = htons(settings.port);
  ip_mreq join{};
  join.imr_multiaddr.s_addr = htonl(settings.group);
  join.imr_interface.s_addr = htonl(settings.address);
  in_addr out{};
  out.s_addr = htonl(settings.address);
  // Loopback lets other programs on this machine hear the announcements. Our own come back too,
  // and Merge answers those with kOwn.
  const unsigned char loop = 1;
  // A TTL of 1 keeps the datagrams from being routed beyond the local network.
  const unsigned char ttl = 1;
  const char* failed = nullptr;
  // The chain stops at the first failing step, so errno still belongs to the step named in failed.
  // With address 0 the outgoing interface is left to the system.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    failed = "bind";
  else if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join)) != 0)
    failed = "join the group";
  else if (settings.address != 0 && setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof(out)) != 0)
    failed = "choose the interface";
  else if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) != 0 ||
           setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0)
    failed = "set the multicast options";
  if (failed) {
    // The message is built before close, which could change errno.
    snprintf(reason, reasonSize, "cannot %s: %s", failed, strerror(errno));
    close(fd);
    return false;
  }
  fd_ = fd;
  settings_ = settings;
  return true;
}

void SteamLanDirectory::Close() {
  if (fd_ >= 0) close(fd_);
  // Makes a second Close harmless: the descriptor number may by then belong to something else.
  fd_ = -1;
  Clear();
}

void SteamLanDirectory::Clear() {
  users_.clear();
  lobbies_.clear();
}

bool SteamLanDirectory::Send(const uint8_t* data, size_t size) {
  return fd_ >= 0 && size <= kSteamLanMaxDatagram && SteamUdp_SendTo(fd_, settings_.group, settings_.port, data, size);
}

bool SteamLanDirectory::Receive(uint8_t* buffer, size_t capacity, size_t* size, uint32_t* fromAddress,
                                uint16_t* fromPort) {
  // False covers a closed directory, no waiting datagram and a receive error alike.
  return fd_ >= 0 && SteamUdp_Receive(fd_, buffer, capacity, size, fromAddress, fromPort) > 0;
}

// Works in two stages: every check on the sender and its lobbies comes first, so a refused
// datagram changes nothing, and then the sender's entries are replaced as a whole. With
// fromAddress 0 the result is kBad even if *error says the datagram was well formed.
SteamLanDirectory::eMerge SteamLanDirectory::Merge(const uint8_t* data, size_t size, uint32_t fromAddress,
                                                   uint64_t self, uint64_t nowMs, eSteamLanError* error) {
  sSteamLanAnnouncement a;
  const eSteamLanError e = SteamLan_Read(data, size, nowMs, &a);
  if (error) *error = e;
  if (e != kSteamLanOk || fromAddress == 0) return kBad;
  if (a.user.id == self) return kOwn;

  auto user = std::find_if(users_.begin(), users_.end(), [&](const sUser& u) { return u.record.id == a.user.id; });
  // An id stays tied to its address while the entry is fresh. Once it is stale, the same user may
  // return from a new address.
  if (user != users_.end() && user->address != fromAddress && Fresh(user->heardMs, nowMs)) return kSpoofed;
  // A lobby heard from someone else is taken over only by one of its members.
  for (const sSteamLobbyRecord& l : a.lobbies) {
    for (const sLobby& known : lobbies_) {
      if (known.record.id != l.id || known.record.owner == a.user.id || !Fresh(known.heardMs, nowMs)) continue;
      // Ownership can pass to another member, so the new owner must be in the member list last
      // heard from the old one.
      if (std::find(known.record.members.begin(), known.record.members.end(), a.user.id) ==
          known.record.members.end())
        return kSpoofed;
    }
  }

  if (user == users_.end()) {
    if (users_.size() >= kMaxUsers) {
      // The one heard longest ago goes (stale ones first, as they are the
      // oldest), never one we keep; with none to spare the newcomer waits.
      auto victim = users_.end();
      for (auto u = users_.begin(); u != users_.end(); ++u) {
        if (std::find(kept_.begin(), kept_.end(), u->record.id) != kept_.end()) continue;
        if (victim == users_.end() || u->heardMs < victim->heardMs) victim = u;
      }
      // Reports kMerged although nothing was stored, neither the user nor its lobbies. A later
      // announcement can get in once a place is free.
      if (victim == users_.end()) return kMerged;
      users_.erase(victim);
    }
    user = users_.emplace(users_.end());
  }
  // a.user is moved from here, so code below must take the id from user->record.
  user->record = std::move(a.user);
  user->address = fromAddress;
  user->heardMs = nowMs;

  // The sender's lobbies are exactly the ones it announces now.
  const uint64_t sender = user->record.id;
  // Removes the sender's old lobbies, and any entry whose id it now announces under a new owner.
  // If it announced A and B before and only B now, both go and B is added again below.
  lobbies_.erase(std::remove_if(lobbies_.begin(), lobbies_.end(),
                                [&](const sLobby& l) {
                                  if (l.record.owner == sender) return true;
                                  for (const sSteamLobbyRecord& n : a.lobbies)
                                    if (n.id == l.record.id) return true;
                                  return false;
                                }),
                 lobbies_.end());
  for (sSteamLobbyRecord& l : a.lobbies) {
    // At the cap the lobby heard longest ago makes room. Unlike with users, kept_ gives no
    // protection here.
    if (lobbies_.size() >= kMaxLobbies)
      lobbies_.erase(std::min_element(lobbies_.begin(), lobbies_.end(),
                                      [](const sLobby& x, const sLobby& y) { return x.heardMs < y.heardMs; }));
    sLobby& kept = lobbies_.emplace_back();
    kept.record = std::move(l);
    kept.heardMs = nowMs;
  }
  return kMerged;
}

// A stale entry counts as not found. Either output may be null, and neither is written when the
// result is false.
bool SteamLanDirectory::FindUser(uint64_t id, uint64_t nowMs, sSteamUserRecord* out, uint32_t* address) const {
  for (const sUser& u : users_) {
    if (u.record.id != id || !Fresh(u.heardMs, nowMs)) continue;
    if (out) *out = u.record;
    if (address) *address = u.address;
    return true;
  }
  return false;
}

bool SteamLanDirectory::FindLobby(uint64_t id, uint64_t nowMs, sSteamLobbyRecord* out) const {
  for (const sLobby& l : lobbies_) {
    if (l.record.id != id || !Fresh(l.heardMs, nowMs)) continue;
    if (out) *out = l.record;
    return true;
  }
  return false;
}

void SteamLanDirectory::ListLobbies(uint64_t nowMs, std::vector<sSteamLobbyRecord>* out) const {
  // The list is replaced, not extended, so it ends up empty when no lobby is fresh.
  out->clear();
  for (const sLobby& l : lobbies_)
    if (Fresh(l.heardMs, nowMs)) out->push_back(l.record);
}
