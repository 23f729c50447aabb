// The particle runtime: restart and reseeding, emission by spawn shape, the
// per-frame simulation, prewarming and placement of a system.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "client/entities/roof_client.h"
#include "client/scene/particlesystem.h"
#include "client/scene/particlesystem_render.h"
#include "core/log.h"
#include "core/noisehash.h"
#include "common/particles/particletemplate.h"

namespace {
constexpr uint32_t kSeedStep = 0xB5297A4Du;
constexpr float kPi = 3.14159265358979f;
// Update cuts longer frames to this, so after a stall the simulation falls behind instead of
// taking one huge step.
constexpr float kMaxStep = 0.5f;
// A delay at or below this emits one batch per update. Just above it, the catch-up loop in Update
// stays at about 0.5 / 0.0005 = 1000 batches per frame.
constexpr float kMinEmitDelay = 0.0005f;
constexpr float kPrewarmStep = 0.016f;
constexpr float kGravity = 9.8f;

// Nothing changes the seed word; the counter advances with every reseed.
const uint32_t g_GlobalSeed = ParticleRuntime::kNoiseSeed;
// Emitter reseeds, effect counters and shared noise all take from this one sequence, so an extra
// call to any of them shifts the seeds that follow.
uint32_t g_GlobalCounter = 0;

// x limited to [lo, hi]; NaN counts as lo.
float Clamp(float x, float lo, float hi) {
  // Negated on purpose: x < lo is false for NaN, which would then reach the integer conversions
  // that rely on this clamp.
  if (!(x >= lo)) return lo;
  return x > hi ? hi : x;
}

// Callers divide by the result. A NaN fails the comparison and also yields the minimum.
float Lifetime(float seconds) { return seconds > kParticleMinLifetime ? seconds : kParticleMinLifetime; }

// A step the simulation can take: negative, NaN or infinite count as 0.
float SafeStep(float dt) { return (dt >= 0.0f && std::isfinite(dt)) ? dt : 0.0f; }

// The unit quaternion (x, y, z, w) of the system's rotation rows.
void RotationQuaternion(const float m[3][4], float out[4]) {
  // The trace equals 4w² - 1, so a positive one means w is large enough to divide by. Otherwise
  // the largest diagonal entry picks x, y or z as the divisor. Identity: trace 3, s = 0.25, w = 1,
  // the rest 0.
  const float trace = m[0][0] + m[1][1] + m[2][2];
  float x, y, z, w;
  if (trace > 0.0f) {
    const float s = 0.5f / std::sqrt(trace + 1.0f);
    w = 0.25f / s;
    x = (m[2][1] - m[1][2]) * s;
    y = (m[0][2] - m[2][0]) * s;
    z = (m[1][0] - m[0][1]) * s;
  } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
    // Rounding can push the sum slightly below zero, hence the max before the root; a zero root
    // then gives inv 0 instead of a division by zero.
    const float s = 2.0f * std::sqrt(std::max(1.0f + m[0][0] - m[1][1] - m[2][2], 0.0f));
    const float inv = s > 0.0f ? 1.0f / s : 0.0f;
    w = (m[2][1] - m[1][2]) * inv;
    x = 0.25f * s;
    y = (m[0][1] + m[1][0]) * inv;
    z = (m[0][2] + m[2][0]) * inv;
  } else if (m[1][1] > m[2][2]) {
    const float s = 2.0f * std::sqrt(std::max(1.0f + m[1][1] - m[0][0] - m[2][2], 0.0f));
    const float inv = s > 0.0f ? 1.0f / s : 0.0f;
    w = (m[0][2] - m[2][0]) * inv;
    x = (m[0][1] + m[1][0]) * inv;
    y = 0.25f * s;
    z = (m[1][2] + m[2][1]) * inv;
  } else {
    const float s = 2.0f * std::sqrt(std::max(1.0f + m[2][2] - m[0][0] - m[1][1], 0.0f));
    const float inv = s > 0.0f ? 1.0f / s : 0.0f;
    w = (m[1][0] - m[0][1]) * inv;
    x = (m[0][2] + m[2][0]) * inv;
    y = (m[1][2] + m[2][1]) * inv;
    z = 0.25f * s;
  }
  // Rows that are not quite orthonormal give a length other than 1, so it is normalised here; a
  // zero length yields all zeros.
  const float length = std::sqrt(x * x + y * y + z * z + w * w);
  const float inv = length > 0.0f ? 1.0f / length : 0.0f;
  out[0] = x * inv;
  out[1] = y * inv;
  out[2] = z * inv;
  out[3] = w * inv;
}

// The depth sort's scratch, shared by every emitter and never shrunk: the
// key and index before the sort of each particle, and the place each
// particle now at an index is bound for.
struct sSortEntry {
  // The particle's own y, not its distance from the camera.
  float key;
  int32_t before;
  int32_t current;
};
std::vector<sSortEntry> g_SortScratch;
std::vector<int32_t> g_SortPlace;

void DepthSort(ParticleSystem::sEmitter* emitter) {
  const size_t n = size_t(emitter->liveCount);
  ParticleStreams& s = emitter->streams;
  // Both vectors are always resized together, so testing one size covers both.
  if (g_SortScratch.size() < n || g_SortScratch.size() < 200) {
    g_SortScratch.resize(std::max<size_t>(n, 200));
    g_SortPlace.resize(std::max<size_t>(n, 200));
  }
  for (size_t i = 0; i < n; ++i) g_SortScratch[i] = {s.position[i * 3 + 1], int32_t(i), int32_t(i)};
  // Only these small entries are sorted; the streams are permuted afterwards. The sort is not
  // stable, so particles of equal height may come out in either order.
  std::sort(g_SortScratch.begin(), g_SortScratch.begin() + ptrdiff_t(n),
            [](const sSortEntry& a, const sSortEntry& b) { return a.key < b.key; });
  // Inverts the sorted order into destinations. Keys 3, 1, 2 sort to old indices 1, 2, 0, which
  // makes the places 2, 0, 1.
  for (size_t j = 0; j < n; ++j) g_SortPlace[size_t(g_SortScratch[j].before)] = int32_t(j);
  // Walk the cycles: swap the particle at i to its place until i holds its own.
  for (size_t i = 0; i < n; ++i) {
    // Each swap puts one particle in its final place, so fewer than n swaps are made in all. For
    // places 2, 0, 1: swapping 0 with 2 leaves 1, 0, 2, then swapping 0 with 1 leaves 0, 1, 2.
    while (g_SortPlace[i] != int32_t(i)) {
      const int32_t k = g_SortPlace[i];
      s.Swap(int32_t(i), k);
      g_SortPlace[i] = g_SortPlace[size_t(k)];
      g_SortPlace[size_t(k)] = k;
    }
  }
}

void WarnCap(const sParticleEmitterTemplate*, const ParticleSystem* system) {
  const sParticleTemplate* t = system ? system->particleTemplate : nullptr;
  // The flag sits on the template, so every system that uses it shares a single warning.
  if (!t || t->liveCapWarned) return;
  t->liveCapWarned = 1;
  g_Logger.Printf("[Warning] Particle template %s: more than %d live particles per emitter or %d per system, "
                  "the rest are not emitted\n",
                  t->name.GetText(), kParticleMaxLivePerEmitter, kParticleMaxLivePerSystem);
}
}  // namespace

void ParticleRuntime::ResetGlobalCounterForTests() { g_GlobalCounter = 0; }
uint32_t ParticleRuntime::GetGlobalCounter() { return g_GlobalCounter; }
uint32_t ParticleRuntime::TakeEffectCounter() { return g_GlobalCounter++; }
uint32_t ParticleRuntime::NextSharedNoise() { return Math_NoiseHash32(g_GlobalCounter++, g_GlobalSeed); }

// ---------------------------------------------------------------------------
// Emitters

float ParticleSystem::sEmitter::Random(uint32_t k) const { return Math_NoiseHash01(k, seed); }

// Derives from the template which motion steps run and which optional streams exist, then sizes
// the streams. It may run again on a live emitter: streams are replaced only when the layout
// changes or they are too small. Clocks and seed are left to Reset.
void ParticleSystem::sEmitter::Init(sEmitter* emitter, ParticleSystem* system, const sParticleEmitterTemplate* t) {
  emitter->system = system;
  emitter->emitterTemplate = t;
  Particles_InitDrawingState(emitter);
  if (!t) {
    emitter->movementFlags = emitter->streamFlags = 0;
    return;
  }

  uint32_t move = 0;
  if (t->gravity) move |= PMOVE_GRAVITY;
  if (t->bounce > 0.0f) move |= PMOVE_BOUNCE;
  // A range such as 0 to 2 has a base speed of 0 yet still moves, so the base values alone cannot
  // decide.
  const bool speedVaries = t->speedX != t->speedXMax || t->speedY != t->speedYMax || t->speedZ != t->speedZMax;
  if ((move & (PMOVE_GRAVITY | PMOVE_BOUNCE)) || t->speedX != 0.0f || t->speedY != 0.0f || t->speedZ != 0.0f ||
      speedVaries)
    move |= PMOVE_MOVE;
  if (t->rotationPerSec != 0.0f) move |= PMOVE_SPIN;
  // Has to follow the PMOVE_MOVE decision above, since friction without movement is dropped.
  if (t->friction != 0.0f && (move & PMOVE_MOVE)) move |= PMOVE_FRICTION;

  // An optional stream is requested only where particles can differ from one another. Emission and
  // simulation test its pointer and use the template's shared value when it is absent, so a new
  // per-particle feature needs its bit here.
  uint32_t streams = 0;
  if (t->lifetime != t->lifetimeMax) streams |= PSTREAM_LIFE_RATE;
  if (t->scale != t->scaleMax) streams |= PSTREAM_SCALE;
  if (t->gravity || t->bounce > 0.0f || speedVaries || t->directionMode == PARTICLEDIR_ORIENT)
    streams |= PSTREAM_VELOCITY;
  if ((t->rotationPerSec != 0.0f || t->orient != 0.0f || t->orientMax != 0.0f) &&
      t->particleType != PARTICLE_TRACER)
    streams |= PSTREAM_ROTATION;
  if (t->worldSpace) streams |= PSTREAM_SPAWN_POSITION | PSTREAM_SPAWN_ROTATION;
  if (t->material.randomAnimFrame) streams |= PSTREAM_ANIM_FRAME;
  emitter->movementFlags = move;

  // Sizing, clamped in float before any integer conversion.
  const float cap = float(kParticleMaxLivePerEmitter);
  // Batches per second; the floor keeps a zero delay from dividing by zero.
  const float perSecond = 1.0f / (t->emitDelay > 1e-9f ? t->emitDelay : 1e-9f);
  float alive = std::ceil(Clamp(t->lifetimeMax * perSecond, 1.0f, cap));
  if (!t->loop && t->duration > 0.0f) alive = std::min(alive, Clamp(t->duration * perSecond, 0.0f, cap));
  const float emitCount = Clamp(float(t->emitCount), 0.0f, cap);
  // Batches alive at once times particles per batch, plus a fifth to spare. Lifetime 2, delay 0.25
  // and 4 per batch: 8 batches, 32 particles, 38.4, so 39 slots unless the initial cap is lower.
  // It is only a starting size, as EmitBatch grows the streams.
  const int32_t capacity =
      int32_t(std::ceil(Clamp(emitCount * alive * 1.2f, 1.0f, float(kParticleInitialCapacity))));

  const bool layoutChanged = streams != emitter->streamFlags;
  emitter->streamFlags = streams;
  if (layoutChanged || emitter->streams.capacity < capacity) AllocateStreams(emitter, capacity);
}

void ParticleSystem::sEmitter::Reset(sEmitter* emitter, bool reseed) {
  const sParticleEmitterTemplate* t = emitter->emitterTemplate;
  const float startDelay = t ? t->startDelay : 0.0f;
  // Starting below zero keeps the delay out of the duration: with delay 1 and duration 3, a
  // one-shot emitter stops 4 seconds after the reset.
  emitter->elapsed = -startDelay;
  emitter->countdown = startDelay;
  emitter->liveCount = 0;
  // Without a template there is nothing to emit, and counting as finished keeps it from holding up
  // the system's end.
  emitter->finished = t ? 0 : 1;
  if (reseed) emitter->seed = Math_NoiseHash32(g_GlobalCounter++, g_GlobalSeed);
  // Index 0 of the seed's noise belongs to emitterRandom, so particle draws begin at 1. Rewinding
  // it means a reset without reseeding replays the same numbers.
  emitter->drawCounter = 1;
  emitter->emitterRandom = emitter->Random(0);
}

void ParticleSystem::sEmitter::AllocateStreams(sEmitter* emitter, int32_t capacity) {
  if (capacity < 0) capacity = 0;
  if (capacity > kParticleMaxLivePerEmitter) capacity = kParticleMaxLivePerEmitter;
  ParticleStreams fresh = {};
  fresh.Allocate(emitter->streamFlags, capacity);
  // Limited by the smaller of both capacities, so neither the old nor the new arrays are overrun.
  fresh.CopyFrom(emitter->streams, std::min(emitter->streams.capacity, capacity));
  emitter->streams.TakeFrom(&fresh);
  // Keeps liveCount within capacity when the streams shrink.
  if (emitter->liveCount > capacity) emitter->liveCount = capacity;
}

// Appends n particles that were due age seconds ago; blend places them between the system's
// previous position (0) and its current one (1). The streams are filled one after another from the
// emitter's running draws, so reordering the blocks or adding a draw changes how every seeded
// effect looks.
void Particles_EmitBatch(ParticleSystem::sEmitter* emitter, int32_t n, float age, float blend) {
  const sParticleEmitterTemplate* t = emitter->emitterTemplate;
  ParticleSystem* system = emitter->system;
  if (!t || n <= 0) return;
  // The caps: per emitter, then per system.
  int32_t room = kParticleMaxLivePerEmitter - emitter->liveCount;
  if (system) room = std::min(room, kParticleMaxLivePerSystem - system->LiveCount());
  if (n > room) {
    WarnCap(t, system);
    n = room;
  }
  if (n <= 0) return;

  const int32_t first = emitter->liveCount;
  const int32_t need = first + n;
  if (emitter->streams.capacity < need) {
    // Growing by half at least keeps a long run of small batches linear.
    const int32_t grown = emitter->streams.capacity + emitter->streams.capacity / 2;
    // With capacity 40 and 41 needed, this allocates 60 if the cap permits. The room check above
    // already keeps need within the cap.
    ParticleSystem::sEmitter::AllocateStreams(emitter, std::max(need, std::min(grown, kParticleMaxLivePerEmitter)));
  }
  emitter->liveCount = need;
  ParticleStreams& s = emitter->streams;

  // Positions.
  const Vector3 offset = t->spawnOffset;
  const Vector3 box = t->spawnBoxSize;
  for (int32_t i = first; i < need; ++i) {
    Vector3 p = offset;
    switch (t->shape) {
      case PARTICLESHAPE_SPHERE: {
        const uint32_t k = emitter->drawCounter;
        // A uniform height u and a uniform angle give points spread evenly over the surface of a
        // unit sphere, not its inside; for u = 0.6 the ring radius is 0.8. The box then acts as a
        // radius per axis.
        const float u = 2.0f * emitter->Random(k + 1) - 1.0f;
        const float r = std::sqrt(std::max(0.0f, 1.0f - u * u));
        const float phi = 2.0f * kPi * emitter->Random(k);
        emitter->drawCounter += 2;
        p = p + Vector3(std::cos(phi) * r * box.x, std::sin(phi) * r * box.y, u * box.z);
        break;
      }
      case PARTICLESHAPE_RECT: {
        // x and z spread to both sides of the offset, y only from it towards box.y, so a box x of
        // 2 covers a width of 4.
        const float x = 2.0f * emitter->Draw() - 1.0f;
        const float y = emitter->Draw();
        const float z = 2.0f * emitter->Draw() - 1.0f;
        p = p + Vector3(x * box.x, y * box.y, z * box.z);
        break;
      }
      case PARTICLESHAPE_END:
        // SetTransform points local z along the direction, so this is the far end of the direction
        // vector.
        p.z += system ? system->direction.Length() : 0.0f;
        break;
      default:
        break;
    }
    float* at = s.position + size_t(i) * 3;
    at[0] = p.x;
    at[1] = p.y;
    at[2] = p.z;
  }

  // Life.
  const float lifetime = Lifetime(t->lifetime);
  if (!s.lifeRate) {
    // Life runs from 1 down to 0 as a fraction of the lifetime: a particle 0.5 s late with a
    // lifetime of 2 starts at 0.75.
    const float life = Clamp(1.0f - age / lifetime, 0.0f, 1.0f);
    for (int32_t i = first; i < need; ++i) s.life[i] = life;
  } else {
    const float lifetimeMax = Lifetime(t->lifetimeMax);
    for (int32_t i = first; i < need; ++i) {
      // Seconds are drawn first and then inverted, so each step only multiplies. Lifetimes 1 to 3
      // with a draw of 0.5 give 2 s, a rate of 0.5.
      const float rate = 1.0f / Lifetime(lifetime + emitter->Draw() * (lifetimeMax - lifetime));
      s.lifeRate[i] = rate;
      s.life[i] = 1.0f - Clamp(rate * age, 0.0f, 1.0f);
    }
  }
  if (s.scale)
    for (int32_t i = first; i < need; ++i) s.scale[i] = t->scale + emitter->Draw() * (t->scaleMax - t->scale);
  if (s.rotation) {
    for (int32_t i = first; i < need; ++i)
      s.rotation[i] = t->orient == t->orientMax ? t->orient : t->orient + emitter->Draw() * (t->orientMax - t->orient);
  }
  if (s.velocity) {
    const bool orient = t->directionMode == PARTICLEDIR_ORIENT && s.rotation;
    for (int32_t i = first; i < need; ++i) {
      // One draw serves all three axes, so velocities lie on the line between the two speeds
      // rather than filling a box.
      const float v = emitter->Draw();
      float x = t->speedX + v * (t->speedXMax - t->speedX);
      const float y = t->speedY + v * (t->speedYMax - t->speedY);
      float z = t->speedZ + v * (t->speedZMax - t->speedZ);
      if (orient) {
        const float c = std::cos(s.rotation[i]), sn = std::sin(s.rotation[i]);
        // Kept apart from x because the next line still needs the unrotated x.
        const float rx = x * c + z * sn;
        z = z * c - x * sn;
        x = rx;
      }
      float* at = s.velocity + size_t(i) * 3;
      at[0] = x;
      at[1] = y;
      at[2] = z;
    }
  }
  if (s.animFrame) {
    // Frames are stored as fractions of the count: 4 frames and a draw of 0.6 give floor(2.4) / 4
    // = 0.5. Without a flip-book the count is 1 and the result 0.
    const float frames = emitter->animation[0] >= 1.0f ? emitter->animation[0] : 1.0f;
    for (int32_t i = first; i < need; ++i) s.animFrame[i] = std::floor(emitter->Draw() * frames) / frames;
  }
  if (s.spawnPosition && system) {
    const Vector3 now = system->GetTranslation();
    const Vector3 before = system->previousPosition;
    const Vector3 d = now - before;
    const bool movedSince = std::fabs(d.x) > 0.0001f || std::fabs(d.y) > 0.0001f || std::fabs(d.z) > 0.0001f;
    // Spreads the batches of one frame along the path travelled, so a fast system leaves a trail
    // instead of clumps.
    const Vector3 at = movedSince ? before + d * blend : now;
    for (int32_t i = first; i < need; ++i) {
      float* p = s.spawnPosition + size_t(i) * 3;
      p[0] = at.x;
      p[1] = at.y;
      p[2] = at.z;
    }
  }
  if (s.spawnRotation && system) {
    float q[4];
    RotationQuaternion(system->worldTransform, q);
    for (int32_t i = first; i < need; ++i) memcpy(s.spawnRotation + size_t(i) * 4, q, sizeof(q));
  }
}

// Ages first and drops the dead before any motion, so the later loops touch survivors only.
void Particles_SimulateEmitter(ParticleSystem::sEmitter* emitter, float e) {
  const sParticleEmitterTemplate* t = emitter->emitterTemplate;
  ParticleStreams& s = emitter->streams;
  if (!t || emitter->liveCount <= 0) return;
  e = SafeStep(e);
  int32_t n = std::min(emitter->liveCount, s.capacity);

  // Life.
  if (!s.lifeRate) {
    const float fall = e / Lifetime(t->lifetime);
    for (int32_t i = 0; i < n; ++i) s.life[i] -= fall;
  } else {
    for (int32_t i = 0; i < n; ++i) s.life[i] -= s.lifeRate[i] * e;
  }

  // Stable compaction: runs of survivors move down over the dead.
  int32_t live = 0;
  for (int32_t i = 0; i < n; ++i)
    if (s.life[i] > 0.0f) ++live;
  // With all alive or all dead there is nothing to move.
  if (live > 0 && live < n) {
    int32_t write = 0;
    int32_t i = 0;
    while (i < n) {
      if (!(s.life[i] > 0.0f)) {
        ++i;
        continue;
      }
      const int32_t runStart = i;
      while (i < n && s.life[i] > 0.0f) ++i;
      // With slots 1 and 4 of six dead, 2-3 move to 1 and 5 moves to 3. Survivors keep their
      // order.
      s.Move(write, runStart, i - runStart);
      write += i - runStart;
    }
  }
  emitter->liveCount = n = live;
  if (n == 0) return;

  // Motion.
  const uint32_t flags = emitter->movementFlags;
  if (s.velocity) {
    if (flags & PMOVE_GRAVITY)
      for (int32_t i = 0; i < n; ++i) s.velocity[size_t(i) * 3 + 1] -= kGravity * e;
    if ((flags & PMOVE_FRICTION) && t->friction > 0.0f) {
      // The exponent makes the loss independent of the frame rate: friction 0.01 keeps a tenth of
      // the speed per second, whether in one step or in two of 0.316 each.
      const float keep = std::pow(0.001f / t->friction, e);
      for (int32_t i = 0; i < n * 3; ++i) s.velocity[i] *= keep;
    }
  }
  if (flags & PMOVE_MOVE) {
    if (s.velocity) {
      for (int32_t i = 0; i < n * 3; ++i) s.position[i] += s.velocity[i] * e;
    } else {
      const float dx = t->speedX * e, dy = t->speedY * e, dz = t->speedZ * e;
      for (int32_t i = 0; i < n; ++i) {
        float* p = s.position + size_t(i) * 3;
        p[0] += dx;
        p[1] += dy;
        p[2] += dz;
      }
    }
  }
  if ((flags & PMOVE_SPIN) && s.rotation) {
    const float turn = t->rotationPerSec * e;
    for (int32_t i = 0; i < n; ++i) s.rotation[i] += turn;
  }
  if ((flags & PMOVE_BOUNCE) && s.velocity) {
    // World height 0 in particle space.
    const float floor = emitter->system ? -emitter->system->worldTransform[1][3] : 0.0f;
    const float b = t->bounce;
    for (int32_t i = 0; i < n; ++i) {
      float* p = s.position + size_t(i) * 3;
      if (p[1] > floor) continue;
      float* v = s.velocity + size_t(i) * 3;
      // Exactly at floor height still counts as touching, so the particle is set just above it.
      p[1] = floor + 0.001f;
      v[0] *= b;
      v[1] = -(v[1] * b);
      v[2] *= b;
    }
  }

  // Depth sort, lowest first.
  if (t->material.depthSorted && n > 1 && s.position) DepthSort(emitter);
}

// ---------------------------------------------------------------------------
// Systems

void ParticleSystem::Restart(ParticleSystem* system, bool reseed) {
  for (sEmitter& e : system->emitters) sEmitter::Reset(&e, reseed);
  system->totalTime = 0.0f;
}

// Existing particles are simulated before new ones are emitted, because EmitBatch already ages its
// batch and would otherwise have it aged twice. Returns true once every emitter is finished and
// empty, if the system asks to be released then.
bool ParticleSystem::Update(ParticleSystem* system, float dt) {
  dt = std::min(SafeStep(dt), kMaxStep);
  const float e = system->paused ? 0.0f : dt;
  bool allDone = true;
  for (sEmitter& emitter : system->emitters) {
    const sParticleEmitterTemplate* t = emitter.emitterTemplate;
    if (emitter.liveCount > 0) Particles_SimulateEmitter(&emitter, e);
    if (t && !emitter.finished) {
      emitter.countdown -= e;
      if (emitter.countdown <= 0.0f) {
        for (;;) {
          // Countdown 0.03 and a step of 0.1 leave -0.07: the batch is 0.07 old at blend 0.3. With
          // a delay of 0.05 a second follows, 0.02 old at blend 0.8, and then the countdown is
          // 0.03.
          const float blend = e > 0.0f ? (emitter.countdown + e) / e : 1.0f;
          Particles_EmitBatch(&emitter, t->emitCount, -emitter.countdown, blend);
          if (!(t->emitDelay > kMinEmitDelay)) {
            emitter.countdown = 0.0f;
            break;
          }
          emitter.countdown += t->emitDelay;
          if (emitter.countdown > 0.0f) break;
        }
      }
      if (!t->loop) {
        emitter.elapsed += e;
        if (emitter.elapsed >= t->duration) emitter.finished = 1;
      }
    }
    // A finished emitter only stops emitting; its last particles still play out.
    if (!(emitter.finished && emitter.liveCount == 0)) allDone = false;
  }
  if (!allDone && !system->paused) system->totalTime += dt;
  const Vector3 translation = system->GetTranslation();
  if (system->moved) {
    // SetTransform raises this flag, so the roof is looked up only after a placement.
    system->moved = 0;
    system->underRoof = Roof_Client::IsUnderRoof(translation) ? 1 : 0;
  }
  // Must come after the emission above, which blends from last frame's position to the current
  // one.
  system->previousPosition = translation;
  return allDone && system->releaseWhenFinished;
}

bool ParticleSystem::Prewarm(ParticleSystem* system, float seconds) {
  Restart(system, false);
  const uint8_t paused = system->paused;
  system->paused = 0;
  // The zero step emits whatever is due at the current place and sets previousPosition, so the
  // steps below do not smear particles from where the system stood before.
  bool result = Update(system, 0.0f);
  // A bounded count of steps, whatever the time asked.
  float left = Clamp(seconds, 0.0f, 3600.0f);
  // The last step takes only what is left: 0.04 s runs as 0.016, 0.016 and 0.008.
  while (left > 0.0f) {
    result = Update(system, std::min(left, kPrewarmStep));
    left -= kPrewarmStep;
  }
  system->paused = paused;
  return result;
}

void ParticleSystem::SetTransform(ParticleSystem* system, const Vector3& position, const Vector3& direction) {
  // Stored before normalising, as PARTICLESHAPE_END needs its length.
  system->direction = direction;
  Vector3 z = direction;
  if (z.LengthSquared() > 0.0f) z.Normalize();
  // World up crossed with the direction gives the side axis. A direction of +Z yields x = +X and y
  // = +Y, the identity rotation.
  Vector3 x = Cross(Vector3(0.0f, 1.0f, 0.0f), z);
  // Straight up or down (or no direction) leaves no side axis: take +X.
  if (x.LengthSquared() > 0.0f)
    x.Normalize();
  else
    x = Vector3(1.0f, 0.0f, 0.0f);
  const Vector3 y = Cross(z, x);
  const Vector3 columns[3] = {x, y, z};
  const float p[3] = {position.x, position.y, position.z};
  for (int32_t r = 0; r < 3; ++r) {
    const float* c0 = &columns[0].x;
    const float* c1 = &columns[1].x;
    const float* c2 = &columns[2].x;
    // The axes form the columns and the position the fourth, which is why the bounce reads the
    // system's height from worldTransform[1][3].
    system->worldTransform[r][0] = c0[r];
    system->worldTransform[r][1] = c1[r];
    system->worldTransform[r][2] = c2[r];
    system->worldTransform[r][3] = p[r];
  }
  // previousPosition stays untouched here, so the next Update can still spread new particles
  // between the old and new places.
  system->moved = 1;
}
