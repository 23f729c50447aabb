/*
 * Packs integers, floats, strings and rotations into a caller's buffer bit by bit, and unpacks
 * them again. WriteBits and ReadBits move the cursor (bytePos, bitPos); the typed encodings build
 * on them, while blocks and strings first skip to a whole byte. Apart from the width tag of the
 * variable-length integers the stream does not describe itself, so a reader must make the same
 * calls in the same order, with the same widths and ranges, as the writer. A failure does not stop
 * a sequence of calls: it sets writeError or readError, to be checked after the last one.
 */
#include "core/networkprotocol/bitpacker.h"

#include <cmath>
#include <cstring>

#include "core/log.h"

namespace {
constexpr uint64_t kMasks[33] = {
    0x0ull,        0x1ull,        0x3ull,        0x7ull,        0xFull,        0x1Full,       0x3Full,
    0x7Full,       0xFFull,       0x1FFull,      0x3FFull,      0x7FFull,      0xFFFull,      0x1FFFull,
    0x3FFFull,     0x7FFFull,     0xFFFFull,     0x1FFFFull,    0x3FFFFull,    0x7FFFFull,    0xFFFFFull,
    0x1FFFFFull,   0x3FFFFFull,   0x7FFFFFull,   0xFFFFFFull,   0x1FFFFFFull,  0x3FFFFFFull,  0x7FFFFFFull,
    0xFFFFFFFull,  0x1FFFFFFFull, 0x3FFFFFFFull, 0x7FFFFFFFull, 0xFFFFFFFFull,
};

// The largest-magnitude-is-one test of the quaternion encoder.
constexpr float kFloatEpsilon = 1.1920929e-7f;

uint32_t FloatBits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}
}  // namespace

#define BP_LOG(...)                           \
  do {                                        \
    if (!quiet) g_Logger.Printf(__VA_ARGS__); \
  } while (0)
// A refused write: logged, nothing written.
#define BP_WRITE_FAIL(...) \
  do {                     \
    writeError = true;     \
    BP_LOG(__VA_ARGS__);   \
  } while (0)

// Adds the field above the bits still pending in accumulator, then stores the whole bytes. At most
// 7 pending bits and 32 new ones meet there, so 64 bits hold them. For example, 5 in 3 bits at
// bitPos 6 makes 0x140: 0x40 goes to the current byte, 0x01 to the next, and bitPos ends at 1.
void BitPacker::WriteBits(int32_t value, int32_t numBits) {
  // Negative counts are as invalid as counts above 32.
  if (numBits > 32 || numBits < 0) {
    BP_WRITE_FAIL("[Error] BitPacker::WriteBits() invalid numBits=%d\n", numBits);
    return;
  }
  if (value < 0 && numBits != 8 && numBits != 16 && numBits != 32) {
    BP_WRITE_FAIL("[Error] BitPacker::WriteBits() trying to write negative value %d with less than 32 bits (%d)\n",
           value, numBits);
    return;
  }
  if (BitsLeft() < numBits) {
    BP_WRITE_FAIL("[Error] BitPacker::WriteBits() overflowing max size of %d bytes!\n", maxBytes);
    return;
  }
  if (numBits != 32) {
    const int64_t v = value;
    // Positive values may fill the whole unsigned width, negative ones the signed half: 8 bits
    // take -128 to 255, so the reader has to know which meaning applies.
    if ((v > 0 && v > int64_t(kMasks[numBits])) || (v < 0 && v < -(int64_t(1) << (numBits - 1)))) {
      BP_WRITE_FAIL("[Error] BitPacker::WriteBits() overflow of value %d when using only %d bits\n", value, numBits);
      return;
    }
  }
  const uint64_t bits = uint64_t(int64_t(value)) & kMasks[numBits];
  accumulator |= bits << bitPos;
  bitPos += numBits;
  while (bitPos >= 8) {
    data[bytePos++] = static_cast<uint8_t>(accumulator);
    accumulator >>= 8;
    bitPos -= 8;
  }
  // The unfinished byte is stored too, so the buffer is complete after each call and needs no
  // flush. With bitPos 0 there is no such byte, and bytePos may already equal maxBytes.
  if (bitPos > 0) data[bytePos] = static_cast<uint8_t>(accumulator);
}

// A refused read leaves the cursor in place and gives 0, which looks like a real value; only
// readError tells them apart.
uint32_t BitPacker::ReadBits(int32_t numBits) {
  if (numBits > 32 || numBits < 0) {
    BP_LOG("[Error] BitPacker::ReadBits() invalid numBits=%d\n", numBits);
    readError = true;
    return 0;
  }
  if (BitsLeft() < numBits) {
    BP_LOG("[Error] BitPacker::ReadBits() overflowing max size of %d bytes!\n", maxBytes);
    readError = true;
    return 0;
  }
  // The bytes the field spans (at most 5), least significant first, in one word.
  const int32_t end = bitPos + numBits;
  const int32_t bytes = (end + 7) >> 3;
  const uint8_t* at = data + bytePos;
  uint64_t word = 0;
  // Taking five bytes at once needs all five inside the buffer; near the end the loop takes just
  // the bytes the field spans, which BitsLeft has already covered.
  if (bytePos + 5 <= maxBytes) {
    word = uint64_t(at[0]) | uint64_t(at[1]) << 8 | uint64_t(at[2]) << 16 | uint64_t(at[3]) << 24 |
           uint64_t(at[4]) << 32;
  } else {
    for (int32_t i = 0; i < bytes; ++i) word |= uint64_t(at[i]) << (8 * i);
  }
  bytePos += end >> 3;
  bitPos = end & 7;
  // bitPos has moved on by now, but end - numBits is still the old one: the offset of the field's
  // first bit in word.
  return uint32_t((word >> (end - numBits)) & kMasks[numBits]);
}

void BitPacker::WriteBytes(const void* source, int32_t size) {
  const int32_t aligned = bitPos != 0 ? bytePos + 1 : bytePos;
  if (size < 0 || int64_t(maxBytes) - aligned < size) {
    BP_WRITE_FAIL("[Error] BitPacker::WriteBytes() overflowing max size of %d bytes while trying to write %d bytes\n",
           maxBytes, size);
    return;
  }
  // The last write already stored the partial byte with zeros in its unused bits, so accumulator
  // can be dropped. A refused block never gets here and leaves the cursor unaligned.
  bytePos = aligned;
  bitPos = 0;
  accumulator = 0;
  if (size > 0) {
    // A null source still takes up its size, as zeros, so the fields after it stay where the
    // reader expects them.
    if (source)
      memcpy(data + bytePos, source, size_t(size));
    else
      memset(data + bytePos, 0, size_t(size));
  }
  bytePos += size;
}

// A block of size 0 gives 0 just as a refused one does, so readError is what tells a failure; the
// destination is then untouched.
int32_t BitPacker::ReadBytes(void* destination, int32_t size) {
  const int32_t aligned = bitPos != 0 ? bytePos + 1 : bytePos;
  if (size < 0 || int64_t(maxBytes) - aligned < size) {
    BP_LOG("[Error] BitPacker::ReadBytes() overflowing max size of %d bytes while trying to read %d bytes\n",
           maxBytes, size);
    readError = true;
    return 0;
  }
  bytePos = aligned;
  bitPos = 0;
  if (destination && size > 0) memcpy(destination, data + bytePos, size_t(size));
  bytePos += size;
  return size;
}

void BitPacker::WriteString(const char* text) {
  if (!text) {
    const uint8_t zero = 0;
    WriteBytes(&zero, 1);
    return;
  }
  WriteBytes(text, int32_t(strlen(text) + 1));
}

// Text too long for the buffer is cut but still consumed up to its NUL, so the next field is read
// from the right place: "hello" into 4 bytes keeps "hel" and returns 4.
int32_t BitPacker::ReadString(char* buffer, int32_t bufferSize) {
  if (bitPos != 0) {
    ++bytePos;
    bitPos = 0;
  }
  int32_t kept = 0;
  bool terminated = false;
  // Never past the data: a string without its NUL ends at maxBytes.
  while (bytePos < maxBytes) {
    const char c = static_cast<char>(data[bytePos++]);
    if (c == 0) {
      terminated = true;
      break;
    }
    if (buffer && kept < bufferSize - 1) buffer[kept++] = c;
  }
  if (!terminated) {
    BP_LOG("[Error] BitPacker::ReadString() overflowing max size of %d bytes!\n", maxBytes);
    readError = true;
  }
  if (!buffer || bufferSize < 1) return 0;
  buffer[kept] = 0;
  return kept + 1;
}

// A 2-bit tag tells the width that follows: 0, 8, 16 or 32 bits. 300 goes out as tag 2 and 16
// bits, 18 in all.
void BitPacker::WriteVarUInt(uint32_t value) {
  if (value == 0) {
    WriteBits(0, 2);
  } else if (value <= 0xFFu) {
    WriteBits(1, 2);
    WriteBits(int32_t(value), 8);
  } else if (value <= 0xFFFFu) {
    WriteBits(2, 2);
    WriteBits(int32_t(value), 16);
  } else {
    WriteBits(3, 2);
    // Values from 2^31 up turn negative in the cast; WriteBits accepts that at 32 bits and keeps
    // the bit pattern.
    WriteBits(int32_t(value), 32);
  }
}

uint32_t BitPacker::ReadVarUInt() {
  switch (ReadBits(2)) {
    case 1: return ReadBits(8);
    case 2: return ReadBits(16);
    case 3: return ReadBits(32);
    default: return 0;
  }
}

// Same tags as WriteVarUInt but signed limits: 200 takes 16 bits, since in 8 it would read back as
// -56. A value must be read by the signed or unsigned twin of its writer.
void BitPacker::WriteVarInt(int32_t value) {
  if (value == 0) {
    WriteBits(0, 2);
  } else if (value >= -128 && value <= 127) {
    WriteBits(1, 2);
    WriteBits(value, 8);
  } else if (value >= -32768 && value <= 32767) {
    WriteBits(2, 2);
    WriteBits(value, 16);
  } else {
    WriteBits(3, 2);
    WriteBits(value, 32);
  }
}

int32_t BitPacker::ReadVarInt() {
  switch (ReadBits(2)) {
    // Narrowing to the signed type of the same width brings the sign back: -5 travels as 0xFB, and
    // int8_t makes it -5 again.
    case 1: return int32_t(int8_t(uint8_t(ReadBits(8))));
    case 2: return int32_t(int16_t(uint16_t(ReadBits(16))));
    case 3: return int32_t(ReadBits(32));
    default: return 0;
  }
}

// The codes run from 0 to n inclusive, so a power of two needs one more bit: 0 to 100 by 1 gives n
// = 100 in 7 bits, 0 to 8 by 1 gives n = 8 in 4 bits.
int32_t BitPacker_RangedFloatBits(float minimum, float maximum, float step, uint32_t* levels) {
  const float range = maximum - minimum;
  const float quotient = range / step;
  const float n = static_cast<float>(std::ceil(static_cast<double>(quotient)));
  // floor(log2 n) + 1 straight from the exponent field; NaN and infinity give 129.
  const int32_t bits = int32_t((FloatBits(n) >> 23) & 0xFFu) - 126;
  *levels = 0;
  if (bits > 32) return bits;                      // not finite, or 2^32 and above
  if (!(n >= 1.0f)) return bits > 0 ? 0 : bits;  // below 1 (or negative): nothing to encode
  *levels = static_cast<uint32_t>(n);
  return bits;
}

// Clamps to the range, then rounds to the nearest of n + 1 evenly spaced levels. With 0 to 100 by
// 1, 25.4 becomes floor(25.9) = 25 and reads back as 25.
void BitPacker::WriteRangedFloat(float value, float minimum, float maximum, float step) {
  uint32_t n;
  const int32_t bits = BitPacker_RangedFloatBits(minimum, maximum, step, &n);
  if (bits < 1 || bits > 32) {
    BP_WRITE_FAIL("[Error] BitPacker::WriteBits() invalid numBits=%d\n", bits);
    return;
  }
  const float range = maximum - minimum;
  float t = (value - minimum) / range;
  if (!(t > 0.0f)) t = 0.0f;  // NaN writes the minimum
  if (t > 1.0f) t = 1.0f;
  const float nf = static_cast<float>(n);
  float q = std::floor(nf * t + 0.5f);
  if (q > nf) q = nf;  // the +0.5 can round above n once n is past 2^23
  WriteBits(int32_t(uint32_t(q)), bits);
}

float BitPacker::ReadRangedFloat(float minimum, float maximum, float step) {
  uint32_t n;
  const int32_t bits = BitPacker_RangedFloatBits(minimum, maximum, step, &n);
  if (bits < 1 || bits > 32) {
    BP_LOG("[Error] BitPacker::ReadBits() invalid numBits=%d\n", bits);
    readError = true;
    return minimum;
  }
  uint32_t q = ReadBits(bits);
  // n need not fill its bits: for n = 100, 7 bits can carry up to 127, and the clamp keeps such a
  // code from reading above maximum.
  if (q > n) q = n;
  return minimum + static_cast<float>(q) / static_cast<float>(n) * (maximum - minimum);
}

// Sends the index of the largest component and the other three in steps of 0.0001; the reader
// works out the missing one from unit length. That takes 51 bits, or 3 when the largest is 1 and
// the others can be taken as 0.
void BitPacker::WriteQuaternion(const Quaternion& q) {
  const float c[4] = {q.x, q.y, q.z, q.w};
  int32_t largest = 0;
  float best = std::fabs(c[0]);
  if (best != best) best = -3.4028235e38f;  // a NaN first component counts as the smallest
  for (int32_t i = 1; i < 4; ++i) {
    const float a = std::fabs(c[i]);
    if (a > best) {
      best = a;
      largest = i;
    }
  }
  const float value = c[largest];
  const float scale = value > 1.0f ? value : 1.0f;
  const bool unit = std::fabs(value - 1.0f) <= scale * kFloatEpsilon;
  WriteBits(unit ? 1 : 0, 1);
  WriteBits(largest, 2);
  if (unit) return;
  // q and -q are the same rotation, so the parts are negated when the dropped one is negative, and
  // the reader can take the positive root. (0, 0.6, 0, -0.8) sends 0, -6000, 0 and reads back as
  // (0, -0.6, 0, 0.8).
  const float s = value < 0.0f ? -10000.0f : 10000.0f;
  for (int32_t i = 0; i < 4; ++i) {
    if (i == largest) continue;
    float v = s * c[i];
    // Never convert NaN or out-of-range floats; a unit rotation stays within +-10000.
    if (!(v >= -10000.0f)) v = (v != v) ? 0.0f : -10000.0f;
    if (v > 10000.0f) v = 10000.0f;
    WriteBits(int32_t(v), 16);
  }
}

Quaternion BitPacker::ReadQuaternion() {
  const bool unit = ReadBits(1) != 0;
  const int32_t largest = int32_t(ReadBits(2));
  float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  if (unit) {
    c[largest] = 1.0f;
    return Quaternion(c[0], c[1], c[2], c[3]);
  }
  int32_t v[3];
  for (int32_t i = 0; i < 3; ++i) v[i] = int32_t(int16_t(uint16_t(ReadBits(16))));
  // Each square can reach 2^30, so the sum of three can overflow a signed 32-bit integer. The 1e-8
  // below undoes the squared scale of 10000.
  const int64_t sumSquares = int64_t(v[0]) * v[0] + int64_t(v[1]) * v[1] + int64_t(v[2]) * v[2];
  float rest = 1.0f - static_cast<float>(sumSquares) * 1e-8f;
  const bool corrupt = rest < 0.0f;
  if (corrupt) rest = 0.0f;
  for (int32_t i = 0, k = 0; i < 4; ++i) {
    if (i == largest) continue;
    c[i] = static_cast<float>(v[k++]) * 0.0001f;
  }
  c[largest] = std::sqrt(rest);
  if (corrupt) {
    // The three sent parts alone are longer than 1: bring them back to unit length.
    const float len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
    // len is above 1 here, since a negative rest means the squares of the sent parts add up to
    // more than 1.
    for (float& x : c) x /= len;
  }
  return Quaternion(c[0], c[1], c[2], c[3]);
}

void BitPacker::WriteFloatRaw(float value) { WriteBits(int32_t(FloatBits(value)), 32); }

float BitPacker::ReadFloatRaw() {
  const uint32_t u = ReadBits(32);
  float f;
  memcpy(&f, &u, 4);
  return f;
}

void BitPacker::WriteVector3Raw(const Vector3& v) {
  WriteFloatRaw(v.x);
  WriteFloatRaw(v.y);
  WriteFloatRaw(v.z);
}

// Separate statements fix the order x, y, z; as arguments of one call the reads could run in
// another order.
Vector3 BitPacker::ReadVector3Raw() {
  Vector3 v;
  v.x = ReadFloatRaw();
  v.y = ReadFloatRaw();
  v.z = ReadFloatRaw();
  return v;
}
