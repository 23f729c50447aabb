#include "client/entities/bulletshell_client.h"

#include <cmath>

#include "client/render/renderinstance.h"
#include "client/render/shadermanager.h"
#include "client/scene/gamerenderer.h"
#include "common/collisionworld/collisionhelpers.h"
#include "core/layerblend.h"
#include "core/random.h"

EntityType* BulletShell_Client::s_EntityType = BulletShell_Client::Register("BulletShell");

void BulletShell_Client::Init() {
  Entity_Client::Init();
  ++s_Made;
  // A long fight throws out more than the pool holds: the oldest goes first.
  LinkedList<BulletShell_Client>::sHead& live = LinkedList<BulletShell_Client>::ClassList();
  int32_t doomed = 0;
  for (LinkedList<BulletShell_Client>* n = live.first; n && n->owner->markedForDeletion; n = n->next) ++doomed;
  if (live.count - doomed > kMaxLive) {
    for (LinkedList<BulletShell_Client>* n = live.first; n; n = n->next) {
      if (n->owner == this || n->owner->markedForDeletion) continue;
      n->owner->markedForDeletion = true;
      break;
    }
  }
  const Matrix3 axes = GetRotation();
  const Vector3 f(axes.m[2], axes.m[5], axes.m[8]);
  const float m = 0.5f * Random_Float() + 0.3f;
  float dx = -f.z * m + 0.15f * Random_FloatSigned();
  float dz = f.x * m + 0.15f * Random_FloatSigned();
  const float length = std::sqrt(dx * dx + dz * dz);
  if (length > 0.0f) dx /= length, dz /= length;
  // The launch speed of a 45-degree throw that lands `length` metres away.
  const float v = std::sqrt(length * length * 29.43f / (length - 0.025f * 0.99999994f));
  const float c = v * 0.70710677f;
  velocity = std::isfinite(c) ? Vector3(dx * c, c, dz * c) : Vector3();
  spin *= 0.2f * Random_Float() + 0.9f;
}

void BulletShell_Client::Update(int32_t elapsedMs) {
  // A settled shell neither moves nor animates: the entity update would only
  // redo what it did on the first frame at rest.
  if (!settled || dirty) Entity_Client::Update(elapsedMs);
  if (!settled && velocity.Length() >= kRestSpeed) {
    Vector3 p, v;
    Collision_StepDebris(float(elapsedMs), position, velocity, p, v);
    // Floors and terrain are not solid: the ground stops the shell as a solid would.
    if (p.y < kGroundHeight && position.y >= kGroundHeight) {
      p.y = kGroundHeight;
      v = Vector3(v.x, -v.y, v.z) * kBounce;
    }
    velocity = v;
    float k = float(elapsedMs) * 0.0625f;
    if (k > 1.0f) k = 1.0f;
    spin *= (1.0f - k) * 0.04f + 0.96f;
    const Matrix3 axes = GetRotation();
    const float a = spin * k * 0.017453292f;
    const float fx = axes.m[2], fz = axes.m[8];
    const Vector3 forward(fx * std::cos(a) - fz * std::sin(a), axes.m[5], fx * std::sin(a) + fz * std::cos(a));
    SetTransform(scale, p, Matrix3::FromForwardUp(forward, Vector3(0.0f, 1.0f, 0.0f)));
    return;
  }
  settled = !sprite && !skeleton;
  life -= elapsedMs;
  if (life <= kFadeMs) {
    float alpha = float(life) * 0.0005f;
    alpha = alpha < 0.0f ? 0.0f : alpha > 1.0f ? 1.0f : alpha;
    ApplyAlpha(alpha);
  }
  if (life < 0) markedForDeletion = true;
}

void BulletShell_Client::ApplyAlpha(float alpha) {
  const uint32_t byte = uint32_t(alpha * 255.0f);
  if (sprite) {
    for (sQuadVertex& corner : sprite->corners) corner.color = (corner.color & 0x00FFFFFFu) | (byte << 24);
  }
  if (!g_GameRenderer) return;
  for (int32_t slot : renderInstances) {
    RenderInstance3D* instance = g_GameRenderer->GetRenderInstance(slot);
    if (!instance) continue;
    instance->blendMode = LAYERBLEND_NORMAL;
    instance->color.a = float(byte) / 255.0f;
    if (!instance->mainProgram) continue;
    sShaderOptions key = instance->GetShaderOptions();
    if (key.HasOption(SHADER_VERTEX_MULTIPLY_COLOR)) continue;
    key.SetOption(SHADER_VERTEX_MULTIPLY_COLOR, true);
    instance->SelectPrograms(key, false);
    ++s_ProgramSelections;
  }
}
