// GameInput's picking: the entity and planned-path point under the cursor,
// the hover preview of the next waypoint, and the press and release handlers
// that select troopers and open the waypoint ring menu.
#include <cmath>

#include "client/clientsound.h"
#include "client/entities/actionwp_client.h"
#include "client/entities/dave_client.h"
#include "client/entities/grenadetarget_client.h"
#include "client/entities/human_client.h"
#include "client/entities/sniperposition_client.h"
#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/gui/screens/gamegui.h"
#include "client/scene/gamerenderer.h"
#include "common/collisionworld/collisionworld.h"
#include "common/human_snapshot/humancommand.h"

namespace {
constexpr int32_t kNoPriority = 999;
constexpr int32_t kMaxHits = 32;
constexpr int32_t kMaxPathCandidates = 64;
constexpr float kSweepRadius = 0.15f;
constexpr float kSweepStartHeight = 2.2f;
constexpr float kSweepLength = 9999.0f;
constexpr float kLevelRay = 1e-5f;
constexpr float kPreviewHeight = 0.11f;
constexpr int32_t kPathEndSlack = 10;  // an object under the last points of a path yields to it

float ZoomFactor() {
  return g_GameClient ? GameRenderer::ZoomFactorForHeight(g_GameClient->mainCamera.position.y) : 0.0f;
}
float SelectedPathRadius() { return ZoomFactor() * 0.384f + 0.32f; }
float PathRadius() { return ZoomFactor() * 0.36f + 0.3f; }

uint32_t LocalBit() { return g_GameClient ? 1u << (g_GameClient->connection.ownPlayerIndex & 3) : 0u; }

bool Deploying() { return g_GameClient && g_GameClient->IsPlayerDeploying(LocalBit()); }

int32_t TypePriority(const Entity_Client* e) {
  if (e->IsOfType(GrenadeTarget_Client::s_EntityType)) return 1;
  if (e->IsOfType(ActionWP_Client::s_EntityType)) return 2;
  if (dynamic_cast<const Human_Client*>(e)) return 3;
  if (e->IsOfType(Dave_Client::s_EntityType)) return 4;
  return kNoPriority;
}

// The ground point in the entity's own frame.
Vector3 ToLocal(const Entity_Client* e, const Vector3& g) { return e->GetRotation().TransposeMultiply(g - e->GetPosition()); }

// One of the troopers the player commands, as the hover preview takes them.
bool IsOwnTrooper(const Entity_Client* e) {
  const auto* h = dynamic_cast<const Human_Client*>(e);
  return h && h->GetHumanType() == HUMAN_GOODGUY && h->controlled && (h->controllerMask & LocalBit());
}

// The ground point lies nearer the path's last point than the man (x and z):
// a press there draws the path on.
bool NearerPathEnd(const PlannedPath& path, const Vector3& g, const Entity_Client* man) {
  if (path.Count() == 0) return false;
  const Vector3& end = path.Point(path.Count() - 1);
  const Vector3& at = man->GetPosition();
  const float toEnd = (end.x - g.x) * (end.x - g.x) + (end.z - g.z) * (end.z - g.z);
  return toEnd < (at.x - g.x) * (at.x - g.x) + (at.z - g.z) * (at.z - g.z);
}

bool IsJumpAction(int32_t type) { return type == ACTIONWP_JUMP_OVER_OBSTACLE || type == ACTIONWP_JUMP_THROUGH_WINDOW; }

bool Begun(const ActionWP_Client* wp) {
  return wp->IsLive() && (wp->action.flags & sActionWPData::FLAG_STARTED);
}
// An order to open or kick a locked door: the man can only wait there.
bool WaitsAtLock(const ActionWP_Client* wp) { return wp->IsLive() && wp->WaitsOnLock(); }

// He stands at an action he has begun (at work on a door, or waiting at its lock).
bool AtWork(const Human_Client* h) {
  for (const ActionWP_Client* wp = LinkedList<ActionWP_Client>::ClassList().FirstOwner(); wp;
       wp = wp->listNode.NextOwner())
    if (wp->action.ownerId == h->GetId() && Begun(wp)) return true;
  return false;
}

// The man who stands at an action he has begun: the entity is he or that
// action's waypoint. Null for anything else, and for a charge's detonation
// mark, whose click fires it.
const Human_Client* AtBegunAction(Entity_Client* e) {
  if (const ActionWP_Client* wp = ActionWP_Client::Cast(e))
    return Begun(wp) && wp->action.type != ACTIONWP_WAITING_FOR_DETONATION ? wp->GetHuman() : nullptr;
  const auto* h = dynamic_cast<const Human_Client*>(e);
  return h && AtWork(h) ? h : nullptr;
}

// The man whose hold on a door the entity stands for: his waypoint that
// waits at a locked door (planned or begun), or he or his waypoint while he
// is at an action he has begun. Null for anything else.
const Human_Client* HolderOf(Entity_Client* e) {
  if (const ActionWP_Client* wp = ActionWP_Client::Cast(e))
    if (WaitsAtLock(wp)) return wp->GetHuman();
  return AtBegunAction(e);
}

// The man's own path at the point lies under what he holds: under him while
// he is at his begun action, or within a body's width of the spot where his
// plan waits at a locked door (his icon, over which another man's end may lie).
bool PathUnderHold(const Human_Client* man, int32_t index, const Vector3& point) {
  if (!man) return false;
  if (man->IsNearPathIndex(index) && AtWork(man)) return true;
  for (const ActionWP_Client* wp = LinkedList<ActionWP_Client>::ClassList().FirstOwner(); wp;
       wp = wp->listNode.NextOwner()) {
    if (wp->action.ownerId != man->GetId() || !WaitsAtLock(wp) || Begun(wp)) continue;
    if (std::hypot(point.x - wp->GetPosition().x, point.z - wp->GetPosition().z) <= GameInput::kDoorHoldReach)
      return true;
  }
  return false;
}

// The path end of one of the player's troopers that holds no door: the end
// he has still to walk to (not where his plan waits at a locked door), or
// the spot he stands on once there (or without a path), at no begun action.
struct sFreeEnd {
  Human_Client* man = nullptr;
  Vector3 point;
  int32_t pathIndex = 0;
};

// The free end under the ground point: the selected man's first, else the nearest.
sFreeEnd FreeEndUnder(const Vector3& g, float radius) {
  sFreeEnd best;
  float bestD = radius;
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner()) {
    if (!IsOwnTrooper(h) || !(h->health > 0.0f)) continue;
    const int32_t count = h->mainPath.Count();
    const bool ahead = count >= 2 && !h->IsNearPathIndex(count - 1);
    if (!ahead && AtWork(h)) continue;
    const Vector3 end = ahead ? h->mainPath.Point(count - 1) : h->GetPosition();
    if (ahead && PathUnderHold(h, count - 1, end)) continue;
    const float d = std::hypot(end.x - g.x, end.z - g.z);
    if (d > radius) continue;
    if (best.man && (best.man == g_SelectedHuman || (h != g_SelectedHuman && d > bestD))) continue;
    best.man = h, best.point = end, best.pathIndex = ahead ? count - 1 : h->reachedIndex, bestD = d;
  }
  return best;
}

// The nearest point of the path within the radius of the ground point.
bool GameInput_ClosestPathPoint(const PlannedPath& path, const Vector3& g, float radius, Vector3* point,
                                int32_t* index) {
  return path.FindClosestPoint(radius, g, point, index);
}
}  // namespace

Human_Client* GameInput::PickPlannedPath(const Vector3& g, Vector3* point, int32_t* pathIndex) {
  *point = Vector3();
  *pathIndex = 0;
  Human_Client* candidates[kMaxPathCandidates];
  int32_t n = 0;
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h && n < kMaxPathCandidates;
       h = h->listNode.NextOwner())
    if (h->IsTrooper()) candidates[n++] = h;
  for (int32_t i = 1; i < n; ++i)
    if (candidates[i] == g_SelectedHuman) std::swap(candidates[0], candidates[i]);
  const float radius = PathRadius();
  Human_Client* best = nullptr;
  float bestDistance = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    Human_Client* h = candidates[i];
    if (!(h->health > 0.0f)) continue;
    Vector3 p;
    int32_t index = 0;
    if (!GameInput_ClosestPathPoint(h->mainPath, g, radius, &p, &index)) continue;
    const float d = (p - g).Length();
    if (h == g_SelectedHuman || !best || d <= bestDistance) {
      best = h, bestDistance = d, *point = p, *pathIndex = index;
      if (h == g_SelectedHuman) break;
    }
  }
  return best;
}

GameInput::sPick GameInput::PickUnderCursor(const Vector3& o, const Vector3& d) {
  sPick pick;
  Vector3 g;
  GameClient* client = g_GameClient;
  if (!client || !RayGroundPoint(o, d, &g)) return pick;
  pick.point = g;
  Entity_Client* best = nullptr;
  int32_t bestPriority = kNoPriority;
  float bestDistance = 1e10f;
  bool fromSelectedPath = false, selectedHit = false;

  // Another trooper's path may end where a man holds a door: where he
  // stands at his begun action, or on the icon where his plan waits at a
  // locked door (a second man sent to a door the first waits at, or is to
  // wait at). The end drawn over it is that path's, so neither he, nor that
  // action, nor his own path under it takes the press.
  const sFreeEnd freeEnd = FreeEndUnder(g, PathRadius());
  const auto givesWay = [&](const Human_Client* holder, int32_t pathIndex, const Vector3& at) {
    return freeEnd.man && holder && holder != freeEnd.man &&
           (pathIndex < 0 || PathUnderHold(holder, pathIndex, at));
  };

  // The selected trooper's own path first.
  auto* selected = dynamic_cast<Human_Client*>(static_cast<Entity_Client*>(client->GetEntity(selectedId)));
  if (selected && selected->health > 0.0f) {
    Vector3 p;
    int32_t index = 0;
    if (GameInput_ClosestPathPoint(selected->mainPath, g, SelectedPathRadius(), &p, &index) &&
        !givesWay(selected, index, p)) {
      best = selected, pick.point = p, pick.pathIndex = index, pick.offset = g - p;
      bestPriority = 2, bestDistance = 0.0f, fromSelectedPath = true;
    }
  }

  // What the swept sphere touches, nearest first.
  if (client->collisionWorld) {
    CollisionWorld::sSweep sweep;
    sweep.type = CollisionWorld::SHAPE_SPHERE;
    sweep.size[0] = kSweepRadius;
    sweep.position = std::fabs(d.y) < kLevelRay ? o : o + d * ((kSweepStartHeight - o.y) / d.y);
    sweep.direction = d;
    sweep.distance = kSweepLength;
    sweep.flagsMask = 1;
    CollisionWorld::sSweepHit hits[kMaxHits];
    const int32_t n = client->collisionWorld->SweepMultipleHits(sweep, hits, kMaxHits);
    for (int32_t i = 0; i < n; ++i) {
      auto* e = static_cast<Entity_Client*>(hits[i].entity);
      if (!e || int32_t(e->health) < 1) continue;
      if (e->IsActive() && !g_FogOfWarReveal) continue;
      if (givesWay(HolderOf(e), -1, g)) continue;
      int32_t p = TypePriority(e);
      if (ActionWP_Client* wp = ActionWP_Client::Cast(e)) {
        if (wp->action.type == ACTIONWP_IGNORE) continue;
        if (g_SelectedHuman && wp->GetHuman() == g_SelectedHuman) --p;
        if (wp->action.type == ACTIONWP_WAITING_FOR_DETONATION) --p;
      }
      if (e->IsOfType(Dave_Client::s_EntityType) && static_cast<Dave_Client*>(e)->IsOpen()) continue;
      if (e == selected && fromSelectedPath) pick.pathIndex = 0, selectedHit = true;
      // Another of the player's troopers standing on the selected man's path
      // is himself, unless the press is nearer the path's end than him: a
      // press on him, and the drag after it, are his.
      const bool bodyOverPath = fromSelectedPath && !selectedHit && best == selected && e != selected &&
                                IsOwnTrooper(e) && !NearerPathEnd(selected->mainPath, g, e);
      if (p > bestPriority && !bodyOverPath) continue;
      if (p == kNoPriority && !(e->entityTemplate && e->entityTemplate->tooltip && e->entityTemplate->tooltip[0]))
        continue;
      if (p == bestPriority && hits[i].distance > bestDistance) continue;
      best = e, bestPriority = p, bestDistance = hits[i].distance;
      pick.offset = ToLocal(e, g);
      if (bodyOverPath) pick.pathIndex = 0, fromSelectedPath = false;
    }
  }

  auto* human = dynamic_cast<Human_Client*>(best);
  if (!best) {
    // Nothing touched: a trooper's path under the cursor.
    best = human = PickPlannedPath(g, &pick.point, &pick.pathIndex);
    pick.offset = g - pick.point;
    if (!best) pick.pathIndex = 0;
  } else if (human && pick.pathIndex == 0) {
    // A trooper itself; the end of its own path near it wins.
    pick.point = human->GetPosition();
    pick.pathIndex = human->reachedIndex;
    Vector3 p;
    int32_t index = 0;
    if (human->health > 0.0f && GameInput_ClosestPathPoint(human->mainPath, g, PathRadius(), &p, &index) &&
        index >= human->mainPath.Count() - 1)
      pick.point = p, pick.pathIndex = index, pick.offset = g - p;
  } else if (!human) {
    // An object: the end of a trooper's path over it wins.
    pick.point = best->GetPosition();
    if (!ActionWP_Client::Cast(best)) {
      Vector3 p;
      int32_t index = 0;
      Human_Client* trooper = PickPlannedPath(g, &p, &index);
      if (trooper && index >= trooper->mainPath.Count() - kPathEndSlack) {
        best = human = trooper;
        pick.point = p, pick.pathIndex = index, pick.offset = g - p;
      }
    }
  }

  // A path found under what a man holds is his own beneath it: the free end wins.
  if (human && givesWay(human, pick.pathIndex, pick.point)) {
    best = human = freeEnd.man;
    pick.point = freeEnd.point, pick.pathIndex = freeEnd.pathIndex, pick.offset = g - freeEnd.point;
  }

  // Final checks.
  if (human) {
    const bool jumping = human->command == HCMD_JUMP_OBSTACLE || human->command == HCMD_JUMP_WINDOW;
    const bool nearBody = human->IsNearPathIndex(pick.pathIndex);
    if (jumping && nearBody) {
      sPick none;
      none.jumping = human;
      return none;
    }
    if (Deploying() && human->controllerMask == kAllClients) return sPick();
    if (nearBody) {
      pick.point = human->GetPosition();
      pick.pathIndex = human->reachedIndex;
      pick.offset = ToLocal(human, g);
    }
  } else if (ActionWP_Client* wp = ActionWP_Client::Cast(best)) {
    if (Deploying() || (IsJumpAction(wp->action.type) && (wp->action.flags & sActionWPData::FLAG_STARTED)))
      return sPick();
  }
  pick.entity = best;
  return pick;
}

bool GameInput::UpdateHover(Entity_Client* entity, const Vector3& point, int32_t pathIndex) {
  ActionWP_Client* preview = g_PreviewWaypoint;
  if (!preview) return false;
  preview->listNode.Unlink();
  if ((g_GameGUI && g_GameGUI->waypointMenu && !g_GameGUI->waypointMenu->hidden) ||
      mode == GAMEINPUT_MODE_WAYPOINT_DRAG)
    return false;
  Entity_Client* chosen = entity;
  if (mode == GAMEINPUT_MODE_PATH_DRAWING && g_GameClient)
    chosen = static_cast<Entity_Client*>(g_GameClient->GetEntity(selectedId));
  auto* human = dynamic_cast<Human_Client*>(chosen);
  if (!human) return false;
  const eHumanType type = human->GetHumanType();
  if ((type != HUMAN_GOODGUY && type != HUMAN_HOSTAGE) || !human->controlled || !(human->controllerMask & LocalBit()))
    return false;
  Vector3 at = point;
  int32_t index = pathIndex;
  if (mode == GAMEINPUT_MODE_PATH_DRAWING) {
    at = human->GetPlanEndPoint();
    index = human->mainPath.Count() - 1;
  }
  const Vector3 placement(at.x, kPreviewHeight, at.z);
  preview->MoveToListEnd();
  preview->SetTransform(preview->GetScale(), placement, Matrix3());
  sActionWPData& a = preview->action;
  a = sActionWPData();
  a.type = ACTIONWP_IGNORE;
  a.targetId = 0;
  a.point1 = Vector3(1.0f, 0.0f, 0.0f);
  a.point2 = Vector3();
  a.ownerId = human->GetId();
  a.position = placement;
  a.pathIndex = index;
  Vector3 aim, direction;
  const uint32_t target = ActionWP_Client::PickTarget(human, placement, aim, direction);
  if (Entity_Client* e = ActionWP_FindEntity(target)) {
    a.targetId = target;
    int32_t chosenType = ACTIONWP_IGNORE, slot = 0;
    ActionWP_Client::ChooseDefaultAction(human, e, placement, chosenType, slot, aim, direction);
    a.type = chosenType, a.itemSlot = slot, a.point1 = aim, a.point2 = direction;
    // A hostage the squad holds keeps the target: the ring on him offers his
    // orders and says whom he follows, though nothing is done by default.
    const auto* person = dynamic_cast<const Human_Client*>(e);
    const bool heldHostage = person && person->GetHumanType() == HUMAN_HOSTAGE && person->controlled;
    if (chosenType == ACTIONWP_IGNORE && !heldHostage) a.targetId = 0;
  }
  return true;
}

void GameInput::OnLeftPress(sMouseButton& button) {
  GameClient* client = g_GameClient;
  auto* pressed = static_cast<Entity_Client*>(client->GetEntity(button.entityId));
  if (ActionWP_Client* wp = ActionWP_Client::Cast(pressed)) wp->OnDetonateClick();
  const uint32_t before = selectedId;
  const Human_Client* beforeHuman = g_SelectedHuman;
  SetSelectedHuman(pressed);
  if (selectedId != before || g_SelectedHuman != beforeHuman) Client_PlaySound("gui_click");
  if (pressed && pressed->IsOfType(GrenadeTarget_Client::s_EntityType)) mode = GAMEINPUT_MODE_THROW_TARGET_DRAG;
  SniperPosition_Client* sniper = LinkedList<SniperPosition_Client>::ClassList().FirstOwner();
  if (!sniper) return;
  const SniperPosition_Client& aim = *sniper;
  auto* target = dynamic_cast<Human_Client*>(pressed);
  if (pressed && aim.targetId == pressed->GetId() && target && target->GetHumanType() == HUMAN_BADGUY) {
    mode = GAMEINPUT_MODE_SNIPER_AIM;
    UpdateSniperAim();
    return;
  }
  if (mode != GAMEINPUT_MODE_NONE) return;
  auto within = [&](const Vector3& p) {
    return std::fabs(button.ground.x - p.x) <= 0.5f && std::fabs(button.ground.z - p.z) <= 0.5f;
  };
  if ((aim.overwatch && within(aim.overwatchPoint)) || (aim.targetId == 0 && within(aim.lastTargetPosition))) {
    mode = GAMEINPUT_MODE_SNIPER_AIM;
    UpdateSniperAim();
  }
}

void GameInput::OnLeftRelease(sMouseButton&, const Vector3&) {}

void GameInput::OnRightPress(sMouseButton& button) {
  auto* pressed = static_cast<Entity_Client*>(g_GameClient->GetEntity(button.entityId));
  if (pressed) {
    Client_PlaySound("gui_click");
    SetSelectedHuman(pressed);
  } else {
    SetSelectedHuman(nullptr);
    StartDrawing();
  }
}

void GameInput::OnRightRelease(sMouseButton& button, const Vector3&) {
  auto* released = static_cast<Entity_Client*>(g_GameClient->GetEntity(button.entityId));
  ActionWP_Client* wp = ActionWP_Client::Cast(released);
  if (!wp) {
    auto* human = dynamic_cast<Human_Client*>(released);
    if (human && g_PreviewWaypoint && g_PreviewWaypoint->GetHuman() == human) wp = g_PreviewWaypoint;
  }
  if (!wp || !wp->IsOwnedLocally()) return;
  if (wp->IsPreview()) wp->action.type = ACTIONWP_IGNORE;
  if (g_GameGUI) g_GameGUI->OpenWaypointMenu(wp);
}
