#pragma once
// Where positional sounds find their reverb: the client's sound-zone entities
// (each an area with an effect, or a default for indoors or outdoors) and its
// roofs. The client implements this over its entity lists and hands it to
// SoundManager::SetZones; the sound library never sees client entities.
#include <cstdint>

#include "core/maths.h"

struct sHashedString;

// One zone as the sound system reads it.
struct sSoundZone {
  const sHashedString* effectId = nullptr;
  bool defaultIndoors = false;
  bool defaultOutdoors = false;
  Vector3 boundsMin;  // world bounds; only x and z are looked at
  Vector3 boundsMax;
  Vector3 position;
  const Vector3* polygon = nullptr;  // points relative to the position
  int32_t pointCount = 0;
};

class ISoundZones {
 public:
  using Visitor = bool (*)(const sSoundZone& zone, void* context);
  virtual ~ISoundZones() = default;
  // Calls visit for every zone in list order until it returns true.
  virtual void VisitZones(Visitor visit, void* context) = 0;
  // The point lies inside the bounds and polygon of a roof.
  virtual bool IsUnderRoof(const Vector3& point) = 0;
};
