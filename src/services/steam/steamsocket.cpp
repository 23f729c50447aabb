/*
 * Encodes and decodes the peer layer's datagrams and moves them through a non-blocking IPv4 UDP
 * socket. The byte writer and reader each keep a failure flag that stays set, so a caller can run
 * through a series of fields and test Ok() once at the end. The body readers check what arrives,
 * while the writers put out the record as it is given. SteamSocket owns the descriptor and counts
 * traffic around the two free SteamUdp functions; until Open succeeds, its sends and receives
 * fail.
 */
#include "services/steam/steamsocket.h"

#include "services/steam/steamtypes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

// The room test subtracts because size_ never exceeds cap_, so it cannot wrap, whereas size_ +
// size could. With cap_ 24 and size_ 20 a U64 is refused whole and size_ stays 20. Later writes
// fail too, even ones that would fit, so no field can go missing from the middle of a datagram.
void SteamByteWriter::Bytes(const void* data, size_t size) {
  if (!ok_ || size > cap_ - size_) {
    ok_ = false;
    return;
  }
  if (size) memcpy(buf_ + size_, data, size);
  size_ += size;
}

void SteamByteWriter::U16(uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  Bytes(b, 2);
}

void SteamByteWriter::U32(uint32_t v) {
  uint8_t b[4];
  // Lowest byte first whatever the host's byte order: 0x50324D42 goes out as 42 4D 32 50.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  Bytes(b, 4);
}

void SteamByteWriter::U64(uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  Bytes(b, 8);
}

// Hands out a pointer into the caller's buffer, not a copy, so it is good only while that buffer
// lives unchanged. A failed read leaves pos_ where it was and makes the later ones fail as well.
bool SteamByteReader::Bytes(size_t n, const uint8_t** out) {
  if (!ok_ || n > size_ - pos_) {
    ok_ = false;
    *out = nullptr;
    return false;
  }
  *out = data_ + pos_;
  pos_ += n;
  return true;
}

uint8_t SteamByteReader::U8() {
  const uint8_t* p;
  return Bytes(1, &p) ? p[0] : 0;
}

uint16_t SteamByteReader::U16() {
  const uint8_t* p;
  if (!Bytes(2, &p)) return 0;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t SteamByteReader::U32() {
  const uint8_t* p;
  if (!Bytes(4, &p)) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint64_t SteamByteReader::U64() {
  const uint8_t* p;
  if (!Bytes(8, &p)) return 0;
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Writes 4 + 4 * 1 + 2 * 8 = 24 bytes. This must stay equal to kSteamWireHeaderSize, because
// SteamWire_ReadHeader tests that length once and then reads the fields without asking Ok().
void SteamWire_WriteHeader(SteamByteWriter* w, const sSteamDatagramHeader& h) {
  w->U32(kSteamWireMagic);
  w->U8(kSteamWireVersion);
  w->U8(h.kind);
  w->U8(h.channel);
  w->U8(0);
  w->U64(h.sender);
  w->U64(h.lobby);
}

eSteamWireError SteamWire_ReadHeader(SteamByteReader* r, sSteamDatagramHeader* h) {
  if (r->Remaining() < kSteamWireHeaderSize) return kSteamWireShort;
  if (r->U32() != kSteamWireMagic) return kSteamWireMagicBad;
  if (r->U8() != kSteamWireVersion) return kSteamWireVersionBad;
  h->kind = r->U8();
  h->channel = r->U8();
  // The reserved byte is ignored but must be consumed, or sender and lobby would be read one byte
  // early.
  r->U8();
  h->sender = r->U64();
  h->lobby = r->U64();
  if (h->kind < kSteamDgGame || h->kind >= kSteamDgKindEnd) return kSteamWireKindBad;
  return kSteamWireOk;
}

void SteamWire_WriteLobbyBody(SteamByteWriter* w, const sSteamLobbyRecord& lobby) {
  w->U64(lobby.owner);
  w->U8(static_cast<uint8_t>(lobby.type));
  w->U16(static_cast<uint16_t>(lobby.limit));
  w->U16(static_cast<uint16_t>(lobby.members.size()));
  for (uint64_t m : lobby.members) w->U64(m);
  w->U16(static_cast<uint16_t>(lobby.data.size()));
  SteamWire_WritePairs(w, lobby.data, lobby.data.size());
}

// Fields are stored before they are checked, so on false *lobby may be half overwritten; decode
// into a scratch record if the old one matters.
bool SteamWire_ReadLobbyBody(SteamByteReader* r, sSteamLobbyRecord* lobby) {
  lobby->owner = r->U64();
  lobby->type = r->U8();
  lobby->limit = r->U16();
  const uint16_t count = r->U16();
  // One Ok() test covers the four reads above, as a short body yields zeros and keeps the flag
  // cleared. Holding count to the limit also caps the loop below at 250 members.
  if (!r->Ok() || !SteamId_IsValidUser(lobby->owner) || lobby->type > kSteamLobbyPublic || lobby->limit < 1 ||
      lobby->limit > kSteamMaxLobbyMembers || count < 1 || count > lobby->limit)
    return false;
  lobby->members.clear();
  bool ownerSeen = false;
  for (uint16_t i = 0; i < count; ++i) {
    const uint64_t m = r->U64();
    if (!r->Ok() || !SteamId_IsValidUser(m)) return false;
    if (std::find(lobby->members.begin(), lobby->members.end(), m) != lobby->members.end()) return false;
    ownerSeen = ownerSeen || m == lobby->owner;
    lobby->members.push_back(m);
  }
  if (!ownerSeen) return false;
  const uint16_t pairs = r->U16();
  // Bytes after the last pair are not looked at here; AtEnd() tells a caller whether the body
  // fitted exactly.
  return r->Ok() && SteamWire_ReadPairs(r, pairs, &lobby->data);
}

// The number of pairs is not written here, so the caller has to send it ahead, as
// SteamWire_WriteLobbyBody does.
void SteamWire_WritePairs(SteamByteWriter* w, const std::vector<sSteamKeyValue>& pairs, size_t count) {
  for (size_t i = 0; i < count && i < pairs.size(); ++i) {
    w->U16(static_cast<uint16_t>(pairs[i].key.size()));
    w->Bytes(pairs[i].key.data(), pairs[i].key.size());
    w->U16(static_cast<uint16_t>(pairs[i].value.size()));
    w->Bytes(pairs[i].value.data(), pairs[i].value.size());
  }
}

bool SteamWire_ReadPairs(SteamByteReader* r, uint32_t count, std::vector<sSteamKeyValue>* out) {
  out->clear();
  if (count > kSteamMaxDataPairs) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t klen = r->U16();
    const uint8_t* k = nullptr;
    if (!r->Ok() || klen < 1 || klen > kSteamMaxKeyBytes || !r->Bytes(klen, &k)) return false;
    const uint16_t vlen = r->U16();
    const uint8_t* v = nullptr;
    if (!r->Ok() || vlen > kSteamMaxValueBytes || !r->Bytes(vlen, &v)) return false;
    sSteamKeyValue kv{std::string(reinterpret_cast<const char*>(k), klen),
                      std::string(reinterpret_cast<const char*>(v), vlen)};
    if (!SteamData_IsValidKey(kv.key) || !SteamData_IsValidValue(kv.value)) return false;
    if (SteamData_Find(*out, kv.key.c_str())) return false;
    out->push_back(std::move(kv));
  }
  return true;
}

// fd_ is taken over only after bind and getsockname have both worked, so a failure leaves the
// object closed with port 0. The traffic counters run on across a reopening.
bool SteamSocket::Open(uint32_t address) {
  Close();
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(address);
  addr.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return false;
  }
  socklen_t len = sizeof(addr);
  // Binding to port 0 lets the kernel choose; this reads its choice back for Port().
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return false;
  }
  // Room for a burst of full packets from three peers; best effort.
  const int bufferBytes = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
  fd_ = fd;
  port_ = ntohs(addr.sin_port);
  address_ = address;
  return true;
}

void SteamSocket::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  port_ = 0;
  address_ = 0;
}

bool SteamSocket::SendTo(uint32_t address, uint16_t port, const void* data, size_t size) {
  if (fd_ < 0 || !SteamUdp_SendTo(fd_, address, port, data, size)) return false;
  traffic_.sentDatagrams += 1;
  traffic_.sentBytes += size;
  return true;
}

bool SteamUdp_SendTo(int fd, uint32_t address, uint16_t port, const void* data, size_t size) {
  // Address 0 means every interface when binding, but it names no destination.
  if (port == 0 || address == 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(address);
  addr.sin_port = htons(port);
  for (;;) {
    const ssize_t n = sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(size);
  }
}

SteamSocket::eReceive SteamSocket::Receive(void* buffer, size_t capacity, size_t* size, uint32_t* fromAddress,
                                           uint16_t* fromPort) {
  if (fd_ < 0) return kError;
  for (;;) {
    const int r = SteamUdp_Receive(fd_, buffer, capacity, size, fromAddress, fromPort);
    if (r > 0) {
      traffic_.receivedDatagrams += 1;
      traffic_.receivedBytes += *size;
      return kData;
    }
    if (r == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return kNone;
    // Errors queued for an unreachable port are not ours to act on.
    if (errno == ECONNREFUSED) continue;
    return kError;
  }
}

int SteamUdp_Receive(int fd, void* buffer, size_t capacity, size_t* size, uint32_t* fromAddress,
                     uint16_t* fromPort) {
  for (;;) {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    const ssize_t n = recvfrom(fd, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&addr), &len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    *size = static_cast<size_t>(n);  // above capacity when truncated (MSG_TRUNC)
    // A sender that is not IPv4 is shown as address 0 and port 0, which SteamUdp_SendTo refuses as
    // a destination.
    const bool inet = len >= sizeof(addr) && addr.sin_family == AF_INET;
    *fromPort = inet ? ntohs(addr.sin_port) : 0;
    *fromAddress = inet ? ntohl(addr.sin_addr.s_addr) : 0;
    return 1;
  }
}

void SteamAddress_Format(uint32_t address, char* out, size_t capacity) {
  snprintf(out, capacity, "%u.%u.%u.%u", address >> 24, (address >> 16) & 255u, (address >> 8) & 255u,
           address & 255u);
}
