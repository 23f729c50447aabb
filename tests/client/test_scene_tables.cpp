// The renderer's mesh and render-instance tables on the device, a pooled
// effect's texture reference, and what the player sees of both: a run-time
// mesh beside a model file's mesh, and a particle system from above.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstring>
#include <vector>

#include "client/render/render2d.h"
#include "client/render/renderfx.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/particlesystem.h"
#include "client/scene_test_support.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplate.h"
#include "core/layerblend.h"
#include "common/particles/particletemplate.h"
#include "harness/bm2_test.h"
#include "harness/golden.h"

namespace {
using rendertest::GLProc;
using rendertest::PixelAt;
using rendertest::PushTarget;
using rendertest::ReadRGBA;

constexpr const char* kCube = "data/models/fx/cube.cvm";

// Gives each test an initialised renderer and a model library emptied before the base fixture
// runs, so slot and instance numbers can be written as literals: the first mesh lands in slot 1
// and the first instance gets index 1. Mesh slot 0 is the default mesh that failures return, so a
// failed creation shows as slot 0 and not as null.
class SceneTables : public scenetest::SceneTest {
 protected:
  void SetUp() override {
    // The model library outlives games: start without the models earlier tests loaded.
    CModelLibrary::UnloadAll();
    SceneTest::SetUp();
    // A skip or fatal failure inside the base SetUp returns from that function alone, so it has to
    // be asked for here before the renderer is initialised.
    if (IsSkipped() || HasFatalFailure()) return;
    R().Init();
  }
  void TearDown() override {
    CModelLibrary::UnloadAll();
    SceneTest::TearDown();
  }
  // Gives the address of the table entry itself, so comparing a returned mesh with it tells which
  // slot was handed out.
  VertexBuffer* Slot(int32_t i) { return &R().meshes.items[i]; }
};

// Three vertices of position, colour and texture coordinate as separate arrays.
struct sTriangle {
  float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  uint8_t colors[12] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128};
  // Values past the ends of the range and a negative one would show a clamp or a conversion in the
  // byte comparison.
  float uvs[6] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, -1.0f};
  // The last argument of each Add is the address of a member array, so the layout points into this
  // object. The triangle must stay alive and in place until the mesh has been created from it.
  sVertexLayout Layout() const {
    sVertexLayout layout = {};
    layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 0, reinterpret_cast<uintptr_t>(positions));
    layout.Add(VATTR_COLOR, VCT_UNSIGNED_BYTE, 4, true, 0, reinterpret_cast<uintptr_t>(colors));
    layout.Add(VATTR_TEXCOORD1, VCT_FLOAT, 2, false, 0, reinterpret_cast<uintptr_t>(uvs));
    return layout;
  }
};

// ---------------------------------------------------------------------------
// Meshes

TEST_F(SceneTables, ModelMeshesAreFoundByPathAndFailuresGiveTheDefaultMesh) {
  // No path at all is not a failure: it gives null, while a path that cannot be loaded gives slot
  // 0 further down.
  EXPECT_EQ(R().GetModelMesh(nullptr), nullptr);
  EXPECT_EQ(R().GetModelMesh(""), nullptr);

  const int32_t models = CModelLibrary::GetCount();
  VertexBuffer* cube = R().GetModelMesh(kCube);
  ASSERT_NE(cube, nullptr);
  EXPECT_NE(cube, Slot(0));
  EXPECT_EQ(R().GetMeshSlot(cube), 1);  // searches start at 1
  EXPECT_NE(cube->vao, 0u);
  EXPECT_GT(cube->drawCount, 0);
  EXPECT_EQ(cube->ownerValue, Utils::HashString(kCube));
  EXPECT_EQ(R().GetModelMesh(kCube), cube);  // once
  // Two lookups, one more model: the second loaded nothing. The difference is tested, so models
  // loaded before the first lookup do not matter.
  EXPECT_EQ(CModelLibrary::GetCount(), models + 1);

  // A missing file: slot 0 every time, nothing recorded, so it is tried again.
  log.Clear();
  EXPECT_EQ(R().GetModelMesh("data/models/fx/missing.cvm"), Slot(0));
  EXPECT_EQ(R().GetModelMesh("data/models/fx/missing.cvm"), Slot(0));
  EXPECT_EQ(Slot(0)->ownerValue, 0u);
  // Slot 2 is the next free one, so an empty buffer there shows that the two failures took no
  // slot.
  EXPECT_EQ(Slot(2)->vbo, 0u);
  EXPECT_EQ(log.Count("LoadModel(data/models/fx/missing.cvm) failed"), 2) << log.Text();

  // A hash hit counts only with the same path text.
  R().meshPaths[1] = "data/models/fx/other.cvm";
  // Slot 1 still carries the cube's hash but now another path, as if two paths had the same hash.
  // The lookup must pass it by and load the cube again into slot 2.
  VertexBuffer* again = R().GetModelMesh(kCube);
  EXPECT_EQ(R().GetMeshSlot(again), 2);
}

TEST_F(SceneTables, RunTimeMeshesInterleaveTheirSourcesByteForByte) {
  const sTriangle t;
  VertexBuffer* mesh = R().CreateMeshBuffer(t.Layout(), 3, 6, true);
  ASSERT_EQ(R().GetMeshSlot(mesh), 1);
  // An owner value of 0 tells a run-time mesh from a model file's mesh, which carries the hash of
  // its path.
  EXPECT_EQ(mesh->ownerValue, 0u);
  EXPECT_EQ(mesh->drawCount, 6);  // the index count when there are indices
  ASSERT_NE(mesh->vao, 0u);

  // Offsets and strides rewritten for the interleaved vertex of 24 bytes.
  const int32_t offsets[] = {0, 12, 16};
  ASSERT_EQ(mesh->layout.count, 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(mesh->layout.attributes[i].offset, uintptr_t(offsets[i])) << i;
    EXPECT_EQ(mesh->layout.attributes[i].stride, 24) << i;
  }
  // Three vertices of 12 + 4 + 8 = 24 bytes. Vertex 1, for example, starts at byte 24, and its
  // colour, colors[4] to colors[7], lies at bytes 36 to 39.
  std::vector<uint8_t> expected(72);
  for (int v = 0; v < 3; ++v) {
    memcpy(&expected[size_t(v) * 24], t.positions + v * 3, 12);
    memcpy(&expected[size_t(v) * 24 + 12], t.colors + v * 4, 4);
    memcpy(&expected[size_t(v) * 24 + 16], t.uvs + v * 2, 8);
  }
  auto getData = GLProc<void (*)(GLenum, GLintptr, GLsizeiptr, void*)>("glGetBufferSubData");
  // The filler differs from the expected bytes, so a read that writes nothing fails the
  // comparison.
  std::vector<uint8_t> bytes(72, 0xCD);
  Render::BindArrayBuffer(mesh->vbo);
  getData(GL_ARRAY_BUFFER, 0, 72, bytes.data());
  EXPECT_EQ(bytes, expected);
  GLint size = 0, usage = 0;
  g_GL.glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
  EXPECT_EQ(usage, GL_DYNAMIC_DRAW);
  // The element buffer binding is part of the bound vertex array, so binding the index buffer for
  // the query while a mesh's array is bound could change that mesh.
  Render::BindVertexArray(0);
  Render::BindElementBuffer(mesh->ibo);
  g_GL.glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  EXPECT_EQ(size, 12);  // 16-bit indices

  // Without sources: room only, nothing to draw yet; without vertices: no slot at all.
  sVertexLayout bare = {};
  bare.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 0);
  VertexBuffer* room = R().CreateMeshBuffer(bare, 10, 0, false);
  EXPECT_EQ(R().GetMeshSlot(room), 2);
  EXPECT_EQ(room->drawCount, 0);
  EXPECT_EQ(room->ibo, 0u);
  // Zero vertices and, below, a layout without attributes are both refused with the default mesh.
  // The next good mesh getting slot 3 shows that neither refusal used up a slot.
  EXPECT_EQ(R().CreateMeshBuffer(t.Layout(), 0, 3, false), Slot(0));
  EXPECT_EQ(R().CreateMeshBuffer(sVertexLayout{}, 5, 0, false), Slot(0));
  EXPECT_EQ(R().GetMeshSlot(R().CreateMeshBuffer(bare, 1, 0, false)), 3);
  EXPECT_FALSE(log.Has("[Error")) << log.Text();
}

TEST_F(SceneTables, AFullMeshTableGivesTheDefaultMeshWithoutMarkingIt) {
  sVertexLayout bare = {};
  bare.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 0);
  // Slot 0 is not handed out, so kMeshSlots - 1 meshes fill the table. One vertex each is enough
  // to occupy a slot.
  for (int32_t i = 1; i < SceneRenderer::kMeshSlots; ++i)
    ASSERT_EQ(R().GetMeshSlot(R().CreateMeshBuffer(bare, 1, 0, false)), i);
  EXPECT_EQ(R().CreateMeshBuffer(bare, 1, 0, false), Slot(0));
  EXPECT_EQ(R().GetModelMesh(kCube), Slot(0));
  // Both refusals returned slot 0 and must leave no owner or buffer in it, since every later
  // failure shares that entry.
  EXPECT_EQ(Slot(0)->ownerValue, 0u);
  EXPECT_EQ(Slot(0)->vbo, 0u);
  // A freed slot is taken again.
  Slot(4000)->Release();
  // The cube was refused while the table was full. It loads now, so the refusal was not
  // remembered, and the search finds the single free slot among the occupied ones.
  EXPECT_EQ(R().GetMeshSlot(R().GetModelMesh(kCube)), 4000);
}

// ---------------------------------------------------------------------------
// Render instances

TEST_F(SceneTables, InstancesReuseFreedIndicesAndFreeOnlyTheMeshesTheyOwn) {
  sRenderObject3D cube, none, broken;
  strcpy(cube.model, kCube);
  strcpy(broken.model, "data/models/fx/missing.cvm");

  const int32_t first = R().AddRenderInstance(&cube);
  EXPECT_EQ(first, 1);
  VertexBuffer* mesh = R().GetModelMesh(kCube);
  EXPECT_EQ(R().GetRenderInstance(1)->vertexBuffer, mesh);  // SetMaterial reaches the mesh table
  R().RemoveRenderInstance(1);
  EXPECT_EQ(R().GetRenderInstance(1), nullptr);
  EXPECT_NE(mesh->vbo, 0u);  // a model file's mesh stays for everyone
  EXPECT_EQ(R().AddRenderInstance(&cube), 1);

  // A model-less instance has no mesh but keeps its index.
  const int32_t bare = R().AddRenderInstance(&none);
  EXPECT_EQ(bare, 2);
  EXPECT_EQ(R().GetRenderInstance(bare)->vertexBuffer, nullptr);
  EXPECT_EQ(R().AddRenderInstance(&none), 3);

  // A failed model's instance has the default mesh; removing it keeps that mesh.
  const sTriangle t;
  // Slot 0 is given a real buffer first. It is empty otherwise, and the check after the removal
  // could not tell a kept mesh from one that was freed.
  ASSERT_TRUE(Slot(0)->Create(t.Layout(), 3, nullptr, 0, false));
  const int32_t failed = R().AddRenderInstance(&broken);
  EXPECT_EQ(R().GetRenderInstance(failed)->vertexBuffer, Slot(0));
  R().RemoveRenderInstance(failed);
  EXPECT_NE(Slot(0)->vbo, 0u);

  // A run-time mesh given to an instance goes with it.
  const int32_t owner = R().AddRenderInstance(&none);
  VertexBuffer* own = R().CreateMeshBuffer(t.Layout(), 3, 0, false);
  const int32_t ownSlot = R().GetMeshSlot(own);
  // Storing the pointer is all it takes to hand the mesh over: removing the instance then frees
  // its buffer and its slot, so the mesh must not be used through another instance afterwards.
  R().GetRenderInstance(owner)->vertexBuffer = own;
  R().RemoveRenderInstance(owner);
  EXPECT_EQ(own->vbo, 0u);
  EXPECT_EQ(R().GetMeshSlot(R().CreateMeshBuffer(t.Layout(), 3, 0, false)), ownSlot);

  // 0, past the end and free entries: nothing happens.
  for (int32_t index : {0, -3, 99999, 500}) R().RemoveRenderInstance(index);
  // The indices tried above must not reach a live neighbour or the default mesh, so one of each is
  // checked.
  EXPECT_NE(R().GetRenderInstance(bare), nullptr);
  EXPECT_NE(Slot(0)->vbo, 0u);
  Slot(0)->Release();
}

TEST_F(SceneTables, TheInstanceTableDoublesKeepingEveryIndex) {
  sRenderObject3D none;
  ASSERT_EQ(R().renderInstances.Count(), 8192);
  // Index 0 is not given out, so 8191 instances fill a table of 8192 entries and the next one
  // makes it grow. Without a model they need no meshes.
  for (int32_t i = 1; i < 8192; ++i) ASSERT_EQ(R().AddRenderInstance(&none), i);
  RenderInstance3D* kept = R().GetRenderInstance(8191);
  EXPECT_EQ(R().AddRenderInstance(&none), 8192);
  EXPECT_EQ(R().renderInstances.Count(), 16384);
  // The same pointer after the growth: the table may move, but the instances stay where they are,
  // so a pointer held by a caller remains good.
  EXPECT_EQ(R().GetRenderInstance(8191), kept);
  EXPECT_EQ(R().AddRenderInstance(&none), 8193);
}

// ---------------------------------------------------------------------------
// Effects

TEST_F(SceneTables, AReusedEffectHoldsOneTextureReference) {
  const uint32_t texture = g_TextureManager.Load("data/textures/fx/clouds.dds", true);
  ASSERT_NE(texture, 0u);
  // Counted after the load, so the base includes the test's own reference, which is given back at
  // the end.
  const int32_t base = g_TextureManager.GetTexture(texture).refCount;
  RenderFX* fx = R().effects.CreateRenderFX();
  fx->sprite.SetTexture(texture);
  EXPECT_EQ(g_TextureManager.GetTexture(texture).refCount, base + 1);
  // Each round returns the effect to the pool and gets the same one again. If reuse forgot the old
  // texture without releasing it, the count would be base + 2 in round 0 and base + 3 in round 1.
  for (int round = 0; round < 3; ++round) {
    fx->Unlink();
    ASSERT_EQ(R().effects.CreateRenderFX(), fx);
    EXPECT_EQ(fx->sprite.texture, 0u);
    fx->sprite.SetTexture(texture);
    EXPECT_EQ(g_TextureManager.GetTexture(texture).refCount, base + 1) << round;
  }
  g_TextureManager.Release(texture);
}

// ---------------------------------------------------------------------------
// Pixels

TEST_F(SceneTables, ARunTimeMeshDrawsBesideAModelFilesMesh) {
  constexpr int kSize = 64;
  sRenderObject3D description;
  strcpy(description.model, kCube);
  description.disableLighting = true;
  description.diffuseColor = 0xFF8040FFu;
  const int32_t index = R().AddRenderInstance(&description);
  RenderInstance3D* cube = R().GetRenderInstance(index);
  ASSERT_NE(cube->mainProgram, nullptr);
  // Element 3 is the x translation of a row-major 3 x 4 matrix, so the cube is centred at x = -1,
  // left of the quad.
  cube->transform.m[3] = -1.0f;

  // A quad of four colours as two triangles, on the right.
  const float positions[18] = {0.2f, -0.8f, 0, 1.8f, -0.8f, 0, 1.8f, 0.8f, 0,
                               0.2f, -0.8f, 0, 1.8f, 0.8f,  0, 0.2f, 0.8f, 0};
  const uint8_t colors[24] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                              255, 0, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  sVertexLayout layout = {};
  layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 0, reinterpret_cast<uintptr_t>(positions));
  layout.Add(VATTR_COLOR, VCT_UNSIGNED_BYTE, 4, true, 0, reinterpret_cast<uintptr_t>(colors));
  VertexBuffer* quad = R().CreateMeshBuffer(layout, 6, 0, false);
  // A refused mesh is slot 0 and not null, so the slot number is what has to be tested.
  ASSERT_NE(R().GetMeshSlot(quad), 0);
  const sShaderProgram* colorProgram = g_ShaderManager->GetProgramByIndex(R().state->colorProgram);
  ASSERT_NE(colorProgram, nullptr);

  PushTarget("mesh_pixels", kSize, kSize, TEXFMT_RGBA8);
  Render::Clear(1, 0xFF000000u);
  Render::SetBlend(false, BLEND_ONE, BLEND_ZERO);
  Render::SetDepthTest(false);
  Render::SetCulling(false, 0);
  Matrix4 projection;
  // Four units across 64 pixels make 16 pixels a unit: the cube at x = -1 is centred on column 16
  // and the quad, from 0.2 to 1.8, on column 48. Those are the columns probed below.
  projection.SetOrtho(-2, 2, -2, 2, -10, 10);
  const Matrix4 view;
  const Matrix3x4 identity;
  auto setMatrices = [&](const sShaderProgram& p, const Matrix3x4& model) {
    Render::UseProgram(p.glName);
    g_GL.glUniformMatrix4fv(p.projMatrix, 1, GL_TRUE, projection.m);
    g_GL.glUniformMatrix4fv(p.viewMatrix, 1, GL_TRUE, view.m);
    // OpenGL's 3x4 type has three columns of four values, so without transposing each row of the
    // model matrix becomes a column in the shader. The two 4 x 4 matrices are transposed on upload
    // instead.
    g_GL.glUniformMatrix3x4fv(p.modelMatrix, 1, GL_FALSE, model.m);
  };
  setMatrices(*cube->mainProgram, cube->transform);
  // A negative location means the program has no such uniform.
  if (cube->mainProgram->multiplyColor >= 0) g_GL.glUniform4fv(cube->mainProgram->multiplyColor, 1, cube->color.Data());
  Render::DrawVertexArray(cube->vertexBuffer->vao, true, 0, cube->vertexBuffer->drawCount, PRIM_TRIANGLES, 1);
  setMatrices(*colorProgram, identity);
  Render::DrawVertexArray(quad->vao, false, 0, quad->drawCount, PRIM_TRIANGLES, 1);

  const std::vector<uint8_t> pixels = ReadRGBA(kSize, kSize);
  // PixelAt puts red in the highest byte and alpha in the lowest, so this is the opaque black that
  // the clear above writes as 0xFF000000.
  EXPECT_NE(PixelAt(pixels, kSize, 16, 32), 0x000000FFu);  // the cube
  EXPECT_NE(PixelAt(pixels, kSize, 48, 32), 0x000000FFu);  // the quad
  EXPECT_TRUE(bm2test::MatchesGolden("tests/client/golden/mesh_table_cube_and_quad.png", pixels.data(), kSize, kSize, 2));
  EXPECT_FALSE(log.Has("[Error OpenGL]")) << log.Text();
}

// Every live particle as a 2 x 2 quad seen from above (x right, z up), grey by its life.
std::vector<uint8_t> DrawFromAbove(const ParticleSystem& system, uint32_t whiteTexture) {
  // Must equal the size of the target the caller has pushed, because the projection and the
  // read-back both use it.
  constexpr int kSize = 96;
  Render::Clear(1, 0xFF000000u);
  Render::SetDepthTest(false);
  Render::SetCulling(false, 0);
  g_Render2DProjection.SetOrtho(0, float(kSize), 0, float(kSize), -1, 1);
  g_Render2DView.SetIdentity();
  g_Render2DModel.SetIdentity();
  LayerBlend_Apply(LAYERBLEND_NORMAL);
  for (const ParticleSystem::sEmitter& e : system.emitters)
    for (int32_t i = 0; i < e.liveCount; ++i) {
      const float* p = e.streams.position + i * 3;
      const auto& m = system.worldTransform;
      // Only the world x and z rows are worked out; height does not matter when looking straight
      // down.
      const float wx = m[0][0] * p[0] + m[0][1] * p[1] + m[0][2] * p[2] + m[0][3];
      const float wz = m[2][0] * p[0] + m[2][1] * p[1] + m[2][2] * p[2] + m[2][3];
      // The origin is at the centre and a unit is 24 pixels, so the picture spans -2 to 2. A
      // particle at x = 1 is drawn around column 72.
      const float x = 48.0f + wx * 24.0f, y = 48.0f + wz * 24.0f;
      // Life 0 gives 64 and life 1 gives 255, so a particle at the end of its life still shows
      // against the black. Life has to lie within 0 to 1 for the sum to fit a byte.
      const uint8_t grey = uint8_t(64.0f + 191.0f * e.streams.life[i]);
      // The multiplication copies the grey into three bytes, 0x80 becoming 0x808080, under an
      // alpha of 255.
      const uint32_t color = 0xFF000000u | uint32_t(grey) * 0x010101u;
      sQuadVertex quad[4];
      const float corners[4][2] = {{x - 1, y - 1}, {x + 1, y - 1}, {x + 1, y + 1}, {x - 1, y + 1}};
      for (int c = 0; c < 4; ++c) {
        quad[c].pos = Vector3(corners[c][0], corners[c][1], 0);
        quad[c].uv = Vector2(0.5f, 0.5f);
        quad[c].color = color;
      }
      Render2D::BatchQuad(quad, whiteTexture);
    }
  // Quads are only collected until the flush, so it has to come before the pixels are read.
  Render2D::FlushBatches();
  Render2D::ResetBatches();
  return ReadRGBA(kSize, kSize);
}

TEST_F(SceneTables, AParticleSystemFromAboveMatchesItsGoldenAndReplaysExactly) {
  const std::string text = bm2test::ReadFile(bm2test::SourceDir() + "/tests/client/fixtures/particles/runtime.xml");
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
  const tinyxml2::XMLElement* e = doc.FirstChildElement("Particles")->FirstChildElement("ParticleSystem");
  while (e && strcmp(e->Attribute("name"), "fountain") != 0) e = e->NextSiblingElement("ParticleSystem");
  ASSERT_NE(e, nullptr);
  sParticleTemplate fountain;
  fountain.Load(e);

  GLuint white = 0;
  const uint8_t texel[4] = {255, 255, 255, 255};
  g_GL.glGenTextures(1, &white);
  g_GL.glBindTexture(GL_TEXTURE_2D, white);
  g_GL.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  g_GL.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  PushTarget("particle_pixels", 96, 96, TEXFMT_RGBA8);

  // Builds a new system, runs it for about a second, draws it and releases it. With resetCounter
  // the global counter restarts first, so the system gets the same seeds as the first run; without
  // it the counter carries on.
  auto run = [&](bool resetCounter) {
    if (resetCounter) ParticleRuntime::ResetGlobalCounterForTests();
    const ParticleHandle handle = R().effects.CreateParticles(&fountain);
    ParticleSystem* system = R().effects.GetParticleSystem(handle);
    EXPECT_NE(system, nullptr);
    // A fatal assertion cannot be used in a lambda that returns a value, so a missing system is
    // reported above and gives an empty picture.
    if (!system) return std::vector<uint8_t>();
    ParticleSystem::SetTransform(system, Vector3(0, 0, 0), Vector3(0, 0, 1));
    float t = 0.0f;
    // After 62 steps t is 0.992, so a 63rd is taken and ends at 1.008. The step is fixed and not
    // read from a clock, since an exact replay needs the same steps each time.
    while (t < 1.0f - 1e-4f) {
      ParticleSystem::Update(system, 0.016f);
      t += 0.016f;
    }
    std::vector<uint8_t> pixels = DrawFromAbove(*system, white);
    R().effects.ReleaseParticles(handle);
    return pixels;
  };
  const std::vector<uint8_t> first = run(true);
  EXPECT_TRUE(bm2test::MatchesGolden("tests/client/golden/particles_fountain_from_above.png", first.data(), 96, 96, 2));
  EXPECT_EQ(run(true), first);   // the same seeds replay
  EXPECT_NE(run(false), first);  // the next seeds do not
  g_GL.glDeleteTextures(1, &white);
  EXPECT_FALSE(log.Has("[Error OpenGL]")) << log.Text();
}
}  // namespace
