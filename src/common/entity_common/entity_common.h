#pragma once
// The part of every entity that client and server share: template, id,
// transform and bounds, collision shapes and slot, navigation obstacle,
// editable polygon, targets and reserver, and the three ways its state
// travels (map placement, snapshot bits, entity events). Entity_Client and
// Entity_Server derive from it. Everything works on g_CurrentGame.
#include <cstdint>

#include "common/collisionshape.h"
#include "core/array.h"
#include "core/maths.h"
#include "core/networkprotocol/gameprotocol.h"

namespace tinyxml2 {
class XMLElement;
}
struct BitPacker;
struct EntityType;
class Entity_Template;
class Equipment_Template;
class CollisionWorld;
class Entity_Common;

// The marker of an unset position or direction: (0, 0, 0). Its (x, z) pair is
// the invalid 2D point.
extern const Vector3 g_InvalidPoint;
extern const Vector2 g_InvalidPoint2D;
// Equal to the invalid point within 1.1920929e-7 per component.
bool IsInvalidPoint(const Vector3& v);
bool IsInvalidPoint(const Vector2& v);

// An editable polygon on the ground (roofs, floors, random-control shapes,
// editor areas).
struct sPolyShape {
  static constexpr int32_t kMaxPoints = 65535;  // 16-bit triangle indices

  Array<Vector3> points;
  Array<uint16_t> indices;  // three per triangle, valid while closed
  bool filled = false;
  bool solid = false;  // a closed solid polygon is a collision shape

  // More than 3 points, first and last within 0.1 on every axis.
  bool IsClosed() const;
  // When closed: the last point set exactly to the first, triangles over all but the last.
  void CloseAndTriangulate();
};

// One hit, built by the server's weapons, explosions and doors and sent with
// ENTITYEVENT_DAMAGE.
struct sDamageInfo {
  enum eKind : int32_t { KIND_BULLET = 0, KIND_GRENADE = 1 };

  float damage = 0.0f;
  int32_t kind = 0;           // 0..3
  int32_t piercing = 0;       // 0..255
  float lethalChance = 0.0f;  // percent
  Equipment_Template* equipment = nullptr;
  Entity_Common* attacker = nullptr;
  Vector3 hitPosition;
  Vector3 direction;  // unit length
  Vector3 origin;     // where the shot or blast came from
  float force = 0.0f;
  int32_t stunMsec = 0;
  bool lethal = false;
  bool armourResult = false;

  // Damage is clamped to 0..100; kind and piercing to their fields so the
  // record always keeps its size.
  void Write(BitPacker* out) const;
  // Unknown attackers and equipment read as null.
  void Read(BitPacker* in);

  // A unit vector in 33 bits: the sign of z, x and y as 16-bit integers
  // times 32765. Shot events send surface normals the same way.
  static void WriteDirection(BitPacker* out, const Vector3& v);
  static Vector3 ReadDirection(BitPacker* in);
};

class Entity_Common {
 public:
  static constexpr int32_t kMaxCollisionShapes = 128;
  static constexpr int32_t kMaxOutlinePoints = 128;
  static constexpr float kNavMargin = 0.126f;
  static constexpr int32_t kMaxAltSpawnPoints = 16;
  static constexpr int32_t kEventIdBits = 12;
  static constexpr int32_t kEventNumberBits = 5;
  static constexpr uint32_t kAllClients = ::kAllClients;

  explicit Entity_Common(Entity_Template* tmpl);
  Entity_Common(const Entity_Common&) = delete;
  Entity_Common& operator=(const Entity_Common&) = delete;

  // Slot 0.
  virtual ~Entity_Common();
  // Slot 1: the class's registry record.
  virtual EntityType* GetEntityType() const = 0;
  // Slot 2.
  virtual Entity_Template* GetTemplate() const { return entityTemplate; }
  // Slot 3: the placement element of map files and editor copies.
  virtual void SerializeXMLWrite(tinyxml2::XMLElement* element) const;
  // Slot 4.
  virtual void SerializeXMLRead(const tinyxml2::XMLElement* element);
  // Slot 5.
  virtual void ReadSnapshot(BitPacker* in);
  // Slot 6.
  virtual void WriteSnapshot(BitPacker* out) const;
  // Slot 7: senderMask has the bit of the sending client (or of the server).
  virtual void Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence, BitPacker* payload);
  // Slot 8: collision build, then the navigation obstacle.
  virtual void Init();
  // Slot 9.
  virtual void Update(int32_t elapsedMs);
  // Slot 10.
  virtual void TakeDamage(sDamageInfo info);
  // Slot 11.
  virtual void Kill();
  // Slot 12: whether the fog of war currently hides the entity.
  virtual bool IsActive() const = 0;

  // ---- identity
  // Leaves the old entry of the current game's table and registers under the
  // new id (0: none).
  void SetId(uint32_t newId);
  uint32_t GetId() const { return id; }
  // Stores the id when it names an entity of the current game and this is not a Wall; else 0.
  void SetReservedBy(uint32_t reserverId);
  uint32_t GetReservedBy() const { return reservedBy; }
  bool IsOfType(const EntityType* type) const { return type && GetEntityType() == type; }

  // ---- transform and bounds
  // The only way other code moves an entity. Rotation in the usual layout
  // (columns are the local axes in world space).
  void SetTransform(float newScale, const Vector3& newPosition, const Matrix3& newRotation);
  void SetPositionRotation(const Vector3& newPosition, const Quaternion& q);
  // Stores the values; no collision or navigation update.
  void AssignTransform(float newScale, const Vector3& newPosition, const Matrix3& newRotation);
  void GetRotation(Matrix3& out) const { out = rotation.Transposed(); }
  void CopyRotation(Matrix3& out) const { out = rotation.Transposed(); }
  Matrix3 GetRotation() const { return rotation.Transposed(); }
  const Vector3& GetPosition() const { return position; }
  float GetScale() const { return scale; }
  const Quaternion& GetRotationQuat() const { return rotationQuat; }
  void GetWorldMatrix(Matrix4& out) const;
  void GetWorldMatrix3x4(Matrix3x4& out) const;
  void SetLocalBounds(const Vector3& min, const Vector3& max);
  // Half the sum of the world bounds' corners (gameplay/visibility.cpp).
  Vector3 GetBoundsCenter() const;
  // A ray of the given length against the entity's collision, or its oriented bounds without one.
  bool IntersectSegment(float maxDistance, const Vector3& origin, const Vector3& direction,
                        float& outDistance) const;

  // ---- collision and navigation
  // Model shapes (of models already loaded), own shapes, then a closed solid
  // polygon as a mesh shape (a per-thread record valid until the next call).
  void GetCollisionShapes(const CollisionShape** out, int32_t maximum, int32_t& count) const;
  void UpdateCollisionData();
  void UpdateCollisionPose();
  uint32_t GetPhysicsFlags() const;
  void UpdateNavGridObstacle(bool add);
  // Frees the own shapes and leaves one default shape (gameplay/visibility.cpp).
  void ResetCollisionShapes();
  void ApplyForceAtPosition(float strength, const Vector3& worldPosition, const Vector3& direction);

  // ---- targets and placement helpers
  // Target entities of the type, in target order, at most `maximum`; true when any.
  bool GetTargetsOfType(const EntityType* type, Entity_Common** out, int32_t maximum, int32_t& count) const;
  // Moves the entity to one of its AltSpawnPoint targets, or keeps the placement.
  void PickAltSpawnPoint(uint32_t seed);

  // ---- polygon editing (editor)
  void AddPolyShapePoint(const Vector3& point);
  void MovePolyShapePoint(int32_t index, float dx, float dy, float dz);

  // ---- network
  // The payload stream of a queued entity event (id and event number written,
  // byte aligned). An entity without a networked id gets a stream that goes nowhere.
  BitPacker* Net_BeginReliableEvent(int32_t event, uint32_t clientMask);
  BitPacker* Net_BeginUnreliableEvent(int32_t event);
  // The receiving side: reads the header of one entity event and hands the
  // payload to its entity. False (logged, rate-limited) when the header is
  // broken or no entity has that id.
  static bool Net_ReceiveEntityEvent(BitPacker* in, uint32_t senderMask, int32_t sequence);

  // ---- state (public like the rest of the world model's records)
  uint32_t id = 0;
  const char* templateName = nullptr;  // the template's text, not owned
  Entity_Template* entityTemplate = nullptr;
  float health = 0.0f;
  int32_t collisionSlot = -1;
  Array<CollisionShape> shapes;  // owned in addition to the models' (markers, wall segments, floors)
  CollisionWorld* collisionWorld = nullptr;  // the current game's at construction
  sPolyShape* polyShape = nullptr;           // owned
  Array<uint32_t> targets;                   // entity ids
  uint32_t reservedBy = 0;
  Vector3 position;
  // Stored transposed from the layout SetTransform takes; use GetRotation.
  Matrix3 rotation;
  float scale = 1.0f;
  Quaternion rotationQuat;
  Vector3 localBoundsMin, localBoundsMax;  // own frame, before scale
  Vector3 worldBoundsMin, worldBoundsMax;
  bool markedForDeletion = false;

 private:
  BitPacker* BeginEvent(bool reliable, int32_t event, uint32_t clientMask);
  void UpdatePolyShapeBounds();
  // SetTransform's steps, shared with the snapshot reader.
  void ApplyTransform(float newScale, const Vector3& newPosition, const Matrix3& newRotation);
};
