/*
 * Carries messages over packets. Net_SendMessage compresses a message, cuts it into numbered
 * fragments and hands each to the sink; at the other end NetworkChannel::InputPacket gathers
 * fragments in messageBuffer until it returns INPUT_COMPLETE, and DecompressMessage then yields
 * the message and readies the channel for the next. A channel gathers one message at a time, so a
 * newer sequence displaces an unfinished older one, and nothing here sends a lost fragment again.
 * Sender 0 is the loop-back game, whose faults skip the log's rate limit and can raise a box.
 */
#include "core/networkprotocol/networkprotocol.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/os.h"
#include "core/ratelimit.h"
#include "core/utils_compress.h"
#include "core/networkprotocol/bitpacker.h"

IPeerTransport* g_PeerTransport = nullptr;

// ---------------------------------------------------------------------------
// Clock and rate limit of remote faults

namespace {
// Null means the system clock; Net_SetClock puts another microsecond source in its place.
uint64_t (*g_NetClock)() = nullptr;

// Enough for 4 peers times every kind, plus a few strangers; the oldest entry goes first.
LogRateLimiter<64, uint32_t> g_FaultLog;
}  // namespace

// The count wraps to 0 after about 49.7 days, so times should be compared by their unsigned
// difference, not by which is larger.
uint32_t Net_GetTimeMs() {
  const uint64_t us = g_NetClock ? g_NetClock() : OS_GetTimeMicroseconds();
  return static_cast<uint32_t>(us / 1000u);
}

void Net_SetClock(uint64_t (*clockMicroseconds)()) { g_NetClock = clockMicroseconds; }

bool Net_ShouldLogPeerFault(uint64_t peer, eNetPeerFault kind) {
  if (peer == 0) return true;
  return g_FaultLog.Allow(peer, uint32_t(kind), Net_GetTimeMs(), 1000u);
}

// ---------------------------------------------------------------------------

void BitArray::Alloc(int32_t wordCount) {
  // Freeing first lets Alloc be called again on a used array; a count of 0 or less then leaves it
  // empty. The new words start zeroed.
  Free();
  if (wordCount <= 0) return;
  words = new uint32_t[size_t(wordCount)]();
  numWords = wordCount;
}

void BitArray::Free() {
  if (!words) return;
  delete[] words;
  words = nullptr;
  numWords = 0;
}

void BitArray::ClearAll() {
  if (words) memset(words, 0, sizeof(uint32_t) * size_t(numWords));
}

// Compares around the 16-bit wrap: the newer one is less than half the number space ahead. 2 is
// newer than 65535, since 65535 - 2 = 65533 is above 32768. Equal numbers are not newer either
// way, and at a distance of exactly 32768 the larger one wins, so two different numbers never both
// count as newer.
bool Net_IsSequenceNewer(uint16_t a, uint16_t b) {
  return (a > b && a - b <= 32768) || (a < b && b - a > 32768);
}

// ---------------------------------------------------------------------------

namespace {
// A broken packet from the loop-back game is our own bug: log it and raise the
// box. A remote peer's is logged at most once a second per kind and dropped;
// the box would block the game thread for every packet it sends.
void ReportFault(uint64_t sender, eNetPeerFault kind, bool errorBox, unsigned line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

void ReportFault(uint64_t sender, eNetPeerFault kind, bool errorBox, unsigned line, const char* format, ...) {
  if (!Net_ShouldLogPeerFault(sender, kind)) return;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // The finished text goes through "%s", so a percent sign in it is not taken for a new format.
  g_Logger.Printf("%s", text);
  if (errorBox && sender == 0) OS_ErrorBox(text, __FILE__, line);
}
}  // namespace

NetworkChannel::NetworkChannel() {
  // 9 words hold 288 bits, enough for the 256 values an 8-bit fragment index can take.
  fragmentMask.Alloc(9);
  Reset();
  incomingSequenceSet = false;
}

NetworkChannel::~NetworkChannel() { fragmentMask.Free(); }

// Drops the message being gathered. outgoingSequence is left alone, since sending does not depend
// on what is received, and the old bytes in messageBuffer stay but no longer count.
void NetworkChannel::Reset() {
  state = STATE_IDLE;
  incomingSequence = 0;
  incomingSequenceSet = false;
  fragmentCount = 0;
  fragmentsMissing = 0;
  receivedBytes = 0;
  fragmentMask.ClearAll();
}

uint16_t NetworkChannel::TakeOutgoingSequence() { return outgoingSequence++; }

// Checks one packet and files its payload by fragment index, so fragments of a message may arrive
// in any order. A null packet or negative size is treated as empty and ends as INPUT_INVALID.
int32_t NetworkChannel::InputPacket(const void* packet, int32_t size, uint64_t sender) {
  if (!packet || size < 0) size = 0;
  BitPacker in;
  in.Init(const_cast<void*>(packet), size);
  in.quiet = true;

  // Refusals below leave the channel as it was: nothing is stored before the last check.
  if (size >= 2) {
    const int32_t version = int32_t(in.ReadBits(14));
    if (version != kNetGameVersion) {
      ReportFault(sender, NETFAULT_VERSION, true, __LINE__,
                  "[Warning] NetworkChannel::InputPacket() mismatched game version, receive %d != current %d\n",
                  version, kNetGameVersion);
      return INPUT_WRONG_VERSION;
    }
  }
  const int32_t payload = size - kNetPacketHeaderSize;
  if (payload <= 0 || payload > kNetMaxFragmentPayload) {
    ReportFault(sender, NETFAULT_FRAGMENT, true, __LINE__, "[Error] NetworkChannel::Receive() invalid fragment size, %d\n",
                payload);
    return INPUT_INVALID;
  }
  const uint16_t sequence = uint16_t(in.ReadBits(16));
  const uint32_t count = in.ReadBits(8);
  const uint32_t index = in.ReadBits(8);
  // The header has 14 + 16 + 8 + 8 = 46 bits, so this skips the last 2 bits of the sixth byte.
  in.ReadBytes(nullptr, 0);  // align to the payload
  if (count == 0 || count > uint32_t(kNetMaxFragments)) {
    ReportFault(sender, NETFAULT_FRAGMENT, true, __LINE__,
                "[Error] NetworkChannel::Receive() invalid number of fragments, %u\n", count);
    return INPUT_INVALID;
  }
  if (index >= count) {
    ReportFault(sender, NETFAULT_FRAGMENT, true, __LINE__,
                "[Error] NetworkChannel::Receive() invalid fragment index %u of %u fragments\n", index, count);
    return INPUT_INVALID;
  }
  // Every fragment but the last is full, and none may reach past the message buffer.
  const int32_t offset = int32_t(index) * kNetMaxFragmentPayload;
  if ((index + 1 < count && payload != kNetMaxFragmentPayload) || offset + payload > kNetMaxMessageSize) {
    ReportFault(sender, NETFAULT_FRAGMENT, true, __LINE__,
                "[Error] NetworkChannel::Receive() invalid fragment size, %d\n", payload);
    return INPUT_INVALID;
  }

  // An idle or completed channel starts afresh with whatever sequence comes. A completed message
  // must therefore be taken with DecompressMessage before the next packet is put in, or it is
  // lost.
  bool restart = state != STATE_REASSEMBLING;
  if (state == STATE_REASSEMBLING) {
    if (Net_IsSequenceNewer(sequence, incomingSequence)) {
      if (Net_ShouldLogPeerFault(sender, NETFAULT_RESTART))
        g_Logger.Printf(
            "[Debug] NetworkChannel::Receive() restarting reassemble (%u/%u), sequence %hu numFragments %u\n",
            unsigned(fragmentCount - fragmentsMissing), unsigned(fragmentCount), sequence, count);
      restart = true;
    } else if (Net_IsSequenceNewer(incomingSequence, sequence)) {
      if (Net_ShouldLogPeerFault(sender, NETFAULT_DUPLICATE))
        g_Logger.Printf("[Debug] NetworkChannel::Receive() duplicate fragment, index %u sequence %hu\n", index,
                        sequence);
      return INPUT_DUPLICATE;
    } else if (count != fragmentCount) {
      ReportFault(sender, NETFAULT_INCONSISTENT, true, __LINE__,
                  "[Warning] NetworkChannel::Receive() fragment inconsistent, index %u sequence %hu numFragments %u\n",
                  index, sequence, count);
      return INPUT_INVALID;
    } else if (fragmentMask.Test(int32_t(index))) {
      if (Net_ShouldLogPeerFault(sender, NETFAULT_DUPLICATE))
        g_Logger.Printf("[Debug] NetworkChannel::Receive() duplicate fragment, index %u sequence %hu\n", index,
                        sequence);
      return INPUT_DUPLICATE;
    }
  }
  // Reset comes before the new values, as it clears the counters and the mask. A message of one
  // fragment passes through here too and completes in the same call.
  if (restart) {
    Reset();
    incomingSequence = sequence;
    incomingSequenceSet = true;
    fragmentCount = uint8_t(count);
    fragmentsMissing = uint8_t(count);
    state = STATE_REASSEMBLING;
  }

  fragmentMask.Set(int32_t(index));
  in.ReadBytes(messageBuffer + offset, payload);
  // Once all fragments are in, this sum is the compressed length, because each one but the last
  // fills its slot and no gaps remain.
  receivedBytes += payload;
  if (--fragmentsMissing == 0) {
    state = STATE_COMPLETE;
    return INPUT_COMPLETE;
  }
  return INPUT_STORED;
}

bool NetworkChannel::DecompressMessage(void* destination, int32_t* length, uint64_t sender) {
  // *length is the destination's capacity on entry and the message's size on success; on failure
  // it is unchanged.
  if (!destination || !length || *length < kNetMaxMessageSize || state != STATE_COMPLETE) return false;
  // Inflation never writes more than a whole message, whatever the destination's size.
  const int32_t n =
      Utils::DecompressBuffer(messageBuffer, receivedBytes, destination, kNetMaxMessageSize, sender != 0);
  if (n < 0) {
    if (sender != 0 && Net_ShouldLogPeerFault(sender, NETFAULT_INFLATE))
      g_Logger.Printf("[Error] %s() failed! output buffer probably not large enough (%d)\n",
                      "Utils::DecompressBuffer", kNetMaxMessageSize);
    // The channel stays complete after a failed inflation; the next accepted packet starts it
    // over.
    return false;
  }
  *length = n;
  Reset();
  return true;
}

// ---------------------------------------------------------------------------

int32_t Net_SendMessage(NetworkChannel* channel, uint64_t destination, const void* message, int32_t size,
                        NetPacketSink sink, void* user) {
  // Returns the sum of what the sink returned for each fragment, or -1 when nothing was sent
  // because an argument was unfit or compression failed.
  if (!channel || !message || !sink || size <= 0 || size > kNetMaxMessageSize) return -1;
  // The server often sends several clients the same update in one step: each
  // distinct message is compressed once (the compressor gives the same bytes
  // for the same input). Game thread only, like the compressor itself.
  static uint8_t s_LastMessage[kNetMaxMessageSize];
  static int32_t s_LastSize = 0;
  static uint8_t s_Compressed[kNetMaxMessageSize];
  static int32_t s_CompressedSize = 0;
  if (size != s_LastSize || std::memcmp(message, s_LastMessage, size_t(size)) != 0) {
    // Clearing the size first marks the kept copy as invalid while s_Compressed is overwritten. If
    // compression fails, no later message matches it, since size is above 0 here.
    s_LastSize = 0;
    s_CompressedSize = Utils::CompressBuffer(message, size, s_Compressed, kNetMaxMessageSize);
    if (s_CompressedSize <= 0) return -1;
    std::memcpy(s_LastMessage, message, size_t(size));
    s_LastSize = size;
  }
  const int32_t compressedSize = s_CompressedSize;
  // Taken only after compression has succeeded, so a failed message uses up no number. The
  // compressed bytes are shared between clients, but each channel counts its own sequence.
  const uint16_t sequence = channel->TakeOutgoingSequence();

  // Rounds up: one byte more than a full payload makes 2 fragments, while an exact multiple gets
  // no empty last one.
  const int32_t count = (compressedSize + kNetMaxFragmentPayload - 1) / kNetMaxFragmentPayload;
  if (count > 1)
    g_Logger.Printf("[Warning] large packet: %.1fKB in %d splits\n", double(compressedSize) / 1024.0, count);

  int32_t sent = 0;
  for (int32_t index = 0; index < count; ++index) {
    const int32_t offset = index * kNetMaxFragmentPayload;
    int32_t chunk = compressedSize - offset;
    if (chunk > kNetMaxFragmentPayload) chunk = kNetMaxFragmentPayload;
    uint8_t packet[kNetMaxPacketSize];
    BitPacker out;
    out.Init(packet, kNetMaxPacketSize);
    out.WriteBits(kNetGameVersion, 14);
    out.WriteBits(sequence, 16);
    out.WriteBits(count, 8);
    out.WriteBits(index, 8);
    out.WriteBytes(s_Compressed + offset, chunk);
    // The receiver finds the payload's size by subtracting the header from the packet's, so the
    // exact length must go out, not the whole buffer.
    sent += sink(user, destination, packet, out.BytesUsed());
  }
  return sent;
}
