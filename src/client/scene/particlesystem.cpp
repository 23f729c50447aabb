#include "client/scene/particlesystem.h"

#include <tinyxml2.h>

#include <cstring>

#include "client/render/shadermanager.h"
#include "common/particles/particle_template.h"

// Registered by text, so a define another module registers too shares its bit.
const int32_t g_ParticleBitMaskedExtraTex = ShaderOptions_Register("#define MASKED_EXTRA_TEX 2\n");
const int32_t g_ParticleBitColorGraded = ShaderOptions_Register("#define COLOR_GRADED 1\n");
const int32_t g_ParticleBitUVDistort = ShaderOptions_Register("#define UV_DISTORT 1\n");
const int32_t g_ParticleBitMainTexColor = ShaderOptions_Register("#define MAIN_TEX_COLOR 1\n");
const int32_t g_ParticleBitGlobalColorize = ShaderOptions_Register("#define GLOBAL_COLORIZE 1\n");
[[maybe_unused]] static const int32_t s_ParticleBitInstanceColorize = ShaderOptions_Register("#define INSTANCE_COLORIZE 1\n");
[[maybe_unused]] static const int32_t s_ParticleBitEnvDust = ShaderOptions_Register("#define ENV_DUST 1\n");
[[maybe_unused]] static const int32_t s_ParticleBitExplosion = ShaderOptions_Register("#define EXPLOSION 1\n");
const int32_t g_ParticleBitSoftDepth = ShaderOptions_Register("#define SOFT_DEPTH 1\n");
const int32_t g_ParticleBitLifetimeFade = ShaderOptions_Register("#define LIFETIME_FADE 1\n");
const int32_t g_ParticleBitRandUVOffset = ShaderOptions_Register("#define RAND_UV_OFFSET 1\n");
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

namespace ParticleStreams {
int32_t allocationCount = 0;
int32_t allocationBytes = 0;

void Free(sParticleStream* stream) {
  if (!stream) return;
  delete[] stream->buffer;
  memset(stream, 0, sizeof(*stream));
}
}  // namespace ParticleStreams

ParticleSystem::ParticleSystem() : LinkedList<ParticleSystem>(this) {
  memset(worldTransform, 0, sizeof(worldTransform));
  memset(emitterTransform, 0, sizeof(emitterTransform));
  for (int32_t i = 0; i < 3; ++i) worldTransform[i][i] = emitterTransform[i][i] = 1.0f;
  moved = 0;
  enabled = 1;
  releaseWhenFinished = 0;
  paused = 0;
  realTime = 0;
  particleTemplate = nullptr;
  serial = 0;
  totalTime = 0.0f;
}

ParticleSystem::~ParticleSystem() {
  particles.Free();  // fixed storage stays with its owner
  emitters.Free();
  clipPolygon.Free();
  Unlink();
}

void ParticleSystem::RebuildEmitters(ParticleSystem* system) {
  const int32_t n = system->particleTemplate ? system->particleTemplate->emitters.Count() : 0;
  system->emitters.Resize(n);
  for (int32_t i = 0; i < n; ++i) {
    sEmitter::Init(&system->emitters[i], system, system->particleTemplate->emitters[i]);
    sEmitter::Reset(&system->emitters[i], true);
  }
  system->previousPosition = Vector3();
}
