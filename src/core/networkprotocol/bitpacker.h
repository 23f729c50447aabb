#pragma once
// BitPacker: the one serialiser of everything that crosses the network. An
// unaligned bit stream over a buffer the caller owns, least significant bit
// first, with byte-aligned blocks and a few typed encodings. A caller sets one
// up over a buffer (Init) and either only writes or only reads through it.
#include <cstdint>

#include "core/maths.h"

struct BitPacker {
  uint8_t* data = nullptr;    // the caller's buffer; never owned
  int32_t maxBytes = 0;       // capacity (for a reader: the bytes received)
  int32_t bytePos = 0;        // byte that receives (or yields) the next bit
  int32_t bitPos = 0;         // bits already used in that byte, 0 to 7
  uint64_t accumulator = 0;   // writer only: pending bits of the current byte
  // Sticky: set by any read that ran out of data or was refused. Cleared by Init.
  bool readError = false;
  // Sticky: set by any write that was refused. Cleared by Init.
  bool writeError = false;
  // Remote input: failures set readError but write no log line, so a hostile
  // peer cannot flood the log; the receiver reports once, rate-limited.
  bool quiet = false;

  void Init(void* buffer, int32_t size) {
    data = static_cast<uint8_t*>(buffer);
    maxBytes = size;
    bytePos = 0;
    bitPos = 0;
    accumulator = 0;
    readError = false;
    writeError = false;
    quiet = false;
  }

  // Bytes produced by a writer (or consumed by a reader), the partial byte included.
  int32_t BytesUsed() const { return bitPos != 0 ? bytePos + 1 : bytePos; }
  int64_t BitsLeft() const { return (int64_t(maxBytes) - bytePos) * 8 - bitPos; }

  void WriteBits(int32_t value, int32_t numBits);
  uint32_t ReadBits(int32_t numBits);

  // Single bits for the hot writers and readers; same rules as WriteBits/ReadBits.
  inline void WriteBit(bool bit);
  inline bool ReadBit();

  // Blocks start at the next whole byte. Size 0 only aligns.
  void WriteBytes(const void* source, int32_t size);
  int32_t ReadBytes(void* destination, int32_t size);  // null destination skips

  void WriteString(const char* text);
  // Returns the characters kept plus one (0 when bufferSize is below 1: nothing written).
  int32_t ReadString(char* buffer, int32_t bufferSize);

  void WriteVarUInt(uint32_t value);
  uint32_t ReadVarUInt();
  void WriteVarInt(int32_t value);
  int32_t ReadVarInt();

  void WriteRangedFloat(float value, float minimum, float maximum, float step);
  float ReadRangedFloat(float minimum, float maximum, float step);

  void WriteQuaternion(const Quaternion& q);
  Quaternion ReadQuaternion();

  // Raw 32-bit IEEE floats, bit for bit.
  void WriteFloatRaw(float value);
  float ReadFloatRaw();
  void WriteVector3Raw(const Vector3& v);
  Vector3 ReadVector3Raw();
};

// Levels and bit count of a ranged float, shared by writer and reader so both
// always agree. Returns the bit count (1 to 32) and sets *levels; a result
// outside 1..32 means the range cannot be encoded (n below 1, not finite, or
// above 2^32 - 1) and *levels is 0.
int32_t BitPacker_RangedFloatBits(float minimum, float maximum, float step, uint32_t* levels);

inline void BitPacker::WriteBit(bool bit) {
  if (bytePos >= maxBytes) {
    WriteBits(bit ? 1 : 0, 1);  // logs the overflow
    return;
  }
  accumulator |= uint64_t(bit ? 1u : 0u) << bitPos;
  if (++bitPos == 8) {
    data[bytePos++] = static_cast<uint8_t>(accumulator);
    accumulator = 0;
    bitPos = 0;
  } else {
    data[bytePos] = static_cast<uint8_t>(accumulator);
  }
}

inline bool BitPacker::ReadBit() {
  if (bytePos >= maxBytes) return ReadBits(1) != 0;  // logs the overflow
  const bool bit = (data[bytePos] >> bitPos) & 1u;
  if (++bitPos == 8) {
    bitPos = 0;
    ++bytePos;
  }
  return bit;
}
