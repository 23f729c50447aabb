#pragma once
// Lets a log line through at most once a window per (key, kind), so a peer that
// keeps sending bad input cannot flood the log. The table is fixed: a new pair
// takes a free entry, else the one let through longest ago. `Time` is the
// caller's clock type, so a wrapping 32-bit clock keeps its modular arithmetic.
#include <cstdint>

template <int N, typename Time = uint64_t>
class LogRateLimiter {
 public:
  bool Allow(uint64_t key, uint32_t kind, Time now, Time window) {
    sEntry* fresh = nullptr;
    sEntry* oldest = nullptr;
    for (sEntry& e : entries_) {
      if (!e.used) {
        if (!fresh) fresh = &e;
        continue;
      }
      if (e.key == key && e.kind == kind) {
        if (Time(now - e.last) < window) return false;
        e.last = now;
        return true;
      }
      if (!oldest || Time(now - e.last) > Time(now - oldest->last)) oldest = &e;
    }
    sEntry* slot = fresh ? fresh : oldest;
    slot->key = key;
    slot->kind = kind;
    slot->last = now;
    slot->used = true;
    return true;
  }

  void Clear() {
    for (sEntry& e : entries_) e = sEntry();
  }

 private:
  struct sEntry {
    uint64_t key = 0;
    Time last = 0;
    uint32_t kind = 0;
    bool used = false;
  };
  static_assert(N > 0, "a limiter needs at least one entry");
  sEntry entries_[N];
};
