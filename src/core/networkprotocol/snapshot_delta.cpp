#include <cstring>

#include "core/log.h"
#include "core/networkprotocol/bitpacker.h"
#include "core/networkprotocol/snapshot.h"

namespace {
constexpr int32_t kMaxRecords = (1 << kNetEntityIdBits) - 1;  // 4095

using sEntity = sSnapshot::sEntity;

bool SameState(const sEntity& a, const sEntity& b) {
  return a.size == b.size && memcmp(a.state, b.state, a.size) == 0;
}

// A record appended to a list starts with id, template hash, flags and size
// zero; its state bytes are not touched (only `size` of them count). Null when
// fixed storage is full.
sEntity* Append(Array<sEntity>* list) {
  if (list->count >= list->capacity) {
    list->Reserve(2 * list->count + 1);
    if (list->count >= list->capacity) return nullptr;
  }
  sEntity* e = &list->items[list->count++];
  e->id = 0;
  e->templateHash = 0;
  e->flags = 0;
  e->size = 0;
  return e;
}

void WriteHeader(const sSnapshot* base, const sSnapshot* current, BitPacker* out) {
  const int32_t counterDelta =
      int32_t(uint16_t(current->mapLoadCounter)) - int32_t(uint16_t(base->mapLoadCounter));
  out->WriteVarUInt(uint32_t(counterDelta));
  out->WriteVarUInt(current->gameTime - base->gameTime);
  out->WriteBits(current->runState, 2);
  out->WriteVarUInt(current->gameFlags);
}
}  // namespace

bool Net_WriteSnapshotDelta(const sSnapshot* base, sSnapshot* current, BitPacker* out) {
  const int32_t count = current->entities.Count();
  if (count > kMaxRecords || current->runState < 0 || current->runState > 3) {
    g_Logger.Printf("[Error] Net_WriteSnapshotDelta() cannot encode %d entities in run state %d\n", count,
                    current->runState);
    return false;
  }
  for (sEntity& e : current->entities) {
    if (e.id <= 0 || e.id > kMaxRecords || e.size > kSnapshotStateSize) {
      g_Logger.Printf("[Error] Net_WriteSnapshotDelta() cannot encode entity %d with %u state bytes\n", e.id,
                      unsigned(e.size));
      return false;
    }
    e.flags &= uint16_t(~sEntity::FLAG_MATCHED);
  }
  const bool wasFailing = out->writeError;
  out->writeError = false;

  WriteHeader(base, current, out);
  out->WriteBits(count, kNetEntityIdBits);

  // Base records in base order. Each one may only pair with the next current
  // record, so the matched records are a prefix of current and the rest is new.
  int32_t next = 0;
  for (const sEntity& b : base->entities) {
    if (b.flags & sEntity::FLAG_REMOVED) continue;  // as the reader skips them
    sEntity* c = nullptr;
    if (next < count) {
      sEntity& candidate = current->entities[next];
      if (candidate.id == b.id && candidate.templateHash == b.templateHash) c = &candidate;
    }
    bool unchanged = false;
    if (c) {
      const bool baseHidden = (b.flags & sEntity::FLAG_HIDDEN) != 0;
      const bool currentHidden = (c->flags & sEntity::FLAG_HIDDEN) != 0;
      if (baseHidden && currentHidden)
        unchanged = true;  // the client keeps the last state it saw
      else if (baseHidden)
        unchanged = false;  // visible again: the client's copy is stale
      else
        unchanged = SameState(b, *c);
      // A changed state of 0 bytes would read as "removed": send the record as new instead.
      if (!unchanged && c->size == 0) c = nullptr;
    }
    if (!c) {
      out->WriteBit(true);
      out->WriteBits(0, kNetStateSizeBits);  // removed
      continue;
    }
    ++next;
    c->flags |= sEntity::FLAG_MATCHED;
    if (unchanged) {
      out->WriteBit(false);
      continue;
    }
    out->WriteBit(true);
    out->WriteBits(c->size, kNetStateSizeBits);
    if (c->size > 0) out->WriteBytes(c->state, c->size);
  }

  for (int32_t i = next; i < count; ++i) {
    const sEntity& c = current->entities[i];
    out->WriteBits(c.id, kNetEntityIdBits);
    out->WriteBits(int32_t(c.templateHash), 32);
    out->WriteBits(c.size, kNetStateSizeBits);
    out->WriteBytes(c.state, c.size);
  }

  const bool ok = !out->writeError;
  out->writeError = out->writeError || wasFailing;
  return ok;
}

bool Net_ReadSnapshotDelta(const sSnapshot* base, BitPacker* in, sSnapshot* out) {
  const uint16_t counter = uint16_t(uint32_t(base->mapLoadCounter) + in->ReadVarUInt());
  out->mapLoadCounter = counter;
  if (in->readError || counter != uint16_t(base->mapLoadCounter)) return false;
  out->gameTime = base->gameTime + in->ReadVarUInt();
  out->runState = int32_t(in->ReadBits(2));
  out->gameFlags = in->ReadVarUInt();
  int32_t n = int32_t(in->ReadBits(kNetEntityIdBits));
  if (in->readError) return false;

  out->entities.Reserve(base->entities.Count() + n);
  // Ids held by records that are not removed, to refuse a second record of one id.
  uint32_t held[(kMaxRecords + 1) / 32] = {};

  for (const sEntity& b : base->entities) {
    if (b.flags & sEntity::FLAG_REMOVED) continue;
    sEntity* record = Append(&out->entities);
    if (!record) return false;
    sEntity& e = *record;
    e.id = b.id;
    e.templateHash = b.templateHash;
    if (!in->ReadBit()) {
      e.flags = sEntity::FLAG_UNCHANGED;
    } else {
      const uint32_t size = in->ReadBits(kNetStateSizeBits);
      if (size > uint32_t(kSnapshotStateSize)) return false;
      if (size > 0) {
        e.size = uint16_t(size);
        in->ReadBytes(e.state, int32_t(size));
      } else {
        e.flags = sEntity::FLAG_REMOVED;
      }
    }
    if (in->readError) return false;
    if (!(e.flags & sEntity::FLAG_REMOVED)) {
      --n;
      if (e.id > 0 && e.id <= kMaxRecords) held[e.id >> 5] |= 1u << (e.id & 31);
    }
  }
  if (n < 0) return false;  // more survivors than records: not a delta of this base

  for (; n > 0; --n) {
    const int32_t id = int32_t(in->ReadBits(kNetEntityIdBits));
    const uint32_t hash = in->ReadBits(32);
    const uint32_t size = in->ReadBits(kNetStateSizeBits);
    if (in->readError || id == 0 || size > uint32_t(kSnapshotStateSize)) return false;
    if (held[id >> 5] & (1u << (id & 31))) return false;
    held[id >> 5] |= 1u << (id & 31);
    sEntity* record = Append(&out->entities);
    if (!record) return false;
    sEntity& e = *record;
    e.id = id;
    e.templateHash = hash;
    e.size = uint16_t(size);
    in->ReadBytes(e.state, int32_t(size));
    if (in->readError) return false;
  }
  return true;
}
