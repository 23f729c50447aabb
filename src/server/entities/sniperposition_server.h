#pragma once
// SniperPosition_Server: the squad's overwatch sniper. It keeps the map of
// navigation cells it cannot see (flag 0x1000), watches hostiles through its
// own view cone in the perception pass, keeps a target the player chose (or
// one it picked itself) and fires its rifle when a client asks, with an aim
// sway that settles the longer it aims.
#include "common/entity_common/entity_common.h"
#include "core/array.h"
#include "server/entities/listedentity_server.h"

class Equipment;
class Firearm;

class SniperPosition_Server final : public ListedEntity_Server<SniperPosition_Server> {
 public:
  static constexpr float kAimHeight = 1.47f;
  static constexpr float kEyeHeight = 16.0f;
  static constexpr int32_t kTargetLostDelayMs = 5000;
  static constexpr int32_t kLosBlock = 8;  // cells a side of one refresh block

  explicit SniperPosition_Server(Entity_Template* tmpl);
  ~SniperPosition_Server() override;

  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  void WriteSnapshot(BitPacker* out) const override;
  void Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence, BitPacker* payload) override;
  void Init() override;
  void Update(int32_t elapsedMs) override;
  void OnMapLoaded() override;
  void ClearSeenEntities() override;
  void OnSeeEntity(Entity_Server* seen) override;
  void GetViewCone(Vector3* eye, Vector3* direction, sFOVParams* fov) override;

  void CycleTarget();
  void SetTarget(int32_t id);
  void Fire();
  // The shared sway at the current game time.
  static void AddAimSway(Vector3& point, float amplitude);

  // The first sniper position of the running server, or null.
  static SniperPosition_Server* First();
  // Recomputes the sight flag of the open cells in [c0, c1) x [r0, r1).
  void RefreshLos(int32_t c0, int32_t r0, int32_t c1, int32_t r1);
  bool IsSeen(int32_t id) const;

  static EntityType* s_EntityType;

  sHashedString firearmName;
  float aimDistance = 100.0f;
  float aimFOV = 45.0f;
  Vector3 eyePoint;
  Vector3 aimPoint;
  Firearm* firearm = nullptr;  // owned
  Array<int32_t> seen;
  int32_t currentTarget = 0;
  int32_t requestedTarget = 0;
  int32_t aimStart = 0;
  int32_t minAimTime = 1000;
  int32_t maxAimTime = 2000;
  int32_t targetLostAt = -5001;
  int32_t readyTime = 0;
  int32_t reloadTime = 1;
  float sway = 1.0f;
  bool aimAtPoint = false;
  int32_t losBlock = 0;  // the rolling refresh block

 private:
  int32_t Now() const;
  int32_t NearestSeenTo(const Vector3& point) const;
};
