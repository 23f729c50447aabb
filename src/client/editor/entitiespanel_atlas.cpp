// The entities panel's thumbnail atlas: one 128-pixel cell per entry in one
// RGB565 texture, each entry's models drawn from straight above with the
// unified program, scaled so the larger side of the group fills the cell.
#include <cmath>

#include "client/editor/entitiespanel.h"
#include "client/entities/entity_client.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "common/cvm/cvm.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplate.h"
#include "client/render/camera.h"
#include "core/log.h"
#include "core/utils.h"

namespace {
// Undoes the sRGB curve for one channel: a straight piece near black, a power of 2.4 above it,
// rounded to the nearest byte. For example 0x7C is 124, or 0.486, which becomes about 0.2016 and
// so 51.
uint8_t SrgbToLinearByte(uint8_t c) {
  const float v = float(c) / 255.0f;
  const float l = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
  return uint8_t(std::lround(l * 255.0f));
}

// The thumbnails' view: straight down from the default camera position.
Matrix4 ThumbnailView() {
  Camera defaults;
  Matrix4 r;
  r.SetFromEulerAngles(90.0f, 0.0f, 0.0f);
  Matrix4 view = r;
  // The translation is minus the rotated camera position, stored in the fourth column (m[3], m[7],
  // m[11]), so the view maps that position to the origin.
  const Vector3& p = defaults.position;
  for (int i = 0; i < 3; ++i)
    view.m[i * 4 + 3] = -(r.m[i * 4] * p.x + r.m[i * 4 + 1] * p.y + r.m[i * 4 + 2] * p.z);
  return view;
}

// The world point the view maps to (x, y) at depth 0.
Vector3 UnprojectView(const Matrix4& v, float x, float y) {
  // Inverts the view by subtracting its translation and multiplying by the transposed rotation.
  // This holds only while the view is a pure rotation and translation; a scale in it would give
  // wrong points.
  const float dx = x - v.m[3], dy = y - v.m[7], dz = -v.m[11];
  return Vector3(v.m[0] * dx + v.m[4] * dy + v.m[8] * dz, v.m[1] * dx + v.m[5] * dy + v.m[9] * dz,
                 v.m[2] * dx + v.m[6] * dy + v.m[10] * dz);
}

struct sThumbnailCamera {
  Matrix4 projection;
  Matrix4 view;
};
// RenderThumbnails fills this before its first draw and DrawThumbnailModel reads it, so the order
// of the two matters.
sThumbnailCamera g_ThumbnailCamera;
}  // namespace

// The outputs are written only once a model with a mesh is found, so the caller must check the
// result before reading them.
bool EntitiesPanel::ComputeGroupBounds(Entity_Client* head, Vector3& outMin, Vector3& outMax) {
  bool any = false;
  CircLinkedList<Entity_Client>* n = &head->groupRing;
  do {
    Entity_Client* e = n->owner;
    // Advance before the skip below: continue in a do-while goes to the loop test, and a member
    // without a template would otherwise be visited forever.
    n = n->next;
    const Entity_Template* t = e->GetTemplate();
    if (!t) continue;
    Matrix3x4 world;
    e->GetWorldMatrix3x4(world);
    for (const sRenderObject3D& d : t->renderObjects3D) {
      const CModel* model = d.model[0] ? CModelLibrary::LoadModel(d.model) : nullptr;
      if (!model || !model->mesh) continue;
      const Vector3& lo = model->mesh->boundsMin;
      const Vector3& hi = model->mesh->boundsMax;
      // A rotated box can have its extremes at any corner, so all eight are transformed. The bits
      // of c choose them: c = 5 takes hi.x, lo.y and hi.z.
      for (int32_t c = 0; c < 8; ++c) {
        const Vector3 p = world.TransformPoint(Vector3(c & 1 ? hi.x : lo.x, c & 2 ? hi.y : lo.y, c & 4 ? hi.z : lo.z));
        if (!any) {
          outMin = outMax = p;
          any = true;
          continue;
        }
        outMin = Vector3(std::fmin(outMin.x, p.x), std::fmin(outMin.y, p.y), std::fmin(outMin.z, p.z));
        outMax = Vector3(std::fmax(outMax.x, p.x), std::fmax(outMax.y, p.y), std::fmax(outMax.z, p.z));
      }
    }
  } while (n != &head->groupRing);
  return any;
}

void EntitiesPanel::DrawThumbnailModel(Entity_Client* e, const Matrix3x4& placement) {
  const Entity_Template* t = e->GetTemplate();
  if (!t || !g_GameRenderer || !g_ShaderManager) return;
  Matrix3x4 world;
  e->GetWorldMatrix3x4(world);
  // The entity's own world matrix applies first, then the placement that scales and moves the
  // whole group into its cell, so members keep their relative positions.
  const Matrix3x4 model = Matrix3x4::Multiply(placement, world);
  for (const sRenderObject3D& d : t->renderObjects3D) {
    if (!d.model[0] || !CModelLibrary::LoadModel(d.model)) continue;
    const VertexBuffer* mesh = g_GameRenderer->GetModelMesh(d.model);
    if (!mesh || !mesh->vao || mesh->drawCount <= 0) continue;
    // The shader variant is chosen from the attributes this mesh really has, less skinning, plus
    // the options the render object needs.
    sShaderOptions key;
    for (int32_t i = 0; i < mesh->layout.count; ++i) {
      const sVertexAttribute& a = mesh->layout.attributes[i];
      key.layout.Add(a.location, a.type, a.count, a.normalized, 0, 0);
    }
    key.layout.RemoveSkinning();
    if (d.windAnimated != 0) key.layout.RemoveColor();
    key.SetOption(SHADER_VERTEX_MULTIPLY_COLOR, d.diffuseColor != 0xFFFFFFFFu);
    key.SetOption(SHADER_PIXEL_ALPHA_TEST, d.alphaTest);
    key.SetOption(SHADER_PIXEL_TEXTURE_DIFFUSE, d.diffuseTex[0] != 0);
    LayerBlend_Apply(d.blendMode);
    sShaderProgram* program =
        g_ShaderManager->GetProgramByIndex(g_ShaderManager->GetProgram(kUnifiedVertPath, kUnifiedFragPath, key));
    // Skipping here comes before the texture is loaded, so no reference is left unreleased.
    if (!program || !program->glName) continue;
    const uint32_t texture = d.diffuseTex[0] ? g_TextureManager.Load(d.diffuseTex, d.blendMode != 6) : 0;
    Render::UseProgram(program->glName);
    g_TextureManager.Bind(texture, 0);
    // A location of -1 means the linked program has no such active uniform, so each upload is
    // guarded.
    if (program->projMatrix >= 0)
      g_GL.glUniformMatrix4fv(program->projMatrix, 1, GL_TRUE, g_ThumbnailCamera.projection.m);
    if (program->viewMatrix >= 0) g_GL.glUniformMatrix4fv(program->viewMatrix, 1, GL_TRUE, g_ThumbnailCamera.view.m);
    // No transpose here, unlike the two above: each row of four floats becomes one column of the
    // shader's 3x4 matrix.
    if (program->modelMatrix >= 0) g_GL.glUniformMatrix3x4fv(program->modelMatrix, 1, GL_FALSE, model.m);
    if (program->multiplyColor >= 0) {
      const Color c = Utils::ColorFromUInt32Linear(d.diffuseColor);
      g_GL.glUniform4fv(program->multiplyColor, 1, c.Data());
    }
    Render::DrawVertexArray(mesh->vao, mesh->ibo != 0, 0, mesh->drawCount, PRIM_TRIANGLES, 1);
    // Pairs with the Load above, once per drawn object.
    if (texture) g_TextureManager.Release(texture);
  }
}

void EntitiesPanel::RenderThumbnails() {
  const int32_t n = entries.Count();
  if (n == 0) return;
  if (n > kMaxAtlasEntries) {
    g_Logger.Printf("[Warning] EntitiesPanel: %d entries, more than %d: no thumbnails\n", n, kMaxAtlasEntries);
    return;
  }
  // Its size: the entries in rows of kCellsPerRow cells.
  const int32_t width = n < kCellsPerRow + 1 ? n * kCell : 8192;
  // Ten entries give 1280 by 128 pixels; a hundred give 8192 by 256.
  const int32_t height = (n / kCellsPerRow + 1) * kCell;
  // Without a renderer (tools, benchmarks) there is nothing to draw into.
  if (!g_GameRenderer || !g_ShaderManager) return;
  if (width > g_RenderState.caps.maxTextureSize || height > g_RenderState.caps.maxTextureSize) {
    g_Logger.Printf("[Warning] EntitiesPanel: a %d x %d thumbnail atlas exceeds the texture size limit: none made\n",
                    width, height);
    return;
  }
  const uint32_t fb = Render::CreateFrameBuffer();
  if (!fb) return;
  // The old id is overwritten, so an earlier atlas must have been released by Clear first.
  atlasTexture =
      g_TextureManager.CreateTexture("EntitiesPanel_Texture", width, height, 1, TEXFMT_RGB565, 0, false, nullptr, 0);
  g_TextureManager.SetWrapMode(atlasTexture, TEXWRAP_CLAMP_TO_EDGE, TEXWRAP_CLAMP_TO_EDGE, 0);
  atlasWidth = width;
  atlasHeight = height;
  const uint32_t depth = Render::CreateDepthRenderbuffer(width, height);
  Render::PushFrameBuffer(fb);
  Render::AttachToFrameBuffer(FB_COLOR0, g_TextureManager.GetTexture(atlasTexture).glName, true, width, height);
  Render::AttachToFrameBuffer(FB_DEPTH, depth, false, width, height);
  Render::SetViewport(0, 0, width, height);
  // A grey background.
  const uint8_t grey = SrgbToLinearByte(0x7C);
  // Clears obey the write masks, so colour and depth writes must be on before the clear.
  Render::SetColorMask(true, true, true, true);
  Render::SetDepthWrite(true);
  // One clear, made before the scissor test is on, covers the whole atlas. One depth clear is
  // enough because cells don't overlap.
  Render::Clear(1 | 2, uint32_t(grey) | (uint32_t(grey) << 8) | (uint32_t(grey) << 16));
  Render::SetDepthTest(true);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetCulling(true, 0);
  Render::SetBlend(false, BLEND_ONE, BLEND_ZERO);
  Render::SetStencilTest(false);
  // One orthographic camera over the whole atlas.
  g_ThumbnailCamera.projection.SetOrtho(-0.5f * float(width), 0.5f * float(width), -0.5f * float(height),
                                        0.5f * float(height), -10000.0f, 10000.0f);
  g_ThumbnailCamera.view = ThumbnailView();
  // Each entry into its own cell.
  g_GL.glEnable(GL_SCISSOR_TEST);
  int32_t x = 0, y = 0;
  for (sEntry* entry : entries) {
    // Entry 64 arrives with x = 8192, so it wraps to x = 0, y = 128.
    if (x + kCell > width) {
      x = 0;
      y += kCell;
    }
    // Set even when the group has no model; its cell then keeps the plain background.
    entry->texture = atlasTexture;
    entry->uvRect[0] = float(x) / float(width);
    entry->uvRect[1] = float(y) / float(height);
    entry->uvRect[2] = float(x + kCell) / float(width);
    entry->uvRect[3] = float(y + kCell) / float(height);
    Vector3 lo, hi;
    if (ComputeGroupBounds(entry->firstEntity, lo, hi)) {
      // Seen from above only x and z count. A group 2 units wide gets a scale of about 52 and
      // spans 104 of the 128 pixels, leaving some 12 on each side. A flat zero extent keeps scale
      // 1 instead of dividing by zero.
      const float larger = std::fmax(hi.x - lo.x, hi.z - lo.z);
      const float s = larger > 0.0f ? kThumbnailScale / larger : 1.0f;
      const Vector3 centre((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f);
      // The projection has one unit per pixel with its origin at the atlas centre, so in a
      // 1280-pixel-wide atlas the first cell's centre is at x = 64 - 640 = -576.
      const Vector3 target = UnprojectView(g_ThumbnailCamera.view, float(x + kCell / 2) - 0.5f * float(width),
                                           float(y + kCell / 2) - 0.5f * float(height));
      Matrix3x4 placement;
      placement.m[0] = placement.m[5] = placement.m[10] = s;
      // Scaling moves the group's centre to s * centre; this offset brings it back onto the
      // target.
      placement.SetTranslation(Vector3(target.x - s * centre.x, target.y - s * centre.y, target.z - s * centre.z));
      g_GL.glScissor(x, y, kCell, kCell);
      CircLinkedList<Entity_Client>* m = &entry->firstEntity->groupRing;
      do {
        DrawThumbnailModel(m->owner, placement);
        m = m->next;
      } while (m != &entry->firstEntity->groupRing);
    }
    x += kCell;
  }
  g_GL.glDisable(GL_SCISSOR_TEST);
  // The models' blend modes changed this state, so it is reset before later drawing.
  LayerBlend_Apply(0);
  Render::SetBlend(false, BLEND_ONE, BLEND_ZERO);
  Render::PopFrameBuffer();
  Render::DeleteFrameBuffer(fb);
  if (depth) g_GL.glDeleteRenderbuffers(1, &depth);
  Render::CheckGLError(__FILE__, __LINE__);
}
