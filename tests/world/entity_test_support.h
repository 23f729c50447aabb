#pragma once
// A game and test-only entity classes for the entity, plan-action and map
// tests: the client and server entity classes are not part of the world model.
#include <memory>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "common/collisionworld/collisionworld.h"
#include "common/entity_common/entity_common.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "common/game_common/game_common.h"
#include "common/map/map.h"
#include "common/pathfinder/pathfinder.h"

namespace worldtest {

// A game with a collision world and one outgoing queue per kind of message.
class TestGame : public GameCommon {
 public:
  struct Queued {
    bool reliable;
    int32_t type;
    uint32_t mask;
    sNetMessage* message;
  };

  explicit TestGame(bool dynamicBodies = false) {
    collisionWorld = new CollisionWorld(dynamicBodies);
    collisionWorld->Init();
    previous_ = g_CurrentGame;
    g_CurrentGame = this;
  }
  ~TestGame() override {
    UnloadMap();
    for (Queued& q : queued) ReleaseMessage(q.message);
    g_CurrentGame = previous_ == this ? nullptr : previous_;
  }
  void Update(uint64_t) override {}
  BitPacker* Net_QueueMessage(bool reliable, int32_t type, uint32_t clientMask, void* buffer,
                              int32_t capacity) override {
    sNetMessage* m = Net_AllocMessage(type, 0, buffer, capacity);
    m->references++;  // held by the record below
    queued.push_back({reliable, type, clientMask, m});
    return Net_FinishQueueing(m);
  }
  void Net_OnRawMessageReceived(uint64_t, const void*, int32_t) override {}

  // A map record of the given size, so positions and the grid have bounds.
  void SetMap(int32_t width, int32_t height) {
    delete map;
    map = new Map(nullptr);
    map->terrainWidth = width;
    map->terrainHeight = height;
    pathfinder->Init(width, height, 0);
  }

  std::vector<Queued> queued;

 private:
  GameCommon* previous_ = nullptr;
};

// The test-only entity class of every type: its type is its template's.
class TestEntity : public Entity_Common {
 public:
  struct Event {
    uint32_t sender;
    int32_t event;
    int32_t sequence;
    uint32_t firstByte;
  };

  explicit TestEntity(Entity_Template* t) : Entity_Common(t) {}
  EntityType* GetEntityType() const override {
    return entityTemplate ? entityTemplate->GetEntityType() : nullptr;
  }
  bool IsActive() const override { return false; }
  void Net_OnEntityEvent(uint32_t sender, int32_t event, int32_t sequence, BitPacker* payload) override {
    events.push_back({sender, event, sequence, payload->ReadBits(8)});
  }
  // Carries the element's own attributes and children through (the wall
  // network, the patrol path) the way the real classes write theirs.
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  void SerializeXMLWrite(tinyxml2::XMLElement* element) const override;

  std::vector<Event> events;
  std::vector<std::pair<std::string, std::string>> extraAttributes;
  tinyxml2::XMLDocument extraChildren;
};

// Templates made and read from a definition snippet; owned by the set.
class TemplateSet {
 public:
  ~TemplateSet() {
    for (Entity_Template* t : templates) delete t;
  }
  Entity_Template* Add(const std::string& xml);
  std::vector<Entity_Template*> templates;
};

}  // namespace worldtest
