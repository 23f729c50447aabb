// The idle activities and the looking-about helpers they share.
#include "server/ai/activity_idle.h"

#include <cmath>
#include <cstdio>

#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/globals.h"
#include "core/random.h"
#include "common/path/path.h"
#include "server/ai/ai_attack.h"
#include "server/ai/ai_brain.h"
#include "server/ai/coverpoints.h"
#include "server/entities/waypoints_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace AI {

namespace {
constexpr float kPi = 3.14159265358979f;
// A point within 0.1 m gives no dependable direction, so TurnToward leaves the facing alone.
constexpr float kTurnMinSq = 0.1f * 0.1f;
// The follow distances are squares: the follower stops within 1 m of the leader, is content within
// 2 m and runs when more than 10 m away.
constexpr float kFollowStopSq = 1.0f;
constexpr float kFollowNearSq = 4.0f;
constexpr float kFollowRunSq = 100.0f;
constexpr uint32_t kFollowSpotFlags = 6;
constexpr float kHomeSq = 0.25f * 0.25f;  // one navigation cell

Vector2 Ground(const Vector3& v) { return Vector2(v.x, v.z); }
Vector2 Ground(const float p[2]) { return Vector2(p[0], p[1]); }
int32_t Now() { return Server_GameTime(); }
// Uniform integer in [0, n - 1].
int32_t Draw(int32_t n) { return Random_IntInRange(0, n - 1); }

// Ends an object or idle animation that plays or waits in the queue. With
// none, nothing is queued: the halts around the end would stall a walk and
// keep the brain waiting on its queue for nothing.
void EndAnimation(Human_Server* h) {
  bool queued = false;
  // A play command with target 0 doesn't count as an animation that needs ending.
  for (uint32_t i = 0; i < h->commands.Count() && !queued; ++i)
    queued = h->commands.At(i).type == HCMD_PLAY_ANIMATION && h->commands.At(i).target != 0;
  if (queued || h->currentPOI != 0) h->QueueEndAnimation();
}

// Entities are held by id and looked up at each use, so one that has been deleted shows up as null
// instead of a dangling pointer. Id 0 means none.
Entity_Common* EntityById(uint32_t id) { return id != 0 && g_CurrentGame ? g_CurrentGame->GetEntity(id) : nullptr; }
}  // namespace

const EqpFirearm_Template* GetWeaponTemplate(const Human_Server* human) {
  if (!human) return nullptr;
  const Equipment* item = human->GetReadyFirearm();
  // A holstered weapon still decides the ranges when none is ready. A human without a firearm
  // gives null, which callers must handle.
  if (!item) item = human->FindEquipmentOfType(EQUIPMENT_FIREARM);
  return item ? dynamic_cast<const EqpFirearm_Template*>(item->GetTemplate()) : nullptr;
}

int32_t FindNearestLiveSighting(const BrainNPC* brain) {
  const GameServer* server = Server_Current();
  const Human_Server* h = brain->owner;
  int32_t found = -1;
  float best = 999999.0f;
  for (int32_t i = 0; i < BrainNPC::kSightings; ++i) {
    const BrainNPC::sSighting& s = brain->sightings[i];
    // An enemyId of 0 marks a free record. Search frees records in this way once it has looked at
    // the place.
    if (s.enemyId == 0 || !server) continue;
    const Entity_Common* enemy = server->GetEntity(s.enemyId);
    // Health below 1 counts as dead, so 0.5 is skipped. Written as a negation, the test also
    // rejects a value that isn't a number.
    if (!enemy || !(enemy->health >= 1.0f)) continue;
    // Measured to the place stored in the record, so an enemy that has moved away since is still
    // looked for where it was seen.
    const float dx = s.x - h->position.x, dz = s.z - h->position.z;
    const float sq = dx * dx + dz * dz;
    if (sq <= best) {  // the later record wins a tie
      best = sq;
      found = i;
    }
  }
  return best < 999999.0f ? found : -1;
}

void TurnToward(Human_Server* human, const Vector2& point) {
  const Vector3 d(point.x - human->position.x, 0.0f, point.y - human->position.z);
  // The y of the point is world z. Too near a point leaves both look and aim untouched.
  if (!(d.x * d.x + d.z * d.z > kTurnMinSq)) return;
  human->SetLookDirection(d);
  human->SetAimDirection(d);
}

void TurnToAngle(Human_Server* human, float angle) {
  // Angle 0 looks along x and a quarter turn along z, the convention in which spawnAngle is
  // stored.
  const Vector3 d(std::cos(angle), 0.0f, std::sin(angle));
  human->SetLookDirection(d);
  human->SetAimDirection(d);
}

bool IsStanding(const Human_Server* human) {
  // One of the three is enough: a human with path points left also counts as standing while halted
  // or at zero speed.
  return !human->HasPathPointsLeft() || human->IsHalted() || human->currentSpeed == 0.0f;
}

void Glance(BrainNPC* brain, int32_t& timer) {
  const int32_t now = Now();
  if (now < timer) return;
  const Vector2 look = Ground(brain->lookPoint);
  // With a look point known, 85 in 100 glances go there and the next follows after 1.0 to 1.999 s.
  // The others go around the spawn direction and last up to 4.999 s.
  if (!IsInvalidPoint(look) && Random_Float() < 0.85f) {
    timer = now + 1000 + Draw(1000);
    TurnToward(brain->owner, look);
    return;
  }
  timer = now + 1000 + Draw(4000);
  // The draw is stretched to -1 to 1 and then to 60 degrees on either side: 0.75 gives 0.5, so 30
  // degrees off the spawn angle.
  TurnToAngle(brain->owner, brain->spawnAngle + (Random_Float() * 2.0f - 1.0f) * (kPi / 3.0f));
}

void RandomGlance(BrainNPC* brain, int32_t& timer) {
  const int32_t now = Now();
  if (now < timer) return;
  timer = now + 1000 + Draw(4000);
  // Unlike Glance, this covers the full circle and ignores look point and spawn angle, which suits
  // an NPC that hides away from its post.
  TurnToAngle(brain->owner, -kPi + 2.0f * kPi * Random_Float());
}

// ---------------------------------------------------------------------------
// IdleBase

sPath* IdleBase::GetPatrolPath() const {
  auto* waypoints = dynamic_cast<Waypoints_Server*>(EntityById(patrolPathId));
  // A path without points counts as no path, so PatrolStep can divide by the count and index the
  // path without a test of its own.
  return waypoints && waypoints->path.Count() > 0 ? &waypoints->path : nullptr;
}

Human_Server* IdleBase::GetLeader(const BrainNPC* brain) const {
  auto* leader = dynamic_cast<Human_Server*>(EntityById(leaderId));
  // A leader that is dead, being deleted or the NPC itself counts as none, and the callers then
  // fall back to the patrol or their own routine.
  if (!leader || leader == brain->owner || !leader->IsAlive() || leader->markedForDeletion) return nullptr;
  return leader;
}

void IdleBase::InitIdle(BrainNPC* brain) {
  // Remembered for GetDebugText, which gets no brain passed in.
  lastBrain = brain;
  Human_Server* h = brain->owner;
  Entity_Common* linked = nullptr;
  int32_t found = 0;
  patrolPathId = 0;
  if (h->GetTargetsOfType(Waypoints_Server::s_EntityType, &linked, 1, found) && found > 0 && linked)
    patrolPathId = linked->id;
  patrolIndex = previousPatrolIndex = 0;
  // The patrol begins at the nearest point, not the first, so an NPC that returns to idling takes
  // the route up where it stands.
  if (const sPath* path = GetPatrolPath()) {
    float best = 0.0f;
    for (int32_t i = 0; i < path->Count(); ++i) {
      const Vector2 d = Ground(path->points[i]) - Ground(h->position);
      const float sq = d.LengthSquared();
      if (i == 0 || sq < best) {  // the first on ties
        best = sq;
        patrolIndex = i;
      }
    }
    previousPatrolIndex = patrolIndex;
  }
  linked = nullptr;
  found = 0;
  leaderId = 0;
  if (h->GetTargetsOfType(Human_Server::s_EntityType, &linked, 1, found) && found > 0 && linked)
    leaderId = linked->id;
  // Remembers whether an animation was already running at the start. If none was, animations this
  // activity begins itself don't hold its updates.
  holdWhileAnimating = h->currentPOI != 0;
}

bool IdleBase::IsHeldByAnimation(const BrainNPC* brain) const {
  return holdWhileAnimating && brain->owner->currentPOI != 0;
}

void IdleBase::PatrolStep(BrainNPC* brain, sPath& path) {
  sMoveController& mover = brain->moveController;
  if (mover.moving) return;
  const int32_t now = Now();
  const int32_t count = path.Count();
  // previousPatrolIndex is the point just reached, as patrolIndex was moved on when the walk
  // began. It is checked against the count because the path may have changed since, and a point
  // without a wait entry gets no wait.
  if (mover.arrived) {
    const int32_t reached = previousPatrolIndex >= 0 && previousPatrolIndex < count ? previousPatrolIndex : 0;
    patrolWaitUntil = now + (reached < path.waits.count ? int32_t(path.waits[reached]) : 0);
  }
  if (now < patrolWaitUntil) return;
  if (patrolIndex < 0 || patrolIndex >= count) patrolIndex = 0;  // the path shrank
  const Vector2 goal = Ground(path.points[patrolIndex]);
  previousPatrolIndex = patrolIndex;
  // Wraps round to the start: with four points index 3 is followed by 0. A single point is
  // followed by itself.
  patrolIndex = (patrolIndex + 1) % count;
  const Vector2 following = Ground(path.points[patrolIndex]);
  Human_Server* h = brain->owner;
  Vector2 spot;
  const Vector2 d = Vector2::Normalized(following - goal);
  const Human_Template* t = h->GetHumanTemplate();
  // With no free place near the point it heads for the point itself, so a crowded spot doesn't end
  // the patrol.
  if (!AI_FindFreeSpotNear(goal, h, d, t ? t->physicsFlags : 0u, &spot)) spot = goal;
  mover.MoveTo(spot, false, false);
  // Set after MoveTo, since a move that ends at once clears the look point.
  h->aiLookPoint = following;
}

void IdleBase::FollowLeader(BrainNPC* brain, Human_Server* leader) {
  Human_Server* h = brain->owner;
  sMoveController& mover = brain->moveController;
  const Vector2 at = Ground(leader->position);
  if (IsStanding(h)) {
    // Beside a leader at rest it keeps its own facing, which leaves room for glances and idle
    // animations.
    if (leader->IsMoving()) TurnToward(h, at);
  } else {
    h->aiLookPoint = at;
  }
  const float sq = (Ground(h->position) - at).LengthSquared();
  if (sq < kFollowStopSq) mover.Stop(sMoveController::STATE_STOPPED);
  // While walking, what counts is how near the leader the present walk will end. If the NPC is 8 m
  // away but its destination is 1.5 m from the leader, the smaller square, 2.25, is within 4 and
  // no new path is planned. Once the leader has moved on, the follower sets out again.
  const float goalSq = mover.moving ? (mover.clampedDestination - at).LengthSquared() : sq;
  if ((sq < goalSq ? sq : goalSq) <= kFollowNearSq) return;
  Vector2 spot;
  if (AI_FindFreeSpotNear(at, h, Vector2::Normalized(at - Ground(h->position)), kFollowSpotFlags, &spot))
    mover.MoveTo(spot, sq > kFollowRunSq, false);
}

void IdleBase::IdleAnimations(BrainNPC* brain) {
  // An alerted NPC plays no idle animations and glances about instead.
  if (brain->alerted) return;
  Human_Server* h = brain->owner;
  const int32_t now = Now();
  if (!IsStanding(h)) {
    // A walk must not start or go on with an animation still playing or queued.
    EndAnimation(h);
    return;
  }
  // After an arrival it stands for 0.5 to 1.499 s before an animation can begin.
  if (brain->moveController.arrived) nextIdleAnimationTime = now + 500 + Draw(1000);
  if (now < nextIdleAnimationTime) return;
  // Set before the roll, so after a lost roll it also waits 1.0 to 4.999 s. Otherwise it would
  // roll on every update and play almost at once.
  nextIdleAnimationTime = now + 1000 + Draw(4000);
  if (Random_Float() < 0.5f && h->currentPOI == 0) {
    h->QueuePlayAnimation(Human_Server::kRandomIdleAnimation);
    // The end is queued right behind the start, so the animation doesn't stay open until something
    // else ends it.
    h->QueueEndAnimation();
  }
}

const char* IdleBase::MovementText(const BrainNPC* brain) const {
  // Asks in the same order as the updates do: a leader comes before a patrol path.
  if (brain && GetLeader(brain)) return "Following leader";
  if (GetPatrolPath()) return "Patrolling";
  return "Start position";
}

// ---------------------------------------------------------------------------
// IDLE_RELAXED and IDLE_SNEAK

void Activity_IdleRelaxed::Start(BrainNPC* brain, const sEvent&) {
  InitIdle(brain);
  sMoveController& mover = brain->moveController;
  // With a path or leader the first update chooses the way, and a running animation must not be
  // walked out of. Only an NPC with none of these goes back to its spawn point.
  if (GetPatrolPath() || GetLeader(brain) || brain->owner->currentPOI != 0)
    mover.Stop(sMoveController::STATE_STOPPED);
  else
    mover.MoveTo(Ground(brain->spawnPoint), false, false);
}

bool Activity_IdleRelaxed::Update(BrainNPC* brain) {
  lastBrain = brain;
  if (IsHeldByAnimation(brain)) return false;
  if (Human_Server* leader = GetLeader(brain))
    FollowLeader(brain, leader);
  else if (sPath* path = GetPatrolPath())
    PatrolStep(brain, *path);
  // Comes after the movement step, so an NPC that has just been sent off isn't turned aside if it
  // no longer counts as standing.
  if (IsStanding(brain->owner) && brain->alerted) Glance(brain, nextLookTime);
  IdleAnimations(brain);
  return false;
}

void Activity_IdleRelaxed::Stop(BrainNPC* brain, bool) { EndAnimation(brain->owner); }

bool Activity_IdleSneak::Update(BrainNPC* brain) {
  Activity_IdleRelaxed::Update(brain);
  // Checked on every update, even while an animation holds the relaxed routine, so a chance to
  // ambush isn't missed.
  if (AI_CanAmbushEnemy(brain->owner)) brain->SwitchToCombat();
  return false;
}

// ---------------------------------------------------------------------------
// IDLE_POI

void Activity_IdlePOI::Start(BrainNPC* brain, const sEvent&) { InitIdle(brain); }

void Activity_IdlePOI::Stop(BrainNPC* brain, bool) {
  CoverPoints& spots = g_PointsOfInterest;
  // Frees the spot for other NPCs. The range check is needed because the store can be rebuilt
  // while the index is held.
  if (poiSpot >= 0 && poiSpot < spots.count) spots.reserved[poiSpot] = 0;
  poiSpot = -1;
  EndAnimation(brain->owner);
}

bool Activity_IdlePOI::Update(BrainNPC* brain) {
  lastBrain = brain;
  if (IsHeldByAnimation(brain)) return false;
  // As long as the mover reports that it found no path, no new walk is asked for and no animation
  // played.
  if (brain->moveController.state == sMoveController::STATE_NO_PATH) return false;
  if (Human_Server* leader = GetLeader(brain))
    FollowLeader(brain, leader);
  else if (sPath* path = GetPatrolPath())
    PatrolStep(brain, *path);
  else
    Routine(brain);
  IdleAnimations(brain);
  return false;
}

int32_t Activity_IdlePOI::PickSpot(const BrainNPC* brain, uint32_t owner) const {
  const CoverPoints& spots = g_PointsOfInterest;
  const float roam = brain->owner->roamRange;
  // Without a given owner the search depends on the roam range. At zero there is nowhere to go, so
  // the NPC stays put.
  if (owner == 0 && !(roam > 0.0f)) return -1;
  const Vector2 home = Ground(brain->spawnPoint);
  const float roamSq = roam * roam;
  // Counted first, then the drawn one found again: no list to allocate.
  auto eligible = [&](int32_t i) {
    // The NPC's own spot is reserved as well, so a pick is a different spot from the one in use.
    if (spots.reserved[i] != 0) return false;
    // Another spot of the same object is accepted at any distance. The roam range, measured from
    // the spawn point, limits only the choice of a new object.
    if (owner != 0) return spots.owners[i] == owner;
    return (spots.points[i] - home).LengthSquared() < roamSq;
  };
  int32_t candidates = 0;
  for (int32_t i = 0; i < spots.count; ++i)
    if (eligible(i)) ++candidates;
  if (candidates == 0) return -1;
  int32_t pick = Draw(candidates);
  // The countdown moves only on eligible spots, thanks to the order of the two tests. With three
  // candidates and a draw of 1, the first takes it to 0 and the second is returned.
  for (int32_t i = 0; i < spots.count; ++i)
    if (eligible(i) && pick-- == 0) return i;
  return -1;
}

void Activity_IdlePOI::TakeSpot(BrainNPC* brain, int32_t spot) {
  CoverPoints& spots = g_PointsOfInterest;
  // The old spot is freed only now, after the pick, so it couldn't be drawn again.
  if (poiSpot >= 0 && poiSpot < spots.count) spots.reserved[poiSpot] = 0;
  poiSpot = spot;
  spots.reserved[spot] = 1;
  sMoveController& mover = brain->moveController;
  mover.MoveTo(spots.points[spot], false, false);
  const int32_t walk = int32_t(mover.GetRemainingDistance() * 1000.0f);
  // The walk shouldn't eat into the time at the object, so both times move back by 1000 ms per
  // metre: 6 m add 6 s. Routine must therefore set them before it calls TakeSpot.
  useEnd += walk;
  nextSpotTime += walk;
}

void Activity_IdlePOI::Routine(BrainNPC* brain) {
  sMoveController& mover = brain->moveController;
  if (mover.moving) return;
  Human_Server* h = brain->owner;
  CoverPoints& spots = g_PointsOfInterest;
  const int32_t now = Now();
  if (poiSpot >= spots.count) poiSpot = -1;  // the store was rebuilt
  Entity_Common* object = nullptr;
  if (poiSpot >= 0) {
    const uint32_t ownerId = spots.owners[poiSpot];
    object = EntityById(ownerId);
    if (!object || object->markedForDeletion || !(object->health >= 1.0f)) {
      // An object that is gone or destroyed has its spots retired in the shared store, which keeps
      // other NPCs from choosing them too. With poiSpot at -1 a new object is picked further down.
      spots.RetireOwner(ownerId);
      poiSpot = -1;
      object = nullptr;
    }
  }
  if (object && mover.arrived) {
    TurnToward(h, Ground(object->position));
    // The order in the queue matters: the animation may start only after the NPC has finished
    // turning to the object.
    h->AddCommand(HCMD_WAIT_FACING, true);
    h->QueuePlayAnimation(object->id);
    nextLookTime = now;
    return;
  }
  if (object && now >= nextLookTime) {
    nextLookTime = now + 1000 + Draw(4000);
    const Vector3& lo = object->worldBoundsMin;
    const Vector3& hi = object->worldBoundsMax;
    // World bounds already include the object's position. The height is
    // drawn too, so the draws stay in step, though a ground look ignores it.
    const float x = lo.x + (0.2f + 0.8f * Random_Float()) * (hi.x - lo.x);
    (void)Random_Float();
    // As with x, the point lies between 20 and 100 percent of the extent: bounds of 4 and 6 give
    // 4.4 to 6. The glance wanders over the object instead of fixing its centre.
    const float z = lo.z + (0.2f + 0.8f * Random_Float()) * (hi.z - lo.z);
    TurnToward(h, Vector2(x, z));
  }
  int32_t spot = -1;
  // Two times run side by side: until useEnd the NPC stays with its object, and at each
  // nextSpotTime it changes to another of that object's spots.
  if (now < useEnd && poiSpot >= 0) {
    if (now >= nextSpotTime) {
      spot = PickSpot(brain, spots.owners[poiSpot]);
      // Renewed even if no other spot was free, so the next try comes 10 to 24 s later and not on
      // the next update.
      nextSpotTime = now + (10 + Draw(15)) * 1000;
    }
  } else {
    spot = PickSpot(brain, 0);
    if (spot >= 0) {
      // The stay lasts 15 to 69 s plus the walk. When no spot was found the times stay as they
      // are, and the next update tries again.
      useEnd = now + (15 + Draw(55)) * 1000;
      nextSpotTime = now + (10 + Draw(15)) * 1000;
    }
  }
  if (spot >= 0) TakeSpot(brain, spot);
}

const char* Activity_IdlePOI::GetDebugText() const {
  if (poiSpot >= 0) return "Using point of interest";
  return MovementText(lastBrain);
}

// ---------------------------------------------------------------------------
// IDLE_COMBAT

void Activity_IdleCombat::Start(BrainNPC* brain, const sEvent&) {
  InitIdle(brain);
  brain->moveController.Stop(sMoveController::STATE_STOPPED);
}

void Activity_IdleCombat::Stop(BrainNPC*, bool) {
  CoverPoints& cover = CoverPoints::Global();
  // An ambush in Search may have taken this cover point through AI_PickCombatPosition, so it is
  // given back here.
  if (coverIndex >= 0 && coverIndex < cover.count) cover.reserved[coverIndex] = 0;
  coverIndex = -1;
}

bool Activity_IdleCombat::Search(BrainNPC* brain) {
  Human_Server* h = brain->owner;
  sMoveController& mover = brain->moveController;
  const int32_t now = Now();
  // On the way to a search point it keeps its eyes there. State 4 is left out because the walks
  // made then belong to leader, patrol or home.
  if (searchState != 4 && mover.moving) {
    TurnToward(h, searchPoint);
    return false;
  }
  switch (searchState) {
    case 0: {
      sightingIndex = FindNearestLiveSighting(brain);
      if (sightingIndex < 0) {
        // No live sighting is left, so the search is over. No case leads out of state 4, and later
        // updates go straight to the ordinary movement.
        searchState = 4;
        return true;
      }
      const BrainNPC::sSighting& s = brain->sightings[sightingIndex];
      searchPoint = Vector2(s.x, s.z);
      searchFacing = Vector2(s.facingX, s.facingZ);
      // Each sighting is rolled for separately: the NPC either walks to a position from which it
      // can cover the place, or runs to the place itself.
      if (Random_Float() < h->traits.chanceToAmbush) {
        const EqpFirearm_Template* weapon = GetWeaponTemplate(h);
        const Vector2 at = AI_PickCombatPosition(
            brain, 0, Vector3(searchPoint.x, 0.0f, searchPoint.y), weapon ? weapon->ai_rangeOptimal : 0.0f,
            weapon ? weapon->ai_rangeMin : 0.0f, weapon ? weapon->ai_rangeMax : 0.0f, &coverIndex);
        mover.MoveTo(at, false, false);
        TurnToward(h, searchPoint);
        searchState = 3;
        // 0 means the wait hasn't started. Case 3 sets the time after the walk, so a long way
        // doesn't shorten the ambush.
        nextLookTime = 0;
      } else {
        mover.MoveTo(searchPoint, true, false);
        searchState = 1;
      }
      return true;
    }
    case 1: {
      // At the place it looks the way the enemy was facing when recorded, for 1.0 to 1.499 s.
      const Vector3 d(searchFacing.x, 0.0f, searchFacing.y);
      h->SetLookDirection(d);
      h->SetAimDirection(d);
      searchState = 2;
      nextLookTime = now + 1000 + Draw(500);
      return true;
    }
    case 2:
      if (now >= nextLookTime) {
        // Clearing the record lets the next round find another enemy. If it were kept, the nearest
        // sighting would be the same one again and the search would not move on.
        if (sightingIndex >= 0 && sightingIndex < BrainNPC::kSightings)
          brain->sightings[sightingIndex].enemyId = 0;
        sightingIndex = -1;
        searchState = 0;
      }
      return true;
    case 3:
      // The ambush lasts 10.0 to 10.999 s from the first update at rest. After it the search ends,
      // even if other sightings remain.
      if (nextLookTime == 0) nextLookTime = now + 10000 + Draw(1000);
      if (now < nextLookTime) return true;
      searchState = 4;
      return false;
    default:
      return false;
  }
}

void Activity_IdleCombat::ReturnHome(BrainNPC* brain) {
  sMoveController& mover = brain->moveController;
  const Vector2 home = Ground(brain->spawnPoint);
  // Standing on the spawn's own cell counts as home, stopped on request: a
  // new walk every update would plan a path every other tick.
  if ((home - Ground(brain->owner->position)).LengthSquared() > kHomeSq)
    mover.MoveTo(home, false, false);
  else if (mover.state != sMoveController::STATE_STOPPED)
    mover.Stop(sMoveController::STATE_STOPPED);
}

bool Activity_IdleCombat::Update(BrainNPC* brain) {
  lastBrain = brain;
  sPickupTask& pickup = brain->pickupTask;
  // Picking something up comes before everything else: until the task is done or has found
  // nothing, neither search nor movement runs.
  pickup.Update();
  if (pickup.state != sPickupTask::STATE_DONE && pickup.state != sPickupTask::STATE_NOT_FOUND) return false;
  sMoveController& mover = brain->moveController;
  // False passes control to the ordinary movement, in the order leader, patrol, home.
  if (!Search(brain)) {
    if (Human_Server* leader = GetLeader(brain))
      FollowLeader(brain, leader);
    else if (sPath* path = GetPatrolPath())
      PatrolStep(brain, *path);
    else if (!mover.moving)
      ReturnHome(brain);
  }
  // Only a mover stopped on request allows glances, which is why ReturnHome stops it explicitly at
  // the spawn point.
  if (mover.state == sMoveController::STATE_STOPPED) Glance(brain, nextLookTime);
  return false;
}

const char* Activity_IdleCombat::GetDebugText() const {
  switch (searchState) {
    case 1:
      return "Searching: going";
    case 2:
      return "Searching: looking";
    case 3:
      return "Searching: ambushing";
    case 4:
      return MovementText(lastBrain);
    default:
      return "Searching";
  }
}

// ---------------------------------------------------------------------------
// IDLE_HOSTAGE

void Activity_IdleHostage::Start(BrainNPC* brain, const sEvent&) {
  Human_Server* h = brain->owner;
  if (h->IsCrouched()) return;
  // The result is tested because it can be null, in which case the crouch is simply not queued.
  if (Human_Server::sCommand* c = h->AddCommand(HCMD_CROUCH, true)) c->pointA.x = 1.0f;
}

// A hostage decides nothing by itself and stays in this state until something outside stops it.
bool Activity_IdleHostage::Update(BrainNPC*) { return false; }

void Activity_IdleHostage::Stop(BrainNPC* brain, bool) {
  Human_Server* h = brain->owner;
  if (h->IsCrouched())
    if (Human_Server::sCommand* c = h->AddCommand(HCMD_STAND, true)) c->pointA.x = -1.0f;
  // Queued behind the stand command, so the hostage gets up first, and asked for even if it wasn't
  // crouched.
  h->AddCommand(HCMD_HOLSTER, true);
  EndAnimation(h);
}

// None of the idle activities has an accept filter, so nothing here keeps an NPC from falling back
// to them.
AI_REGISTER_ACTIVITY(IDLE_RELAXED, Activity_IdleRelaxed, nullptr);
AI_REGISTER_ACTIVITY(IDLE_SNEAK, Activity_IdleSneak, nullptr);
AI_REGISTER_ACTIVITY(IDLE_POI, Activity_IdlePOI, nullptr);
AI_REGISTER_ACTIVITY(IDLE_COMBAT, Activity_IdleCombat, nullptr);
AI_REGISTER_ACTIVITY(IDLE_HOSTAGE, Activity_IdleHostage, nullptr);

}  // namespace AI
