#pragma once
// The process-wide random engines and the helpers over g_Random. Seeded from
// the system's random device at start-up; tests reseed for repeatable runs.
#include <cstdint>
#include <random>

extern std::mt19937 g_Random;
extern std::mt19937_64 g_Random64;  // the options' user id

// Reseeds both engines (tests, replays).
void Random_Seed(uint32_t seed);

// Uniform in [0, max(n - 1, 0)].
int32_t Random_Int(int32_t n);
// Uniform in [0, n), n = 0 taken as 1; unbiased by rejection.
uint32_t Random_Index(uint32_t n);
// Uniform in [min, max] inclusive; swapped bounds are put in order.
int32_t Random_IntInRange(int32_t min, int32_t max);
// Uniform in [0, 1), 24 bits.
float Random_Float();
// Uniform in [0, 1), 53 bits from two draws.
double Random_Double();
// Uniform in [-1, 1].
float Random_FloatSigned();
// True with probability p.
bool Random_Chance(double p);
