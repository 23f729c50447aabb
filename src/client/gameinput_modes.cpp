// GameInput's editing modes: drawing a trooper's path (1), dragging a
// waypoint into a look action (2), placing a grenade's throw target (3),
// aiming the sniper (4) and the co-op drawing stroke (5). Every edit is
// applied to the client's copies and sent to the server at once.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "client/clientsound.h"
#include "client/entities/actionwp_client.h"
#include "client/entities/dave_client.h"
#include "client/entities/grenadetarget_client.h"
#include "client/entities/human_client.h"
#include "client/entities/sniperposition_client.h"
#include "client/game_client.h"
#include "client/game_client_effects.h"
#include "client/gameinput.h"
#include "client/gui/screens/gamegui.h"
#include "client/path/plannedpath.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/passes/overlays.h"
#include "client/sound/soundmanager.h"
#include "common/collisionworld/collisionhelpers.h"
#include "common/collisionworld/collisionworld.h"
#include "common/gameplay/gameplay.h"
#include "common/human_snapshot/pathedit.h"
#include "platform/gamekeys.h"
#include "platform/inputqueue.h"
#include "core/random.h"
#include "core/networkprotocol/bitpacker.h"

namespace {
// Runs the edits a player makes by dragging, as a state machine on `mode`: a start method sets it,
// and the matching update or finish method puts it back to none. Path and co-op drawing are fed
// single input events, so moves between two frames are not lost, while look-drag, throw target and
// sniper aim work from the state polled each frame. Except in co-op drawing, the edited entity is
// found again through `selectedId` or the class list, since it may vanish during a drag. Modes
// begun from a recorded press clear that button's entity id at the end, so the same press cannot
// start another drag.
constexpr uint32_t kLeft = 1u << 1, kRight = 1u << 2;
// Upper limit for a path after a detour is spliced in; FinishPathDrawing drops a detour that would
// exceed it.
constexpr int32_t kMaxPlanPoints = 6000;
constexpr int32_t kPreviewBehind = 10;
constexpr float kPathDragStart = 0.15f;
constexpr float kReachedDragMargin = 0.1f;
constexpr float kLookDragStart = 0.15f;
constexpr float kLookDragMargin = 0.2f;
// Marks a waypoint while it is being turned. DragWaypoint clears it before writing the action, so
// the bit does not reach the server.
constexpr uint32_t kDraggedFlag = 0x4;
constexpr float kThrowSweepHeight = 1.7f;
constexpr float kThrowSweepRadius = 0.1f;
constexpr float kThrowTargetLift = 0.11f;
// The cap applies after the lift has been added.
constexpr float kThrowTargetTop = 1.9f;
constexpr float kFloatEpsilon = 1.1920929e-7f;
constexpr float kSniperAimHeight = SniperPosition_Client::kAimHeight;
// Budget of one stroke message in bytes, including what the queue has already written into it.
constexpr int32_t kDrawingMessageBytes = 505;
constexpr float kPencilHeightShare = 0.25f;
constexpr float kPreviewHeight = 0.11f;

// Callers must expect null and treat it as an entity that is gone.
Entity_Client* Get(uint32_t id) {
  return g_GameClient ? static_cast<Entity_Client*>(g_GameClient->GetEntity(id)) : nullptr;
}
// Nothing that blocks sight lies between the two points.
bool LineClear(const Vector3& from, const Vector3& to) {
  CollisionWorld* world = g_CurrentGame ? g_CurrentGame->collisionWorld : nullptr;
  Vector3 direction = to - from;
  const float length = direction.Normalize();
  // Two equal points have no direction to cast along; they count as clear, as does a missing
  // world.
  if (!world || !(length > 0.0f)) return true;
  CollisionWorld::sRay ray;
  ray.origin = from;
  ray.direction = direction;
  ray.maxDistance = length;
  ray.flagsMask = PHYSICS_BLOCKS_VISION;
  return !world->RaycastAny(ray);
}

// Player index 2 gives mask 4. Without a client the mask is 0, so every ownership test against it
// fails.
uint32_t LocalBit() { return g_GameClient ? 1u << (g_GameClient->connection.ownPlayerIndex & 3) : 0u; }

// The waypoint a press on the entity grabs: a waypoint, or the preview of the human it belongs to.
ActionWP_Client* GrabbedWaypoint(Entity_Client* pressed) {
  if (ActionWP_Client* wp = ActionWP_Client::Cast(pressed)) return wp;
  auto* human = dynamic_cast<Human_Client*>(pressed);
  // One preview serves all men, so it counts only while it belongs to the man who was pressed.
  if (human && g_PreviewWaypoint && g_PreviewWaypoint->GetHuman() == human) return g_PreviewWaypoint;
  return nullptr;
}

bool EditableBy(const Human_Client* owner) {
  // The local player must be among the man's controllers; a hostage cannot be edited even then.
  return owner && (owner->controllerMask & LocalBit()) && owner->GetHumanType() != HUMAN_HOSTAGE;
}

// The cursor beyond the press offset's own length plus the margin, in the entity's frame (x and z).
bool LeftPressOffset(const Entity_Client* e, const Vector3& pressOffset, const Vector3& ground, float margin) {
  // The cursor is brought into the entity's own frame, where the press offset is stored. With an
  // offset of 0.3 and a margin of 0.1 it must be more than 0.4 from the press point, so a press
  // near the rim needs a longer drag than one at the centre.
  const Vector3 local = e->GetRotation().TransposeMultiply(ground - e->GetPosition());
  const float dx = local.x - pressOffset.x, dz = local.z - pressOffset.z;
  const float own = std::sqrt(pressOffset.x * pressOffset.x + pressOffset.z * pressOffset.z);
  return std::sqrt(dx * dx + dz * dz) > own + margin;
}

bool IsLookOrWait(int32_t type) {
  return type == ACTIONWP_LOOK_AT_DIR || type == ACTIONWP_LOOK_AT_DIR_LOCKED || type == ACTIONWP_LOOK_AT_POINT ||
         type == ACTIONWP_WAIT_FOR_GOCODE;
}
bool IsJump(int32_t type) { return type == ACTIONWP_JUMP_OVER_OBSTACLE || type == ACTIONWP_JUMP_THROUGH_WINDOW; }

int32_t LookKind() {
  // Ctrl wins over Shift when both are held.
  if (g_InputState.keyDown[GAMEKEY_CTRL]) return ACTIONWP_LOOK_AT_DIR_LOCKED;
  if (g_InputState.keyDown[GAMEKEY_SHIFT]) return ACTIONWP_LOOK_AT_POINT;
  return ACTIONWP_LOOK_AT_DIR;
}

// The cursor's ray and ground point of this frame (modes run before the pick).
bool CursorGround(Vector3* origin, Vector3* direction, Vector3* ground) {
  if (!g_GameClient) return false;
  g_GameClient->GetMouseRay(origin, direction);
  return GameInput::RayGroundPoint(*origin, *direction, ground);
}
}  // namespace

// ---------------------------------------------------------------------------
// Mode 1: path drawing

void GameInput::OnLeftDrag(sMouseButton& button, const Vector3& ground) {
  // The result is not needed here: a refused start leaves the mode and the press as they were, so
  // a later call with the cursor further away can still succeed.
  BeginPathDrawing(button, ground, g_InputState.mouseX, g_InputState.mouseY);
}

bool GameInput::BeginPathDrawing(sMouseButton& button, const Vector3& ground, float moveX, float moveY) {
  if (mode != GAMEINPUT_MODE_NONE) return false;
  ActionWP_Client* wp = GrabbedWaypoint(Get(button.entityId));
  if (!wp) return false;
  Human_Client* owner = wp->GetHuman();
  if (!EditableBy(owner)) return false;
  const sActionWPData& a = wp->action;
  // A preview well behind the man cannot start a path: with reachedIndex 50, index 40 is refused
  // and 41 still allowed.
  if (wp->IsPreview() && a.pathIndex <= owner->reachedIndex - kPreviewBehind) return false;
  const bool reached = wp->IsReachedByOwner();
  // How far the drag must go depends on the place. At a reached waypoint the cursor must leave the
  // press offset, and in the middle of the path it must move 0.15. At the last point there is no
  // threshold: with 20 points, index 19 starts at once and 18 does not.
  if (reached) {
    if (!LeftPressOffset(wp, button.offset, ground, kReachedDragMargin)) return false;
  } else if (button.pathIndex < owner->mainPath.Count() - 1) {
    if ((ground - button.ground).Length() < kPathDragStart) return false;
  }
  float x = 0.0f, z = 0.0f;
  int32_t index = 0;
  // Once a waypoint has started, the drawing begins at the picked point; before that, at the
  // waypoint's own place and path index.
  if (a.flags & sActionWPData::FLAG_STARTED) {
    x = button.point.x, z = button.point.z;
    index = IsLookOrWait(a.type) ? owner->reachedIndex : 0;
  } else {
    x = a.position.x, z = a.position.z;
    index = a.pathIndex;
    // The edit starts one point before the jump, but not below index 0.
    if (IsJump(a.type)) index = index > 0 ? index - 1 : 0;
    const int32_t count = owner->mainPath.Count();
    if (a.type == ACTIONWP_IGNORE && (count == 0 || owner->reachedIndex >= count - 1 || reached)) index = 0;
  }
  owner->BeginPathEdit(x, z, index);
  SetSelectedHuman(owner);
  // Must be set before the move below is handed on, because OnPathDrawEvent ignores moves in any
  // other mode.
  mode = GAMEINPUT_MODE_PATH_DRAWING;
  // A made-up move with the left button down, so the path reaches the cursor now instead of
  // waiting for the next real move.
  sInputEvent move = {};
  move.type = INPUT_EVENT_MOVE;
  move.value = 1;
  move.state = 1;
  move.x = moveX;
  move.y = moveY;
  OnPathDrawEvent(move);
  return true;
}

void GameInput::DragEndedWithinFrame(sMouseButton& button) {
  // The spot where the release was made, not the cursor's present place, which may have moved on.
  const float x = upAt[1][0], y = upAt[1][1];
  Vector3 g;
  auto* pressed = Get(button.entityId);
  if (pressed && GroundPointAt(x, y, &g)) {
    // The preview on what the press grabbed, as while the button was held.
    UpdateHover(pressed, button.point, button.pathIndex);
    if (BeginPathDrawing(button, g, x, y)) {
      // The release went by before the drawing began: drawn to it, and done.
      auto* human = dynamic_cast<Human_Client*>(Get(selectedId));
      // The release has already cleared the left bit in eventButtons, so the move made up by
      // BeginPathDrawing drew nothing. The stretch to the release point is therefore committed
      // here.
      if (human && human->health >= 1.0f) human->CommitPathEdit(g.x, g.z);
      FinishPathDrawing(human, false, &g);
      return;
    }
  }
  // Reached when no drawing began. The reason is given at most once per press, even if an earlier
  // frame of the drag already found it.
  if (!pathRefusalSaid && GroundPointAt(x, y, &g)) SayPathRefusal(PathRefusal(button, g));
}

int32_t GameInput::PathRefusal(const sMouseButton& button, const Vector3& ground) const {
  // A click that shook a little is no drag.
  if ((ground - button.ground).Length() < kPathDragStart) return PATH_REFUSAL_NONE;
  Entity_Client* pressed = Get(button.entityId);
  // A jumping man is not picked, so the press has no entity; his separately recorded id tells this
  // case from a press on bare ground.
  if (!pressed)
    return jumperPressedId != 0 && Get(jumperPressedId) ? PATH_REFUSAL_JUMPING : PATH_REFUSAL_NONE;
  const Human_Client* human = dynamic_cast<Human_Client*>(pressed);
  if (!human)
    if (const ActionWP_Client* wp = ActionWP_Client::Cast(pressed)) human = wp->GetHuman();
  if (!human) return PATH_REFUSAL_NONE;
  // As the hover preview and the drag take a man: a trooper of the player's own, under his command.
  const eHumanType type = human->GetHumanType();
  // Tested before the hostage type, so a held VIP gets his own explanation whichever type he has.
  if (Gameplay_IsVIPHeldLikeHostage(human->GetHumanTemplate())) return PATH_REFUSAL_HELD_VIP;
  if (type == HUMAN_HOSTAGE) return PATH_REFUSAL_HOSTAGE;
  const uint32_t mask = human->controllerMask & kAllClients;
  // A non-zero mask without the local bit means another player commands him: mask 2 against local
  // bit 1. With mask 0 nobody does, and the next test answers instead.
  if (type == HUMAN_GOODGUY && human->controlled && !(mask & LocalBit()) && mask != 0)
    return PATH_REFUSAL_OTHER_PLAYER;
  if (type != HUMAN_GOODGUY || !human->controlled || !(mask & LocalBit())) return PATH_REFUSAL_NOT_COMMANDED;
  return PATH_REFUSAL_NONE;
}

const char* GameInput::PathRefusalText(int32_t refusal) {
  switch (refusal) {
    case PATH_REFUSAL_OTHER_PLAYER:
      return "@hud_path_other_player";
    case PATH_REFUSAL_HOSTAGE:
      return "@hud_path_hostage";
    case PATH_REFUSAL_NOT_COMMANDED:
      return "@hud_path_not_commanded";
    case PATH_REFUSAL_JUMPING:
      return "@hud_path_jumping";
    case PATH_REFUSAL_HELD_VIP:
      return "@hud_path_vip_held";
    default:
      // Null means there is nothing to say; SayPathRefusal then also leaves pathRefusalSaid unset,
      // so a later reason can still be shown.
      return nullptr;
  }
}

void GameInput::SayPathRefusal(int32_t refusal) {
  const char* text = PathRefusalText(refusal);
  if (!text) return;
  pathRefusalSaid = true;
  Client_PlaySound("gui_disabled");
  if (g_GameGUI) g_GameGUI->ShowPathHint(text);
}

bool GameInput::OnPathDrawEvent(const sInputEvent& event) {
  // Every button event passes here first: the held buttons as the events
  // tell them, and where each went down and up.
  if (event.type == INPUT_EVENT_BUTTON && event.value >= 0 && event.value < kButtons) {
    // The low byte of `state` is non-zero for a press and zero for a release. This record is kept
    // in every mode, as co-op drawing and the same-frame drag depend on it.
    float* at = (event.state & 0xFF) ? downAt[event.value] : upAt[event.value];
    at[0] = event.x, at[1] = event.y;
    if (event.state & 0xFF)
      eventButtons |= 1u << event.value;
    else
      eventButtons &= ~(1u << event.value);
  }
  if (mode != GAMEINPUT_MODE_PATH_DRAWING) return false;
  auto* human = dynamic_cast<Human_Client*>(Get(selectedId));
  const bool button = event.type == INPUT_EVENT_BUTTON;
  const bool up = (event.state & 0xFF) == 0;
  // Releasing the right button cancels, and so does the man's death. Releasing the left one, or
  // losing the man altogether, finishes.
  const bool cancel = (button && event.value == 2 && up) || (human && int32_t(human->health) < 1);
  const bool finish = (button && event.value == 1 && up) || !human;
  if (!cancel && !finish) {
    Vector3 g;
    // Only the left button may be down: while another is held with it, moves are swallowed but
    // draw nothing.
    if (event.type == INPUT_EVENT_MOVE && event.value == 1 && eventButtons == kLeft &&
        GroundPointAt(event.x, event.y, &g))
      human->CommitPathEdit(g.x, g.z);
    return true;
  }
  Vector3 letGo;
  const bool letGoKnown = button && GroundPointAt(event.x, event.y, &letGo);
  FinishPathDrawing(human, cancel, letGoKnown ? &letGo : nullptr);
  // The event that ends the mode is passed on, unlike those used while drawing.
  return false;
}

void GameInput::FinishPathDrawing(Human_Client* human, bool cancel, const Vector3* letGo) {
  if (human && human->pathEditMode == Human_Client::PATHEDIT_DETOUR) {
    PlannedPath& main = human->mainPath;
    PlannedPath& insert = human->insertPath;
    // An insert that never met the path again replaces the rest of it.
    const int32_t start = human->spliceStart;
    const int32_t end = human->spliceEnd > main.Count() ? main.Count() : human->spliceEnd;
    if (!cancel) {
      // The detour's last stretch, on the server too, so both splice the same points.
      const int32_t before = insert.Count();
      insert.CommitControlPoint();
      if (insert.Count() > before) human->Net_SendPath(insert, before, insert.Count() - before, 0, nullptr, true);
    }
    // The length after the splice: 100 points with 40 to 60 replaced by 30 new ones make 110.
    const int32_t length = main.Count() - std::abs(end - start) + insert.Count();
    BitPacker* out = human->Net_BeginReliableEvent(Human_Client::EVENT_PATH_EDIT, kAllClients);
    if (!cancel && length <= kMaxPlanPoints) {
      PlanPath::WritePathEditHeader(out, PlanPath::sPathEdit::MODE_COMMIT, uint32_t(start), uint32_t(end), 0);
      // A detour that never met the path again is its new end.
      const bool newEnd = end >= main.Count();
      main.SetPoints(start, end, insert.Count(), insert.Points());
      if (newEnd) ActAtPathEnd(human, letGo);
    } else {
      // Cancelled or too long: the server is told to drop the points it has collected, and the
      // main path stays as it was.
      PlanPath::WritePathEditHeader(out, PlanPath::sPathEdit::MODE_DROP_PENDING, 0, 0, 0);
    }
    insert.Clear();
  } else if (human && human->pathEditMode == Human_Client::PATHEDIT_EXTEND) {
    // A cancel keeps what was drawn: those points went out while drawing.
    PlannedPath& main = human->mainPath;
    const int32_t before = main.Count();
    main.CommitControlPoint();
    if (main.Count() > before) human->Net_SendPath(main, before, main.Count() - before, 0, nullptr, false);
    if (!cancel) ActAtPathEnd(human, letGo);
  }
  // The man may be gone by now; the mode must end all the same.
  if (human) {
    human->pathEditMode = Human_Client::PATHEDIT_NONE;
    human->spliceStart = human->spliceEnd = 0;
  }
  // Disarms the press. After a cancel the left button may still be held, and the drag would
  // otherwise begin again.
  buttons[1].entityId = 0;
  mode = GAMEINPUT_MODE_NONE;
}

// Expects the finished main path, so it runs after the splice or the last committed point. Without
// a known release point the lock hint is skipped.
void GameInput::ActAtPathEnd(Human_Client* human, const Vector3* letGo) {
  ActOnPersonAtPathEnd(human);
  if (letGo) SayWhyNoLockWorkAtPathEnd(human, *letGo);
}

void GameInput::SayWhyNoLockWorkAtPathEnd(Human_Client* human, const Vector3& letGo) {
  if (!human || human->mainPath.Count() < 2) return;
  const PlannedPath& path = human->mainPath;
  const Vector3 end = path.Point(path.Count() - 1);
  // The other man's hold under the let-go point or the end: the icon where
  // his plan waits at a locked door, or he himself once he waits there.
  const ActionWP_Client* hold = nullptr;
  for (const ActionWP_Client* wp = LinkedList<ActionWP_Client>::ClassList().FirstOwner(); wp && !hold;
       wp = wp->listNode.NextOwner()) {
    const Human_Client* other = wp->GetHuman();
    // Skipped are the man's own waypoints, dead owners and waypoints that do not wait on a lock.
    // The first match ends the search.
    if (!wp->IsLive() || !wp->WaitsOnLock() || !other || other == human || other->health < 1.0f) continue;
    const Vector3 spot =
        (wp->action.flags & sActionWPData::FLAG_STARTED) ? other->GetPosition() : wp->GetPosition();
    const auto flat = [&](const Vector3& p) { return std::hypot(p.x - spot.x, p.z - spot.z); };
    // Distance is measured on the ground plane, and either spot is enough: letting go 0.5 from the
    // hold counts even if the path stopped 2 away.
    if (flat(letGo) <= kDoorHoldReach || flat(end) <= kDoorHoldReach) hold = wp;
  }
  Entity_Client* door = hold ? ActionWP_FindEntity(hold->action.targetId) : nullptr;
  if (!door) return;
  // What his ring at the end will offer: the door, unless it lies beyond his
  // reach there or his plan already acts on it elsewhere.
  Vector3 point, direction;
  const Vector3 placement(end.x, kPreviewHeight, end.z);
  const char* why = nullptr;
  // Asks the same choice a waypoint placed at the end would make. If it yields this door, a hint
  // is due only when he lacks the means; otherwise `why` stays null and nothing is said.
  if (ActionWP_Client::PickTarget(human, placement, point, direction) == door->GetId()) {
    if (!ActionWP_Client::CarriesWhatUndoesLock(human, door)) why = "@hud_door_no_tool";
  } else {
    // The door was not chosen, either because an unfinished waypoint of his already acts on it or
    // because it is too far from the end. The scan tells the two apart; previews and finished or
    // ignored waypoints do not count.
    bool planned = false;
    for (const ActionWP_Client* wp = LinkedList<ActionWP_Client>::ClassList().FirstOwner(); wp && !planned;
         wp = wp->listNode.NextOwner())
      planned = !wp->IsPreview() && wp->GetHuman() == human && wp->action.targetId == door->GetId() &&
                wp->action.type != ACTIONWP_IGNORE && !(wp->action.flags & sActionWPData::FLAG_DONE);
    why = planned ? "@hud_door_planned_already" : "@hud_door_beyond_reach";
  }
  if (why && g_GameGUI) g_GameGUI->ShowPathHint(why, human->identity.name.name);
}

void GameInput::ActOnPersonAtPathEnd(Human_Client* human) {
  if (!human) return;
  const float zoom = g_GameRenderer ? g_GameRenderer->zoomFactor : 0.0f;
  // The search radius follows the zoom through the drawn selection ring's line, so it matches what
  // the player sees.
  Human_Client* person = PlannedPath_PersonAtEnd(human->mainPath, human, SelectionRing_LineRadius(zoom));
  if (!person) return;
  if (person->GetHumanType() == HUMAN_HOSTAGE && person->controlled) {
    // Nothing to secure: the line says so, and whom he follows.
    char follows[256], line[512];
    const bool known = GameGUI::SecuredLine(person, "@hud_path_secured", "@hud_path_secured_waits", follows,
                                            sizeof(follows));
    if (!known) return;
    std::snprintf(line, sizeof(line), "%s %s.", person->identity.name.name, follows);
    if (g_GameGUI) g_GameGUI->ShowPathHint(line);
    return;
  }
  // Already acted on by this man's plan (the drawing met him on its way).
  for (const ActionWP_Client* wp = LinkedList<ActionWP_Client>::ClassList().FirstOwner(); wp;
       wp = wp->listNode.NextOwner())
    if (!wp->IsPreview() && wp->GetHuman() == human && wp->action.targetId == person->GetId() &&
        wp->action.type != ACTIONWP_IGNORE && !(wp->action.flags & sActionWPData::FLAG_DONE))
      return;
  sActionWPData record;
  // Sends no path points, just the one action record, and only if an action exists for this
  // person.
  if (PlannedPath_EndAction(human->mainPath, human, person, record))
    human->Net_SendPath(human->mainPath, 0, 0, 1, &record, false);
}

// ---------------------------------------------------------------------------
// Mode 2: look-drag of a waypoint

void GameInput::OnRightDrag(sMouseButton& button, const Vector3& ground) {
  if (mode != GAMEINPUT_MODE_NONE) return;
  if ((ground - button.ground).Length() < kLookDragStart) return;
  ActionWP_Client* wp = GrabbedWaypoint(Get(button.entityId));
  if (!wp) return;
  const int32_t kind = LookKind();
  Human_Client* owner = wp->GetHuman();
  if (!EditableBy(owner)) return;
  // A placed waypoint keeps its action if it targets a Dave, uses an item or is a jump, since a
  // look would overwrite that. A preview is exempt from this test.
  if (!wp->IsPreview()) {
    const Entity_Client* target = ActionWP_FindEntity(wp->action.targetId);
    if ((target && target->IsOfType(Dave_Client::s_EntityType)) || wp->action.itemSlot != 0 ||
        IsJump(wp->action.type))
      return;
  }
  if (!LeftPressOffset(wp, button.offset, ground, kLookDragMargin)) return;
  // A look is aimed at a point, so the old target is dropped before the new action is set.
  wp->action.targetId = 0;
  wp->SetAction(kind, 0);
  wp->SetLookPoint(ground.x, ground.z);
  // A preview is not part of the plan yet, so it is sent as a new action right away. A placed
  // waypoint is sent when DragWaypoint sees the button released.
  if (wp->IsPreview()) {
    wp->Net_SendAddAction();
    SetSelectedHuman(owner);
  }
  mode = GAMEINPUT_MODE_WAYPOINT_DRAG;
  DragWaypoint();
}

bool GameInput::DragWaypoint() {
  if (mode != GAMEINPUT_MODE_WAYPOINT_DRAG) return false;
  Entity_Client* selected = Get(selectedId);
  auto* human = dynamic_cast<Human_Client*>(selected);
  ActionWP_Client* wp = ActionWP_Client::Cast(selected);
  // With a man selected instead of a waypoint there is nothing to turn, but the mode still lasts
  // until the button is up.
  if ((g_InputState.buttonsHeld & kRight) && (human || wp)) {
    Vector3 origin, direction, ground;
    if (wp && CursorGround(&origin, &direction, &ground)) {
      wp->action.flags |= kDraggedFlag;
      const int32_t kind = LookKind();
      // The keys are read again each frame, so pressing Ctrl or Shift during the drag changes the
      // kind of look.
      if (kind != wp->action.type) wp->SetAction(kind, 0);
      wp->SetLookPoint(ground.x, ground.z);
    }
    return true;
  }
  if (wp) {
    // Cleared before Write below, which would otherwise send the flag along.
    wp->action.flags &= ~kDraggedFlag;
    if (!wp->IsPreview()) {
      BitPacker* out = wp->Net_BeginReliableEvent(ActionWP_Client::EVENT_SET_ACTION, kAllClients);
      wp->action.Write(out);
    }
  }
  SetSelectedHuman(GetControlledHuman(selected));
  mode = GAMEINPUT_MODE_NONE;
  buttons[2].entityId = 0;
  // The release belongs to the drag: no ring menu opens on it.
  return true;
}

// ---------------------------------------------------------------------------
// Mode 3: the throw target

bool GameInput::DragThrowTarget() {
  if (mode != GAMEINPUT_MODE_THROW_TARGET_DRAG) return false;
  Entity_Client* selected = Get(selectedId);
  Entity_Client* target =
      selected && selected->IsOfType(GrenadeTarget_Client::s_EntityType) ? selected : nullptr;
  // The throw target's first target entry is the id of the waypoint it belongs to.
  ActionWP_Client* wp = target && target->targets.Count() > 0 ? ActionWP_Client::FromId(int32_t(target->targets[0]))
                                                               : nullptr;
  const sInputState& in = g_InputState;
  const bool leftUp = (in.buttonsReleased & kLeft) != 0, rightDown = (in.buttonsPressed & kRight) != 0;
  // Letting go places the target, a right press cancels it, and a vanished target merely ends the
  // mode.
  if (leftUp || !target || rightDown) {
    SetSelectedHuman(GetControlledHuman(target));
    mode = GAMEINPUT_MODE_NONE;
    buttons[1].entityId = 0;
    if (wp && rightDown) {
      // Back to what the waypoint's target offers by default, or no waypoint at all.
      int32_t type = ACTIONWP_IGNORE, slot = 0;
      Vector3 aim, direction;
      // Fills in type and slot; the aim and direction it also returns are not used. If the type is
      // still ACTIONWP_IGNORE the waypoint has nothing left to do and its removal is requested.
      ActionWP_Client::ChooseDefaultAction(wp->GetHuman(), ActionWP_FindEntity(wp->action.targetId),
                                           wp->action.position, type, slot, aim, direction);
      if (type == ACTIONWP_IGNORE)
        wp->Net_RequestRemove();
      else
        wp->SetAction(type, slot);
    } else if (wp && leftUp && target) {
      // The target moves to where the grenade would land before the arc is computed again, so the
      // arc is based on the new position.
      target->SetTransform(target->GetScale(), wp->landingPoint, target->GetRotation());
      target->Update(0);
      // The server aims at the landing point the player was shown.
      wp->UpdateThrowArc();
    }
    return true;
  }
  Vector3 o, d, g;
  if (!CursorGround(&o, &d, &g)) return true;
  const Vector3& at = target->GetPosition();
  // The cursor has not moved over the ground, so the sweep and the arc need no new calculation.
  if (std::fabs(g.x - at.x) <= kFloatEpsilon && std::fabs(g.z - at.z) <= kFloatEpsilon) return true;
  float height = 0.0f;
  CollisionWorld* world = g_GameClient ? g_GameClient->collisionWorld : nullptr;
  Human_Client* thrower = wp ? wp->GetHuman() : nullptr;
  // The ray must point down: both divisions below need a negative d.y.
  if (world && d.y < 0.0f) {
    CollisionWorld::sSweep sweep;
    sweep.type = CollisionWorld::SHAPE_SPHERE;
    sweep.size[0] = kThrowSweepRadius;
    // Starts the sweep where the cursor's ray passes height 1.7 and runs it down to the ground.
    // From a camera at height 10 with d.y -0.5 the start is 16.6 along the ray and the sweep 3.4
    // long.
    sweep.position = o + d * ((kThrowSweepHeight - o.y) / d.y);
    sweep.direction = d;
    sweep.distance = -kThrowSweepHeight / d.y;
    sweep.flagsMask = 2;
    sweep.filter = &Collision_ProjectileFilter;
    sweep.userData = thrower;
    CollisionWorld::sSweepHit hit;
    Vector3 from = g;
    // Steps back along the ray from the contact, so the ray cast straight down does not begin on
    // the surface that was hit.
    if (world->Sweep(sweep, hit) && hit.entity) from = hit.position - d * kThrowSweepRadius;
    CollisionWorld::sRay down;
    down.origin = from;
    down.direction = Vector3(0.0f, -1.0f, 0.0f);
    down.maxDistance = from.y > 0.0f ? from.y : 0.0f;
    down.flagsMask = 2;
    down.filter = &Collision_ProjectileFilter;
    down.userData = thrower;
    CollisionWorld::sHit ground;
    ground.Reset();
    // The height of whatever lies below the contact. Without a hit the start is on the ground, the
    // ray has no length and the height stays 0.
    if (down.maxDistance > 0.0f && world->Raycast(down, ground) && ground.entity) height = ground.position.y;
  }
  height += kThrowTargetLift;
  // A surface at 0.8 puts the target at 0.91; one at 1.85 would give 1.96 and is held at 1.9.
  if (height > kThrowTargetTop) height = kThrowTargetTop;
  target->SetTransform(target->GetScale(), Vector3(g.x, height, g.z), Matrix3());
  if (wp) wp->UpdateThrowArc();
  return true;
}

// ---------------------------------------------------------------------------
// Mode 4: the sniper's aim

bool GameInput::UpdateSniperAim() {
  if (mode != GAMEINPUT_MODE_SNIPER_AIM) return false;
  SniperPosition_Client* sniper = LinkedList<SniperPosition_Client>::ClassList().FirstOwner();
  // If the sniper disappears the mode ends here and false lets the frame go on as usual.
  if (!sniper) {
    mode = GAMEINPUT_MODE_NONE;
    return false;
  }
  selectedId = sniper->GetId();
  SniperPosition_Client& aim = *sniper;
  sniper->held = true;
  // Moved up to the present on every frame of the hold, so the aiming time counts from the
  // release.
  sniper->aimStart = g_GameClient ? g_GameClient->gameTime : 0;
  sniper->ComputeEyePoint();
  Vector3 o, d, g;
  // The aim point sits at a fixed height above the ground point. When the ray misses the ground
  // the last aim point stays in use.
  if (CursorGround(&o, &d, &g)) aim.aimPoint = Vector3(g.x, kSniperAimHeight, g.z);
  // Updates the shown target and sight state and returns the man under the line, or null. A man
  // found counts as in sight; for a bare point the line must be clear.
  auto pick = [&]() {
    auto* human = dynamic_cast<Human_Client*>(Get(sniper->PickHumanUnderRay(aim.eyePoint, aim.aimPoint)));
    if (human) {
      aim.lastTargetPosition = human->GetPosition();
      aim.inSight = 1;
    } else {
      aim.lastTargetPosition = Vector3(aim.aimPoint.x, 0.0f, aim.aimPoint.z);
      aim.inSight = LineClear(aim.eyePoint, aim.aimPoint) ? 1 : 0;
    }
    return human;
  };
  pick();
  // While the button is held just the display follows the cursor; orders go out on release.
  if (!(g_InputState.buttonsReleased & kLeft)) return true;
  sniper->held = false;
  if (Human_Client* human = pick()) {
    sniper->Net_BeginReliableEvent(ENTITYEVENT_SNIPER_TARGET, kAllClients)->WriteBits(int32_t(human->GetId()), 32);
  } else if (LineClear(aim.eyePoint, aim.aimPoint)) {
    BitPacker* out = sniper->Net_BeginReliableEvent(ENTITYEVENT_SNIPER_AIM_POINT, kAllClients);
    out->WriteFloatRaw(aim.aimPoint.x);
    out->WriteFloatRaw(0.0f);
    out->WriteFloatRaw(aim.aimPoint.z);
    aim.overwatchPoint = Vector3(aim.aimPoint.x, 0.0f, aim.aimPoint.z);
    aim.overwatch = 1;
  } else {
    // The line is blocked, so no order is sent and the mark returns to the previous overwatch
    // point.
    aim.lastTargetPosition = aim.overwatchPoint;
  }
  selectedId = 0;
  g_SelectedHuman = nullptr;
  mode = GAMEINPUT_MODE_NONE;
  buttons[1].entityId = 0;
  return true;
}

// ---------------------------------------------------------------------------
// Mode 5: co-op drawing

void GameInput::StartDrawing() {
  Vector3 g;
  // Without a ground point there is nowhere to start the stroke, and the mode stays as it was.
  if (!GroundPointAt(g_InputState.mouseX, g_InputState.mouseY, &g)) return;
  mode = GAMEINPUT_MODE_COOP_DRAWING;
  stroke.Reset(g.x, g.z);
  selectedId = 0;
  g_SelectedHuman = nullptr;
  SoundManager::sPlayParams params;
  // Varies the pitch between strokes; a random value of 0.5 gives about 1.0.
  params.pitch = 0.7f + 0.59999996f * Random_Float();
  // The sound's height is a quarter of the camera's, so from height 20 it plays at 5.
  const Vector3 at(g.x, g_GameClient->mainCamera.position.y * kPencilHeightShare, g.z);
  SoundManager::Play(sHashedString("gui_pencil_write", false), 0, 0, params, &at);
}

bool GameInput::OnDrawingEvent(const sInputEvent& event) {
  if (mode != GAMEINPUT_MODE_COOP_DRAWING) return false;
  // Events not tagged with the right button are swallowed, so they trigger nothing else during the
  // stroke.
  if (event.value != 2) return true;
  if (event.type == INPUT_EVENT_BUTTON && (event.state & 0xFF) == 0) {
    if (g_GameClient) {
      if (stroke.Count() > 0) g_GameClient->PushLineHistory(stroke.ribbon, stroke.GetDrawCount());
      // An empty chunk with the end mark closes the stroke for the others; it is sent even if the
      // stroke has no points.
      Drawing_WriteChunk(g_GameClient->Net_QueueMessage(true, GameClient::CCMD_RELAY_B, kAllClients, nullptr, 0),
                         true, 0, nullptr, 0);
    }
    stroke.Clear();
    mode = GAMEINPUT_MODE_NONE;
    return false;
  }
  Vector3 g;
  // eventButtons is kept up to date by OnPathDrawEvent, so that method must see each event before
  // this one does.
  if (eventButtons != kRight || !GroundPointAt(event.x, event.y, &g)) return true;
  int32_t first = 0, count = 0;
  // Reports which points were added; a short move may add none, and then nothing is sent.
  stroke.DragTo(g.x, g.z, &first, &count);
  if (count > 0) SendStrokePoints(first, count);
  return true;
}

void GameInput::SendStrokePoints(int32_t first, int32_t count) {
  GameClient* client = g_GameClient;
  if (!client) return;
  int32_t sent = 0;
  while (sent < count) {
    BitPacker* out = client->Net_QueueMessage(true, GameClient::CCMD_RELAY_B, kAllClients, nullptr, 0);
    // A byte that is partly filled counts as used. With 10 bytes used and an open byte, 494
    // remain.
    const int32_t room = kDrawingMessageBytes - out->BytesUsed() - (out->bitPos != 0 ? 1 : 0);
    // A point takes 8 bytes, so 494 bytes hold 61 points and the rest go into further messages.
    int32_t k = int32_t(std::floor(float(room) * 0.125f));
    // Without room for a single point the loop would not advance, so sending stops.
    if (k <= 0) return;
    if (k > count - sent) k = count - sent;
    // Each chunk names the index of its first point, so its place in the stroke is known without
    // the chunks before it.
    Drawing_WriteChunk(out, false, uint32_t(first + sent), stroke.path.points.Data() + first + sent, k);
    sent += k;
  }
}
