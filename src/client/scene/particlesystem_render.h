#pragma once
// How a particle emitter becomes pixels: the drawing state an emitter takes
// from its material (option mask, textures, flip-book, mesh), the particle
// programs shared by option mask with their uniform binders, the tracer
// mesh, and the per-particle instance data the particle pass uploads in
// batches. Main thread only.
#include <cstdint>

#include "client/scene/particlesystem.h"

struct sShaderOptions;
struct sShaderProgram;
struct sParticleMaterial;
struct VertexBuffer;

constexpr const char* kParticleVertPath = "data/shaders/particles.vert";
constexpr const char* kParticleFragPath = "data/shaders/particles.frag";
// The instance arrays of the particle programs hold this many entries.
constexpr int32_t kParticleBatchSize = 100;

// The uniform locations of one particle program, looked up again whenever
// the shader manager rebuilds it.
struct ParticleProgramBinder {
  enum eUniform : int32_t {
    SYSTEM_MATRIX,
    TIME,
    MULTIPLY_COLOR_G,
    UV_SCROLL_G,
    UV_OFFSET_G,
    SCREEN_INV_RESOLUTION,
    DISTORT_PIXEL_DISTANCE,
    AMBIENT_LIGHT,
    FADE_ALPHA,
    MULTIPLY_COLOR,
    NORMALIZED_LIFE,
    ANIM_FRAME_T,
    EMITTER_RAND,
    UV_SCALE_OFFSET,
    ANIM_TEX_INFO,
    UV_ANIM_CLIP,
    SOFT_DEPTH_FADE,
    Z_LINEAR_CONVERSION,
    UNIFORM_COUNT
  };
  static const char* const kNames[UNIFORM_COUNT];

  void (*rebind)(sShaderProgram* program, void* binder) = nullptr;
  int32_t locations[UNIFORM_COUNT];
  uint8_t hasTex0 = 0, hasTex1 = 0;  // the samplers "inTex0" and "inTex1"
  int32_t billboard = -1;            // "inBillboard": the quad faces the camera

  ParticleProgramBinder();
  // Every location back to -1, then found again among the program's uniforms.
  void Lookup(const sShaderProgram& program);
};

// The binder of a particle program index; null for other programs.
const ParticleProgramBinder* Particles_GetBinder(int32_t program);

// The option mask of an emitter template, in the fixed order (textures and
// flip-book bits aside): tracer, world space, premultiplied alpha, main
// texture, colorize, material type, lighting, fade, soft depth, random UV
// offset, scene distortion.
uint64_t Particles_BuildOptionMask(const sParticleEmitterTemplate& emitter, bool directionalLight,
                                   int32_t vfxQuality);
// The flip-book of a material on a texture of the given size: false (and
// the unanimated values) when it is not animated or has less than one frame.
// animation: frame count, rows, frame u, frame v; clip length, first, speed
// (clip and first as fractions of the frame count).
bool Particles_ComputeFlipBook(const sParticleMaterial& material, int32_t textureWidth, int32_t textureHeight,
                               float animation[7]);
// Sets the emitter's program, textures, flip-book and mesh from its template.
void Particles_InitDrawingState(ParticleSystem::sEmitter* emitter);

// The program of "data/shaders/particles.vert" and ".frag" for the option
// bits (the fixed particle vertex layout is added); -1 when it cannot build.
int32_t Particles_GetShaderProgram(const sShaderOptions& options);
// The tracer mesh: one static buffer made on first use.
VertexBuffer* Particles_GetQuadMesh();
// The billboard quad: 4 corners of a unit square around the origin, made on first use.
VertexBuffer* Particles_GetBillboardQuad();
// Frees both meshes (the renderer's end, while its context is alive).
void Particles_ReleaseRenderData();

// The instance transforms (3 x 4 rows) of particles first .. first + n - 1,
// n = min(100, liveCount - first); returns n.
int32_t Particles_BuildInstanceBatch(const ParticleSystem::sEmitter& emitter, int32_t first,
                                     float (*out)[12]);
// The lifetime fade of a particle of the given remaining life, in [0, 1].
float Particles_FadeAlpha(float life, float fadeIn, float fadeOut);

// One batch of particle instance data, as the particle pass uploads it.
struct sParticleBatch {
  float matrices[kParticleBatchSize][12];
  float life[kParticleBatchSize];
  float animFrame[kParticleBatchSize];
  float fade[kParticleBatchSize];
  int32_t count;
};
// Fills the batch of particles first .. (at most 100); returns the count.
int32_t Particles_FillBatch(const ParticleSystem::sEmitter& emitter, int32_t first, sParticleBatch* batch);
