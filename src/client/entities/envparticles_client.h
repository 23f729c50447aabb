#pragma once
// EnvParticles_Client: an ambient particle effect placed on the map (dust,
// rain): one system taken at Init, its emitter kept at the entity, released
// with the entity.
#include <cstdint>

#include "client/entities/listedentity_client.h"
#include "core/maths.h"

class ParticleSystem;

class EnvParticles_Client : public ListedEntity_Client<EnvParticles_Client> {
 public:
  static constexpr float kPrewarmSeconds = 5.0f;

  using ListedEntity_Client::ListedEntity_Client;
  ~EnvParticles_Client() override;
  static EntityType* s_EntityType;

  void SerializeXMLWrite(tinyxml2::XMLElement* element) const override;
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  void ReadSnapshot(BitPacker* in) override;
  void Init() override;
  void Update(int32_t elapsedMs) override;
  // The editor inspector: the base panel and this class's own rows.
  bool DrawEditorProperties() override;
  // Puts the live system at the entity and enables it.
  void UpdateEmitter();
  // The system the handle still names; null when it is gone.
  ParticleSystem* GetSystem() const;

  uint8_t hasSystem = 0;
  uint32_t handle = 0;  // ParticleHandle
  uint8_t boxEmitter = 0;
  Vector3 boxSize{1.0f, 1.0f, 1.0f};  // changed only by the map editor
};
