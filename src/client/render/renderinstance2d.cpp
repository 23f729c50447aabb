/*
 * Turns a 2D render description into a textured quad and keeps its four corners up to date.
 * InitFromDesc settles texture, size, colour and texture range; Update then advances the flip-book
 * and turns billboard axes, and UpdateVertices rebuilds the corners if dirty is set. The setters
 * raise dirty themselves, but code that writes a public field such as position has to raise it
 * too. The instance owns one texture reference and its own clone of the animation, and Destroy
 * gives up both.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "client/render/renderinstance.h"
#include "client/render/textureanimation.h"
#include "client/render/texturemanager.h"
#include "common/entitytemplates/entitytemplate.h"

Vector3 g_RenderCameraPosition;

namespace {
constexpr float kSizeEpsilon = 0.0001f;
constexpr float kRepeatEpsilon = 1.1920929e-7f;  // 2^-23

// The animation's texture size and cell fractions from the texture.
void RefreshAnimationSize(TextureAnimation* a, uint32_t texture) {
  const sTexture& t = g_TextureManager.GetTexture(texture);
  // A size of 0 would make the fractions below infinite, so such a texture counts as one pixel.
  a->textureWidth = t.width > 0 ? t.width : 1;
  a->textureHeight = t.height > 0 ? t.height : 1;
  a->frameU = float(a->frameWidth) / float(a->textureWidth);
  a->frameV = float(a->frameHeight) / float(a->textureHeight);
}
}  // namespace

// Overwrites texture and animation without releasing them, so it may run only on a fresh instance
// or after Destroy.
void RenderInstance2D::Clear() {
  animation = nullptr;
  texture = 0;
  blendMode = LAYERBLEND_NORMAL;
  dirty = 1;
  flags = 0;
  position = Vector3(0.0f, 0.0f, 0.0f);
  right = Vector3(1.0f, 0.0f, 0.0f);
  second = Vector3(0.0f, -1.0f, 0.0f);
  scale = 1.0f;
  width = height = 1.0f;
  uMin = vMin = 0.0f;
  uMax = vMax = 1.0f;
  for (sQuadVertex& c : corners) c = sQuadVertex();
}

void RenderInstance2D::Destroy() {
  if (texture) g_TextureManager.Release(texture);
  texture = 0;
  delete animation;
  animation = nullptr;
}

void RenderInstance2D::Init() {
  Destroy();
  Clear();
}

void RenderInstance2D::Delete(RenderInstance2D* instance) {
  if (!instance) return;
  instance->Destroy();
  delete instance;
}

void RenderInstance2D::InitFromDesc(const sRenderObject2D& d) {
  Init();
  blendMode = d.blendMode;
  texture = d.texture[0] ? g_TextureManager.Load(d.texture, blendMode != LAYERBLEND_SCREEN) : 0;
  const sTexture& t = g_TextureManager.GetTexture(texture);
  if (d.textureAnimation) {
    animation = d.textureAnimation->Clone();
    RefreshAnimationSize(animation, texture);
    width = float(animation->frameWidth);
    height = float(animation->frameHeight);
  } else {
    width = float(t.width);
    height = float(t.height);
  }
  // A size in the description replaces the natural one, and the scale then applies to either: 64
  // pixels with scaleX 0.5 give 32, a sizeX of 100 gives 50.
  if (std::fabs(d.sizeX) > kSizeEpsilon) width = d.sizeX;
  if (std::fabs(d.sizeY) > kSizeEpsilon) height = d.sizeY;
  width *= d.scaleX;
  height *= d.scaleY;
  for (sQuadVertex& c : corners) c.color = d.color;
  flags = d.flags;
  uMax = d.texRepeatX;
  vMax = d.texRepeatY;
  if (texture) {
    // Repeats of 1 and 1 sum to 2 and clamp, which keeps the opposite edge from bleeding in; 2 and
    // 1 sum to 5 and repeat.
    const float r = d.texRepeatX * d.texRepeatX + d.texRepeatY * d.texRepeatY;
    const int32_t wrap = std::fabs(r - 2.0f) <= kRepeatEpsilon ? TEXWRAP_CLAMP_TO_EDGE : TEXWRAP_REPEAT;
    g_TextureManager.SetWrapMode(texture, wrap, wrap, 0);
  }
  dirty = 1;
}

RenderInstance2D* RenderInstance2D::CreateFromXML(const tinyxml2::XMLElement* element) {
  if (!element) return nullptr;
  sRenderObject2D description;
  description.LoadXML(element);
  RenderInstance2D* instance = new RenderInstance2D;
  instance->InitFromDesc(description);
  return instance;
}

void RenderInstance2D::CopyFrom(const RenderInstance2D& o) {
  // Destroy would free the very animation that is cloned next.
  if (&o == this) return;
  Destroy();
  animation = o.animation ? o.animation->Clone() : nullptr;
  texture = o.texture;
  if (texture) g_TextureManager.AddRef(texture);
  blendMode = o.blendMode;
  dirty = o.dirty;
  flags = o.flags;
  position = o.position;
  right = o.right;
  second = o.second;
  scale = o.scale;
  width = o.width;
  height = o.height;
  uMin = o.uMin;
  vMin = o.vMin;
  uMax = o.uMax;
  vMax = o.vMax;
  for (int i = 0; i < 4; ++i) corners[i] = o.corners[i];
}

void RenderInstance2D::SetTexture(uint32_t id) {
  // Without this test, Release could drop the last reference before AddRef takes it again.
  if (id == texture) return;
  if (texture) g_TextureManager.Release(texture);
  texture = id;
  if (texture) g_TextureManager.AddRef(texture);
  dirty = 1;
}

void RenderInstance2D::SetAxes(const Vector3& newRight, const Vector3& newSecond) {
  // An axis that Update derives from the camera is not overwritten here.
  if (!(flags & FLAG_BILLBOARD_SECOND)) right = newRight;
  if (!(flags & FLAG_BILLBOARD_RIGHT)) second = newSecond;
  dirty = 1;
}

void RenderInstance2D::Update(float dt) {
  if (animation && animation->Update(dt)) dirty = 1;
  if (flags & (FLAG_BILLBOARD_RIGHT | FLAG_BILLBOARD_SECOND)) {
    const Vector3 d = Vector3::Normalized(position - g_RenderCameraPosition);
    // With both flags set, the right axis is built from the second axis just computed, so the
    // order of these two lines matters.
    if (flags & FLAG_BILLBOARD_RIGHT) second = Vector3::Normalized(Cross(d, right));
    if (flags & FLAG_BILLBOARD_SECOND) right = Vector3::Normalized(Cross(second, d));
    dirty = 1;
  }
}

void RenderInstance2D::UpdateVertices() {
  if (!dirty) return;
  dirty = 0;
  float w = width * scale;
  float h = height * scale;
  float px = 0.5f, py = 0.5f;
  if (animation) {
    TextureAnimation& a = *animation;
    RefreshAnimationSize(&a, texture);
    const float tw = float(a.textureWidth), th = float(a.textureHeight);
    if (a.frames && a.frameCount > 0) {
      int32_t index = a.currentFrame % a.frameCount;
      // The remainder of a negative frame is negative: -1 of 8 frames becomes 7.
      if (index < 0) index += a.frameCount;
      const TextureAnimation::sFrame& f = a.frames[index];
      uMin = float(f.x) / tw;
      // Frame y counts down from the top while v counts up: y 0 and height 32 in a 128 texture
      // give v from 0.75 to 1.
      vMax = (th - float(f.y)) / th;
      vMin = vMax - float(f.h) / th;
      uMax = uMin + float(f.w) / tw;
      px = f.pivotX;
      py = f.pivotY;
      w = float(f.w);
      h = float(f.h);
      if (width != float(a.frameWidth)) w *= width / float(a.frameWidth);
      if (height != float(a.frameHeight)) h *= height / float(a.frameHeight);
    } else {
      const int32_t columns = std::max(1, a.textureWidth / a.frameWidth);
      int32_t frame = a.currentFrame;
      if (frame < 0) frame = 0;
      uMin = float(frame % columns) * a.frameU;
      uMax = uMin + a.frameU;
      // Rows count from the top, and a leftover strip stays at the bottom. In a 256 x 256 texture
      // with 64-pixel cells, frame 5 is column 1, row 1: u starts at 0.25 and v at 0.5.
      vMin = float(a.textureHeight % a.frameHeight) / th +
             float(a.textureHeight / a.frameHeight - frame / columns - 1) * a.frameV;
      vMax = vMin + a.frameV;
    }
  } else {
    const sTexture& t = g_TextureManager.GetTexture(texture);
    if (t.atlasSprite) {
      uMin = t.uvLeft;
      vMin = t.uvBottom;
      uMax = t.uvRight;
      vMax = t.uvTop;
      px = t.pivotX;
      py = t.pivotY;
    }
  }
  const bool flipX = flags & FLAG_FLIP_X, flipY = flags & FLAG_FLIP_Y;
  // Distances from the pivot to the edges. Width 100 and pivot 0.25 give 25 and 75; flipped they
  // become -25 and -75, which mirrors the quad about its position.
  const float a = flipX ? -(w * px) : w * px;
  const float b = flipX ? (px - 1.0f) * w : (1.0f - px) * w;
  const float c = flipY ? (py - 1.0f) * h : (1.0f - py) * h;
  const float e = flipY ? -(py * h) : py * h;
  const Vector3& P = position;
  corners[0].pos = P - right * a + second * c;
  corners[0].uv = Vector2(uMin, vMin);
  corners[1].pos = P + right * b + second * c;
  corners[1].uv = Vector2(uMax, vMin);
  corners[2].pos = P + right * b - second * e;
  corners[2].uv = Vector2(uMax, vMax);
  corners[3].pos = P - right * a - second * e;
  corners[3].uv = Vector2(uMin, vMax);
}
