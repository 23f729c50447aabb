#include "core/random.h"

static uint32_t DeviceSeed32() {
  std::random_device device;
  return device();
}

static uint64_t DeviceSeed64() {
  std::random_device device;
  return (uint64_t(device()) << 32) | device();
}

std::mt19937 g_Random(DeviceSeed32());
std::mt19937_64 g_Random64(DeviceSeed64());
std::mt19937 g_ServerRandom(DeviceSeed32());
static std::mt19937 s_SeedSource(DeviceSeed32());

// Per thread: a scope on the main thread leaves other threads' draws alone.
static thread_local std::mt19937* t_Engine = &g_Random;

void Random_Seed(uint32_t seed) {
  g_Random.seed(seed);
  g_Random64.seed(seed);
  g_ServerRandom.seed(seed);
  s_SeedSource.seed(seed ^ 0x9E3779B9u);  // not the seed itself: its seeds are no copy of g_Random's draws
}

uint32_t Random_NewSeed() { return uint32_t(s_SeedSource()); }

Random_EngineScope::Random_EngineScope(std::mt19937& engine) : previous_(t_Engine) { t_Engine = &engine; }
Random_EngineScope::~Random_EngineScope() { t_Engine = previous_; }

std::mt19937& Random_Engine() { return *t_Engine; }

uint32_t Random_Index(uint32_t n) {
  if (n <= 1) return 0;
  // Reject the top partial range so every value is equally likely.
  const uint64_t limit = (uint64_t(1) << 32) - ((uint64_t(1) << 32) % n);
  uint32_t r;
  do {
    r = uint32_t((*t_Engine)());
  } while (r >= limit);
  return r % n;
}

int32_t Random_Int(int32_t n) { return n > 1 ? int32_t(Random_Index(uint32_t(n))) : 0; }

int32_t Random_IntInRange(int32_t min, int32_t max) {
  if (max < min) {
    const int32_t t = min;
    min = max;
    max = t;
  }
  const uint64_t span = uint64_t(int64_t(max) - int64_t(min)) + 1;
  if (span > 0xFFFFFFFFull) return int32_t(uint32_t((*t_Engine)()));  // the whole int32 range
  return int32_t(int64_t(min) + int64_t(Random_Index(uint32_t(span))));
}

// 24 bits: a full 32-bit draw times 2^-32 can round up to 1.0f.
float Random_Float() { return float(uint32_t((*t_Engine)()) >> 8) * (1.0f / 16777216.0f); }

double Random_Double() {
  const uint32_t a = uint32_t((*t_Engine)()) >> 5;  // 27 bits
  const uint32_t b = uint32_t((*t_Engine)()) >> 6;  // 26 bits
  return (double(a) * 67108864.0 + double(b)) * (1.0 / 9007199254740992.0);
}

float Random_FloatSigned() {
  const uint32_t k = uint32_t((*t_Engine)()) >> 8;  // 0 .. 2^24 - 1, both ends reachable
  return float(double(k) * (2.0 / 16777215.0) - 1.0);
}

bool Random_Chance(double p) { return Random_Double() < p; }
