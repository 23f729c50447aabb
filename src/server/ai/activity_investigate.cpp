// INVESTIGATE: walk over, look, or lie in ambush, and keep listening.
#include "server/ai/activity_investigate.h"

#include <cmath>
#include <cstdio>

#include "common/entity_common/entity_common.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/cellgrid.h"
#include "core/globals.h"
#include "core/random.h"
#include "common/pathfinder/pathfinder.h"
#include "server/ai/activity_idle.h"
#include "server/ai/ai_brain.h"
#include "server/ai/coverpoints.h"
#include "server/entities/dave_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace AI {

namespace {
// A chance roll stands for 3.5 s, so a burst of events in that time shares one decision instead of
// each getting a new try.
constexpr int32_t kRollReuseMs = 3500;
constexpr int32_t kLeftCellHoldMs = 60000;
constexpr float kDoorNearSq = 1.0f;
// Limits the walk, not the straight line: with a maximum distance of 20 m, a path longer than 30 m
// is refused.
constexpr float kMaxPathFactor = 1.5f;
constexpr float kMovedAxis = 0.3f;
constexpr float kSuppressNearAxis = 2.0f;
constexpr float kSuppressMinSq = 2.5f;
constexpr float kStopRunningPath = 6.0f;
constexpr float kPi = 3.14159265358979f;
constexpr uint32_t kBlocksVision = 0x8;

Vector2 Ground(const Vector3& v) { return Vector2(v.x, v.z); }
int32_t Draw(int32_t n) { return Random_IntInRange(0, n - 1); }

const char* EventName(int32_t type) { return type >= 0 && type < EVENT_COUNT ? g_EventNames[type] : "?"; }

// Null without a server or while the grid has no width, so callers must test the result and do
// without path or line checks.
Pathfinder* Navigation() {
  GameServer* server = Server_Current();
  Pathfinder* grid = server ? server->pathfinder : nullptr;
  return grid && grid->GetWidth() > 0 ? grid : nullptr;
}

CellGrid* Grid() {
  GameServer* server = Server_Current();
  return server ? &server->cellGrid : nullptr;
}

// The offset of a ground point from the door's closed plane, along its facing.
float SideOfDoor(const Dave_Server* door, const Vector2& p) {
  // Ground points keep world z in their y member, so p.y pairs with at.z. Only the sign matters to
  // TryGoing: two points with the same sign lie on the same side of the closed door.
  const Vector3 z = door->GetClosedLocalZ();
  const Vector3 at = door->closedPose.GetTranslation();
  return (p.x - at.x) * z.x + (p.y - at.z) * z.z;
}

Vector2 DoorCentre(const Dave_Server* door) {
  const float* b = door->closedGroundBounds;
  return Vector2((b[0] + b[2]) * 0.5f, (b[1] + b[3]) * 0.5f);
}

// The first door of the list whose centre lies within 1 m of the point.
Dave_Server* DoorNear(const Vector2& point) {
  const GameServer* server = Server_Current();
  for (LinkedList<Dave_Server>* n = LinkedList<Dave_Server>::ClassList().first; n; n = n->next) {
    Dave_Server* door = n->owner;
    // The class list can hold doors that are not in this server's entity list; those are passed
    // over. Without a server the test is skipped.
    if (server && door->gameNode.head != &server->entityList) continue;
    if ((DoorCentre(door) - point).LengthSquared() <= kDoorNearSq) return door;
  }
  return nullptr;
}
}  // namespace

// Base scores lie 10 apart and the extras from param reach at most 4, so the kind of event decides
// first. A suspicious noise from a death gives 10 + 4 = 14, still below any combat heard at 20.
int32_t GetInvestigateScore(int32_t type, int32_t param) {
  int32_t score;
  switch (type) {
    case SELF_TOOK_DAMAGE:
      score = 40;
      break;
    case SEE_FRIENDLY_COMBAT:
      score = 30;
      break;
    case HEAR_COMBAT:
      score = 20;
      break;
    case HEAR_SUSPICIOUS:
      score = 10;
      break;
    default:
      // Other types, and any outside the table, count for nothing.
      return 0;
  }
  switch (param) {
    case 4:  // a door
      return score + 2;
    case 5:  // a jump landing
      return score + 1;
    case 6:  // a death
      return score + 4;
    case 8:  // ramming or picking a door
      return score + 3;
    default:
      return score;
  }
}

void Activity_Investigate::ReleaseCover() {
  CoverPoints& cover = CoverPoints::Global();
  // Clearing the index after the reservation makes a second call harmless, and the range test
  // covers an index of -1.
  if (coverIndex >= 0 && coverIndex < cover.count) cover.reserved[coverIndex] = 0;
  coverIndex = -1;
}

// Keeps the NPC's claim on the goal cell but gives it an end time, so the place stays taken for a
// while after it left. It reads goalPoint, so it must run before a new goal is stored.
void Activity_Investigate::LeaveCell(BrainNPC* brain, int32_t expiry) {
  CellGrid* grid = Grid();
  int32_t* cell = grid ? grid->GetCell(grid->GetCellIndex(goalPoint.x, goalPoint.y)) : nullptr;
  if (!cell) return;
  for (int32_t pair = 0; pair < CellGrid::kReservations; ++pair)
    if (uint32_t(cell[pair * 2]) == brain->owner->id) cell[pair * 2 + 1] = expiry;
}

// Tries to claim the goal cell and set off. True means the NPC is on its way in STATE_GOING; on
// false the caller goes on to looking or an ambush.
bool Activity_Investigate::TryGoing(BrainNPC* brain, const sEvent& event, const Vector2& oldLook) {
  Human_Server* h = brain->owner;
  const int32_t now = Server_GameTime();
  if (now - brain->investigateRollTime >= kRollReuseMs) {
    brain->investigateRollTime = now;
    brain->investigateRoll = Random_Float() < h->traits.chanceToInvestigate;
  }
  if (!brain->investigateRoll) return false;

  CellGrid* grid = Grid();
  if (int32_t* cell = grid ? grid->GetCell(grid->GetCellIndex(goalPoint.x, goalPoint.y)) : nullptr) {
    bool held = false;
    for (int32_t pair = 0; pair < CellGrid::kReservations; ++pair) {
      int32_t* r = cell + pair * 2;
      // Each pair is an entity id and an expiry. Expiry 0 marks a claim with no end, held by
      // someone still walking, so only a nonzero time that has passed frees the pair. A claim left
      // at 10000 with expiry 70000 is cleared by the first NPC that asks at 70000 or later.
      if (r[0] != 0 && r[1] != 0 && r[1] <= now) r[0] = r[1] = 0;  // expired
      held = held || uint32_t(r[0]) == h->id;
    }
    if (!held) {
      int32_t* free = cell[0] == 0 ? cell : cell[2] == 0 ? cell + 2 : nullptr;
      if (!free) return false;  // two others are on their way there
      free[0] = int32_t(h->id);
      free[1] = 0;
    }
  }

  sMoveController& mover = brain->moveController;
  state = STATE_GOING;
  // The move is ordered before the checks below because they read its results: the clamped
  // destination, the point before the last and the remaining distance.
  mover.MoveTo(goalPoint, brain->alerted, false);

  bool giveUp = false;
  if (const Dave_Server* door = DoorNear(oldLook)) {
    const float a = SideOfDoor(door, mover.clampedDestination);
    // A straight path has no last-but-one point: its start, where the human stands, is that point.
    const Vector2 before = IsInvalidPoint(mover.beforeLastPoint) ? Ground(h->position) : mover.beforeLastPoint;
    const float b = SideOfDoor(door, before);
    // Compares the two ends of the last leg. Sides 0.4 and 2.0 mean the walk ends in front of the
    // closed door and may go on; -0.4 and 2.0 mean it crosses the door's plane, so the NPC gives
    // up. A point exactly on the plane fits either side.
    const bool sameSide = (a >= 0.0f && b >= 0.0f) || (a <= 0.0f && b <= 0.0f);
    giveUp = !(door->IsClosedOrClosing() && !door->markedForDeletion && sameSide);
  }
  const float maxDistance = h->traits.investigateMaxDistanceMeters;
  // Troopers reaching their target lifts the length limit, but a missing path still ends the
  // attempt.
  if (mover.state == sMoveController::STATE_NO_PATH ||
      (event.type != TROOPERS_REACHED_TARGET && mover.GetRemainingDistance() > kMaxPathFactor * maxDistance))
    giveUp = true;
  if (!giveUp) return true;
  // Undoes the move, the state and the claim together, so that a refused walk does not keep the
  // cell from others.
  mover.Stop(sMoveController::STATE_STOPPED);
  state = STATE_LOOKING;
  if (grid) grid->Unreserve(h->id, goalPoint.x, goalPoint.y);
  return false;
}

void Activity_Investigate::Start(BrainNPC* brain, const sEvent& event) {
  Human_Server* h = brain->owner;
  const int32_t now = Server_GameTime();
  eventType = event.type;
  eventParam = event.param;
  const auto* source = dynamic_cast<const Human_Server*>(AI_GetEventSource(event));
  const bool threat = source && AI_IsValidTarget(h, source);
  goalPoint = Ground(event.position);
  lookPoint = goalPoint;
  // For damage, point2 is an offset added to the event's place, not a place itself: position (10,
  // 4) with point2 (-3, 0) gives a look point of (7, 4), while goalPoint stays at (10, 4).
  if (event.type == SELF_TOOK_DAMAGE && !IsInvalidPoint(event.point2)) lookPoint += Ground(event.point2);
  sMoveController& mover = brain->moveController;

  // An event with no place (an idle tick, an alarm, an order) only waits.
  if (IsInvalidPoint(goalPoint)) {
    state = STATE_LOOKING;
    timer = now + 2000 + Draw(2000);
    mover.Stop(sMoveController::STATE_STOPPED);
    return;
  }

  const Vector2 oldLook = lookPoint;
  // The NPC never walks toward its own damage. For other events the straight distance is tested
  // first, before a roll, a claim or a path is spent on a place out of range.
  if (event.type != SELF_TOOK_DAMAGE) {
    const float maxDistance = h->traits.investigateMaxDistanceMeters;
    const Vector2 offset = goalPoint - Ground(h->position);
    if ((event.type == TROOPERS_REACHED_TARGET || offset.LengthSquared() <= maxDistance * maxDistance) &&
        TryGoing(brain, event, oldLook))
      return;
  }

  // Looking: toward the first corner on the way to the point around whatever blocks the view.
  if (Pathfinder* nav = Navigation()) {
    const Vector3 from = h->position;
    Vector3 end = nav->ClampSegmentToMap(from, Vector3(lookPoint.x, 0.0f, lookPoint.y));
    Vector3 block;
    // A block on the line of sight becomes the new end, so the fallback look point is the spot
    // where the view stops.
    if (nav->FindLineBlock(kBlocksVision, block, from.x, from.z, end.x, end.z)) end = block;
    Vector3* points = nullptr;
    int32_t count = 0;
    // The human's own obstacle covers the cell the search starts from.
    h->UpdateNavGridObstacle(false);
    nav->FindPath(from, end, points, count, kBlocksVision, 0);
    h->UpdateNavGridObstacle(true);
    lookPoint = count >= 2 && points ? Ground(points[0]) : Ground(end);
  }

  // A look point moved by more than 0.3 m on either axis means something hides the place. Only
  // then, with a valid enemy as source and the NPC alerted, is the ambush chance rolled.
  if ((std::fabs(lookPoint.x - oldLook.x) > kMovedAxis || std::fabs(lookPoint.y - oldLook.y) > kMovedAxis) &&
      threat && brain->alerted && Random_Float() < h->traits.chanceToAmbush) {
    timer = kTimerUnset;
    const Vector2 fromHuman = lookPoint - Ground(h->position);
    // Suppression needs a shift of at most 2 m on both axes and a point more than about 1.6 m away
    // (square root of 2.5). The order is posted to the NPC itself and no move is started here.
    if (h->traits.usesSuppressionFire && std::fabs(lookPoint.x - oldLook.x) <= kSuppressNearAxis &&
        std::fabs(lookPoint.y - oldLook.y) <= kSuppressNearAxis && fromHuman.LengthSquared() > kSuppressMinSq) {
      AI_PostEvent(AI_MakePointEvent(Vector3(lookPoint.x, 0.0f, lookPoint.y), CMD_SUPPRESS_FIRE, nullptr, 0), h);
      return;
    }
    const EqpFirearm_Template* weapon = GetWeaponTemplate(h);
    // The pick hands back the cover point through coverIndex, which ReleaseCover must free later.
    // Without a weapon the ranges are passed as 0.
    goalPoint = AI_PickCombatPosition(brain, 0, Vector3(lookPoint.x, 0.0f, lookPoint.y),
                                      weapon ? weapon->ai_rangeOptimal : 0.0f, 0.0f,
                                      weapon ? weapon->ai_rangeMax : 0.0f, &coverIndex);
    mover.MoveTo(goalPoint, false, false);
    state = STATE_AMBUSHING;
    return;
  }

  // Looks for 2 s to just under 4 s; Update ends the activity once that time has passed.
  timer = now + 2000 + Draw(2000);
  TurnToward(h, lookPoint);
  brain->lookPoint[0] = lookPoint.x;
  brain->lookPoint[1] = lookPoint.y;
  mover.Stop(sMoveController::STATE_STOPPED);
}

// Finds the pending event that beats the current one, or -1. A higher score wins, and an equal
// score wins only if it is nearer, so an equal event at the same distance does not restart the
// activity.
int32_t Activity_Investigate::FindBetterEvent(BrainNPC* brain) const {
  const Human_Server* h = brain->owner;
  const Vector2 here = Ground(h->position);
  int32_t bestScore = GetInvestigateScore(eventType, eventParam);
  float bestSq = (goalPoint - here).LengthSquared();
  int32_t best = -1;
  Pathfinder* nav = state == STATE_AMBUSHING ? Navigation() : nullptr;
  for (int32_t i = 0; i < brain->PendingCount(); ++i) {
    const sEvent& e = brain->PendingEvent(i);
    int32_t score = GetInvestigateScore(e.type, e.param);
    // While in ambush, an event whose place is in clear view gains 20, so a suspicious noise of 10
    // becomes 30 and beats combat heard at 20. Without a navigation grid every place counts as in
    // view. The current event gets no such bonus.
    if (state == STATE_AMBUSHING && e.type != HEAR_SNIPER_SHOT &&
        (!nav || !nav->IsLineBlocked(kBlocksVision, here.x, here.y, e.position.x, e.position.z)))
      score += 20;
    const float sq = (Ground(e.position) - here).LengthSquared();
    if (score > bestScore || (score == bestScore && sq < bestSq)) {
      bestScore = score;
      bestSq = sq;
      best = i;
    }
  }
  return best;
}

bool Activity_Investigate::Update(BrainNPC* brain) {
  Human_Server* h = brain->owner;
  const int32_t now = Server_GameTime();
  sPickupTask& pickup = brain->pickupTask;
  // An unfinished pickup holds up everything below, including the weighing of new events.
  if (brain->alerted && pickup.state != sPickupTask::STATE_DONE && pickup.state != sPickupTask::STATE_NOT_FOUND) {
    pickup.Update();
    return false;
  }

  const int32_t better = FindBetterEvent(brain);
  if (better >= 0) {
    // Taken as a copy, so Start keeps its event even if posting an order changes the pending list.
    const sEvent winner = brain->PendingEvent(better);
    ReleaseCover();
    // Cover and cell are given up before Start, which overwrites goalPoint and may overwrite
    // coverIndex.
    if (state == STATE_GOING) LeaveCell(brain, now + kLeftCellHoldMs);
    state = STATE_LOOKING;
    // TryGoing sets no timer, so a wait left over from the old event would otherwise stall the new
    // walk.
    timer = 0;
    Start(brain, winner);
    return false;
  }

  if (brain->alerted) h->DrawWeapon();
  if (now < timer) return false;

  sMoveController& mover = brain->moveController;
  switch (state) {
    case STATE_GOING: {
      if (mover.moving) {
        if (mover.running && mover.GetRemainingDistance() < kStopRunningPath) {
          h->moveSpeedModifier = mover.defaultSpeedModifier;
          h->turnSpeedModifier = 0;
          mover.running = false;
        }
        if (h->humanType == HUMAN_BADGUY && g_CurrentGame) {
          // On the way, the NPC aims where the first seen living comrade in combat is aiming. The
          // point also replaces lookPoint, so an alerted NPC turns there on arrival.
          for (uint32_t id : h->seenEntities) {
            const auto* friendHuman = dynamic_cast<const Human_Server*>(g_CurrentGame->GetEntity(id));
            if (!friendHuman || friendHuman->humanType != HUMAN_BADGUY || !friendHuman->IsAlive()) continue;
            const auto* npc = friendHuman->brain && friendHuman->brain->kind == Brain::KIND_NPC
                                  ? static_cast<const BrainNPC*>(friendHuman->brain)
                                  : nullptr;
            float x, z;
            if (!npc || !npc->inCombat || !friendHuman->GetBrainTargetPoint(&x, &z)) continue;
            lookPoint = Vector2(x, z);
            const Vector3 d(x - h->position.x, 0.0f, z - h->position.z);
            if (d.x * d.x + d.z * d.z > 0.01f) h->SetAimDirection(d);
            break;
          }
        }
        return false;
      }
      if (brain->alerted) {
        if (glanceCount == 0) {
          glanceCount = 2 + Draw(4);
          timer = now;
          TurnToward(h, lookPoint);
        }
        // Here timer holds the time of the last glance. Each pass sets it to now and draws a delay
        // of at least 1 s, so the loop makes at most one glance per update. The activity ends with
        // the last of the 2 to 5 glances.
        while (glanceCount >= 1 && now - timer >= glanceDelay) {
          timer = now;
          --glanceCount;
          glanceDelay = 1000 + Draw(3000);
          TurnToAngle(h, -kPi + 2.0f * kPi * Random_Float());
        }
        return glanceCount == 0;
      }
      if (mover.arrived) {
        timer = now + 2000;
        return false;
      }
      return true;
    }
    case STATE_AMBUSHING:
      TurnToward(h, lookPoint);
      if (mover.moving) return false;
      // The ambush clock starts only once the NPC stands at its position, so the walk does not use
      // up the 15 to 20 s of waiting.
      if (timer == kTimerUnset) {
        timer = now + 15000 + Draw(5000);
        TurnToward(h, lookPoint);
        return false;
      }
      return true;
    default:
      return true;
  }
}

void Activity_Investigate::Stop(BrainNPC* brain, bool stoppedFromOutside) {
  ReleaseCover();
  if (state == STATE_GOING) {
    // An NPC pulled away keeps its claim for another minute, while one that finished by itself
    // frees the cell at once. This must come before the state is reset, since only STATE_GOING
    // gives up a cell here.
    if (stoppedFromOutside) {
      LeaveCell(brain, Server_GameTime() + kLeftCellHoldMs);
    } else if (CellGrid* grid = Grid()) {
      grid->Unreserve(brain->owner->id, goalPoint.x, goalPoint.y);
    }
  }
  timer = 0;
  state = STATE_LOOKING;
}

// The text lives in a buffer of this object and is overwritten by the next call, so a caller that
// wants to keep it must copy it.
const char* Activity_Investigate::GetDebugText() const {
  const char* name = EventName(eventType);
  const float seconds = float(glanceDelay) / 1000.0f;
  switch (state) {
    case STATE_GOING:
      std::snprintf(debugText, sizeof(debugText), "%s | Going to (%.2f %.2f)", name, goalPoint.x, goalPoint.y);
      break;
    case STATE_AMBUSHING:
      std::snprintf(debugText, sizeof(debugText), "%s | Ambushing at (%.2f %.2f) for %.1fs", name, goalPoint.x,
                    goalPoint.y, seconds);
      break;
    default:
      std::snprintf(debugText, sizeof(debugText), "%s | Looking at (%.2f %.2f) for %.1fs", name, lookPoint.x,
                    lookPoint.y, seconds);
      break;
  }
  return debugText;
}

AI_REGISTER_ACTIVITY(INVESTIGATE, Activity_Investigate, nullptr);

}  // namespace AI
