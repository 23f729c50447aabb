// Real pixels (Mesa under Xvfb): atlas quads and text against a golden image,
// before and after the font's atlas grows; a model instance of the cube drawn
// unlit, coloured and skinned.
#include <string>
#include <vector>

#include "client/render/font.h"
#include "client/render/render2d.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanagerimpl.h"
#include "client/render/vertexbuffer.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplate.h"
#include "harness/golden.h"
#include "render_test_support.h"

using namespace rendertest;

namespace {
constexpr int kWidth = 128;
constexpr int kHeight = 64;
constexpr const char* kGolden = "tests/client/golden/atlas_quads_and_text.png";

class PixelScene : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Render2D::InitPersistantResources();
  }
  void TearDown() override {
    delete fonts;
    fonts = nullptr;
    Render2D::ReleasePersistantResources();
    CModelLibrary::UnloadAll();
    EngineTest::TearDown();
  }
  CFontManager* fonts = nullptr;
};

sQuadVertex Corner(float x, float y, float u, float v, uint32_t color) {
  sQuadVertex c;
  c.pos = Vector3(x, y, 0);
  c.uv = Vector2(u, v);
  c.color = color;
  return c;
}

// Three sprites of the decal atlas and two lines of text.
void DrawScene(IFont* font) {
  Render::SetDepthTest(false);
  Render::SetCulling(false, 0);
  Render::Clear(1, 0xFF302820u);
  g_Render2DProjection.SetOrtho(0, float(kWidth), 0, float(kHeight), -1, 1);
  g_Render2DView.SetIdentity();
  g_Render2DModel.SetIdentity();
  LayerBlend_Apply(LAYERBLEND_NORMAL);
  const char* sprites[3] = {"blood", "scorch", "bullet_hole"};
  const uint32_t tints[3] = {0xFFFFFFFFu, 0xFF80FFFFu, 0xFFFFFF80u};
  for (int i = 0; i < 3; ++i) {
    const uint32_t id = g_TextureManager.Load(sprites[i], true);
    const sTexture& t = g_TextureManager.GetTexture(id);
    const float x = 4.0f + 40.0f * float(i), y = 2.0f, s = 28.0f;
    const sQuadVertex quad[4] = {Corner(x, y, t.uvLeft, t.uvBottom, tints[i]),
                                 Corner(x + s, y, t.uvRight, t.uvBottom, tints[i]),
                                 Corner(x + s, y + s, t.uvRight, t.uvTop, tints[i]),
                                 Corner(x, y + s, t.uvLeft, t.uvTop, tints[i])};
    Render2D::BatchQuad(quad, t.glName);
    g_TextureManager.Release(id);
  }
  Render2D::FlushBatches();
  Render2D::ResetBatches();
  Render2D::DrawText(font, 0xFFFFFFFFu, 4.0f, 44.0f, "Ready: 42");
  Render2D::DrawText(font, 0xFF40E0FFu, 84.0f, 44.0f, "Go!");
}

TEST_F(PixelScene, AtlasQuadsAndTextMatchTheirGoldenAlsoAfterTheAtlasGrows) {
  g_TextureManager.LoadSpriteAtlas("data/textures/fx/decals.xml");
  const std::string text =
      "<?xml version=\"1.0\"?>\n<Fonts><Font name=\"label\" file=\"data/fonts/DejaVuSans.ttf\" size=\"13\"/></Fonts>\n";
  const std::string defs = WriteFixture("fonts.xml", std::vector<uint8_t>(text.begin(), text.end()));
  fonts = new CFontManager;
  ASSERT_TRUE(fonts->LoadFontsXML(defs.c_str()));
  fonts->InitFonts();
  CFontHybrid* font = dynamic_cast<CFontHybrid*>(fonts->GetFont("label"));
  ASSERT_TRUE(font && font->loaded);

  const Target target = PushTarget("golden_2d", kWidth, kHeight, TEXFMT_SRGB8_ALPHA8);
  DrawScene(font);
  const std::vector<uint8_t> first = ReadRGBA(kWidth, kHeight);
  EXPECT_TRUE(bm2test::MatchesGolden(kGolden, first.data(), kWidth, kHeight, 2));

  // Enough new glyphs to grow the atlas: the labels drawn again must not change.
  const int32_t height = font->GetAtlasHeight();
  for (uint32_t cp = 0xC0; cp < 0x400 && font->GetAtlasHeight() == height; ++cp) font->GetGlyph(cp);
  ASSERT_GT(font->GetAtlasHeight(), height);
  ASSERT_EQ(Render::GetTopFrameBuffer()->glName, target.framebuffer);
  DrawScene(font);
  const std::vector<uint8_t> second = ReadRGBA(kWidth, kHeight);
  EXPECT_TRUE(bm2test::MatchesGolden(kGolden, second.data(), kWidth, kHeight, 2));
  EXPECT_FALSE(log.Has("[Error OpenGL]")) << log.Text();
}

VertexBuffer* g_Cube = nullptr;
VertexBuffer* CubeMesh(const char*) { return g_Cube; }

TEST_F(PixelScene, TheCubeDrawsUnlitColouredAndSkinned) {
  CModel* model = CModelLibrary::LoadModel("data/models/fx/cube.cvm");
  ASSERT_TRUE(model && model->mesh);
  const CMesh& mesh = *model->mesh;
  sVertexLayout layout;
  VertexBuffer::MakeLayoutFromMesh(mesh, &layout);
  // Every vertex bound to bone 0 for the skinned copy.
  std::vector<uint8_t> bones(size_t(mesh.vertexCount) * 4, 0);
  std::vector<float> weights(size_t(mesh.vertexCount) * 4, 0.0f);
  for (uint32_t v = 0; v < mesh.vertexCount; ++v) weights[size_t(v) * 4] = 1.0f;
  sVertexLayout skinnedLayout = layout;
  skinnedLayout.Add(VATTR_BLEND_INDEX, VCT_UNSIGNED_BYTE, 4, false, 0, reinterpret_cast<uintptr_t>(bones.data()));
  skinnedLayout.Add(VATTR_BLEND_WEIGHT, VCT_FLOAT, 4, false, 0, reinterpret_cast<uintptr_t>(weights.data()));
  VertexBuffer plain, skinned;
  ASSERT_TRUE(plain.Create(layout, int32_t(mesh.vertexCount), mesh.indices, int32_t(mesh.indexCount), false));
  ASSERT_TRUE(
      skinned.Create(skinnedLayout, int32_t(mesh.vertexCount), mesh.indices, int32_t(mesh.indexCount), false));
  RenderInstance3D_SetModelMeshHook(CubeMesh);

  Matrix3x4 shift;  // the bone moves the cube one unit to the right
  shift.m[3] = 1.0f;
  struct Case {
    const char* name;
    VertexBuffer* mesh;
    uint32_t color;
    bool animated;
    uint32_t inside, outside;  // 0xRRGGBBAA at (64, 32) and at (96, 32)
  };
  const Case cases[] = {
      {"unlit", &plain, 0xFFFFFFFFu, false, 0xFFFFFFFFu, 0x000000FFu},
      {"coloured", &plain, 0xFF0000FFu, false, 0xFF0000FFu, 0x000000FFu},
      {"skinned", &skinned, 0xFFFFFFFFu, true, 0x000000FFu, 0xFFFFFFFFu},
  };
  PushTarget("cube_target", kWidth, kHeight, TEXFMT_RGBA8);
  Matrix4 projection;
  projection.SetOrtho(-2, 2, -1, 1, -10, 10);
  const Matrix4 view;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_Cube = c.mesh;
    sRenderObject3D description;
    strcpy(description.model, "data/models/fx/cube.cvm");
    description.disableLighting = true;
    description.diffuseColor = c.color;
    RenderInstance3D instance;
    instance.SetMaterial(&description);
    if (c.animated) {
      instance.mainProgram = nullptr;
      instance.SetOptionBits(instance.ComputeOptionBits() | (uint64_t(1) << SHADER_VERTEX_ANIMATED));
      instance.bones = &shift;
      instance.boneCount = 1;
    }
    ASSERT_NE(instance.mainProgram, nullptr);
    EXPECT_EQ(instance.GetShaderOptions().HasOption(SHADER_VERTEX_ANIMATED), c.animated);
    // The occlusion program really built on the device (a failed one falls back to the default).
    ASSERT_NE(instance.gossaoProgram, nullptr);
    EXPECT_EQ(instance.gossaoProgram->fragmentPathHash, Utils::HashName(kGossaoFragPath));

    Render::Clear(1, 0xFF000000u);
    Render::SetBlend(false, BLEND_ONE, BLEND_ZERO);
    Render::SetDepthTest(false);
    Render::SetCulling(false, 0);
    const sShaderProgram& p = *instance.mainProgram;
    Render::UseProgram(p.glName);
    g_GL.glUniformMatrix4fv(p.projMatrix, 1, GL_TRUE, projection.m);
    g_GL.glUniformMatrix4fv(p.viewMatrix, 1, GL_TRUE, view.m);
    g_GL.glUniformMatrix3x4fv(p.modelMatrix, 1, GL_FALSE, instance.transform.m);
    if (p.multiplyColor >= 0) g_GL.glUniform4fv(p.multiplyColor, 1, instance.color.Data());
    if (p.boneMatrixArray >= 0) g_GL.glUniformMatrix3x4fv(p.boneMatrixArray, instance.boneCount, GL_FALSE, shift.m);
    Render::DrawVertexArray(instance.vertexBuffer->vao, true, 0, instance.vertexBuffer->drawCount, PRIM_TRIANGLES, 1);
    const std::vector<uint8_t> pixels = ReadRGBA(kWidth, kHeight);
    EXPECT_EQ(PixelAt(pixels, kWidth, 64, 32), c.inside);
    EXPECT_EQ(PixelAt(pixels, kWidth, 96, 32), c.outside);
    EXPECT_EQ(PixelAt(pixels, kWidth, 20, 32), 0x000000FFu);
  }
  RenderInstance3D_SetModelMeshHook(nullptr);
  g_Cube = nullptr;
  EXPECT_FALSE(log.Has("[Error OpenGL]")) << log.Text();
}
}  // namespace
