// What a server human does with what it sees, how a hit on it is resolved
// and how it dies.
#include <cmath>

#include "common/collisionworld/collisionworld.h"
#include "common/game_common/game_common.h"
#include "common/gameplay/gameplay.h"
#include "common/human_snapshot/human_snapshot.h"
#include "core/log.h"
#include "core/random.h"
#include "core/networkprotocol/bitpacker.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/ai/ai_brain.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"
#include "server/human_server/human_server_internal.h"
#include "server/actionwp_server/actionwp_server.h"
#include "server/entities/simpleentities_server.h"

using namespace HumanInternal;

namespace {
// Turns sightings into AI events, resolves hits against shield and armour, and carries out a
// death. The view methods supply eye, direction and cone; OnSeeEntity posts what a sighting means
// to this human's brain, using the seen human's combat point when it is no target. TakeDamage
// settles damage in local copies, then lowers health, passes the hit to the base class and books
// statistics or queues a stun. Kill takes the body out of navigation, collision and path
// following.
constexpr float kEyeHeight = 1.8f;

float g_CoverBlownSquared = 0.0f;
bool g_CoverBlownRead = false;

// "coverBlownMeters", read once per map and kept squared: a missing value
// logs once and stays 0 until the next map load reads the catalogue again.
float CoverBlownSquared() {
  if (!g_CoverBlownRead) {
    const float d = HumanParam("coverBlownMeters");
    g_CoverBlownSquared = d * d;
    g_CoverBlownRead = true;
  }
  return g_CoverBlownSquared;
}

void PostToRing(Human_Server* human, const AI::sEvent& e) { AI_PostEvent(e, human); }

// The hostile entries of the AI's relation table: troopers and suspects.
bool IsHostilePair(const Human_Server* observer, const Human_Server* seen) {
  return (observer->humanType == HUMAN_GOODGUY && seen->humanType == HUMAN_BADGUY) ||
         (observer->humanType == HUMAN_BADGUY && seen->humanType == HUMAN_GOODGUY);
}
}  // namespace

// Clearing the read flag is what makes the next CoverBlownSquared call fetch the parameter again;
// zeroing the value alone would keep 0 for good.
void Human_Server::ResetCachedParams() {
  g_CoverBlownSquared = 0.0f;
  g_CoverBlownRead = false;
}

void Human_Server::ClearSeenEntities() { seenEntities.Clear(); }

// Forward is the third column of the rotation. While a spy camera command heads the queue and the
// first waypoint is of that type too, the view moves to the waypoint: point2 gives x and z, the
// height is kEyeHeight above zero rather than above the human, and point1 is the direction. Either
// output may be null.
void Human_Server::GetEyeView(Vector3* eye, Vector3* direction) const {
  Matrix3 r;
  GetRotation(r);
  Vector3 at = position + Vector3(0.0f, kEyeHeight, 0.0f);
  Vector3 view(r[2], r[5], r[8]);
  if (GetHeadCommandType() == HCMD_SPY_CAMERA && planWaypoints.Count() > 0 &&
      planWaypoints[0]->data.type == ACTIONWP_SPY_CAMERA) {
    const sActionWPData& d = planWaypoints[0]->data;
    at = Vector3(d.point2.x, kEyeHeight, d.point2.z);
    view = d.point1;
  }
  if (eye) *eye = at;
  if (direction) *direction = view;
}

void Human_Server::GetViewCone(Vector3* eye, Vector3* direction, sFOVParams* fov) {
  GetEyeView(eye, direction);
  if (fov)
    *fov = Gameplay_GetFOVParams(GetHumanTemplate(),
                                 inventory.current ? inventory.current->GetTemplate() : nullptr);
}

// Reports false when both coordinates are within float epsilon of zero, which stands for no point;
// (0, 5) still counts as one. The outputs stay untouched on false.
bool Human_Server::GetBrainTargetPoint(float* x, float* z) const {
  if (humanType == HUMAN_GOODGUY || !brain || brain->kind != AI::Brain::KIND_NPC) return false;
  const auto* npc = static_cast<const AI::BrainNPC*>(brain);
  const float px = npc->combatPoint[0], pz = npc->combatPoint[1];
  if (std::fabs(px) <= 1.1920929e-7f && std::fabs(pz) <= 1.1920929e-7f) return false;
  if (x) *x = px;
  if (z) *z = pz;
  return true;
}

void Human_Server::OnSeeEntity(Entity_Server* seen) {
  if (!IsAlive() || !seen) return;
  seenEntities.Add(seen->id);
  if (humanType == HUMAN_GOODGUY && secured) {
    if (seen->fogOfWarVisibility == FOW_HIDDEN_INITIALLY) seen->fogOfWarVisibility = FOW_FULL;
    seen->spotted = true;
  }
  if (seen->GetEntityType() == s_EntityType) {
    auto* other = static_cast<Human_Server*>(seen);
    if (!other->IsAlive()) PostToRing(this, AI_MakeEntityEvent(other, AI::SEE_DEAD_BODY, nullptr, 0));
    if (other->IsAlive() && !other->revealed) {
      if (other->inventory.current) {
        other->revealed = true;
      } else {
        // With empty hands only the first filled slot from 1 up matters, since the break ends the
        // loop after one distance test. Both sides of that test are squared: a parameter of 5
        // gives 25, so an offset of 3 by 4 still reveals and 4 by 4 does not.
        for (int32_t slot = 1; slot < Inventory_Server::kSlots; ++slot) {
          if (!other->inventory.slots[slot]) continue;
          const float dx = other->position.x - position.x, dz = other->position.z - position.z;
          if ((humanType == HUMAN_GOODGUY || humanType == HUMAN_BADGUY) && IsHostilePair(this, other) &&
              dx * dx + dz * dz <= CoverBlownSquared())
            other->revealed = true;
          break;
        }
      }
    }
    float px, pz;
    if (AI_IsValidTarget(this, other))
      PostToRing(this, AI_MakeEntityEvent(other, AI::SEE_ENEMY, nullptr, 0));
    else if (other->GetBrainTargetPoint(&px, &pz))
      PostToRing(this, AI_MakePointEvent(Vector3(px, 0.0f, pz), AI::SEE_FRIENDLY_COMBAT, nullptr, 0));
    return;
  }
  if (seen->GetEntityType() == EquipmentPickup_Server::s_EntityType &&
      static_cast<EquipmentPickup_Server*>(seen)->reservingHumanId == 0)
    PostToRing(this, AI_MakeEntityEvent(seen, AI::SEE_EQUIPMENT, nullptr, 0));
}

void Human_Server::TakeDamage(sDamageInfo info) {
  if (!IsAlive()) return;
  // Null for a missing attacker or one that is no human; the hit still counts, but no kill is
  // booked for it here.
  auto* attacker = dynamic_cast<Human_Server*>(info.attacker);
  if (attacker && AI_IsValidTarget(this, attacker)) {
    // No source: where the attacker stood and where the hit came from.
    AI::sEvent e = AI_MakePointEvent(attacker->position, AI::SELF_TOOK_DAMAGE, nullptr, 0);
    e.point2 = info.direction;
    PostToRing(this, e);
  }
  // Shield first, then slot 7 for bullets: both calls take damage and chance as input and output,
  // so the armour works on what the shield left. The shield is judged by aim facing, the armour by
  // body facing.
  float damage = info.damage, chance = info.lethalChance;
  if (auto* shield = dynamic_cast<Armor*>(FindEquipmentOfType(EQUIPMENT_SHIELD)))
    shield->ResolveHit(aimFacing.current, info.piercing, info.direction, damage, chance, damage, chance);
  if (info.kind == sDamageInfo::KIND_BULLET)
    if (auto* armour = dynamic_cast<Armor*>(inventory.Get(7)))
      info.armourResult =
          armour->ResolveHit(bodyFacing.current, info.piercing, info.direction, damage, chance, damage, chance);
  chance = chance < 0.0f ? 0.0f : chance > 100.0f ? 100.0f : chance;
  info.lethalChance = chance;
  // A chance of 25 succeeds on rolls below 0.25. A lethal hit deals at least 100 and at least the
  // current health: 60 health ends at -40, 150 ends at 0.
  if (Random_Double() < double(chance) * 0.01) {
    info.lethal = true;
    damage = health > 100.0f ? health : 100.0f;
  }
  // Comes after the lethal roll, so that its damage is zeroed as well: 1 covers every human, 2 the
  // HUMAN_GOODGUY type alone.
  if (g_GodMode == 1 || (g_GodMode == 2 && humanType == HUMAN_GOODGUY)) damage = 0.0f;
  info.damage = damage;
  info.Write(Net_BeginUnreliableEvent(ENTITYEVENT_DAMAGE));
  health -= damage;
  Entity_Server::TakeDamage(info);

  if (!IsAlive()) {
    if (attacker && g_CurrentGame) {
      sMissionStats& stats = g_CurrentGame->missionStats;
      stats.IncrementTrooperStat(int32_t(attacker->id), TROOPERSTAT_KILLS);
      const int32_t head = GetHeadCommandType();
      if (head == HCMD_STUNNED || head == HCMD_KNOCKBACK)
        stats.IncrementTrooperStat(int32_t(attacker->id), TROOPERSTAT_KILLS_STUNNED_TARGET);
      if (humanType == HUMAN_BADGUY && brain && brain->kind == AI::Brain::KIND_NPC &&
          !static_cast<const AI::BrainNPC*>(brain)->alerted)
        stats.IncrementTrooperStat(int32_t(attacker->id), TROOPERSTAT_KILLS_UNAWARE_TARGET);
    }
  } else if (info.stunMsec != 0) {
    // Game time, not server time: HCMD_STUNNED ends by game time, so a
    // paused or slowed game keeps the stun as long as it keeps the world.
    const int32_t end = Now() + info.stunMsec;
    sCommand* head = commands.Head();
    if (head && head->type == HCMD_STUNNED) {
      // The later end wins: a stun due at 5000 is kept against a new end of 4500 and extended by
      // one of 6000.
      if (end > head->time) head->time = end;
    } else {
      // A knockback runs out first, so the stun goes to the back of the queue; otherwise it goes
      // in front of waiting commands, with the human halted and the weapon lowered at once.
      const bool knockedBack = head && head->type == HCMD_KNOCKBACK;
      if (!knockedBack) {
        flags |= HUMANFLAG_HALTED;
        LowerWeaponNow();
      }
      if (sCommand* c = AddCommand(HCMD_STUNNED, knockedBack)) c->time = end;
    }
  }

  if (info.kind == 2 && (health < -30.0f || damage > 50.0f) && g_ObjectLibrary) {
    const Human_Template* t = GetHumanTemplate();
    const Entity_Template* gibs = t && t->gibsEntity.hash ? g_ObjectLibrary->FindEntity(t->gibsEntity.hash) : nullptr;
    if (gibs && gibs->breakable.pieceCount > 0) SpawnDebris(gibs->breakable, info.origin, info.direction, -1, info.force);
  }
}

void Human_Server::Kill() {
  Entity_Server::Kill();
  // A body blocks nothing, the paths of the AI neither: its footprint leaves
  // the navigation grid while the flags still name it (a body in a doorway
  // shut it to everyone who plans a path).
  UpdateNavGridObstacle(false);
  // The slot record first: a query that ignores this slot writes the
  // record's flags back to the shapes when it ends.
  if (collisionWorld && collisionSlot >= 0) {
    if (CollisionWorld::sEntitySlot* slot = collisionWorld->GetSlot(collisionSlot)) slot->flags = 0;
    collisionWorld->SetSlotFlags(collisionSlot, 0);
  }
  ClearPath();
  fogOfWarVisibility = FOW_FULL;
  // Brings health into the range kLowestHealth to 0, whether death came by damage or by a direct
  // call with health left.
  if (health > 0.0f) health = 0.0f;
  if (health < float(HumanSnapshot::kLowestHealth)) health = float(HumanSnapshot::kLowestHealth);
  if (brain) brain->StopActivity();
  AI_BroadcastNoise(AI_MakeEntityEvent(this, AI::HEAR_SUSPICIOUS, nullptr, 6), true, SoundRange("humanDie"));
  // The type indexes five counters per cell, so a value outside 0 to 4 must not reach the
  // increment.
  if (g_GameServer && humanType >= 0 && humanType < 5) {
    CellGrid& grid = g_GameServer->cellGrid;
    if (int32_t* cell = grid.GetCell(grid.GetCellIndex(position.x, position.z)))
      ++cell[CellGrid::kCounterBase + humanType];
  }
}
