#pragma once
// Recorded world states and the delta between two of them. Entity state is
// opaque here: each record carries the bytes its entity's snapshot writer made.
#include <cstdint>

#include "core/array.h"

struct BitPacker;

constexpr int32_t kNetEntityIdBits = 12;
constexpr int32_t kNetStateSizeBits = 10;
constexpr int32_t kSnapshotStateSize = 512;

struct sSnapshot {
  struct sEntity {
    enum eFlags : uint16_t {
      FLAG_REMOVED = 1,
      FLAG_UNCHANGED = 2,
      FLAG_MATCHED = 4,  // writer's scratch
      FLAG_HIDDEN = 8,   // hidden by the fog of war; never travels
    };
    int32_t id = 0;
    uint32_t templateHash = 0;
    uint16_t flags = 0;
    uint16_t size = 0;
    uint8_t state[kSnapshotStateSize];
  };

  // No storage up front: the rings hold dozens of snapshots of 528-byte
  // records, and the map load sizes them to the map (every writer grows them).
  uint32_t time = 0;             // server time of the recording: the snapshot's key
  int32_t mapLoadCounter = -1;   // only the low 16 bits count
  uint32_t gameTime = 0;
  int32_t runState = 0;
  uint32_t gameFlags = 0;
  Array<sEntity> entities;
};

// Writes the difference from base to current. A base record matches only the
// next unmatched current record in order with the same id and template; any
// other record travels as removed plus new, so a reused id or a reordering can
// never leave the reader with a wrong record; so does a record whose state
// shrinks to 0 bytes (a changed size of 0 means "removed"). Changes only current's matched
// flags. Returns false (the delta is unusable) when current cannot be encoded:
// more than 4,095 records, an id outside 1..4095, a state above 512 bytes, a
// run state outside 0..3, or a stream overflow.
bool Net_WriteSnapshotDelta(const sSnapshot* base, sSnapshot* current, BitPacker* out);

// Rebuilds the new snapshot from the client's copy of the base. out must
// arrive with an empty entity list; the caller sets out's time. Returns false
// when out must not be used: another map-load counter, a read past the end,
// records that do not add up, a size above 512, a new id of 0, or a new id
// already held by a record that is not removed.
bool Net_ReadSnapshotDelta(const sSnapshot* base, BitPacker* in, sSnapshot* out);
