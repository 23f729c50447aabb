// STAND-IN for the common entity base (see entity_common.h).
#include "server/standins/entity_common.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstdio>

#include "common/collisionworld/collisionworld.h"
#include "common/cvm/cvm.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entity_template.h"
#include "common/entitytype/entitytype.h"
#include "common/game_common/game_common.h"
#include "common/kernel/log.h"
#include "common/networkprotocol/bitpacker.h"

// Holds the state and default behaviour shared by world entities: placement, bounds, collision
// body, XML and snapshot forms, and the headers of entity events. AssignTransform is the one place
// that sets scale, position, both rotation forms and the world bounds together; SetTransform adds
// the collision work on top of it. Models are loaded in the constructor and turned into collision
// shapes by UpdateCollisionData, which Init runs. Ids tie an entity to g_CurrentGame, so targets
// and reservations are kept as ids and looked up there when needed.
const Vector3 g_InvalidPoint(0.0f, 0.0f, 0.0f);

// Each component may differ from zero by the float epsilon, so a genuine point at the map origin
// also counts as unset.
bool IsInvalidPoint(const Vector3& p) {
  constexpr float kEps = 1.1920929e-7f;
  return std::fabs(p.x) <= kEps && std::fabs(p.y) <= kEps && std::fabs(p.z) <= kEps;
}

namespace {
// Expects a unit quaternion and fills the matrix in the layout SetTransform takes. A 90 degree
// turn about y (x = z = 0, y = w = 0.7071) gives element 2 = 1 and element 6 = -1.
Matrix3 QuaternionToMatrix(const Quaternion& q) {
  const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  return {{1 - 2 * (yy + zz), 2 * (xy - wz), 2 * (xz + wy), 2 * (xy + wz), 1 - 2 * (xx + zz), 2 * (yz - wx),
           2 * (xz - wy), 2 * (yz + wx), 1 - 2 * (xx + yy)}};
}
}  // namespace

Entity_Common::Entity_Common(Entity_Template* tmpl) : entityTemplate(tmpl) {
  templateName = tmpl ? NameText(tmpl->name) : "";
  health = tmpl ? float(tmpl->health) : 0.0f;
  // The collision world is taken once, here; an entity built while no game is current gets null,
  // and the collision methods then return early.
  collisionWorld = g_CurrentGame ? g_CurrentGame->collisionWorld : nullptr;
  position = Vector3(0.0f, tmpl ? tmpl->initialHeight : 0.0f, 0.0f);
  // Every model is fetched; the first one's mesh bounds are the local bounds.
  if (!tmpl) return;
  for (int32_t i = 0; i < tmpl->renderObjects3D.Count(); ++i) {
    CModel* model = tmpl->renderObjects3D[i].model[0]
                        ? CModelLibrary::LoadModel(tmpl->renderObjects3D[i].model)
                        : nullptr;
    if (i == 0 && model && model->mesh) {
      localBoundsMin = worldBoundsMin = model->mesh->boundsMin;
      localBoundsMax = worldBoundsMax = model->mesh->boundsMax;
    }
  }
}

Entity_Common::~Entity_Common() {
  if (collisionWorld) collisionWorld->RemoveEntity(collisionSlot);
  // Id 0 means the entity was never registered or has given its id up, so there is nothing to take
  // back.
  if (id != 0 && g_CurrentGame) g_CurrentGame->UnregisterEntity(id, this);
}

void Entity_Common::SetId(uint32_t newId) {
  // The old id is released before the new one is claimed, so the entity is not left registered
  // under two ids. SetId(0) only unregisters.
  if (id != 0 && g_CurrentGame) g_CurrentGame->UnregisterEntity(id, this);
  id = newId;
  if (id != 0 && g_CurrentGame) g_CurrentGame->RegisterEntity(id, this);
}

void Entity_Common::SetReservedBy(uint32_t humanId) {
  const bool known = g_CurrentGame && g_CurrentGame->GetEntity(humanId) != nullptr;
  const EntityType* wall = EntityType::Find("Wall");
  // An id that no entity holds clears the reservation, and so does any attempt to reserve a wall.
  // If no "Wall" type is registered, only the id is checked.
  reservedBy = (known && (!wall || GetEntityType() != wall)) ? humanId : 0;
}

void Entity_Common::SetTransform(float newScale, const Vector3& newPosition, const Matrix3& newRotation) {
  // The scale is built into the collision shapes, so a change of scale needs a full rebuild, while
  // a move or turn only needs the new pose.
  const float oldScale = scale;
  AssignTransform(newScale, newPosition, newRotation);
  if (scale != oldScale) UpdateCollisionData();
  UpdateCollisionPose();
}

void Entity_Common::SetPositionRotation(const Vector3& newPosition, const Quaternion& q) {
  SetTransform(scale, newPosition, QuaternionToMatrix(q));
}

void Entity_Common::AssignTransform(float newScale, const Vector3& newPosition, const Matrix3& newRotation) {
  scale = newScale;
  position = newPosition;
  // The member holds the transpose of the argument. Use GetRotation to get back the layout that
  // SetTransform and AssignTransform take; passing the member itself would invert the rotation.
  rotation = newRotation.Transposed();
  rotationQuat = Quaternion::FromRotationMatrix(newRotation);
  // Scale goes into a copy, so the stored rotation and quaternion stay free of it while the world
  // bounds grow with the entity.
  Matrix3 scaled = newRotation;
  for (float& v : scaled.m) v *= scale;
  Math_TransformAABB(localBoundsMin, localBoundsMax, Matrix3x4::FromRotationTranslation(scaled, position),
                     worldBoundsMin, worldBoundsMax);
}

void Entity_Common::GetRotation(Matrix3& out) const { out = rotation.Transposed(); }

void Entity_Common::SetLocalBounds(const Vector3& min, const Vector3& max) {
  localBoundsMin = min;
  localBoundsMax = max;
  Matrix3 r;
  GetRotation(r);
  // Assigning the current transform again recomputes the world bounds from the new local ones. The
  // collision body is not touched.
  AssignTransform(scale, position, r);
}

// The models' shapes only: the entity's own shapes and polygons come with
// the real entity base.
void Entity_Common::UpdateCollisionData() {
  if (!collisionWorld) return;
  collisionWorld->RemoveEntity(collisionSlot);
  // The slot is reset before the early returns below, so an entity without a template or shapes
  // ends with no body instead of a stale slot number.
  collisionSlot = -1;
  if (!entityTemplate) return;
  // These point into the meshes' own shape arrays and are used only within this call. Shapes past
  // the 128th are dropped.
  const CollisionShape* shapes[128];
  int32_t count = 0;
  for (const sRenderObject3D& ro : entityTemplate->renderObjects3D) {
    const CModel* model = ro.model[0] ? CModelLibrary::FindModel(ro.model) : nullptr;
    const CMesh* mesh = model ? model->mesh : nullptr;
    for (uint32_t i = 0; mesh && i < mesh->shapeCount && count < 128; ++i) shapes[count++] = &mesh->shapes[i];
  }
  if (count == 0) return;
  const uint32_t flags = entityTemplate->physicsFlags;
  collisionSlot = collisionWorld->AddEntity(this, flags, entityTemplate->physicsEnabled, (flags & 0x2) != 0,
                                            entityTemplate->density);
  // Without a slot the entity lives on with no collision body; UpdateCollisionPose and
  // ApplyForceAtPosition check for this.
  if (collisionSlot < 0) {
    g_Logger.Printf("[Error] %s() - out of collision shapes\n", "Entity_Common::UpdateCollisionData");
    collisionSlot = -1;
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    const CollisionShape& s = *shapes[i];
    CollisionWorld::sShapeDesc d;
    const Matrix4& t = s.transform;
    // The upper 3x3 part is the shape's rotation, and elements 3, 7 and 11 are its offset. The
    // offset scales with the entity: 0.5 at scale 2 becomes 1.0.
    d.rotation = Matrix3{{t[0], t[1], t[2], t[4], t[5], t[6], t[8], t[9], t[10]}};
    d.position = Vector3(t[3], t[7], t[11]) * scale;
    switch (s.kind) {
      case CollisionShape::KIND_SPHERE:
        d.type = CollisionWorld::SHAPE_SPHERE;
        d.size[0] = s.radius * scale;
        break;
      case CollisionShape::KIND_BOX:
        d.type = CollisionWorld::SHAPE_BOX;
        d.size[0] = s.halfExtents.x * scale, d.size[1] = s.halfExtents.y * scale,
        d.size[2] = s.halfExtents.z * scale;
        break;
      case CollisionShape::KIND_CAPSULE:
        d.type = CollisionWorld::SHAPE_CAPSULE;
        d.size[0] = s.radius * scale, d.size[1] = s.halfHeight * scale;
        break;
      case CollisionShape::KIND_HULL:
        d.type = CollisionWorld::SHAPE_MESH;
        d.mesh = collisionWorld->CookMesh(s.hull, s.share);
        break;
      default:
        // Leaves the switch and moves on to the next shape, so an unknown kind adds nothing.
        continue;
    }
    // A shape that fails is logged and skipped; the others are still added.
    if (!collisionWorld->AddShape(collisionSlot, d))
      g_Logger.Printf("[Error] failed to add collision shape type %d for entity %s (%u)\n", int32_t(s.kind),
                      templateName, id);
  }
  Matrix3 r;
  GetRotation(r);
  // The pose is set before the slot enters the scene, so the body does not first appear somewhere
  // else. Mass comes last because it depends on the shapes added above.
  collisionWorld->SetSlotPose(collisionSlot, r, position);
  collisionWorld->AddToScene(collisionSlot);
  if (collisionWorld->IsDynamicBody(collisionSlot)) collisionWorld->UpdateMassAndInertia(collisionSlot);
}

void Entity_Common::UpdateCollisionPose() {
  if (!collisionWorld || collisionSlot < 0) return;
  Matrix3 r;
  GetRotation(r);
  collisionWorld->SetSlotPose(collisionSlot, r, position);
}

uint32_t Entity_Common::GetPhysicsFlags() const {
  // The flags held by the live slot win over the template's, which serve only while there is no
  // slot.
  if (collisionWorld && collisionSlot >= 0)
    if (const CollisionWorld::sEntitySlot* s = collisionWorld->GetSlot(collisionSlot)) return s->flags;
  return entityTemplate ? entityTemplate->physicsFlags : 0;
}

void Entity_Common::ApplyForceAtPosition(float strength, const Vector3& worldPosition,
                                         const Vector3& direction) {
  // Static entities and those without a body ignore the force.
  if (!collisionWorld || collisionSlot < 0 || !collisionWorld->IsDynamicBody(collisionSlot)) return;
  const Vector3 force = direction * strength;
  if (force == Vector3(0.0f, 0.0f, 0.0f)) return;
  collisionWorld->AddForceAtPosition(collisionSlot, force, worldPosition);
}

void Entity_Common::SerializeXMLWrite(tinyxml2::XMLElement* element) const {
  if (!element) return;
  element->SetAttribute("template", templateName);
  element->SetAttribute("id", id);
  char text[256];
  // Nine significant digits are enough for a float to read back as the same value.
  snprintf(text, sizeof(text), "%.9g %.9g %.9g", position.x, position.y, position.z);
  element->SetAttribute("pos", text);
  // Scale is left out when it is 1, which is the default SerializeXMLRead assumes.
  if (scale != 1.0f) {
    snprintf(text, sizeof(text), "%.9g", scale);
    element->SetAttribute("scale", text);
  }
  Matrix3 r;
  GetRotation(r);
  snprintf(text, sizeof(text), "%.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g", r[0], r[1], r[2], r[3], r[4],
           r[5], r[6], r[7], r[8]);
  element->SetAttribute("rot", text);
}

void Entity_Common::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  if (!element) return;
  const uint32_t newId = element->UnsignedAttribute("id", 0);
  if (newId != 0) {
    // A bad id is logged and the entity keeps the id it had; the rest of the element is still
    // read.
    if (newId == 4096 || newId >= uint32_t(kMaxEntities)) {
      g_Logger.Printf("[Error] Entity_Common::SerializeXMLRead() entity id %u is out of range\n", newId);
    } else {
      SetId(newId);
    }
  }
  // A missing "pos" puts the entity at the origin, replacing the initial height set by the
  // constructor.
  Vector3 p(0.0f, 0.0f, 0.0f);
  if (const char* s = element->Attribute("pos")) sscanf(s, "%f %f %f", &p.x, &p.y, &p.z);
  float sc = 1.0f;
  if (const char* s = element->Attribute("scale")) sscanf(s, "%f", &sc);
  Matrix3 r;
  if (const char* s = element->Attribute("rot"))
    sscanf(s, "%f %f %f %f %f %f %f %f %f", &r.m[0], &r.m[1], &r.m[2], &r.m[3], &r.m[4], &r.m[5], &r.m[6],
           &r.m[7], &r.m[8]);
  // Sets the placement without touching collision; Init builds the body from it.
  AssignTransform(sc, p, r);
  targets.Clear();
  if (const tinyxml2::XMLElement* t = element->FirstChildElement("Targets")) {
    int32_t n = t->IntAttribute("num", 0);
    // The count comes from the file, so it is held to 0..4095. A missing "id0", "id1" and so on
    // adds a 0 to the list.
    if (n < 0) n = 0;
    if (n > 4095) n = 4095;
    for (int32_t i = 0; i < n; ++i) {
      char name[16];
      snprintf(name, sizeof(name), "id%d", i);
      targets.Add(t->UnsignedAttribute(name, 0));
    }
  }
  SetLocalBounds(localBoundsMin, localBoundsMax);
}

void Entity_Common::ReadSnapshot(BitPacker* in) {
  Vector3 p;
  // Fields must be read in the order and form WriteSnapshot used. Both sides choose the position
  // form by the template's physicsEnabled, so they must agree on the template.
  if (entityTemplate && entityTemplate->physicsEnabled)
    p = GameCommon::Net_ReadPosition(in);
  else
    p = in->ReadVector3Raw();
  Quaternion q = in->ReadQuaternion();
  float sc = scale;
  if (in->ReadBit()) sc = in->ReadFloatRaw();
  // Twelve bits carry ids up to 4095. The value is stored as sent, without the checks of
  // SetReservedBy.
  reservedBy = in->ReadBit() ? in->ReadBits(12) : 0;
  // A scale that is NaN, infinite, zero or negative is replaced by the current one, before it can
  // reach the bounds and shapes.
  if (!std::isfinite(sc) || sc <= 0.0f) sc = scale;
  SetTransform(sc, p, QuaternionToMatrix(q));
}

void Entity_Common::WriteSnapshot(BitPacker* out) const {
  if (entityTemplate && entityTemplate->physicsEnabled)
    GameCommon::Net_WritePosition(out, position);
  else
    out->WriteVector3Raw(position);
  out->WriteQuaternion(rotationQuat);
  out->WriteBit(scale != 1.0f);
  if (scale != 1.0f) out->WriteFloatRaw(scale);
  // One bit tells whether an id follows, so an unreserved entity costs a single bit here.
  out->WriteBit(reservedBy != 0);
  if (reservedBy != 0) out->WriteBits(int32_t(reservedBy), 12);
}

void Entity_Common::Net_OnEntityEvent(uint32_t, int32_t, int32_t, BitPacker*) {}

void Entity_Common::Init() { UpdateCollisionData(); }
void Entity_Common::Update(int32_t) {}
void Entity_Common::TakeDamage(sDamageInfo) {}
void Entity_Common::Kill() {}

bool Entity_Common::GetTargetsOfType(const EntityType* type, Entity_Common** out, int32_t maximum,
                                     int32_t& count) const {
  int32_t n = 0;
  for (uint32_t targetId : targets) {
    if (n >= maximum) break;
    // Targets whose entity is gone are skipped, and the results keep the order of the target list.
    Entity_Common* e = g_CurrentGame ? g_CurrentGame->GetEntity(targetId) : nullptr;
    if (e && e->GetEntityType() == type) out[n++] = e;
  }
  count = n;
  return n > 0;
}

void Entity_Common::PickAltSpawnPoint(uint32_t seed) {
  Entity_Common* spawns[16];
  int32_t n = 0;
  GetTargetsOfType(EntityType::Find("AltSpawnPoint"), spawns, 16, n);
  // Mixes seed and id with wrapping unsigned arithmetic, so the same seed gives the same choice
  // for an entity, while entities with different ids can choose differently.
  uint32_t h = seed - id * 1255572915u;
  h ^= h >> 8;
  h += 1759714724u;
  h ^= h << 8;
  h *= 458671337u;
  h ^= h >> 8;
  // Staying put is one of the n + 1 outcomes: with 3 spawn points, 0 to 2 pick one and 3 keeps the
  // present place. With none, the index is 0, equal to n, and nothing changes.
  const uint32_t index = h % uint32_t(n + 1);
  if (index == uint32_t(n)) return;
  Entity_Common* spawn = spawns[index];
  Matrix3 r;
  spawn->GetRotation(r);
  AssignTransform(spawn->scale, spawn->position, r);
  // The spawn point's targets replace the entity's own, including its links to the alternative
  // spawn points.
  targets.Clear();
  for (uint32_t t : spawn->targets) targets.Add(t);
}

BitPacker* Entity_Common::Net_BeginReliableEvent(int32_t event, uint32_t clientMask) {
  // With no current game the event goes to a scratch stream, so callers can write their payload
  // without a null check.
  BitPacker* out = g_CurrentGame ? g_CurrentGame->Net_QueueMessage(true, 0, clientMask, nullptr, 0)
                                 : GameCommon::Net_ScratchStream();
  out->WriteBits(int32_t(id), 12);
  // Five bits limit event numbers to 0..31.
  out->WriteBits(event, 5);
  out->WriteBytes(nullptr, 0);
  return out;
}

BitPacker* Entity_Common::Net_BeginUnreliableEvent(int32_t event) {
  // Mask 15 sets the four lowest client bits; unlike the reliable form, the caller cannot narrow
  // it.
  BitPacker* out = g_CurrentGame ? g_CurrentGame->Net_QueueMessage(false, 0, 15, nullptr, 0)
                                 : GameCommon::Net_ScratchStream();
  out->WriteBits(int32_t(id), 12);
  out->WriteBits(event, 5);
  out->WriteBytes(nullptr, 0);
  return out;
}
