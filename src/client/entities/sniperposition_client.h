#pragma once
// SniperPosition_Client: the squad's sniper covering the map from outside
// it. The entity marks where the sniper looks in; its eye lies aimDistance
// metres behind along the forward axis, 16 m up. The server runs the sniper;
// the client shows its scope cone, the wandering aim point and line of fire,
// plays its shots, reloads and voice, and picks a hostile for the player's
// direct aim.
#include <cstdint>

#include "client/entities/listedentity_client.h"
#include "core/array.h"

class EqpFirearm_Template;
class TextureAnimation;

class SniperPosition_Client : public ListedEntity_Client<SniperPosition_Client> {
 public:
  static constexpr float kEyeHeight = 16.0f;
  static constexpr float kAimHeight = 1.47f;  // chest height of a human
  static constexpr float kPickRadius = 0.5f;
  static constexpr int32_t kIdleSwayPeriodMs = 3000;
  static constexpr float kIdleSwayShare = 0.3f;  // of the overwatch radius
  static constexpr float kShotShake = 0.65f;
  enum eEvent : int32_t { EVENT_EMPTY = ENTITYEVENT_EMPTY, EVENT_SHOT = ENTITYEVENT_SHOT, EVENT_RELOAD = ENTITYEVENT_RELOAD };

  explicit SniperPosition_Client(Entity_Template* tmpl);
  ~SniperPosition_Client() override;

  void SerializeXMLWrite(tinyxml2::XMLElement* element) const override;
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  void ReadSnapshot(BitPacker* in) override;
  void Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence, BitPacker* payload) override;
  void Init() override;
  void Update(int32_t elapsedMs) override;
  // The editor inspector: the base panel and this class's own rows.
  bool DrawEditorProperties() override;

  // The living hostile nearest the ground point (under 0.5 m) that the eye
  // sees from its chest; 0 when none.
  uint32_t PickHumanUnderRay(const Vector3& eye, const Vector3& ground) const;
  // A voice line of the sniper (the line name and the sniper's voice).
  void PlayVox(const char* line);
  // The idle wander of an overwatching scope at game time `timeMs`: the same on every machine.
  static void AddIdleSway(Vector3& point, float amplitude, int32_t timeMs);
  // position - forward x aimDistance, at eye height.
  void ComputeEyePoint();
  // The aim sway's amplitude at `now`: full below the minimum aim time, none above the maximum.
  float AimSwayAmplitude(int32_t now) const;
  static EntityType* s_EntityType;

  sHashedString firearmName;
  const EqpFirearm_Template* firearm = nullptr;
  float aimDistance = 50.0f;
  float aimFOV = 45.0f;  // degrees
  mutable Vector3 eyePoint;
  Array<Vector2> cone;  // the scope's vision cone, each frame
  uint32_t targetId = 0;
  uint8_t inSight = 0;
  uint8_t overwatch = 0;
  uint8_t held = 0;  // the aim mode places the aim point itself
  TextureAnimation* animation = nullptr;  // owned copy of the template's
  Vector3 aimPoint;
  Vector3 lastTargetPosition;
  Vector3 overwatchPoint;
  int32_t aimStart = 0;  // game ms
  int32_t minAimTime = 1000;
  int32_t maxAimTime = 2000;
  int32_t lastShot = -5000;
  int32_t reloadEnd = 0;
  int32_t reloadLength = 1;
  float swayFactor = 1.0f;
};
