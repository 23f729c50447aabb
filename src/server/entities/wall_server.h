#pragma once
// Wall_Server: the walls of one "Wall" entity as a wall network. At map load
// every door and window cuts its opening; its collision and navigation
// obstacle are one prism per wall segment. An explosive hit of a breachable
// wall cuts a hole, lays debris along the removed walls and tells the
// clients (ENTITYEVENT_BREACH), who cut the same hole in their copy.
#include <cstdint>

#include "core/array.h"
#include "common/wallnetwork/wallnetwork.h"
#include "server/entities/listedentity_server.h"

class Wall_Template;

class Wall_Server final : public ListedEntity_Server<Wall_Server> {
 public:
  static constexpr int32_t kScratchSegments = 128;
  static constexpr int32_t kBreachEvent = ENTITYEVENT_BREACH;
  static constexpr int32_t kMaxPieceDraws = 4;
  static constexpr float kPushVertical = 0.4f;
  static constexpr float kDefaultBreachRadius = 1.0f;
  static constexpr float kLauncherBandFactor = 0.75f;

  using ListedEntity_Server<Wall_Server>::ListedEntity_Server;
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  void Init() override;
  void TakeDamage(sDamageInfo info) override;
  static EntityType* s_EntityType;

  // Collision, bounds and navigation obstacle from the network as it is now.
  void RebuildCollision();
  // Cuts an opening for every door, then every window, of this wall's game.
  bool CutOpeningsForEntities();
  const Wall_Template* GetWallTemplate() const;

  // The radius a breach by this equipment cuts (null: none named).
  static float GetBreachRadius(const Equipment_Template* source);

  WallNetwork network;

 private:
  // Break entities and debris along the walls the last cut removed.
  void SpawnBreachDebris(const sDamageInfo& info);
};
