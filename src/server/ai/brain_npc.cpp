// The NPC brain: memory, movement, the running activity and the choice of
// the next one from the events of the tick.
#include <cmath>

#include "common/entity_common/entity_common.h"
#include "core/globals.h"
#include "core/log.h"
#include "server/ai/activity.h"
#include "server/ai/ai_brain.h"
#include "server/entities/simpleentities_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace AI {

namespace {
// The ground-plane facing of an entity: its forward axis, normalised.
void FacingOf(const Entity_Common* e, float& x, float& z) {
  Matrix3 r;
  e->GetRotation(r);
  x = r[2];
  z = r[8];
  const float length = std::sqrt(x * x + z * z);
  if (length > 0.0f) {
    x /= length;
    z /= length;
  }
}

const char* ActivityName(int32_t id) { return id >= 0 && id < ACTIVITY_COUNT ? g_ActivityNames[id] : "?"; }
const char* EventName(int32_t type) { return type >= 0 && type < EVENT_COUNT ? g_EventNames[type] : "?"; }
}  // namespace

BrainNPC::BrainNPC(Human_Server* owner_, int32_t pickupState) : Brain(owner_, KIND_NPC) {
  pickupTask.brain = this;
  pickupTask.state = pickupState;
  moveController.owner = owner_;
  moveController.closeDoorsBehind = true;
  for (float* p : {combatPoint, lookPoint, dangerPoint}) {
    p[0] = g_InvalidPoint2D.x;
    p[1] = g_InvalidPoint2D.y;
  }
}

BrainNPC::~BrainNPC() {
  Activity* running = activity;
  activity = nullptr;
  ReleaseActivity(running);
}

void BrainNPC::WarnMissingBehavior(const char* which, const sHashedString& name) const {
  if (name.hash == 0) return;  // the template names none
  g_Logger.Printf(
      "[Warning] AI::BrainNPC::Init() %s behavior %s of %s is not loaded; switching to it keeps the current "
      "one\n",
      which, name.GetText(), owner->templateName ? owner->templateName : "");
}

void BrainNPC::Init(const sBehavior* start, const sBehavior* defaultBehavior_,
                    const sBehavior* combatBehavior_) {
  currentBehavior = start;
  defaultBehavior = defaultBehavior_;
  combatBehavior = combatBehavior_;
  // Each template once: every human made from it would say the same.
  const Human_Template* t = owner->GetHumanTemplate();
  if (t && !t->warnedMissingBehavior) {
    t->warnedMissingBehavior = true;
    if (!defaultBehavior) WarnMissingBehavior("default", t->defaultBehavior);
    if (!combatBehavior) WarnMissingBehavior("combat", t->combatBehavior);
  }

  spawnPoint[0] = owner->position.x;
  spawnPoint[1] = owner->position.z;
  FacingOf(owner, spawnDirection[0], spawnDirection[1]);
  spawnAngle = std::atan2(spawnDirection[1], spawnDirection[0]);

  // The weapon the human was placed with in mind.
  Entity_Common* linked = nullptr;
  int32_t found = 0;
  if (owner->GetTargetsOfType(EquipmentPickup_Server::s_EntityType, &linked, 1, found)) {
    auto* pickup = dynamic_cast<EquipmentPickup_Server*>(linked);
    if (pickup && PickupMayReserve(pickup, owner)) {
      pickup->reservingHumanId = owner->id;
      pickup->reservationTime = Server_GameTime();
    }
  }

  const GameServer* server = Server_Current();
  if (server && (server->gameFlags & GAMEFLAG_COMBAT)) SwitchToCombat();
}

void BrainNPC::RememberSightings(int32_t now) {
  const GameServer* server = Server_Current();
  const int32_t pending = PendingCount();
  for (int32_t i = 0; i < pending; ++i) {
    const sEvent& e = PendingEvent(i);
    if (e.type != SEE_ENEMY) continue;
    const Entity_Common* enemy = AI_GetEventSource(e);
    if (!enemy) continue;
    sSighting seen;
    seen.enemyId = enemy->id;
    seen.time = now;
    seen.x = enemy->position.x;
    seen.z = enemy->position.z;
    FacingOf(enemy, seen.facingX, seen.facingZ);
    for (sSighting& s : sightings) {
      bool replace = s.enemyId == 0 || s.enemyId == enemy->id;
      if (!replace) {
        const Entity_Common* held = server ? server->GetEntity(s.enemyId) : nullptr;
        replace = !held || held->health < 1.0f;
      }
      if (replace) s = seen;
    }
  }
}

void BrainNPC::Update() {
  if (breakRequested) {
    breakRequested = false;  // a developer's breakpoint goes on the line below
    g_Logger.Printf("AI: break in the brain of %u\n", owner ? owner->id : 0u);
  }
  alertness *= 0.99f;
  if (alertness < 0.0f) alertness = 0.0f;
  smoothedAlertness += (alertness - smoothedAlertness) * 0.01f;

  const int32_t now = Server_GameTime();
  RememberSightings(now);
  // Busy with orders: the events wait for the queue to empty.
  if (!owner->commands.IsEmpty()) return;

  const Human_Template* t = owner->GetHumanTemplate();
  const int32_t cooldown = owner->traits.executionCooldownMs;
  if (t && t->executioner && cooldown != 0 && cooldown < now)
    Post(AI_MakePointEvent(g_InvalidPoint, HEAR_ALARM, nullptr, 0));

  moveController.defaultSpeedModifier = alerted ? 0 : -25;
  moveController.Update();
  // A hostage kneeling where it is held stays put.
  if (!(owner->humanType == HUMAN_HOSTAGE && owner->IsCrouched())) moveController.Separate();

  if (activity && activity->Update(this)) StopActivity(false);
  SelectActivity();
  ClearEvents();
}

void BrainNPC::SelectActivity() {
  for (int32_t pass = 0; pass < kSelectionPasses && currentBehavior; ++pass) {
    const sBehavior* before = currentBehavior;
    const int32_t pending = PendingCount();
    const int32_t written = writeIndex;  // a full ring keeps its count while taking new events
    int32_t best = -1, bestIndex = -1;
    for (int32_t i = 0; i < pending; ++i) {
      const sEvent& e = PendingEvent(i);
      if (e.type < 0 || e.type >= EVENT_COUNT) continue;
      const sBehavior::sBinding& b = currentBehavior->bindings[e.type];
      if (b.prio > best && b.activity != -1 && ActivityAccepts(b.activity, this, e)) {
        best = b.prio;
        bestIndex = i;
      }
    }
    if (activityPriority < best) {
      const sEvent chosen = PendingEvent(bestIndex);  // Start may post over its slot
      SwitchActivity(chosen);
    } else if (activityPriority < currentBehavior->bindings[IDLE_TICK].prio) {
      sEvent idle;
      idle.type = IDLE_TICK;
      idle.position = g_InvalidPoint;
      idle.point2 = g_InvalidPoint;
      SwitchActivity(idle);
    }
    if (currentBehavior == before && PendingCount() == pending && writeIndex == written) break;
  }
}

void BrainNPC::SwitchActivity(const sEvent& event) {
  if (!currentBehavior || event.type < 0 || event.type >= EVENT_COUNT) return;
  const sBehavior::sBinding b = currentBehavior->bindings[event.type];
  if (b.prio != -1 && b.becomeAlerted) {
    alerted = true;
    moveController.closeDoorsBehind = false;
  }
  switch (b.activity) {
    case -1:
      return;
    case SWITCH_TO_COMBAT:
      SwitchToCombat();
      return;
    case SWITCH_TO_DEFAULT:
      SwitchToDefault();
      return;
    default:
      break;
  }
  StopActivity(true);
  // No class for the id: logged once, and the priority stays at -1 so the
  // idle binding can still run.
  Activity* started = CreateActivity(b.activity);
  if (!started) return;
  activity = started;
  activityId = b.activity;
  activityPriority = b.prio;
  started->Start(this, event);
  if (debugActivities)
    g_Logger.Printf("[AI] [%d] Switched to %s because %s\n", int32_t(owner->id), ActivityName(b.activity),
                    EventName(event.type));
}

void BrainNPC::SwitchToCombat() {
  // A combat behaviour that is not loaded keeps the current one; the NPC
  // still counts as fighting.
  if (combatBehavior && currentBehavior != combatBehavior) {
    currentBehavior = combatBehavior;
    activityPriority = 0;
  }
  alerted = true;
  inCombat = true;
  moveController.closeDoorsBehind = false;
  // Only the first NPC seen to start the fight shouts it.
  GameServer* server = Server_Current();
  if (owner->IsRevealed() && server && !(server->gameFlags & GAMEFLAG_COMBAT)) {
    server->gameFlags |= GAMEFLAG_COMBAT;
    owner->PlayVox("VOX_AI_START_COMBAT", false);
  }
  if (debugActivities) g_Logger.Printf("[AI] [%d] Switched behavior to combat\n", int32_t(owner->id));
}

void BrainNPC::SwitchToDefault() {
  if (defaultBehavior && currentBehavior != defaultBehavior) {
    currentBehavior = defaultBehavior;
    activityPriority = 0;
  }
  inCombat = false;
  if (debugActivities) g_Logger.Printf("[AI] [%d] Switched behavior to default\n", int32_t(owner->id));
}

void BrainNPC::StopActivity(bool stoppedFromOutside) {
  if (Activity* running = activity) {
    // Cleared first, so a Stop that asks the brain to stop again finds nothing.
    activity = nullptr;
    running->Stop(this, stoppedFromOutside);
    ReleaseActivity(running);
  }
  activityPriority = -1;
  // Killed: the door passed through is given back.
  if (stoppedFromOutside && !owner->IsAlive()) moveController.ReleaseDoor(false);
  if (activityId >= 0 && debugActivities)
    g_Logger.Printf("[AI] [%d] Stopped %s\n", int32_t(owner->id), ActivityName(activityId));
}

void BrainNPC::SetAllBehaviors(const sBehavior* behavior) {
  if (!behavior) return;
  const bool changed = currentBehavior != behavior;
  currentBehavior = defaultBehavior = combatBehavior = behavior;
  // An old fight must not resume once the new behaviour's orders are done.
  if (changed) StopActivity(true);
}

}  // namespace AI
