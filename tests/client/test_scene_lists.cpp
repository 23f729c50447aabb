// The render lists and instanced batches, the scene uniform block and the
// screen-space helpers: lists on the null GL from small fixture entities,
// then what the player sees of them under Mesa.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "client/entities/entity_client.h"
#include "client/entities/human_client.h"
#include "client/render/gltable.h"
#include "client/render/renderfx.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene_test_support.h"
#include "client/editor/editor.h"
#include "client/scene/terrain_materials.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "core/options.h"
#include "harness/golden.h"

namespace {
using rendertest::PixelAt;
// Red, green, blue of a read-back pixel.
struct sRGB {
  // Channels run from 0 to 255. They are ints so that tests can add or subtract them without
  // wrapping.
  int r, g, b;
};
// The row width passed to PixelAt is fixed at 128, equal to kWidth, so this reads only buffers of
// that width. Red sits in the top byte of the packed pixel and the lowest byte is dropped:
// 0x996633FF gives 153, 102, 51.
sRGB RGBAt(const std::vector<uint8_t>& pixels, int x, int y) {
  const uint32_t p = PixelAt(pixels, 128, x, y);
  return {int(p >> 24), int(p >> 16 & 0xFF), int(p >> 8 & 0xFF)};
}
using rendertest::PushTarget;
using rendertest::ReadRGBA;

constexpr const char* kCube = "data/models/fx/cube.cvm";
constexpr const char* kSphere = "data/models/fx/sphere.cvm";
constexpr const char* kCylinder = "data/models/fx/cylinder.cvm";
constexpr const char* kHumanoid = "data/models/humans/humanoid.cvm";
constexpr const char* kCrate = "data/textures/props/crate.dds";
constexpr const char* kChair = "data/textures/props/chair.dds";
// The 4:3 shape enters the expected values below. From 40 m up with 60 degrees of vertical view,
// the ground seen is 2 x 40 x tan 30 = 46.2 m high and 61.6 m wide, so about 2.08 pixels per
// metre.
constexpr int kWidth = 128, kHeight = 96;

// Looking straight down from 40 m, 60 degrees of vertical view.
void TopCamera(Camera& c) {
  c.SetDefaults();
  // The near plane at 20 and the far plane at 100 give the ratio 5 that row 9 of the uniform block
  // is checked against.
  c.SetPerspective(float(kWidth), float(kHeight), 60.0f, 20.0f, 100.0f);
  c.Update(0);
}

// The colour has alpha in its top byte and red in its lowest, so 0xFF0000FF is opaque red.
// Lighting is off, so that a read-back pixel can be compared with the colour given here. The paths
// are copied unchecked and must fit the arrays of sRenderObject3D.
sRenderObject3D Desc(const char* model, const char* diffuse = "", int32_t blend = LAYERBLEND_NONE,
                     uint32_t color = 0xFFFFFFFFu) {
  sRenderObject3D d;
  strcpy(d.model, model);
  strcpy(d.diffuseTex, diffuse);
  d.blendMode = static_cast<eLayerBlend>(blend);
  d.diffuseColor = color;
  d.disableLighting = true;
  return d;
}

// Fixture entities on a renderer of their own; the lists read them instead
// of a client's entity list.
template <class Base>
class ListsFixture : public Base {
 protected:
  // The order matters: the default framebuffer size is set before Init, and g_GameRenderer is
  // assigned before the first use of R(). The entity source is then fixed to this fixture's list.
  // Effects quality 1 keeps blended instances from fading with distance, and a reveal of 0 keeps
  // hidden entities out.
  void StartRenderer() {
    Render::SetDefaultFramebufferSize(kWidth, kHeight);
    g_GameRenderer = new SceneRenderer;
    R().Init();
    R().sceneSource.fixed = true;
    R().sceneSource.entities = &head;
    TopCamera(R().camera);
    g_Options.vfxQuality = 1;
    g_FogOfWarReveal = 0;
  }
  // Entities go first, while the renderer that holds their instance slots still exists. The models
  // are unloaded last, after the renderer that draws them is gone. The two globals return to the
  // values StartRenderer gives them, because tests change them and they outlive the fixture.
  void StopRenderer() {
    entities.clear();
    delete g_GameRenderer;
    g_GameRenderer = nullptr;
    TuningTool_ClearAll();
    CModelLibrary::UnloadAll();
    g_Options.vfxQuality = 1;
    g_FogOfWarReveal = 0;
  }
  SceneRenderer& R() { return *SceneRenderer_Get(); }

  // An entity of the template, its bounds a 1 m square footprint up to `top`.
  Entity_Client* Spawn(Entity_Template* t, const Vector3& at, float top = 1.0f) {
    // The factory returns a new entity that the unique_ptr takes over; the caller gets a plain
    // pointer that is valid until entities.clear(). The second argument decides whether the entity
    // also joins the list of its class, which DrawTerrain, DrawRoofs and DrawFadingHumans need.
    entities.emplace_back(t->GetEntityType()->clientFactory(t, listed));
    Entity_Client* e = entities.back().get();
    e->position = at;
    e->worldBoundsMin = Vector3(at.x - 0.5f, at.y, at.z - 0.5f);
    e->worldBoundsMax = Vector3(at.x + 0.5f, at.y + top, at.z + 0.5f);
    // The list holds just the node, not the entity. Tests that clear the entities between cases
    // and spawn again count on destruction taking the node out of the list.
    e->clientNode.LinkAtEnd(&head);
    return e;
  }
  // One more render instance of the entity, at its position.
  int32_t Attach(Entity_Client* e, const sRenderObject3D& d, float scale = 1.0f) {
    descriptions.push_back(d);
    // The renderer is handed the address of the stored description, so the description has to stay
    // where it is for as long as the instance lives.
    const int32_t slot = R().AddRenderInstance(&descriptions.back());
    e->renderInstances.Add(slot);
    RenderInstance3D* i = R().GetRenderInstance(slot);
    // Elements 0, 5 and 10 are the diagonal of a matrix with rows of four, so this scales evenly
    // on all three axes.
    for (int k : {0, 5, 10}) i->transform.m[k] = scale;
    i->transform.SetTranslation(e->position);
    // The instance does not learn its height from the entity by itself here, so the top passed to
    // Spawn is copied over. Changing worldBoundsMax after Attach leaves this value behind.
    i->topHeight = e->worldBoundsMax.y;
    return slot;
  }
  RenderInstance3D* Instance(int32_t slot) { return R().GetRenderInstance(slot); }
  // The counts come in batch order, so {2, 1} means that the first batch holds two instances. An
  // empty list gives an empty vector.
  std::vector<int> Counts(int32_t list) {
    std::vector<int> out;
    for (const sRenderBatch& b : R().renderLists.batches[list]) out.push_back(b.instanceCount);
    return out;
  }

  // Declared before entities, so it is destroyed after them and their nodes never point at a dead
  // head.
  LinkedList<Entity_Client>::sHead head;
  std::vector<std::unique_ptr<Entity_Client>> entities;
  // A deque keeps its elements in place on push_back. A vector would move them as it grows and
  // leave earlier render instances with dangling description pointers.
  std::deque<sRenderObject3D> descriptions;
  bool listed = false;  // link new entities into their class lists
};

class SceneLists : public ListsFixture<rendertest::NullEngineTest> {
 protected:
  void SetUp() override {
    NullEngineTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so it has to be checked
    // here before a renderer is built on an engine that did not start.
    if (HasFatalFailure()) return;
    StartRenderer();
  }
  void TearDown() override {
    // The reverse of SetUp: the renderer goes while the null engine is still there.
    StopRenderer();
    NullEngineTest::TearDown();
  }
  // Tests hand the renderer the address of this light. That holds because TearDown deletes the
  // renderer before the fixture's members are destroyed.
  sSceneDirectionalLight sun;
  Entity_Template plain;
};

// ---------------------------------------------------------------------------
// Merging

TEST_F(SceneLists, TwoEqualInstancesShareABatchAndAnotherTextureSplitsOnlyTheMainLists) {
  sun.direction = Vector3(0.0f, -1.0f, 0.0f);
  R().directionalLight = &sun;
  struct {
    int32_t blend;
    int32_t mainList;
  } const kCases[] = {{LAYERBLEND_NONE, RENDERLIST_SOLID}, {LAYERBLEND_NORMAL, RENDERLIST_BLENDED}};
  for (const auto& c : kCases) {
    entities.clear();
    Entity_Client* e = Spawn(&plain, Vector3(0, 0, 0));
    Attach(e, Desc(kCube, kCrate, c.blend));
    Attach(e, Desc(kCube, kCrate, c.blend));
    Attach(e, Desc(kCube, kChair, c.blend));
    // The lists are rebuilt from nothing on each call, so the second case does not see the batches
    // or rows of the first.
    R().BuildRenderLists(true, 3, 0, false);
    EXPECT_EQ(Counts(c.mainList), (std::vector<int>{2, 1})) << c.blend;
    // Blended instances cast no shadows; opaque ones share one depth batch.
    EXPECT_EQ(Counts(RENDERLIST_DEPTH), c.blend ? std::vector<int>{} : std::vector<int>{3}) << c.blend;
    // An instance takes one row for each list it is drawn from: three solid and three depth rows
    // make 6, while the blended case has its 3 main rows alone.
    EXPECT_EQ(R().renderLists.rowCount, c.blend ? 3 : 6);
  }
}

// AddToRenderList is called directly with the made-up key 42 for both instances. With equal keys,
// a split can come only from the comparison of the instances themselves.
TEST_F(SceneLists, EqualKeysWithOtherDiffuseTexturesMergeOnlyInTheDepthAndOcclusionLists) {
  Entity_Client* e = Spawn(&plain, Vector3(0, 0, 0));
  RenderInstance3D* a = Instance(Attach(e, Desc(kCube, kCrate)));
  RenderInstance3D* b = Instance(Attach(e, Desc(kCube, kCrate)));
  R().ResetRenderLists();
  const uint32_t keptTexture = b->diffuseTexture;
  // Texture ids 1024 apart share the key's texture bits.
  b->diffuseTexture = a->diffuseTexture + 1024;
  for (int32_t list = 0; list < RENDERLIST_COUNT; ++list) {
    // A null current batch makes the call open a new one. The returned batch is passed on as the
    // current one, which is how a sorted run of candidates is merged.
    sRenderBatch* first = R().AddToRenderList(nullptr, sRenderCandidate{42, a}, list);
    sRenderBatch* second = R().AddToRenderList(first, sRenderCandidate{42, b}, list);
    // The main lists come before RENDERLIST_DEPTH in the enumeration. From there on the diffuse
    // texture plays no part in the merge, so both instances must end up in the same batch.
    EXPECT_EQ(second == first, list >= RENDERLIST_DEPTH) << list;
  }
  // With the texture back in place, the layer set next is the only difference left between the two
  // instances.
  b->diffuseTexture = keptTexture;

  // One stencil value per batch: a solid instance of another layer opens its own.
  b->layer = 2;
  sRenderBatch* first = R().AddToRenderList(nullptr, sRenderCandidate{42, a}, RENDERLIST_SOLID);
  EXPECT_NE(R().AddToRenderList(first, sRenderCandidate{42, b}, RENDERLIST_SOLID), first);
}

// Expected split: 101 crates make batches of 100 and 1, and 6 people make 5 and 1. A skinned batch
// is smaller because each of its instances brings a whole bone block.
TEST_F(SceneLists, ABatchHoldsAHundredInstancesOrFiveSkinnedOnes) {
  Entity_Client* crates = Spawn(&plain, Vector3(0, 0, 0));
  for (int i = 0; i < 101; ++i) Attach(crates, Desc(kCube, kCrate));
  Entity_Client* people = Spawn(&plain, Vector3(2, 0, 0));
  for (int i = 0; i < 6; ++i) Attach(people, Desc(kHumanoid));
  RenderInstance3D* person = Instance(people->renderInstances[0]);
  ASSERT_TRUE(person->vertexBuffer->layout.IsSkinned());
  ASSERT_NE(person->mainProgram, nullptr);
  // The null GL reports no uniforms: give the skinned program its bone array.
  person->mainProgram->boneMatrixArray = 7;
  R().BuildRenderLists(true, 0, 0, false);
  std::vector<int> counts = Counts(RENDERLIST_SOLID);
  // The order of the batches follows the sort keys, which depend on programs and meshes. Sorting
  // the counts keeps the test independent of that.
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<int>{1, 1, 5, 100}));
  // Every batch's rows are its own and follow one another.
  int rows = 0;
  for (const sRenderBatch& b : R().renderLists.batches[RENDERLIST_SOLID]) {
    EXPECT_EQ(b.maxInstances, b.program == person->mainProgram ? 5 : 100);
    rows += b.instanceCount;
  }
  EXPECT_EQ(rows, 107);
  // The program belongs to the shader manager and not to this test, so it goes back to having no
  // bone array.
  person->mainProgram->boneMatrixArray = -1;
}

TEST_F(SceneLists, AtLowEffectsQualityBlendedInstancesFadeFrom45MetresAndGoAt64) {
  // The camera is 40 m up: 30 m across is 50 m away, 57.45 m across 70 m.
  struct {
    int vfxQuality;
    std::vector<float> alphas;
  } const kCases[] = {{0, {1.0f - 5.0f * 0.05263158f}}, {1, {1.0f, 1.0f}}};
  for (const auto& c : kCases) {
    entities.clear();
    g_Options.vfxQuality = c.vfxQuality;
    Attach(Spawn(&plain, Vector3(30.0f, 0, 0)), Desc(kCube, kCrate, LAYERBLEND_NORMAL));
    Attach(Spawn(&plain, Vector3(57.45f, 0, 0)), Desc(kSphere, kCrate, LAYERBLEND_NORMAL));
    // The last argument leaves the view test off. Half the visible ground is 30.8 m wide, so the
    // entity 57.45 m across would otherwise be culled before its distance mattered.
    R().BuildRenderLists(true, 0, 0, false);
    std::vector<float> alphas;
    // No shadow casters are listed here, so the rows are those of the blended list, and column 3
    // of a row's colour is its alpha.
    for (int row = 0; row < R().renderLists.rowCount; ++row) alphas.push_back(R().renderLists.colors[row][3]);
    ASSERT_EQ(alphas.size(), c.alphas.size()) << c.vfxQuality;
    for (size_t i = 0; i < alphas.size(); ++i) EXPECT_NEAR(alphas[i], c.alphas[i], 1e-5f) << c.vfxQuality;
  }
}

// Candidates have no such limit: all of them are gathered, and the last 150 find no row. The
// batches must then add up to exactly kMaxRows, because an instance counted without a row would
// make a draw read past the instance data.
TEST_F(SceneLists, InstancesBeyondTheRowsJoinNoBatch) {
  Entity_Client* e = Spawn(&plain, Vector3(0, 0, 0));
  const int32_t total = sRenderLists::kMaxRows + 150;
  for (int32_t i = 0; i < total; ++i) Attach(e, Desc(kCube, kCrate));
  R().BuildRenderLists(true, 0, 0, false);
  EXPECT_EQ(R().renderLists.candidates[RENDERLIST_SOLID].Count(), total);
  EXPECT_EQ(R().renderLists.rowCount, sRenderLists::kMaxRows);
  int32_t drawn = 0;
  for (const sRenderBatch& b : R().renderLists.batches[RENDERLIST_SOLID]) {
    EXPECT_LE(b.firstInstance + b.instanceCount, sRenderLists::kMaxRows);
    drawn += b.instanceCount;
  }
  EXPECT_EQ(drawn, sRenderLists::kMaxRows);
  // With every row taken, a direct call must report failure and not write.
  EXPECT_FALSE(R().AddInstanceData(*Instance(e->renderInstances[0])));
}

TEST_F(SceneLists, AFullFixedBatchArrayDropsTheCandidateInsteadOfOverfillingALastBatch) {
  Entity_Client* e = Spawn(&plain, Vector3(0, 0, 0));
  Attach(e, Desc(kCube, kCrate));
  Attach(e, Desc(kSphere, kCrate));
  R().ResetRenderLists();
  sRenderBatch storage[1];
  // An array built over outside storage cannot grow, so the second batch has nowhere to go. It is
  // swapped in after ResetRenderLists, so it starts out empty.
  Array<sRenderBatch> fixedBatches(storage, 1);
  std::swap(R().renderLists.batches[RENDERLIST_SOLID], fixedBatches);
  RenderInstance3D* cube = Instance(e->renderInstances[0]);
  RenderInstance3D* sphere = Instance(e->renderInstances[1]);
  sRenderBatch* b = R().AddToRenderList(nullptr, sRenderCandidate{cube->GetSortKey(0), cube}, RENDERLIST_SOLID);
  ASSERT_NE(b, nullptr);
  // The open batch is now full. A candidate with the same key would need a second batch, as would
  // the sphere with its other key, so both calls reach the full array in different ways.
  b->maxInstances = 1;
  EXPECT_EQ(R().AddToRenderList(b, sRenderCandidate{cube->GetSortKey(0), cube}, RENDERLIST_SOLID), nullptr);
  EXPECT_EQ(R().AddToRenderList(b, sRenderCandidate{sphere->GetSortKey(0), sphere}, RENDERLIST_SOLID), nullptr);
  // The failed calls must leave the existing batch as it was. A count of 2 or 3 would mean that
  // they were squeezed in beyond its limit.
  EXPECT_EQ(storage[0].instanceCount, 1);
  EXPECT_TRUE(log.Has("has no room for a batch")) << log.Text();
  // Swapped back before storage goes out of scope; otherwise the renderer would keep a list that
  // points into this stack frame.
  std::swap(R().renderLists.batches[RENDERLIST_SOLID], fixedBatches);
}

TEST_F(SceneLists, BonePalettesFillSixtyFourMatricesAtMost) {
  std::vector<Matrix3x4> palette(70);
  // Element 3 is the x translation of a 3x4 matrix. Storing the index there shows which palette
  // entry landed in which slot.
  for (size_t i = 0; i < palette.size(); ++i) palette[i].m[3] = float(i);
  // One matrix more than the 64 that may be written, so that a write past the end shows up as a
  // changed value and not as a stray memory access.
  std::vector<Matrix3x4> block(65);
  block[64].m[3] = -1.0f;  // past the block: must stay
  GameRenderer_FillBoneBlock(block.data(), palette.data(), 70);
  EXPECT_EQ(block[63].m[3], 63.0f);
  EXPECT_EQ(block[64].m[3], -1.0f);
  EXPECT_TRUE(log.Has("a bone palette of 70 matrices")) << log.Text();
  // A count without a palette: identity.
  GameRenderer_FillBoneBlock(block.data(), nullptr, 3);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 12; ++k) EXPECT_EQ(block[i].m[k], Matrix3x4().m[k]) << i << " " << k;
  // The second call covers three matrices, so the fourth must still hold the 3 that the first call
  // copied there.
  EXPECT_EQ(block[3].m[3], 3.0f);
}

// ---------------------------------------------------------------------------
// Who is listed

TEST_F(SceneLists, TheSkipTable) {
  Human_Template trooper;
  Human_Template suspect;
  suspect.type = HUMAN_BADGUY;
  Entity_Template hiddenInGame;
  hiddenInGame.hideInGame = true;
  // Each row changes as little as possible from the plain one, so a failure names its rule. The
  // deploying rows show that a flag alone does not decide: with 0x400 the trooper is left out at
  // controllerMask 15 but listed at 1, and the suspect is listed whatever the flag.
  struct sCase {
    const char* name;
    Entity_Template* tmpl;
    bool hidden;
    bool editor;
    bool reveal;
    bool drawHumans;
    uint32_t gameFlags;
    uint32_t controllerMask;
    bool listed;
  } const kCases[] = {
      {"plain", &plain, false, false, false, true, 0, 15, true},
      {"hidden", &plain, true, false, false, true, 0, 15, false},
      {"hidden, revealed", &plain, true, false, true, true, 0, 15, true},
      {"hidden, editor open", &plain, true, true, false, true, 0, 15, true},
      {"hideInGame", &hiddenInGame, false, false, false, true, 0, 15, false},
      {"hideInGame, editor open", &hiddenInGame, false, true, false, true, 0, 15, true},
      {"human, humans off", &trooper, false, false, false, false, 0, 15, false},
      {"trooper being deployed", &trooper, false, false, false, true, 0x400, 15, false},
      {"trooper of one player while deploying", &trooper, false, false, false, true, 0x400, 1, true},
      {"trooper, nobody deploying", &trooper, false, false, false, true, 0x100, 15, true},
      {"suspect while deploying", &suspect, false, false, false, true, 0x1000, 15, true},
  };
  for (const sCase& c : kCases) {
    entities.clear();
    Entity_Client* e = Spawn(c.tmpl, Vector3(0, 0, 0));
    Attach(e, Desc(kCube, kCrate));
    e->hidden = c.hidden;
    // controllerMask exists only on Human_Client, so the cast is made just for the two human
    // templates.
    if (c.tmpl != &plain && c.tmpl != &hiddenInGame) static_cast<Human_Client*>(e)->controllerMask = c.controllerMask;
    // An existing Editor object is what counts as the editor being open. The unique_ptr ends it
    // with the loop pass, so the next case starts with it closed.
    std::unique_ptr<Editor> editor(c.editor ? new Editor : nullptr);
    g_FogOfWarReveal = c.reveal ? 1 : 0;
    R().drawHumans = c.drawHumans;
    R().sceneSource.gameFlags = c.gameFlags;
    R().BuildRenderLists(true, 0, 0, true);
    EXPECT_EQ(R().renderLists.candidates[RENDERLIST_SOLID].Count(), c.listed ? 1 : 0) << c.name;
  }
}

TEST_F(SceneLists, TallEntitiesAreTestedAtTwoPointOneAndShadowBoxesReachAlongTheLight) {
  // Where the right side of the view meets the ground.
  float planes[16];
  uint8_t signs[4];
  R().camera.ComputeFrustumPlanes(planes, signs);
  // Each plane is four floats, normal then distance, and the second plane is the right side. On
  // the ground at z = 0 it reduces to planes[4] * x + planes[7] = 0, which gives x of about 30.8
  // for this camera.
  const float edge = -planes[7] / planes[4];
  ASSERT_GT(edge, 10.0f);
  // The light falls to the left at 45 degrees: a top h up casts h to the left.
  sun.direction = Vector3(-0.70710678f, -0.70710678f, 0.0f);
  R().directionalLight = &sun;
  Entity_Template tower;
  struct {
    float top;
    bool casts;
  } const kCases[] = {{20.0f, false}, {6.9f, true}, {2.5f, false}};
  for (const auto& c : kCases) {
    entities.clear();
    // Its footprint 4 m beyond the edge: out of the view itself.
    Attach(Spawn(&tower, Vector3(edge + 4.5f, 0, 0), c.top), Desc(kCube, kCrate));
    R().BuildRenderLists(true, 1, 1, true);
    EXPECT_EQ(R().renderLists.candidates[RENDERLIST_SOLID].Count(), 0) << c.top;
    EXPECT_EQ(R().renderLists.candidates[RENDERLIST_DEPTH].Count(), c.casts ? 1 : 0) << c.top;
  }
}

TEST_F(SceneLists, SpritesAreOrderedByHeightThenTextureThenBlend) {
  const uint32_t crate = g_TextureManager.Load(kCrate, true);
  const uint32_t chair = g_TextureManager.Load(kChair, true);
  const uint32_t crateGL = g_TextureManager.GetTexture(crate).glName;
  const uint32_t chairGL = g_TextureManager.GetTexture(chair).glName;
  // The expected order below puts the crate before the chair at equal height. That rests on the
  // crate being loaded first and getting the lower GL name.
  ASSERT_LT(crateGL, chairGL);
  struct sSprite {
    float height;
    uint32_t texture;
    int32_t blend;
  } const kSprites[] = {
      {0.5f, crate, 1}, {0.1f, chair, 1}, {0.1008f, crate, 4}, {0.1004f, crate, 1}, {0.3f, crate, 1}, {0.1002f, chair, 0},
  };
  for (const sSprite& s : kSprites) {
    Entity_Client* e = Spawn(&plain, Vector3(0, 0, 0));
    e->sprite = new RenderInstance2D;
    e->sprite->SetTexture(s.texture);
    // Each sprite holds a reference of its own, besides the one from Load that the test gives back
    // at the end.
    g_TextureManager.AddRef(s.texture);
    e->sprite->blendMode = s.blend;
    // All four corners get the same height, so Height() gives that value whichever corners it
    // looks at.
    for (sQuadVertex& v : e->sprite->corners) v.pos.y = s.height;
  }
  // A decal's sprite reaches the scene another way.
  std::unique_ptr<Entity_Template> decalTemplate(EntityType::Find("Decal")->templateFactory());
  Entity_Client* decal = Spawn(decalTemplate.get(), Vector3(0, 0, 0));
  decal->sprite = new RenderInstance2D;
  decal->sprite->SetTexture(crate);
  g_TextureManager.AddRef(crate);
  R().BuildRenderLists(true, 0, 0, true);
  struct sExpected {
    float height;
    uint32_t glTexture;
    // Heights from 0.1 to 0.1008 count as equal here, which is why 0.1004 comes before 0.1. Among
    // them the texture decides first, then the blend mode: crate 1, crate 4, chair 0, chair 1. The
    // clearly higher sprites at 0.3 and 0.5 follow.
    int32_t blend;
  } const kOrder[] = {
      {0.1004f, crateGL, 1}, {0.1008f, crateGL, 4}, {0.1002f, chairGL, 0}, {0.1f, chairGL, 1}, {0.3f, crateGL, 1},
      {0.5f, crateGL, 1},
  };
  const Array<sRenderItem>& items = R().renderLists.items;
  // Seven sprites were made; the decal's is the one that must be absent.
  ASSERT_EQ(items.Count(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(items[i].Height(), kOrder[i].height) << i;
    EXPECT_EQ(items[i].glTexture, kOrder[i].glTexture) << i;
    EXPECT_EQ(items[i].blendMode, kOrder[i].blend) << i;
  }
  for (auto& e : entities) {
    RenderInstance2D::Delete(e->sprite);
    // Cleared so that the entity's own destruction does not find a sprite that has already been
    // deleted.
    e->sprite = nullptr;
  }
  g_TextureManager.Release(crate);
  g_TextureManager.Release(chair);
}

TEST_F(SceneLists, SpriteEffectsJoinTheItemsUnlessHidden) {
  const uint32_t crate = g_TextureManager.Load(kCrate, true);
  RenderFX* shown = R().effects.CreateRenderFX();
  RenderFX* hidden = R().effects.CreateRenderFX();
  RenderFX* label = R().effects.CreateRenderFX();
  for (RenderFX* fx : {shown, hidden, label}) {
    fx->sprite.SetTexture(crate);
    g_TextureManager.AddRef(crate);
  }
  // A set owner byte hides an effect. The label below is left out for its type instead, so of the
  // three effects just the first becomes an item.
  hidden->ownerBytes[0] = 1;
  label->type = RenderFX::TYPE_LABEL;
  R().BuildRenderLists(true, 0, 0, true);
  ASSERT_EQ(R().renderLists.items.Count(), 1);
  EXPECT_EQ(R().renderLists.items[0].glTexture, g_TextureManager.GetTexture(crate).glName);
  g_TextureManager.Release(crate);
}

TEST_F(SceneLists, TwoDItemsFlushWhenBlendOrDepthTestChangesAndWriteDepthOnlyUnblended) {
  struct {
    int32_t blend;
    uint8_t depthTest;
    uint32_t glTexture;
  } const kItems[] = {{1, 1, 5}, {1, 1, 6}, {1, 1, 5}, {4, 1, 5}, {4, 0, 5}, {0, 0, 6}};
  for (const auto& k : kItems) {
    sRenderItem item;
    item.blendMode = k.blend;
    item.depthTest = k.depthTest;
    item.glTexture = k.glTexture;
    R().renderLists.items.Add(item);
  }
  Render::SetDepthWrite(true);
  // Set to something other than FUNC_LESS, so the check after the draw proves that
  // RenderItems_Draw chose the function itself.
  Render::SetDepthFunc(FUNC_ALWAYS);
  const int32_t draws = g_RenderState.drawCalls;
  RenderItems_Draw();
  // Two textures in the first run, then one draw per change.
  EXPECT_EQ(g_RenderState.drawCalls - draws, 5);
  EXPECT_EQ(g_RenderState.depthFunc, FUNC_LESS);
  EXPECT_EQ(g_RenderState.depthWrite, 1);  // the last item is unblended
  EXPECT_EQ(g_RenderState.depthTest, 0);
  EXPECT_EQ(g_RenderState.blendEnabled, 0);
}

// ---------------------------------------------------------------------------
// The uniform block

float BlockValue(int row, int column) {
  // The block is an array of bytes with rows of four floats, 16 bytes each. Copying with memcpy
  // reads a float without depending on alignment or breaking the aliasing rules.
  float v;
  memcpy(&v, g_SceneUniforms + row * 16 + column * 4, 4);
  return v;
}

TEST_F(SceneLists, TheBlockRowsOfAMapACameraAndALight) {
  R().mapInfo.width = 100;
  R().mapInfo.height = 60;
  R().sceneSource.clientTimeMs = 2500;
  R().camera.position = Vector3(3, 40, -2);
  R().mapInfo.graphics.windSpeed = 0.25f;
  R().mapInfo.graphics.cloudDensity = 0.3f;
  R().state->decalAtlasParam = 7.0f;
  R().ambientLight[2][1] = 0.5f;
  sun.color[0] = 1.0f, sun.color[1] = 0.5f, sun.color[2] = 0.0f;
  sun.colorMultiplier = 2.0f;
  sun.direction = Vector3(0.6f, -0.8f, 0.0f);
  R().directionalLight = &sun;
  R().shadowResolution = 2048;
  Render::GLCounter_Install();
  // The four angles differ by whole turns and must give the same direction: cos(-90) = 0 and
  // sin(-90) = -1 in the last two columns of row 10. Negative angles and those beyond 360 need no
  // wrapping by the caller.
  for (int32_t wind : {-90, -450, 270, 630}) {
    R().mapInfo.graphics.windDirection = wind;
    R().UpdateShadowCamera();
    EXPECT_NEAR(BlockValue(10, 2), 0.0f, 1e-6f) << wind;
    EXPECT_FLOAT_EQ(BlockValue(10, 3), -1.0f) << wind;
  }
  // One upload and one binding for each of the four updates, so UpdateShadowCamera fills the whole
  // block before sending it.
  EXPECT_EQ(Render::GLCounter_Count("glBufferData"), 4u);
  EXPECT_EQ(Render::GLCounter_Count("glBindBufferBase"), 4u);
  Render::GLCounter_Remove();
  const float srgbHalf = 0.21404114f;  // 0.5 in sRGB, linear
  struct {
    int row;
    float v[4];
  } const kRows[] = {
      {0, {100, 60, 0.01f, 1.0f / 60.0f}},
      {1, {3, 40, -2, 2.5f}},
      {2, {kWidth, kHeight, 1.0f / kWidth, 1.0f / kHeight}},
      {7, {0, 0.5f, 0, 0}},
      {9, {1.0f - 5.0f, 5.0f, 100.0f, 0.01f}},
      {10, {7.0f, 0.25f, 0.0f, -1.0f}},
      {11, {2.0f, 2.0f * srgbHalf, 0.0f, 0.3f}},
      {17, {2048, 2048, 1.0f / 2048, 1.0f / 2048}},
  };
  // Row 9 comes from the near and far planes: 1 - 100 / 20 = -4, then 100 / 20 = 5, the far
  // distance and its inverse. Row 11 turns the light colour linear before multiplying, so 0.5
  // becomes 0.214 and then 0.428, and not 1.0.
  for (const auto& r : kRows)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(BlockValue(r.row, c), r.v[c], 1e-5f) << r.row << " " << c;
  // Rows 13 to 16: the light's view-projection as the shadow fit makes it.
  Camera light;
  R().FitShadowCamera(&light, R().camera);
  const Matrix4 lightViewProjection = Matrix4::Multiply(light.projection, light.view);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(BlockValue(13 + i / 4, i % 4), lightViewProjection.m[i]) << i;
  // Guards the loop above: two cameras left at identity would also match each other.
  EXPECT_NE(lightViewProjection.m[0], 1.0f);
  // Row 12 holds the direction towards the light, the negated direction of travel.
  for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(BlockValue(12, c), (c == 0 ? -0.6f : c == 1 ? 0.8f : 0.0f)) << c;

  // Without a light rows 11 and 12 keep what they held; row 12's w is never written.
  memset(g_SceneUniforms + 11 * 16, 0x7F, 32);
  R().directionalLight = nullptr;
  R().UpdateShadowCamera();
  for (int i = 11 * 16; i < 13 * 16; ++i) EXPECT_EQ(g_SceneUniforms[i], 0x7F) << i;
  R().directionalLight = &sun;
  R().UpdateShadowCamera();
  for (int i = 12 * 16 + 12; i < 13 * 16; ++i) EXPECT_EQ(g_SceneUniforms[i], 0x7F) << i;

  // An empty map, a zero-size viewport and a camera without planes give 0, never inf or NaN.
  R().mapInfo.width = R().mapInfo.height = 0;
  R().camera.zNear = R().camera.zFar = 0.0f;
  R().shadowResolution = 0;
  Render::SetDefaultFramebufferSize(0, 0);
  R().UpdateShadowCamera();
  for (int i = 0; i < 18 * 4; ++i) EXPECT_TRUE(std::isfinite(BlockValue(i / 4, i % 4))) << i;
  EXPECT_EQ(BlockValue(0, 2), 0.0f);
  EXPECT_EQ(BlockValue(2, 3), 0.0f);
}

TEST_F(SceneLists, SceneTexturesTakeTheirUnitsAndTheMipmapBiasEveryUnit) {
  // Each scene texture a texture of its own, so a swapped unit shows.
  uint32_t sGameRendererState::*const kUnits[17] = {
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      &sGameRendererState::groundBounceTexture,
      &sGameRendererState::fogOfWarSceneTexture,
      nullptr,  // the floor shadows, below
      &sGameRendererState::directionalShadowsTexture,
      &sGameRendererState::outdoorReflectionTexture,
      &sGameRendererState::decalAtlasTexture,
      &sGameRendererState::clusterCountsTexture,
      &sGameRendererState::clusterListTexture,
      &sGameRendererState::decalDataTexture,
      &sGameRendererState::lightDataTexture,
      &sGameRendererState::pointLightShadowsTexture,
      &sGameRendererState::cloudsTexture,
      &sGameRendererState::visualizeMipsTexture,
  };
  uint32_t expected[17];
  for (int unit = 0; unit < 17; ++unit) {
    char name[32];
    snprintf(name, sizeof(name), "scene_unit_%d", unit);
    const uint32_t id = unit < 4 ? 0 : g_TextureManager.CreateTexture(name, 4, 4, 1, TEXFMT_RGBA8, 0, false, nullptr, 0);
    if (kUnits[unit]) R().state->*kUnits[unit] = id;
    if (unit == 6) R().state->floorShadowsTexture[2] = id;
    expected[unit] = g_TextureManager.GetTexture(id).glName;
  }
  R().BindSceneTextures();
  for (int unit = 0; unit < 17; ++unit) EXPECT_EQ(g_RenderState.boundTextures[unit], expected[unit]) << unit;

  Render::GLCounter_Install();
  R().SetMipmapBias(-0.5f);
  // The bias is a setting of each texture unit and not of a texture, so all 24 units are visited,
  // more than the 17 that hold scene textures. The active unit must end at 0, where other code
  // expects it.
  EXPECT_EQ(Render::GLCounter_Count("glTexEnvf"), 24u);
  EXPECT_EQ(g_RenderState.activeTextureUnit, 0);
  Render::GLCounter_Remove();
}

TEST_F(SceneLists, TerrainPolygonsDrawWhenClosedAndSoundElseTheSharedMesh) {
  listed = true;
  std::unique_ptr<Entity_Template> terrainTemplate(EntityType::Find("Terrain")->templateFactory());
  // DrawTerrain falls back to this static mesh. Any loaded model will do for the test, since what
  // is checked is which path draws and not how it looks.
  VertexBuffer* shared = R().GetModelMesh(kCube);
  Terrain::sharedMesh = shared;
  sShaderProgram* program = g_ShaderManager->GetProgramByIndex(R().state->flatColorProgram);
  struct {
    const char* name;
    float lastX;                   // the first point is at x 0
    std::vector<uint16_t> indices;
    bool polygon;                  // drawn from the polygon, else from the shared mesh
  } const kCases[] = {
      {"closed within 0.1", 0.09f, {0, 1, 2, 0, 2, 3}, true},
      {"open by more than 0.1", 0.2f, {0, 1, 2, 0, 2, 3}, false},
      {"an index past the points", 0.0f, {0, 1, 2, 0, 2, 9}, false},
  };
  for (const auto& c : kCases) {
    entities.clear();
    Entity_Client* t = Spawn(terrainTemplate.get(), Vector3(0, 0, 0));
    t->polyShape = new sPolyShape;
    for (const Vector3& p : {Vector3(0, 0, 0), Vector3(10, 0, 0), Vector3(10, 0, 10), Vector3(0, 0, 10),
                             Vector3(c.lastX, 0, 0)})
      t->polyShape->points.Add(p);
    for (uint16_t i : c.indices) t->polyShape->indices.Add(i);
    Render::SetCulling(true, 0);
    // Starts from no vertex array, so that drawing the shared mesh has to issue a real bind for
    // the counter to see.
    Render::BindVertexArray(0);
    const int32_t draws = g_RenderState.drawCalls;
    Render::GLCounter_Install();
    R().DrawTerrain(program);
    // The polygon comes from client memory; the shared mesh binds its vertex array.
    EXPECT_EQ(Render::GLCounter_Count("glBindVertexArray") > 0, !c.polygon) << c.name;
    Render::GLCounter_Remove();
    EXPECT_EQ(g_RenderState.drawCalls, draws + 1) << c.name;
    EXPECT_EQ(g_RenderState.cullEnabled, 1) << c.name;  // restored
  }
  // The mesh belongs to the model library, which is unloaded in TearDown, so the static pointer
  // must not outlive the test.
  Terrain::sharedMesh = nullptr;
}

// Each entry is an x offset, a y offset and a weight. The weights are the Gaussian at 0, 1 and 2:
// 0.3989, then times exp(-0.5) and times exp(-2). The offsets advance two texels at a time, from
// -0.5 to 1.5 and 3.5, with the other side mirrored.
TEST(SceneHelpers, TheBlurKernelOfSigmaOneAlongXAt256) {
  float k[5][3];
  SceneRenderer::ComputeBlurKernel(256, 128, k, true, 1.0f);
  const float w0 = 0.39894228f;
  const float expected[5][3] = {
      {-0.5f / 256, -0.5f / 128, w0},
      {1.5f / 256, -0.5f / 128, w0 * 0.60653066f},
      {3.5f / 256, -0.5f / 128, w0 * 0.13533528f},
      {-1.5f / 256, 0.5f / 128, w0 * 0.60653066f},
      {-3.5f / 256, 0.5f / 128, w0 * 0.13533528f},
  };
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(k[i][j], expected[i][j], 1e-6f) << i << " " << j;
  // Along y the other axis takes the steps; not renormalised either way.
  SceneRenderer::ComputeBlurKernel(256, 128, k, false, 1.0f);
  EXPECT_NEAR(k[1][0], -0.5f / 256, 1e-7f);
  EXPECT_NEAR(k[1][1], 1.5f / 128, 1e-7f);
  // The sum is about 0.991 and not 1, so a blur with this kernel darkens slightly. Scaling the
  // weights up to 1 would fail here.
  EXPECT_NEAR(k[0][2] + 2 * k[1][2] + 2 * k[2][2], w0 * (1 + 2 * 0.60653066f + 2 * 0.13533528f), 1e-6f);
  // No spread and no size: zeros, never NaN.
  for (float sigma : {0.0f, -2.0f}) {
    SceneRenderer::ComputeBlurKernel(0, 0, k, true, sigma);
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(k[i][j], 0.0f) << sigma << " " << i << " " << j;
  }
}

TEST_F(SceneLists, ViewRaysRunFromTheLowerLeftCornerCounterClockwise) {
  // No frame is drawn in this test, so the viewport is filled in by hand.
  R().viewport[0] = R().viewport[1] = 0;
  R().viewport[2] = kWidth;
  R().viewport[3] = kHeight;
  sQuadVertex quad[4];
  R().ComputeViewRays(quad, 20.0f, 10.0f);
  // At 40 m the view spans 2 x 40 x tan 30 deg high and 4 / 3 of that wide.
  const float halfHigh = 40.0f * std::tan(3.14159265f / 6.0f), halfWide = halfHigh * kWidth / kHeight;
  // Half of the 20 x 10 m area in pixels: 10 / 30.8 x 64 = 20.8 across and 5 / 23.1 x 48 = 10.4
  // up. The first corner is therefore near pixel (43.2, 37.6), and uv is that position divided by
  // the viewport size.
  const float dx = 10.0f / halfWide * kWidth / 2, dy = 5.0f / halfHigh * kHeight / 2;
  const float expected[4][2] = {{64 - dx, 48 - dy}, {64 + dx, 48 - dy}, {64 + dx, 48 + dy}, {64 - dx, 48 + dy}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(quad[i].pos.x, expected[i][0], 1e-3f) << i;
    EXPECT_NEAR(quad[i].pos.y, expected[i][1], 1e-3f) << i;
    EXPECT_NEAR(quad[i].uv.x, expected[i][0] / kWidth, 1e-5f) << i;
    EXPECT_NEAR(quad[i].uv.y, expected[i][1] / kHeight, 1e-5f) << i;
  }
}

// ---------------------------------------------------------------------------
// Pixels under Mesa

class SceneListPixels : public ListsFixture<scenetest::SceneTest> {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // Besides failing, the base set-up can skip the test, and then nothing more may be built.
    if (IsSkipped() || HasFatalFailure()) return;
    delete g_GameRenderer;  // made by SceneTest without the lists' set-up
    g_GameRenderer = nullptr;
    StartRenderer();
    target = PushTarget("lists_pixels", kWidth, kHeight, TEXFMT_RGBA8);
    // Gives the colour target a depth and stencil buffer. Without it the depth test would have
    // nothing to work on and the stencil could not be read back.
    R().AttachScreenDepth(target.framebuffer, kWidth, kHeight);
  }
  void TearDown() override {
    // The framebuffer is set only when SetUp ran to its end, so a skipped test does not pop a
    // target it never pushed.
    if (target.framebuffer) Render::PopFrameBuffer();
    StopRenderer();
    g_GameRenderer = new SceneRenderer;  // SceneTest deletes one
    SceneTest::TearDown();
  }
  // Black, far depth, stencil 0; depth-tested opaque drawing that writes the stencil.
  void BeginFrame() {
    // The write masks come before the clear because glClear obeys them: a depth or stencil mask
    // left off by an earlier draw would keep old values in the buffer.
    Render::SetColorMask(true, true, true, true);
    Render::SetDepthWrite(true);
    Render::SetStencilMask(0xFF);
    Render::Clear(1 | 2 | 4, 0xFF000000u);
    Render::SetDepthTest(true);
    Render::SetDepthFunc(FUNC_LESS);
    Render::SetCulling(false, 0);
    Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_REPLACE);
  }
  // 40 models in an 8 x 5 grid, three shapes, four colours.
  void FortyModels() {
    const char* models[3] = {kCube, kSphere, kCylinder};
    const uint32_t colors[4] = {0xFF2020E0u, 0xFF20E020u, 0xFFE02020u, 0xFF20E0E0u};
    // The columns run from x -17.5 to 17.5 and the rows from z -10 to 10, all inside the view.
    // Model 13, for example, stands at (7.5, 0, -5) as a sphere in the first colour. Shape and
    // colour repeat after 12 models, which is where the limit of 12 batches in the test comes
    // from.
    for (int i = 0; i < 40; ++i) {
      const Vector3 at(-17.5f + 5.0f * float(i % 8), 0.0f, -10.0f + 5.0f * float(i / 8));
      Attach(Spawn(&plain, at), Desc(models[i % 3], "", LAYERBLEND_NONE, colors[(i / 3) % 4]), 3.0f);
    }
  }
  rendertest::Target target;
  Entity_Template plain;
};

TEST_F(SceneListPixels, FortyInstancedModelsMatchTheGoldenAndOneInstancePerBatchDrawsTheSame) {
  FortyModels();
  R().BuildRenderLists(true, 0, 0, true);
  ASSERT_EQ(R().renderLists.candidates[RENDERLIST_SOLID].Count(), 40);
  EXPECT_LE(R().renderLists.batches[RENDERLIST_SOLID].Count(), 12);
  BeginFrame();
  R().DrawRenderList(R().camera, RENDERLIST_SOLID);
  const std::vector<uint8_t> merged = ReadRGBA(kWidth, kHeight);
  EXPECT_TRUE(bm2test::MatchesGolden("tests/client/golden/render_lists.png", merged.data(), kWidth, kHeight, 3, 0.005));

  // The same candidates again, each batch closed after one instance.
  sRenderLists& l = R().renderLists;
  // The batches and the row counter are reset but the candidates stay, so the second pass draws
  // the same instances in the same sorted order.
  l.batches[RENDERLIST_SOLID].Clear();
  l.rowCount = 0;
  sRenderBatch* batch = nullptr;
  for (const sRenderCandidate& c : l.candidates[RENDERLIST_SOLID]) {
    // The limit is lowered after the batch has received its one instance, which forces the next
    // candidate to open a new batch even when its key is equal.
    if (batch) batch->maxInstances = 1;
    batch = R().AddToRenderList(batch, c, RENDERLIST_SOLID);
    ASSERT_NE(batch, nullptr);
    // Rows have to be written in the order in which candidates join batches, because a batch knows
    // its instances just as a first row and a count.
    R().AddInstanceData(*c.instance);
  }
  EXPECT_EQ(l.batches[RENDERLIST_SOLID].Count(), 40);
  BeginFrame();
  R().DrawRenderList(R().camera, RENDERLIST_SOLID);
  const std::vector<uint8_t> single = ReadRGBA(kWidth, kHeight);
  // Both pictures are held against the same golden image, so merging may change the number of
  // draws but not the result.
  EXPECT_TRUE(bm2test::MatchesGolden("tests/client/golden/render_lists.png", single.data(), kWidth, kHeight, 3, 0.005));
  EXPECT_FALSE(log.Has("[Error OpenGL]")) << log.Text();
}

TEST_F(SceneListPixels, ABlendedInstanceOverASolidOneAndTheLayerInTheStencilUnderSolidOnes) {
  Entity_Client* below = Spawn(&plain, Vector3(0, 0, 0));
  Attach(below, Desc(kCube, "", LAYERBLEND_NONE, 0xFF0000FFu), 4.0f);
  Entity_Client* above = Spawn(&plain, Vector3(0, 5, 0));
  Attach(above, Desc(kCube, "", LAYERBLEND_NORMAL, 0x80FFFFFFu), 4.0f);
  // Under a roof: stencil layer 2, with the mark of an instance that takes screen-space occlusion.
  Instance(below->renderInstances[0])->layer = 2;
  const uint8_t flags = 2 | RenderInstance3D::FLAG_SSAO;
  R().BuildRenderLists(true, 0, 0, true);
  BeginFrame();
  R().DrawRenderList(R().camera, RENDERLIST_SOLID);
  // Only the front faces, so the half-transparent cube covers the solid one once.
  Render::SetDepthWrite(false);
  Render::SetCulling(true, 0);
  R().DrawRenderList(R().camera, RENDERLIST_BLENDED);
  const std::vector<uint8_t> pixels = ReadRGBA(kWidth, kHeight);
  const sRGB centre = RGBAt(pixels, kWidth / 2, kHeight / 2);
  // White at alpha 0x80, about one half, over pure red: red stays at 255, while green and blue
  // rise from 0 to 128.
  EXPECT_NEAR(centre.r, 255, 3);
  EXPECT_NEAR(centre.g, 128, 3);
  EXPECT_NEAR(centre.b, 128, 3);
  const sRGB corner = RGBAt(pixels, 2, 2);
  EXPECT_EQ(corner.r + corner.g + corner.b, 0);

  std::vector<uint8_t> stencil(size_t(kWidth) * kHeight);
  // Rows are packed without padding, so the buffer needs exactly width times height bytes and a
  // pixel lies at y * kWidth + x.
  g_GL.glPixelStorei(GL_PACK_ALIGNMENT, 1);
  g_GL.glReadPixels(0, 0, kWidth, kHeight, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil.data());
  // Read after both passes, so the solid cube's value must also have survived the blended cube
  // drawn over the same pixel.
  EXPECT_EQ(stencil[size_t(kHeight / 2) * kWidth + kWidth / 2], flags);
  EXPECT_EQ(stencil[2 * kWidth + 2], 0);
  EXPECT_FALSE(log.Has("[Error OpenGL]")) << log.Text();
}

TEST_F(SceneListPixels, HumansFadingIntoTheFogShowGreyOrRedSilhouettes) {
  listed = true;
  // The skinned silhouette program holds a 64-matrix bone block per instance.
  const sShaderProgram* skinned = g_ShaderManager->GetProgramByIndex(R().state->flatColorSkinnedProgram);
  ASSERT_NE(skinned, nullptr);
  EXPECT_GE(skinned->boneMatrixArray, 0);
  Human_Template trooper;
  Human_Template suspect;
  suspect.type = HUMAN_BADGUY;
  struct {
    Human_Template* tmpl;
    float fadeOut;
    sRGB rgb;
  } const kCases[] = {
      {&trooper, 0.8f, {153, 153, 153}},  // just hidden: alpha stays 1
      {&suspect, 0.8f, {204, 0, 0}},
      {&suspect, 0.25f, {102, 0, 0}},  // half faded
  };
  // Expected values over black: 153 is 0.6 and 204 is 0.8 of full brightness. At a fadeOut of 0.25
  // the red is drawn at half alpha, 204 / 2 = 102, while at 0.8 it is still fully opaque.
  for (const auto& c : kCases) {
    entities.clear();
    Human_Client* h = static_cast<Human_Client*>(Spawn(c.tmpl, Vector3(0, 0, 0)));
    Attach(h, Desc(kCube), 4.0f);
    h->hidden = true;
    h->fadeOut = c.fadeOut;
    // Shown, 10 m to the right: no silhouette.
    Human_Client* shown = static_cast<Human_Client*>(Spawn(c.tmpl, Vector3(10, 0, 0)));
    Attach(shown, Desc(kCube), 4.0f);
    shown->fadeOut = 1.0f;
    BeginFrame();
    // Blending is up to the caller: DrawFadingHumans is called with it already on, and without it
    // the half-faded case would show the full 204.
    LayerBlend_Apply(LAYERBLEND_NORMAL);
    R().DrawFadingHumans();
    const std::vector<uint8_t> pixels = ReadRGBA(kWidth, kHeight);
    const sRGB at = RGBAt(pixels, kWidth / 2, kHeight / 2);
    EXPECT_NEAR(at.r, c.rgb.r, 3) << c.fadeOut;
    EXPECT_NEAR(at.g, c.rgb.g, 3) << c.fadeOut;
    EXPECT_NEAR(at.b, c.rgb.b, 3) << c.fadeOut;
    // 10 m across is 10 / 30.8 x 64 = 20.8 pixels, so this is the centre of the human that is not
    // hidden. Black there means that it was skipped.
    const sRGB right = RGBAt(pixels, kWidth / 2 + 21, kHeight / 2);
    EXPECT_EQ(right.r + right.g + right.b, 0);
    EXPECT_EQ(g_RenderState.depthFunc, FUNC_LESS);
  }
  LayerBlend_Apply(LAYERBLEND_NONE);
}
TEST_F(SceneListPixels, RoofsDrawWithTheCallersProgramRaisedOrFlattened) {
  listed = true;
  std::unique_ptr<Entity_Template> roofTemplate(EntityType::Find("Roof")->templateFactory());
  Entity_Client* roof = Spawn(roofTemplate.get(), Vector3(0, 10, 0));
  Attach(roof, Desc(kCube), 1.0f);
  // The size comes from the entity and not from the instance, whose own scale stays 1. The 4 m
  // expected below thus shows that DrawRoofs applies the entity's scale.
  roof->scale = 4.0f;
  sShaderProgram* program = g_ShaderManager->GetProgramByIndex(R().state->flatColorProgram);
  ASSERT_NE(program, nullptr);
  // Lit pixels along the middle row.
  auto width = [&](bool flatten) {
    BeginFrame();
    Render::UseProgram(program->glName);
    // The caller prepares the program completely: it is bound and has its camera matrices and
    // colour before DrawRoofs is called.
    GameRenderer_SetCameraMatrices(*program, R().camera);
    const float white[4] = {1, 1, 1, 1};
    g_GL.glUniform4fv(program->multiplyColor, 1, white);
    R().DrawRoofs(flatten, program);
    const std::vector<uint8_t> pixels = ReadRGBA(kWidth, kHeight);
    int lit = 0;
    for (int x = 0; x < kWidth; ++x) lit += RGBAt(pixels, x, kHeight / 2).r > 128 ? 1 : 0;
    return lit;
  };
  // Raised, the roof at height 10 is 30 m from the camera and covers about 11 pixels; flattened to
  // the ground it is 40 m away and covers about 8. The tolerance of 2 pixels allows for edges that
  // fall between pixels.
  const int raised = width(false), flat = width(true);
  // 4 m seen from 30 m and from 40 m away.
  EXPECT_NEAR(raised, 4.0f / (30.0f * std::tan(3.14159265f / 6.0f) * 4 / 3) * kWidth / 2, 2.0f);
  EXPECT_NEAR(flat, 4.0f / (40.0f * std::tan(3.14159265f / 6.0f) * 4 / 3) * kWidth / 2, 2.0f);
  // A polygon whose triangles name points it does not have is not drawn.
  roof->polyShape = new sPolyShape;
  for (const Vector3& p : {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(1, 0, 1)}) roof->polyShape->points.Add(p);
  for (uint16_t i : {0, 1, 5}) roof->polyShape->indices.Add(i);
  EXPECT_EQ(width(false), 0);
  EXPECT_FALSE(log.Has("[Error OpenGL]")) << log.Text();
}
}  // namespace
