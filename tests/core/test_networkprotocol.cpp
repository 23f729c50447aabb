/*
 * Checks the packet layer from both ends: messages are compressed, cut into packets, fed to a
 * NetworkChannel and inflated again, while return codes, log lines and channel fields are compared
 * on the way. Sent packets are gathered by a callback, and MakePacket builds headers by hand so
 * that bad field values can reach InputPacket too. On the receiving side DecompressMessage follows
 * the InputPacket call that returned 1. Tests that depend on time install a manual clock and take
 * it out again at their end.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/utils_compress.h"
#include "core/networkprotocol/bitpacker.h"
#include "core/networkprotocol/networkprotocol.h"
#include "net_test_support.h"

namespace {
using Packet = std::vector<uint8_t>;

// Send callback for Net_SendMessage: user points to the caller's vector of packets, and the bytes
// are copied so that they outlive the call. Returning the full size reports the packet as sent;
// the returned total is compared with the sum of the packet sizes.
int32_t CollectPacket(void* user, uint64_t, const uint8_t* packet, int32_t size) {
  static_cast<std::vector<Packet>*>(user)->emplace_back(packet, packet + size);
  return size;
}

// The generator's output is fixed by the C++ standard, so a seed gives the same bytes on each run.
// With one seed a longer result begins with the bytes of a shorter one; each byte is the low eight
// bits of one draw.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Text that compresses well but not to nothing.
std::vector<uint8_t> TextBytes(size_t n, uint32_t seed) {
  static const char* words[] = {"door ", "kick ", "trooper ", "go-code ", "alpha ", "breach ", "clear "};
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  while (v.size() < n) {
    // The modulus must match the number of entries in the table above.
    const char* w = words[rng() % 7];
    v.insert(v.end(), w, w + strlen(w));
  }
  // The loop stops at or past n, so the last word is usually cut to reach the exact size.
  v.resize(n);
  return v;
}

// A packet with any header fields and payload size.
Packet MakePacket(uint32_t version, uint32_t sequence, uint32_t count, uint32_t index, int32_t payload,
                  uint8_t fill = 0xAB) {
  // A negative payload counts as none, so there is always room for the 6 header bytes. The fill
  // covers the whole packet first; the header is then written over its start.
  Packet p(size_t(6 + (payload > 0 ? payload : 0)), fill);
  BitPacker bp;
  bp.Init(p.data(), int32_t(p.size()) < 6 ? 6 : int32_t(p.size()));
  // 14 + 16 + 8 + 8 = 46 bits, which need 6 bytes and leave 2 bits spare. The order and widths
  // must match what InputPacket reads.
  bp.WriteBits(int32_t(version), 14);
  bp.WriteBits(int32_t(sequence), 16);
  bp.WriteBits(int32_t(count), 8);
  bp.WriteBits(int32_t(index), 8);
  return p;
}

// Deep copy of a channel's receiving side, so that a later comparison shows whether a refused
// packet changed it. The outgoing sequence is not part of it; a receive field added to the channel
// has to be added here and in the comparison.
struct ChannelSnapshot {
  int32_t state, received;
  uint16_t sequence;
  uint8_t count, missing;
  uint32_t mask[9];
  std::vector<uint8_t> buffer;
  explicit ChannelSnapshot(const NetworkChannel& c)
      : state(c.state), received(c.receivedBytes), sequence(c.incomingSequence), count(c.fragmentCount),
        missing(c.fragmentsMissing), buffer(c.messageBuffer, c.messageBuffer + sizeof(c.messageBuffer)) {
    // Copies 9 words of 4 bytes, so the channel's mask must have at least that many allocated.
    memcpy(mask, c.fragmentMask.words, sizeof(mask));
  }
  bool operator==(const ChannelSnapshot& o) const {
    return state == o.state && received == o.received && sequence == o.sequence && count == o.count &&
           missing == o.missing && memcmp(mask, o.mask, sizeof(mask)) == 0 && buffer == o.buffer;
  }
};
}  // namespace

TEST(NetworkProtocol, SequenceComparisonWrapsAtHalfTheRange) {
  struct Case {
    uint16_t a, b;
    bool newer;
  };
  // The distance is taken modulo 65,536. 40000 and 7232 are exactly 32,768 apart, so the larger
  // wins; 40000 and 7231 are 32,769 apart, which is more than half the range, so 7231 counts as
  // the newer one after a wrap.
  const Case cases[] = {
      {1, 0, true},          {0, 1, false},     {0, 65535, true},      {65535, 0, false},
      {32768, 0, true},      {0, 32768, false},  // exactly 32,768 apart: the larger is newer
      {32767, 65535, false}, {65535, 32767, true}, {5, 5, false},      {40000, 7232, true}, {40000, 7231, false}, {7231, 40000, true},
  };
  for (const Case& c : cases) EXPECT_EQ(Net_IsSequenceNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(NetworkProtocol, MessagesRoundTripThroughPacketsAndTheChannel) {
  nettest::LogCapture log;
  // One pair of channels serves all the messages, so each message after the first also shows that
  // the receiver accepts the next sequence.
  NetworkChannel sender, receiver;
  // The sizes run from one byte to the 16,384-byte limit. The largest one is text because random
  // bytes of that size do not fit once compressed; 16,000 random bytes still do.
  const std::vector<std::vector<uint8_t>> messages = {TextBytes(1, 1), TextBytes(700, 2), RandomBytes(5000, 3),
                                                      TextBytes(16384, 4), RandomBytes(16000, 5)};
  for (size_t m = 0; m < messages.size(); ++m) {
    std::vector<Packet> packets;
    const int32_t sent = Net_SendMessage(&sender, 0, messages[m].data(), int32_t(messages[m].size()),
                                         CollectPacket, &packets);
    ASSERT_GT(sent, 0);
    int32_t total = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      total += int32_t(packets[i].size());
      EXPECT_LE(packets[i].size(), 1200u);
      const int32_t r = receiver.InputPacket(packets[i].data(), int32_t(packets[i].size()));
      // Fragments arrive in order here, so only the last one may report a complete message (1);
      // those before it report 0.
      EXPECT_EQ(r, i + 1 == packets.size() ? 1 : 0);
    }
    EXPECT_EQ(total, sent);
    EXPECT_EQ(sender.outgoingSequence, m + 1);
    std::vector<uint8_t> out(16384);
    // In and out: the capacity of the destination before the call, the size of the message after
    // it.
    int32_t length = int32_t(out.size());
    ASSERT_TRUE(receiver.DecompressMessage(out.data(), &length));
    ASSERT_EQ(size_t(length), messages[m].size());
    EXPECT_EQ(memcmp(out.data(), messages[m].data(), size_t(length)), 0);
    EXPECT_EQ(receiver.state, NetworkChannel::STATE_IDLE);
  }
  EXPECT_FALSE(log.Has("[Error]"));
}

TEST(NetworkProtocol, FragmentBoundaryAt1194CompressedBytes) {
  // Random bytes are stored: find the sizes that compress to exactly 1,194 and 1,195 bytes.
  std::vector<uint8_t> scratch(16384);
  for (const int32_t target : {1194, 1195}) {
    std::vector<uint8_t> message;
    // Compressed size depends on the stored-block overhead, so the input size is searched for
    // rather than assumed. The seed stays the same, so each candidate is the previous one with one
    // more byte.
    for (size_t n = 1150; n < 1200 && message.empty(); ++n) {
      auto candidate = RandomBytes(n, 77);
      if (Utils::CompressBuffer(candidate.data(), int32_t(n), scratch.data(), 16384) == target) message = candidate;
    }
    ASSERT_FALSE(message.empty()) << target;
    nettest::LogCapture log;
    NetworkChannel channel;
    std::vector<Packet> packets;
    const int32_t sent =
        Net_SendMessage(&channel, 0, message.data(), int32_t(message.size()), CollectPacket, &packets);
    // 1,194 is the payload of a full packet: 1,200 bytes less the 6 of the header. One byte more
    // spills into a second packet of 6 + 1 = 7 bytes, 1,207 in all.
    if (target == 1194) {
      ASSERT_EQ(packets.size(), 1u);
      EXPECT_EQ(packets[0].size(), 1200u);
      EXPECT_EQ(sent, 1200);
      EXPECT_FALSE(log.Has("large packet"));
    } else {
      ASSERT_EQ(packets.size(), 2u);
      EXPECT_EQ(packets[0].size(), 1200u);
      EXPECT_EQ(packets[1].size(), 7u);
      EXPECT_EQ(sent, 1207);
      EXPECT_TRUE(log.Has("[Warning] large packet: 1.2KB in 2 splits\n")) << log.Text();
    }
    // The header: version 1, sequence 0, count, index; payload from byte 6.
    BitPacker in;
    // The last packet is read, so its index is the count less one: 0 of 1 for the smaller target,
    // 1 of 2 for the larger.
    in.Init(packets.back().data(), int32_t(packets.back().size()));
    EXPECT_EQ(in.ReadBits(14), 1u);
    EXPECT_EQ(in.ReadBits(16), 0u);
    EXPECT_EQ(in.ReadBits(8), uint32_t(packets.size()));
    EXPECT_EQ(in.ReadBits(8), uint32_t(packets.size() - 1));
    // The two bits left over after the 46 of the header are sent as zero.
    EXPECT_EQ(in.ReadBits(2), 0u);
  }
}

TEST(NetworkProtocol, FragmentsCompleteInAnyOrderAndAfterResetStartAgain) {
  nettest::LogCapture log;
  NetworkChannel sender, receiver;
  const auto message = RandomBytes(2000, 9);
  std::vector<Packet> packets;
  Net_SendMessage(&sender, 0, message.data(), 2000, CollectPacket, &packets);
  ASSERT_EQ(packets.size(), 2u);
  // The last fragment comes first: it is stored at its own place and only marked, so the message
  // is still incomplete. Sent again it gives -3, and fragment 0 then completes the message.
  EXPECT_EQ(receiver.InputPacket(packets[1].data(), int32_t(packets[1].size())), 0);
  EXPECT_EQ(receiver.InputPacket(packets[1].data(), int32_t(packets[1].size())), -3);
  EXPECT_TRUE(log.Has("[Debug] NetworkChannel::Receive() duplicate fragment, index 1 sequence 0\n"));
  EXPECT_EQ(receiver.InputPacket(packets[0].data(), int32_t(packets[0].size())), 1);
  std::vector<uint8_t> out(20000);
  // One byte below the 16,384 a whole message may take. The capacity is checked against that limit
  // and not against the 2,000 bytes really held; the refusal leaves the message complete, so a
  // second try with more room succeeds.
  int32_t length = 16383;
  EXPECT_FALSE(receiver.DecompressMessage(out.data(), &length));  // destination too small, even for this
  EXPECT_EQ(receiver.state, NetworkChannel::STATE_COMPLETE);
  length = 20000;
  ASSERT_TRUE(receiver.DecompressMessage(out.data(), &length));
  EXPECT_EQ(length, 2000);
  EXPECT_EQ(memcmp(out.data(), message.data(), 2000), 0);
  // A repeated packet 0 after completion starts a new reassembly of the same sequence.
  EXPECT_EQ(receiver.InputPacket(packets[0].data(), int32_t(packets[0].size())), 0);
  EXPECT_EQ(receiver.state, NetworkChannel::STATE_REASSEMBLING);
  EXPECT_FALSE(receiver.DecompressMessage(out.data(), &length));  // not complete
}

TEST(NetworkProtocol, NewerSequencesRestartOlderOnesAreRefused) {
  nettest::LogCapture log;
  NetworkChannel channel;
  Packet first = MakePacket(1, 65535, 2, 0, 1194);
  ASSERT_EQ(channel.InputPacket(first.data(), int32_t(first.size())), 0);
  // 65535 - 32767 is exactly 32,768, where the smaller number counts as the older, so the packet
  // is refused with the same code and log line as a duplicate.
  Packet old = MakePacket(1, 32767, 2, 0, 1194);
  EXPECT_EQ(channel.InputPacket(old.data(), int32_t(old.size())), -3);
  EXPECT_TRUE(log.Has("[Debug] NetworkChannel::Receive() duplicate fragment, index 0 sequence 32767\n"));
  EXPECT_EQ(channel.incomingSequence, 65535);
  // Sequence 0 follows 65535 and drops the half-built message. The packet is the last of 3, so it
  // may be short; one stored leaves 2 missing, and the received bytes start again at 10.
  Packet wrapped = MakePacket(1, 0, 3, 2, 10);
  EXPECT_EQ(channel.InputPacket(wrapped.data(), int32_t(wrapped.size())), 0);
  EXPECT_TRUE(log.Has("[Debug] NetworkChannel::Receive() restarting reassemble (1/2), sequence 0 numFragments 3\n"))
      << log.Text();
  EXPECT_EQ(channel.incomingSequence, 0);
  EXPECT_EQ(channel.fragmentCount, 3);
  EXPECT_EQ(channel.fragmentsMissing, 2);
  EXPECT_EQ(channel.receivedBytes, 10);
}

TEST(NetworkProtocol, OutgoingSequenceAdvancesOnlyForCompressedMessages) {
  nettest::ErrorBoxRecorder boxes;
  nettest::LogCapture log;
  NetworkChannel channel;
  std::vector<Packet> packets;
  const auto small = TextBytes(100, 1);
  // Sizes 0 and 16,385 are refused before the compressor runs, so no error box appears and no
  // sequence number is used up.
  EXPECT_EQ(Net_SendMessage(&channel, 0, small.data(), 0, CollectPacket, &packets), -1);
  std::vector<uint8_t> tooBig(16385, 0);
  EXPECT_EQ(Net_SendMessage(&channel, 0, tooBig.data(), 16385, CollectPacket, &packets), -1);
  EXPECT_EQ(channel.outgoingSequence, 0);
  EXPECT_TRUE(boxes.boxes.empty());

  // A full-size message that does not compress: refused with the box of the compressor.
  const auto noise = RandomBytes(16384, 5);
  // Compression comes before the first packet is sent, so its failure leaves both the sequence and
  // the list of packets untouched.
  EXPECT_EQ(Net_SendMessage(&channel, 0, noise.data(), 16384, CollectPacket, &packets), -1);
  EXPECT_EQ(channel.outgoingSequence, 0);
  EXPECT_TRUE(packets.empty());
  EXPECT_TRUE(log.Has("[Error] Utils::CompressBuffer() failed! output buffer probably not large enough (16384)\n"));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].first.rfind("utils", 0), 0u) << boxes.boxes[0].first;

  // A sink that loses everything still advances the sequence.
  auto lose = [](void*, uint64_t, const uint8_t*, int32_t) -> int32_t { return 0; };
  EXPECT_EQ(Net_SendMessage(&channel, 0, small.data(), 100, lose, nullptr), 0);
  EXPECT_EQ(channel.outgoingSequence, 1);
  // The counter has 16 bits: after 65535 the next value is 0.
  channel.outgoingSequence = 65535;
  Net_SendMessage(&channel, 0, small.data(), 100, lose, nullptr);
  EXPECT_EQ(channel.outgoingSequence, 0);
}

TEST(NetworkProtocol, HostilePacketsAreRefusedWithoutTouchingTheChannel) {
  struct Case {
    const char* name;
    Packet packet;
    int32_t result;
    const char* line;
  };
  // Sizes are logged after the header is taken off: an empty packet gives 0 - 6 = -6. Fourteen
  // fragments are the most, since 13 x 1,194 = 15,522 is below 16,384; a full fragment 13 would
  // end at 16,716, past the buffer. Most rows use sequence 5, older than the 7 in progress, yet
  // expect -1 or -2 and not -3: the fields are checked before the sequence.
  std::vector<Case> cases = {
      {"empty", Packet(), -1, "[Error] NetworkChannel::Receive() invalid fragment size, -6\n"},
      {"one byte", Packet(1, 1), -1, "[Error] NetworkChannel::Receive() invalid fragment size, -5\n"},
      {"header only", MakePacket(1, 5, 1, 0, 0), -1, "[Error] NetworkChannel::Receive() invalid fragment size, 0\n"},
      {"wrong version", MakePacket(2, 5, 1, 0, 10), -2,
       "[Warning] NetworkChannel::InputPacket() mismatched game version, receive 2 != current 1\n"},
      {"payload too large", MakePacket(1, 5, 1, 0, 1195), -1,
       "[Error] NetworkChannel::Receive() invalid fragment size, 1195\n"},
      {"no fragments", MakePacket(1, 5, 0, 0, 10), -1,
       "[Error] NetworkChannel::Receive() invalid number of fragments, 0\n"},
      {"fifteen fragments", MakePacket(1, 5, 15, 14, 10), -1,
       "[Error] NetworkChannel::Receive() invalid number of fragments, 15\n"},
      {"index at count", MakePacket(1, 5, 3, 3, 10), -1,
       "[Error] NetworkChannel::Receive() invalid fragment index 3 of 3 fragments\n"},
      {"index far out", MakePacket(1, 5, 3, 255, 10), -1, "invalid fragment index 255 of 3"},
      {"full fragment 13 overruns", MakePacket(1, 5, 14, 13, 1194), -1,
       "[Error] NetworkChannel::Receive() invalid fragment size, 1194\n"},
      {"short middle fragment", MakePacket(1, 5, 3, 1, 1000), -1,
       "[Error] NetworkChannel::Receive() invalid fragment size, 1000\n"},
      {"inconsistent count", MakePacket(1, 7, 4, 1, 1194), -1,
       "[Warning] NetworkChannel::Receive() fragment inconsistent, index 1 sequence 7 numFragments 4\n"},
  };
  Net_SetClock(&nettest::ManualClock::Read);
  for (const uint64_t sender : {uint64_t(0), uint64_t(76561198000000001ull)}) {
    for (const Case& c : cases) {
      nettest::ManualClock::now += 2000000;  // past the once-a-second limit of remote lines
      nettest::ErrorBoxRecorder boxes;
      nettest::LogCapture log;
      NetworkChannel channel;
      // The channel is reassembling sequence 7 (3 fragments), one stored.
      Packet first = MakePacket(1, 7, 3, 0, 1194, 0x11);
      // The stored fragment is filled with 0x11 and the refused ones with 0xAB, so a stray write
      // over it would show in the snapshot.
      ASSERT_EQ(channel.InputPacket(first.data(), int32_t(first.size()), sender), 0);
      const ChannelSnapshot before(channel);
      EXPECT_EQ(channel.InputPacket(c.packet.data(), int32_t(c.packet.size()), sender), c.result) << c.name;
      EXPECT_TRUE(ChannelSnapshot(channel) == before) << c.name;
      EXPECT_TRUE(log.Has(c.line)) << c.name << "\n" << log.Text();
      if (sender == 0) {
        // Our own loop-back game sent it: a bug, shown in the box of the packet layer.
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes.boxes[0].first.rfind("networkprotocol", 0), 0u) << boxes.boxes[0].first;
      } else {
        EXPECT_TRUE(boxes.boxes.empty()) << c.name;  // a remote peer never raises the box
      }
    }
  }
  Net_SetClock(nullptr);
}

TEST(NetworkProtocol, RemoteFaultsAreLoggedAtMostOnceASecondPerPeerAndKind) {
  Net_SetClock(&nettest::ManualClock::Read);
  nettest::ErrorBoxRecorder boxes;
  nettest::LogCapture log;
  NetworkChannel channel;
  const Packet badVersion = MakePacket(9, 1, 1, 0, 10);
  const Packet badCount = MakePacket(1, 1, 0, 0, 10);
  const uint64_t peerA = 1001, peerB = 1002;
  // 50 rounds of 10 ms stay within one second. Peer A sends two kinds of fault and peer B one, so
  // the version line appears twice and the count line once.
  for (int i = 0; i < 50; ++i) {
    channel.InputPacket(badVersion.data(), int32_t(badVersion.size()), peerA);
    channel.InputPacket(badCount.data(), int32_t(badCount.size()), peerA);
    channel.InputPacket(badVersion.data(), int32_t(badVersion.size()), peerB);
    nettest::ManualClock::now += 10000;  // 10 ms
  }
  // 500 ms: one line per peer and kind.
  EXPECT_EQ(log.Count("mismatched game version"), 2);
  EXPECT_EQ(log.Count("invalid number of fragments"), 1);
  // Now 1.1 seconds have passed since the first lines, so peer A's version fault is logged a third
  // time.
  nettest::ManualClock::now += 600000;
  channel.InputPacket(badVersion.data(), int32_t(badVersion.size()), peerA);
  EXPECT_EQ(log.Count("mismatched game version"), 3);
  EXPECT_TRUE(boxes.boxes.empty());
  Net_SetClock(nullptr);
}

TEST(NetworkProtocol, InflationIsBoundedAndCorruptDataIsRefused) {
  // A valid raw DEFLATE stream that inflates to 20,000 bytes, far beyond a message.
  std::vector<uint8_t> zeros(20000, 0), bomb(1024);
  z_stream z{};
  // Negative window bits make zlib write a raw stream without header or checksum.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = zeros.data();
  z.avail_in = uInt(zeros.size());
  z.next_out = bomb.data();
  z.avail_out = uInt(bomb.size());
  // One call with Z_FINISH must end the stream; otherwise the packet would hold a cut stream and
  // test something else.
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  bomb.resize(bomb.size() - z.avail_out);
  deflateEnd(&z);
  std::vector<uint8_t> garbage = RandomBytes(300, 4);

  Net_SetClock(&nettest::ManualClock::Read);
  for (const auto* compressed : {&bomb, &garbage}) {
    for (const uint64_t sender : {uint64_t(0), uint64_t(55)}) {
      nettest::ManualClock::now += 2000000;
      nettest::ErrorBoxRecorder boxes;
      nettest::LogCapture log;
      NetworkChannel channel;
      Packet p = MakePacket(1, 3, 1, 0, int32_t(compressed->size()));
      memcpy(p.data() + 6, compressed->data(), compressed->size());
      // Reassembly does not look into the compressed bytes, so the packet is accepted as a
      // complete message and the fault only shows on inflating.
      ASSERT_EQ(channel.InputPacket(p.data(), int32_t(p.size()), sender), 1);
      // Twice the size of a whole message: the limit has to come from the channel and not from the
      // capacity the caller gives. The 0xCC pattern shows any write beyond it.
      std::vector<uint8_t> out(32768, 0xCC);
      int32_t length = int32_t(out.size());
      EXPECT_FALSE(channel.DecompressMessage(out.data(), &length, sender));
      EXPECT_EQ(length, 32768);
      for (size_t i = 16384; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC) << "wrote past a whole message";
      EXPECT_EQ(channel.state, NetworkChannel::STATE_COMPLETE);  // until the next packet restarts it
      EXPECT_TRUE(log.Has("[Error] Utils::DecompressBuffer() failed! output buffer probably not large enough (16384)\n"));
      if (sender == 0) {
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].first.rfind("utils", 0), 0u);
      } else {
        EXPECT_TRUE(boxes.boxes.empty());
      }
    }
  }
  Net_SetClock(nullptr);
}

TEST(NetworkProtocol, BitArrayFreeIsSafeTwice) {
  BitArray bits;
  bits.Alloc(9);
  bits.ClearAll();
  // Nine words of 32 bits hold 288 bits. Bit 200 is bit 8 of word 6, and 199 is its neighbour in
  // the same word.
  bits.Set(200);
  EXPECT_TRUE(bits.Test(200));
  EXPECT_FALSE(bits.Test(199));
  bits.Free();
  EXPECT_EQ(bits.words, nullptr);
  EXPECT_EQ(bits.numWords, 0);
  // The first call left a null pointer and no words, and the second must cope with that.
  bits.Free();
}
