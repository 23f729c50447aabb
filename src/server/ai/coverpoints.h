#pragma once
// The AI's cover-point store: points on the ground around usable cover, with
// a taken flag and the obstacle each came from. Rebuilt at every map load
// from the ground outlines of the obstacles' collision shapes.
#include <cstdint>

#include "core/array.h"
#include "core/maths.h"

class Entity_Common;
class Human_Server;
class Pathfinder;

class CoverPoints {
 public:
  // Empties the global store, adds the points of every server entity with
  // usable cover, then prunes.
  static void Build();
  static void Clear();
  // The global store the AI searches.
  static CoverPoints& Global();

  // The search parameters: distances in metres; mode 1 hides from the
  // threat, mode 0 faces it from low cover.
  struct sQuery {
    float maxDistance = 0.0f;
    float minThreatDistance = 0.0f;
    float maxThreatDistance = 0.0f;
    int32_t mode = 1;
  };

  void AddForEntity(Entity_Common* entity);
  void Prune(Pathfinder* navigation);
  void Empty();
  void Reserve(int32_t n);
  // The index of the nearest free point that suits the query, or -1.
  int32_t FindBest(const Human_Server* human, const Vector2& from, const Vector2& threat,
                   const sQuery& query) const;
  // Moves every point of the owner to (1000, 1000) and marks it taken.
  void RetireOwner(uint32_t ownerId);

  Array<Vector2> points;
  Array<uint8_t> reserved;
  Array<uint32_t> owners;
  int32_t count = 0;
};

namespace AI {
class BrainNPC;
// Far from the threat, hidden from it ("runAwayDistanceMeters" of the catalogue in use).
CoverPoints::sQuery GetRunAwayCoverQuery();
// A hiding place close by.
const CoverPoints::sQuery& GetNearHidingCoverQuery();
}  // namespace AI

// The second store, for points of interest used as spawn places.
extern CoverPoints g_PointsOfInterest;
// Whether a POIObject's template has an "Interactible" element.
bool POIObject_IsInteractible(const Entity_Common* entity);

// The first living human of the server's list, other than the given one,
// with collision, standing within 0.8 m of the ground point (x, z); or null.
Human_Server* AI_FindHumanAt(const Human_Server* human, const Vector2& point);
// The living humans with collision within the radius (plus 0.4 m) of the ground point.
int32_t AI_CountHumansInRadius(const Vector2& point, float radius);

// Where an NPC fights from: a cover point near it facing the target, else a
// firing position, else where it stands. The cover index held is released
// first and set to the point taken (-1 when none).
Vector2 AI_PickCombatPosition(AI::BrainNPC* brain, uint32_t targetId, const Vector3& target, float preferred,
                              float minimum, float maximum, int32_t* coverIndex);
// A free standing place with a clear shot at the target between the distances.
// targetCollisionId names the collision slot the ring rays ignore (-1 none).
bool AI_FindFiringPosition(const Human_Server* human, const Vector3& target, int32_t targetCollisionId,
                           float minimum, float preferred, float maximum, Vector2* out);
// A free spot 1.2 m from the point, behind the direction; each human starts at its own angle.
bool AI_FindFreeSpotNear(const Vector2& point, const Human_Server* human, const Vector2& direction,
                         uint32_t flags, Vector2* out);
// Whether a human-sized upright capsule (0.46 m radius, 0.86 m half height)
// standing on the point overlaps nothing with the flags (0: any).
bool AI_IsStandingRoomAt(const Vector2& point, uint32_t flags, int32_t ignoredSlot);
