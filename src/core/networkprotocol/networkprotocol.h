#pragma once
// Packets and fragments: a message of at most 16,384 bytes is compressed with
// raw DEFLATE and cut into packets of at most 1,200 bytes (a 6-byte header and
// up to 1,194 payload bytes); a NetworkChannel reassembles one message at a time.
#include <cstdint>

constexpr int32_t kNetGameVersion = 1;
constexpr int32_t kNetMaxMessageSize = 16384;
constexpr int32_t kNetMaxPacketSize = 1200;
constexpr int32_t kNetPacketHeaderSize = 6;
constexpr int32_t kNetMaxFragmentPayload = kNetMaxPacketSize - kNetPacketHeaderSize;  // 1194
constexpr int32_t kNetMaxFragments = 14;  // ceiling(16384 / 1194)

// A fixed set of bits in 32-bit words.
struct BitArray {
  uint32_t* words = nullptr;
  int32_t numWords = 0;

  void Alloc(int32_t wordCount);
  void Free();
  void ClearAll();
  void Set(int32_t bit) { words[bit >> 5] |= 1u << (bit & 31); }
  bool Test(int32_t bit) const { return (words[bit >> 5] >> (bit & 31)) & 1u; }
};

// True when a is newer than b among 16-bit sequences; exactly 32,768 apart, the larger is newer.
bool Net_IsSequenceNewer(uint16_t a, uint16_t b);

// The peer-to-peer transport as the packet layer needs it (the Steam transport
// provides it). Packets are at most 1,200 bytes.
class IPeerTransport {
 public:
  virtual ~IPeerTransport() = default;
  // True when the packet was handed over.
  virtual bool SendPacket(uint64_t destination, const void* data, int32_t size) = 0;
  // True when a packet of non-zero size was read (larger ones are truncated to capacity).
  virtual bool ReadPacket(void* buffer, int32_t capacity, int32_t* size, uint64_t* sender) = 0;
  // True when the transport knows the peer's game is gone (it left our lobby
  // or its process ended): nothing will come from it any more.
  virtual bool IsPeerGone(uint64_t peer) {
    (void)peer;
    return false;
  }
};

// Null while no peer transport is running: remote sends count 0 bytes, nothing is read.
extern IPeerTransport* g_PeerTransport;

// Kinds of malformed remote input, each logged at most once a second per peer.
enum eNetPeerFault : int32_t {
  NETFAULT_VERSION = 0,
  NETFAULT_FRAGMENT,
  NETFAULT_INCONSISTENT,
  NETFAULT_DUPLICATE,
  NETFAULT_RESTART,
  NETFAULT_INFLATE,
  NETFAULT_MESSAGE,
  NETFAULT_COUNT
};

// True when a line of this kind may be logged for this peer now (at most one a
// second). Peer 0 is the loop-back game: always true.
bool Net_ShouldLogPeerFault(uint64_t peer, eNetPeerFault kind);

// Milliseconds of the clock the network layer reads (the engine clock unless a
// test installs its own with Net_SetClock; null restores the engine clock).
uint32_t Net_GetTimeMs();
void Net_SetClock(uint64_t (*clockMicroseconds)());

// One peer's incoming reassembly and outgoing message sequence.
class NetworkChannel {
 public:
  enum eState : int32_t { STATE_IDLE = 0, STATE_REASSEMBLING = 1, STATE_COMPLETE = 2 };
  enum eInputResult : int32_t {
    INPUT_COMPLETE = 1,
    INPUT_STORED = 0,
    INPUT_INVALID = -1,
    INPUT_WRONG_VERSION = -2,
    INPUT_DUPLICATE = -3,
  };

  NetworkChannel();
  ~NetworkChannel();
  NetworkChannel(const NetworkChannel&) = delete;
  NetworkChannel& operator=(const NetworkChannel&) = delete;

  void Reset();

  // One received packet. `sender` 0 is the loop-back game, whose broken packets
  // are our own bug and raise the error box; a remote peer's are logged
  // (rate-limited) and dropped. A refused packet leaves the channel unchanged.
  int32_t InputPacket(const void* packet, int32_t size, uint64_t sender = 0);

  // Inflates the complete message into a destination of at least 16,384 bytes;
  // on success *length becomes the inflated size and the channel goes idle.
  bool DecompressMessage(void* destination, int32_t* length, uint64_t sender = 0);

  // The sequence of the next message sent through this channel; advances by one per message.
  uint16_t TakeOutgoingSequence();

  uint16_t outgoingSequence = 0;
  bool outgoingSequenceSet = true;
  int32_t state = STATE_IDLE;
  uint16_t incomingSequence = 0;
  bool incomingSequenceSet = false;
  uint8_t fragmentCount = 0;
  uint8_t fragmentsMissing = 0;
  uint8_t messageBuffer[kNetMaxMessageSize];
  int32_t receivedBytes = 0;
  BitArray fragmentMask;
};

// Where Net_SendMessage hands each packet: returns the bytes counted as sent (0 when lost).
using NetPacketSink = int32_t (*)(void* user, uint64_t destination, const uint8_t* packet, int32_t size);

// Compresses one message (1 to 16,384 bytes), advances the channel's outgoing
// sequence and hands its packets to the sink in order. Returns the bytes
// handed over (headers included), or -1 when nothing was sent (size refused or
// compression failed; the sequence is then unchanged). The body of
// GameCommon::Net_SendPacket.
int32_t Net_SendMessage(NetworkChannel* channel, uint64_t destination, const void* message, int32_t size,
                        NetPacketSink sink, void* user);
