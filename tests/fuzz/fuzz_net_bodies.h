#pragma once
// Bodies of the network fuzz targets, shared by the libFuzzer entry points and
// the corpus replay test. Each returns 0; a broken invariant aborts.
#include <cstddef>
#include <cstdint>

// Packets into a channel, inflation of completed messages, and the message
// block reader over what comes out. Input: a flags byte (bit 0: remote
// sender), then packets, each a 16-bit little-endian length and its bytes.
// The bytes behind the flags byte are also read as a message block.
int Fuzz_PacketInput(const uint8_t* data, size_t size);

// Net_ReadSnapshotDelta over a fixed base; whatever it accepts must survive a
// write and a second read unchanged.
int Fuzz_SnapshotDelta(const uint8_t* data, size_t size);

// The fixed base of Fuzz_SnapshotDelta (for the seed maker).
struct sSnapshot;
const sSnapshot& Fuzz_SnapshotBase();
