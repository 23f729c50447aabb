// Dead bodies become flat sprites: once a human's fall has ended its model is
// drawn top-down into "snapshotWrite", the outline filter turns that into a
// texture of its own ("deadguy#%d"), and the human shows a tinted sprite of
// it instead of its 3D instances.
#include <cstdio>

#include "client/editing.h"
#include "client/entities/human_client.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/renderinstance.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_frame.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/passes/pass_support.h"
#include "common/cvm/cvmanimation/cvmanimation.h"
#include "common/entitytemplates/entitytemplates.h"

namespace {
constexpr float kSpriteMetres = 2.2f;
constexpr float kSpriteHeight = 0.05f;

// Packed RGBA (red in the low byte) by human type.
uint32_t BodyTint(int32_t humanType) {
  switch (humanType) {
    case HUMAN_GOODGUY:
      return 0x3FFFFFFFu;
    case HUMAN_BADGUY:
      return 0x8F606060u;
    case HUMAN_HOSTAGE:
    case HUMAN_CIVILIAN:
      return 0x8F08FFFFu;
    default:
      return 0x8FFFFFFFu;
  }
}

using Pass::Program;

Vector3 TranslationOf(const Matrix3x4& m) { return Vector3(m.m[3], m.m[7], m.m[11]); }
}  // namespace

void GameRenderer::ForgetDeadBody(const Human_Client* human) {
  for (int32_t i = deadBodies.Count() - 1; i >= 0; --i)
    if (deadBodies[i] == human) deadBodies.RemoveAt(i);
}

void GameRenderer::RenderOutlines() {
  Frame::Trace("RenderOutlines");
  // The editor's view of the map keeps the bodies as they are: they wait.
  if (Editing::IsOpen() || deadBodies.Count() == 0) return;
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetStencilTest(false);
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  const Camera sceneCamera = camera;
  camera.projection.SetOrtho(-1.1f, 1.1f, -1.1f, 1.1f, -10.0f, 10.0f);
  sShaderProgram* plain = Program(state->flatColorPositionProgram);
  sShaderProgram* skinned = Program(state->flatColorSkinnedProgram);
  sShaderProgram* filter = Program(state->outlineFilterProgram);
  const int32_t S = deadBodySpriteSize;

  for (Human_Client* h : deadBodies) {
    if (!h) continue;
    // The body's centre in its own space, from its nodes.
    Vector3 c(0.0f, 0.0f, 0.0f);
    if (const CSkeleton* sk = h->skeleton) {
      Array<Vector3> points;
      for (int32_t i = 0; i < sk->nodeCount; ++i) points.Add(TranslationOf(sk->nodes[i].world));
      for (const CSkeleton::sNode& n : sk->extraNodes) points.Add(TranslationOf(n.world));
      if (points.Count() > 0) {
        Vector3 lo, hi;
        Math_ComputeAABB(points.Data(), points.Count(), lo, hi);
        c = (lo + hi) * 0.5f;
      }
    }
    // Straight down on the centre.
    Matrix4 view;
    view.SetFromEulerAngles(-90.0f, 0.0f, 0.0f);
    const float* v = view.m;
    view.m[3] = -(v[0] * c.x + v[1] * c.y + v[2] * c.z);
    view.m[7] = -(v[4] * c.x + v[5] * c.y + v[6] * c.z);
    view.m[11] = -(v[8] * c.x + v[9] * c.y + v[10] * c.z);
    camera.view = view;
    // Where the centre lies on the ground.
    const Matrix3 r = h->GetRotation();
    const float dx = r.m[0] * c.x + r.m[1] * c.y + r.m[2] * c.z;
    const float dz = r.m[6] * c.x + r.m[7] * c.y + r.m[8] * c.z;

    // The body's own texture.
    uint32_t texture = AcquireDeadBodyTexture();
    if (!texture) continue;

    // The top-down snapshot.
    if (!GameRenderer_PushFrameBuffer(state->snapshotWriteFB)) continue;
    const sTexture& snapshot = g_TextureManager.GetTexture(state->snapshotWriteTexture);
    Render::SetViewport(0, 0, snapshot.width, snapshot.height);
    Render::Clear(1, 0);
    for (int32_t slot : h->renderInstances) {
      RenderInstance3D* instance = GetRenderInstance(slot);
      if (!instance || !instance->vertexBuffer) continue;
      sShaderProgram* program = instance->vertexBuffer->layout.IsSkinned() ? skinned : plain;
      const Matrix3x4 kept = instance->transform;
      const Color keptColor = instance->color;
      const CSkeleton::sNode* node =
          h->skeleton && instance->attachBone >= 0 ? h->skeleton->GetNode(instance->attachBone) : nullptr;
      instance->transform = node ? node->world : Matrix3x4();
      instance->color = Color(1.0f, 1.0f, 1.0f, 1.0f);
      DrawRenderInstance(instance, program);
      instance->transform = kept;
      instance->color = keptColor;
    }
    Render::PopFrameBuffer();

    // The outline filter into the body texture.
    if (!GameRenderer_PushFrameBuffer(state->snapshotReadFB)) continue;
    Render::SetViewport(0, 0, S, S);
    if (filter) {
      Render::UseProgram(filter->glName);
      const int32_t maxAlpha = filter->GetUniformLocation("inMaxAlpha");
      if (maxAlpha >= 0) g_GL.glUniform1f(maxAlpha, 1.0f);
      const int32_t size = filter->GetUniformLocation("inFilterSize");
      if (size >= 0) g_GL.glUniform2f(size, 1.0f / float(S), 1.0f / float(S));
      g_TextureManager.Bind(state->snapshotWriteTexture, 0);
      const sVertexLayout none = {};
      Render::DrawClientArrays(none, nullptr, 3, PRIM_TRIANGLES);
    }
    Render::PopFrameBuffer();
    g_TextureManager.GenerateMipmaps(texture);
    g_TextureManager.SetMipRange(texture, 0, 2);

    // The model is no longer drawn.
    h->ReleaseRenderInstances();

    // The sprite in the type's tint.
    RenderInstance2D::Delete(h->sprite);
    h->sprite = new RenderInstance2D;
    RenderInstance2D* sprite = h->sprite;
    sprite->SetTexture(texture);
    sprite->blendMode = LAYERBLEND_NORMAL;
    sprite->width = sprite->height = kSpriteMetres;
    sprite->scale = 1.0f;
    const uint32_t tint = BodyTint(h->GetHumanType());
    for (sQuadVertex& corner : sprite->corners) corner.color = tint;
    sprite->right = Vector3(r.m[0], r.m[1], r.m[2]);
    sprite->second = Vector3(r.m[6], r.m[7], r.m[8]);

    // On the ground under the body.
    const Vector3 at(h->position.x + dx, kSpriteHeight, h->position.z + dz);
    h->bodySpritePosition[0] = h->bodySpritePosition[1] = at;
    sprite->position = at;
    sprite->dirty = 1;
    sprite->UpdateVertices();
    for (sQuadVertex& corner : sprite->corners) corner.color = tint;
    h->bodySprite = true;
  }
  camera = sceneCamera;
  Render::SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  deadBodies.Clear();
}

uint32_t GameRenderer::AcquireDeadBodyTexture() {
  // A body target whose sprite is gone (only our reference left) is reused:
  // texture ids are never given back, so a new one per body would run out.
  uint32_t texture = 0;
  for (uint32_t id : deadBodyTextures)
    if (g_TextureManager.GetTexture(id).refCount == 1) {
      texture = id;
      break;
    }
  const int32_t S = deadBodySpriteSize;
  if (texture) {
    SetupRenderTarget(&texture, state->snapshotReadFB, nullptr, TEXFMT_RGBA8, TEXFILTER_LINEAR, S, S);
    return texture;
  }
  char name[32];
  snprintf(name, sizeof(name), "deadguy#%d", deadBodyTextureCounter++);
  SetupRenderTarget(&texture, state->snapshotReadFB, name, TEXFMT_RGBA8, TEXFILTER_LINEAR, S, S);
  if (texture) deadBodyTextures.Add(texture);  // the creation's reference is ours
  return texture;
}

void GameRenderer::ReleaseDeadBodyTextures() {
  for (uint32_t id : deadBodyTextures) g_TextureManager.Release(id);
  deadBodyTextures.Clear();
}
