/*
 * Carries server state into what the client draws. ReadSnapshot sets the applied state,
 * ReadSnapshotTransform the target taken from the following snapshot, and Update moves between the
 * two once per frame before it refreshes the sprite, skeleton and render transforms. The dirty
 * flag asks Update for one refresh, while resting switches interpolation off until a new target
 * arrives. Init must have run before the first frame, as it sets up the render objects, the sight
 * outlines and the skeleton.
 */
#include "client/entities/entity_client.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstdio>

#include "client/clientfaults.h"
#include "client/clientsound.h"
#include "client/game_client.h"
#include "client/editing.h"
#include "client/scene/gamerenderer.h"
#include "client/visibilityedges.h"
#include "common/cvm/cvmanimation/cvmanimation.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytype/entitytype.h"
#include "core/log.h"
#include "core/networkprotocol/bitpacker.h"

EntityType* Entity_Client::s_EntityType =
    EntityType::Register("BasicEntity", &Entity_Client::Create, nullptr, nullptr);

namespace {

bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Tests each axis on its own against kRestEpsilon, not the straight distance.
bool Near(const Vector3& a, const Vector3& b) {
  return std::fabs(a.x - b.x) <= Entity_Client::kRestEpsilon &&
         std::fabs(a.y - b.y) <= Entity_Client::kRestEpsilon &&
         std::fabs(a.z - b.z) <= Entity_Client::kRestEpsilon;
}

// An exact comparison: q and -q are the same rotation but count as different here.
bool Same(const Quaternion& a, const Quaternion& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Id 0 is not a networked one, nor is any from the pool size up.
bool IsNetworkedId(uint32_t id) { return id >= 1 && id < uint32_t(kNetworkedIdPoolSize); }
}  // namespace

bool Entity_Client_StartsHidden(const Entity_Template* tmpl) {
  // In the editor everything starts visible, whatever the template says.
  if (!tmpl || Editing::IsOpen()) return false;
  const int32_t fow = tmpl->fogOfWarVisibility;
  return fow == FOW_HIDDEN || fow == FOW_HIDDEN_INITIALLY || fow == FOW_HIDDEN_FOREVER;
}

Entity_Client* Entity_Client::Create(Entity_Template* tmpl, bool addToList) {
  auto* e = new Entity_Client(tmpl);
  // The constructor gives clientNode and the rings their owner but not classNode, so it is set
  // here before the node can be walked in a list.
  e->classNode.owner = e;
  if (addToList) e->classNode.LinkAtEnd(&LinkedList<Entity_Client>::ClassList());
  return e;
}

Entity_Client::Entity_Client(Entity_Template* tmpl)
    : Entity_Common(tmpl), clientNode(this), groupRing(this), selectionRing(this) {
  editorAutoHeight = tmpl ? tmpl->editorAutoHeight : true;
  hidden = Entity_Client_StartsHidden(tmpl);
}

// Virtual calls made from here reach this class's versions, even where a derived class overrides
// them. The node and ring steps at the end take the entity out of its lists before its memory
// goes.
Entity_Client::~Entity_Client() {
  // No editor record may keep pointing here.
  Editing::ForgetEntity(this);
  // A whole-map teardown resets the line-of-sight store anyway.
  if (!(g_CurrentGame && g_CurrentGame->unloading)) UpdateVisionOccluder(OCCLUDER_REMOVE);
  ReleaseRenderObjects();
  delete skeleton;
  skeleton = nullptr;
  classNode.Unlink();
  clientNode.Unlink();
  groupRing.Leave();
  selectionRing.Leave();
}

EntityType* Entity_Client::GetEntityType() const { return s_EntityType; }

// ---------------------------------------------------------------------------
// Placement element

void Entity_Client::SerializeXMLWrite(tinyxml2::XMLElement* element) const {
  Entity_Common::SerializeXMLWrite(element);
  const bool templateValue = entityTemplate ? entityTemplate->editorAutoHeight : true;
  // Written only when it differs from the template, so an unchanged entity keeps following its
  // template.
  if (editorAutoHeight != templateValue) element->SetAttribute("editorAutoHeight", editorAutoHeight);
  if (group != 0) {
    // The largest 32-bit number has ten digits, so 16 characters are enough.
    char text[16];
    snprintf(text, sizeof(text), "%u", group);
    element->SetAttribute("group", text);
  }
}

void Entity_Client::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Common::SerializeXMLRead(element);
  if (!element) return;
  // A missing or unreadable attribute leaves the present value, which the constructor took from
  // the template; the group below is handled the same way.
  element->QueryBoolAttribute("editorAutoHeight", &editorAutoHeight);
  if (const char* text = element->Attribute("group")) {
    unsigned value = 0;
    if (sscanf(text, "%u", &value) == 1) group = value;
  }
}

// ---------------------------------------------------------------------------
// Snapshots

void Entity_Client::ReadSnapshot(BitPacker* in) {
  dirty = true;
  Entity_Common::ReadSnapshot(in);
  const bool nowHidden = in->ReadBit();
  if (!in->readError) {
    // With the flag unchanged the outlines are only updated, as the entity may have moved. A
    // change adds or removes them, so a hidden entity stops blocking sight.
    if (nowHidden == hidden) {
      UpdateVisionOccluder(OCCLUDER_UPDATE);
    } else {
      UpdateVisionOccluder(nowHidden ? OCCLUDER_REMOVE : OCCLUDER_ADD);
      hidden = nowHidden;
    }
  }
  // Start and target both become the applied state, so Update holds the entity here until
  // ReadSnapshotTransform supplies a target.
  previousPosition = targetPosition = position;
  previousRotation = targetRotation = rotationQuat;
  resting = true;
}

void Entity_Client::ReadSnapshotTransform(BitPacker* in) {
  previousPosition = position;
  previousRotation = rotationQuat;
  dirty = true;
  // The position has two encodings, chosen by the template. The wrong one would shift every later
  // read of the stream.
  const Vector3 p = entityTemplate && entityTemplate->physicsEnabled ? GameCommon::Net_ReadPosition(in)
                                                                     : in->ReadVector3Raw();
  const Quaternion q = in->ReadQuaternion();
  // Scale, reserving human and hidden bit belong to the full read of that snapshot.
  if (in->ReadBit()) in->ReadFloatRaw();
  // This and the bit after it are read only to move past them, so that the next entity's record
  // starts at the right place.
  if (in->ReadBit()) in->ReadBits(kEventIdBits);
  in->ReadBit();
  // A bad target is replaced by the present transform, so the entity stays where it is instead of
  // heading for an invalid place.
  if (in->readError || !GameCommon::Net_InMap(p)) {
    if (!in->readError && Client_ShouldLogFault(CLIENTFAULT_NOT_FINITE))
      g_Logger.Printf("[Error] Entity_Client::ReadSnapshotTransform() %s (%u) target %s, dropped\n",
                      templateName, id, Finite(p) ? "outside the map" : "not finite");
    targetPosition = position;
    targetRotation = rotationQuat;
    resting = true;
    return;
  }
  targetPosition = p;
  targetRotation = q;
  resting = false;
}

// ---------------------------------------------------------------------------
// Frame

float Entity_Client::InterpolationFactor(uint32_t clock, uint32_t appliedTime, uint32_t nextTime) {
  // Unsigned differences survive a wrap of the clock: from 4294967290 to 94 the span is 100, and
  // at clock 44 the result is 50 / 100 = 0.5.
  const uint32_t span = nextTime - appliedTime;
  if (span == 0) return 0.0f;
  const float t = float(double(clock - appliedTime) / double(span));
  return t > 1.0f ? 1.0f : t;
}

void Entity_Client::Update(int32_t elapsedMs) {
  // Networked entities refresh on demand or while moving; local ones, and everything in the
  // editor, do so each frame.
  bool refresh = dirty || Editing::IsOpen() || !IsNetworkedId(id);
  dirty = false;

  if (!Editing::IsOpen() && IsNetworkedId(id) && !resting) {
    // Already there: resting spares the following frames this test and the transform update.
    if (Near(position, targetPosition) && Same(rotationQuat, targetRotation)) {
      resting = true;
    } else {
      const GameClient* client = g_GameClient;
      const float t = client ? InterpolationFactor(client->interpolationClock, client->currentSnapshotTime,
                                                   client->nextSnapshotTime)
                             : 0.0f;
      if (t >= 1.0f) {
        // The matrix round trip changes the stored quaternion: arrive exactly and rest.
        SetPositionRotation(targetPosition, targetRotation);
        resting = true;
      } else {
        // Interpolates from the fixed start, not from the last drawn place, so the frame rate does
        // not change the path. From x = 2 to x = 4 with t = 0.25 it gives 2.5.
        const Vector3 p = previousPosition + (targetPosition - previousPosition) * t;
        SetPositionRotation(p, Quaternion::Lerp(previousRotation, targetRotation, t));
      }
      refresh = true;
    }
  }

  if (refresh) {
    RefreshSprite();
    UpdateRenderFlags();
  }
  // Comes before the hidden test, so a sprite's animation keeps its time while the entity cannot
  // be seen.
  if (sprite) AnimateSprite(elapsedMs);
  // Hidden entities are neither animated nor re-skinned.
  if (hidden && !GameRenderer_RevealsHidden()) return;
  // The pose has to advance before the node matrices are built, and those come before
  // UpdateRenderTransforms, which fills the skinning palettes.
  if (skeleton) {
    if (skeleton->animate) skeleton->Animate(elapsedMs);
    skeleton->UpdateWorldMatrices(-1);
  }
  if (sprite) UpdateSpriteVertices();
  UpdateRenderTransforms();
}

void Entity_Client::Init() {
  Entity_Common::Init();
  previousPosition = targetPosition = position;
  previousRotation = targetRotation = rotationQuat;
  resting = true;
  // Joining one member is enough, since the ring already links the rest of the group; hence the
  // break after the first match.
  if (Editing::IsOpen() && group != 0 && g_GameClient) {
    for (LinkedList<Entity_Client>* n = g_GameClient->entityList.first; n; n = n->next) {
      Entity_Client* other = n->owner;
      if (other != this && other->group == group) {
        groupRing.Join(&other->groupRing);
        break;
      }
    }
  }
  SetupRenderObjects();
  UpdateVisionOccluder(OCCLUDER_ADD);
  // Comes after the render objects because skinning gives palettes to instances that must already
  // exist.
  SetupSkeleton();
}

// ---------------------------------------------------------------------------
// Slots 14 to 18

bool Entity_Client::CanUseEquipment(const sHashedString& equipmentName) const {
  if (!entityTemplate) return false;
  // Here a matching name is enough and the entry's allow value is not looked at; doors override
  // this to respect their lock.
  for (int32_t i = 0; i < entityTemplate->canUseEquipmentCount && i < Entity_Template::kMaxCanUseEquipment;
       ++i)
    if (entityTemplate->canUseEquipment[i].name.hash == equipmentName.hash) return true;
  return false;
}

void Entity_Client::UpdateVisionOccluder(int32_t op) {
  if (!g_VisibilityEdges || !(GetPhysicsFlags() & PHYSICS_BLOCKS_VISION)) return;
  const CollisionShape* shapes[kMaxCollisionShapes];
  int32_t count = 0;
  GetCollisionShapes(shapes, kMaxCollisionShapes, count);
  // Without shapes there is nothing to add or update, but a removal still goes through, as it
  // concerns what is stored under this id.
  if (op != OCCLUDER_REMOVE && count == 0) return;
  Matrix3x4 world;
  GetWorldMatrix3x4(world);
  g_VisibilityEdges->UpdateEntityOutlines(shapes, count, world, id, op);
}

void Entity_Client::SetEditorSelected(bool, uintptr_t value) { selectionValue = value; }

void Entity_Client::WidenFlatBounds(Vector3& min, Vector3& max) {
  const float height = max.y - min.y;
  // Written as a negation so that a NaN height also leaves the box alone. A height of 0.05 grows
  // by 0.1 at the top and 0.1 at the bottom, to 0.25.
  if (!(height < kFlatSpriteHeight)) return;
  const float grow = (kFlatSpriteHeight - height) * 0.5f;
  max.y += grow;
  min.y -= grow;
}

bool Entity_Client::IntersectRay(const Vector3& origin, const Vector3& direction, float& outDistance,
                                 int32_t* outPointIndex) {
  outDistance = 0.0f;
  if (outPointIndex) *outPointIndex = 0;
  Vector3 lo = localBoundsMin * scale, hi = localBoundsMax * scale;
  // Without a sprite the rectangle tests have no size to add.
  float w = 0.0f, h = 0.0f;
  if (GetSpriteSize(&w, &h)) WidenFlatBounds(lo, hi);

  if (polyShape) {
    // For a poly shape only the origin's x and z count, taken relative to the entity; the ray's
    // direction is not used.
    const float dx = origin.x - position.x, dz = origin.z - position.z;
    // A hit on the sprite at the shape's centre returns distance 0 and index 0, which tells it
    // apart from a hit on a point.
    if (std::fabs(dx) <= w * 0.5f && std::fabs(dz) <= h * 0.5f && (lo.y + hi.y) * 0.5f == 0.0f) return true;
    // A quick way out for closed shapes: their bounds, widened by half the sprite's size, must
    // contain the origin.
    if (polyShape->IsClosed() &&
        (dx < lo.x - w * 0.5f || dx > hi.x + w * 0.5f || dz < lo.z - h * 0.5f || dz > hi.z + h * 0.5f))
      return false;
    const Array<Vector3>& points = polyShape->points;
    // The first point within 0.15 wins, not the nearest. With the entity at x = 10, an origin at x
    // = 12 and a first point at local x = 2.1 on the same z, the distance is 0.1 and the index 1.
    for (int32_t i = 0; i < points.count; ++i) {
      const float px = points[i].x - dx, pz = points[i].z - dz;
      const float d = std::sqrt(px * px + pz * pz);
      if (d <= kPolyPointPickRadius) {
        outDistance = d;
        if (outPointIndex) *outPointIndex = i + 1;
        return true;
      }
    }
    return false;
  }
  float d = 0.0f;
  // The box stays in scaled local axes; position and rotation are handed over separately.
  if (!Math_RayIntersectsOBB(origin, direction, lo, hi, position, GetRotation(), &d)) return false;
  outDistance = d;
  return true;
}

// ---------------------------------------------------------------------------
// Entity events

void Entity_Client::Net_OnEntityEvent(uint32_t, int32_t event, int32_t, BitPacker* payload) {
  // Set for every event, even one that is dropped below, so the next Update refreshes the entity.
  dirty = true;
  switch (event) {
    case ENTITYEVENT_KILL:
      Kill();
      return;
    case ENTITYEVENT_DAMAGE: {
      if (!payload) return;
      sDamageInfo info;
      info.Read(payload);
      // The damage is applied only when all of it could be read, so a cut-off payload has no
      // effect.
      if (!payload->readError) TakeDamage(info);
      return;
    }
    case ENTITYEVENT_SOUND: {
      if (!payload) return;
      Vector3 at;
      // Position, owner and sound are read in the order of the payload, and nothing is played
      // until all three have arrived and the position lies inside the map.
      at.x = payload->ReadFloatRaw();
      at.y = payload->ReadFloatRaw();
      at.z = payload->ReadFloatRaw();
      const int32_t owner = int32_t(payload->ReadBits(32));
      const uint32_t sound = payload->ReadBits(32);
      if (payload->readError) return;
      if (!GameCommon::Net_InMap(at)) {
        if (Client_ShouldLogFault(CLIENTFAULT_NOT_FINITE))
          g_Logger.Printf("[Error] Entity_Client::Net_OnEntityEvent() %s (%u) sound position %s, dropped\n",
                          templateName, id, Finite(at) ? "outside the map" : "not finite");
        return;
      }
      Client_PlaySoundFromServer(sound, owner, at);
      return;
    }
    default:
      return;
  }
}
