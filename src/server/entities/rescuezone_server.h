#pragma once
// RescueZone_Server: a place the squad brings people to. A hostage or VIP
// (or, at a civilian zone, a civilian) that comes within a metre of the
// zone's position is rescued: the commander says so, and the person leaves
// the game, hidden and without collision, counted as rescued.
#include "common/entitytemplates/entitytemplates.h"
#include "server/entities/listedentity_server.h"

class Human_Server;

class RescueZone_Server final : public ListedEntity_Server<RescueZone_Server> {
 public:
  static constexpr float kRescueDistance = RescueZone_Template::kRescueDistance;

  using ListedEntity_Server<RescueZone_Server>::ListedEntity_Server;
  void Update(int32_t elapsedMs) override;
  static EntityType* s_EntityType;

  // Whether the zone takes this human: its kind and a ground distance below a metre.
  bool Takes(const Human_Server* human) const;
  // Whether it takes his kind, wherever he stands: a living hostage or VIP
  // (at a civilian zone a civilian) not rescued yet.
  bool TakesKind(const Human_Server* human) const;
};
