/*
 * Ages a visual effect, which is a sprite, a list of vertices or a text label, from new through
 * running to finished. Each update first follows an entity if asked, then blends size, rotation
 * and position between their start and end values, rebuilds the sprite's corners and writes the
 * fade into the colours last. Because of that order an interpolated position replaces the followed
 * one. All times share one elapsed counter, so fade and interpolations start together but may end
 * apart.
 */
#include "client/render/renderfx.h"

#include <cstring>

#include "client/render/texturemanager.h"
#include "common/entity_common/entity_common.h"

namespace {
// Shared by all effects. While it is null, an effect that follows an entity finishes at its next
// update.
RenderFXEntityLookup g_EntityLookup = nullptr;

// Progress of an interpolation; a time of 0 or less is already done.
float Progress(int32_t elapsed, int32_t time) {
  if (time <= 0) return 1.0f;
  const float t = float(elapsed) / float(time);
  return t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
}

// A format not listed counts as having no alpha, so its effects fade by darkening.
bool TextureHasAlpha(uint32_t texture) {
  switch (g_TextureManager.GetTexture(texture).format) {
    case TEXFMT_ALPHA8:
    case TEXFMT_RGBA8:
    case TEXFMT_SRGB8_ALPHA8:
    case TEXFMT_BGRA8:
    case TEXFMT_SBGRA8:
      return true;
    default:
      return false;
  }
}

// Alpha is the top byte of a packed colour. WithAlpha keeps the other three, while Grey puts the
// value in all four: 0x80 gives 0x80808080.
uint32_t WithAlpha(uint32_t color, uint8_t a) { return (color & 0x00FFFFFFu) | uint32_t(a) << 24; }
uint32_t Grey(uint8_t a) { return uint32_t(a) * 0x01010101u; }
}  // namespace

void RenderFX_SetEntityLookup(RenderFXEntityLookup lookup) { g_EntityLookup = lookup; }

// The pointer must be null before any SetVertices or Reset, since both delete the old list and
// Clear does not touch it.
RenderFX::RenderFX() : LinkedList<RenderFX>(this), vertices(nullptr) { Clear(); }

RenderFX::~RenderFX() {
  delete[] vertices;
  vertices = nullptr;
  sprite.Destroy();
}

// Leaves the vertex list and the sprite alone; Reset is the call that also frees the one and
// initialises the other.
void RenderFX::Clear() {
  type = TYPE_SPRITE;
  state = STATE_NEW;
  entityId = 0;
  duration = elapsed = 0;
  ownerBytes[0] = ownerBytes[1] = 0;
  follow = orient = 0;
  offset = Vector3(0.0f, 0.0f, 0.0f);
  fadeMode = FADE_NONE;
  fadeTime = 0;
  vertexCount = 0;
  primitive = PRIM_TRIANGLES;
  memset(text, 0, sizeof(text));
  textColor = 0;
  fontHash = 0;
  interpolations = 0;
  sizeStart = sizeEnd = positionStart = positionEnd = rotationStart = rotationEnd = Vector3(0.0f, 0.0f, 0.0f);
  sizeProgress = positionProgress = rotationProgress = 0.0f;
  sizeTime = positionTime = rotationTime = 0;
}

void RenderFX::Reset() {
  delete[] vertices;
  vertices = nullptr;
  sprite.Init();
  Clear();
}

// Takes ownership, so the list must come from new[] and must not be the one already held, which is
// freed first. A count of 0 or less still hands over the list but draws no vertices from it.
void RenderFX::SetVertices(sQuadVertex* list, int32_t n) {
  delete[] vertices;
  vertices = list;
  vertexCount = list && n > 0 ? n : 0;
}

// Keeps at most kTextSize - 1 bytes, so a zero always ends the text. The source must not be this
// effect's own text, which is cleared before the copy.
void RenderFX::SetText(const char* source) {
  memset(text, 0, sizeof(text));
  if (!source) return;
  size_t n = strnlen(source, kTextSize);
  if (n >= size_t(kTextSize)) {
    n = kTextSize - 1;
    // Never end inside a character: back off over continuation bytes to its lead.
    while (n > 0 && (uint8_t(source[n]) & 0xC0u) == 0x80u) --n;
  }
  memcpy(text, source, n);
}

// The end is tested before the time is added, and the first update only starts the clock. With a
// duration of 100 and steps of 50, elapsed goes 0, 50, 100, 150 and the fifth update finishes the
// effect.
void RenderFX::Update(int32_t dt) {
  if (elapsed > duration) state = STATE_FINISHED;
  if (state == STATE_RUNNING) {
    elapsed += dt;
  } else if (state == STATE_NEW) {
    state = STATE_RUNNING;
    elapsed = 0;
  }

  if (entityId != 0 && follow) {
    Entity_Common* entity = g_EntityLookup ? g_EntityLookup(entityId) : nullptr;
    if (!entity) {
      state = STATE_FINISHED;
      return;
    }
    // The entity's local X, Y and Z axes are the rows of its stored rotation.
    const Matrix3& r = entity->rotation;
    const Vector3 a1(r.m[0], r.m[1], r.m[2]);
    const Vector3 a2(r.m[3], r.m[4], r.m[5]);
    const Vector3 a3(r.m[6], r.m[7], r.m[8]);
    // The offset is in the entity's own axes: x along its third, y along its second and z against
    // its first.
    sprite.position = entity->position + a3 * offset.x + a2 * offset.y - a1 * offset.z;
    sprite.dirty = 1;
    if (orient) sprite.SetAxes(a3, -a1);
  }
  if (state == STATE_FINISHED) return;

  UpdateInterpolations();
  float f = 0.0f;
  if (fadeMode != FADE_NONE) {
    // With 250 of 1000 elapsed, f is 0.25, or 0.75 when fading out, which gives an alpha of 191.
    f = Progress(elapsed, fadeTime);
    if (fadeMode == FADE_OUT) f = 1.0f - f;
  }
  const uint8_t a = uint8_t(int32_t(f * 255.0f));
  sprite.Update(float(dt));
  sprite.UpdateVertices();

  // Textures with alpha fade by alpha unless the blend ignores it; the rest
  // fade by darkening, which is what an additive effect needs.
  const bool alphaOnly = TextureHasAlpha(sprite.texture) && sprite.blendMode != LAYERBLEND_MULTIPLY &&
                         sprite.blendMode != LAYERBLEND_ADD && sprite.blendMode != LAYERBLEND_SCREEN;
  auto fade = [&](uint32_t& color) { color = alphaOnly ? WithAlpha(color, a) : Grey(a); };
  if (type == TYPE_SPRITE && fadeMode != FADE_NONE) {
    for (sQuadVertex& c : sprite.corners) fade(c.color);
  } else if ((type == TYPE_VERTICES || type == TYPE_VERTICES_DARKEN) && vertices && fadeMode != FADE_NONE) {
    for (int32_t i = 0; i < vertexCount; ++i) fade(vertices[i].color);
  } else if (type == TYPE_VERTICES_DARKEN && !vertices) {
    for (sQuadVertex& c : sprite.corners) c.color = Grey(a);
  } else if (type == TYPE_LABEL && fadeMode != FADE_NONE) {
    // A label fades by alpha whatever the sprite's texture or blend mode, and keeps its colour.
    textColor = WithAlpha(textColor, a);
  }
}

void RenderFX::UpdateInterpolations() {
  if (interpolations & INTERP_SIZE) {
    const float t = sizeProgress = Progress(elapsed, sizeTime);
    // The stored sizes are half extents, hence the doubling: from 1 to 3 at half time gives a
    // width of 4. Height comes from z, and y is not used.
    sprite.width = 2.0f * (sizeStart.x + (sizeEnd.x - sizeStart.x) * t);
    sprite.height = 2.0f * (sizeStart.z + (sizeEnd.z - sizeStart.z) * t);
    sprite.dirty = 1;
  }
  if (interpolations & INTERP_ROTATION) {
    const float t = rotationProgress = Progress(elapsed, rotationTime);
    Matrix3 r;
    r.SetFromEulerAngles(rotationStart + (rotationEnd - rotationStart) * t);
    // Absolute: each update sets the axes from the angles, never adds to them.
    if (!(sprite.flags & RenderInstance2D::FLAG_BILLBOARD_SECOND)) sprite.right = r * Vector3(1.0f, 0.0f, 0.0f);
    if (!(sprite.flags & RenderInstance2D::FLAG_BILLBOARD_RIGHT)) sprite.second = r * Vector3(0.0f, 0.0f, 1.0f);
    sprite.dirty = 1;
  }
  if (interpolations & INTERP_POSITION) {
    const float t = positionProgress = Progress(elapsed, positionTime);
    sprite.position = positionStart + (positionEnd - positionStart) * t;
    sprite.dirty = 1;
  }
}
