#pragma once
// How an armed human fights: its attack state (target, line of fire, attack
// type, burst and aim timing), the line-of-fire trace, the target choice and
// the firing step the NPC fighting activities and the player brain share.
#include <cstdint>

#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/maths.h"
#include "core/utils.h"

class Firearm;
class Human_Server;

namespace AI {

// The chosen attack type's parameters in a block of fixed room from a pool
// that lives for the whole run (as many fixed blocks as the activity pool
// has, then blocks from the heap that are kept), so neither starting a
// fight nor choosing a type allocates. Entries past the room are dropped.
class AttackParams final : public ModifiableParamsList {
 public:
  static constexpr int32_t kCapacity = 32;
  AttackParams();
  ~AttackParams();
  AttackParams(const AttackParams&) = delete;
  AttackParams& operator=(const AttackParams&) = delete;

 private:
  struct sBlock;
  static sBlock* TakeBlock();
  sBlock* block = nullptr;
  static sBlock* freeBlocks;
};

struct sAttack {
  // Line-of-fire codes.
  enum eLof : int32_t {
    LOF_CLEAR = 0,         // nothing up to a human, or a wall beyond the muzzle
    LOF_WORLD = 1,         // the world blocks within the muzzle distance
    LOF_TARGET = 2,        // the first human in the line is a valid target
    LOF_FRIEND_NEAR = 3,   // a friend in the way within the muzzle distance
    LOF_FRIEND_FAR = 4,    // a friend in the way beyond it
  };

  // Held by id: a target removed from the map simply reads as none.
  uint32_t targetId = 0;
  Vector2 targetPosition;
  int32_t lofCode = 0;
  uint32_t lofEntityId = 0;
  float distance = 0.0f;
  int32_t aimDeadline = 0;  // 0: aiming not started
  bool aimedAt = false;
  bool targetInCover = false;
  bool shooterInCover = false;
  bool blindFire = false;
  AttackParams params;
  sHashedString attackTypeName;
  float rangeMin = 0.0f;
  float rangeMax = 99999.0f;
  int32_t burstSize = 0;
  int32_t burstMinimum = 0;
  int32_t shotsFired = 0;
  int32_t accuracyBonus = 0;
  int32_t resetUntil = 0;

  sAttack() = default;
  sAttack(const sAttack&) = delete;
  sAttack& operator=(const sAttack&) = delete;

  void Reset();
  // The target while it is still on the map, else null.
  Human_Server* GetTarget() const;
  void SetTarget(const Human_Server* target);
  // True when the target changed.
  bool SelectTarget(Human_Server* human);
  // The same walk without the burst lock, the aimed-at flag, the switching
  // penalty and the shield term.
  bool SelectTargetByCost(Human_Server* human);
  void RollBurst();
  void ChooseAttackType(Firearm* firearm, Human_Server* holder);
  void ClearAttackType() {
    attackTypeName = sHashedString();
    params.params.Clear();
  }
};

}  // namespace AI

struct sLineOfFire {
  int32_t code = 0;
  Human_Server* entity = nullptr;
};

// The ray a shot along the direction would take from the observer's eye.
sLineOfFire AI_TraceLineOfFire(const Human_Server* observer, const Vector3& direction);
// True when a clear enemy within 10 m was found and none of them faces the human.
bool AI_CanAmbushEnemy(const Human_Server* human);
// 0 nothing fired or not ready, 1 the weapon recovers from a shot, 2 out of ammunition.
int32_t AI_UpdateFiring(Human_Server* human, AI::sAttack* attack);
// Crouches behind cover near the threat (or anywhere near, without one) to reload.
void AI_ReloadBehindCover(Human_Server* human, const Vector2* threat);
