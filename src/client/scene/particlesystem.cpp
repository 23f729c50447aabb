/*
 * Registers the particle shaders' option bits at static initialization, manages the per-emitter
 * particle buffers, and builds and tears down a running effect. A stream table fixes the order and
 * width of the parallel arrays, and sizing, carving, copying, moving and swapping all walk it, so
 * they agree on the layout. Each emitter owns its one buffer, and ownership passes on when the
 * emitter is moved. Rebuilding matches the emitter list to the template, then sets each emitter up
 * before it is reseeded.
 */
#include "client/scene/particlesystem.h"

#include <tinyxml2.h>

#include <cstring>
#include <utility>

#include "client/render/shadermanager.h"
#include "common/particles/particletemplate.h"

// Registered by text, so a define another module registers too shares its bit.
const int32_t g_ParticleBitMaskedExtraTex = ShaderOptions_Register("#define MASKED_EXTRA_TEX 2\n");
const int32_t g_ParticleBitColorGraded = ShaderOptions_Register("#define COLOR_GRADED 1\n");
const int32_t g_ParticleBitUVDistort = ShaderOptions_Register("#define UV_DISTORT 1\n");
const int32_t g_ParticleBitMainTexColor = ShaderOptions_Register("#define MAIN_TEX_COLOR 1\n");
const int32_t g_ParticleBitGlobalColorize = ShaderOptions_Register("#define GLOBAL_COLORIZE 1\n");
// Registered for their bits only: no particle code sets them (a mod's shader may read them).
[[maybe_unused]] static const int32_t s_ParticleBitInstanceColorize =
    ShaderOptions_Register("#define INSTANCE_COLORIZE 1\n");
[[maybe_unused]] static const int32_t s_ParticleBitEnvDust =
    ShaderOptions_Register("#define ENV_DUST 1\n");
[[maybe_unused]] static const int32_t s_ParticleBitExplosion =
    ShaderOptions_Register("#define EXPLOSION 1\n");
const int32_t g_ParticleBitSoftDepth = ShaderOptions_Register("#define SOFT_DEPTH 1\n");
const int32_t g_ParticleBitLifetimeFade = ShaderOptions_Register("#define LIFETIME_FADE 1\n");
const int32_t g_ParticleBitRandUVOffset = ShaderOptions_Register("#define RAND_UV_OFFSET 1\n");
// These three define the same macro with the values 0, 1 and 2, so they are alternatives.
// Particles_InitDrawingState sets one of them at most, and only for a texture that animates.
const int32_t g_ParticleBitAnimatedTex0 = ShaderOptions_Register("#define ANIMATED_TEX 0\n");
const int32_t g_ParticleBitAnimatedTex1 = ShaderOptions_Register("#define ANIMATED_TEX 1\n");
const int32_t g_ParticleBitAnimatedTex2 = ShaderOptions_Register("#define ANIMATED_TEX 2\n");
const int32_t g_ParticleBitDistortScene = ShaderOptions_Register("#define DISTORT_SCENE 1\n");
const int32_t g_ParticleBitExteriorMasked = ShaderOptions_Register("#define EXTERIOR_MASKED 1\n");
const int32_t g_ParticleBitLightVert = ShaderOptions_Register("#define LIGHT_VERT 1\n");
const int32_t g_ParticleBitTracers = ShaderOptions_Register("#define TRACERS 1\n");
const int32_t g_ParticleBitWorldSpaceSpawn = ShaderOptions_Register("#define WORLD_SPACE_SPAWN 1\n");
const int32_t g_ParticleBitPremultiplyAlpha = ShaderOptions_Register("#define PREMULTIPLY_ALPHA 1\n");

tinyxml2::XMLDocument g_ParticleScratchDocument;

// ---------------------------------------------------------------------------
// Streams

int32_t ParticleStreams::allocationCount = 0;
int32_t ParticleStreams::allocationBytes = 0;

namespace {
// Entry sizes in floats, in buffer order; the flag 0 streams are always kept.
struct sStreamRow {
  uint32_t flag;
  int32_t floats;
  float* ParticleStreams::*member;
};
// The layout follows this order, and the methods below reach streams through the member pointers,
// so a stream missing here would be neither allocated nor moved. With every flag set a particle
// takes 18 floats, 72 bytes.
constexpr sStreamRow kStreamRows[] = {
    {0, 1, &ParticleStreams::life},
    {0, 3, &ParticleStreams::position},
    {PSTREAM_LIFE_RATE, 1, &ParticleStreams::lifeRate},
    {PSTREAM_SCALE, 1, &ParticleStreams::scale},
    {PSTREAM_VELOCITY, 3, &ParticleStreams::velocity},
    {PSTREAM_ROTATION, 1, &ParticleStreams::rotation},
    {PSTREAM_SPAWN_POSITION, 3, &ParticleStreams::spawnPosition},
    {PSTREAM_SPAWN_ROTATION, 4, &ParticleStreams::spawnRotation},
    {PSTREAM_ANIM_FRAME, 1, &ParticleStreams::animFrame},
};

// Adds in 64 bits so the sum can be compared before narrowing: INT32_MAX plus 1 stays INT32_MAX.
// Only the upper end is limited, which suits the non-negative amounts passed here.
int32_t SaturatingAdd(int32_t a, int64_t b) {
  const int64_t sum = int64_t(a) + b;
  return sum > INT32_MAX ? INT32_MAX : int32_t(sum);
}
}  // namespace

void ParticleStreams::Free(ParticleStreams* streams) {
  if (!streams) return;
  // The stream pointers point into this buffer, so they must be cleared along with it. That also
  // makes a second call harmless, as deleting null does nothing.
  delete[] streams->buffer;
  memset(streams, 0, sizeof(*streams));
}

// Without flags, life and position give 4 floats, 16 bytes; adding PSTREAM_VELOCITY gives 28.
int32_t ParticleStreams::BytesPerParticle(uint32_t streamFlags) {
  int32_t bytes = 0;
  for (const sStreamRow& row : kStreamRows)
    if (row.flag == 0 || (streamFlags & row.flag)) bytes += row.floats * 4;
  return bytes;
}

void ParticleStreams::Allocate(uint32_t streamFlags, int32_t particles) {
  // Earlier contents are lost, and a capacity of 0 or less leaves the record empty. To keep
  // particles, the old streams must be taken out first and copied back.
  Free(this);
  if (particles <= 0) return;
  const int64_t bytes = int64_t(BytesPerParticle(streamFlags)) * particles;
  buffer = new uint8_t[size_t(bytes)]();
  size = int32_t(bytes);
  capacity = particles;
  float* at = reinterpret_cast<float*>(buffer);
  for (const sStreamRow& row : kStreamRows) {
    // A skipped stream keeps the null that Free left, which is how the other methods know it is
    // absent.
    if (row.flag != 0 && !(streamFlags & row.flag)) continue;
    this->*row.member = at;
    // The arrays lie back to back: for 100 particles life starts at float 0, position at 100 and
    // the next kept stream at 400.
    at += size_t(row.floats) * size_t(particles);
  }
  allocationCount = SaturatingAdd(allocationCount, 1);
  allocationBytes = SaturatingAdd(allocationBytes, bytes);
}

void ParticleStreams::TakeFrom(ParticleStreams* other) {
  // Without this test, Free would delete the very buffer that is about to be taken.
  if (other == this) return;
  Free(this);
  *this = *other;
  // Cleared rather than freed, because the buffer now belongs to this record.
  memset(other, 0, sizeof(*other));
}

void ParticleStreams::CopyFrom(const ParticleStreams& other, int32_t count) {
  // The count is limited by both capacities, so copying into a smaller buffer drops the tail
  // instead of writing past it.
  if (count > capacity) count = capacity;
  if (count > other.capacity) count = other.capacity;
  if (count <= 0) return;
  for (const sStreamRow& row : kStreamRows) {
    float* to = this->*row.member;
    const float* from = other.*row.member;
    if (to && from) memcpy(to, from, size_t(count) * size_t(row.floats) * 4);
  }
}

// Uses memmove because the ranges may overlap. Neither range is checked against the capacity, so
// the caller must keep both inside it.
void ParticleStreams::Move(int32_t destination, int32_t source, int32_t count) {
  if (count <= 0 || destination == source) return;
  for (const sStreamRow& row : kStreamRows)
    if (float* s = this->*row.member)
      memmove(s + size_t(destination) * row.floats, s + size_t(source) * row.floats,
              size_t(count) * size_t(row.floats) * 4);
}

// Exchanges two particles in every kept stream, so their values stay matched by index. Both
// indices must lie below the capacity.
void ParticleStreams::Swap(int32_t a, int32_t b) {
  if (a == b) return;
  for (const sStreamRow& row : kStreamRows) {
    float* s = this->*row.member;
    if (!s) continue;
    float* x = s + size_t(a) * row.floats;
    float* y = s + size_t(b) * row.floats;
    for (int32_t i = 0; i < row.floats; ++i) {
      const float t = x[i];
      x[i] = y[i];
      y[i] = t;
    }
  }
}

// ---------------------------------------------------------------------------
// The record

ParticleSystem::sEmitter::sEmitter(sEmitter&& o) noexcept { *this = std::move(o); }

// Copies field by field, so a new sEmitter member must be added here too; the move constructor
// relies on this as well.
ParticleSystem::sEmitter& ParticleSystem::sEmitter::operator=(sEmitter&& o) noexcept {
  if (this == &o) return *this;
  ParticleStreams::Free(&streams);
  seed = o.seed;
  drawCounter = o.drawCounter;
  emitterRandom = o.emitterRandom;
  elapsed = o.elapsed;
  countdown = o.countdown;
  finished = o.finished;
  emitterTemplate = o.emitterTemplate;
  system = o.system;
  program = o.program;
  texture0 = o.texture0;
  texture1 = o.texture1;
  memcpy(animation, o.animation, sizeof(animation));
  mesh = o.mesh;
  liveCount = o.liveCount;
  movementFlags = o.movementFlags;
  streamFlags = o.streamFlags;
  streams.TakeFrom(&o.streams);
  // The source has lost its streams, so it must not go on counting live particles.
  o.liveCount = 0;
  // The texture references travel with the state (a new Init releases them once).
  o.texture0 = o.texture1 = 0;
  return *this;
}

ParticleSystem::ParticleSystem() : LinkedList<ParticleSystem>(this) {
  memset(worldTransform, 0, sizeof(worldTransform));
  // Ones on the diagonal of the zeroed rows give the identity with no translation.
  for (int32_t i = 0; i < 3; ++i) worldTransform[i][i] = 1.0f;
  moved = 1;
  underRoof = 0;
  totalTime = 0.0f;
  releaseWhenFinished = 1;
  paused = 0;
  useFrameTime = 0;
  particleTemplate = nullptr;
  serial = 0;
}

ParticleSystem::~ParticleSystem() {
  // Destroying the emitters frees their stream buffers.
  emitters.clear();
  emitters.shrink_to_fit();
  clipPolygon.Free();
  Unlink();
}

int32_t ParticleSystem::LiveCount() const {
  int32_t n = 0;
  for (const sEmitter& e : emitters) n += e.liveCount;
  return n;
}

void ParticleSystem::RebuildEmitters(ParticleSystem* system) {
  const int32_t n = system->particleTemplate ? system->particleTemplate->emitters.Count() : 0;
  // Emitters that remain keep their old state until Init replaces it. Growing may relocate them,
  // so pointers to emitters do not survive this call. Without a template the list becomes empty.
  system->emitters.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    sEmitter::Init(&system->emitters[size_t(i)], system, system->particleTemplate->emitters[i]);
    sEmitter::Reset(&system->emitters[size_t(i)], true);
  }
  system->previousPosition = Vector3();
  system->direction = Vector3();
}
