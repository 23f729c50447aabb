#pragma once
// The AI's cover-point store: points on the ground around usable cover, with
// a taken flag and the obstacle each came from. Rebuilt at every map load.
// This first cut walks the obstacles' world bounds in place of their shapes'
// ground outlines until the entity base hands out its collision shapes.
#include <cstdint>

#include "common/kernel/array.h"
#include "common/kernel/maths.h"

class Entity_Common;
class Pathfinder;

class CoverPoints {
 public:
  // Empties the global store, adds the points of every server entity with
  // usable cover, then prunes.
  static void Build();
  static void Clear();
  // The global store the AI searches.
  static CoverPoints& Global();

  void AddForEntity(Entity_Common* entity);
  void Prune(Pathfinder* navigation);
  void Empty();
  void Reserve(int32_t n);
  // Moves every point of the owner to (1000, 1000) and marks it taken.
  void RetireOwner(uint32_t ownerId);

  Array<Vector2> points;
  Array<uint8_t> reserved;
  Array<uint32_t> owners;
  int32_t count = 0;
};

// The second store, for points of interest used as spawn places.
extern CoverPoints g_PointsOfInterest;
// Whether a POIObject's template has an "Interactible" element.
bool POIObject_IsInteractible(const Entity_Common* entity);
