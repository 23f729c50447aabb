// How client entities are drawn, on the device: sprites, one instance per
// loaded model, the drawn polygon, the skeleton with its attached models,
// per-frame transforms and the lighting options of roofs and the sun.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <memory>
#include <vector>

#include "client/entities/decal_client.h"
#include "client/entities/entity_client.h"
#include "client/entities/light_client.h"
#include "client/render/renderinstance.h"
#include "client/render/vertexbuffer.h"
#include "client/scene_test_support.h"
#include "client/editor/editor.h"
#include "common/cvm/cvmanimation/cvmanimation.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytype/entitytype.h"
#include "common/objectlibrary/objectlibrary.h"
#include "harness/game_globals.h"

namespace {
constexpr const char* kHumanoid = "data/models/humans/humanoid.cvm";
constexpr const char* kRifle = "data/models/weapons/rifle.cvm";
constexpr const char* kCrate = "data/models/props/crate.cvm";
constexpr const char* kRoof = "data/models/structure/roof_flat.cvm";
constexpr const char* kNoMesh = "data/models/humans/anims/idle.cvm";

using EntityPtr = std::unique_ptr<Entity_Client>;

class EntityRender : public scenetest::SceneTest, public bm2test::GameGlobals {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    R().Init();
    Defer([] { delete g_Editor; });  // an editor a case left open, after the catalogue
    Own(new ObjectLibrary(), g_ObjectLibrary)->Load();
    // What the client's preload loads.
    for (const char* path : {kHumanoid, kRifle, kCrate, kRoof, kNoMesh}) ASSERT_NE(CModelLibrary::LoadModel(path), nullptr) << path;
  }
  void TearDown() override {
    entities.clear();
    templates.clear();
    Release();
    CModelLibrary::UnloadAll();
    SceneTest::TearDown();
  }

  // A template of its own from an "Entity" element.
  Entity_Template* Template(const char* xml) {
    auto doc = std::make_unique<tinyxml2::XMLDocument>();
    EXPECT_EQ(doc->Parse(xml), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* e = doc->FirstChildElement("Entity");
    Entity_Template* t = EntityType::CreateTemplateInstance(e->Attribute("type"));
    t->LoadXML(e);
    templates.emplace_back(t);
    docs.push_back(std::move(doc));
    return t;
  }
  // An entity of a template, placed and initialised.
  Entity_Client* Spawn(Entity_Template* t, const Vector3& at, float scale = 1.0f, sPolyShape* shape = nullptr) {
    Entity_Client* e = t->GetEntityType()->clientFactory(t, true);
    Place(e, at, scale, shape);
    return e;
  }
  Entity_Client* Spawn(const char* templateName, const Vector3& at, float scale = 1.0f, sPolyShape* shape = nullptr) {
    Entity_Client* e = EntityType::CreateClientInstance(templateName, true);
    EXPECT_NE(e, nullptr) << templateName;
    if (e) Place(e, at, scale, shape);
    return e;
  }
  void Place(Entity_Client* e, const Vector3& at, float scale, sPolyShape* shape) {
    if (shape) {
      delete e->polyShape;
      e->polyShape = shape;
      shape->CloseAndTriangulate();
    }
    e->SetTransform(scale, at, Matrix3());
    e->Init();
    entities.emplace_back(e);
  }
  RenderInstance3D* Instance(const Entity_Client* e, int32_t i) const {
    return i < e->renderInstances.Count() ? R().GetRenderInstance(e->renderInstances[i]) : nullptr;
  }
  bool Directional(const Entity_Client* e) const {
    return Instance(e, 0)->GetShaderOptions().HasOption(SHADER_LIGHTING_DIRECTIONAL);
  }
  SceneRenderer& R() const { return *SceneRenderer_Get(); }

  std::vector<std::unique_ptr<tinyxml2::XMLDocument>> docs;
  std::vector<std::unique_ptr<Entity_Template>> templates;
  std::vector<EntityPtr> entities;
};

// A closed polygon: a circle of n corners (n - 2 triangles) of that radius.
sPolyShape* Circle(int32_t corners, float radius) {
  auto* shape = new sPolyShape;
  for (int32_t i = 0; i <= corners; ++i) {
    const float a = 6.2831853f * float(i % corners) / float(corners);
    shape->points.Add(Vector3(std::cos(a) * radius, 0.0f, std::sin(a) * radius));
  }
  return shape;
}

sPolyShape* Square(float half) {
  auto* shape = new sPolyShape;
  const Vector3 corners[5] = {{-half, 0, -half}, {half, 0, -half}, {half, 0, half}, {-half, 0, half}, {-half, 0, -half}};
  for (const Vector3& c : corners) shape->points.Add(c);
  return shape;
}

float RowLength(const Matrix3x4& m, int row) {
  return std::sqrt(m.m[row * 4] * m.m[row * 4] + m.m[row * 4 + 1] * m.m[row * 4 + 1] + m.m[row * 4 + 2] * m.m[row * 4 + 2]);
}

void ExpectSameMatrix(const Matrix3x4& a, const Matrix3x4& b, const char* what) {
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(a.m[i], b.m[i], 1e-5f) << what << " element " << i;
}

constexpr const char* kSpriteTemplate = R"(
<Entity name="Test Marker" type="BasicEntity">
  <PhysicalParams solid="false"/>
  <RenderObject2D texture="data/textures/props/crate.dds" sizeX="2" sizeY="1" hideInGame="true"/>
</Entity>)";
constexpr const char* kDecalTemplate = R"(
<Entity name="Test Decal" type="Decal">
  <PhysicalParams solid="false"/>
  <RenderObject2D texture="data/textures/props/crate.dds" sizeX="2" sizeY="1" hideInGame="true"/>
</Entity>)";
}  // namespace

TEST_F(EntityRender, AHiddenInGameSpriteShowsOnlyInTheEditorOrOnADecal) {
  Entity_Template* marker = Template(kSpriteTemplate);
  Entity_Template* decal = Template(kDecalTemplate);
  struct Case {
    Entity_Template* t;
    bool editor;
    bool sprite;
  } cases[] = {{marker, false, false}, {marker, true, true}, {decal, false, true}};
  for (const Case& c : cases) {
    if (c.editor) new Editor();
    Entity_Client* e = Spawn(c.t, Vector3(1.0f, 0.0f, 2.0f), 1.5f);
    EXPECT_EQ(e->sprite != nullptr, c.sprite) << e->templateName << " editor " << c.editor;
    delete g_Editor;
    if (!e->sprite) continue;
    EXPECT_EQ(e->sprite->scale, 1.5f);
    // Without a collision slot or polygon the pick bounds are the sprite's, a slab 10 cm thick.
    float w = 0.0f, h = 0.0f;
    ASSERT_TRUE(e->GetSpriteSize(&w, &h));
    EXPECT_EQ(w, 2.0f);
    EXPECT_EQ(h, 1.0f);
    // (A decal's bounds follow its size and texture instead.)
    if (e->collisionSlot < 0 && e->GetEntityType() != Decal_Client::s_EntityType) {
      EXPECT_EQ(e->localBoundsMin, Vector3(-1.0f, -0.05f, -0.5f));
      EXPECT_EQ(e->localBoundsMax, Vector3(1.0f, 0.05f, 0.5f));
    }
    // A refresh puts it on the entity.
    e->RefreshSprite();
    EXPECT_EQ(e->sprite->position, Vector3(1.0f, 0.0f, 2.0f));
    EXPECT_EQ(e->sprite->right, Vector3(1.5f, 0.0f, 0.0f));
  }
}

TEST_F(EntityRender, OnlyLoadedModelsWithAMeshAreDrawn) {
  nettest::ErrorBoxRecorder boxes;
  Entity_Template* t = Template(R"(
<Entity name="Test Props" type="BasicEntity">
  <PhysicalParams solid="false"/>
  <RenderObject3D model="data/models/props/crate.cvm"/>
  <RenderObject3D model="data/models/props/not_made_yet.cvm"/>
  <RenderObject3D model="data/models/humans/anims/idle.cvm"/>
  <RenderObject3D model="data/models/props/crate.cvm" diffuseTex="data/textures/props/crate.dds"/>
</Entity>)");
  log.Clear();
  Entity_Client* e = Spawn(t, Vector3());
  // The model that is not there is skipped without a word; the model without a mesh says so once and is skipped.
  ASSERT_EQ(e->renderInstances.Count(), 2);
  EXPECT_EQ(Instance(e, 0)->description, &t->renderObjects3D[0]);
  EXPECT_EQ(Instance(e, 1)->description, &t->renderObjects3D[3]);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].first.find("entity_client_render.cpp"), std::string::npos) << boxes.boxes[0].first;
  EXPECT_NE(boxes.boxes[0].second.find(
                "[Error] Entity_Client::Init() model data/models/humans/anims/idle.cvm has no mesh, can't render."),
            std::string::npos);
  EXPECT_EQ(log.Count("Init() model data/models/props/not_made_yet"), 0) << log.Text();

  // Set up again: the old instances go back to the table first.
  const int32_t first = e->renderInstances[0];
  e->SetupRenderObjects();
  EXPECT_EQ(e->renderInstances.Count(), 2);
  EXPECT_EQ(e->renderInstances[0], first);
  e->ReleaseRenderObjects();
  EXPECT_EQ(R().GetRenderInstance(first), nullptr);
}

TEST_F(EntityRender, ADrawnPolygonIsMeshedFacingUpWithAtMost341Triangles) {
  struct Case {
    int32_t corners;
    int32_t triangles;
  } cases[] = {{402, 341}, {12, 10}};
  for (const Case& c : cases) {
    Entity_Client* e = Spawn("Roof Flat", Vector3(0.0f, 3.0f, 0.0f), 1.0f, Circle(c.corners, 6.0f));
    ASSERT_EQ(e->polyShape->indices.Count(), (c.corners - 2) * 3);
    // The roof model, then its polygon in the roof's material.
    ASSERT_EQ(e->renderInstances.Count(), 2);
    const RenderInstance3D* poly = Instance(e, 1);
    ASSERT_NE(poly->vertexBuffer, nullptr);
    EXPECT_EQ(poly->vertexBuffer->drawCount, c.triangles * 3) << c.corners;
    EXPECT_EQ(poly->description, &e->entityTemplate->renderObjects3D[0]);
    ASSERT_NE(poly->mainProgram, nullptr);
    EXPECT_NE(poly->vertexBuffer, Instance(e, 0)->vertexBuffer);
  }
  // Every drawn triangle faces the sky, where the camera is.
  const sPolyShape* shape = entities.back()->polyShape;
  for (int32_t i = 0; i + 2 < shape->indices.Count(); i += 3) {
    const Vector3 u = shape->points[shape->indices[i + 1]] - shape->points[shape->indices[i]];
    const Vector3 v = shape->points[shape->indices[i + 2]] - shape->points[shape->indices[i]];
    EXPECT_GT(u.z * v.x - u.x * v.z, 0.0f) << i;
  }
  // The polygon's mesh goes back with its instance.
  Entity_Client* last = entities.back().get();
  const int32_t meshSlot = R().GetMeshSlot(Instance(last, 1)->vertexBuffer);
  last->ReleaseRenderObjects();
  EXPECT_EQ(R().meshes.items[meshSlot].vbo, 0u);
}

TEST_F(EntityRender, TheHumanoidIsSkinnedAndCarriesWhatIsAttachedToItsNodes) {
  nettest::LogCapture capture;
  Entity_Template* t = Template(R"(
<Entity name="Test Armed Dummy" type="BasicEntity">
  <PhysicalParams solid="false"/>
  <RenderObject3D model="data/models/humans/humanoid.cvm"/>
  <RenderObject3D model="data/models/weapons/rifle.cvm" attachSlot="Prop_R"/>
  <RenderObject3D model="data/models/props/crate.cvm" attachSlot="No Such Node"/>
</Entity>)");
  Entity_Client* e = Spawn(t, Vector3(2.0f, 0.0f, -3.0f), 1.25f);
  Spawn(t, Vector3(5.0f, 0.0f, 0.0f));  // the same fault said once per template
  const CModel* body = CModelLibrary::FindModel(kHumanoid);
  ASSERT_NE(e->skeleton, nullptr);
  EXPECT_EQ(e->skeleton->nodeCount, body->boneNodes.Count() + body->helperNodes.Count() - 1);  // no particle helper

  RenderInstance3D* skin = Instance(e, 0);
  RenderInstance3D* rifle = Instance(e, 1);
  RenderInstance3D* stray = Instance(e, 2);
  EXPECT_TRUE(skin->GetShaderOptions().HasOption(SHADER_VERTEX_ANIMATED));
  sFixedHashedString<48> handName;
  handName.Set("Prop_R");
  const CSkeleton::sNode* hand = e->skeleton->FindNodeByHash(handName.hash);
  ASSERT_NE(hand, nullptr);
  EXPECT_EQ(rifle->attachBone, hand->index);
  EXPECT_EQ(stray->attachBone, -1);
  EXPECT_EQ(capture.Count("no node No Such Node"), 1);

  e->skeleton->UpdateWorldMatrices(-1);
  e->UpdateRenderTransforms();
  Matrix3x4 world;
  e->GetWorldMatrix3x4(world);
  ExpectSameMatrix(skin->transform, world, "body");
  EXPECT_EQ(skin->boneCount, e->skeleton->nodeCount);
  EXPECT_EQ(skin->bones, e->skeleton->skinMatrices);
  ExpectSameMatrix(rifle->transform, Matrix3x4::Multiply(world, hand->world), "rifle");
  EXPECT_EQ(rifle->boneCount, 0);
  // A missing node: drawn where the entity stands, not skinned with the body.
  ExpectSameMatrix(stray->transform, world, "stray");
  EXPECT_EQ(stray->bones, nullptr);
  EXPECT_FLOAT_EQ(skin->topHeight, e->worldBoundsMax.y);
}

TEST_F(EntityRender, LivingHumansGrowWithTheZoomFactor) {
  Entity_Client* e = Spawn("Hostile Rifleman", Vector3(1.0f, 0.0f, 1.0f));
  ASSERT_GT(e->renderInstances.Count(), 0);
  ASSERT_NE(e->skeleton, nullptr);
  struct Case {
    float health, zoom, scale;
  } cases[] = {{2.0f, 1.0f, 1.4f}, {2.9f, 0.5f, 1.2f}, {1.0f, 1.0f, 1.0f}, {1.9f, 1.0f, 1.0f},
               {5.0f, 3.0f, 1.4f}, {5.0f, -2.0f, 1.0f}, {5.0f, NAN, 1.0f}};
  for (const Case& c : cases) {
    e->health = c.health;
    R().zoomFactor = c.zoom;
    e->UpdateRenderTransforms();
    const Matrix3x4& m = Instance(e, 0)->transform;
    for (int row = 0; row < 3; ++row) EXPECT_NEAR(RowLength(m, row), c.scale, 1e-5f) << c.health << " " << c.zoom;
    EXPECT_EQ(m.m[3], 1.0f);
    EXPECT_EQ(m.m[11], 1.0f);
  }
}

TEST_F(EntityRender, UnderARoofInItsShadowTheSunIsLost) {
  // The sun falls at 45 degrees towards +x: a roof 3 m up throws its shadow 3 m along x.
  Entity_Client* sun = Spawn("Light Directional", Vector3(0.0f, 10.0f, 0.0f));
  const float k = 0.70710678f;
  const Matrix3 r{{0.0f, 0.0f, -1.0f, k, k, 0.0f, k, -k, 0.0f}};  // right, up, forward rows
  sun->SetTransform(1.0f, sun->position, r);
  const Vector3 light = static_cast<Light_Client*>(sun)->GetLightDirection();
  ASSERT_NEAR(light.x, 0.7071068f, 1e-4f);
  ASSERT_NEAR(light.y, -0.7071068f, 1e-4f);
  Entity_Client* roof = Spawn("Roof Flat", Vector3(0.0f, 3.0f, 0.0f), 1.0f, Square(5.0f));
  roof->MovePolyShapePoint(0, 0.0f, 0.0f, 0.0f);  // bounds over the polygon, as a map read leaves them

  struct Case {
    float x;
    bool underRoof, sunLit;
  } cases[] = {
      {4.0f, true, false},   // under the roof and in its shadow
      {-4.0f, true, true},   // under the roof, the sun comes in from the side
      {7.0f, false, true},   // in the shadow's reach but in the open
  };
  for (const Case& c : cases) {
    Entity_Client* crate = Spawn("Crate", Vector3(c.x, 0.0f, 0.0f));
    crate->UpdateRenderFlags();
    RenderInstance3D* i = Instance(crate, 0);
    EXPECT_EQ(Directional(crate), c.sunLit) << c.x;
    EXPECT_EQ(i->layer, c.underRoof ? 2 : 0) << c.x;
    EXPECT_EQ(i->skipCastShadows, !c.sunLit) << c.x;
  }
  // No sun at all: nothing is sun-lit.
  entities.front().reset();
  Entity_Client* crate = entities.back().get();
  crate->UpdateRenderFlags();
  EXPECT_FALSE(Directional(crate));

  // Once settled, refreshes choose no program.
  for (EntityPtr& e : entities)
    if (e) e->UpdateRenderFlags();
  const uint32_t before = Entity_Client::s_ProgramSelections;
  for (int i = 0; i < 5; ++i)
    for (EntityPtr& e : entities)
      if (e) e->UpdateRenderFlags();
  EXPECT_EQ(Entity_Client::s_ProgramSelections, before);
}
