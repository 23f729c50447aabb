// The handlers of the commands between people: surrendering, the two sides
// of an arrest, and the trooper's close-combat strike.
#include <climits>
#include <cmath>

#include "common/game_common/game_common.h"
#include "common/gameplay/gameplay.h"
#include "core/log.h"
#include "common/missionstats.h"
#include "server/actionwp_server/actionwp_internal.h"
#include "server/ai/ai_brain.h"
#include "server/ai/behaviormanager.h"
#include "server/entities/trigger_server.h"
#include "server/human_server/human_server.h"
#include "server/human_server/human_server_internal.h"

using namespace HumanInternal;
using sCommand = Human_Server::sCommand;

namespace {
constexpr float kChestHeight = 1.47f;
constexpr float kMeleeOriginAhead = 0.8f;
constexpr float kMeleeForce = 10.0f;
constexpr int32_t kMeleeKind = 3;

Human_Server* TargetHuman(const sCommand* c) {
  return static_cast<Human_Server*>(EntityOfType(c->target, Human_Server::s_EntityType));
}

int32_t EndTime(int32_t now, float ms) {
  const double end = double(now) + (ms > 0.0f && std::isfinite(ms) ? double(ms) : 0.0);
  return end >= double(INT32_MAX) ? INT32_MAX : int32_t(end);
}

bool HasArrestBy(const Human_Server* h, uint32_t arresterId) {
  for (uint32_t i = 0; i < h->commands.Count(); ++i)
    if (h->commands.At(i).type == HCMD_ARREST && h->commands.At(i).target == arresterId) return true;
  return false;
}

void CountStat(const Human_Server* h, int32_t stat) {
  if (g_CurrentGame) g_CurrentGame->missionStats.IncrementTrooperStat(int32_t(h->id), stat);
}
}  // namespace

// Current, default and combat behaviour become "BeingControlled"; the
// running activity's priority is reset when the current one changes.
bool Human_Server::PutUnderControl() {
  const AI::sBehavior* controlled = BehaviorManager::Find(Utils::HashString("BeingControlled"));
  const bool npc = brain && brain->kind == AI::Brain::KIND_NPC;
  const bool heldVIP = brain && brain->kind == AI::Brain::KIND_PLAYER && Gameplay_IsVIPHeldLikeHostage(GetHumanTemplate());
  if (!controlled || !(npc || heldVIP)) {
    g_Logger.Printf(
        "[Warning] Human_Server::PutUnderControl() human %u has no NPC brain or no \"BeingControlled\" behaviour, "
        "its behaviours are unchanged\n",
        id);
    return false;
  }
  if (npc) {
    static_cast<AI::BrainNPC*>(brain)->SetAllBehaviors(controlled);
    return true;
  }
  auto* escorted = new AI::BrainNPC(this, AI::sPickupTask::STATE_DONE);
  escorted->Init(controlled, controlled, controlled);
  delete brain;
  brain = escorted;
  // Held like a hostage he crouched; no idle activity of his stands him up.
  if (IsCrouched()) ActionWPInternal::QueueStance(this, false);
  return true;
}

namespace HumanPeopleCommands {

bool Surrender(Human_Server* h, sCommand* c) {
  const int32_t now = Now();
  if (c->time == 0) {
    c->time = EndTime(now, HumanParam("surrenderTimeMsec"));
    h->surrendered = c->pointA.x == 1.0f;
  }
  return now >= c->time;
}

// Point B x is 1 on the arrester's side once the other side's own arrest is queued.
bool Arrest(Human_Server* h, sCommand* c) {
  const int32_t now = Now();
  Human_Server* other = TargetHuman(c);
  const bool arrester = h->humanType == HUMAN_GOODGUY;
  if (c->time == 0) {
    c->time = EndTime(now, HumanParam("arrestTimeMsec"));
    if (h->humanType == HUMAN_BADGUY) h->arrested = true;
    if (arrester && other) {
      if (!other->IsAlive()) return true;
      if (other->humanType == HUMAN_BADGUY) h->PlayVox("VOX_TRPR_HANDCUFF", true);
      other->QueueArrest(h, false);
      c->pointB.x = HasArrestBy(other, h->id) ? 1.0f : 0.0f;
      Trigger_Server::FireAllPending();
    }
  }
  if (now < c->time) return false;

  if (!arrester) {
    h->fogOfWarVisibility = FOW_FULL;
    h->secured = true;
    h->PutUnderControl();
    if (h->humanType != HUMAN_BADGUY || h->IsVIP()) {
      // Following already: another follow order would toggle it off.
      const bool following = h->brain && h->brain->kind == AI::Brain::KIND_NPC && other &&
                             static_cast<const AI::BrainNPC*>(h->brain)->followLeaderId == other->id;
      if (other && !following) h->OrderFollow(other, false);
    }
    h->PlayVox("VOX_AI_ARRESTED_FINISHED", false);
    return true;
  }

  // The trooper's side: only for a person still there whose own side ran.
  if (!other || !other->IsAlive() || c->pointB.x != 1.0f) return true;
  if (other->humanType == HUMAN_HOSTAGE) {
    h->PlayVox("VOX_TRPR_HOST_SEC", true);
    CountStat(h, TROOPERSTAT_RESCUES);
  } else {
    h->PlayVox(other->IsVIP() ? "VOX_TRPR_TARGET_SEC" : "VOX_TRPR_SUSP_SEC", true);
    CountStat(h, TROOPERSTAT_ARRESTS);
  }
  return true;
}

// Point A x: 0 before the blow, 1 after; point B x the duration and y the
// time before the end at which the blow lands.
bool Melee(Human_Server* h, sCommand* c) {
  Human_Server* target = TargetHuman(c);
  if (!target || !target->IsAlive()) return true;
  Matrix3 r;
  h->GetRotation(r);
  const Vector3 forward(r[2], r[5], r[8]);
  Vector3 n = target->position - h->position;
  const float distance = n.Normalize();
  if (distance == 0.0f) n = forward;
  const int32_t now = Now();
  if (c->time == 0) {
    if (distance > HumanParam("meleeStartDistance")) return true;
    if (!(c->pointB.x > 0.0f)) return true;
    c->time = EndTime(now, std::trunc(c->pointB.x));
    c->pointA.x = 0.0f;
  }
  h->ReleaseFacingLocks();
  h->SetLookDirection(n);
  h->SetAimDirection(n);

  if (c->pointA.x == 0.0f && float(c->time - now) < c->pointB.y) {
    c->pointA.x = 1.0f;
    target->ApplyKnockback(n * HumanParam("meleeKnockbackDistance"), int32_t(HumanParam("meleeKnockbackTimeMsec")));
    if (Firearm* firearm = h->GetReadyFirearm()) {
      sDamageInfo hit;
      hit.damage = HumanParam("meleeDamage");
      hit.kind = kMeleeKind;
      hit.equipment = firearm->GetTemplate();
      hit.attacker = h;
      hit.direction = n;
      hit.force = kMeleeForce;
      hit.hitPosition = h->position + Vector3(0.0f, kChestHeight, 0.0f);
      hit.origin = hit.hitPosition + forward * kMeleeOriginAhead;
      target->TakeDamage(hit);
    }
  }
  return now >= c->time;
}

}  // namespace HumanPeopleCommands
