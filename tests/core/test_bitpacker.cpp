/*
 * Packs values bit by bit into a small buffer, then reads the same bytes back through a second
 * BitPacker and compares values, positions and error flags. Most cases write through a Stream and
 * start the reader with BytesUsed() as its size, so the reader's limit is what was really written.
 * Reads must follow the order and widths of the writes, since the tests put no description of the
 * fields into the stream. Failures are checked twice, by the packer's flag and by the captured log
 * line, and a refused call must leave the position where it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/networkprotocol/bitpacker.h"
#include "net_test_support.h"

namespace {
// bp works on this object's own buffer, so a copied Stream would still write into the original. A
// size below 64 makes the packer run out of room early; a larger one would let it leave the array.
struct Stream {
  uint8_t buffer[64] = {};
  BitPacker bp;
  explicit Stream(int32_t size = 64) { bp.Init(buffer, size); }
};

// The exact position in bits: 11 bits are bytePos 1 and bitPos 3. BytesUsed() instead counts the
// begun byte as a whole, so it gives 2 there.
int64_t BitsUsed(const BitPacker& bp) { return int64_t(bp.bytePos) * 8 + bp.bitPos; }
}  // namespace

TEST(BitPacker, EveryWidthAtEveryBitOffsetRoundTrips) {
  for (int32_t offset = 0; offset < 8; ++offset) {
    for (int32_t width = 0; width <= 32; ++width) {
      std::vector<int32_t> values = {0};
      if (width > 0) {
        // The 64-bit shift keeps width 32 defined: 2^32 - 1 fits, while shifting a 32-bit 1 by 32
        // would not be valid.
        values.push_back(int32_t(uint32_t((uint64_t(1) << width) - 1)));  // all ones
        values.push_back(int32_t(uint32_t(0xA5A5A5A5u & uint32_t((uint64_t(1) << width) - 1))));
        values.push_back(1);
      }
      // Below 32 bits, negative values are accepted at widths 8 and 16 only, so the other widths
      // get none.
      if (width == 8 || width == 16 || width == 32) {
        values.push_back(-1);
        // The lowest value of the width, such as -128 for 8 bits. Width 32 takes it from the
        // limits because 1 << 31 does not fit a signed int.
        values.push_back(width == 32 ? std::numeric_limits<int32_t>::min() : -(1 << (width - 1)));
      }
      for (int32_t value : values) {
        Stream s;
        // Moves the tested value off the byte border. For offset 5 this writes 0x55 & 31 = 21, a
        // pattern that shows when later bits spill into it.
        s.bp.WriteBits(0x55 & ((1 << offset) - 1), offset);
        s.bp.WriteBits(value, width);
        s.bp.WriteBits(5, 3);  // a marker right behind
        ASSERT_FALSE(s.bp.writeError) << "width " << width << " offset " << offset << " value " << value;
        ASSERT_EQ(BitsUsed(s.bp), offset + width + 3);

        BitPacker in;
        in.Init(s.buffer, s.bp.BytesUsed());
        EXPECT_EQ(in.ReadBits(offset), uint32_t(0x55 & ((1 << offset) - 1)));
        uint32_t got = in.ReadBits(width);
        // Callers that stored signed values sign-extend 8 and 16 bits themselves.
        if (value < 0 && width == 8) got = uint32_t(int32_t(int8_t(got)));
        if (value < 0 && width == 16) got = uint32_t(int32_t(int16_t(got)));
        // Negative values were sign-extended above, so they are compared over all 32 bits; others
        // are compared within their width.
        const uint32_t want = width == 0 ? 0u
                              : (width == 32 || value < 0)
                                  ? uint32_t(value)
                                  : uint32_t(value) & uint32_t((uint64_t(1) << width) - 1);
        EXPECT_EQ(got, want) << "width " << width << " offset " << offset << " value " << value;
        // A value that took one bit too many or too few would shift this marker.
        EXPECT_EQ(in.ReadBits(3), 5u);
        EXPECT_FALSE(in.readError);
      }
    }
  }
}

TEST(BitPacker, LeastSignificantBitFirstWithThePartialByteStoredAtOnce) {
  Stream s;
  s.buffer[1] = 0xEE;  // garbage behind the partial byte must not leak into it
  // 5 is binary 101 and fills bits 0 to 2. It is in the buffer at once, without a call to flush
  // it.
  s.bp.WriteBits(5, 3);
  EXPECT_EQ(s.buffer[0], 0x05);
  // Five of the eight ones fill bits 3 to 7 of byte 0, giving 0xF8 + 0x05 = 0xFD. The other three
  // open byte 1 as 0x07 and replace the garbage there.
  s.bp.WriteBits(0xFF, 8);
  EXPECT_EQ(s.buffer[0], 0xFD);
  EXPECT_EQ(s.buffer[1], 0x07);
  EXPECT_EQ(s.bp.BytesUsed(), 2);

  // Zero bits: no change, no error; reading zero bits yields 0.
  s.bp.WriteBits(0, 0);
  EXPECT_EQ(BitsUsed(s.bp), 11);
  EXPECT_FALSE(s.bp.writeError);
  BitPacker in;
  in.Init(s.buffer, 2);
  EXPECT_EQ(in.ReadBits(0), 0u);
  EXPECT_EQ(BitsUsed(in), 0);
}

TEST(BitPacker, WriteBitsChecksInOrderAndAFailedWriteChangesNothing) {
  struct Case {
    int32_t value, numBits, bufferBytes, prefillBits;
    const char* line;  // nullptr: accepted
  };
  // 8 bits accept -128 to 255 and 16 bits -32768 to 65535, so signed and unsigned callers share
  // one call. Some rows break two rules at once to show which is reported: 1000 in 8 bits is out
  // of range, but with 3 of 8 bits used it also lacks room, and room is named. The last two rows
  // mark the border: 3 + 6 bits do not fit one byte, 3 + 5 do.
  const Case cases[] = {
      {-1, 8, 8, 0, nullptr},
      {255, 8, 8, 0, nullptr},
      {-128, 8, 8, 0, nullptr},
      {-32768, 16, 8, 0, nullptr},
      {65535, 16, 8, 0, nullptr},
      {std::numeric_limits<int32_t>::min(), 32, 8, 0, nullptr},
      {-1, 7, 8, 0, "[Error] BitPacker::WriteBits() trying to write negative value -1 with less than 32 bits (7)\n"},
      {256, 8, 8, 0, "[Error] BitPacker::WriteBits() overflow of value 256 when using only 8 bits\n"},
      {-129, 8, 8, 0, "[Error] BitPacker::WriteBits() overflow of value -129 when using only 8 bits\n"},
      {65536, 16, 8, 0, "[Error] BitPacker::WriteBits() overflow of value 65536 when using only 16 bits\n"},
      {1, 33, 8, 0, "[Error] BitPacker::WriteBits() invalid numBits=33\n"},
      {1, -1, 8, 0, "[Error] BitPacker::WriteBits() invalid numBits=-1\n"},
      // Order: the bit count before the sign, the sign before the room, the room before the range.
      {-5, 40, 8, 0, "[Error] BitPacker::WriteBits() invalid numBits=40\n"},
      {-5, 4, 0, 0, "[Error] BitPacker::WriteBits() trying to write negative value -5 with less than 32 bits (4)\n"},
      {1000, 8, 1, 3, "[Error] BitPacker::WriteBits() overflowing max size of 1 bytes!\n"},
      {3, 6, 1, 3, "[Error] BitPacker::WriteBits() overflowing max size of 1 bytes!\n"},
      {3, 5, 1, 3, nullptr},
  };
  for (const Case& c : cases) {
    nettest::LogCapture log;
    uint8_t buffer[8] = {};
    BitPacker bp;
    bp.Init(buffer, c.bufferBytes);
    if (c.prefillBits) bp.WriteBits(0x5, c.prefillBits);
    uint8_t before[8];
    memcpy(before, buffer, 8);
    // A copy of the packer's own fields; the buffer is outside it and was saved separately.
    const BitPacker saved = bp;
    bp.WriteBits(c.value, c.numBits);
    if (c.line) {
      EXPECT_TRUE(log.Has(c.line)) << c.line;
      // Exactly one line: the first check that fails ends the call.
      EXPECT_EQ(log.Count("[Error]"), 1) << c.line;
      EXPECT_EQ(bp.bytePos, saved.bytePos);
      EXPECT_EQ(bp.bitPos, saved.bitPos);
      EXPECT_EQ(bp.accumulator, saved.accumulator);
      EXPECT_EQ(memcmp(before, buffer, 8), 0);
      EXPECT_TRUE(bp.writeError);
    } else {
      EXPECT_FALSE(log.Has("[Error]")) << c.value << "/" << c.numBits;
      EXPECT_FALSE(bp.writeError);
    }
  }
  Stream s;
  s.bp.WriteBits(-1, 8);
  EXPECT_EQ(s.buffer[0], 0xFF);
}

TEST(BitPacker, ReadsPastTheEndYieldZeroAndLeaveThePosition) {
  nettest::LogCapture log;
  uint8_t buffer[2] = {0xFF, 0xFF};
  BitPacker in;
  in.Init(buffer, 2);
  EXPECT_EQ(in.ReadBits(12), 0xFFFu);
  // Only 4 of the 16 bits are left. The 5-bit read takes none of them, which is why the 4-bit read
  // further down still gets all ones.
  EXPECT_EQ(in.ReadBits(5), 0u);
  EXPECT_TRUE(in.readError);
  EXPECT_EQ(BitsUsed(in), 12);
  EXPECT_TRUE(log.Has("[Error] BitPacker::ReadBits() overflowing max size of 2 bytes!\n"));
  EXPECT_EQ(in.ReadBits(33), 0u);
  EXPECT_TRUE(log.Has("[Error] BitPacker::ReadBits() invalid numBits=33\n"));
  EXPECT_EQ(in.ReadBits(4), 0xFu);  // goes on after a failure

  // Quiet streams (remote input) record the failure without a line.
  log.Clear();
  in.Init(buffer, 1);
  in.quiet = true;
  // 9 bits from a 1-byte buffer. The flag is then the only sign of the failure, so users of quiet
  // streams must look at it.
  EXPECT_EQ(in.ReadBits(9), 0u);
  EXPECT_TRUE(in.readError);
  EXPECT_FALSE(log.Has("[Error]"));
  in.Init(buffer, 1);
  EXPECT_FALSE(in.readError);  // set-up clears it
}

TEST(BitPacker, BlocksAlignFirstAndRefuseWhatDoesNotFit) {
  nettest::LogCapture log;
  Stream s(8);
  s.bp.WriteBits(7, 3);
  const uint8_t block[4] = {1, 2, 3, 4};
  // The block starts at the next whole byte, so it takes bytes 1 to 4 and leaves the position at
  // 5.
  s.bp.WriteBytes(block, 4);
  EXPECT_EQ(s.buffer[0], 0x07);  // the 5 remaining bits stay zero
  EXPECT_EQ(memcmp(s.buffer + 1, block, 4), 0);
  EXPECT_EQ(s.bp.bytePos, 5);
  EXPECT_EQ(s.bp.bitPos, 0);

  s.bp.WriteBits(1, 1);
  s.bp.WriteBytes(block, 3);  // would need bytes 6..8 of 8
  EXPECT_TRUE(log.Has("[Error] BitPacker::WriteBytes() overflowing max size of 8 bytes while trying to write 3 bytes\n"));
  // The refused block has not even aligned: the position is still one bit into byte 5.
  EXPECT_EQ(s.bp.bytePos, 5);
  EXPECT_EQ(s.bp.bitPos, 1);
  s.bp.WriteBytes(block, -1);
  EXPECT_TRUE(log.Has("while trying to write -1 bytes\n"));
  s.bp.WriteBytes(nullptr, 0);  // only aligns
  EXPECT_EQ(s.bp.bytePos, 6);
  EXPECT_EQ(s.bp.bitPos, 0);

  BitPacker in;
  in.Init(s.buffer, 6);
  // Brings the reader into the middle of byte 0, as the writer was, so that ReadBytes has to align
  // in the same way.
  in.ReadBits(3);
  uint8_t got[4] = {};
  EXPECT_EQ(in.ReadBytes(got, 4), 4);
  EXPECT_EQ(memcmp(got, block, 4), 0);
  // A null target moves on without copying, here over byte 5 with its single bit. That reaches the
  // end, so the next read returns 0.
  EXPECT_EQ(in.ReadBytes(nullptr, 1), 1);  // skipped
  EXPECT_EQ(in.ReadBytes(got, 1), 0);
  EXPECT_TRUE(log.Has("[Error] BitPacker::ReadBytes() overflowing max size of 6 bytes while trying to read 1 bytes\n"));
  EXPECT_EQ(in.ReadBytes(got, -2), 0);
  EXPECT_EQ(in.bytePos, 6);
}

TEST(BitPacker, StringsStayInsideBothBuffers) {
  Stream s;
  s.bp.WriteBits(1, 2);
  s.bp.WriteString("abcdef");
  s.bp.WriteString(nullptr);
  s.bp.WriteString("xy");
  // The 2 bits take one byte because strings start on a whole byte. "abcdef" takes 7 with its NUL,
  // the null pointer 1 as an empty string, and "xy" 3.
  EXPECT_EQ(s.bp.bytePos, 1 + 7 + 1 + 3);

  BitPacker in;
  in.Init(s.buffer, s.bp.BytesUsed());
  in.ReadBits(2);
  char small[4];
  // The result counts the bytes put into the target, NUL included: three letters and the
  // terminator. The rest of the string is dropped.
  EXPECT_EQ(in.ReadString(small, 4), 4);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(in.bytePos, 8);  // all 7 stored bytes consumed
  char buf[16];
  EXPECT_EQ(in.ReadString(buf, 16), 1);
  EXPECT_STREQ(buf, "");
  // A buffer below 1 byte gets no write, but the string is still consumed.
  char untouched = 'Q';
  EXPECT_EQ(in.ReadString(&untouched, 0), 0);
  EXPECT_EQ(untouched, 'Q');
  EXPECT_EQ(in.bytePos, 12);

  // No NUL before the end: stops at maxBytes.
  nettest::LogCapture log;
  const uint8_t raw[5] = {'h', 'e', 'l', 'l', 'o'};
  BitPacker cut;
  cut.Init(const_cast<uint8_t*>(raw), 5);
  // Five letters plus the NUL that the reader adds itself. The text is usable, but readError tells
  // that its end was missing.
  EXPECT_EQ(cut.ReadString(buf, 16), 6);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(cut.bytePos, 5);
  EXPECT_TRUE(cut.readError);
}

TEST(BitPacker, VariableSizeIntegersUseTheirClasses) {
  struct Case {
    int64_t value;
    bool isSigned;
    int32_t bits;
  };
  // The sizes are 2 bits for the class plus 0, 8, 16 or 32 for the value. The rows sit on both
  // sides of each border: 255 takes 2 + 8 = 10 bits and 256 takes 18; signed, 127 takes 10 and 128
  // takes 18.
  const Case cases[] = {
      {0, false, 2},      {1, false, 10},      {255, false, 10},        {256, false, 18},
      {65535, false, 18}, {65536, false, 34},  {70000, false, 34},      {0xFFFFFFFFll, false, 34},
      {0, true, 2},       {-128, true, 10},    {127, true, 10},         {-129, true, 18},
      {128, true, 18},    {-32768, true, 18},  {32767, true, 18},       {-32769, true, 34},
      {32768, true, 34},  {INT32_MIN, true, 34}, {INT32_MAX, true, 34},
  };
  for (const Case& c : cases) {
    Stream s;
    if (c.isSigned)
      s.bp.WriteVarInt(int32_t(c.value));
    else
      s.bp.WriteVarUInt(uint32_t(c.value));
    EXPECT_EQ(BitsUsed(s.bp), c.bits) << c.value;
    BitPacker in;
    in.Init(s.buffer, s.bp.BytesUsed());
    if (c.isSigned)
      EXPECT_EQ(in.ReadVarInt(), int32_t(c.value));
    else
      EXPECT_EQ(in.ReadVarUInt(), uint32_t(c.value));
  }
}

TEST(BitPacker, RangedFloatLevelsBitsAndClamping) {
  uint32_t n = 0;
  // The range of 7 divided by 0.006 is 1166.7, rounded up to n = 1167. Levels 0 to 1167 need 11
  // bits, as 1024 <= 1167 < 2048.
  EXPECT_EQ(BitPacker_RangedFloatBits(-3.0f, 4.0f, 0.006f, &n), 11);
  EXPECT_EQ(n, 1167u);

  struct Case {
    float value;
    uint32_t q;
  };
  // Values outside the range are clamped and NaN becomes level 0. 0.5 lies halfway: 3.5 / 7 * 1167
  // = 583.5, which is rounded to 584.
  const Case cases[] = {{4.0f, 1167}, {-3.0f, 0}, {100.0f, 1167}, {-100.0f, 0},
                        {std::nanf(""), 0}, {std::numeric_limits<float>::infinity(), 1167}, {0.5f, 584}};
  for (const Case& c : cases) {
    Stream s;
    s.bp.WriteRangedFloat(c.value, -3.0f, 4.0f, 0.006f);
    EXPECT_EQ(BitsUsed(s.bp), 11);
    BitPacker in;
    in.Init(s.buffer, 2);
    EXPECT_EQ(in.ReadBits(11), c.q) << c.value;
  }

  // A corrupt q above n reads as the maximum.
  Stream s;
  // 11 bits can hold levels up to 2047 though only 1167 are in use, so a damaged stream can carry
  // such a value.
  s.bp.WriteBits(2047, 11);
  BitPacker in;
  in.Init(s.buffer, 2);
  EXPECT_EQ(in.ReadRangedFloat(-3.0f, 4.0f, 0.006f), 4.0f);
}

TEST(BitPacker, RangedFloatsThatCannotBeEncodedAreRefused) {
  struct Case {
    float minimum, maximum, step;
    int32_t bits;
  };
  // The expected counts equal a float's exponent field minus 126: field 0 for zero gives -126, 255
  // for infinity or NaN gives 129, and 159 for 2^32 gives 33. All lie outside the widths that
  // WriteBits accepts.
  const Case cases[] = {
      {1.0f, 1.0f, 0.006f, -126},  // n = 0
      {0.0f, 1.0f, 0.0f, 129},     // n infinite
      {0.0f, std::nanf(""), 1.0f, 129},
      {0.0f, 1e10f, 1.0f, 34},  // above 2^32 - 1
      {0.0f, 4294967296.0f, 1.0f, 33},
  };
  for (const Case& c : cases) {
    nettest::LogCapture log;
    Stream s;
    s.bp.WriteRangedFloat(0.5f, c.minimum, c.maximum, c.step);
    EXPECT_EQ(BitsUsed(s.bp), 0);
    EXPECT_TRUE(log.Has("[Error] BitPacker::WriteBits() invalid numBits=" + std::to_string(c.bits) + "\n"))
        << log.Text();
    BitPacker in;
    in.Init(s.buffer, 8);
    // The reader refuses the same ranges, consumes nothing and falls back to the minimum, so both
    // sides stay at the same position.
    EXPECT_EQ(in.ReadRangedFloat(c.minimum, c.maximum, c.step), c.minimum);
    EXPECT_EQ(BitsUsed(in), 0);
    EXPECT_TRUE(log.Has("[Error] BitPacker::ReadBits() invalid numBits=" + std::to_string(c.bits) + "\n"));
  }
  // Reversed ranges have no levels either.
  uint32_t n = 7;
  // n starts at 7, so the 0 afterwards shows that the call sets it for a refused range too.
  EXPECT_LT(BitPacker_RangedFloatBits(4.0f, -3.0f, 0.006f, &n), 1);
  EXPECT_EQ(n, 0u);
}

TEST(BitPacker, RangedFloatsComeBackWithinOneStepForEveryWholeRange) {
  const float step = 0.006f;
  for (int32_t range = 1; range <= 1000; ++range) {
    const float half = float(range) * 0.5f;
    // Large enough for the widest range: 1000 / 0.006 gives 166,667 levels or 18 bits, and 64
    // values of 18 bits are 144 bytes.
    uint8_t buffer[512];
    BitPacker out;
    out.Init(buffer, sizeof(buffer));
    float values[64];
    // Spreads the values over the range; the small extra of up to 0.0066 moves them off an even
    // grid.
    for (int32_t i = 0; i < 64; ++i) values[i] = -half + float(range) * float(i) / 63.0f + (i % 7) * 0.0011f;
    // Set directly, because the sum above may miss the exact maximum by a rounding error.
    values[63] = half;
    for (float v : values) out.WriteRangedFloat(v, -half, half, step);
    ASSERT_FALSE(out.writeError) << range;
    BitPacker in;
    in.Init(buffer, out.BytesUsed());
    for (float v : values) {
      const float expected = v > half ? half : v;
      const float got = in.ReadRangedFloat(-half, half, step);
      ASSERT_LE(std::fabs(got - expected), step) << "range " << range << " value " << v;
    }
  }
}

TEST(BitPacker, QuaternionEncoding) {
  {  // identity: 3 bits, exact
    Stream s;
    s.bp.WriteQuaternion(Quaternion(0, 0, 0, 1));
    EXPECT_EQ(BitsUsed(s.bp), 3);
    // One set bit for "exact", then index 3 for w in two bits: all three bits are ones.
    EXPECT_EQ(s.buffer[0], 0x7);
    BitPacker in;
    in.Init(s.buffer, 1);
    EXPECT_EQ(in.ReadQuaternion(), Quaternion(0, 0, 0, 1));
  }
  {  // an axis unit vector
    Stream s;
    s.bp.WriteQuaternion(Quaternion(0, 1, 0, 0));
    BitPacker in;
    in.Init(s.buffer, 1);
    EXPECT_EQ(in.ReadQuaternion(), Quaternion(0, 1, 0, 0));
  }
  {  // largest component negative: the rest is negated and the rotation comes back positive
    // Chosen so that the four squares add up to 1: 0.09 + 0.81 + 0.1.
    const float r = std::sqrt(1.0f - 0.81f - 0.09f);
    const Quaternion q(0.3f, -0.9f, r * 0.6f, r * 0.8f);
    Stream s;
    s.bp.WriteQuaternion(q);
    // A flag bit, two bits for the index of the largest component, and 16 bits for each of the
    // other three. The largest is not stored; the reader derives it from the unit length.
    EXPECT_EQ(BitsUsed(s.bp), 3 + 48);
    BitPacker in;
    in.Init(s.buffer, s.bp.BytesUsed());
    EXPECT_EQ(in.ReadBits(1), 0u);
    EXPECT_EQ(in.ReadBits(2), 1u);
    EXPECT_EQ(int16_t(in.ReadBits(16)), int16_t(-3000));  // truncated toward zero
    // Starts again at the first bit, now to decode the whole value. The result is -q, which stands
    // for the same rotation as q.
    in.Init(s.buffer, s.bp.BytesUsed());
    const Quaternion got = in.ReadQuaternion();
    EXPECT_NEAR(got.x, -q.x, 1e-4f);
    EXPECT_NEAR(got.y, 0.9f, 1e-4f);
    EXPECT_NEAR(got.z, -q.z, 1e-4f);
    EXPECT_NEAR(got.w, -q.w, 1e-4f);
  }
  {  // ties go to the lower index; truncation toward zero
    Stream s;
    s.bp.WriteQuaternion(Quaternion(0.5f, -0.5f, 0.5f, 0.12345f));
    BitPacker in;
    in.Init(s.buffer, s.bp.BytesUsed());
    EXPECT_EQ(in.ReadBits(1), 0u);
    EXPECT_EQ(in.ReadBits(2), 0u);
    // x was left out, so y comes first: -0.5 * 10000 = -5000. The last value, 1234.5, loses its
    // fraction and becomes 1234.
    EXPECT_EQ(int16_t(in.ReadBits(16)), -5000);
    EXPECT_EQ(int16_t(in.ReadBits(16)), 5000);
    EXPECT_EQ(int16_t(in.ReadBits(16)), 1234);
  }
  {  // a NaN first component never wins; non-finite parts write no undefined values
    Stream s;
    s.bp.WriteQuaternion(Quaternion(std::nanf(""), 0.1f, 0.2f, 0.3f));
    BitPacker in;
    in.Init(s.buffer, s.bp.BytesUsed());
    in.ReadBits(1);
    // The largest comparable component is w with 0.3, so index 3 is stored and the NaN in x is
    // written as 0.
    EXPECT_EQ(in.ReadBits(2), 3u);
    EXPECT_EQ(int16_t(in.ReadBits(16)), 0);
  }
  {  // a corrupt stream never yields NaN
    Stream s;
    s.bp.WriteBits(0, 1);
    s.bp.WriteBits(2, 2);
    // Three components of 3.2767 have squares that add up to about 32.2, which leaves no real root
    // for z. The reader must take z as 0 and scale the rest to length 1.
    for (int i = 0; i < 3; ++i) s.bp.WriteBits(32767, 16);
    BitPacker in;
    in.Init(s.buffer, s.bp.BytesUsed());
    const Quaternion q = in.ReadQuaternion();
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    EXPECT_FALSE(std::isnan(q.x) || std::isnan(q.y) || std::isnan(q.z) || std::isnan(q.w));
    EXPECT_NEAR(len, 1.0f, 1e-5f);
    EXPECT_EQ(q.z, 0.0f);
  }
}

TEST(BitPacker, RawFloatsAndVectorsKeepEveryBit) {
  Stream s;
  s.bp.WriteBits(1, 3);
  const Vector3 v(-0.0f, 1.5e-38f, 12345.678f);
  s.bp.WriteVector3Raw(v);
  s.bp.WriteFloatRaw(std::numeric_limits<float>::infinity());
  BitPacker in;
  in.Init(s.buffer, s.bp.BytesUsed());
  in.ReadBits(3);
  const Vector3 got = in.ReadVector3Raw();
  // Compares bytes, because -0.0f == 0.0f would hide a lost sign.
  EXPECT_EQ(memcmp(&got, &v, sizeof(v)), 0);
  EXPECT_EQ(in.ReadFloatRaw(), std::numeric_limits<float>::infinity());
}

TEST(BitPacker, SingleBitsFollowTheSameRules) {
  nettest::LogCapture log;
  uint8_t buffer[1] = {};
  BitPacker out;
  out.Init(buffer, 1);
  for (int i = 0; i < 8; ++i) out.WriteBit(i % 3 == 0);
  // Bits 0, 3 and 6 are set: 1 + 8 + 64 = 0x49.
  EXPECT_EQ(buffer[0], 0x49);
  // The ninth bit of a one-byte buffer is refused with the same log line as WriteBits.
  out.WriteBit(true);
  EXPECT_TRUE(out.writeError);
  EXPECT_TRUE(log.Has("[Error] BitPacker::WriteBits() overflowing max size of 1 bytes!\n"));
  BitPacker in;
  in.Init(buffer, 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(in.ReadBit(), i % 3 == 0);
  EXPECT_FALSE(in.ReadBit());
  EXPECT_TRUE(in.readError);
}
