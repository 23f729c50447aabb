#pragma once
// Roof_Client: a roof polygon over the rooms below it. It casts its polygon
// on the ground along the main light (the footprint the renderer shades) and
// answers whether a point lies under some roof.
#include "client/entities/listedentity_client.h"
#include "core/array.h"

class Roof_Client : public ListedEntity_Client<Roof_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
  // Marks the polygon drawn, then the entity's own set-up and the footprint.
  void Init() override;
  // In the editor the footprint follows every change.
  void Update(int32_t elapsedMs) override;
  // The polygon moved down to the ground along the main light's forward axis
  // (straight down without one), and its bounds.
  void UpdateFootprint();
  // Whether some roof covers the point: within its world bounds in x and z
  // and inside its polygon (even-odd rule).
  static bool IsUnderRoof(const Vector3& point);
  // Whether the point lies in the shadow some roof casts on the ground along
  // the light's direction.
  static bool IsInRoofShadow(const Vector3& point, const Vector3& lightDirection);

  Array<Vector3> footprint;  // local points
  Vector3 footprintMin, footprintMax;
};
