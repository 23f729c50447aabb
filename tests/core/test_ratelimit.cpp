// The log limiter every remote-input path shares.
#include <gtest/gtest.h>

#include "core/ratelimit.h"

TEST(LogRateLimiter, OneLineAWindowPerKeyAndKind) {
  LogRateLimiter<8> limiter;
  struct Case {
    uint64_t key;
    uint32_t kind;
    uint64_t now;
    bool allowed;
  };
  const Case cases[] = {
      {1, 0, 5000, true},   // first line of a pair
      {1, 0, 5999, false},  // inside the window
      {1, 1, 5999, true},   // another kind of the same key
      {2, 0, 5999, true},   // another key
      {1, 0, 6000, true},   // the window has passed
      {1, 0, 6500, false},  // the window restarts from the last line let through
      {1, 0, 7000, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(limiter.Allow(c.key, c.kind, c.now, 1000), c.allowed) << c.key << "/" << c.kind << " at " << c.now;
}

TEST(LogRateLimiter, AFullTableGivesUpTheEntryLetThroughLongestAgo) {
  LogRateLimiter<2> limiter;
  EXPECT_TRUE(limiter.Allow(1, 0, 100, 1000));
  EXPECT_TRUE(limiter.Allow(2, 0, 200, 1000));
  EXPECT_TRUE(limiter.Allow(3, 0, 300, 1000));  // takes key 1's entry
  EXPECT_FALSE(limiter.Allow(2, 0, 400, 1000));
  EXPECT_FALSE(limiter.Allow(3, 0, 400, 1000));
  EXPECT_TRUE(limiter.Allow(1, 0, 400, 1000));  // forgotten, so let through again
  limiter.Clear();
  EXPECT_TRUE(limiter.Allow(3, 0, 400, 1000));
}

TEST(LogRateLimiter, AWrappingClockKeepsItsWindow) {
  LogRateLimiter<4, uint32_t> limiter;
  EXPECT_TRUE(limiter.Allow(7, 3, 0xFFFFFF00u, 1000u));
  EXPECT_FALSE(limiter.Allow(7, 3, 0x00000100u, 1000u));  // 512 ms later, past the wrap
  EXPECT_TRUE(limiter.Allow(7, 3, 0x00000300u, 1000u));
}

TEST(LogFloodLimiter, RotatingSourcesCostABoundedNumberOfLines) {
  LogFloodLimiter<64, 4> limiter(5);
  // 100,000 lines of one kind from ever new sources over ten windows.
  int allowed = 0;
  uint64_t reported = 0;
  for (uint64_t i = 0; i < 100000; ++i) {
    const uint64_t now = i / 10;  // 10,000 lines per 1,000-tick window
    allowed += limiter.Allow(i, 1, now, 1000);
    reported += limiter.TakeDropped(1, now, 1000);
  }
  reported += limiter.TakeDropped(1, 20000, 1000);
  EXPECT_EQ(allowed, 5 * 10);
  EXPECT_EQ(reported + uint64_t(allowed), 100000u);  // everything held back is counted once
  EXPECT_EQ(limiter.TakeDropped(1, 30000, 1000), 0u);

  // Within the cap, each source still gets one line a window, and kinds are apart.
  EXPECT_TRUE(limiter.Allow(7, 2, 50000, 1000));
  EXPECT_FALSE(limiter.Allow(7, 2, 50001, 1000));
  EXPECT_TRUE(limiter.Allow(7, 3, 50001, 1000));
  EXPECT_TRUE(limiter.Allow(8, 2, 50002, 1000));
  EXPECT_EQ(limiter.TakeDropped(2, 51000, 1000), 1u);
}

// However many keys speak, none is let through twice within a window: past
// the cap a new key waits until one ages out, then is let through.
TEST(PerKeyWindowLimiter, NoKeyTwiceAWindowAndNewKeysWaitPastTheCap) {
  PerKeyWindowLimiter limiter(4);
  for (uint64_t key = 1; key <= 4; ++key) EXPECT_TRUE(limiter.Allow(key, 0, 1000)) << key;
  EXPECT_FALSE(limiter.Allow(5, 10, 1000)) << "past the cap";
  for (uint64_t key = 1; key <= 4; ++key) EXPECT_FALSE(limiter.Allow(key, 999, 1000)) << key;
  EXPECT_FALSE(limiter.Allow(6, 999, 1000));
  // The window over: the new key takes an aged-out place; the old keys speak again.
  EXPECT_TRUE(limiter.Allow(5, 1000, 1000));
  EXPECT_TRUE(limiter.Allow(1, 1000, 1000));
  EXPECT_FALSE(limiter.Allow(5, 1500, 1000));
  limiter.Clear();
  EXPECT_TRUE(limiter.Allow(5, 1500, 1000));
}
