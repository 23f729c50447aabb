// The random helpers: ranges, edge arguments, uniformity and reseeding.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "core/random.h"

TEST(Random, RangesAndEdgeArguments) {
  Random_Seed(1234);
  bool sawLow = false, sawHigh = false;
  for (int i = 0; i < 20000; ++i) {
    EXPECT_EQ(Random_Int(0), 0);
    EXPECT_EQ(Random_Int(1), 0);
    EXPECT_EQ(Random_Int(-7), 0);
    EXPECT_EQ(Random_Index(0), 0u);
    EXPECT_EQ(Random_Index(1), 0u);
    const int32_t r = Random_Int(5);
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 4);
    const int32_t v = Random_IntInRange(-3, 3);
    ASSERT_GE(v, -3);
    ASSERT_LE(v, 3);
    sawLow |= v == -3;
    sawHigh |= v == 3;
    const int32_t swapped = Random_IntInRange(10, 5);  // bounds put in order
    ASSERT_GE(swapped, 5);
    ASSERT_LE(swapped, 10);
    EXPECT_EQ(Random_IntInRange(42, 42), 42);
    const double d = Random_Double();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
    const float s = Random_FloatSigned();
    ASSERT_GE(s, -1.0f);
    ASSERT_LE(s, 1.0f);
  }
  EXPECT_TRUE(sawLow && sawHigh);
  // The whole int32 range and ranges near it are defined.
  Random_IntInRange(INT_MIN, INT_MAX);
  const int32_t nearFull = Random_IntInRange(INT_MIN + 1, INT_MAX);
  EXPECT_GT(nearFull, INT_MIN);
  EXPECT_FALSE(Random_Chance(0.0));
  EXPECT_TRUE(Random_Chance(1.0));
}

TEST(Random, IndexIsUniformChiSquare) {
  Random_Seed(20240611);
  constexpr int kBins = 10;
  constexpr int kDraws = 100000;
  int counts[kBins] = {};
  for (int i = 0; i < kDraws; ++i) ++counts[Random_Index(kBins)];
  double chi2 = 0;
  for (int c : counts) {
    const double e = double(kDraws) / kBins;
    chi2 += (c - e) * (c - e) / e;
  }
  EXPECT_LT(chi2, 27.88);  // 9 degrees of freedom, p = 0.001
}

TEST(Random, IndexRejectsTheBiasedTopRange) {
  // With n = 3 * 2^30 plain modulo would give values below 2^30 half of the
  // time instead of a third.
  Random_Seed(77);
  const uint32_t n = 0xC0000000u;
  int low = 0;
  constexpr int kDraws = 60000;
  for (int i = 0; i < kDraws; ++i) {
    const uint32_t r = Random_Index(n);
    ASSERT_LT(r, n);
    low += r < 0x40000000u;
  }
  EXPECT_NEAR(double(low) / kDraws, 1.0 / 3.0, 0.01);
}

TEST(Random, FloatNeverReachesOne) {
  Random_Seed(5);
  float lo = 1.0f, hi = 0.0f;
  double sum = 0;
  constexpr int kDraws = 10000000;
  for (int i = 0; i < kDraws; ++i) {
    const float f = Random_Float();
    if (f < lo) lo = f;
    if (f > hi) hi = f;
    sum += f;
  }
  EXPECT_GE(lo, 0.0f);
  EXPECT_LT(hi, 1.0f);
  EXPECT_GT(hi, 0.9999f);
  EXPECT_NEAR(sum / kDraws, 0.5, 0.001);
}

TEST(Random, ReseedRepeats) {
  Random_Seed(99);
  const uint32_t a = Random_Index(1000000);
  const uint64_t a64 = g_Random64();
  Random_Seed(99);
  EXPECT_EQ(Random_Index(1000000), a);
  EXPECT_EQ(g_Random64(), a64);
}

// Seeds handed to engines of their own (the simulated network's) move no
// game draw, differ one from the next and repeat after a reseed.
TEST(Random, NewSeedsLeaveTheGameEnginesAlone) {
  Random_Seed(21);
  const uint32_t client = Random_Index(1000000);
  const uint32_t server = uint32_t(g_ServerRandom());
  Random_Seed(21);
  const uint32_t first = Random_NewSeed(), second = Random_NewSeed();
  EXPECT_NE(first, second);
  EXPECT_EQ(Random_Index(1000000), client);
  EXPECT_EQ(uint32_t(g_ServerRandom()), server);
  Random_Seed(21);
  EXPECT_EQ(Random_NewSeed(), first);
}

// The server's draws come from its own engine while its scope is open, so
// draws made elsewhere in the process leave its sequence alone; scopes nest.
TEST(Random, EngineScopeKeepsTheServersSequence) {
  Random_Seed(7);
  std::vector<uint32_t> alone;
  {
    Random_EngineScope server(g_ServerRandom);
    for (int i = 0; i < 4; ++i) alone.push_back(Random_Index(1000000));
  }
  Random_Seed(7);
  std::vector<uint32_t> interleaved;
  std::vector<uint32_t> outside;
  for (int i = 0; i < 4; ++i) {
    outside.push_back(Random_Index(1000000));  // the client's draw
    Random_EngineScope server(g_ServerRandom);
    interleaved.push_back(Random_Index(1000000));
    {
      Random_EngineScope inner(g_ServerRandom);
      EXPECT_EQ(&Random_Engine(), &g_ServerRandom);
    }
    EXPECT_EQ(&Random_Engine(), &g_ServerRandom);
  }
  EXPECT_EQ(interleaved, alone);
  // Out of the scope the helpers draw from g_Random again, which the server's
  // draws did not move (both were seeded alike).
  EXPECT_EQ(&Random_Engine(), &g_Random);
  EXPECT_EQ(outside[0], alone[0]);
  EXPECT_EQ(outside[1], alone[1]);
}
