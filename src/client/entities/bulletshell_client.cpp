#include "client/entities/bulletshell_client.h"

#include <algorithm>
#include <cmath>

#include "client/entities/human_client.h"
#include "client/render/renderinstance.h"
#include "client/render/shadermanager.h"
#include "client/scene/gamerenderer.h"
#include "common/collisionworld/collisionhelpers.h"
#include "common/collisionworld/collisionworld.h"
#include "common/game_common/game_common.h"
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
    if (!clearChecked) {
      clearChecked = true;
      clear = FindClearFlight();
    }
    Vector3 p, v;
    if (clear) {
      // The ray of a debris step finds nothing in an empty box: the same step without it.
      const float t = float(elapsedMs) * 0.001f;
      v = velocity;
      v.y -= 9.81f * t;
      p = position + v * t;
      clear = p.x > clearMin.x && p.x < clearMax.x && p.y > clearMin.y && p.y < clearMax.y && p.z > clearMin.z &&
              p.z < clearMax.z;
    }
    if (!clear) Collision_StepDebris(float(elapsedMs), position, velocity, p, v);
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
    // Nothing stops at a flying shell (it is not solid) and picking passes
    // over it: its collision pose follows once, when it comes to rest.
    AssignTransform(scale, p, Matrix3::FromForwardUp(forward, Vector3(0.0f, 1.0f, 0.0f)));
    poseBehind = true;
    return;
  }
  if (poseBehind) UpdateCollisionPose();
  poseBehind = false;
  settled = !sprite && !skeleton;
  life -= elapsedMs;
  if (life <= kFadeMs) {
    float alpha = float(life) * 0.0005f;
    alpha = alpha < 0.0f ? 0.0f : alpha > 1.0f ? 1.0f : alpha;
    ApplyAlpha(alpha);
  }
  if (life < 0) markedForDeletion = true;
}

bool BulletShell_Client::FindClearFlight() {
  CollisionWorld* world = g_CurrentGame ? g_CurrentGame->collisionWorld : nullptr;
  if (!world) return false;
  // The box of its flight: the arc down to the ground, a bounce's short hop
  // after it, and a step's ray beyond (a shell that leaves it goes back to rays).
  constexpr float kGravity = 9.81f, kMargin = 0.2f;
  const float drop = position.y - kGroundHeight + kMargin;
  if (!(drop > 0.0f) || !std::isfinite(velocity.x) || !std::isfinite(velocity.y) || !std::isfinite(velocity.z))
    return false;
  const float up = velocity.y > 0.0f ? velocity.y : 0.0f;
  const float flight = (up + std::sqrt(up * up + 2.0f * kGravity * drop)) / kGravity + 0.15f;
  const Vector3 end(position.x + velocity.x * flight, 0.0f, position.z + velocity.z * flight);
  const Vector3 lo(std::min(position.x, end.x) - kMargin, kGroundHeight - kMargin, std::min(position.z, end.z) - kMargin);
  const Vector3 hi(std::max(position.x, end.x) + kMargin, position.y + up * up / (2.0f * kGravity) + kMargin,
                   std::max(position.z, end.z) + kMargin);
  CollisionWorld::sOverlapQuery box;
  CollisionWorld::InitOverlapQuery(box);
  box.type = CollisionWorld::SHAPE_BOX;
  box.size[0] = (hi.x - lo.x) * 0.5f + kMargin;
  box.size[1] = (hi.y - lo.y) * 0.5f + kMargin;
  box.size[2] = (hi.z - lo.z) * 0.5f + kMargin;
  box.position = (lo + hi) * 0.5f;
  box.flagsMask = 2;  // what a debris step's ray stops at
  constexpr int32_t kMaxFound = 32;
  Entity_Common* found[kMaxFound];
  const int32_t n = world->OverlapMultiple(box, found, kMaxFound);
  if (n >= kMaxFound) return false;
  // People move and a shell thrown from inside its shooter passes out of him:
  // it may fly through a leg, which nobody sees at this size.
  for (int32_t i = 0; i < n; ++i)
    if (!found[i] || !found[i]->IsOfType(Human_Client::s_EntityType)) return false;
  clearMin = lo;
  clearMax = hi;
  return true;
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
