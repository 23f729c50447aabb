// Particle drawing state, programs by option mask, the tracer mesh and the
// instance batches of the particle pass.
#include "client/scene/particlesystem_render.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "client/render/render.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer_internal.h"
#include "core/log.h"
#include "core/options.h"
#include "common/particles/particletemplate.h"

namespace {
// Compared with a squared distance, so it stands for a colour difference of about 0.00001. One
// channel off by 0.00002 gives 4e-10 and counts as colorized.
constexpr float kColorizeEpsilon = 9.9999994e-11f;
// One frame in one row covering the whole texture, with a clip length of 0, first frame 0 and
// speed 1.
constexpr float kUnanimated[7] = {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f};

// Every binder made (a program holds its own through its reload listener);
// kept for the process so a program never points at a freed one.
std::vector<std::unique_ptr<ParticleProgramBinder>> g_Binders;
// Both meshes are made on first request and kept until Particles_ReleaseRenderData.
VertexBuffer* g_QuadMesh = nullptr;
VertexBuffer* g_BillboardQuad = nullptr;

// An index outside 0 to 63 yields no bit, so it leaves a mask unchanged and avoids an undefined
// shift. Bit 5 gives 0x20.
uint64_t Bit(int32_t bit) { return (bit >= 0 && bit < 64) ? uint64_t(1) << bit : 0; }

// Runs as a program's reload listener, with the binder as its user pointer. Its address also
// serves BinderOf as the mark of a particle program.
void Rebind(sShaderProgram* program, void* user) {
  if (program && user) static_cast<ParticleProgramBinder*>(user)->Lookup(*program);
}

// Uniform floats the vertex stage of a particle program needs: the model
// rows, three per-particle floats (each padded to a vec4 slot by some
// drivers) and room for the single uniforms.
constexpr int32_t kParticleVertexUniformComponents = kParticleBatchSize * (12 + 3 * 4) + 256;
}  // namespace

// ---------------------------------------------------------------------------
// Binder

const char* const ParticleProgramBinder::kNames[UNIFORM_COUNT] = {
    "inSystemMatrix",   "inTime",           "inMultiplyColorG",      "inUVScrollG",
    "inUVOffsetG",      "inScreenInvResolution", "inDistortPixelDistance", "inAmbientLight[0]",
    "inFadeAlpha[0]",   "inMultiplyColor[0]",    "inNormalizedLife[0]",   "inAnimFrameT[0]",
    "inEmitterRand",    "inUVScaleOffset",       "inAnimTexInfo",         "inUVAnimClip",
    "inSoftDepthFade",  "zLinearConversion"};

// OpenGL ignores uniform writes to location -1, so an unfilled binder holds no location that could
// hit another uniform.
ParticleProgramBinder::ParticleProgramBinder() {
  for (int32_t& l : locations) l = -1;
}

// Fills every location anew, because linking a program again may assign different ones. Results
// from the previous program are cleared first.
void ParticleProgramBinder::Lookup(const sShaderProgram& program) {
  for (int32_t& l : locations) l = -1;
  hasTex0 = hasTex1 = 0;
  billboard = -1;
  for (int32_t i = 0; i < UNIFORM_COUNT; ++i) locations[i] = program.GetUniformLocation(kNames[i]);
  hasTex0 = program.GetUniformLocation("inTex0") >= 0 ? 1 : 0;
  hasTex1 = program.GetUniformLocation("inTex1") >= 0 ? 1 : 0;
  billboard = program.GetUniformLocation("inBillboard");
}

namespace {
ParticleProgramBinder* BinderOf(const sShaderProgram* program) {
  // The user pointer is untyped, so the callback is compared before the cast. A program with some
  // other listener gives null.
  if (!program || !program->listener || program->listener->callback != Rebind) return nullptr;
  return static_cast<ParticleProgramBinder*>(program->listener->user);
}
}  // namespace

// Accepts the -1 that an emitter holds when it has no program, and returns null for it.
const ParticleProgramBinder* Particles_GetBinder(int32_t program) {
  if (program < 0 || !g_ShaderManager || program >= g_ShaderManager->Count()) return nullptr;
  return BinderOf(g_ShaderManager->GetProgramByIndex(program));
}

// Finds the program for an option mask and gives it a binder the first time it is seen. Only the
// mask is taken from the caller's options. The layout is fixed here: 3 position floats at byte 0
// and 2 texture floats at byte 12, 20 bytes in all.
int32_t Particles_GetShaderProgram(const sShaderOptions& options) {
  if (!g_ShaderManager) return -1;
  sShaderOptions key;
  key.mask = options.mask;
  key.layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 20, 0);
  key.layout.Add(VATTR_TEXCOORD1, VCT_FLOAT, 2, false, 20, 12);
  const int32_t index = g_ShaderManager->GetProgram(kParticleVertPath, kParticleFragPath, key);
  if (index < 0) return -1;
  sShaderProgram* program = g_ShaderManager->GetProgramByIndex(index);
  if (!BinderOf(program)) {
    g_Logger.Printf("\tOptions:%llu \n", static_cast<unsigned long long>(key.mask));
    const int32_t limit = g_RenderState.caps.maxVertexUniformComponents;
    // A limit of 0 or less skips the check. A limit that is too small is only logged, and the
    // program is still returned.
    if (limit > 0 && limit < kParticleVertexUniformComponents)
      g_Logger.Printf("[Warning] Particle program: %d vertex uniform components, %d wanted for batches of %d\n",
                      limit, kParticleVertexUniformComponents, kParticleBatchSize);
    auto binder = std::make_unique<ParticleProgramBinder>();
    binder->rebind = Rebind;
    // Looked up at once, so the locations are usable before any reload takes place.
    binder->Lookup(*program);
    program->SetReloadListener(binder->rebind, binder.get());
    // Moving the unique_ptr does not move the binder itself, so the raw pointer given to the
    // listener stays valid even when the vector grows.
    g_Binders.push_back(std::move(binder));
  }
  return index;
}

// ---------------------------------------------------------------------------
// Drawing state

uint64_t Particles_BuildOptionMask(const sParticleEmitterTemplate& t, bool directionalLight, int32_t vfxQuality) {
  const sParticleMaterial& m = t.material;
  uint64_t mask = 0;
  if (t.particleType == PARTICLE_TRACER) mask |= Bit(g_ParticleBitTracers);
  if (t.worldSpace) mask |= Bit(g_ParticleBitWorldSpaceSpawn);
  if (m.blendMode == LAYERBLEND_NORMAL_PREMULTIPLIED_ALPHA) mask |= Bit(g_ParticleBitPremultiplyAlpha);
  if (m.mainTex[0]) mask |= Bit(g_ParticleBitMainTexColor);
  const float dr = m.colorize.r - 1.0f, dg = m.colorize.g - 1.0f, db = m.colorize.b - 1.0f, da = m.colorize.a - 1.0f;
  if (dr * dr + dg * dg + db * db + da * da >= kColorizeEpsilon) mask |= Bit(g_ParticleBitGlobalColorize);

  if (m.type == PARTICLEMATERIAL_MASKED) mask |= Bit(g_ParticleBitMaskedExtraTex);
  if (m.type == PARTICLEMATERIAL_GRADIENT_MAPPED) mask |= Bit(g_ParticleBitColorGraded);
  if (m.type == PARTICLEMATERIAL_DISTORTED) {
    mask |= Bit(g_ParticleBitUVDistort);
    // Takes back the bit that a main texture set above, so this must come after it.
    // Particles_InitDrawingState sets the bit again when the texture turns out to be animated.
    mask &= ~Bit(g_ParticleBitMainTexColor);
  }

  // The directional bit needs both a lit material and a directional light, while the two bits
  // below depend on the material alone.
  if (m.lit != PARTICLELIT_NONE && directionalLight) mask |= Bit(SHADER_LIGHTING_DIRECTIONAL);
  if (m.lit == PARTICLELIT_MASKED) mask |= Bit(g_ParticleBitExteriorMasked);
  if (m.lit == PARTICLELIT_VERT) mask |= Bit(g_ParticleBitLightVert);

  if (m.fadeIn > 0.0f || m.fadeOut > 0.0f) mask |= Bit(g_ParticleBitLifetimeFade);
  // A vfxQuality of 0 turns soft depth off whatever the material asks for.
  if (m.softThickness > 0.0f && vfxQuality > 0) mask |= Bit(g_ParticleBitSoftDepth);
  if (m.uvOffsetX > 0.001f || m.uvOffsetY > 0.001f) mask |= Bit(g_ParticleBitRandUVOffset);
  if (m.distortPostProcess) mask |= Bit(g_ParticleBitDistortScene);
  return mask;
}

bool Particles_ComputeFlipBook(const sParticleMaterial& m, int32_t width, int32_t height, float animation[7]) {
  // Written before the checks, so a false return still leaves usable values.
  memcpy(animation, kUnanimated, sizeof(kUnanimated));
  if (m.frameWidth <= 0 || m.frameHeight <= 0 || width <= 0 || height <= 0) return false;
  // Computed in 64 bits because the products may exceed 32. A 256 x 128 texture with 32 x 32
  // frames gives 32768 / 1024 = 32 frames.
  const int64_t frames64 = (int64_t(width) * height) / (int64_t(m.frameWidth) * m.frameHeight);
  // A frame larger than the texture: drawn unanimated.
  if (m.frameWidth > width || m.frameHeight > height || frames64 < 1) return false;
  const int32_t frames = int32_t(frames64);
  const float frameU = float(m.frameWidth) / float(width);
  const float frameV = float(m.frameHeight) / float(height);
  const float rows = float(height) / float(m.frameHeight);
  // For 256 x 128 with 32 x 32 frames: 4 rows / 0.125 = 32. When the frames do not divide the
  // texture evenly, this is fractional, unlike the whole number above.
  const float count = rows / frameU;
  int32_t last = m.endFrame;
  // The end frame is exclusive. A negative value or one beyond the last frame means the full
  // range.
  if (last == -1 || last > frames || last < 0) last = frames;
  int32_t first = m.startFrame == -1 || m.startFrame < 0 ? 0 : m.startFrame;
  // Keeps the clip at least one frame long: start 20 with end 10 plays from 9 to 10.
  if (first > last - 1) first = last - 1;
  animation[0] = count;
  animation[1] = rows;
  animation[2] = frameU;
  animation[3] = frameV;
  // The clip is stored as fractions of the frame count: frames 8 to 16 of 32 give length 0.25 and
  // start 0.25.
  animation[4] = float(last - first) / count;
  animation[5] = float(first) / count;
  animation[6] = m.animSpeed;
  return true;
}

// Can run again on an emitter already in use: its old textures are released and everything is
// reset before the new state is built. With no template it stops in that cleared state.
void Particles_InitDrawingState(ParticleSystem::sEmitter* emitter) {
  memcpy(emitter->animation, kUnanimated, sizeof(kUnanimated));
  if (emitter->texture0) g_TextureManager.Release(uint32_t(emitter->texture0));
  if (emitter->texture1) g_TextureManager.Release(uint32_t(emitter->texture1));
  emitter->texture0 = emitter->texture1 = 0;
  emitter->mesh = nullptr;
  emitter->program = -1;
  const sParticleEmitterTemplate* t = emitter->emitterTemplate;
  if (!t) return;
  const sParticleMaterial& m = t->material;
  // The light and the quality setting are fixed into the program choice here, so a later change
  // reaches this emitter only when this runs again.
  const bool sun = g_GameRenderer && SceneRenderer_Get()->directionalLight;
  sShaderOptions options;
  options.mask = Particles_BuildOptionMask(*t, sun, g_Options.vfxQuality);

  const bool linearMain = m.distortPostProcess || m.blendMode == LAYERBLEND_SCREEN;
  if (m.mainTex[0]) emitter->texture0 = int32_t(g_TextureManager.Load(m.mainTex, !linearMain));
  if (m.secondTex[0]) {
    emitter->texture1 = int32_t(g_TextureManager.Load(m.secondTex, false));
    // Clamping keeps a gradient lookup at one end from blending with the colour at the other end.
    const int32_t wrap = m.type == PARTICLEMATERIAL_GRADIENT_MAPPED ? TEXWRAP_CLAMP_TO_EDGE : TEXWRAP_REPEAT;
    if (emitter->texture1) g_TextureManager.SetWrapMode(uint32_t(emitter->texture1), wrap, wrap, 0);
  }

  // The frame layout depends on the texture's real size, so the main texture has to be loaded
  // first.
  if (m.frameWidth != 0 && emitter->texture0) {
    const sTexture& tex = g_TextureManager.GetTexture(uint32_t(emitter->texture0));
    if (Particles_ComputeFlipBook(m, tex.width, tex.height, emitter->animation)) {
      g_TextureManager.SetWrapMode(uint32_t(emitter->texture0), TEXWRAP_REPEAT, TEXWRAP_REPEAT, 0);
      options.mask |= Bit(g_ParticleBitMainTexColor);
      // The order decides: a random frame wins over looping, and a clip with neither gets the
      // first variant.
      if (m.randomAnimFrame)
        options.mask |= Bit(g_ParticleBitAnimatedTex2);
      else if (m.loopAnimation)
        options.mask |= Bit(g_ParticleBitAnimatedTex1);
      else
        options.mask |= Bit(g_ParticleBitAnimatedTex0);
    }
  }

  // Must follow every change to the mask, since the mask selects the program.
  emitter->program = Particles_GetShaderProgram(options);
  if (t->particleType == PARTICLE_TRACER) emitter->mesh = Particles_GetQuadMesh();
  // A named model replaces the tracer strip set just above. The emitter does not own either mesh.
  if (t->mesh[0] && g_GameRenderer) emitter->mesh = g_GameRenderer->GetModelMesh(t->mesh);
}

// ---------------------------------------------------------------------------
// Tracer mesh

namespace {
// A static buffer of positions (floats each) and texture coordinates; null when it cannot be made.
VertexBuffer* MakeStaticMesh(const float* positions, int32_t floats, const float* uvs, int32_t vertices,
                             const uint16_t* indices, int32_t indexCount) {
  // Positions and texture coordinates come from two separate arrays, so each attribute has its own
  // stride and carries its array's address in place of an offset.
  sVertexLayout layout = {};
  layout.Add(VATTR_POSITION, VCT_FLOAT, floats, false, floats * 4, uintptr_t(positions));
  layout.Add(VATTR_TEXCOORD1, VCT_FLOAT, 2, false, 8, uintptr_t(uvs));
  auto* mesh = new VertexBuffer;
  if (mesh->Create(layout, vertices, indices, indexCount, false)) return mesh;
  // On failure the half-made mesh is deleted. The callers then cache null, so their next call
  // tries again.
  delete mesh;
  return nullptr;
}
}  // namespace

VertexBuffer* Particles_GetQuadMesh() {
  if (g_QuadMesh) return g_QuadMesh;
  // A strip along z: end caps of 0.02 in texture space (w 0) and a middle of 0.96 (w 1).
  static const float kPositions[8][4] = {{0.5f, 0, -0.5f, 0},  {-0.5f, 0, -0.5f, 0},  {0.5f, 0, -0.48f, 1},
                                         {-0.5f, 0, -0.48f, 1}, {0.5f, 0, 0.48f, 1},   {-0.5f, 0, 0.48f, 1},
                                         {0.5f, 0, 0.5f, 0},    {-0.5f, 0, 0.5f, 0}};
  static const float kUVs[8][2] = {{0, 0}, {0, 1}, {0.02f, 0}, {0.02f, 1}, {0.98f, 0}, {0.98f, 1}, {1, 0}, {1, 1}};
  // Six triangles form three quads along z: cap, middle, cap. The rows at z -0.48 and 0.48 match
  // the texture positions 0.02 and 0.98, so texture and geometry split at the same places.
  static const uint16_t kIndices[18] = {0, 1, 2, 3, 2, 1, 2, 3, 4, 5, 4, 3, 4, 5, 6, 7, 6, 5};
  g_QuadMesh = MakeStaticMesh(&kPositions[0][0], 4, &kUVs[0][0], 8, kIndices, 18);
  return g_QuadMesh;
}

VertexBuffer* Particles_GetBillboardQuad() {
  if (g_BillboardQuad) return g_BillboardQuad;
  static const float kPositions[4][3] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
  static const float kUVs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Drawn without indices: the corners run round the edge of the quad, which suits a triangle fan
  // but not a strip.
  g_BillboardQuad = MakeStaticMesh(&kPositions[0][0], 3, &kUVs[0][0], 4, nullptr, 0);
  return g_BillboardQuad;
}

// Resetting the pointers lets the getters build the meshes again. Tracer emitters hold a plain
// copy of the strip's pointer, so they must be set up again before they are drawn.
void Particles_ReleaseRenderData() {
  delete g_QuadMesh;
  g_QuadMesh = nullptr;
  delete g_BillboardQuad;
  g_BillboardQuad = nullptr;
}

// ---------------------------------------------------------------------------
// Instance batches

int32_t Particles_BuildInstanceBatch(const ParticleSystem::sEmitter& emitter, int32_t first, float (*out)[12]) {
  const sParticleEmitterTemplate* t = emitter.emitterTemplate;
  // At most one batch is built per call. A caller advances first by the returned count until it
  // gets 0.
  int32_t n = emitter.liveCount - first;
  if (n > kParticleBatchSize) n = kParticleBatchSize;
  if (!t || first < 0 || n <= 0) return 0;
  const ParticleStreams& s = emitter.streams;
  const bool tracer = t->particleType == PARTICLE_TRACER;
  // A tracer is stretched by this length, so an emitter without a system, or with a zero
  // direction, gives one of no length.
  const float directionLength = emitter.system ? emitter.system->direction.Length() : 0.0f;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = first + k;
    const float life = s.life[i];
    float scale = s.scale ? s.scale[i] : t->scale;
    // Life falls from 1 to 0, so this runs from scaleStart at birth to scaleEnd at death. With
    // start 1, end 3 and life 0.25 it is 3 - 2 * 0.25 = 2.5.
    scale *= t->scaleEnd + (t->scaleStart - t->scaleEnd) * life;
    float* m = out[k];
    if (tracer) {
      float length = t->sizeY;
      // The tracer length goes from sizeY at birth to sizeZ at death.
      if (t->sizeY != t->sizeZ) length = t->sizeZ + (t->sizeY - t->sizeZ) * life;
      const float stretch = length * directionLength;
      // The strip spans -0.5 to 0.5 along z, and the half-length offset moves it to start at 0.
      // Length 2 with direction length 3 covers 0 to 6. The particle's scale changes the width
      // only, and its position is not used.
      const float rows[12] = {t->sizeX * scale, 0, 0, 0, 0, 1, 0, 0, 0, 0, stretch, stretch * 0.5f};
      memcpy(m, rows, sizeof(rows));
      continue;
    }
    const float a = t->sizeX * scale, b = t->sizeY * scale, c = t->sizeZ * scale;
    const float* p = s.position + size_t(i) * 3;
    if (s.rotation) {
      const float cr = std::cos(s.rotation[i]), sr = std::sin(s.rotation[i]);
      // Scale first, then rotation about the y axis, then the position in the fourth column.
      const float rows[12] = {a * cr, 0, c * sr, p[0], 0, b, 0, p[1], -a * sr, 0, c * cr, p[2]};
      memcpy(m, rows, sizeof(rows));
    } else {
      const float rows[12] = {a, 0, 0, p[0], 0, b, 0, p[1], 0, 0, c, p[2]};
      memcpy(m, rows, sizeof(rows));
    }
    if (s.spawnRotation && s.spawnPosition) {
      // Drawn in world space with the system's transform at the particle's birth.
      const float* q = s.spawnRotation + size_t(i) * 4;
      // The usual quaternion to matrix conversion, which holds for a unit quaternion.
      const float x = q[0], y = q[1], z = q[2], w = q[3];
      const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                             {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                             {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
      const float* sp = s.spawnPosition + size_t(i) * 3;
      // Built separately because each result row needs all three original rows of m.
      float world[12];
      for (int32_t row = 0; row < 3; ++row)
        for (int32_t col = 0; col < 4; ++col) {
          float v = 0.0f;
          for (int32_t j = 0; j < 3; ++j) v += r[row][j] * m[j * 4 + col];
          // Only the translation column gets the birth position added. The particle's own offset
          // has already been turned by the birth rotation in the sum.
          world[row * 4 + col] = col == 3 ? v + sp[row] : v;
        }
      memcpy(m, world, sizeof(world));
    }
  }
  return n;
}

float Particles_FadeAlpha(float life, float fadeIn, float fadeOut) {
  // Age runs from 0 at birth to 1 at death. With fadeIn 0.2 and fadeOut 0.8, age 0.1 gives 0.5,
  // age 0.5 gives 1 and age 0.9 gives 0.5.
  const float age = 1.0f - life;
  // No fade-in for fadeIn <= 0 (age / 0 would be NaN at birth).
  float f = fadeIn > 0.0f ? age / fadeIn : 2.0f;
  // Applies only once the fade-in has passed 1. Before fadeOut the formula exceeds 1 and is cut
  // below; a fadeOut of 1 or more means no fade-out and avoids dividing by zero.
  if (f > 1.0f) f = fadeOut < 1.0f ? (age - fadeOut) / (fadeOut - 1.0f) + 1.0f : 1.0f;
  // Written as a negated test so that NaN also ends up as 0.
  if (!(f > 0.0f)) return 0.0f;
  return f < 1.0f ? f : 1.0f;
}

// Fills the arrays that go with the matrices, so slot k describes the same particle in each of
// them, namely stream entry first + k. The emitter must have a template, because its material
// supplies the fades.
int32_t Particles_FillBatch(const ParticleSystem::sEmitter& emitter, int32_t first, sParticleBatch* batch) {
  const int32_t n = Particles_BuildInstanceBatch(emitter, first, batch->matrices);
  batch->count = n;
  const ParticleStreams& s = emitter.streams;
  const sParticleMaterial& m = emitter.emitterTemplate->material;
  for (int32_t k = 0; k < n; ++k) {
    const float life = s.life[first + k];
    batch->life[k] = life;
    // Emitters that keep no start frames use 0 for every particle.
    batch->animFrame[k] = s.animFrame ? s.animFrame[first + k] : 0.0f;
    batch->fade[k] = Particles_FadeAlpha(life, m.fadeIn, m.fadeOut);
  }
  return n;
}
