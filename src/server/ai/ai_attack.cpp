// Targets, line of fire and firing, shared by the NPC fighting activities
// and the player brain.
#include "server/ai/ai_attack.h"

#include <algorithm>
#include <cmath>

#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/templatexml.h"
#include "common/gameplay/gameplay.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/os.h"
#include "core/random.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/actionwp_server/actionwp_internal.h"
#include "server/ai/ai_brain.h"
#include "server/equipment_server/equipment_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

using ActionWPInternal::QueueSelectSlot;
using ActionWPInternal::QueueStance;

namespace {
constexpr float kEyeHeight = 1.47f;
constexpr float kFacingCone = 0.8910065f;  // cos 27 degrees
// Starting best cost. A candidate must come in at or below it to be chosen, so one whose cost is
// NaN never wins.
constexpr float kCostStart = 1e10f;
constexpr uint32_t kSolidMask = 2;

// Id 0 stands for no one, and an id that belongs to something other than a human gives null
// through the cast. Callers must check the result on each use.
Human_Server* HumanById(uint32_t id) {
  GameServer* server = Server_Current();
  return id && server ? dynamic_cast<Human_Server*>(server->GetEntity(id)) : nullptr;
}

// The height is fixed rather than taken from the entity, so a direction between two eye points is
// horizontal and crouching does not lower it.
Vector3 Eye(const Human_Server* h) { return Vector3(h->position.x, kEyeHeight, h->position.z); }

float LargerExtent(const Entity_Common* e) {
  const float ex = e->localBoundsMax.x - e->localBoundsMin.x;
  const float ez = e->localBoundsMax.z - e->localBoundsMin.z;
  return ex > ez ? ex : ez;
}

// The unit vector from a to b and their distance; coinciding points give a
// zero direction rather than NaN.
Vector3 UnitBetween(const Vector3& a, const Vector3& b, float* distance) {
  const Vector3 d = b - a;
  const float length = d.Length();
  *distance = length;
  return length > 0.0f ? d * (1.0f / length) : Vector3(0.0f, 0.0f, 0.0f);
}

// Read at the first use that finds the catalogue's value.
// Read from the catalogue in use each time: a reloaded one may differ.
float OverTheShoulderRange() {
  return g_ObjectLibrary ? g_ObjectLibrary->humanParams.Get("overTheShoulderShootRangeMeters") : 0.0f;
}

// The candidate's position goes first: the question is whether he has cover on the side facing the
// human. Swapped, it would test the shooter's own cover.
bool TargetInCoverToward(const Human_Server* candidate, const Human_Server* human) {
  return Gameplay_FindCoverTowards(candidate->position.x, candidate->position.z, human->position.x,
                                   human->position.z, nullptr, nullptr);
}

bool CommandsEmpty(const Human_Server* h) { return h->commands.Count() == 0; }

// Slot 1 is preferred to slot 4. `except` rules out a slot whose drop is only queued, since its
// item is still in the inventory; 0 rules out neither. With both filled and except 1, slot 4 is
// selected; with neither usable nothing is queued.
void QueuePrimaryOrSecondary(Human_Server* h, int32_t except) {
  const int32_t slot = h->inventory.Get(1) && except != 1 ? 1 : (h->inventory.Get(4) && except != 4 ? 4 : 0);
  if (slot) QueueSelectSlot(h, slot);
}

// Calls fn(enemy, unit direction between the eye points, their distance)
// for every valid target the human saw this tick, in order, until it
// returns false.
template <class Fn>
void ForEachSeenEnemy(const Human_Server* human, Fn fn) {
  GameServer* server = Server_Current();
  if (!server) return;
  const Vector3 eye = Eye(human);
  for (uint32_t id : human->seenEntities) {
    Human_Server* enemy = dynamic_cast<Human_Server*>(server->GetEntity(id));
    if (!enemy || !AI_IsValidTarget(human, enemy)) continue;
    float dist = 0.0f;
    const Vector3 dir = UnitBetween(eye, Eye(enemy), &dist);
    if (!fn(enemy, dir, dist)) return;
  }
}

// The defaults mean that no target was found; ApplyChoice turns a null human into target id 0.
struct sEvaluation {
  Human_Server* human = nullptr;
  sLineOfFire lof;
  float distance = 0.0f;
  bool inCover = false;
};

// The walk both target choices share. A candidate's cost is its distance
// term plus penalties for a blocked line of fire and for cover, which only
// ever add, so candidates are looked at cheapest distance term first and the
// rays stop once no one left can reach the best cost: the same winner (ties
// to the later candidate) with the same line of fire, for far fewer rays.
constexpr int32_t kMaxLazyCandidates = 64;
struct sCandidate {
  Human_Server* human;
  Vector3 dir;
  float dist;
  float base;  // the cost before the penalties of the rays
  int32_t order;
};

// The full cost of a candidate whose base is known, with its line of fire and cover.
float FinalCost(Human_Server* human, const sCandidate& c, sLineOfFire* lof, bool* inCover) {
  // The ray must end on this very candidate: another enemy standing in front counts as a block
  // too. A standing man 12 m away, in cover and blocked, with no other penalty costs 12 + 10000 +
  // 5000 = 15012; crouched he costs 20012.
  float cost = c.base;
  *lof = AI_TraceLineOfFire(human, c.dir);
  if (lof->entity != c.human) cost += 10000.0f;
  *inCover = TargetInCoverToward(c.human, human);
  if (*inCover) cost += c.human->IsCrouched() ? 10000.0f : 5000.0f;
  return cost;
}

// With withPenalties false the base is the plain distance and attack->aimedAt is left as it was.
// The penalties for a blocked line and for cover apply either way.
sEvaluation PickCheapest(Human_Server* human, AI::sAttack* attack, bool withPenalties) {
  sEvaluation best;
  float bestCost = kCostStart;
  if (withPenalties) attack->aimedAt = false;
  sCandidate candidates[kMaxLazyCandidates];
  int32_t count = 0;
  bool lazy = true;
  ForEachSeenEnemy(human, [&](Human_Server* candidate, const Vector3& dir, float dist) {
    float cost = dist;
    if (withPenalties) {
      // dir runs from the human to the candidate, so -dir points back at the human. One seen enemy
      // whose body faces within 27 degrees of it sets the flag, whether or not he is the one
      // chosen. The second walk below need not repeat this.
      if (Dot(candidate->bodyFacing.current, -dir) > kFacingCone) attack->aimedAt = true;
      // Doubling everyone else makes the current target sticky. If he is 10 m away and nothing
      // else differs, another must be within 5 m to take over.
      if (candidate->id != attack->targetId) cost *= 2.0f;
      if (candidate->FindEquipmentOfType(EQUIPMENT_SHIELD)) cost += 5000.0f;
    }
    // The negated test catches NaN as well as negative costs; NaN would break the ordering
    // std::sort relies on. count may run past the array's size, but then lazy is false and the
    // array is not read.
    if (count == kMaxLazyCandidates || !(cost >= 0.0f)) lazy = false;
    if (count < kMaxLazyCandidates) candidates[count] = sCandidate{candidate, dir, dist, cost, count};
    ++count;
    return true;
  });
  if (!lazy) {
    // More candidates than the list holds, or a cost that does not order:
    // every one is weighed in turn.
    ForEachSeenEnemy(human, [&](Human_Server* candidate, const Vector3& dir, float dist) {
      float cost = dist;
      if (withPenalties) {
        if (candidate->id != attack->targetId) cost *= 2.0f;
        if (candidate->FindEquipmentOfType(EQUIPMENT_SHIELD)) cost += 5000.0f;
      }
      sLineOfFire lof;
      bool inCover = false;
      cost = FinalCost(human, sCandidate{candidate, dir, dist, cost, 0}, &lof, &inCover);
      // This walk sees candidates in their seen order, so <= alone gives ties to the later one.
      if (cost <= bestCost) {  // ties go to the later candidate
        bestCost = cost;
        best.human = candidate;
        best.lof = lof;
        best.distance = dist;
        best.inCover = inCover;
      }
      return true;
    });
    return best;
  }
  // Cheapest base first; the penalties only add, so a base above the best
  // cost can no longer win, nor tie.
  std::sort(candidates, candidates + count, [](const sCandidate& a, const sCandidate& b) {
    return a.base < b.base || (a.base == b.base && a.order < b.order);
  });
  int32_t bestOrder = -1;
  for (int32_t i = 0; i < count; ++i) {
    const sCandidate& c = candidates[i];
    // Strictly above, because an equal base without penalties can still tie. With bases 8, 12 and
    // 20, where the first is blocked and the second clear, the costs are 10008 and 12; 20 exceeds
    // 12, so the third is never traced.
    if (bestOrder >= 0 && c.base > bestCost) break;
    sLineOfFire lof;
    bool inCover = false;
    const float cost = FinalCost(human, c, &lof, &inCover);
    // Sorting has changed the sequence, so the seen order is compared explicitly to give ties to
    // the same candidate as the walk above.
    if (cost < bestCost || (cost == bestCost && c.order > bestOrder)) {
      bestCost = cost;
      bestOrder = c.order;
      best.human = c.human;
      best.lof = lof;
      best.distance = c.dist;
      best.inCover = inCover;
    }
  }
  return best;
}

// Distance, line of fire and cover are refreshed on each call, but aiming and burst state start
// over only when the target id changes. Returns true for such a change, which includes losing the
// target altogether.
bool ApplyChoice(Human_Server* human, AI::sAttack* attack, const sEvaluation& best) {
  attack->distance = best.human ? (best.human->position - human->position).Length() : 0.0f;
  attack->lofCode = best.lof.code;
  attack->lofEntityId = best.lof.entity ? best.lof.entity->id : 0;
  attack->targetInCover = best.inCover;
  const uint32_t winner = best.human ? best.human->id : 0;
  if (winner == attack->targetId) return false;
  attack->targetId = winner;
  // With no new target the old position stays, and AI_UpdateFiring measures the shot's distance to
  // it.
  if (best.human) attack->targetPosition = Vector2(best.human->position.x, best.human->position.z);
  attack->shooterInCover = false;
  attack->blindFire = false;
  attack->aimDeadline = 0;
  attack->accuracyBonus = 0;
  // The type goes first: with its name cleared, RollBurst only zeroes the counters. The real burst
  // is rolled once ChooseAttackType has picked a type for the new target.
  attack->ClearAttackType();
  attack->RollBurst();
  return true;
}

// Weapons whose missing band was reported on this map.
struct sReported {
  const GameServer* server = nullptr;
  uint16_t mapLoad = 0;
  Array<uint32_t> weapons;
};
sReported g_Reported;

// True once per weapon key for each server and map load; a change of either empties the list.
// Firearms without a matching template share key 0, and so share one report.
bool FirstReport(uint32_t weapon) {
  const GameServer* server = Server_Current();
  if (g_Reported.server != server || (server && g_Reported.mapLoad != server->mapLoadCounter)) {
    g_Reported.server = server;
    g_Reported.mapLoad = server ? server->mapLoadCounter : 0;
    g_Reported.weapons.Clear();
  }
  for (uint32_t w : g_Reported.weapons)
    if (w == weapon) return false;
  g_Reported.weapons.Add(weapon);
  return true;
}
}  // namespace

namespace AI {

// Storage for one AttackParams. `next` matters only while the block is on the free list.
struct AttackParams::sBlock {
  sBlock* next = nullptr;
  sEntry entries[kCapacity];
};

AttackParams::sBlock* AttackParams::freeBlocks = nullptr;

AttackParams::sBlock* AttackParams::TakeBlock() {
  constexpr int32_t kFixed = 100;  // one for each fixed block of the activity pool
  static sBlock fixed[kFixed];
  static int32_t fixedUsed = 0;
  // Returned blocks are reused first, then the fixed ones are handed out, then the heap serves.
  // Blocks of both kinds end up on the same free list, so none may be deleted: a fixed one did not
  // come from new.
  if (sBlock* b = freeBlocks) {
    freeBlocks = b->next;
    return b;
  }
  if (fixedUsed < kFixed) return &fixed[fixedUsed++];
  return new sBlock;
}

AttackParams::AttackParams() : block(TakeBlock()) { params = Array<sEntry>(block->entries, kCapacity); }

AttackParams::~AttackParams() {
  // The array lets go of the entries before the block goes on the free list, from where the next
  // AttackParams may take it.
  params.Free();
  block->next = freeBlocks;
  freeBlocks = block;
}

void sAttack::Reset() {
  targetId = 0;
  targetPosition = Vector2();
  lofCode = 0;
  lofEntityId = 0;
  distance = 0.0f;
  aimDeadline = 0;
  aimedAt = targetInCover = shooterInCover = blindFire = false;
  ClearAttackType();
  rangeMin = 0.0f;
  rangeMax = 99999.0f;
  burstSize = burstMinimum = shotsFired = accuracyBonus = 0;
  resetUntil = 0;
}

Human_Server* sAttack::GetTarget() const { return HumanById(targetId); }

// Changes the id alone. Unlike a change through ApplyChoice, the attack type, the aim deadline and
// the burst counters carry over.
void sAttack::SetTarget(const Human_Server* target) { targetId = target ? target->id : 0; }

bool sAttack::SelectTarget(Human_Server* human) {
  if (g_BlindEveryone || !human) return false;
  // A burst under way keeps its target, unless the target is down or gave
  // up: rounds into a body only hit whoever steps behind it.
  Human_Server* current = GetTarget();
  // With burstMinimum 3 the target is held after shots 1, 2 and 3, and is open to choice before
  // the first and after the fourth. While held, distance, line of fire and cover keep the values
  // of the last choice.
  if (shotsFired >= 1 && shotsFired <= burstMinimum && AI_IsValidTarget(human, current) &&
      human->IsAimOnTarget(current))
    return false;
  return ApplyChoice(human, this, PickCheapest(human, this, true));
}

// Chooses by distance and ray penalties only: no burst holds the target, and neither the current
// target nor a shield changes the cost.
bool sAttack::SelectTargetByCost(Human_Server* human) {
  if (g_BlindEveryone || !human) return false;
  return ApplyChoice(human, this, PickCheapest(human, this, false));
}

void sAttack::RollBurst() {
  burstSize = burstMinimum = shotsFired = accuracyBonus = 0;
  resetUntil = 0;
  // Without an attack type there is nothing to roll from, so the burst stays at zero until
  // ChooseAttackType calls again.
  if (attackTypeName.hash == 0) return;
  int32_t minimum = int32_t(params.GetValue("minShots", 0.0f));
  if (minimum < 1) minimum = 1;
  // A missing maxShots reads as 0, below the minimum's floor of 1, and so ends in the branch that
  // uses the minimum.
  const int32_t maximum = int32_t(params.GetValue("maxShots", 0.0f));
  burstMinimum = minimum;
  // -1 means no real upper limit: the random extra can be so large that the burst hardly ever
  // completes.
  if (maximum == -1) {
    burstSize = minimum + Random_IntInRange(0, 999998);
  } else if (maximum < minimum) {
    static bool warned = false;
    if (!warned) {
      warned = true;
      g_Logger.Printf("[Warning] Attack type %s has maxShots below minShots; bursts use minShots\n",
                      attackTypeName.GetText());
    }
    burstSize = minimum;
  } else {
    burstSize = minimum + Random_IntInRange(0, maximum - minimum);
  }
}

void sAttack::ChooseAttackType(Firearm* firearm, Human_Server* holder) {
  // A chosen type stays until it is cleared, so a change in distance alone does not pick a new
  // band here.
  if (attackTypeName.hash != 0 || !firearm) return;
  rangeMin = 0.0f;
  rangeMax = 99999.0f;
  const auto* weapon = dynamic_cast<const EqpFirearm_Template*>(firearm->GetTemplate());
  const sHashedString* typeName = nullptr;
  static const sHashedString blindFireName("BlindFire_Auto");
  float bandStart = 0.0f, bandEnd = 99999.0f;
  if (blindFire) {
    typeName = &blindFireName;
  } else {
    // The band search is done here rather than through the catalogue, which
    // would open its own box every tick beside ours.
    const EqpFirearm_Template::sAttackRange* range = nullptr;
    if (weapon)
      for (const EqpFirearm_Template::sAttackRange& r : weapon->attackRanges)
        if (r.rangeMeters >= distance) {
          range = &r;
          break;
        }
    if (!range) {
      const uint32_t key = weapon ? weapon->name.hash : 0;
      if (FirstReport(key)) {
        const char* text = g_Logger.Printf("[Error] Cannot find any attack type for weapons %s, at distance %.1f\n",
                                           weapon ? weapon->GetName() : "", double(distance));
        OS_ErrorBox(text, "aihelperfunctions", __LINE__);
      }
      return;
    }
    bandStart = range->rangeStart;
    bandEnd = range->rangeMeters;
    typeName = &range->attackType;
    // Here it is the holder's own cover towards the target's position that counts, the reverse of
    // TargetInCoverToward.
    if (range->inCoverOverride.hash != 0 && holder &&
        Gameplay_FindCoverTowards(holder->position.x, holder->position.z, targetPosition.x, targetPosition.y,
                                  nullptr, nullptr))
      typeName = &range->inCoverOverride;
  }
  const FirearmAttack* type = g_ObjectLibrary ? g_ObjectLibrary->GetFirearmAttackType(*typeName) : nullptr;
  if (type) {
    attackTypeName.Set(type->name.GetText(), false);
    // The type's values come first, then the scope's modifier for this distance and the holder's
    // abilities go on top. RollBurst must follow them, as it reads the finished minShots and
    // maxShots.
    params.Assign(*type);
    params.AddParams(*Equipment_Template::GetAttackTypeModifier(firearm->scope, distance));
    if (holder) holder->ApplyInnateAbilities(&params);
  }
  rangeMin = bandStart;
  rangeMax = bandEnd;
  RollBurst();
  if (type)
    g_Logger.Printf("%s now uses Attack Type %s\n", holder && holder->templateName ? holder->templateName : "",
                    type->name.GetText());
}

}  // namespace AI

// Codes set here: 0 for an obstacle beyond the muzzle, 1 for one nearer than it, 2 for a valid
// target, 3 and 4 for another human who stops the shot, nearer than the muzzle or beyond. The
// entity is set for 2, 3 and 4. A ray that meets nothing returns the result as constructed.
sLineOfFire AI_TraceLineOfFire(const Human_Server* observer, const Vector3& direction) {
  sLineOfFire result;
  GameServer* server = Server_Current();
  CollisionWorld* world = server ? server->collisionWorld : nullptr;
  if (!observer || !world) return result;
  float muzzle = 0.5f;
  if (const Firearm* firearm = observer->GetReadyFirearm())
    muzzle = firearm->muzzleOffset + (firearm->GetTemplate()->IsRifleOrShotgun() ? 0.4f : 0.75f);
  const Human_Template* tmpl = observer->GetHumanTemplate();
  CollisionWorld::sRay ray;
  ray.origin = Eye(observer);
  ray.direction = direction;
  // The ray reaches no further than the observer's sight. Without a template the length is 0 and
  // the loop does not run.
  ray.maxDistance = tmpl ? tmpl->fov.distanceMeters : 0.0f;
  ray.flagsMask = kSolidMask;
  ray.ignoredSlot = observer->collisionSlot;
  // Each friend is passed at most once, and the ray always moves on.
  for (int32_t guard = 0; guard < 64 && ray.maxDistance > 0.0f; ++guard) {
    CollisionWorld::sHit hit;
    if (!world->Raycast(ray, hit) || !hit.entity) return result;
    Human_Server* human = dynamic_cast<Human_Server*>(hit.entity);
    if (!human) {
      result.code = hit.distance < muzzle ? 1 : 0;
      return result;
    }
    if (AI_IsValidTarget(observer, human)) {
      result.code = 2;
      result.entity = human;
      return result;
    }
    // Only humans the rounds pass through are shot over: a hostage or a
    // bystander in the way stops the shot however low or near.
    Firearm::sShotFilterData rounds;
    rounds.team = observer->humanType;
    const bool struck = Firearm::ShotFilter(human, 0, &rounds) != CollisionWorld::FILTER_IGNORE;
    // A friend the rounds pass through is shot past when he crouches or stands nearer than the
    // over-the-shoulder range. Without a catalogue that range is 0, so a standing friend blocks at
    // any distance.
    if (struck ||
        (!human->IsCrouched() && (human->position - observer->position).Length() >= OverTheShoulderRange())) {
      result.code = hit.distance < muzzle ? 3 : 4;
      result.entity = human;
      return result;
    }
    // Restarts the ray beyond the friend's body. Hit at 2 m with an extent of 0.5 m, the step is 2
    // + 0.705 = 2.705 m, and a 30 m ray has 27.295 m left.
    float step = hit.distance + 2.0f * 0.705f * LargerExtent(human);
    if (step < 0.01f) step = 0.01f;
    ray.origin = ray.origin + direction * step;
    ray.maxDistance -= step;
    ray.ignoredSlot = human->collisionSlot;
  }
  return result;
}

// True when at least one enemy within 10 m is in a clear line of fire and none of those faces the
// human. The first who does ends the walk; enemies further off or blocked are passed over.
bool AI_CanAmbushEnemy(const Human_Server* human) {
  if (!human) return false;
  bool found = false, faced = false;
  ForEachSeenEnemy(human, [&](Human_Server* enemy, const Vector3& dir, float dist) {
    if (dist > 10.0f) return true;
    const sLineOfFire lof = AI_TraceLineOfFire(human, dir);
    if (lof.code != 2 || lof.entity != enemy) return true;
    Vector2 facing(enemy->bodyFacing.current.x, enemy->bodyFacing.current.z);
    Vector2 toHuman(human->position.x - enemy->position.x, human->position.z - enemy->position.z);
    facing.Normalize();
    toHuman.Normalize();
    // Only an enemy turned away by more than 90 degrees counts as not facing. One standing exactly
    // side on gives 0 and counts as facing, as does a NaN.
    faced = !(Dot(facing, toHuman) < -4.371139e-8f);  // cos 90 degrees in single precision
    found = true;
    return !faced;
  });
  return found && !faced;
}

// Each call takes the weapon one stage further: select it, raise it, wait out the aim, then shoot.
// Returns 1 while the firearm is firing, 2 when it is empty and stays in hand, and 0 otherwise.
int32_t AI_UpdateFiring(Human_Server* human, AI::sAttack* attack) {
  if (!human || !attack) return 0;
  Equipment* current = human->GetCurrentItem();
  Firearm* firearm =
      current && current->GetEquipmentType() == EQUIPMENT_FIREARM ? dynamic_cast<Firearm*>(current) : nullptr;
  if (!firearm) {
    if (CommandsEmpty(human)) QueuePrimaryOrSecondary(human, 0);
    return 0;
  }
  switch (firearm->state) {
    case Equipment::STATE_AIMED:
      break;
    case Equipment::STATE_FIRING:
      return 1;
    case Equipment::STATE_READY:
      // The weapon is raised only with a valid target in the line of fire. Zeroing shotsFired also
      // ends SelectTarget's hold on the current target.
      if (attack->lofCode == 2) human->RaiseReadyFirearm();
      attack->shotsFired = 0;
      attack->aimDeadline = 0;
      return 0;
    default:
      if (firearm->state < Equipment::STATE_READY) return 0;
      attack->shotsFired = 0;
      attack->aimDeadline = 0;
      return 0;
  }
  Human_Server* target = attack->GetTarget();
  if (target && !human->IsAimOnTarget(target)) return 0;
  if (!CommandsEmpty(human)) return 0;
  attack->ChooseAttackType(firearm, human);
  if (attack->attackTypeName.hash == 0) return 0;

  const int32_t now = Server_GameTime();
  if (attack->aimDeadline == 0) {
    float t = 0.0f;
    if (attack->rangeMax > 0.0f) {
      float d = attack->distance;
      if (d < attack->rangeMin) d = attack->rangeMin;
      if (d > attack->rangeMax) d = attack->rangeMax;
      // The share is of the band's far end, not of its width. In a band from 10 to 20 at distance
      // 15, t is 0.75, and aim times of 0.2 and 0.6 give 0.5. At the near end t is already 0.5.
      t = d / attack->rangeMax;
      if (!(t >= 0.0f)) t = 0.0f;  // NaN distance
    }
    const float minAim = attack->params.GetValue("minAimTime", 0.0f);
    const float maxAim = attack->params.GetValue("maxAimTime", 0.0f);
    // One action at most: an attack type's times with a scope's and an
    // ability's added may come out longer (or overflow the deadline).
    attack->aimDeadline = now + TemplateXML::HeldMs(minAim + (maxAim - minAim) * t);
  }
  // The aim deadline is not cleared by a shot, so the aiming wait is paid once and later bursts
  // wait only for resetUntil.
  if (now < attack->aimDeadline || now < attack->resetUntil) return 0;
  // Holds fire on a target who ducks behind cover. With burstMinimum 2 a third shot still goes
  // out, but not a fourth while he stays crouched there.
  if (attack->targetInCover && target && target->IsCrouched() && attack->shotsFired > attack->burstMinimum) return 0;
  if (attack->lofCode != 2) return 0;

  const int32_t accuracy = int32_t(attack->params.GetValue("accuracyAdd", 0.0f)) + attack->accuracyBonus;
  // Added after this shot's accuracy is worked out, so it counts from the next one: accuracyAdd 5
  // with a follow-up of -2 gives 5, 3, 1. RollBurst sets it back to 0.
  attack->accuracyBonus += int32_t(attack->params.GetValue("followupShotAccuracyAdd", 0.0f));
  const float distance =
      target ? attack->distance
             : Vector2(attack->targetPosition.x - human->position.x, attack->targetPosition.y - human->position.z)
                   .Length();
  const bool fired = firearm->Fire(Eye(human), human->aimFacing.current, 0.705f * LargerExtent(human), accuracy,
                                   attack->params.GetValue("critChanceAdd", 0.0f),
                                   attack->params.GetValue("roundsPerSecondOverride", 0.0f), 0.0f, distance);
  if (fired) {
    if (target && target->brain) {
      float a = target->brain->alertness + 0.05f;
      target->brain->alertness = a < 0.0f ? 0.0f : (a > 1.2f ? 1.2f : a);
    }
    ++attack->shotsFired;
    if (attack->shotsFired >= attack->burstSize && !firearm->IsEmpty()) {
      attack->RollBurst();
      // Must come after RollBurst, which zeroes resetUntil; the other way round the pause between
      // bursts would be lost.
      attack->resetUntil = now + TemplateXML::HeldMs(attack->params.GetValue("resetTime", 0.0f));
    }
    return firearm->state == Equipment::STATE_FIRING ? 1 : 0;
  }
  attack->RollBurst();
  if (!firearm->IsEmpty()) return firearm->state == Equipment::STATE_FIRING ? 1 : 0;
  const auto* weapon = dynamic_cast<const EqpFirearm_Template*>(firearm->GetTemplate());
  // A weapon that is not discarded stays in hand, and clearing the deadline makes the human aim
  // afresh before the next shot.
  if (!weapon || !weapon->discardWithEntityWhenEmpty || !weapon->discardWithEntityWhenEmpty[0]) {
    attack->aimDeadline = 0;
    return 2;
  }
  const int32_t slot = human->FindSlotOfItem(firearm);
  // The drop is queued ahead of the selection, and its slot is excluded because the empty weapon
  // still occupies it at this point.
  if (Human_Server::sCommand* c = human->AddCommand(HCMD_DROP_ITEM, true)) c->slot = slot;
  QueuePrimaryOrSecondary(human, slot);
  human->ReleaseFacingLocks();
  return 0;
}

// Does nothing while commands are queued, so repeated calls do not pile up reloads. A weapon with
// rounds left is reloaded only if its cyclic reload is already running.
void AI_ReloadBehindCover(Human_Server* human, const Vector2* threat) {
  if (!human || !CommandsEmpty(human)) return;
  Firearm* firearm = human->GetReadyFirearm();
  if (!firearm || firearm->state < Equipment::STATE_READY) return;
  if (!firearm->IsEmpty() && !firearm->cyclicReloadRunning) return;
  // With a known threat the cover must lie towards it; without one, being near cover is enough.
  const bool cover = threat ? Gameplay_FindCoverTowards(human->position.x, human->position.z, threat->x, threat->y,
                                                        nullptr, nullptr)
                            : Gameplay_IsNearCover(human->position.x, human->position.z);
  // The queue then runs crouch, reload, stand. Someone already crouched gets no stance commands
  // and so is not made to stand up afterwards.
  const bool crouch = cover && !human->IsCrouched();
  if (crouch) QueueStance(human, true);
  human->AddReloadCommand(true);
  if (crouch) QueueStance(human, false);
}

namespace {
// Reads one range field from the template of the firearm in hand. It gives 0 when no firearm is
// ready or the template is of another kind, so callers must allow for 0.
float ReadyFirearmValue(const Human_Server* h, float EqpFirearm_Template::*field) {
  const Firearm* firearm = h->GetReadyFirearm();
  if (!firearm || firearm->state < Equipment::STATE_READY) return 0.0f;
  const auto* weapon = dynamic_cast<const EqpFirearm_Template*>(firearm->GetTemplate());
  return weapon ? weapon->*field : 0.0f;
}
}  // namespace

float Human_Server::GetAIRangeMin() const { return ReadyFirearmValue(this, &EqpFirearm_Template::ai_rangeMin); }
float Human_Server::GetAIRangeOptimal() const {
  return ReadyFirearmValue(this, &EqpFirearm_Template::ai_rangeOptimal);
}
float Human_Server::GetAIRangeMax() const { return ReadyFirearmValue(this, &EqpFirearm_Template::ai_rangeMax); }
