#pragma once
// A running particle effect: the record, its emitters and their particle
// storage (one allocation of parallel arrays per emitter), and the runtime
// that restarts, emits, simulates and places it. Random numbers are a pure
// function of a seed and a counter, so a restart without reseeding replays
// an effect exactly. No GL calls here: drawing reads the streams. Main
// thread only.
#include <cstdint>
#include <vector>

#include "core/array.h"
#include "core/linkedlist.h"
#include "core/maths.h"

struct VertexBuffer;
struct sParticleTemplate;
struct sParticleEmitterTemplate;
class ParticleSystem;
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

// Which optional streams an emitter keeps.
enum eParticleStreamFlags : uint32_t {
  PSTREAM_LIFE_RATE = 0x01,
  PSTREAM_VELOCITY = 0x02,
  PSTREAM_SCALE = 0x04,
  PSTREAM_ROTATION = 0x08,
  PSTREAM_SPAWN_POSITION = 0x10,
  PSTREAM_SPAWN_ROTATION = 0x20,
  PSTREAM_ANIM_FRAME = 0x40,
};
// Which simulation steps an emitter runs.
enum eParticleMovementFlags : uint32_t {
  PMOVE_MOVE = 0x01,
  PMOVE_SPIN = 0x02,
  PMOVE_GRAVITY = 0x04,
  PMOVE_BOUNCE = 0x08,
  PMOVE_FRICTION = 0x10,
};

// The particles of one emitter: parallel arrays in one buffer, null when the
// emitter does not keep that stream. Live particles come first.
struct ParticleStreams {
  float* life;           // 1 at birth, dead at 0 or below
  float* lifeRate;       // 1 / lifetime of the particle
  float* position;       // 3 per particle, particle space
  float* velocity;       // 3
  float* scale;          // 1
  float* rotation;       // radians about the vertical axis
  float* spawnPosition;  // 3, world position of the system at birth
  float* spawnRotation;  // 4, quaternion x, y, z, w of the system at birth
  float* animFrame;      // start frame as a fraction of the frame count
  uint8_t* buffer;       // new[], owned
  int32_t size;          // bytes
  int32_t capacity;      // particles

  // Stream allocations and their bytes since the map load (which resets
  // them); they stop at the largest value instead of wrapping.
  static int32_t allocationCount;
  static int32_t allocationBytes;

  // Frees the buffer when there is one, then zeroes the whole record.
  static void Free(ParticleStreams* streams);
  // Bytes one particle takes under the stream flags.
  static int32_t BytesPerParticle(uint32_t streamFlags);
  // A zeroed buffer for the capacity, streams laid out under the flags
  // (life, position, lifeRate, scale, velocity, rotation, spawn position,
  // spawn rotation, animation frame).
  void Allocate(uint32_t streamFlags, int32_t capacity);
  // Takes the other's buffer and streams; the other is left empty.
  void TakeFrom(ParticleStreams* other);
  // Copies count entries of every stream both records keep.
  void CopyFrom(const ParticleStreams& other, int32_t count);
  // Moves count entries from source to destination in every stream (overlap allowed).
  void Move(int32_t destination, int32_t source, int32_t count);
  void Swap(int32_t a, int32_t b);
};

class ParticleSystem : public LinkedList<ParticleSystem> {
 public:
  struct sEmitter {
    uint32_t seed = 0;
    uint32_t drawCounter = 0;  // index of the next random value
    float emitterRandom = 0.0f;
    float elapsed = 0.0f;    // emission time; starts at -startDelay
    float countdown = 0.0f;  // to the next emission
    uint8_t finished = 0;
    const sParticleEmitterTemplate* emitterTemplate = nullptr;
    ParticleSystem* system = nullptr;
    int32_t program = -1;
    int32_t texture0 = 0, texture1 = 0;
    float animation[7] = {};  // frame count, rows, frame u, frame v; clip length, first, speed
    VertexBuffer* mesh = nullptr;
    int32_t liveCount = 0;
    uint32_t movementFlags = 0;  // eParticleMovementFlags
    uint32_t streamFlags = 0;    // eParticleStreamFlags
    ParticleStreams streams = {};

    sEmitter() = default;
    ~sEmitter() { ParticleStreams::Free(&streams); }
    sEmitter(const sEmitter&) = delete;
    sEmitter& operator=(const sEmitter&) = delete;
    sEmitter(sEmitter&& o) noexcept;
    sEmitter& operator=(sEmitter&& o) noexcept;

    // Binds the emitter to its system and template, prepares its drawing
    // state, works out its movement and stream flags and sizes its streams.
    static void Init(sEmitter* emitter, ParticleSystem* system, const sParticleEmitterTemplate* source);
    // Back to waiting, with a new seed when asked.
    static void Reset(sEmitter* emitter, bool reseed);
    // A new buffer for the capacity under the current stream flags; the
    // streams kept in both layouts keep their first min(old, new) entries.
    static void AllocateStreams(sEmitter* emitter, int32_t capacity);
    // The k-th random value of the emitter's seed, in [0, 1).
    float Random(uint32_t k) const;
    // The next random value (advances the counter).
    float Draw() { return Random(drawCounter++); }
  };

  ParticleSystem();
  ~ParticleSystem() override;

  // One emitter per emitter template of the system's template, each set up
  // and reseeded; the previous position goes back to the origin and the
  // direction to zero.
  static void RebuildEmitters(ParticleSystem* system);
  // Every emitter back to waiting; totalTime 0.
  static void Restart(ParticleSystem* system, bool reseed);
  // One frame of dt seconds; true when every emitter is done and the system
  // is to be released when finished.
  static bool Update(ParticleSystem* system, float dt);
  // Restarts without reseeding and runs the given seconds in 0.016 s steps.
  static bool Prewarm(ParticleSystem* system, float seconds);
  // Places the system at the position, emitting along the direction (its
  // length is the tracer length and the distance of the "end" shape).
  static void SetTransform(ParticleSystem* system, const Vector3& position, const Vector3& direction);
  // The template editor panel for the preview system's template (inside an
  // ImGui frame); true when the template changed this frame.
  static bool DrawTemplateEditor(ParticleSystem* preview);

  Vector3 GetTranslation() const { return {worldTransform[0][3], worldTransform[1][3], worldTransform[2][3]}; }
  // Live particles over all emitters.
  int32_t LiveCount() const;

  float worldTransform[3][4];  // rows; translation in the fourth column
  Vector3 previousPosition;
  uint8_t moved;  // set by whoever moves the system; consumed by the update
  uint8_t underRoof;
  std::vector<sEmitter> emitters;
  Array<Vector2> clipPolygon;  // the wall-clip polygon of the particle pass
  Vector3 direction;
  float totalTime;  // seconds
  uint8_t releaseWhenFinished;
  uint8_t paused;
  uint8_t useFrameTime;  // advanced with the real frame time, not the game time
  const sParticleTemplate* particleTemplate;  // null: never used
  uint16_t serial;
};

// Adds count particles to the emitter, born age seconds ago at the blend t
// between the previous and the present position of the system.
void Particles_EmitBatch(ParticleSystem::sEmitter* emitter, int32_t count, float age, float blend);
// Advances the emitter's live particles by step seconds.
void Particles_SimulateEmitter(ParticleSystem::sEmitter* emitter, float step);

namespace ParticleRuntime {
// The process-wide reseed counter back to 0 (tests replay the same seeds).
void ResetGlobalCounterForTests();
uint32_t GetGlobalCounter();
// The next word of the sequence effects reseed from (the editor's random seeds too).
uint32_t NextSharedNoise();
// The seed of the client's effect noise, and its counter taken by one (other
// effects than particles draw their random start from it too).
constexpr uint32_t kNoiseSeed = 0;
uint32_t TakeEffectCounter();
}  // namespace ParticleRuntime
