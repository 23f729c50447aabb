#pragma once
// The scene renderer's tests: a renderer made as the client makes it.
#include <tinyxml2.h>

#include <memory>
#include <utility>
#include <vector>

#include "client/entities/entity_client.h"
#include "client/scene/gamerenderer_internal.h"
#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "services/tuningtool.h"
#include "core/utils.h"
#include "common/map/map.h"
#include "common/objectlibrary/objectlibrary.h"
#include "client/render/texturemanager.h"
#include "client/scene/passes/pass_support.h"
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
    g_GameRenderer = new SceneRenderer;
  }
  void TearDown() override {
    delete g_GameRenderer;
    g_GameRenderer = nullptr;
    TuningTool_ClearAll();
    EngineTest::TearDown();
  }
  SceneRenderer& R() { return *SceneRenderer_Get(); }
};
// The terrain pass seen from straight above the whole map, into a w x h
// target of its own; RGBA rows bottom first. *pixel (when given) maps a
// ground point to its pixel (x from the left, y from the bottom).
inline std::vector<uint8_t> TerrainFromAbove(SceneRenderer& r, int w, int h) {
  const Camera saved = r.camera;
  Pass::TopDownMapCamera(&r.camera, float(r.mapInfo.width), float(r.mapInfo.height));
  rendertest::PushTarget("terrain_from_above", w, h, TEXFMT_RGBA8);
  Render::SetViewport(0, 0, w, h);
  Render::Clear(1 | 2 | 4, 0xFF000000u);
  r.UpdateShadowCamera();
  r.BindSceneTextures();
  r.RenderTerrain();
  std::vector<uint8_t> pixels = rendertest::ReadRGBA(w, h);
  Render::PopFrameBuffer();
  r.camera = saved;
  r.UpdateShadowCamera();
  return pixels;
}
// The pixel of a ground point in TerrainFromAbove's picture.
inline std::pair<int, int> TerrainPixel(const SceneRenderer& r, int w, int h, float x, float z) {
  Camera c;
  Pass::TopDownMapCamera(&c, float(r.mapInfo.width), float(r.mapInfo.height));
  const Matrix4 vp = Matrix4::Multiply(c.projection, c.view);
  const float* m = vp.m;
  const float cx = m[0] * x + m[2] * z + m[3], cy = m[4] * x + m[6] * z + m[7], cw = m[12] * x + m[14] * z + m[15];
  return {int((cx / cw + 1.0f) * 0.5f * float(w)), int((cy / cw + 1.0f) * 0.5f * float(h))};
}

// A renderer on the null GL (GL calls only counted), not set up.
class NullSceneTest : public rendertest::NullEngineTest {
 protected:
  void SetUp() override {
    NullEngineTest::SetUp();
    g_GameRenderer = new SceneRenderer;
  }
  void TearDown() override {
    delete g_GameRenderer;
    g_GameRenderer = nullptr;
    TuningTool_ClearAll();
    NullEngineTest::TearDown();
  }
  SceneRenderer& R() { return *SceneRenderer_Get(); }
};
}  // namespace scenetest
