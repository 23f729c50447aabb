#pragma once
// A running particle effect as the scene renderer keeps it: the record, its
// emitters and particle storage, and the few operations that sit with the
// renderer (freeing a stream, rebuilding emitters from the template, the
// end of a system). The simulation and drawing of particles build on these.
// Main thread only.
#include <cstdint>

#include "common/kernel/array.h"
#include "common/kernel/linkedlist.h"
#include "common/kernel/maths.h"

struct VertexBuffer;
struct sParticleTemplate;
struct sParticleEmitterTemplate;
namespace tinyxml2 {
class XMLDocument;
}

// The option bits of the particle shaders that code sets (the define texts
// the graphics core registers first; a text registered twice keeps one bit).
extern const int32_t g_ParticleBitMaskedExtraTex;
extern const int32_t g_ParticleBitColorGraded;
extern const int32_t g_ParticleBitUVDistort;
extern const int32_t g_ParticleBitMainTexColor;
extern const int32_t g_ParticleBitGlobalColorize;
extern const int32_t g_ParticleBitSoftDepth;
extern const int32_t g_ParticleBitLifetimeFade;
extern const int32_t g_ParticleBitRandUVOffset;
extern const int32_t g_ParticleBitAnimatedTex0;
extern const int32_t g_ParticleBitAnimatedTex1;
extern const int32_t g_ParticleBitAnimatedTex2;
extern const int32_t g_ParticleBitDistortScene;
extern const int32_t g_ParticleBitExteriorMasked;
extern const int32_t g_ParticleBitLightVert;
extern const int32_t g_ParticleBitTracers;
extern const int32_t g_ParticleBitWorldSpaceSpawn;
extern const int32_t g_ParticleBitPremultiplyAlpha;

// The scratch document of the particle editing code (lives as long as the process).
extern tinyxml2::XMLDocument g_ParticleScratchDocument;

// A block of particle data; everything but the buffer is plain values.
struct sParticleStream {
  uint8_t* buffer;  // new[], owned
  int32_t capacity;
  int32_t count;
  int32_t stride;
};

namespace ParticleStreams {
// Allocations made for the current map (count and bytes); the map load resets them.
extern int32_t allocationCount;
extern int32_t allocationBytes;
// Frees the buffer when there is one, then zeroes the whole record.
void Free(sParticleStream* stream);
}  // namespace ParticleStreams

struct sParticle {
  Vector3 position;
  Vector3 velocity;
  float life;  // 1 at birth, 0 at death
  float lifeStep;
  float scale;
  float rotation;
  float rotationSpeed;
  float random;
  int32_t frame;
};

class ParticleSystem : public LinkedList<ParticleSystem> {
 public:
  struct sEmitter {
    const sParticleEmitterTemplate* source;
    int32_t liveCount;
    int32_t programIndex;  // -1 none
    uint32_t textures[2];
    float uniforms[4][4];  // colorize, UV scroll and offset, per-emitter values
    VertexBuffer* mesh;    // optional, a mesh-table slot
    uint8_t stopped;
    Vector3 boxMin, boxMax;  // box emitters
    float timeToEmit;
    float elapsed;
    uint32_t seed;

    // From the emitter template; the system owns the emitter.
    static void Init(sEmitter* emitter, ParticleSystem* system, const sParticleEmitterTemplate* source);
    // Back to the start, with a new random seed when asked.
    static void Reset(sEmitter* emitter, bool reseed);
  };

  ParticleSystem();
  ~ParticleSystem() override;

  // One emitter per emitter template of the system's template, each set up
  // and reseeded; the previous position goes back to the origin.
  static void RebuildEmitters(ParticleSystem* system);

  float worldTransform[3][4];    // rows; the position in the fourth column
  float emitterTransform[3][4];  // rotation rows and position
  Vector3 previousPosition;
  uint8_t moved;
  uint8_t enabled;
  uint8_t releaseWhenFinished;
  uint8_t paused;
  uint8_t realTime;  // runs on the client's frame time, not the game time
  Array<sEmitter> emitters;
  Array<sParticle> particles;  // may be fixed storage of the pool
  Array<Vector2> clipPolygon;  // the wall-clip polygon
  const sParticleTemplate* particleTemplate;
  uint16_t serial;
  float totalTime;  // seconds
};
