// The player brain: what troopers do on their own between orders, and how a
// VIP becomes controlled when troopers reach it.
#include <cmath>

#include "common/animationlibrary/animationlibrary.h"
#include "common/entity_common/entity_common.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/gameplay/gameplay.h"
#include "core/globals.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/actionwp_server/actionwp_internal.h"
#include "server/ai/ai_attack.h"
#include "server/ai/ai_brain.h"
#include "server/entities/rescuezone_server.h"
#include "server/entities/trigger_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

using ActionWPInternal::QueueHalt;
using ActionWPInternal::QueueStance;

namespace AI {
namespace {
// Missing values count as 0; the dictionary logs the name.
float GameplayValue(const char* name) { return g_ObjectLibrary ? g_ObjectLibrary->humanParams.Get(name) : 0.0f; }

float GroundDistanceSquared(const Vector3& a, const Vector3& b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return dx * dx + dz * dz;
}

// Whether the ground distance is within the range (a NaN never is).
bool WithinRange(const Vector3& a, const Vector3& b, float range) {
  return range >= 0.0f && GroundDistanceSquared(a, b) <= range * range;
}

// Body and aim toward the point; the facing setters flatten the direction
// and keep the facing for a zero one.
void FaceToward(Human_Server* h, const Vector3& point) {
  const Vector3 d = point - h->position;
  h->SetLookDirection(d);
  h->SetAimDirection(d);
}

Firearm* CurrentFirearm(const Human_Server* h) {
  Equipment* item = h->GetCurrentItem();
  return item && item->GetEquipmentType() == EQUIPMENT_FIREARM ? dynamic_cast<Firearm*>(item) : nullptr;
}

// A firearm in hand that is past being drawn.
Firearm* ReadyFirearm(const Human_Server* h) {
  Firearm* f = CurrentFirearm(h);
  return f && f->state > Equipment::STATE_CHANGING_OUT ? f : nullptr;
}

// The human of this server seen under the id, alive or not.
Human_Server* SeenHuman(const GameServer* server, uint32_t id) {
  return server ? dynamic_cast<Human_Server*>(server->GetEntity(id)) : nullptr;
}

int32_t ClampMs(float ms) {
  if (!(ms > 0.0f)) return 0;
  return ms >= 2147483520.0f ? 2147483520 : int32_t(ms);
}
}  // namespace

BrainPlayer::BrainPlayer(Human_Server* owner_) : Brain(owner_, KIND_PLAYER) { attack.Reset(); }

Human_Server* BrainPlayer::GetEngagedTarget() const {
  if (!ReadyFirearm(owner)) return nullptr;
  return attack.GetTarget();
}

void BrainPlayer::RememberEnemies(int32_t now) {
  const int32_t pending = PendingCount();
  for (int32_t i = 0; i < pending; ++i) {
    const sEvent& e = PendingEvent(i);
    if (e.type != SEE_ENEMY) continue;
    const Entity_Common* enemy = AI_GetEventSource(e);
    if (!enemy) continue;
    bool known = false;
    for (sRememberedEnemy& r : rememberedEnemies) {
      if (r.id != enemy->id) continue;
      // The place stays where it was first seen; an id now worn by another
      // entity starts over.
      if (r.entity != enemy) {
        r.entity = enemy;
        r.position = enemy->position;
      }
      r.time = now;
      known = true;
      break;
    }
    if (known) continue;
    sRememberedEnemy r;
    r.id = enemy->id;
    r.entity = enemy;
    r.position = enemy->position;
    r.time = now;
    rememberedEnemies.Add(r);
  }
}

bool BrainPlayer::TryActivateVIP() {
  GameServer* server = Server_Current();
  if (!server) return false;
  float range = -1.0f;  // read at the first candidate
  for (uint32_t id : owner->seenEntities) {
    Human_Server* trooper = SeenHuman(server, id);
    if (!trooper || trooper == owner || trooper->humanType != HUMAN_GOODGUY || !trooper->secured ||
        !trooper->IsAlive())
      continue;
    if (range < 0.0f) range = GameplayValue("vipActivateRange");
    if (!WithinRange(trooper->position, owner->position, range)) continue;
    owner->secured = true;
    // One held like a hostage goes with this trooper once the update is over.
    if (Gameplay_IsVIPHeldLikeHostage(owner->GetHumanTemplate())) owner->reachedById = trooper->id;
    owner->PlayVox("VOX_VIP_ACTIVATED", true);
    AI_BroadcastEvent(AI_MakePointEvent(owner->position, TROOPERS_REACHED_TARGET, nullptr, 0));
    for (LinkedList<RescueZone_Server>* n = LinkedList<RescueZone_Server>::ClassList().first; n; n = n->next) {
      const RescueZone_Server* zone = n->owner;
      if (zone->gameNode.head != &server->entityList) continue;
      const auto* t = dynamic_cast<const RescueZone_Template*>(zone->entityTemplate);
      if (t && t->civilian) continue;
      AI_BroadcastEvent(AI_MakePointEvent(zone->position, TROOPERS_REACHED_TARGET, nullptr, 0));
    }
    Trigger_Server::FireAllPending();
    ClearEvents();
    return true;
  }
  return false;
}

bool BrainPlayer::TurnTowardHeardThreat() {
  const int32_t pending = PendingCount();
  for (int32_t i = 0; i < pending; ++i) {
    const sEvent& e = PendingEvent(i);
    if (e.type != HEAR_THREAT) continue;
    FaceToward(owner, e.position);
    owner->AddCommand(HCMD_WAIT_FACING, true);
    // Emptied, or the same warning would turn the VIP again after every wait.
    ClearEvents();
    return true;
  }
  return false;
}

void BrainPlayer::KeepWeaponSafe() {
  Firearm* firearm = ReadyFirearm(owner);
  if (!firearm) return;
  const sLineOfFire lof = AI_TraceLineOfFire(owner, owner->aimFacing.current);
  if (lof.code == sAttack::LOF_WORLD || lof.code == sAttack::LOF_FRIEND_NEAR) {
    if (firearm->state == Equipment::STATE_AIMED) {
      firearm->SetState(Equipment::STATE_LOWERING, firearm->WaitMs("guardTime"));
      firearm->nextState = Equipment::STATE_READY;
    }
  } else if (firearm->state == Equipment::STATE_READY) {
    owner->RaiseReadyFirearm();
  }
}

void BrainPlayer::WarnVIPs() {
  GameServer* server = Server_Current();
  float range = -1.0f;  // read at the first VIP
  for (uint32_t id : owner->seenEntities) {
    Human_Server* vip = SeenHuman(server, id);
    if (!vip || vip == owner || !vip->IsVIP()) continue;
    if (range < 0.0f) range = GameplayValue("vipActivateRange");
    if (!WithinRange(vip->position, owner->position, range)) continue;
    AI_PostEvent(AI_MakeEntityEvent(owner, HEAR_THREAT, nullptr, 0), vip);
  }
}

void BrainPlayer::ReleaseTurn() {
  if (owner->facingHolder == 0) owner->flags &= ~uint32_t(HUMANFLAG_BODY_LOCKED);
  turning = false;
}

void BrainPlayer::TurnTowardThreat() {
  Human_Server* h = owner;
  if (turning) {
    if (h->IsAimSettled()) ReleaseTurn();
    AI_ReloadBehindCover(h, nullptr);
    return;
  }
  const bool bodyLocked = (h->flags & HUMANFLAG_BODY_LOCKED) != 0;
  bool haveDirection = false;
  Vector3 direction;
  if (!bodyLocked) {
    const int32_t pending = PendingCount();
    for (int32_t i = 0; i < pending; ++i) {
      const sEvent& e = PendingEvent(i);
      if (e.type != SELF_TOOK_DAMAGE) continue;
      if (!IsInvalidPoint(e.point2)) {
        direction = -e.point2;
        haveDirection = true;
      }
      break;
    }
  }
  if (!haveDirection && !h->IsCrouched() && !bodyLocked) {
    // The most recently seen enemy, the earlier entry on equal times. Gone
    // ones are dropped keeping the order, so ties still go to the earlier.
    const GameServer* server = Server_Current();
    int32_t best = -1;
    for (int32_t i = 0; i < rememberedEnemies.Count();) {
      const sRememberedEnemy& r = rememberedEnemies[i];
      if (!server || server->GetEntity(r.id) != r.entity) {
        rememberedEnemies.RemoveAt(i);
        continue;
      }
      if (best < 0 || r.time > rememberedEnemies[best].time) best = i;
      ++i;
    }
    if (best >= 0) {
      direction = rememberedEnemies[best].position - h->position;
      haveDirection = true;
      rememberedEnemies[best] = rememberedEnemies[rememberedEnemies.Count() - 1];
      rememberedEnemies.RemoveAt(rememberedEnemies.Count() - 1);
    }
  }
  if (haveDirection && direction.LengthSquared() > 0.0f) {
    h->SetLookDirection(direction);
    h->SetAimDirection(direction);
    h->flags |= HUMANFLAG_BODY_LOCKED;
    turning = true;
  }
  AI_ReloadBehindCover(h, nullptr);
}

void BrainPlayer::MeleeOrFire(Human_Server* target, int32_t now) {
  Human_Server* h = owner;
  FaceToward(h, target->position);
  const float cooldown = GameplayValue("meleeAttackCooldownMsec");
  const float reach = GameplayValue("meleeStartDistance");
  if (float(now) - float(lastMeleeTime) >= cooldown && (target->position - h->position).Length() < reach) {
    lastMeleeTime = now;
    const int32_t duration = ClampMs(GameplayValue("meleeActionTimeMsec"));
    // The command counts the hit back from its end; without a "melee"
    // event the blow lands halfway.
    // The set of the item in hand, else the human's own.
    uint32_t event = sAnimationSet::GetEventTimeMs(h->animationSet, "melee", uint32_t(duration));
    const Human_Template* t = h->GetHumanTemplate();
    if (event == 0 && t)
      event = sAnimationSet::GetEventTimeMs(AnimationLibrary::FindAnimationSet(t->animationSet), "melee",
                                            uint32_t(duration));
    const float beforeEnd =
        event > 0 && event < uint32_t(duration) ? float(duration) - float(event) : float(duration) * 0.5f;
    QueueHalt(h, false);
    if (Human_Server::sCommand* c = h->AddCommand(HCMD_MELEE, true)) {
      c->target = target->id;
      c->pointB.x = float(duration);
      c->pointB.y = beforeEnd;
    }
    QueueHalt(h, true);
    return;
  }
  if (AI_UpdateFiring(h, &attack) == 2) {
    const Vector2 threat(target->position.x, target->position.z);
    AI_ReloadBehindCover(h, &threat);
  }
}

void BrainPlayer::Update() {
  Human_Server* h = owner;
  // Orders first: the events wait until the queue is empty.
  if (h->commands.Count() != 0) return;
  const int32_t now = Server_GameTime();
  RememberEnemies(now);

  if (!h->secured) {
    if (TryActivateVIP() || TurnTowardHeardThreat()) return;
  }

  KeepWeaponSafe();
  const int32_t previousLof = attack.lofCode;
  attack.SelectTarget(h);

  if (h->IsCrouched()) {
    const int32_t pending = PendingCount();
    for (int32_t i = 0; i < pending; ++i) {
      if (PendingEvent(i).type != SELF_TOOK_DAMAGE) continue;
      if (h->GetHeadCommandType() != HCMD_CROUCH) QueueStance(h, false);
      break;
    }
    // A crouched trooper does not shoot on its own.
    attack.SetTarget(nullptr);
  }

  if (ReadyFirearm(h)) {
    WarnVIPs();
    Human_Server* target = attack.GetTarget();
    if (!target) {
      TurnTowardThreat();
      ClearEvents();
      return;
    }
    if (previousLof == sAttack::LOF_TARGET && attack.lofCode != sAttack::LOF_TARGET) {
      if (Human_Server* blocker = SeenHuman(Server_Current(), attack.lofEntityId))
        AI_PostEvent(AI_MakeEntityEvent(h, BLOCKING_ALLY_LOS, nullptr, 0), blocker);
    }
    if (turning) ReleaseTurn();
    MeleeOrFire(target, now);
  }
  ClearEvents();
}

}  // namespace AI

bool AI_GetPlayerBrainTarget(const AI::Brain* brain, uint32_t* targetId) {
  const Human_Server* target = brain && brain->kind == AI::Brain::KIND_PLAYER
                                   ? static_cast<const AI::BrainPlayer*>(brain)->GetEngagedTarget()
                                   : nullptr;
  if (targetId) *targetId = target ? target->id : 0;
  return target != nullptr;
}
