#pragma once
// Light_Client: a light of the map. It keeps the template's parameters with
// the map's overrides (the base set) and the animated ones (the current set),
// its ground-plane bounds for the renderer's clusters, and the record the
// clustered lighting reads. One directional light is the scene's main light.
#include <cstdint>

#include "client/entities/listedentity_client.h"
#include "client/scene/lightrecords.h"
#include "common/entitytemplates/entitytemplates.h"

class Light_Client : public ListedEntity_Client<Light_Client> {
 public:
  using sParams = Light_Template::sLightParams;
  static constexpr float kProbeHeight = 1.9f;
  static constexpr float kProbeMargin = 0.2f;
  static constexpr float kProbeNothingHit = 40.0f;

  explicit Light_Client(Entity_Template* tmpl);
  ~Light_Client() override;
  static EntityType* s_EntityType;

  void SerializeXMLWrite(tinyxml2::XMLElement* element) const override;
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  void ReadSnapshot(BitPacker* in) override;
  void Init() override;
  void Update(int32_t elapsedMs) override;
  // The editor inspector: the base panel and this class's own rows.
  bool DrawEditorProperties() override;

  // Animation, then the bounds, then the renderer's record.
  void UpdateLight(int32_t elapsedMs);
  // Switched on again with its animation at time 0 (a muzzle light at each
  // shot), its bounds and record at where it stands now.
  void Restart();
  // Side 0 to 3 (-x, +x, -z, +z): the base limit of that side becomes the
  // distance to the first vision blocker within the base radius + 0.2 m, or
  // 40 m when nothing is hit (the editor's light inspector).
  void ProbeLimitDistance(int32_t side);

  // The main directional light (null: none).
  static const Light_Client* GetDirectional();
  // The way the light travels (its forward axis).
  Vector3 GetLightDirection() const;
  // The parameters in effect (the current set).
  const sParams& GetParams() const { return current; }
  // Copies the state into the clustered-lighting record; the light's changed
  // flag moves to the record, where the renderer clears it.
  void UpdateClusterState();

  // ---- members, in the order of the record
  float boundsMinX = 0.0f, boundsMinZ = 0.0f, boundsMaxX = 0.0f, boundsMaxZ = 0.0f;
  uint8_t changed = 1;  // not yet handed to the record
  uint8_t indoor = 0;  // "isIndoorLight"
  uint8_t disabled = 0;
  uint8_t removeWhenFinished = 0;
  sParams current;
  sParams base;
  float phase = 0.0f;
  uint32_t flickerCounter = 0;
  float flickerValue = 0.0f;
  uint8_t startDisabled = 0;  // "startDisabled"

  uint8_t spawnedByEffect = 0;  // made by an equipment FX, not by the map
  sLightRecord clusterState;

  static Light_Client* s_MainDirectional;

 private:
  const Light_Template* LightTemplate() const;
};
