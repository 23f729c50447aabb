#pragma once
// Light_Client: a light of the map.
#include "client/entities/listed_entity_client.h"
#include "client/scene/lightrecords.h"
#include "common/entitytemplates/entity_templates.h"

class Light_Client : public ListedEntity_Client<Light_Client> {
 public:
  using ListedEntity_Client::ListedEntity_Client;
  static EntityType* s_EntityType;
  uint8_t spawnedByEffect = 0;  // made by an equipment FX, not by the map
  // The map's sun: the first directional light; null when it has none.
  static const Light_Client* GetDirectional();
  // The way the light travels (its forward axis).
  Vector3 GetLightDirection() const;

  // The map's own parameters over the template's, and its flags
  // (standins/light_standin.cpp until the light's behaviour lands).
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  // The parameters in effect: the map's when it gave some, else the template's.
  const Light_Template::sLightParams& GetParams() const;
  // Refreshes the clustered-lighting record from the parameters and the placement.
  void UpdateClusterState();
  Light_Template::sLightParams mapParams;
  bool hasMapParams = false;
  uint8_t indoor = 0;  // "isIndoorLight"
  uint8_t startDisabled = 0;
  sLightRecord clusterState;
};
