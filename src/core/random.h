#pragma once
// The process-wide random engines and the helpers over them. Seeded from the
// system's random device at start-up; tests reseed for repeatable runs.
#include <cstdint>
#include <random>

extern std::mt19937 g_Random;
extern std::mt19937_64 g_Random64;  // the options' user id
// The server simulation's own draws, so that what the client draws in the
// same process (renderer, particles, sounds) never changes a fight.
extern std::mt19937 g_ServerRandom;

// Reseeds every engine from the one seed (tests, replays).
void Random_Seed(uint32_t seed);

// A seed for an engine a subsystem keeps for itself (the simulated network's),
// from a stream of its own: taking one moves neither g_Random nor
// g_ServerRandom, and Random_Seed repeats the seeds handed out after it.
uint32_t Random_NewSeed();

// While alive, the Random_ helpers of this thread draw from the given engine
// (the server wraps its work in one over g_ServerRandom); nests.
class Random_EngineScope {
 public:
  explicit Random_EngineScope(std::mt19937& engine);
  ~Random_EngineScope();
  Random_EngineScope(const Random_EngineScope&) = delete;
  Random_EngineScope& operator=(const Random_EngineScope&) = delete;

 private:
  std::mt19937* previous_;
};

// The engine the helpers draw from now.
std::mt19937& Random_Engine();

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
