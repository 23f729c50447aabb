// The objects an action can be placed on and the action a waypoint gets by
// itself near one: kick or open a door, a tool for a locked one, plant a
// charge, secure a hostage, arrest a suspect, clear a window.
#include <cmath>

#include "client/entities/actionwp_client.h"
#include "client/entities/dave_client.h"
#include "client/entities/drapes_client.h"
#include "client/entities/explosivecharge_client.h"
#include "client/entities/human_client.h"
#include "client/entities/wall_client.h"
#include "client/entities/window_client.h"
#include "client/game_client.h"
#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/gameplay.h"
#include "common/gameplay/visibility.h"
#include "common/wallnetwork/wallnetwork.h"

namespace {
// Finds what a waypoint near an object can act on and which action it starts with. PickTarget
// collects nearby visible entities, drops those IsValidTarget refuses, and ranks the rest by the
// distance GetInteractionPoint measures. ChooseDefaultAction measures the same point again and
// then decides by the kind of target: door, human, opening or other object. It shares the lock
// tool table with CarriesWhatUndoesLock, so a new tool for locked doors belongs in that table.
// Results leave through the out parameters, and the code here writes to neither the entities nor
// the waypoints.
constexpr float kWorkHeight = 1.1f;
constexpr float kRayBack = 0.25f;
constexpr float kRayLength = 9999.0f;
constexpr float kPickHeight = 0.5f;
constexpr int32_t kFirstSupportSlot = 10;  // slots 10 to 12: support gear

bool IsWall(const Entity_Client* e) { return e->IsOfType(Wall_Client::s_EntityType); }
bool IsOpening(const Entity_Client* e) {
  return e->IsOfType(Window_Client::s_EntityType) || e->IsOfType(Drapes_Client::s_EntityType);
}

const Equipment_Template* ItemIn(const Human_Client* human, int32_t slot) {
  return slot >= 0 && slot < kInventorySlotCount ? human->inventory[slot].equipment : nullptr;
}

// An item that counts its uses needs one left.
bool HasUseLeft(const Human_Client* human, int32_t slot) {
  const Equipment_Template* item = ItemIn(human, slot);
  if (!item) return false;
  // Firearms and items whose template quantity is 0 are not counted, so they pass even when the
  // slot's count is 0.
  const bool counted = item->type != EQUIPMENT_FIREARM && item->quantity != 0;
  return !counted || human->GetItemCount(slot) > 0;
}

// The slot of an item of the type that the entity accepts (with a use left), -1 when none.
int32_t FindUsableSlot(const Human_Client* human, const Entity_Client* entity, int32_t equipmentType,
                       int32_t firstSlot, int32_t endSlot) {
  // The lowest matching slot wins. endSlot is exclusive, so an end of 10 searches slots 0 to 9.
  for (int32_t slot = firstSlot; slot < endSlot; ++slot) {
    const Equipment_Template* item = ItemIn(human, slot);
    if (!item || item->type != equipmentType) continue;
    if (!entity->CanUseEquipment(item->name) || !HasUseLeft(human, slot)) continue;
    return slot;
  }
  return -1;
}

// The gear a locked door takes, in the order a waypoint chooses it by itself
// (a support slot's charge is never chosen so).
struct sLockTool {
  int32_t equipment, action, endSlot;
};
// Row order is priority: ChooseDefaultAction takes the first row for which the man has a usable
// item, so moving a row changes the default action at locked doors.
constexpr sLockTool kLockTools[] = {
    {EQUIPMENT_LOCKPICK_MACHINE, ACTIONWP_DAVE_LOCKPICK_MACHINE, kInventorySlotCount},
    {EQUIPMENT_DYNAMIC_HAMMER, ACTIONWP_DYNAMIC_HAMMER, kInventorySlotCount},
    {EQUIPMENT_EXPLOSIVE_CHARGE, ACTIONWP_PLANT_EXPLOSIVES, kFirstSupportSlot},
    {EQUIPMENT_CROWBAR, ACTIONWP_CROWBAR, kInventorySlotCount},
    {EQUIPMENT_LOCKPICK, ACTIONWP_PICK_LOCK, kInventorySlotCount},
};

// The nearest point of a wall's node network to (x, z) in the wall's plane, in world space.
bool NearestWallPoint(Entity_Client* wall, float x, float z, float halfSide, Vector3& out) {
  // The point is taken into the wall's own frame (position off, rotation undone, scale divided
  // out), because the node positions are stored unrotated and unscaled. The result goes back
  // through the same steps in reverse.
  const WallNetwork* network = Wall_Client_GetNetwork(static_cast<const Wall_Client*>(wall));
  if (!network) return false;
  Matrix3 r;
  wall->GetRotation(r);
  // A scale of 0 is taken as 1, which keeps the division below finite.
  const float s = wall->GetScale() != 0.0f ? wall->GetScale() : 1.0f;
  const Vector3 local = r.TransposeMultiply(Vector3(x, 0.0f, z) - wall->GetPosition()) * (1.0f / s);
  for (const WallNode* root : network->trees) {
    if (!root) continue;
    const WallNode* node = nullptr;
    float t = 0.0f, best = 1e30f;
    const bool atNode = WallNode::FindNearest(root, Vector2(local.x, local.z), halfSide, true, node, t, best);
    if (!node) continue;
    Vector2 p = node->GetPosition();
    // Off a node, the nearest point lies on the edge to the parent, with t as the fraction of the
    // way there: node x 0, parent x 4 and t 0.25 give x 1.
    if (!atNode && node->parent) p = p + (node->parent->GetPosition() - p) * t;
    out = r * Vector3(p.x * s, 0.0f, p.y * s) + wall->GetPosition();
    out.y = kWorkHeight;
    return true;
  }
  return false;
}
}  // namespace

// Finds the flat direction to a reference point on the target, then casts a ray that way to get
// the surface point and normal. The outputs are filled before the reach test, so a false for
// distance still leaves a usable point, while the earlier exits leave them untouched.
bool ActionWP_Client::GetInteractionPoint(Entity_Client* target, float x, float z, Vector3& outPoint,
                                          Vector3& outDirection, float& outDistance) {
  if (!target || target->collisionSlot < 0 || !target->collisionWorld) return false;
  Vector3 reference;
  float distance;
  if (IsWall(target)) {
    const auto* t = dynamic_cast<const Wall_Template*>(target->GetTemplate());
    const float width = t ? t->widthMeters : 0.25f;
    // The search reaches half the wall's thickness plus half of kReach from the centre line: a
    // 0.25 m wall gives 0.861 m.
    if (!NearestWallPoint(target, x, z, (width + kReach) * 0.5f, reference)) return false;
    // Measured to the wall's face, not its centre line: 1.0 m from the centre of a 0.25 m wall
    // counts as 0.875 m.
    distance = Vector2(reference.x - x, reference.z - z).Length() - width * 0.5f;
  } else {
    reference = target->GetBoundsCenter();
    // Tall objects are aimed at working height, while low ones keep their own centre height so
    // that the level ray still meets them.
    if (reference.y > kWorkHeight) reference.y = kWorkHeight;
    distance = Vector2(reference.x - x, reference.z - z).Length();
  }
  Vector3 direction(reference.x - x, 0.0f, reference.z - z);
  const float flat = direction.Length();
  // A point exactly at the reference has no direction to cast along; the negated test also rejects
  // a NaN.
  if (!(flat > 0.0f)) return false;
  direction = direction * (1.0f / flat);

  // The ray starts 0.25 m behind the point, so a waypoint touching the surface still has the face
  // in front of the ray's origin.
  const Vector3 origin(x - direction.x * kRayBack, reference.y, z - direction.z * kRayBack);
  CollisionWorld::sHit hit;
  if (!target->collisionWorld->RaycastEntity(origin, direction, kRayLength, target->collisionSlot, hit))
    return false;
  outPoint = hit.position;
  outDirection = hit.normal;
  outDistance = distance;
  return distance < kReach;
}

void ActionWP_Client::ChooseDefaultAction(Human_Client* human, Entity_Client* target, const Vector3& placement,
                                          int32_t& outType, int32_t& outSlot, Vector3& outPoint,
                                          Vector3& outDirection) {
  outType = ACTIONWP_IGNORE;
  outSlot = 0;
  if (!human || !target) return;
  float distance = 0.0f;
  // The result is ignored on purpose: a target beyond reach still gets its aim point and an
  // action.
  GetInteractionPoint(target, placement.x, placement.z, outPoint, outDirection, distance);
  const bool chargeNear = ExplosiveCharge_Client::FindNear(placement.x, placement.z, kChargeNear) != nullptr;

  if (target->IsOfType(Dave_Client::s_EntityType)) {
    if (chargeNear) {
      outType = ACTIONWP_WAITING_FOR_DETONATION;
      outSlot = human->FindSlotByEquipmentType(EQUIPMENT_EXPLOSIVE_CHARGE);
      return;
    }
    // Locked doors try the table first; the tool's own endSlot keeps a charge in slots 10 to 12
    // from being picked here.
    if (static_cast<Dave_Client*>(target)->IsLocked()) {
      for (const sLockTool& tool : kLockTools) {
        const int32_t slot = FindUsableSlot(human, target, tool.equipment, 0, tool.endSlot);
        if (slot < 0) continue;
        outType = tool.action;
        outSlot = slot;
        return;
      }
      outType = ACTIONWP_CROWBAR;  // no tool: the crowbar offer, from the empty hand
      return;
    }
    // Empty hands count as no firearm, so the door is opened rather than kicked.
    const bool firearm = human->currentItem && human->currentItem->type == EQUIPMENT_FIREARM;
    outType = firearm ? ACTIONWP_DAVE_KICK : ACTIONWP_DAVE_OPEN;
    return;
  }

  if (auto* other = dynamic_cast<Human_Client*>(target)) {
    const eHumanType kind = other->GetHumanType();
    // Any other human, such as a suspect who has not surrendered or a hostage already controlled,
    // keeps IGNORE.
    if (kind == HUMAN_HOSTAGE && !other->controlled)
      outType = ACTIONWP_SECURE_HOSTAGE;
    else if (kind == HUMAN_BADGUY && other->surrendered && !other->controlled)
      outType = ACTIONWP_ARREST;
    return;
  }

  // A charge already within kChargeNear stops a second one from being offered on the same spot.
  if (!chargeNear) {
    const int32_t slot = FindUsableSlot(human, target, EQUIPMENT_EXPLOSIVE_CHARGE, 0, kInventorySlotCount);
    if (slot >= 0) {
      outType = ACTIONWP_PLANT_EXPLOSIVES;
      outSlot = slot;
    }
  }
  // For windows and drapes this test decides the type and overrides a charge chosen above.
  if (IsOpening(target)) {
    Vector3 ahead(outPoint.x - placement.x, 0.0f, outPoint.z - placement.z);
    const float len = ahead.Length();
    if (len > 0.0f) ahead = ahead * (1.0f / len);
    outType = Gameplay_FindSmallBreakableAhead(human->collisionSlot, placement.x, placement.z, ahead.x, ahead.z)
                  ? ACTIONWP_WINDOW_CLEAR
                  : ACTIONWP_IGNORE;
  }
}

// Searches every slot instead of stopping at the table's endSlot: a charge in a support slot
// counts as carried here, although it is not chosen by default.
bool ActionWP_Client::CarriesWhatUndoesLock(const Human_Client* human, const Entity_Client* door) {
  if (!human || !door) return false;
  for (const sLockTool& tool : kLockTools)
    if (ActionWP_UndoesLock(tool.action) &&
        FindUsableSlot(human, door, tool.equipment, 0, kInventorySlotCount) >= 0)
      return true;
  return false;
}

bool ActionWP_Client::IsValidTarget(Human_Client* human, Entity_Client* entity) {
  if (!human || !entity || entity == human) return false;
  if (entity->IsActive() || entity->health < 1.0f) return false;  // hidden by the fog of war, or broken
  // Humans are judged by type alone, so a trooper cannot target another trooper; no gear is
  // needed.
  if (auto* other = dynamic_cast<Human_Client*>(entity)) return other->GetHumanType() != human->GetHumanType();
  if (IsOpening(entity)) return true;
  // A closed door needs no gear check, since it can be kicked or opened by hand.
  if (entity->IsOfType(Dave_Client::s_EntityType)) return !static_cast<Dave_Client*>(entity)->IsOpen();
  if (IsWall(entity)) {
    const auto* t = dynamic_cast<const Wall_Template*>(entity->GetTemplate());
    if (!t || !t->breachable) return false;
  }
  const Entity_Template* t = entity->GetTemplate();
  if (!t || t->canUseEquipmentCount <= 0) return false;
  // Anything left, including a breachable wall, is a target when at least one carried item fits it
  // and has a use left.
  for (int32_t slot = 0; slot < kInventorySlotCount; ++slot) {
    const Equipment_Template* item = ItemIn(human, slot);
    if (item && entity->CanUseEquipment(item->name) && HasUseLeft(human, slot)) return true;
  }
  return false;
}

uint32_t ActionWP_Client::PickTarget(Human_Client* human, const Vector3& point, Vector3& outPoint,
                                     Vector3& outDirection) {
  if (!human || !human->IsTrooper()) return 0;
  Entity_Common* found[kMaxPickCandidates];
  int32_t count = 0;
  Gameplay_GetVisibleEntitiesInRadius(Vector3(point.x, kPickHeight, point.z), kPickRadius, PHYSICS_ANY,
                                      human->collisionSlot, found, kMaxPickCandidates, count);
  Entity_Client* best = nullptr;
  float bestDistance = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    auto* e = dynamic_cast<Entity_Client*>(found[i]);
    if (!e || !IsValidTarget(human, e)) continue;
    const bool wall = IsWall(e);
    // Within one man's plan an object other than a wall serves one waypoint. Previews, IGNORE
    // actions and detached waypoints do not claim it. Walls skip this test, so several waypoints
    // can share one.
    if (!wall) {
      bool taken = false;
      for (const ActionWP_Client* wp = LinkedList<ActionWP_Client>::ClassList().FirstOwner(); wp && !taken;
           wp = wp->listNode.NextOwner())
        taken = !wp->IsPreview() && wp->action.ownerId == human->GetId() &&
                wp->action.targetId == e->GetId() && wp->action.type != ACTIONWP_IGNORE &&
                !(wp->action.flags & sActionWPData::FLAG_DETACHED);
      if (taken) continue;
    }
    // Candidates are measured into locals, so the outputs change only when a candidate wins and
    // stay untouched when 0 is returned.
    Vector3 p, d;
    float distance = 0.0f;
    if (!GetInteractionPoint(e, point.x, point.z, p, d, distance)) continue;
    if (best) {
      const bool bestWall = IsWall(best);
      if (wall && !bestWall) continue;  // a wall never replaces anything else
      // Within the same kind the nearer wins, and a tie goes to the later one. Across kinds
      // distance does not count: a door at 0.9 m replaces a wall at 0.2 m.
      if (wall == bestWall && distance > bestDistance) continue;
    }
    best = e;
    bestDistance = distance;
    outPoint = p;
    outDirection = d;
  }
  return best ? best->GetId() : 0u;
}
