#pragma once
// STAND-IN for the server human, which comes with its own work: the names and
// fields that the game core, the protocol and the AI read (type, health,
// Secured, controller mask, brain) and its class list. It registers the
// "Human" server factory so maps with humans load. When the real class lands,
// this file and human_server.cpp go.
#include <cstdint>

#include "common/entitytemplates/entity_templates.h"
#include "server/entities/entity_server.h"

namespace AI {
class Brain;
}

class Human_Server : public Entity_Server {
 public:
  explicit Human_Server(Human_Template* tmpl);
  ~Human_Server() override;

  EntityType* GetEntityType() const override;
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  void Init() override;
  void Update(int32_t elapsedMs) override;
  void Kill() override;

  Human_Template* GetHumanTemplate() const { return static_cast<Human_Template*>(entityTemplate); }
  bool IsAlive() const { return int32_t(health) >= 1; }
  bool IsVIP() const { return GetHumanTemplate() && GetHumanTemplate()->isVIP; }
  bool IsRevealed() const { return revealed; }

  static Entity_Server* Create(Entity_Template* tmpl);
  static EntityType* s_EntityType;

  LinkedList<Human_Server> humanNode;
  int32_t humanType = HUMAN_GOODGUY;
  bool secured = false;
  bool revealed = true;
  bool controlled = false;  // controlled by the squad
  bool surrendered = false;
  bool restrained = false;
  bool hasCurrentItem = false;
  bool needsRescue = false;
  uint32_t controllerMask = 0;
  float distanceWalked = 0.0f;
  AI::Brain* brain = nullptr;
};
