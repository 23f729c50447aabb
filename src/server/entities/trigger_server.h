#pragma once
// Trigger_Server: fires once when its condition is met (map start, combat,
// alarm, or a trooper within its radius): it spawns reinforcements around its
// Waypoints target, sends them and its Human targets there, and makes a
// noise. Its data comes from the placement's "Trigger" child element.
#include <cstdint>

#include "common/entitytemplates/entitytemplates.h"
#include "server/entities/listedentity_server.h"

class Human_Server;

class Trigger_Server final : public ListedEntity_Server<Trigger_Server>, public Trigger_Template::sData {
 public:
  static constexpr int32_t kSpawnCandidates = 16;
  static constexpr float kCandidateStep = -0.41887903f;  // radians, 24 degrees clockwise
  static constexpr float kCandidateDistance = 1.0f;
  static constexpr float kClearanceRadius = 0.46f;
  static constexpr float kClearanceHeight = 0.86f;
  static constexpr float kRayHeight = 0.4f;
  static constexpr float kRayStart = 0.6f;
  static constexpr int32_t kMaxHumanTargets = 12;
  static constexpr int32_t kNoiseParam = 3;

  using ListedEntity_Server<Trigger_Server>::ListedEntity_Server;
  void SerializeXMLWrite(tinyxml2::XMLElement* element) const override;
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  void WriteSnapshot(BitPacker* out) const override;
  void Update(int32_t elapsedMs) override;
  static EntityType* s_EntityType;

  // Whether the trigger's condition holds now.
  bool ConditionMet() const;
  // Spawns, orders, noise; once.
  void Fire();
  // Fires every trigger waiting for a rescue.
  static void FireAllPending();
  // The human's brain is told to go to the waypoints, and the human draws its weapon.
  static void SendToWaypoints(Human_Server* human, Entity_Common* waypoints);

  bool fired = false;

 private:
  // The first free candidate point around the centre for a body of these flags.
  bool FindSpawnPoint(const Vector3& centre, uint32_t flags, Vector3* out) const;
  void SpawnAround(Entity_Common* spawnPoint);
};
