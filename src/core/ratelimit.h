#pragma once
// Lets a log line through at most once a window per (key, kind), so a peer that
// keeps sending bad input cannot flood the log. The table is fixed: a new pair
// takes a free entry, else the one let through longest ago. `Time` is the
// caller's clock type, so a wrapping 32-bit clock keeps its modular arithmetic.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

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

// Lines of a few kinds caused by many sources (a flood from rotating ports or
// ids): at most one a window per (source, kind), and at most `perWindow` of
// each kind in all, so a flood costs a bounded number of lines. What is held
// back is counted; TakeDropped hands the count of a finished window over once.
template <int N, int Kinds>
class LogFloodLimiter {
 public:
  explicit LogFloodLimiter(uint32_t perWindow) : perWindow_(perWindow) {}

  bool Allow(uint64_t source, uint32_t kind, uint64_t now, uint64_t window) {
    sKind& k = kinds_[kind % Kinds];
    Roll(&k, now, window);
    if (k.allowed >= perWindow_ || !perSource_.Allow(source, kind, now, window)) {
      ++k.dropped;
      return false;
    }
    ++k.allowed;
    return true;
  }

  // Lines of this kind held back in windows that have ended and not been
  // reported yet; 0 when none.
  uint64_t TakeDropped(uint32_t kind, uint64_t now, uint64_t window) {
    sKind& k = kinds_[kind % Kinds];
    Roll(&k, now, window);
    const uint64_t n = k.unreported;
    k.unreported = 0;
    return n;
  }

  void Clear() {
    perSource_.Clear();
    for (sKind& k : kinds_) k = sKind();
  }

 private:
  struct sKind {
    uint64_t start = 0;
    bool started = false;
    uint32_t allowed = 0;
    uint64_t dropped = 0;
    uint64_t unreported = 0;
  };
  void Roll(sKind* k, uint64_t now, uint64_t window) {
    if (k->started && now - k->start < window) return;
    k->unreported += k->dropped;
    k->dropped = 0;
    k->allowed = 0;
    k->start = now;
    k->started = true;
  }

  uint32_t perWindow_;
  LogRateLimiter<N> perSource_;
  sKind kinds_[Kinds];
};

// Lets an answer through at most once a window per key, however many keys are
// heard: every key let through within the last window is kept (a fixed table
// that forgets the oldest would answer a crowd's members again and again).
// The keys kept are bounded by `cap`; past it a new key waits until one ages
// out, so no key is ever let through twice within a window.
class PerKeyWindowLimiter {
 public:
  explicit PerKeyWindowLimiter(size_t cap) : cap_(cap) {}

  bool Allow(uint64_t key, uint64_t now, uint64_t window) {
    auto it = last_.find(key);
    if (it != last_.end()) {
      if (now - it->second < window) return false;
      it->second = now;
      return true;
    }
    if (last_.size() >= cap_) {
      // Full of keys of the last window: none ages out before the oldest does.
      if (now < nextPruneMs_) return false;
      uint64_t oldest = now;
      for (auto e = last_.begin(); e != last_.end();) {
        if (now - e->second >= window) {
          e = last_.erase(e);
        } else {
          oldest = std::min(oldest, e->second);
          ++e;
        }
      }
      nextPruneMs_ = oldest + window;
      if (last_.size() >= cap_) return false;
    }
    last_.emplace(key, now);
    return true;
  }

  void Clear() {
    last_.clear();
    nextPruneMs_ = 0;
  }

 private:
  size_t cap_;
  uint64_t nextPruneMs_ = 0;
  std::unordered_map<uint64_t, uint64_t> last_;
};
