#pragma once
// Raw DEFLATE (no zlib header) for network messages, through zlib at level 1.
// Game thread only: one compressor state and one inflater state serve every call.
#include <cstdint>

namespace Utils {
// Compresses the whole source in one call. Returns the compressed size, or -1
// when the result does not fit (logged and shown in the error box: a message
// that big is our own bug).
int32_t CompressBuffer(const void* source, int32_t sourceSize, void* destination, int32_t capacity);

// Inflates raw DEFLATE, writing at most `capacity` bytes. Returns the inflated
// size, or -1 on corrupt data or when the output would not fit. Unless quiet
// (input from a remote peer, reported by the caller), a failure is logged and
// shown in the error box.
int32_t DecompressBuffer(const void* source, int32_t sourceSize, void* destination, int32_t capacity,
                         bool quiet = false);
}  // namespace Utils
