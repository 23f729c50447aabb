/*
 * Gives server entities their shared handling of damage, death and debris. TakeDamage decides
 * whether a hit breaks the entity, then spawns debris and calls Kill, which tells clients and may
 * remove the entity. SpawnDebris picks pieces in two stages: it collects candidates that fit,
 * using MeasureTemplateModels and Debris_FitsInside, then Debris_ListPieces matches their volume
 * to a budget. Debris has to be spawned before Kill, because Kill gives up the collision slot from
 * which the pieces take their velocity.
 */
#include "server/entities/entity_server.h"

#include <algorithm>
#include <cstdlib>

#include "common/collisionshape.h"
#include "common/collisionworld/collisionworld.h"
#include "common/cvm/cvm.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytype/entitytype.h"
#include "core/log.h"
#include "core/random.h"
#include "core/networkprotocol/bitpacker.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/ai/coverpoints.h"
#include "server/game_server/game_server.h"

EntityType* Entity_Server::s_EntityType =
    EntityType::Register("BasicEntity", nullptr, &Entity_Server::Create, nullptr);

namespace {
constexpr int32_t kMaxDebrisCandidates = 32;
constexpr int32_t kMaxDebrisPieces = 10;
constexpr float kDebrisMinHeight = 0.001f;
constexpr float kDebrisBoundsTop = 2.0f;

DebrisMeasureFn g_MeasureHook = nullptr;

// A template by name without the catalogue's box: null when unknown.
Entity_Template* FindTemplate(const char* name) {
  if (!name || !name[0] || !g_ObjectLibrary) return nullptr;
  return g_ObjectLibrary->FindEntity(Utils::HashName(name));
}

void SortDescending(float e[3]) {
  std::sort(e, e + 3, [](float a, float b) { return a > b; });
}

GameServer* Server() { return Server_Current(); }
}  // namespace

void Debris_SetMeasureHook(DebrisMeasureFn fn) { g_MeasureHook = fn; }

Entity_Server* Entity_Server::Create(Entity_Template* tmpl) {
  auto* e = new Entity_Server(tmpl);
  e->classNode.LinkAtEnd(&LinkedList<Entity_Server>::ClassList());
  return e;
}

Entity_Server::Entity_Server(Entity_Template* tmpl) : Entity_Common(tmpl), classNode(this), gameNode(this) {
  createdAfterLoad = g_MapEntitiesLoaded;
  fogOfWarVisibility = tmpl ? tmpl->fogOfWarVisibility : FOW_NORMAL;
  Vector3 extents;
  MeasureTemplateModels(tmpl, false, &modelVolume, &extents);
}

Entity_Server::~Entity_Server() {
  gameNode.Unlink();
  classNode.Unlink();
}

EntityType* Entity_Server::GetEntityType() const { return s_EntityType; }

bool Entity_Server::IsActive() const {
  switch (fogOfWarVisibility) {
    case FOW_HIDDEN:
    case FOW_HIDDEN_INITIALLY:
      // Both hidden kinds count as active until spotted, while FOW_HIDDEN_FOREVER ignores
      // spotting.
      return !spotted;
    case FOW_HIDDEN_FOREVER:
      return true;
    default:
      return false;
  }
}

void Entity_Server::WriteSnapshot(BitPacker* out) const {
  Entity_Common::WriteSnapshot(out);
  out->WriteBit(IsActive());
}

void Entity_Server::TakeDamage(sDamageInfo info) {
  // The push is applied even when the hit breaks nothing.
  ApplyForceAtPosition(info.force, info.hitPosition, info.direction);
  const Entity_Template* t = entityTemplate;
  const Entity_Template::sBreakable* own = t ? &t->breakable : nullptr;
  // The kind of damage must reach the template's threshold and the amount must be positive; a
  // threshold of 0 also lets a hit of no damage break it.
  const bool breaks = own && own->breakable && info.kind >= own->breakOnDamage &&
                      (info.damage > 0.0f || own->breakOnDamage == 0);
  // An entity whose health is already below 1, such as 0.5, dies even from a hit that would not
  // break it.
  if (!breaks && health >= 1.0f) return;
  if (health > 0.0f) health = 0.0f;
  if (own) {
    const Entity_Template* replacement = FindTemplate(own->templateName.text);
    // The limit of -1 means no cap on the number of pieces.
    SpawnDebris(replacement ? replacement->breakable : *own, info.hitPosition, info.direction, -1,
                info.force);
  }
  Kill();
}

void Entity_Server::Kill() {
  Net_BeginUnreliableEvent(ENTITYEVENT_KILL);
  const Entity_Template* t = entityTemplate;
  if (!t || !t->breakable.breakable || !t->breakable.deleteOnDeath) return;
  // Read before the collision slot is given up, for the cover test at the end.
  const uint32_t flags = GetPhysicsFlags();
  markedForDeletion = true;
  if (collisionWorld) collisionWorld->RemoveEntity(collisionSlot);
  // A negative slot means no collision presence, which the velocity lookup in SpawnDebris tests
  // for.
  collisionSlot = -1;
  if (flags & PHYSICS_USABLE_COVER) CoverPoints::Global().RetireOwner(id);
}

void Entity_Server::SendBreakEffect(uint32_t effectHash) { SendSoundEvent(effectHash); }

void Entity_Server::SendSoundEvent(uint32_t soundHash) {
  BitPacker* out = Net_BeginUnreliableEvent(ENTITYEVENT_SOUND);
  out->WriteFloatRaw(position.x);
  out->WriteFloatRaw(position.y);
  out->WriteFloatRaw(position.z);
  out->WriteBits(int32_t(id), 32);
  out->WriteBits(int32_t(soundHash), 32);
}

bool Entity_Server::MeasureTemplateModels(const Entity_Template* tmpl, bool useShapeVolumes, float* outVolume,
                                          Vector3* outExtents) {
  *outVolume = 0.0f;
  *outExtents = Vector3(0.0f, 0.0f, 0.0f);
  if (!tmpl) return false;
  // A hook replaces the whole measurement, but finds both outputs already zeroed.
  if (g_MeasureHook) return g_MeasureHook(tmpl, useShapeVolumes, outVolume, outExtents);
  bool measured = false;
  for (const sRenderObject3D& ro : tmpl->renderObjects3D) {
    CModel* model = ro.model[0] ? CModelLibrary::LoadModel(ro.model) : nullptr;
    const CMesh* mesh = model ? model->mesh : nullptr;
    if (!mesh) continue;
    measured = true;
    const Vector3 size = mesh->boundsMax - mesh->boundsMin;
    // Keeps the largest size per axis over the meshes, without regard to where they sit relative
    // to each other.
    for (int a = 0; a < 3; ++a)
      if (size[a] > (*outExtents)[a]) (*outExtents)[a] = size[a];
    if (!useShapeVolumes) {
      *outVolume += mesh->totalShapeVolume;
      continue;
    }
    // Big shapes count at most 2 m along each axis, so a wall-sized parent
    // does not ask for a mountain of pieces.
    const float cx = std::min(size.x, 2.0f), cy = std::min(size.y, 2.0f), cz = std::min(size.z, 2.0f);
    for (uint32_t i = 0; i < mesh->shapeCount; ++i) {
      const CollisionShape& shape = mesh->shapes[i];
      // A box with half extents 3, 1.5 and 0.1 counts as 2 * 2 * 0.2 = 0.8. Hulls and meshes count
      // as the capped bounds of the whole mesh; other kinds use their full volume.
      if (shape.kind == CollisionShape::KIND_BOX)
        *outVolume += std::min(2.0f * shape.halfExtents.x, 2.0f) *
                      std::min(2.0f * shape.halfExtents.y, 2.0f) * std::min(2.0f * shape.halfExtents.z, 2.0f);
      else if (shape.kind == CollisionShape::KIND_HULL || shape.kind == CollisionShape::KIND_MESH)
        *outVolume += cx * cy * cz;
      else
        *outVolume += CollisionShape::GetVolume(shape);
    }
  }
  return measured;
}

// Each edge of the piece takes the first unused parent edge that is strictly longer. SpawnDebris
// passes both sorted longest first, so 1, 0.5, 0.2 fits into 2, 0.6, 0.3, while an equal edge does
// not fit.
bool Debris_FitsInside(const float piece[3], const float parent[3]) {
  bool taken[3] = {};
  for (int32_t i = 0; i < 3; ++i) {
    bool placed = false;
    for (int32_t j = 0; j < 3 && !placed; ++j) {
      if (taken[j] || !(piece[i] < parent[j])) continue;
      taken[j] = true;
      placed = true;
    }
    if (!placed) return false;
  }
  return true;
}

int32_t Debris_ListPieces(sDebrisCandidate* c, int32_t count, float budget, sDebrisCandidate* out) {
  if (count <= 0) return 0;
  // Shuffles the caller's array in place, so chance decides which candidates survive the cap of
  // ten.
  for (int32_t i = 0; i < count; ++i) std::swap(c[i], c[Random_Int(count)]);
  const int32_t kept = count < kMaxDebrisPieces ? count : kMaxDebrisPieces;
  float sum = 0.0f;
  for (int32_t i = 0; i < kept; ++i) sum += c[i].weight;
  int32_t listed = 0;
  // The piece that crosses the budget is still listed: weights 3, 3, 3 with a budget of 5 give two
  // pieces.
  if (sum > budget) {
    float running = 0.0f;
    for (int32_t i = 0; i < kept; ++i) {
      out[listed++] = c[i];
      running += c[i].weight;
      if (running > budget) break;
    }
    return listed;
  }
  for (int32_t i = 0; i < kept; ++i) out[listed++] = c[i];
  // Repeats the kept pieces in turn until the budget is met or ten are listed: weights 1 and 1
  // with a budget of 3.5 give four pieces. The cap also ends the loop when the weights are 0.
  for (int32_t i = 0; sum < budget && listed < kMaxDebrisPieces; i = (i + 1) % kept) {
    out[listed++] = c[i];
    sum += c[i].weight;
  }
  return listed;
}

void Entity_Server::SpawnDebris(const Entity_Template::sBreakable& b, const Vector3& hitPosition,
                                const Vector3& hitDirection, int32_t limit, float impulse) {
  if (b.pieceCount <= 0 || !b.pieces) return;
  if (b.sfx.hash != 0) SendBreakEffect(b.sfx.hash);

  float budget = 0.0f;
  float parent[3] = {};
  if (b.fitVolume) {
    float volume = 0.0f;
    Vector3 extents;
    // Measures this entity's own template, even when b comes from a replacement template.
    MeasureTemplateModels(entityTemplate, true, &volume, &extents);
    budget = volume * 0.5f;
    parent[0] = extents.x, parent[1] = extents.y, parent[2] = extents.z;
    SortDescending(parent);
    for (float& e : parent) e *= 0.8f;
  }
  sDebrisCandidate candidates[kMaxDebrisCandidates];
  int32_t count = 0;
  for (int32_t i = 0; i < b.pieceCount && count < kMaxDebrisCandidates; ++i) {
    const Entity_Template* piece = FindTemplate(b.pieces[i].text);
    if (!piece) continue;
    float weight = 0.0f;
    if (b.fitVolume) {
      float volume = 0.0f;
      Vector3 extents;
      MeasureTemplateModels(piece, false, &volume, &extents);
      float e[3] = {extents.x, extents.y, extents.z};
      SortDescending(e);
      if (!Debris_FitsInside(e, parent)) continue;
      // Set against a budget of half the parent's volume. A parent of 1.4 gives 0.7, and a lone
      // candidate of volume 0.1 weighs 0.3, so it is listed three times.
      weight = volume * 3.0f;
    }
    candidates[count].piece = i;
    candidates[count].weight = weight;
    ++count;
  }
  if (count == 0) return;
  sDebrisCandidate listed[kMaxDebrisCandidates];
  int32_t n = 0;
  if (b.fitVolume) {
    n = Debris_ListPieces(candidates, count, budget, listed);
  } else {
    for (int32_t i = 0; i < count; ++i) listed[n++] = candidates[i];
  }

  Vector3 lo = localBoundsMin, hi = localBoundsMax;
  if (hi.y > kDebrisBoundsTop) hi.y = kDebrisBoundsTop;
  Matrix3 r;
  GetRotation(r);
  Vector3 linear(0.0f, 0.0f, 0.0f), angular(0.0f, 0.0f, 0.0f);
  if (collisionWorld && collisionSlot >= 0) collisionWorld->GetVelocity(collisionSlot, linear, angular);
  if (limit >= 0 && n > limit) n = limit;
  GameServer* server = Server();
  for (int32_t i = 0; i < n; ++i) {
    const char* name = b.pieces[listed[i].piece].text;
    Entity_Template* piece = FindTemplate(name);
    if (!piece) continue;
    // One draw per statement: the order of a call's arguments is the compiler's choice.
    const float fx = Random_Float();
    const float fz = Random_Float();
    Vector3 p(position.x + lo.x + fx * (hi.x - lo.x), 0.0f, position.z + lo.z + fz * (hi.z - lo.z));
    const float rise =
        piece->initialHeight != 0.0f ? piece->initialHeight : lo.y + Random_Float() * (hi.y - lo.y);
    p.y = position.y + rise;
    if (p.y < kDebrisMinHeight) p.y = kDebrisMinHeight;
    // Particle pieces never become server entities; clients get a message with the template, point
    // and rotation instead.
    if (piece->GetEntityType() == EntityType::Find("EnvParticles")) {
      if (!server) continue;
      // Templates travel by name hash: catalogue indexes differ between installs.
      BitPacker* out = server->Net_QueueMessage(true, GameServer::SMSG_DEBRIS, kAllClients, nullptr, 0);
      out->WriteBits(int32_t(piece->name.hash), 32);
      out->WriteFloatRaw(p.x);
      out->WriteFloatRaw(p.y);
      out->WriteFloatRaw(p.z);
      out->WriteQuaternion(rotationQuat);
      continue;
    }
    Entity_Server* made = server ? server->CreateEntity(name, nullptr) : nullptr;
    if (!made) break;
    made->Init();
    // The piece's own bounding-box centre goes to the point.
    const Vector3 centre = (made->localBoundsMin + made->localBoundsMax) * 0.5f;
    // SetTransform places the model's origin, so the rotated and scaled centre is subtracted. A
    // centre 0.5 above the origin, unrotated at scale 1, puts the origin 0.5 below the point, but
    // never under the minimum height.
    Vector3 at = p - r * (centre * scale);
    if (at.y < kDebrisMinHeight) at.y = kDebrisMinHeight;
    made->SetTransform(scale, at, r);
    // Pieces inherit the parent's motion. A piece that cannot take a velocity is only logged and
    // stays in the world.
    if (!made->collisionWorld || made->collisionSlot < 0 ||
        !made->collisionWorld->SetVelocity(made->collisionSlot, linear, angular))
      g_Logger.Printf("[Warning] Tried set velocity for non-rigid body\n");
    const Vector3 force = hitDirection * impulse;
    if (force != Vector3(0.0f, 0.0f, 0.0f)) made->ApplyForceAtPosition(impulse, hitPosition, hitDirection);
  }
}
