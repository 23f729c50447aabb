#pragma once
// The collision scene of one game: entity slots with their shapes, the cache
// of cooked hulls and triangle meshes, ray, sweep and overlap queries, and on
// the server the simulation of debris bodies. Only collisionworld.cpp sees the
// physics library.
#include <cstdint>

#include "common/collisionshape.h"
#include "core/array.h"
#include "core/maths.h"

class Entity_Common;

class CollisionWorld {
 public:
  static constexpr int32_t kMaxSlots = 4096;
  static constexpr int32_t kMaxCookedMeshes = 1024;
  static constexpr int32_t kMaxRayTouches = 128;
  static constexpr int32_t kMaxSweepTouches = 512;
  // What the library's trees hold: every body's bounds within +-kMaxCoordinate
  // metres of the origin, shape sizes from kMinShapeSize to kMaxShapeSize
  // metres. Shapes and poses outside are refused with the error line, so no
  // value from a file or a peer breaks the broad phase.
  static constexpr float kMaxCoordinate = 100000.0f;
  static constexpr float kMinShapeSize = 1.0e-4f;
  static constexpr float kMaxShapeSize = 10000.0f;

  enum eShape : int32_t {
    SHAPE_BOX = 1,      // three half extents
    SHAPE_SPHERE = 2,   // radius
    SHAPE_CAPSULE = 3,  // radius, half height; the axis is local x
    SHAPE_MESH = 4,     // a cooked-mesh record
    SHAPE_PLANE = 5,    // the half-space x <= 0
  };

  // Answer of a query filter.
  enum eFilterResult : int32_t { FILTER_IGNORE = 0, FILTER_TOUCH = 1, FILTER_BLOCK = 2 };
  // (hit entity, the hit shape's flags word, user data) -> 0 ignore, 1 touch,
  // anything else block.
  using QueryFilterFn = int32_t (*)(Entity_Common* entity, uint32_t shapeFlags, void* userData);

  using sConvexHull = ::sConvexHull;

  struct sConvexMesh;    // cooked hull (layer-private)
  struct sTriangleMesh;  // cooked triangle mesh (layer-private)
  struct sActor;         // the body of a slot (layer-private)

  // A record is free when it holds neither mesh.
  struct sCookedMesh {
    uint32_t crc = 0;
    sConvexMesh* convex = nullptr;
    sTriangleMesh* triangle = nullptr;
    bool shared = false;
  };

  struct sEntitySlot {
    Entity_Common* entity = nullptr;
    sActor* actor = nullptr;  // null: the slot is free
    uint32_t flags = 0;       // the entity's physics flags
    float density = 0.0f;
    bool inScene = false;
  };

  // Argument of AddShape: the shape's pose relative to its body.
  struct sShapeDesc {
    eShape type = SHAPE_BOX;
    float size[3] = {0, 0, 0};
    Matrix3 rotation;
    Vector3 position;
    sCookedMesh* mesh = nullptr;  // SHAPE_MESH
  };

  struct sRay {
    Vector3 origin;
    Vector3 direction;  // unit length
    float maxDistance = 0.0f;
    uint32_t flagsMask = 0;
    int32_t ignoredSlot = -1;
    QueryFilterFn filter = nullptr;
    void* userData = nullptr;
  };

  struct sHit {
    float distance = 0.0f;
    Entity_Common* entity = nullptr;
    Vector3 position;
    Vector3 normal;
    bool hit = false;            // the blocking hit
    bool startedInside = false;  // distance 0 or less
    // Clears all but the distance.
    void Reset() {
      entity = nullptr, position = Vector3(), normal = Vector3(), hit = false, startedInside = false;
    }
    // The same, keeping startedInside.
    void ResetForSweep() { entity = nullptr, position = Vector3(), normal = Vector3(), hit = false; }
  };

  // The shape of sweeps and overlaps. A type of 0, a plane or anything above
  // the mesh is a point.
  struct sShapeQuery {
    int32_t type = 0;
    float size[3] = {0, 0, 0};  // set by the caller
    Vector3 position;
    Matrix3 rotation;
    sCookedMesh* mesh = nullptr;  // SHAPE_MESH: its hull
  };

  struct sOverlapQuery : sShapeQuery {
    uint32_t flagsMask = 0;
    int32_t ignoredSlot = -1;
    QueryFilterFn filter = nullptr;
    void* userData = nullptr;
  };

  struct sSweep : sShapeQuery {
    Vector3 direction;  // unit length
    float distance = 0.0f;
    uint32_t flagsMask = 0;
    bool depenetrate = false;
    int32_t ignoredSlot = -1;
    QueryFilterFn filter = nullptr;
    void* userData = nullptr;
  };

  struct sSweepHit {
    float distance = 0.0f;
    Entity_Common* entity = nullptr;
    Vector3 position;
    Vector3 normal;
    bool startedInside = false;
    void Reset() { entity = nullptr, position = Vector3(), normal = Vector3(), startedInside = false; }
  };

  // One line of the debug view.
  struct sDebugLine {
    Vector3 from, to;
    uint32_t color;  // 0xRRGGBB
  };

  explicit CollisionWorld(bool dynamicActors);
  ~CollisionWorld();
  CollisionWorld(const CollisionWorld&) = delete;
  CollisionWorld& operator=(const CollisionWorld&) = delete;

  void Init();
  // Removes every entity; shared cooked meshes stay.
  void Clear();

  // ---- slots and shapes
  // The slot index, or -1 when all slots are taken.
  int32_t AddEntity(Entity_Common* entity, uint32_t flags, bool dynamic, bool solid, float density);
  // -1 and free slots are accepted and do nothing.
  void RemoveEntity(int32_t slot);
  bool AddShape(int32_t slot, const sShapeDesc& desc);
  // A convex hull in the cache; null when no record is free.
  sCookedMesh* CookMesh(const sConvexHull& hull, bool share);
  // A triangle mesh (points and 16-bit triangles) in the cache; null when no
  // record is free. The record holds no mesh when the data cannot be cooked.
  sCookedMesh* CookTriangleMesh(const sConvexHull& mesh, bool share);
  // Writes the query flags word of every shape of the slot (not the slot's own field).
  void SetSlotFlags(int32_t slot, uint32_t flags);

  sEntitySlot* GetSlot(int32_t slot);
  const sCookedMesh* GetCookedMesh(int32_t index) const;
  int32_t GetUsedSlotCount() const;
  // Every flag the slot's shapes answer queries with (0 for a free slot).
  uint32_t GetSlotQueryWords(int32_t slot) const;

  // ---- bodies (the entity collision build and the server)
  // Moves the slot's body (waking a dynamic one); poses that are not finite or
  // would put the body's bounds outside kMaxCoordinate are refused.
  bool SetSlotPose(int32_t slot, const Matrix3& rotation, const Vector3& position);
  bool GetSlotPose(int32_t slot, Matrix3& rotation, Vector3& position) const;
  // Puts the body into the scene (queries see it from now on).
  void AddToScene(int32_t slot);
  // Mass, centre of mass and inertia of a dynamic body from the slot's density.
  void UpdateMassAndInertia(int32_t slot);
  bool IsDynamicBody(int32_t slot) const;
  // Excludes the body from the simulation (queries still see it).
  void SetSimulationEnabled(int32_t slot, bool enabled);
  // Dynamic bodies only; false otherwise.
  bool GetVelocity(int32_t slot, Vector3& linear, Vector3& angular) const;
  bool SetVelocity(int32_t slot, const Vector3& linear, const Vector3& angular);
  // A force over the next step at a world position, waking the body.
  bool AddForceAtPosition(int32_t slot, const Vector3& force, const Vector3& position);

  // One simulation step (server world); then the slots of the bodies that moved.
  void Simulate(float milliseconds);
  int32_t GetMovedSlotCount() const;
  int32_t GetMovedSlot(int32_t index) const;

  // The shapes of the scene as lines; nothing moves.
  void GetDebugLines(Array<sDebugLine>& out);

  // ---- queries
  bool Raycast(const sRay& ray, sHit& hit);
  bool RaycastAny(const sRay& ray);
  int32_t RaycastMultipleHitsBounded(const sRay& ray, sHit* hits, int32_t maxHits);
  bool RaycastEntity(const Vector3& origin, const Vector3& direction, float maxDistance, int32_t slot,
                     sHit& hit);
  bool Sweep(const sSweep& sweep, sSweepHit& hit);
  int32_t SweepMultipleHits(const sSweep& sweep, sSweepHit* hits, int32_t maxHits);
  bool OverlapAny(const sOverlapQuery& query);
  int32_t OverlapMultiple(const sOverlapQuery& query, Entity_Common** entities, int32_t maxEntities);

  static void InitOverlapQuery(sOverlapQuery& query);
  static int CompareHitDistance(const void* a, const void* b);

  // The error line of the layer: "[PhysX] Error 0x%x: %s (%s:%d)".
  static void ReportError(uint32_t code, const char* message, const char* file, int line);
  // Worlds that have been initialised and not yet destroyed.
  static int32_t GetWorldCount();

  struct sState;

 private:
  sState* state_;
};
