#pragma once
// The scene renderer's tests: a renderer made as the client makes it.
#include <tinyxml2.h>

#include <memory>
#include <vector>

#include "client/entities/entity_client.h"
#include "client/scene/gamerenderer.h"
#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/entity_templates.h"
#include "common/entitytype/entitytype.h"
#include "common/kernel/tuningtool.h"
#include "common/kernel/utils.h"
#include "common/map/map.h"
#include "common/objectlibrary/objectlibrary.h"
#include "render/render_test_support.h"

namespace scenetest {
// Loads a fixture map and makes its entities as the client does (from
// g_ObjectLibrary, in the world, linked at the end of head); false when the
// map does not load or names a missing template.
inline bool LoadMapEntities(Map& map, CollisionWorld& world, LinkedList<Entity_Client>::sHead& head,
                            std::vector<std::unique_ptr<Entity_Client>>& entities) {
  if (map.Load() != 0) return false;
  const tinyxml2::XMLElement* list = map.document->FirstChildElement("Map")->FirstChildElement("Entities");
  for (const tinyxml2::XMLElement* e = list->FirstChildElement("Entity"); e; e = e->NextSiblingElement("Entity")) {
    Entity_Template* t = g_ObjectLibrary->FindEntity(Utils::HashName(e->Attribute("template")));
    if (!t) return false;
    entities.emplace_back(t->GetEntityType()->clientFactory(t, true));
    Entity_Client* entity = entities.back().get();
    entity->collisionWorld = &world;
    entity->SerializeXMLRead(e);
    entity->Init();
    entity->clientNode.owner = entity;
    entity->clientNode.LinkAtEnd(&head);
  }
  return true;
}

// A renderer over the engine's device; the window's framebuffer reports 97 x 61.
class SceneTest : public rendertest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Render::SetDefaultFramebufferSize(97, 61);
    g_GameRenderer = new GameRenderer;
  }
  void TearDown() override {
    delete g_GameRenderer;
    g_GameRenderer = nullptr;
    TuningTool_ClearAll();
    EngineTest::TearDown();
  }
  GameRenderer& R() { return *g_GameRenderer; }
};
// A renderer on the null GL (GL calls only counted), not set up.
class NullSceneTest : public rendertest::NullEngineTest {
 protected:
  void SetUp() override {
    NullEngineTest::SetUp();
    g_GameRenderer = new GameRenderer;
  }
  void TearDown() override {
    delete g_GameRenderer;
    g_GameRenderer = nullptr;
    TuningTool_ClearAll();
    NullEngineTest::TearDown();
  }
  GameRenderer& R() { return *g_GameRenderer; }
};
}  // namespace scenetest
