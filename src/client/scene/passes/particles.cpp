// The particle pass: every active particle system, drawn once in the main
// scene with its normal emitters and once at the end of the frame with the
// emitters that distort the finished picture. Systems with a wall-clip
// radius are kept inside the room they were spawned in by a stencil mask.
#include <cstring>

#include "client/editing.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_frame.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/particlesystem_render.h"
#include "client/scene/passes/polygonvolumes.h"
#include "client/visibilityedges.h"
#include "common/particles/particletemplate.h"

namespace {
// A polygon with more points than this is not drawn at all. DrawPolygonVolume sizes its point
// buffer at twice this, because each point is stored once for the top and once for the bottom.
constexpr int32_t kMaxVolumePoints = 512;
constexpr int32_t kVolumeIndexCapacity = 3074;
constexpr float kClipVolumeHeight = 2.0f;

// The stencil bit of the next clipped system: 1, 2, 4 in turn, from 1 at each pass.
int32_t g_StencilCounter = 0;

// Scratch shared by all emitters: each batch overwrites the one before, so its arrays must be
// uploaded and drawn before the next fill.
sParticleBatch g_Batch;

// Returns null for a negative or too large index, a missing manager or a program without a GL
// name, so callers need only one test before drawing.
sShaderProgram* ProgramAt(int32_t index) {
  if (index < 0 || !g_ShaderManager || index >= g_ShaderManager->Count()) return nullptr;
  sShaderProgram* p = g_ShaderManager->GetProgramByIndex(index);
  return p && p->glName ? p : nullptr;
}

void Uniform4(int32_t location, float x, float y, float z, float w) {
  if (location >= 0) g_GL.glUniform4f(location, x, y, z, w);
}

// The values of one emitter and its template on its program.
void SetEmitterUniforms(const SceneRenderer& r, const sShaderProgram& program, const ParticleProgramBinder* binder,
                        const ParticleSystem& system, const ParticleSystem::sEmitter& emitter, const Color& color,
                        const float texel[2]) {
  // The matrices go first because a program without a binder still needs them; everything after
  // this depends on the binder's locations.
  GameRenderer_SetCameraMatrices(program, r.camera);
  if (!binder) return;
  const int32_t* at = binder->locations;
  const sParticleMaterial& m = emitter.emitterTemplate->material;
  using B = ParticleProgramBinder;
  if (at[B::SYSTEM_MATRIX] >= 0) g_GL.glUniformMatrix3x4fv(at[B::SYSTEM_MATRIX], 1, GL_FALSE, &system.worldTransform[0][0]);
  if (at[B::TIME] >= 0) g_GL.glUniform1f(at[B::TIME], system.totalTime);
  Uniform4(at[B::MULTIPLY_COLOR_G], color.r, color.g, color.b, color.a);
  Uniform4(at[B::UV_SCROLL_G], m.uvScrollH1, m.uvScrollV1, m.uvScrollH2, m.uvScrollV2);
  Uniform4(at[B::UV_OFFSET_G], m.uvOffsetH1, m.uvOffsetV1, m.uvOffsetH2, m.uvOffsetV2);
  Uniform4(at[B::UV_SCALE_OFFSET], m.scaleFactor1, m.scaleFactor2, m.uvOffsetX, m.uvOffsetY);
  if (at[B::SCREEN_INV_RESOLUTION] >= 0) g_GL.glUniform2f(at[B::SCREEN_INV_RESOLUTION], texel[0], texel[1]);
  if (at[B::DISTORT_PIXEL_DISTANCE] >= 0) g_GL.glUniform1f(at[B::DISTORT_PIXEL_DISTANCE], m.distortAmount);
  if (at[B::EMITTER_RAND] >= 0) g_GL.glUniform1f(at[B::EMITTER_RAND], emitter.emitterRandom);
  const float* a = emitter.animation;
  Uniform4(at[B::ANIM_TEX_INFO], a[0], a[1], a[2], a[3]);
  if (at[B::UV_ANIM_CLIP] >= 0) g_GL.glUniform3f(at[B::UV_ANIM_CLIP], a[4], a[5], a[6]);
  if (at[B::AMBIENT_LIGHT] >= 0) {
    // Outdoor light unless the system is under a roof.
    const float* ambient = system.underRoof ? r.ambientLight[2] : r.ambientLight[0];
    // Two vec3 values are sent, so six floats in a row are read from the chosen start.
    g_GL.glUniform3fv(at[B::AMBIENT_LIGHT], 2, ambient);
  }
  // A plane that is zero or negative counts as 1, which keeps both divisions below defined.
  const float nearPlane = r.camera.zNear > 0.0f ? r.camera.zNear : 1.0f;
  const float farPlane = r.camera.zFar > 0.0f ? r.camera.zFar : 1.0f;
  const float ratio = farPlane / nearPlane;
  // With near 0.5 and far 100 the ratio is 200 and the pair is (-199, 200). In the usual form 1 /
  // (x d + y), depth 0 then gives 1/200, which is near / far, and depth 1 gives 1.
  if (at[B::Z_LINEAR_CONVERSION] >= 0) g_GL.glUniform2f(at[B::Z_LINEAR_CONVERSION], 1.0f - ratio, ratio);
  // Divided by the far plane so that the thickness is on the same scale as a linear depth that
  // reaches 1 there.
  if (at[B::SOFT_DEPTH_FADE] >= 0) g_GL.glUniform1f(at[B::SOFT_DEPTH_FADE], m.softThickness / farPlane);
  // Units 0 and 1 change with each emitter; RenderParticles binds units 3 and 4 once for the whole
  // pass.
  if (binder->hasTex0) g_TextureManager.Bind(uint32_t(emitter.texture0), 0);
  if (binder->hasTex1) g_TextureManager.Bind(uint32_t(emitter.texture1), 1);
}

// The live particles of one emitter in batches of up to 100.
void DrawEmitterBatches(const sShaderProgram& program, const ParticleProgramBinder* binder,
                        const ParticleSystem::sEmitter& emitter) {
  VertexBuffer* mesh = emitter.mesh;
  VertexBuffer* quad = mesh ? nullptr : Particles_GetBillboardQuad();
  // A mesh that has no vertex array yet draws nothing; the billboard quad stands in only when the
  // emitter has no mesh at all.
  if ((mesh && !mesh->vao) || (!mesh && !quad)) return;
  using B = ParticleProgramBinder;
  if (binder && binder->billboard >= 0) g_GL.glUniform1i(binder->billboard, mesh ? 0 : 1);
  // With a batch size of 100, 250 live particles start batches at 0, 100 and 200.
  for (int32_t first = 0; first < emitter.liveCount; first += kParticleBatchSize) {
    const int32_t n = Particles_FillBatch(emitter, first, &g_Batch);
    if (n <= 0) break;
    // One matrix per instance: the same n is the length of each uniform array and the instance
    // count of the draw below.
    if (program.modelMatrix >= 0) g_GL.glUniformMatrix3x4fv(program.modelMatrix, n, GL_FALSE, &g_Batch.matrices[0][0]);
    if (binder) {
      if (binder->locations[B::NORMALIZED_LIFE] >= 0)
        g_GL.glUniform1fv(binder->locations[B::NORMALIZED_LIFE], n, g_Batch.life);
      if (binder->locations[B::ANIM_FRAME_T] >= 0)
        g_GL.glUniform1fv(binder->locations[B::ANIM_FRAME_T], n, g_Batch.animFrame);
      if (binder->locations[B::FADE_ALPHA] >= 0) g_GL.glUniform1fv(binder->locations[B::FADE_ALPHA], n, g_Batch.fade);
    }
    if (mesh)
      Render::DrawVertexArray(mesh->vao, mesh->ibo != 0, 0, mesh->drawCount, PRIM_TRIANGLES, n);
    else
      Render::DrawVertexArray(quad->vao, false, 0, 4, PRIM_TRIANGLE_FAN, n);
  }
}
}  // namespace

// Draws the polygon as an upright prism from client memory. RenderParticles uses it with colour
// writes off to mark a room in the stencil buffer; it sets no blend, depth or stencil state
// itself, so the caller's state decides what the draw does.
void GameRenderer::DrawPolygonVolume(int32_t program, float height, const Array<Vector2>& polygon,
                                     const Vector3& position) {
  const int32_t n = polygon.Count();
  sShaderProgram* p = ProgramAt(program);
  // Fewer than three points enclose no area, and more than the maximum would overrun the static
  // buffers.
  if (!p || n < 3 || n > kMaxVolumePoints) return;
  static Vector2 s_Points[2 * kMaxVolumePoints];
  static uint16_t s_Indices[kVolumeIndexCapacity];
  // The points twice: the program puts the first n on top of the prism, the rest below the ground.
  for (int32_t i = 0; i < n; ++i) s_Points[i] = s_Points[n + i] = polygon[i];
  int32_t indexCount = 0;
  BuildPrismStripIndices(n, s_Indices, kVolumeIndexCapacity, &indexCount);

  Render::UseProgram(p->glName);
  // Outside the editor the volume is pulled a little towards the camera so
  // it wins against the ground it stands on.
  Matrix4 projection = camera.projection;
  const float h = camera.position.y;
  if (!Editing::IsOpen()) {
    const float nearPlane = camera.zNear, farPlane = camera.zFar;
    // With near 1, far 100 and the camera 1 m up, the factor is 1 + 0.2 / 101.1, about 1.002; at
    // 10 m it is about 1.00002. The pull therefore shrinks quickly with height.
    const float divisor = (nearPlane + farPlane) * h * (h + 0.001f);
    // A camera at or below the ground gets no pull (and no division by zero).
    const float factor = (h > 0.0f && divisor != 0.0f) ? 1.0f + 0.002f * nearPlane * farPlane / divisor : 1.0f;
    // Changes the local copy only; the camera's own projection stays as it was for the other
    // draws.
    projection.m[10] *= factor;
  }
  if (p->projMatrix >= 0) g_GL.glUniformMatrix4fv(p->projMatrix, 1, GL_TRUE, projection.m);
  if (p->viewMatrix >= 0) g_GL.glUniformMatrix4fv(p->viewMatrix, 1, GL_TRUE, camera.view.m);
  Matrix3x4 model;
  model.m[3] = position.x, model.m[7] = position.y, model.m[11] = position.z;
  if (p->modelMatrix >= 0) g_GL.glUniformMatrix3x4fv(p->modelMatrix, 1, GL_FALSE, model.m);
  const int32_t atHeight = p->GetUniformLocation("inHeight");
  if (atHeight >= 0) g_GL.glUniform1f(atHeight, height);
  const int32_t atMid = p->GetUniformLocation("inMidVert");
  // For a square n is 4: vertices 0 to 3 are the top ring and 4 to 7 the bottom one.
  if (atMid >= 0) g_GL.glUniform1i(atMid, n);
  if (p->multiplyColor >= 0) g_GL.glUniform4f(p->multiplyColor, 1.0f, 1.0f, 1.0f, 1.0f);
  const int32_t atColor = p->GetUniformLocation("inColor");
  if (atColor >= 0) g_GL.glUniform4f(atColor, 1.0f, 1.0f, 1.0f, 1.0f);
  sVertexLayout layout = {};
  layout.Add(VATTR_POSITION, VCT_FLOAT, 2, false, int32_t(sizeof(Vector2)), reinterpret_cast<uintptr_t>(s_Points));
  Render::DrawClientArrays(layout, s_Indices, indexCount, PRIM_TRIANGLE_STRIP);
}

void GameRenderer::RenderParticles(bool distortion) {
  Frame::Trace(distortion ? "RenderParticles 1" : "RenderParticles 0");
  if (particlesDisabled) return;
  if (particlesWireframe) g_GL.glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  // Either debug view replaces program, colour and blending for every emitter. If both are on, the
  // overdraw colour and additive blending win: each layer adds 0.2 red, so five layers reach full
  // red.
  const bool override = particlesOverdraw || particlesWireframe;
  const Color overrideColor = particlesOverdraw ? Color(0.2f, 0.0f, 0.0f, 1.0f) : Color(1.0f, 0.0f, 0.0f, 1.0f);
  const int32_t overrideBlend = particlesOverdraw ? LAYERBLEND_ADD : LAYERBLEND_NONE;
  const bool editor = Editing::IsOpen();

  // Particles are tested against the scene's depth but write none, so they do not cut holes into
  // one another.
  Render::SetDepthWrite(false);
  Render::SetStencilTest(false);
  Render::SetStencilMask(0x0F);
  Render::SetCulling(false, 0);
  if (distortion) g_TextureManager.Bind(state->currentSceneTexture, 3);
  g_TextureManager.Bind(state->screenLinearDepthTex, 4);
  float texel[2] = {1.0f, 1.0f};
  if (const sFrameBuffer* top = Render::GetTopFrameBuffer()) {
    if (top->width > 0) texel[0] = 1.0f / float(top->width);
    if (top->height > 0) texel[1] = 1.0f / float(top->height);
  }
  g_StencilCounter = 0;

  LinkedList<ParticleSystem>* next = nullptr;
  for (LinkedList<ParticleSystem>* node = effects.activeParticleSystems.first; node; node = next) {
    // Taken before the body runs, so the walk does not depend on this node staying linked.
    next = node->Next();
    ParticleSystem* system = node->owner;
    const sParticleTemplate* t = system->particleTemplate;
    if (!t || t->hide) continue;

    // The distortion pass is never clipped, so the stencil work is done only in the main scene
    // pass.
    const bool clipped = !distortion && t->clipRadius > 0.0f;
    if (clipped) {
      // The polygon is computed once and kept with the system; while the editor is open it is
      // rebuilt at each pass, so a moved system or a changed radius shows at once.
      if ((system->clipPolygon.IsEmpty() || editor) && g_VisibilityEdges) {
        system->clipPolygon.Clear();
        const Vector3 at = system->GetTranslation();
        g_VisibilityEdges->ComputeAround(Vector2(at.x, at.z), t->clipRadius, system->clipPolygon);
      }
      // From here to the mask's end the prism must leave no colour, only its stencil bit.
      Render::SetColorMask(false, false, false, false);
      Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
      Render::SetStencilTest(true);
      Render::SetDepthTest(true);
      Render::SetDepthFunc(FUNC_LESS);
      // Counter values 0, 1 and 2 give bits 1, 2 and 4; the fourth clipped system gets bit 1
      // again.
      const uint32_t bit = 1u << g_StencilCounter;
      g_StencilCounter = (g_StencilCounter + 1) % 3;
      // Only this bit is written, and it is cleared first: a bit left from
      // the system that used it three systems ago (or the editor's own
      // stencil bit) must not open that room to this system.
      Render::SetStencilMask(bit);
      // A GL stencil clear obeys the write mask, so the mask has to be set before this call.
      Render::Clear(4, 0);
      Render::SetStencilFunc(FUNC_ALWAYS, int32_t(bit), bit);
      // The bit is written only where the prism also passes the depth test; pixels where the scene
      // lies in front of it stay unmarked.
      Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_REPLACE);
      DrawPolygonVolume(state->fovMaskProgram, kClipVolumeHeight, system->clipPolygon, Vector3());
      // Switches from marking to testing: the emitters draw only where the bit is set, and with
      // every operation on keep they cannot alter the mask. An empty polygon marks nothing, so its
      // system stays unseen.
      Render::SetStencilFunc(FUNC_EQUAL, int32_t(bit), bit);
      Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_KEEP);
      Render::SetStencilMask(0x0F);
      Render::SetColorMask(true, true, true, true);
      Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
    }

    for (const ParticleSystem::sEmitter& emitter : system->emitters) {
      const sParticleEmitterTemplate* et = emitter.emitterTemplate;
      // Each emitter belongs to exactly one of the two passes, chosen by its material, so one
      // system can have emitters in both.
      if (emitter.liveCount <= 0 || !et || et->material.distortPostProcess != distortion) continue;
      int32_t programIndex = override ? state->particleBaseProgram : emitter.program;
      if (!override && editor) {
        // In the editor a program with fog of war is swapped for the variant with the same options
        // minus that bit, so fog does not hide the effect being edited.
        const sShaderProgram* own = ProgramAt(emitter.program);
        if (own && own->options.HasOption(SHADER_FOG_OF_WAR)) {
          sShaderOptions options;
          options.mask = own->options.mask & ~(uint64_t(1) << SHADER_FOG_OF_WAR);
          programIndex = Particles_GetShaderProgram(options);
        }
      }
      sShaderProgram* program = ProgramAt(programIndex);
      if (!program) continue;
      Render::UseProgram(program->glName);
      // Set again for each emitter, since the clip mask above and the previous emitter may have
      // left another depth test.
      Render::SetDepthTest(et->material.depthTested);
      Render::SetDepthFunc(FUNC_LESS);
      LayerBlend_Apply(override ? overrideBlend : et->material.blendMode);
      // Looked up by the index actually used, not by emitter.program: uniform locations belong to
      // one program, and an override or the fogless variant has its own.
      const ParticleProgramBinder* binder = Particles_GetBinder(programIndex);
      SetEmitterUniforms(SceneRenderer_Get(*this), *program, binder, *system, emitter, override ? overrideColor : et->material.colorize,
                         texel);
      DrawEmitterBatches(*program, binder, emitter);
    }
    // Without this the next unclipped system would still be cut to this one's room.
    if (clipped) Render::SetStencilTest(false);
  }

  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  if (particlesWireframe) g_GL.glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  Render::SetCulling(true, 0);
}
