#pragma once
// STAND-IN for the common entity base of the world model, which has not
// landed yet. It keeps that module's names, the 13 virtual slots in their
// order and the fields the server reads and writes, with the behaviour the
// server relies on (placement, transform, snapshot bits, entity events,
// alternative spawn points). Collision and navigation are not built here:
// collisionSlot stays -1. When the real base lands, this file and
// entity_common.cpp go and the server includes its header instead.
#include <cstdint>

#include "common/kernel/array.h"
#include "common/kernel/maths.h"

namespace tinyxml2 {
class XMLElement;
}
struct BitPacker;
struct EntityType;
class Entity_Template;
class Equipment_Template;
class CollisionWorld;

// The unset position of damage records, commands and AI events.
extern const Vector3 g_InvalidPoint;
bool IsInvalidPoint(const Vector3& p);

struct sDamageInfo {
  float damage = 0.0f;
  int32_t kind = 0;  // 0 bullet, 1 grenade, 2 and 3 other
  int32_t piercing = 0;
  float lethalChance = 0.0f;
  Equipment_Template* equipment = nullptr;
  class Entity_Common* attacker = nullptr;
  Vector3 hitPosition = g_InvalidPoint;
  Vector3 direction = g_InvalidPoint;
  Vector3 origin = g_InvalidPoint;
  float force = 0.0f;
  int32_t stunMsec = 0;
  bool lethal = false;
  bool armourResult = false;
};

class Entity_Common {
 public:
  explicit Entity_Common(Entity_Template* tmpl);
  Entity_Common(const Entity_Common&) = delete;
  Entity_Common& operator=(const Entity_Common&) = delete;

  virtual ~Entity_Common();                                                // 0
  virtual EntityType* GetEntityType() const = 0;                           // 1
  virtual Entity_Template* GetTemplate() const { return entityTemplate; }  // 2
  virtual void SerializeXMLWrite(tinyxml2::XMLElement* element) const;     // 3
  virtual void SerializeXMLRead(const tinyxml2::XMLElement* element);      // 4
  virtual void ReadSnapshot(BitPacker* in);                                // 5
  virtual void WriteSnapshot(BitPacker* out) const;                        // 6
  virtual void Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence,
                                 BitPacker* payload);  // 7
  virtual void Init();                                 // 8
  virtual void Update(int32_t elapsedMs);              // 9
  virtual void TakeDamage(sDamageInfo info);           // 10
  virtual void Kill();                                 // 11
  virtual bool IsActive() const = 0;                   // 12

  void SetId(uint32_t newId);
  void SetReservedBy(uint32_t humanId);

  void SetTransform(float newScale, const Vector3& newPosition, const Matrix3& newRotation);
  void SetPositionRotation(const Vector3& newPosition, const Quaternion& q);
  void AssignTransform(float newScale, const Vector3& newPosition, const Matrix3& newRotation);
  // The rotation in the layout SetTransform takes.
  void GetRotation(Matrix3& out) const;
  void SetLocalBounds(const Vector3& min, const Vector3& max);

  void UpdateCollisionData();
  void UpdateCollisionPose();
  uint32_t GetPhysicsFlags() const;
  void ApplyForceAtPosition(float strength, const Vector3& worldPosition, const Vector3& direction);

  bool GetTargetsOfType(const EntityType* type, Entity_Common** out, int32_t maximum, int32_t& count) const;
  void PickAltSpawnPoint(uint32_t seed);

  BitPacker* Net_BeginReliableEvent(int32_t event, uint32_t clientMask);
  BitPacker* Net_BeginUnreliableEvent(int32_t event);

  uint32_t id = 0;
  const char* templateName = nullptr;
  Entity_Template* entityTemplate = nullptr;
  float health = 0.0f;
  int32_t collisionSlot = -1;
  CollisionWorld* collisionWorld = nullptr;
  Array<uint32_t> targets;
  uint32_t reservedBy = 0;
  Vector3 position;
  Matrix3 rotation;  // transposed from the SetTransform layout
  float scale = 1.0f;
  Quaternion rotationQuat;
  Vector3 localBoundsMin, localBoundsMax;
  Vector3 worldBoundsMin, worldBoundsMax;
  bool markedForDeletion = false;
};
