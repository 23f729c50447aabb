/*
 * Keeps one waypoint's action in step between the local player and the server, and answers the
 * clicks and choices made on it. An edit changes the local record at once and then sends the whole
 * record as a reliable event; later snapshots are merged so that they don't undo the local
 * player's own edits. The preview waypoint takes edits locally and reaches the server only as an
 * add event sent through its owner. Owner and target are held as ids and looked up at each use, so
 * either can be missing at any call. A target reserved by another man can block changes, which is
 * judged by searching the class list for his waypoint.
 */
#include "client/entities/actionwp_client.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "client/clientfaults.h"
#include "client/entities/dave_client.h"
#include "client/entities/human_client.h"
#include "client/entities/wall_client.h"
#include "client/entities/window_client.h"
#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/gui/gui_slider.h"
#include "client/gui/screens/gamegui.h"
#include "client/scene/passes/areahighlights.h"
#include "common/collisionworld/collisionworld.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/gameplay.h"
#include "core/log.h"
#include "core/networkprotocol/bitpacker.h"

EntityType* ActionWP_Client::s_EntityType = ActionWP_Client::Register("ActionWaypoint");

namespace {
constexpr float kMoveEpsilon = 1e-4f;
// Added to each half extent of the box in OnDetonateClick, so a half extent of 0.5 is tested as
// 0.7 and a near miss still counts.
constexpr float kDetonateBoxMargin = 0.2f;
// A path deleted "from here" at most this far along it from its man was
// deleted from just in front of him: the whole path goes, no stub with its
// end marker is left at his feet.
constexpr float kJustInFront = 2.0f;

// Player index 2 gives the mask 4. With no game client the mask is 0, so an ownership test against
// it fails.
uint32_t LocalPlayerBit() { return g_GameClient ? 1u << (g_GameClient->connection.ownPlayerIndex & 3) : 0u; }

bool IsThrowType(int32_t type) { return type == ACTIONWP_THROW_GRENADE || type == ACTIONWP_GRENADE_LAUNCHER; }
// Bytes rather than values: 0.0 and -0.0 count as different, which at worst costs one needless
// visual refresh.
bool SameVector(const Vector3& a, const Vector3& b) { return memcmp(&a, &b, sizeof(Vector3)) == 0; }
// Every sent field byte for byte.
bool SameRecord(const sActionWPData& a, const sActionWPData& b) {
  // ReadSnapshot refreshes the visuals only when this finds a difference, so a field added to the
  // record must be compared here too.
  return a.type == b.type && a.targetId == b.targetId && SameVector(a.point1, b.point1) &&
         SameVector(a.point2, b.point2) && a.itemSlot == b.itemSlot && a.ownerId == b.ownerId &&
         a.flags == b.flags && a.goCode == b.goCode && SameVector(a.position, b.position) &&
         a.pathIndex == b.pathIndex;
}
bool IsLookType(int32_t type) {
  return type == ACTIONWP_LOOK_AT_DIR || type == ACTIONWP_LOOK_AT_DIR_LOCKED || type == ACTIONWP_LOOK_AT_POINT;
}
}  // namespace

// Id 0 stands for no entity and gives null, as does an absent game client, so callers must test
// the result.
Entity_Client* ActionWP_FindEntity(uint32_t id) {
  return id != 0 && g_GameClient ? static_cast<Entity_Client*>(g_GameClient->GetEntity(id)) : nullptr;
}

ActionWP_Client::ActionWP_Client(Entity_Template* tmpl) : ListedEntity_Client(tmpl) {}

// The helper may already have been deleted elsewhere, so its pointer is only compared with what
// the id finds now, and is followed only if they match. The helper is marked for deletion rather
// than deleted here, and the caller's pointer and id are both cleared.
void ActionWP_Client::DropHelper(Entity_Client*& helper, uint32_t& helperId) {
  if (helper && ActionWP_FindEntity(helperId) == helper) helper->markedForDeletion = true;
  helper = nullptr;
  helperId = 0;
}

ActionWP_Client::~ActionWP_Client() {
  DropHelper(throwTarget, throwTargetId);
  AreaHighlight_Free(areaSlots[0]);
  AreaHighlight_Free(areaSlots[1]);
  AreaHighlight_ReleaseOwner(this);
  areaSlots[0] = areaSlots[1] = -1;
  ReleaseChargePreview();
  GameGUI::RemoveWaypointSlider(slider);
  slider = nullptr;
  if (arcInstance != 0) RemoveArcInstance();
}

// Null both when the owner's id finds nothing and when it finds an entity that is not a human.
Human_Client* ActionWP_Client::GetHuman() const {
  return dynamic_cast<Human_Client*>(ActionWP_FindEntity(action.ownerId));
}

bool ActionWP_Client::IsPreview() const { return this == g_PreviewWaypoint; }

bool ActionWP_Client::IsLive() const {
  return !IsPreview() && !(action.flags & (sActionWPData::FLAG_DONE | sActionWPData::FLAG_DETACHED));
}

// The mask can name several controlling players; sharing the local player's bit is enough.
bool ActionWP_Client::IsOwnedLocally() const {
  const Human_Client* owner = GetHuman();
  return owner && (owner->controllerMask & LocalPlayerBit()) != 0;
}

namespace {
// The started waypoint of the man who holds the waypoint's target; null when
// nobody else holds it, or his action on it has not started.
const ActionWP_Client* HoldersAction(const ActionWP_Client* of) {
  const Entity_Client* target = ActionWP_FindEntity(of->action.targetId);
  if (!target) return nullptr;
  const uint32_t reserver = target->GetReservedBy();
  // An unreserved target, or one reserved by this waypoint's own man, blocks nothing.
  if (reserver == 0 || reserver == of->action.ownerId) return nullptr;
  for (const ActionWP_Client* wp = LinkedList<ActionWP_Client>::ClassList().FirstOwner(); wp;
       wp = wp->listNode.NextOwner()) {
    if (wp == of || wp->action.targetId != of->action.targetId || wp->action.ownerId != reserver) continue;
    // The first match in list order decides: if it has not started, the answer is null without
    // looking at later ones.
    return (wp->action.flags & sActionWPData::FLAG_STARTED) ? wp : nullptr;
  }
  return nullptr;
}
}  // namespace

// SetAction and ClearAction do nothing while this is false. A reservation alone does not block:
// the holder's waypoint must have started and must not be waiting on a lock.
bool ActionWP_Client::IsTargetFree() const {
  // A man who only waits at a locked door for it to be opened some other
  // way holds it from nobody: the lock pick or the charge his line names
  // can be chosen on it.
  const ActionWP_Client* holders = HoldersAction(this);
  return !holders || holders->WaitsOnLock();
}

// Gives a man only in the case IsTargetFree makes an exception for: a started holder stuck at a
// locked door.
Human_Client* ActionWP_Client::WaiterAtTarget() const {
  const ActionWP_Client* holders = HoldersAction(this);
  return holders && holders->WaitsOnLock() ? holders->GetHuman() : nullptr;
}

// Turns false as soon as the door is unlocked or open, and from then on the holder's started
// action blocks the others again.
bool ActionWP_Client::WaitsOnLock() const {
  if (action.type != ACTIONWP_DAVE_OPEN && action.type != ACTIONWP_DAVE_KICK) return false;
  const Entity_Client* target = ActionWP_FindEntity(action.targetId);
  const auto* door = target && target->IsOfType(Dave_Client::s_EntityType) ? static_cast<const Dave_Client*>(target)
                                                                          : nullptr;
  return door && door->IsLocked() && !door->IsOpen();
}

bool ActionWP_Client::IsReachedByOwner() const {
  if (action.flags & sActionWPData::FLAG_DETACHED) return false;
  const Human_Client* owner = GetHuman();
  return owner && owner->IsNearPathIndex(action.pathIndex);
}

// Searches that start at the first owner now meet this waypoint last, which matters where the
// first match wins, as in HoldersAction.
void ActionWP_Client::MoveToListEnd() {
  listNode.Unlink();
  listNode.LinkAtEnd(&LinkedList<ActionWP_Client>::ClassList());
}

// The whole record goes out, not just the changed field, so callers must finish their edits before
// calling this.
void ActionWP_Client::SendRecord() {
  if (IsPreview()) return;
  BitPacker* out = Net_BeginReliableEvent(EVENT_SET_ACTION, kAllClients);
  action.Write(out);
}

// ---------------------------------------------------------------------------
// Snapshot and frame

void ActionWP_Client::ReadSnapshot(BitPacker* in) {
  Entity_Client::ReadSnapshot(in);
  const sActionWPData old = action;
  // Read into a copy, so a record that fails halfway leaves the current action untouched.
  sActionWPData next = action;
  const bool sound = next.Read(in);
  // This bit follows the record in the stream and is read before the check, so that the error test
  // covers it as well.
  const bool reserves = in->ReadBit();
  if (!sound || in->readError) {
    // A record the server should never send: the old one stays.
    if (Client_ShouldLogFault(CLIENTFAULT_ACTION_RECORD))
      g_Logger.Printf("[Warning] ActionWP_Client::ReadSnapshot() waypoint %u: malformed action record, kept the old one\n",
                      id);
    return;
  }
  action = next;

  // Looked up after the record is replaced, because the owner's id comes from the new record.
  Human_Client* owner = GetHuman();
  if (!owner) {
    // The server would refuse an edit of an owner-less waypoint: cleared
    // here only, and deleted at the next update.
    if (!IsTargetFree()) return;
    // Taken before the reset; afterwards it would be false every time and the old visuals would
    // stay.
    const bool wasSet = action.type != ACTIONWP_IGNORE || action.itemSlot != 0;
    action.type = ACTIONWP_IGNORE;
    action.itemSlot = 0;
    if (!IsPreview() && wasSet) {
      ReleaseVisuals();
      RefreshVisuals();
    }
    return;
  }

  // The player's own edits win until the server has echoed them.
  if (old.ownerId != 0 && old.pathIndex == action.pathIndex && (owner->controllerMask & LocalPlayerBit())) {
    // Only these five fields stay local; flags, go code and position come from the server. An old
    // owner id of 0 means there was no earlier record to keep, and a changed path index lets the
    // server's record win whole: with 7 before and 9 now, its type and target are taken.
    action.type = old.type;
    action.targetId = old.targetId;
    action.point1 = old.point1;
    action.point2 = old.point2;
    action.itemSlot = old.itemSlot;
  }

  // Brings the target's reservation in line with the bit. With owner 12, a set bit turns a
  // reservation of 0 into 12. A clear bit on a target reserved by 30 already agrees, since 30 is
  // not 12, so another man's reservation is left alone.
  if (Entity_Client* target = ActionWP_FindEntity(action.targetId)) {
    if ((target->GetReservedBy() == action.ownerId) != reserves) {
      // A wall ends up unreserved whichever way the two disagree.
      if (target->IsOfType(Wall_Client::s_EntityType))
        target->reservedBy = 0;
      else
        target->reservedBy = reserves ? action.ownerId : 0;
    }
  }

  // The shapes are rebuilt only when there is no collision slot yet or the position moved by more
  // than the threshold on some axis, so a resting waypoint costs nothing here.
  const Vector3 moved = action.position - old.position;
  if (collisionSlot < 0 || std::fabs(moved.x) > kMoveEpsilon || std::fabs(moved.y) > kMoveEpsilon ||
      std::fabs(moved.z) > kMoveEpsilon) {
    Vector3 boundsMin, boundsMax;
    shapes.Clear();
    action.BuildCollisionShapes(GetPosition(), shapes, boundsMin, boundsMax);
    SetLocalBounds(boundsMin, boundsMax);
    UpdateCollisionData();
  }

  // Compared after the merge, so a server record that differs only in the fields kept local causes
  // no refresh.
  if (!SameRecord(old, action)) RefreshVisuals();
}

void ActionWP_Client::Update(int32_t elapsedMs) {
  Entity_Client::Update(elapsedMs);
  Human_Client* owner = GetHuman();
  if (!owner) {
    g_Logger.Printf("[Error] waypoint with NULL owner, wp_id=%u\n", id);
    markedForDeletion = true;
    return;
  }
  if (g_GameClient) {
    const Entity_Client* target = ActionWP_FindEntity(action.targetId);
    // The helpers are hidden while another man has the target reserved.
    const bool shown = !target || target->GetReservedBy() == 0 || target->GetReservedBy() == action.ownerId;
    // Hiding only unlinks a helper from the entity list; the entity survives and is linked again
    // once the target is free.
    for (Entity_Client* helper : {throwTarget, chargePreview}) {
      if (!helper) continue;
      const bool listed = helper->clientNode.IsLinked();
      if (shown && !listed)
        helper->clientNode.LinkAtEnd(&g_GameClient->entityList);
      else if (!shown && listed)
        helper->clientNode.Unlink();
    }
  }
  if (slider) {
    // The slot is used as an inventory index only after the test that an item is in hand, so that
    // order must stay.
    const int32_t slot = owner->GetCurrentItemSlot();
    if ((action.flags & sActionWPData::FLAG_STARTED) && owner->currentItem &&
        owner->currentItem->type == EQUIPMENT_SPY_CAMERA && owner->inventory[slot].state == 3)
      slider->Show();
    // The slider sits above the action's second point at a fixed height of 1.0, whatever that
    // point's own height, and is projected anew on each update.
    const Vector3 at(action.point2.x, 1.0f, action.point2.z);
    if (g_GameGUI) g_GameGUI->WorldToGUI(at, slider->origin[0], slider->origin[1]);
    if (!slider->hidden) slider->UpdateLayout(0);
  }
}

void ActionWP_Client::Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence, BitPacker* payload) {
  // Event numbers below this one belong to the base class. Higher ones are handled here, and those
  // without a branch are ignored.
  if (event < EVENT_CHARGE_PLANTED) {
    Entity_Client::Net_OnEntityEvent(senderMask, event, sequence, payload);
    return;
  }
  if (event == EVENT_ADD_ACTION) {
    // While a waypoint is being dragged, the newly added one becomes the selection.
    if (g_GameInput && g_GameInput->mode == GAMEINPUT_MODE_WAYPOINT_DRAG) g_GameInput->SetSelectedHuman(this);
  } else if (event == EVENT_CHARGE_PLANTED && action.type == ACTIONWP_PLANT_EXPLOSIVES) {
    OnChargePlanted();
  }
}

// The type must change first, since the shapes and visuals are built from the record. The new
// record is sent even if the owner or target has gone; only the path check after it needs both.
void ActionWP_Client::OnChargePlanted() {
  action.type = ACTIONWP_WAITING_FOR_DETONATION;
  Vector3 boundsMin, boundsMax;
  shapes.Clear();
  action.BuildCollisionShapes(GetPosition(), shapes, boundsMin, boundsMax);
  SetLocalBounds(boundsMin, boundsMax);
  UpdateCollisionData();
  ReleaseVisuals();
  RefreshVisuals();
  SendRecord();
  Human_Client* owner = GetHuman();
  const Entity_Client* target = ActionWP_FindEntity(action.targetId);
  if (!owner || !target) return;
  // The search starts one point before the last reached one, so the stretch he is walking now is
  // included: reached 5 starts at 4, reached 0 stays at 0.
  const int32_t from = owner->reachedIndex - 1 < 0 ? 0 : owner->reachedIndex - 1;
  // A negative result means the rest of his path does not cross the target, so removal of the
  // action is requested through the owner.
  if (Gameplay_FindPathCrossing(owner->mainPath.Points(), owner->mainPath.Count(), from, target) < 0)
    owner->Net_BeginReliableEvent(EVENT_REMOVE_ACTION, kAllClients)->WriteBits(int32_t(id), 32);
}

// ---------------------------------------------------------------------------
// Changing the action

void ActionWP_Client::MoveUpToReachedPoint(Human_Client* owner) {
  // A started action left behind its man is brought up to him: index 4 with point 9 reached
  // becomes 9, at his ground position. An action at or ahead of the reached point stays put, and
  // the height is not touched.
  if (!owner || !(action.flags & sActionWPData::FLAG_STARTED) || action.pathIndex >= owner->reachedIndex) return;
  action.pathIndex = owner->reachedIndex;
  action.position.x = owner->GetPosition().x;
  action.position.z = owner->GetPosition().z;
}

void ActionWP_Client::SetAction(int32_t type, int32_t itemSlot) {
  if (!IsTargetFree()) return;
  if (IsThrowType(type) && g_GameInput) {
    g_GameInput->pendingTargetPlacement = 1;
    // Choosing the same throw again moves the existing target marker instead of starting from
    // none.
    if (action.type == type) g_GameInput->StartTargetPlacement(throwTarget);
  }
  // Choosing detonation on a charge already waiting for it is the trigger itself, not a change of
  // action.
  if (type == ACTIONWP_WAITING_FOR_DETONATION && action.type == ACTIONWP_WAITING_FOR_DETONATION) {
    ActionWP_Detonate(this);
    return;
  }
  if (itemSlot == action.itemSlot && type == action.type) {
    SendRecord();
    return;
  }
  Human_Client* owner = GetHuman();
  action.itemSlot = itemSlot;
  if (type != action.type) {
    // Must come before the points are worked out below, because they use the position and path
    // index it may change.
    MoveUpToReachedPoint(owner);
    action.type = type;
    Entity_Client* target = ActionWP_FindEntity(action.targetId);
    if (IsThrowType(type)) {
      action.point1 = GetPosition();
      Vector3 pick = g_GameInput ? g_GameInput->buttons[0].point : Vector3();
      // The height is fixed, so only the clicked x and z matter.
      pick.y = 0.11f;
      action.point2 = pick;
    } else if (type == ACTIONWP_PLANT_EXPLOSIVES || type == ACTIONWP_WAITING_FOR_DETONATION) {
      Vector3 point, direction;
      float distance = 0.0f;
      // Here the first point holds a direction and the second a place, unlike a throw, where both
      // are places. If no interaction point is found, both keep their old values.
      if (target && GetInteractionPoint(target, action.position.x, action.position.z, point, direction, distance)) {
        action.point1 = direction;
        action.point2 = point;
      }
    } else if (type == ACTIONWP_SPY_CAMERA && owner) {
      Vector3 direction, base;
      float reach;
      if (target) {
        // The side he comes from: the path point before this one, or where he stands if there is
        // none.
        const Vector3 reference = action.pathIndex > 0 && action.pathIndex - 1 < owner->mainPath.Count()
                                      ? owner->mainPath.Point(action.pathIndex - 1)
                                      : owner->GetPosition();
        Matrix3 r;
        target->GetRotation(r);
        direction = Vector3(r[2], r[5], r[8]);  // forward axis: third column
        // Makes the direction lead away from his side. With the target at the origin facing +z and
        // the man at z = 3, the dot product is 3, so it flips to -z and the second point lands at
        // z = -0.25.
        if (Dot(reference - target->GetPosition(), direction) > 0.0f) direction = direction * -1.0f;
        base = target->GetPosition();
        reach = 0.25f;
      } else {
        const int32_t count = owner->mainPath.Count();
        // With no path ahead or an index outside it, the direction the man faces is used instead.
        if (count == 0 || owner->reachedIndex >= count - 1 || action.pathIndex >= count || action.pathIndex < 0) {
          Matrix3 r;
          owner->GetRotation(r);
          direction = Vector3(r[2], r[5], r[8]);
          base = GetPosition();
        } else {
          base = owner->mainPath.Point(action.pathIndex);
          // Looking five points back evens out small bends: index 8 measures from point 3, while
          // index 3 measures from where he stands.
          const int32_t back = action.pathIndex - 5;
          const Vector3 p0 = back >= 0 && back < count - 1 ? owner->mainPath.Point(back) : owner->GetPosition();
          direction = base - p0;
          const float len = direction.Length();
          // A zero length is left undivided; the direction stays zero and the second point falls
          // on the base.
          if (len > 0.0f) direction = direction * (1.0f / len);
        }
        // The reach grows with his wider horizontal side: 0.8 gives 0.564 + 0.15 = 0.714.
        const Vector3 extent = (owner->localBoundsMax - owner->localBoundsMin) * owner->GetScale();
        reach = 0.705f * (extent.x > extent.z ? extent.x : extent.z) + 0.15f;
      }
      action.point1 = direction;
      action.point2 = base + direction * reach;
    }
  }
  if (!IsPreview()) {
    ReleaseVisuals();
    RefreshVisuals();
    SendRecord();
  }
}

void ActionWP_Client::SetGoCode(int32_t code) {
  if (code < 0 || code > sActionWPData::GOCODE_HOLD) return;
  Human_Client* owner = GetHuman();
  if (IsPreview()) {
    // The preview is not changed: a new waiting waypoint is requested at its place, with the same
    // points and path index.
    if (!owner) return;
    sActionWPData record;
    record.type = ACTIONWP_WAIT_FOR_GOCODE;
    record.goCode = code;
    record.itemSlot = action.itemSlot;
    record.point1 = action.point1;
    record.point2 = action.point2;
    record.position = action.position;
    record.pathIndex = action.pathIndex;
    record.ownerId = owner->GetId();
    BitPacker* out = owner->Net_BeginReliableEvent(EVENT_ADD_ACTION, kAllClients);
    // The receiver expects one flag bit before the record, the same layout PlayerAddAction writes.
    out->WriteBit(false);
    record.Write(out);
    return;
  }
  // The code is stored whatever the type. A door action given code 2 remains a door action, and a
  // plain wait given code 0 becomes an empty waypoint.
  action.goCode = code;
  if (action.type == ACTIONWP_WAIT_FOR_GOCODE && code == 0)
    action.type = ACTIONWP_IGNORE;
  else if (action.type == ACTIONWP_IGNORE)
    action.type = ACTIONWP_WAIT_FOR_GOCODE;
  SendRecord();
  RefreshVisuals();
}

// One of the three look types is kept as it is; anything else becomes a plain look direction. Both
// points are laid on the ground at height 0.
void ActionWP_Client::SetLookPoint(float x, float z) {
  if (!IsLookType(action.type)) action.type = ACTIONWP_LOOK_AT_DIR;
  action.point1 = Vector3(x, 0.0f, z);
  action.point2 = Vector3(GetPosition().x, 0.0f, GetPosition().z);
  Human_Client* owner = GetHuman();
  // A look already started is anchored to where the man is now, without the behind-him test that
  // MoveUpToReachedPoint makes.
  if (owner && (action.flags & sActionWPData::FLAG_STARTED)) {
    action.pathIndex = owner->reachedIndex;
    action.position.x = owner->GetPosition().x;
    action.position.z = owner->GetPosition().z;
  }
  if (IsPreview()) return;
  SendRecord();
  RefreshVisuals();
}

void ActionWP_Client::ClearAction() {
  if (!IsTargetFree()) return;
  // Must be read before the reset, as it decides whether there are visuals to rebuild. The record
  // is sent either way.
  const bool wasSet = action.type != ACTIONWP_IGNORE || action.itemSlot != 0;
  if (action.type != ACTIONWP_IGNORE) MoveUpToReachedPoint(GetHuman());
  action.type = ACTIONWP_IGNORE;
  action.itemSlot = 0;
  if (IsPreview()) return;
  if (wasSet) {
    ReleaseVisuals();
    RefreshVisuals();
  }
  SendRecord();
}

void ActionWP_Client::DeleteWaypoint() {
  ClearAction();
  Human_Client* owner = GetHuman();
  if (!owner) return;
  // Without another waypoint the path keeps only the point where the owner
  // stands (not the map's origin, which would send the trooper there).
  int32_t cut = 0;
  Vector3 at = owner->GetPosition();
  const ActionWP_Client* highest = nullptr;
  // Finds the owner's other waypoint furthest along the path. With others at 4 and 9, deleting the
  // one at 12 cuts the path at 9, and deleting one at 6 also keeps it up to 9.
  for (const ActionWP_Client* wp = LinkedList<ActionWP_Client>::ClassList().FirstOwner(); wp;
       wp = wp->listNode.NextOwner())
    if (wp != this && wp->action.ownerId == action.ownerId && (!highest || wp->action.pathIndex > highest->action.pathIndex))
      highest = wp;
  if (highest) {
    cut = highest->action.pathIndex;
    at = highest->GetPosition();
  }
  owner->Net_TruncatePath(cut, at.x, at.z);
}

namespace {
// Ground metres along the man's path from where he stands to its point of the index.
float PathAhead(const Human_Client* h, int32_t index) {
  const PlannedPath& path = h->mainPath;
  // A negative reached index counts as 0.
  const int32_t from = h->reachedIndex > 0 ? h->reachedIndex : 0;
  // A point at or behind the reached one gives 0, which TruncatePathHere then treats as just in
  // front of him.
  if (from >= path.Count() || index <= from) return 0.0f;
  const auto ground = [](const Vector3& a, const Vector3& b) { return std::hypot(b.x - a.x, b.z - a.z); };
  // The first leg runs from the man himself. With point 2 reached and index 4, the sum is man to
  // 2, 2 to 3 and 3 to 4.
  float length = ground(h->GetPosition(), path.Point(from));
  for (int32_t i = from + 1; i <= index && i < path.Count(); ++i) length += ground(path.Point(i - 1), path.Point(i));
  return length;
}
}  // namespace

void ActionWP_Client::TruncatePathHere() {
  Human_Client* owner = GetHuman();
  if (!owner) return;
  int32_t cut = action.pathIndex;
  Vector3 at = GetPosition();
  if (action.type == ACTIONWP_JUMP_OVER_OBSTACLE || action.type == ACTIONWP_JUMP_THROUGH_WINDOW) {
    // A jump is cut one point earlier, so the path no longer includes the jump's own point. At
    // index 0 or 1 the cut becomes 0 and the action is cleared too.
    cut = cut - 1 < 0 ? 0 : cut - 1;
    if (cut == 0) ClearAction();
  } else if (PathAhead(owner, cut) <= kJustInFront) {
    // At 1.5 metres ahead the path ends where he stands; at 3 metres this branch is skipped and it
    // ends at the waypoint.
    cut = owner->reachedIndex > 0 ? owner->reachedIndex : 0;
    at = owner->GetPosition();
  }
  owner->Net_TruncatePath(cut, at.x, at.z);
}

// The action and its visuals go at once, but the waypoint itself is only asked to be removed,
// through its owner. Without an owner nothing is sent.
void ActionWP_Client::Net_RequestRemove() {
  action.type = ACTIONWP_IGNORE;
  ReleaseVisuals();
  if (Human_Client* owner = GetHuman())
    owner->Net_BeginReliableEvent(EVENT_REMOVE_WAYPOINT, kAllClients)->WriteBits(int32_t(id), 32);
}

// Turns the preview into a request for a real waypoint; on a real one it does nothing.
void ActionWP_Client::Net_SendAddAction() {
  if (!IsPreview()) return;
  PlayerAddAction(action.position, false, ActionWP_FindEntity(action.targetId), &action.point2, action.type,
                  action.point1, action.itemSlot, GetHuman(), action.pathIndex);
}

// Decides whether a new waypoint's record names its target. Types not listed keep it, so a new
// type that needs no target must be added to the list.
bool ActionWP_ActsOnTarget(int32_t type, const Entity_Client* target) {
  switch (type) {
    case ACTIONWP_IGNORE:
    case ACTIONWP_RELOAD_WEAPON:
    case ACTIONWP_SWITCH_WEAPON:
    case ACTIONWP_LOOK_AT_DIR:
    case ACTIONWP_LOOK_AT_DIR_LOCKED:
    case ACTIONWP_LOOK_AT_POINT:
    case ACTIONWP_WAIT_FOR_GOCODE:
    case ACTIONWP_SPRINT:
    case ACTIONWP_CROUCH_TOGGLE:
    case ACTIONWP_GRENADE_LAUNCHER:
      return false;
    case ACTIONWP_THROW_GRENADE:
      // Only a throw through an opening keeps it.
      return target && (target->IsOfType(Dave_Client::s_EntityType) || target->IsOfType(Window_Client::s_EntityType));
    default:
      return true;
  }
}

// The event goes through the owner, as the waypoint does not exist yet. Flags and go code are not
// passed in and keep the record's defaults, as does the second point when no aim point is given.
void PlayerAddAction(const Vector3& placement, bool flag, Entity_Client* target, const Vector3* aimPoint,
                     int32_t type, const Vector3& direction, int32_t itemSlot, Human_Client* owner,
                     int32_t pathIndex) {
  if (!owner) return;
  sActionWPData record;
  record.position = placement;
  record.type = type;
  record.point1 = direction;
  if (aimPoint) record.point2 = *aimPoint;
  record.itemSlot = itemSlot;
  record.ownerId = owner->GetId();
  record.pathIndex = pathIndex;
  if (target && ActionWP_ActsOnTarget(type, target)) record.targetId = target->GetId();
  BitPacker* out = owner->Net_BeginReliableEvent(ActionWP_Client::EVENT_ADD_ACTION, Entity_Common::kAllClients);
  out->WriteBit(flag);
  record.Write(out);
}

void ActionWP_Detonate(ActionWP_Client* waypoint) {
  if (!waypoint || !g_GameClient) return;
  // Resume is sent ahead of the detonation, which carries no payload of its own.
  g_GameClient->Net_SendResume(true);
  waypoint->Net_BeginReliableEvent(ActionWP_Client::EVENT_DETONATE, Entity_Common::kAllClients);
}

// Returns true only when the click set off the charge.
bool ActionWP_Client::OnDetonateClick() {
  if (IsPreview() || action.type != ACTIONWP_WAITING_FOR_DETONATION) return false;
  // Only the owner's player may end the pause for it: the server refuses anyone else.
  if (!IsOwnedLocally()) return false;
  const Entity_Client* target = ActionWP_FindEntity(action.targetId);
  // With no target or no second shape there is no box to aim at, and a detached waypoint skips the
  // test as well, so the click itself is enough.
  if ((action.flags & sActionWPData::FLAG_DETACHED) || !target || shapes.Count() < 2) {
    ActionWP_Detonate(this);
    return true;
  }
  if (!g_GameClient) return false;
  Vector3 origin, direction;
  g_GameClient->GetMouseRay(&origin, &direction);
  // The ray in the box's frame: world -> waypoint -> shape.
  const CollisionShape& box = shapes[1];
  Matrix3x4 world;
  GetWorldMatrix3x4(world);
  Matrix3x4 shape;
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 4; ++c) shape.m[r * 4 + c] = box.transform.m[r * 4 + c];
  const Matrix3x4 toLocal = Matrix3x4::Inverse(Matrix3x4::Multiply(world, shape));
  const Vector3 o = toLocal.TransformPoint(origin);
  // Not normalised, which is harmless: distances along the ray are only compared with each other
  // and with 0.
  const Vector3 d = toLocal.TransformVector(direction);
  const Vector3 half = box.halfExtents + Vector3(kDetonateBoxMargin, kDetonateBoxMargin, kDetonateBoxMargin);
  // Starting at 0 rules out a box behind the camera.
  float tMin = 0.0f, tMax = 1e30f;
  for (int32_t a = 0; a < 3; ++a) {
    // A ray parallel to this pair of faces can't be divided by its direction: it misses if it
    // starts outside them, and otherwise this axis sets no limit.
    if (std::fabs(d[a]) < 1e-12f) {
      if (o[a] < -half[a] || o[a] > half[a]) return false;
      continue;
    }
    // Where the ray enters and leaves this pair of faces: from -5 with direction 1 and half extent
    // 0.7, that is 4.3 and 5.7. The swap handles a negative direction.
    float t0 = (-half[a] - o[a]) / d[a], t1 = (half[a] - o[a]) / d[a];
    if (t0 > t1) std::swap(t0, t1);
    tMin = t0 > tMin ? t0 : tMin;
    tMax = t1 < tMax ? t1 : tMax;
    // The box is hit only if the stretches of all three axes overlap.
    if (tMin > tMax) return false;
  }
  ActionWP_Detonate(this);
  return true;
}
