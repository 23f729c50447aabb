// FLEE, FLEE_VIP, AVOID_RADIUS, AVOID_SNIPER and GOTO, with the accept
// filters of the first three.
#include "server/ai/activity_flee.h"

#include <cmath>

#include "common/entitytemplates/entitytemplates.h"
#include "core/globals.h"
#include "core/random.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/pathfinder/pathfinder.h"
#include "server/actionwp_server/actionwp_internal.h"
#include "server/ai/activity_idle.h"
#include "server/ai/ai_brain.h"
#include "server/ai/coverpoints.h"
#include "server/entities/rescuezone_server.h"
#include "server/entities/sniperposition_server.h"
#include "server/entities/waypoints_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace AI {

namespace {
// Begin puts both the gunfire check and the first whimper this far ahead, so a flight that has
// just begun runs at least 3 s before new gunfire can restart it.
constexpr int32_t kFleeCheckDelayMs = 3000;
// With the spread drawn by Draw, the first escape try falls 13.0 to 21.999 s after the start, and
// each later one 5.0 to 19.999 s after the last, so a group of civilians doesn't act in step.
constexpr int32_t kFleeEscapeDelayMs = 13000;
constexpr int32_t kFleeEscapeSpreadMs = 9000;
constexpr int32_t kFleeRetryDelayMs = 5000;
constexpr int32_t kFleeRetrySpreadMs = 15000;
constexpr int32_t kWhimperIntervalMs = 5000;
constexpr float kEscapeRetryChance = 0.2f;
constexpr float kWhimperChance = 0.3f;
constexpr float kEscapeVoiceChance = 0.7f;

constexpr int32_t kVipReplanMs = 500;
constexpr int32_t kVipLookMs = 200;
constexpr int32_t kVipDoneMs = 15000;
// Squared like the next one, because Replan compares squared lengths and so needs no square root
// per human.
constexpr float kVipRangeSq = 100.0f * 100.0f;
constexpr float kVipNearProtectorSq = 3.0f * 3.0f;
constexpr uint32_t kSolidCell = 0x2;
constexpr float kLineStep = 0.125f;  // half a navigation cell
constexpr uint32_t kBesideProtectorFlags = 6;

constexpr float kBlastMargin = 0.6f;
constexpr int32_t kBlastRunMs = 500;

constexpr int32_t kSniperCheckMs = 500;
constexpr int32_t kSniperOutOfSightMs = 1500;
constexpr int32_t kSniperHoldMs = 12000;
constexpr int32_t kSniperHoldSpreadMs = 6000;

constexpr uint32_t kBlocksVision = 0x8;

Vector2 Ground(const Vector3& v) { return Vector2(v.x, v.z); }
Vector2 Ground(const float p[2]) { return Vector2(p[0], p[1]); }
int32_t Now() { return Server_GameTime(); }
// Uniform integer in [0, n - 1].
int32_t Draw(int32_t n) { return Random_IntInRange(0, n - 1); }

float Param(const char* name) { return g_ObjectLibrary ? g_ObjectLibrary->humanParams.Get(name) : 0.0f; }

Pathfinder* Navigation() {
  // A grid without columns counts as no grid, so callers need a single null test. They then skip
  // their wall checks instead of failing.
  GameServer* server = Server_Current();
  Pathfinder* grid = server ? server->pathfinder : nullptr;
  return grid && grid->GetWidth() > 0 ? grid : nullptr;
}

// The ground-plane facing of an entity: its forward axis, normalised.
Vector2 FacingOf(const Entity_Common* e) {
  Matrix3 r;
  e->GetRotation(r);
  // Elements 2 and 8 are the x and z parts of the forward axis. The height part is dropped before
  // normalising, so looking up or down doesn't shorten the result.
  return Vector2::Normalized(Vector2(r[2], r[8]));
}

bool HasQueued(const Human_Server* h, int32_t type) {
  for (uint32_t i = 0; i < h->commands.Count(); ++i)
    if (h->commands.At(i).type == type) return true;
  return false;
}

// Stance changes are asked once: the flag flips only when the command ends.
void AskStance(Human_Server* h, bool crouch) {
  // A queued change in either direction swallows the request, so a stand asked for behind a queued
  // crouch is dropped. Callers that ask on every update get through once the queue has drained.
  if (crouch == h->IsCrouched() || HasQueued(h, HCMD_CROUCH) || HasQueued(h, HCMD_STAND)) return;
  ActionWPInternal::QueueStance(h, crouch);
}

void ReleaseCoverPoint(int32_t& index) {
  CoverPoints& cover = CoverPoints::Global();
  // The index may outlive the store it points into, hence the range check. Setting it to -1
  // afterwards makes a second release harmless and frees no point that another NPC has taken
  // since.
  if (index >= 0 && index < cover.count) cover.reserved[index] = 0;
  index = -1;
}

// Reserves the best point of the query against the threat and runs there.
// False when none suits.
bool RunToCover(BrainNPC* brain, const Vector2& threat, const CoverPoints::sQuery& query, int32_t& index,
                Vector2& goal) {
  Human_Server* h = brain->owner;
  CoverPoints& cover = CoverPoints::Global();
  // The old index is overwritten here even when nothing is found, so a caller that still holds a
  // point must release it first, or that point stays reserved. On failure goal keeps its former
  // value and no walk starts.
  index = cover.FindBest(h, Ground(h->position), threat, query);
  if (index < 0) return false;
  // Reserved before the walk, so that the point is marked as taken while the NPC is still on its
  // way.
  cover.reserved[index] = 1;
  goal = cover.points[index];
  brain->moveController.MoveTo(goal, true, false);
  return true;
}

// Whether a solid cell lies on the straight line between two humans. The
// cells humans stand on are theirs, not walls, and do not count.
bool IsSolidBetween(Pathfinder* nav, const Vector2& from, const Vector2& to) {
  const GameServer* server = Server_Current();
  const Vector2 offset = to - from;
  // The added step keeps the division below valid when both humans stand on one spot. For 1 m it
  // gives 8 + 1 = 9 steps, so ten samples about 0.11 m apart, both ends included.
  const int32_t steps = int32_t(offset.Length() / kLineStep) + 1;
  int32_t lastColumn = -1, lastRow = -1;
  for (int32_t i = 0; i <= steps; ++i) {
    const Vector2 p = from + offset * (float(i) / float(steps));
    const int32_t column = nav->ColumnOf(p.x), row = nav->RowOf(p.y);
    // Samples lie closer together than cells are wide, so neighbours often share a cell, which
    // needs only one look.
    if (column == lastColumn && row == lastRow) continue;
    lastColumn = column;
    lastRow = row;
    const Pathfinder::sCell* cell = nav->GetCell(column, row);
    // A position outside the grid has no cell and doesn't block the line.
    if (!cell || !(cell->flags & kSolidCell)) continue;
    // The upper 16 bits of the flags hold the id of the entity that fills the cell. Without a
    // server the owner can't be looked up, so then any solid cell counts as a wall, even one under
    // a human.
    const Entity_Common* owner = server ? server->GetEntity(cell->flags >> 16) : nullptr;
    if (!dynamic_cast<const Human_Server*>(owner)) return true;
  }
  return false;
}

const BrainNPC* NpcBrain(const Human_Server* h) {
  // The kind tag is tested before the static cast, since a human's brain need not be an NPC's.
  // Callers read null as "no NPC decides here".
  return h && h->brain && h->brain->kind == Brain::KIND_NPC ? static_cast<const BrainNPC*>(h->brain) : nullptr;
}

// The civilian zones take plain civilians; hostages and VIPs go to the others.
bool WantsCivilianZone(const Human_Server* h) { return h->humanType == HUMAN_CIVILIAN && !h->IsVIP(); }
}  // namespace

RescueZone_Server* FindRescueZone(const Human_Server* human, bool nearest) {
  GameServer* server = Server_Current();
  if (!human || !server) return nullptr;
  const bool civilian = WantsCivilianZone(human);
  RescueZone_Server* best = nullptr;
  float bestSq = 0.0f;
  for (LinkedList<RescueZone_Server>* n = LinkedList<RescueZone_Server>::ClassList().first; n; n = n->next) {
    RescueZone_Server* zone = n->owner;
    // The class list isn't tied to one game, so the list head is compared to keep zones of the
    // current server's game, and zones about to be deleted are passed over.
    if (zone->gameNode.head != &server->entityList || zone->markedForDeletion) continue;
    const auto* t = dynamic_cast<const RescueZone_Template*>(zone->entityTemplate);
    if (!t || t->civilian != civilian) continue;
    // Enough for callers that only ask whether a zone exists, such as TryEscape. The distance to
    // it is then not measured.
    if (!nearest) return zone;
    const float sq = (Ground(zone->position) - Ground(human->position)).LengthSquared();
    // The strict comparison leaves the earlier zone in place on a tie.
    if (!best || sq < bestSq) {
      best = zone;
      bestSq = sq;
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// FLEE

void Activity_Flee::ReleaseCover() { ReleaseCoverPoint(coverIndex); }

void Activity_Flee::Start(BrainNPC* brain, const sEvent& event) {
  // The event is copied into fields because the flight itself begins in a later Update, through
  // Begin. For an idle tick the threat comes from dangerPoint, where Activity_AvoidRadius::Start
  // leaves the blast it saw.
  eventType = event.type;
  eventParam = event.param;
  // An unset danger point stays the invalid point: nothing to be scared of.
  threat = event.type == IDLE_TICK ? Ground(brain->dangerPoint) : Ground(event.position);
  started = false;
}

bool Activity_Flee::TryEscape(BrainNPC* brain) {
  Human_Server* h = brain->owner;
  // Without a zone nothing is posted or said, and the false result lets Begin go on to its other
  // reaction.
  if (!FindRescueZone(h, false)) return false;
  if (Random_Float() < kEscapeVoiceChance) h->PlayVox("VOX_AI_FLEE_ESCAPE", false);
  sEvent order;
  order.type = CMD_EVACUATE;
  order.position = g_InvalidPoint;
  order.point2 = g_InvalidPoint;
  // Posting only queues the order: this activity goes on until the brain deals with it.
  brain->Post(order);
  return true;
}

void Activity_Flee::Begin(BrainNPC* brain) {
  Human_Server* h = brain->owner;
  const int32_t now = Now();
  started = true;
  AskStance(h, false);
  // Without an object library this is 0, so no distance is below it and only a seen enemy scares.
  const float scareDistance = Param("civilianScareDistanceMeters");
  const Vector2 here = Ground(h->position);
  const bool known = !IsInvalidPoint(threat);
  // A seen enemy scares at any distance, other events only when near. If the scare distance were
  // 10 m, a shot 8 m away would give 64 < 100 and scare, one 12 m away would not.
  const bool scared =
      eventType == SEE_ENEMY || (known && (threat - here).LengthSquared() < scareDistance * scareDistance);
  // Must come before RunToCover, which overwrites coverIndex. Begin also runs again after each
  // restart.
  ReleaseCover();
  brain->moveController.Stop(sMoveController::STATE_STOPPED);
  // With no place to hide from, it hides from where it stands.
  const Vector2 from = known ? threat : here;
  // The result isn't needed: when no point suits, the mover stays stopped, and Update treats the
  // NPC as already hiding and makes it crouch where it is.
  RunToCover(brain, from, scared ? GetRunAwayCoverQuery() : GetNearHidingCoverQuery(), coverIndex, goal);
  checkTime = whimperTime = now + kFleeCheckDelayMs;
  escapeTime = now + kFleeEscapeDelayMs + Draw(kFleeEscapeSpreadMs);
  if (scared) {
    // A failed try falls through to the shout. With a fitting zone this gives an escape in half
    // the cases and a shout in a quarter; without one, a shout in half.
    if (Random_Float() < 0.5f && TryEscape(brain)) return;
    if (Random_Float() < 0.5f) h->PlayVox("VOX_AI_START_COMBAT", false);
  }
}

bool Activity_Flee::Update(BrainNPC* brain) {
  // No path through this method returns true, so the flight ends when something outside stops it.
  Human_Server* h = brain->owner;
  if (!started) {
    // An object animation (a chair, a counter) ends before the flight.
    if (h->currentPOI == 0) Begin(brain);
    return false;
  }
  const int32_t now = Now();
  sMoveController& mover = brain->moveController;

  // Gunfire near enough, or behind its back, starts the flight anew.
  if (now >= checkTime) {
    // checkTime isn't moved on after it has passed, so from then on each update looks through the
    // pending events, while running as well as while hiding.
    const float scareDistance = Param("civilianScareDistanceMeters");
    const Vector2 here = Ground(h->position);
    const Vector2 facing = FacingOf(h);
    int32_t best = -1;
    float bestValue = 0.0f;
    for (int32_t i = 0; i < brain->PendingCount(); ++i) {
      const sEvent& e = brain->PendingEvent(i);
      if (e.type != HEAR_COMBAT) continue;
      const Vector2 offset = here - Ground(e.position);
      const float dist = offset.Length();
      const Vector2 d = Vector2::Normalized(offset);
      // The direction d points from the sound to the NPC, so the factor is 2 for a sound straight
      // ahead, 1 at the side and 0 behind. At 10 m these give 20, 10 and 0: the smallest value
      // wins, and a shot behind its back counts as close at any distance.
      const float value = (1.0f - (facing.x * d.x + facing.y * d.y)) * dist;
      if (best < 0 || value < bestValue) {
        best = i;
        bestValue = value;
      }
    }
    if (best >= 0 && bestValue < scareDistance) {
      const sEvent& e = brain->PendingEvent(best);
      ReleaseCover();
      mover.Stop(sMoveController::STATE_STOPPED);
      AskStance(h, false);
      // The new event replaces the one from Start, and clearing started makes the next update call
      // Begin. That sets checkTime 3 s ahead again, so steady gunfire can't restart the flight on
      // every update.
      eventType = e.type;
      eventParam = e.param;
      threat = Ground(e.position);
      started = false;
      return false;
    }
  }
  // Still running away.
  if (mover.moving) return false;
  // Now and then it tries to escape again.
  if (now >= escapeTime) {
    // Set before the roll, so a lost roll also waits for the next turn.
    escapeTime = now + kFleeRetryDelayMs + Draw(kFleeRetrySpreadMs);
    if (Random_Float() < kEscapeRetryChance) {
      TryEscape(brain);
      return false;
    }
  }
  // Hiding: glances around, crouched.
  RandomGlance(brain, lookTimer);
  // Reached only when the mover is at rest. Asking again on each update is cheap, because
  // AskStance ignores a stance already held or queued.
  AskStance(h, true);
  // Whimpers now and then.
  if (now >= whimperTime) {
    whimperTime = now + kWhimperIntervalMs;
    if (Random_Float() < kWhimperChance) h->PlayVox("VOX_AI_FLEE_WHIMPER", false);
  }
  return false;
}

void Activity_Flee::Stop(BrainNPC* brain, bool) {
  // The point has to be given back however the flight ends, or it would stay closed to others.
  ReleaseCover();
  brain->moveController.Stop(sMoveController::STATE_STOPPED);
  // Undoes the crouch of hiding, which the next activity might not expect. A dead NPC gets no
  // stance command.
  if (brain->owner->IsAlive()) AskStance(brain->owner, false);
}

// ---------------------------------------------------------------------------
// FLEE_VIP

void Activity_FleeVIP::ReleaseCover() { ReleaseCoverPoint(coverIndex); }

// Nothing to prepare: Update finds the threat for itself, and the initial lastUpdate of -500 makes
// the first replan due at once even at game time 0.
void Activity_FleeVIP::Start(BrainNPC*, const sEvent&) {}

void Activity_FleeVIP::Replan(BrainNPC* brain, int32_t now) {
  Human_Server* h = brain->owner;
  sMoveController& mover = brain->moveController;
  const Vector2 here = Ground(h->position);

  // The trooper of the first sighting this update.
  Human_Server* trooper = nullptr;
  // Goes on past sightings whose source is gone or is no human, since the cast then gives null.
  for (int32_t i = 0; i < brain->PendingCount() && !trooper; ++i) {
    const sEvent& e = brain->PendingEvent(i);
    if (e.type == SEE_ENEMY) trooper = dynamic_cast<Human_Server*>(AI_GetEventSource(e));
  }
  float trooperSq = 0.0f;
  if (trooper) {
    trooperSq = (Ground(trooper->position) - here).LengthSquared();
    // Each replan with a trooper within 100 m moves the end 15 s ahead. A farther one is forgotten
    // here, so the steps below treat it as unseen.
    if (trooperSq <= kVipRangeSq)
      doneTime = now + kVipDoneMs;
    else
      trooper = nullptr;
  }

  // The nearest protector it can reach in a straight line.
  Human_Server* protector = nullptr;
  float protectorSq = 0.0f;
  Pathfinder* nav = Navigation();
  const GameServer* server = Server_Current();
  for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n && server; n = n->next) {
    Human_Server* other = n->owner;
    if (other == h || other->gameNode.head != &server->entityList || !other->IsAlive()) continue;
    // A protector is a living suspect who is neither a VIP nor secured.
    if (other->humanType != HUMAN_BADGUY || other->IsVIP() || other->secured) continue;
    const float sq = (Ground(other->position) - here).LengthSquared();
    // The cheap distance test comes first, so the walk over the grid is made only for a human
    // nearer than the best so far.
    if (sq > kVipRangeSq || (protector && sq >= protectorSq)) continue;
    if (nav && IsSolidBetween(nav, here, Ground(other->position))) continue;
    protector = other;
    protectorSq = sq;
  }

  // Cornered: gives up.
  const float runAway = Param("vipRunAwayDistanceMeters");
  // It gives up only to a trooper it sees, and only if no protector is left or the nearest is both
  // too far and farther than the trooper. If the run-away distance were 10 m, a protector at 15 m
  // and a trooper at 12 m would mean surrender; with the trooper at 20 m it would still run.
  if (trooper && (!protector || (protectorSq >= runAway * runAway && protectorSq > trooperSq))) {
    threat = Ground(trooper->position);
    h->QueueSurrender(true);
    h->moveSpeedModifier = 0;
    h->turnSpeedModifier = 0;
    h->ClearActionWaypoints();
    h->ClearPath();
    mover.Stop(sMoveController::STATE_STOPPED);
    // With coverIndex at -1, Update no longer asks for a crouch while the hands are up.
    ReleaseCover();
    return;
  }

  // Hides, or runs to the protector.
  if (h->surrendered) h->QueueSurrender(false);
  const BrainNPC* guard = NpcBrain(protector);
  // A protector without an NPC brain gives a null guard and counts as calm, so the VIP goes to its
  // side.
  if (!protector || (guard && guard->inCombat)) {
    // Hides from the trooper seen now; without one, from the threat.
    const Vector2 from = trooper ? Ground(trooper->position) : threat;
    CoverPoints& cover = CoverPoints::Global();
    bool keep = false;
    // With no known threat keep stays false, so the point is given up below and no other is looked
    // for.
    if (coverIndex >= 0 && coverIndex < cover.count && !IsInvalidPoint(from)) {
      const CoverPoints::sQuery& q = GetNearHidingCoverQuery();
      const Vector2 p = cover.points[coverIndex];
      const float fromSq = (p - from).LengthSquared();
      // The point is kept while it still meets the query it was chosen by: close enough to the
      // VIP, within the distance band from the threat, unoccupied and out of the threat's view.
      // Without this test each replan, every 500 ms, could send it to another point.
      keep = (p - here).LengthSquared() <= q.maxDistance * q.maxDistance &&
             fromSq >= q.minThreatDistance * q.minThreatDistance &&
             fromSq <= q.maxThreatDistance * q.maxThreatDistance && !AI_FindHumanAt(h, p) &&
             (!nav || nav->IsLineBlocked(kBlocksVision, from.x, from.y, p.x, p.y));
    }
    if (!keep) {
      ReleaseCover();
      if (!IsInvalidPoint(from)) RunToCover(brain, from, GetNearHidingCoverQuery(), coverIndex, goal);
    }
    return;
  }
  // A calm protector: keeps by its side.
  ReleaseCover();
  // Within 3 m (9 squared) it stays where it is, so small steps of the protector don't set it
  // walking.
  if (protectorSq > kVipNearProtectorSq) {
    const Vector2 at = Ground(protector->position);
    Vector2 spot;
    if (AI_FindFreeSpotNear(at, h, Vector2::Normalized(at - here), kBesideProtectorFlags, &spot)) {
      goal = spot;
      mover.MoveTo(spot, true, false);
    }
  }
}

bool Activity_FleeVIP::Update(BrainNPC* brain) {
  Human_Server* h = brain->owner;
  const int32_t now = Now();

  // What it keeps an eye on.
  bool heard = false;
  // A sound of the current update outranks every remembered sighting, and the first in the queue
  // is taken.
  for (int32_t i = 0; i < brain->PendingCount() && !heard; ++i) {
    const sEvent& e = brain->PendingEvent(i);
    if (e.type == HEAR_SUSPICIOUS || e.type == HEAR_COMBAT || e.type == HEAR_THREAT) {
      threat = Ground(e.position);
      heard = true;
    }
  }
  if (!heard) {
    // The sighting gives the place where the enemy was recorded, not where it is now. With none
    // left the look point serves, which may be unset, hence the invalid-point tests later on.
    const int32_t found = FindNearestLiveSighting(brain);
    threat = found >= 0 ? Vector2(brain->sightings[found].x, brain->sightings[found].z) : Ground(brain->lookPoint);
  }

  // Replans every so often.
  if (now - lastUpdate >= kVipReplanMs) {
    lastUpdate = now;
    // Comes after the threat has been settled, because Replan hides from it when no trooper is in
    // sight.
    Replan(brain, now);
  }

  // Standing, it keeps turning to the threat.
  if (IsStanding(h)) {
    if (now - lastLook >= kVipLookMs) {
      lastLook = now;
      if (!IsInvalidPoint(threat)) TurnToward(h, threat);
    }
    // It crouches only after it has stopped at its cover, and the other branch raises it again
    // before a run.
    if (coverIndex >= 0 && !h->surrendered) AskStance(h, true);
  } else if (brain->moveController.moving) {
    AskStance(h, false);
  }
  // A trooper last seen by a replan at 40000 keeps this going until 55000. If none has been seen
  // doneTime is still 0, and the activity ends in its first update.
  return now >= doneTime;
}

void Activity_FleeVIP::Stop(BrainNPC* brain, bool) {
  Human_Server* h = brain->owner;
  ReleaseCover();
  if (h->IsAlive()) {
    AskStance(h, false);
    // A surrender is taken back unless the VIP has been secured, as that state must outlast the
    // activity.
    if (h->surrendered && !h->secured) h->QueueSurrender(false);
  }
  brain->moveController.Stop(sMoveController::STATE_STOPPED);
}

// ---------------------------------------------------------------------------
// AVOID_RADIUS

void Activity_AvoidRadius::Start(BrainNPC* brain, const sEvent& event) {
  Human_Server* h = brain->owner;
  const Vector2 blast = Ground(event.position);
  // Kept on the brain because it outlives this activity: a flight started by an idle tick takes
  // its threat from here.
  brain->dangerPoint[0] = blast.x;
  brain->dangerPoint[1] = blast.y;
  // The parameter is in seconds and game time in milliseconds, so 0.4 becomes 400. Without an
  // object library the delay is 0 and the first update runs.
  startTime = Now() + int32_t(std::lround(Param("grenadeReactionTime") * 1000.0f));
  endTime = 0;
  ran = false;
  Vector2 away = Ground(h->position) - blast;
  // Standing on the blast point: away is behind its back.
  away = away.LengthSquared() > 0.0f ? Vector2::Normalized(away) : -FacingOf(h);
  // The event carries the blast radius in point2.x, and an unset point counts as radius 0. With a
  // radius of 5 the escape point lies 5.6 m from the blast, on the NPC's own side.
  const float radius = IsInvalidPoint(event.point2) ? 0.0f : event.point2.x;
  escapePoint = blast + away * (radius + kBlastMargin);
}

bool Activity_AvoidRadius::Update(BrainNPC* brain) {
  const int32_t now = Now();
  if (!ran) {
    if (now < startTime) return false;
    ran = true;
    brain->moveController.MoveTo(escapePoint, true, false);
    // The run is limited by time, not by arrival: after 500 ms Update stops the mover wherever the
    // NPC has got to.
    endTime = now + kBlastRunMs;
    return false;
  }
  if (now < endTime) return false;
  brain->moveController.Stop(sMoveController::STATE_STOPPED);
  return true;
}

void Activity_AvoidRadius::Stop(BrainNPC* brain, bool) {
  // A dead NPC neither shouts nor starts the fight.
  if (brain->owner->IsAlive()) brain->SwitchToCombat();
}

// ---------------------------------------------------------------------------
// AVOID_SNIPER

void Activity_AvoidSniper::Start(BrainNPC* brain, const sEvent& event) {
  shotPoint = Ground(event.position);
  Plan(brain);
}

void Activity_AvoidSniper::Plan(BrainNPC* brain) {
  Human_Server* h = brain->owner;
  sMoveController& mover = brain->moveController;
  const int32_t now = Now();
  Pathfinder* nav = Navigation();
  Vector3 block;
  // Without a sniper position or a grid there is nothing to search, and the activity is done at
  // once.
  if (SniperPosition_Server::First() && nav && nav->FindNearestSniperFreeBlock(block, h->position.x, h->position.z)) {
    mover.MoveTo(Ground(block), true, true);
    // A move that doesn't get going, for whatever reason, leaves nothing to wait for.
    done = !mover.moving;
  } else {
    done = true;
  }
  // -1 means the hold hasn't begun. Update sets the real time once the mover is at rest, and
  // GetDebugText tells the two phases apart by it.
  holdUntil = -1;
  lookTimer = 0;
  lastCheck = lastInSight = now;
}

bool Activity_AvoidSniper::Update(BrainNPC* brain) {
  if (done) return true;
  Human_Server* h = brain->owner;
  sMoveController& mover = brain->moveController;
  const int32_t now = Now();
  if (mover.moving) {
    if (now - lastCheck >= kSniperCheckMs) {
      lastCheck = now + kSniperCheckMs;
      if (AI_IsInSniperSight(h)) {
        lastInSight = now;
      } else if (now - lastInSight >= kSniperOutOfSightMs) {
        lastInSight = now;
        // It needn't reach the block: once out of sight for long enough it halts there, and the
        // next update begins the hold.
        mover.Stop(sMoveController::STATE_STOPPED);
      }
    }
    return false;
  }
  // Holds for 12.0 to 17.999 s, counted from the halt and not from the shot.
  if (holdUntil == -1) holdUntil = now + kSniperHoldMs + Draw(kSniperHoldSpreadMs);
  if (AI_IsInSniperSight(h)) {
    // Seen again while holding, it looks for a new block and the hold starts over. If there is
    // none, Plan sets done and the activity ends here.
    Plan(brain);
    return done;
  }
  for (int32_t i = 0; i < brain->PendingCount(); ++i)
    if (brain->PendingEvent(i).type == HEAR_SNIPER_SHOT) holdUntil = now + kSniperHoldMs + Draw(kSniperHoldSpreadMs);
  RandomGlance(brain, lookTimer);
  return now >= holdUntil;
}

void Activity_AvoidSniper::Stop(BrainNPC* brain, bool) {
  Human_Server* h = brain->owner;
  // A dead NPC gets neither a stance command nor the switch to combat.
  if (!h->IsAlive()) return;
  AskStance(h, false);
  brain->SwitchToCombat();
}

// ---------------------------------------------------------------------------
// GOTO

void Activity_Goto::Start(BrainNPC* brain, const sEvent& event) {
  brain->moveController.Stop(sMoveController::STATE_STOPPED);
  const auto* waypoints = dynamic_cast<const Waypoints_Server*>(AI_GetEventSource(event));
  // The id is kept, not the pointer, because the entity may be deleted during the walk. Any other
  // event source gives 0, which ends the activity in its first update.
  pathId = waypoints ? waypoints->id : 0;
  nextIndex = currentIndex = 0;
}

bool Activity_Goto::Update(BrainNPC* brain) {
  sMoveController& mover = brain->moveController;
  if (mover.moving) return false;
  const auto* waypoints =
      pathId != 0 && g_CurrentGame ? dynamic_cast<const Waypoints_Server*>(g_CurrentGame->GetEntity(pathId)) : nullptr;
  // Tested only when the mover is at rest, so the last stretch is walked to its end. With three
  // points the indices 0, 1 and 2 are used, and the walk ends when nextIndex is 3.
  if (!waypoints || nextIndex >= waypoints->path.Count()) return true;
  const sPath& path = waypoints->path;
  Human_Server* h = brain->owner;
  currentIndex = nextIndex++;
  const Vector2 goal = Ground(path.points[currentIndex]);
  Vector2 target = goal;
  Vector2 look = g_InvalidPoint2D;
  // The last point has no successor: it is then the exact target, the look point stays unset, and
  // the home stored on the previous stretch is kept.
  if (nextIndex < path.Count()) {
    const Vector2 following = Ground(path.points[nextIndex]);
    const Vector2 d = Vector2::Normalized(following - goal);
    const Human_Template* t = h->GetHumanTemplate();
    Vector2 spot;
    if (AI_FindFreeSpotNear(goal, h, d, t ? t->physicsFlags : 0u, &spot)) target = spot;
    look = following;
    // After the walk the last stretch is home.
    brain->spawnPoint[0] = following.x;
    brain->spawnPoint[1] = following.y;
    brain->spawnDirection[0] = d.x;
    brain->spawnDirection[1] = d.y;
    // The y of these ground vectors holds world z, so this is the angle that TurnToAngle turns
    // back into a direction, with its cosine on x and its sine on z.
    brain->spawnAngle = std::atan2(d.y, d.x);
  }
  mover.MoveTo(target, true, false);
  // Set after the move: a move that ends at once clears it.
  h->aiLookPoint = look;
  return false;
}

// ---------------------------------------------------------------------------
// Accept filters

namespace {
// A civilian runs from a trooper at once, from a suspect only once that
// suspect's own brain is alerted. A seen human that is gone, or that has no
// NPC brain to be alerted, gives no reason to run.
bool AcceptFlee(BrainNPC*, const sEvent& event) {
  // The filter judges only sightings. Any other event that can start a flight passes.
  if (event.type != SEE_ENEMY) return true;
  const auto* seen = dynamic_cast<const Human_Server*>(AI_GetEventSource(event));
  if (!seen) return false;
  if (seen->humanType == HUMAN_GOODGUY) return true;
  const BrainNPC* npc = NpcBrain(seen);
  return npc && npc->alerted;
}

// Only a danger the human can see, and never its own.
bool AcceptAvoidRadius(BrainNPC* brain, const sEvent& event) {
  if (!brain || !brain->owner) return false;
  if (AI_GetEventSource(event) == brain->owner) return false;
  Pathfinder* navigation = Navigation();
  // Without a grid the view can't be tested, and avoiding the blast is the choice.
  if (!navigation) return true;
  const Vector3& from = brain->owner->position;
  return !navigation->IsLineBlocked(kBlocksVision, from.x, from.z, event.position.x, event.position.z);
}

bool AcceptAvoidSniper(BrainNPC* brain, const sEvent&) { return brain && AI_IsInSniperSight(brain->owner); }
}  // namespace

// The accept filters are tied to their activities here. FLEE_VIP and GOTO have none, so nothing in
// this file turns their events away.
AI_REGISTER_ACTIVITY(FLEE, Activity_Flee, &AcceptFlee);
AI_REGISTER_ACTIVITY(FLEE_VIP, Activity_FleeVIP, nullptr);
AI_REGISTER_ACTIVITY(AVOID_RADIUS, Activity_AvoidRadius, &AcceptAvoidRadius);
AI_REGISTER_ACTIVITY(AVOID_SNIPER, Activity_AvoidSniper, &AcceptAvoidSniper);
AI_REGISTER_ACTIVITY(GOTO, Activity_Goto, nullptr);

}  // namespace AI
