#pragma once
// A fixed ring of N records addressed by two free-running counters: the
// record of queue position i is (pop + i) & (N - 1). Records are reused in
// place, so queueing never allocates. N must be a power of two so the
// counters may wrap past 2^32 without breaking the indexing.
#include <cstdint>
#include <utility>

template <typename T, int32_t N>
class StaticQueue {
  static_assert(N > 0 && (N & (N - 1)) == 0, "StaticQueue size must be a power of two");

 public:
  static constexpr uint32_t kCapacity = uint32_t(N);
  static constexpr uint32_t kMask = uint32_t(N - 1);

  StaticQueue() = default;
  virtual ~StaticQueue() = default;
  StaticQueue(const StaticQueue&) = delete;
  StaticQueue& operator=(const StaticQueue&) = delete;

  uint32_t Count() const { return pushCount - popCount; }
  bool IsEmpty() const { return pushCount == popCount; }
  bool IsFull() const { return Count() >= kCapacity; }

  // Queue position 0 is the head.
  T& At(uint32_t position) { return records[(popCount + position) & kMask]; }
  const T& At(uint32_t position) const { return records[(popCount + position) & kMask]; }
  T* Head() { return IsEmpty() ? nullptr : &records[popCount & kMask]; }
  const T* Head() const { return IsEmpty() ? nullptr : &records[popCount & kMask]; }
  // The raw record by its index in the ring (tests, debug views).
  T& Record(uint32_t index) { return records[index & kMask]; }

  // The record at the back, or null when full. The caller resets it.
  T* PushBack() {
    if (IsFull()) return nullptr;
    return &records[pushCount++ & kMask];
  }

  // The record before the head, or null when full. With the pop counter at 0
  // every record moves one place back first (they sit at 0..count-1 then, so
  // nothing wraps) and record 0 becomes the head.
  T* PushFront() {
    if (IsFull()) return nullptr;
    if (popCount > 0) return &records[--popCount & kMask];
    for (uint32_t i = Count(); i > 0; --i) records[i] = std::move(records[i - 1]);
    ++pushCount;
    return &records[0];
  }

  void Pop() {
    if (!IsEmpty()) ++popCount;
  }

  // Removes the record at a queue position (0 = head); later records move one
  // place toward the head. Returns the push counter.
  uint32_t RemoveAt(uint32_t position) {
    const uint32_t count = Count();
    if (count == 0 || position >= count) return pushCount;
    for (uint32_t i = position; i + 1 < count; ++i) At(i) = std::move(At(i + 1));
    --pushCount;
    return pushCount;
  }

  void Clear() { popCount = pushCount; }

  T records[N];
  uint32_t pushCount = 0;
  uint32_t popCount = 0;
};
