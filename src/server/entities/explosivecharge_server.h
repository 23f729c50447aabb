#pragma once
// ExplosiveCharge_Server: a breaching charge placed on a door or a wall by a
// human's place-charge command. It waits on its first target until the plan
// sets it off; it vanishes unexploded when the door is opened or the target
// is gone. Its blast strikes a half ellipse behind the surface it sits on:
// the inner ellipse (and walls) take area 1, the rest area 2.
//
// Network: unreliable ENTITYEVENT_CHARGE_DETONATE when it goes off (the charge item's
// template id, 32 bits); its snapshot is the common entity record.
#include <cstdint>

#include "core/maths.h"
#include "server/entities/listedentity_server.h"

class Equipment_Template;

class ExplosiveCharge_Server final : public ListedEntity_Server<ExplosiveCharge_Server> {
 public:
  static constexpr float kFindRadius = 0.65f;
  static constexpr int32_t kMaxStruck = 128;

  using ListedEntity_Server<ExplosiveCharge_Server>::ListedEntity_Server;
  static EntityType* s_EntityType;

  void Update(int32_t dt) override;
  // Blows the charge: area damage, the noise, ENTITYEVENT_CHARGE_DETONATE; then it is gone.
  void Detonate();

  // The placing human while it still exists (held by id), else null.
  Entity_Server* GetOwner() const;
  void SetOwner(Entity_Server* placer);
  // Whether its first target still holds it: there, alive, and no door or a
  // closed or closing one.
  bool IsTargetHeld() const;

  // The first charge of the current game whose ground distance to the point
  // is below 0.65 m, or null.
  static ExplosiveCharge_Server* FindNear(const Vector3& point);

  // Which area of the blast an entity takes: 1 inside the inner ellipse
  // (lateral across the facing, depth behind it), else 2. Sizes that are not
  // above 0 hold nothing.
  static int32_t AreaOf(float lateral, float depth, float area1Width, float area1Length);

  Entity_Server* owner = nullptr;
  Equipment_Template* equipment = nullptr;

 private:
  uint32_t ownerId = 0;
};
