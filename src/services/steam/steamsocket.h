#pragma once
// The layer's datagrams: one non-blocking UDP socket (127.0.0.1, or the LAN
// while LAN play is on) and the byte-exact little-endian wire format.
//
// Header (24 bytes): magic "BM2P" (u32 0x50324D42), layer version (u8),
// kind (u8), channel (u8), reserved (u8, 0), sender id (u64), lobby id (u64).
// Bodies by kind:
//   game packet    payload bytes (1 to 1200)
//   join request   u32 request number
//   join answer    u32 request number, u32 response, [lobby body when success]
//   member update  u64 changed user, u32 change bits, lobby body
//   leave, heartbeat, invite, let go   nothing
//   data update    lobby body
// Lobby body: u64 owner, u8 type, u16 limit, u16 member count, members (u64
// each, join order), u16 pair count, pairs (u16 key length, key, u16 value
// length, value).
#include "services/steam/steamrendezvous.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kSteamWireMagic = 0x50324D42u;
constexpr uint8_t kSteamWireVersion = 1;
constexpr size_t kSteamWireHeaderSize = 24;
constexpr size_t kSteamWireMaxDatagram = 65507;

enum eSteamDatagramKind : uint8_t {
  kSteamDgGame = 1,
  kSteamDgJoinRequest = 2,
  kSteamDgJoinAnswer = 3,
  kSteamDgMemberUpdate = 4,
  kSteamDgLeave = 5,
  kSteamDgHeartbeat = 6,
  kSteamDgDataUpdate = 7,
  kSteamDgInvite = 8,
  // From an owner to a member it let go (silent, or its game judged ended)
  // that still speaks: "you are no longer counted", never "I left".
  kSteamDgLetGo = 9,
  kSteamDgKindEnd = 10,
};

struct sSteamDatagramHeader {
  uint8_t kind = 0;
  uint8_t channel = 0;
  uint64_t sender = 0;
  uint64_t lobby = 0;
};

enum eSteamWireError {
  kSteamWireOk = 0,
  kSteamWireShort,
  kSteamWireMagicBad,
  kSteamWireVersionBad,
  kSteamWireKindBad,
  kSteamWireBodyBad,
};

// Bounded little-endian writer; Ok() turns false once anything did not fit.
class SteamByteWriter {
 public:
  SteamByteWriter(uint8_t* buffer, size_t capacity) : buf_(buffer), cap_(capacity) {}
  void U8(uint8_t v) { Bytes(&v, 1); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void U64(uint64_t v);
  void Bytes(const void* data, size_t size);
  bool Ok() const { return ok_; }
  size_t Size() const { return size_; }

 private:
  uint8_t* buf_;
  size_t cap_;
  size_t size_ = 0;
  bool ok_ = true;
};

// Bounded little-endian reader; reads past the end give 0 and clear Ok().
class SteamByteReader {
 public:
  SteamByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  uint64_t U64();
  bool Bytes(size_t n, const uint8_t** out);
  bool Ok() const { return ok_; }
  size_t Remaining() const { return size_ - pos_; }
  bool AtEnd() const { return ok_ && pos_ == size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

void SteamWire_WriteHeader(SteamByteWriter* w, const sSteamDatagramHeader& h);
eSteamWireError SteamWire_ReadHeader(SteamByteReader* r, sSteamDatagramHeader* h);
// Lobby body of a record (owner, type, limit, members, data).
void SteamWire_WriteLobbyBody(SteamByteWriter* w, const sSteamLobbyRecord& lobby);
// Reads and checks a body: valid distinct members within the limit, the owner
// among them, bounded data. Fills owner, type, limit, members and data.
bool SteamWire_ReadLobbyBody(SteamByteReader* r, sSteamLobbyRecord* lobby);
// `count` key/value pairs (u16 key length, key, u16 value length, value):
// keys and values within the data limits, no key twice.
void SteamWire_WritePairs(SteamByteWriter* w, const std::vector<sSteamKeyValue>& pairs, size_t count);
bool SteamWire_ReadPairs(SteamByteReader* r, uint32_t count, std::vector<sSteamKeyValue>* out);

class SteamSocket {
 public:
  enum eReceive { kNone, kData, kError };
  // UDP payloads (our header included) this socket sent and received.
  struct sTraffic {
    uint64_t sentDatagrams = 0;
    uint64_t sentBytes = 0;
    uint64_t receivedDatagrams = 0;
    uint64_t receivedBytes = 0;
  };

  SteamSocket() = default;
  ~SteamSocket() { Close(); }
  SteamSocket(const SteamSocket&) = delete;
  SteamSocket& operator=(const SteamSocket&) = delete;

  static constexpr uint32_t kLoopback = 0x7F000001u;  // 127.0.0.1, host order

  // Binds `address` (host order; 0 is every IPv4 interface) on an ephemeral port.
  bool Open(uint32_t address = kLoopback);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  uint16_t Port() const { return port_; }
  uint32_t Address() const { return address_; }
  bool SendTo(uint16_t port, const void* data, size_t size) { return SendTo(kLoopback, port, data, size); }
  bool SendTo(uint32_t address, uint16_t port, const void* data, size_t size);
  // fromAddress is the sender's IPv4 address in host order.
  eReceive Receive(void* buffer, size_t capacity, size_t* size, uint32_t* fromAddress, uint16_t* fromPort);
  const sTraffic& Traffic() const { return traffic_; }

 private:
  sTraffic traffic_;
  int fd_ = -1;
  uint16_t port_ = 0;
  uint32_t address_ = 0;
};

// sendto and recvfrom of an IPv4 UDP socket, host-order addresses, EINTR
// retried. Receive: 1 with a datagram (*size above capacity when cut), -1
// with errno set otherwise.
bool SteamUdp_SendTo(int fd, uint32_t address, uint16_t port, const void* data, size_t size);
int SteamUdp_Receive(int fd, void* buffer, size_t capacity, size_t* size, uint32_t* fromAddress, uint16_t* fromPort);

// "a.b.c.d" of a host-order address.
void SteamAddress_Format(uint32_t address, char* out, size_t capacity);
