// Real pixels (Mesa under Xvfb): atlas quads and text against a golden image,
// before and after the font's atlas grows; streamed quads each keeping their
// own vertices while earlier draws are still queued, with client arrays drawn
// after them; a model instance of the cube drawn unlit, coloured and skinned.
#include <string>
#include <vector>

#include "client/render/font.h"
#include "client/render/render2d.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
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
      "<?xml version=\"1.0\"?>\n<Fonts><Font name=\"label\" file=\"data/fonts/DejaVuSans.ttf\" "
      "size=\"13\"/></Fonts>\n";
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

// Each flush or single quad lands in a cell of its own with a colour of its
// own, all queued on the device before one read-back: a draw that read
// vertices written after it, or from the wrong place, shows in some cell. A
// draw from client memory afterwards must not read from the stream buffer.
TEST_F(PixelScene, StreamedQuadsKeepTheirOwnVerticesAndClientArraysStillDraw) {
  const uint32_t white = 0xFFFFFFFFu;
  const uint32_t id = g_TextureManager.CreateTexture("white", 1, 1, 1, TEXFMT_RGBA8, 0, false, &white, 4);
  const uint32_t glTexture = g_TextureManager.GetTexture(id).glName;
  const uint32_t otherId =
      g_TextureManager.CreateTexture("white2", 1, 1, 1, TEXFMT_RGBA8, 0, false, &white, 4);
  const uint32_t otherTexture = g_TextureManager.GetTexture(otherId).glName;
  PushTarget("stream_target", kWidth, kHeight, TEXFMT_RGBA8);
  Render::SetDepthTest(false);
  Render::SetCulling(false, 0);
  Render::SetBlend(false, BLEND_ONE, BLEND_ZERO);
  Render::Clear(1, 0xFF000000u);
  g_Render2DProjection.SetOrtho(0, float(kWidth), 0, float(kHeight), -1, 1);
  g_Render2DView.SetIdentity();
  g_Render2DModel.SetIdentity();
  // Channels of 0 or 255 only: exact whatever the program does to colour.
  const uint32_t kPalette[7] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu,
                                0xFFFF00FFu, 0xFFFFFF00u, 0xFFFFFFFFu};
  const uint32_t kRead[7] = {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu, 0xFFFF00FFu,
                             0xFF00FFFFu, 0x00FFFFFFu, 0xFFFFFFFFu};
  constexpr int kCell = 8, kColumns = kWidth / kCell;
  auto cellQuad = [&](int cell, uint32_t c, sQuadVertex* quad) {
    const float x = float(cell % kColumns * kCell), y = float(cell / kColumns * kCell);
    quad[0] = Corner(x, y, 0, 0, c);
    quad[1] = Corner(x + kCell, y, 1, 0, c);
    quad[2] = Corner(x + kCell, y + kCell, 1, 1, c);
    quad[3] = Corner(x, y + kCell, 0, 1, c);
  };
  // Batches of 99 quads and single quads, alternating; the first flush has
  // a batch of another texture (drawn in cell 60) before its own one quad.
  constexpr int kFlushes = 60, kQuads = 99, kOtherCell = 60;
  for (int f = 0; f < kFlushes; ++f) {
    sQuadVertex quad[4];
    cellQuad(f, kPalette[f % 7], quad);
    if (f % 2) {
      Render2D::DrawQuad(quad, glTexture, -1);
      continue;
    }
    Render2D::ResetBatches();
    if (f == 0) {
      sQuadVertex other[4];
      cellQuad(kOtherCell, kPalette[2], other);
      Render2D::BatchQuad(other, otherTexture);
    }
    // One quad there: drawn from the other batch's vertices it would miss its cell.
    for (int q = 0; q < (f == 0 ? 1 : kQuads); ++q) Render2D::BatchQuad(quad, glTexture);
    Render2D::FlushBatches();
  }
  Render2D::ResetBatches();
  // The last cell, drawn with the same program from client memory.
  const float x = float((kWidth / kCell - 1) * kCell), y = float((kHeight / kCell - 1) * kCell);
  const sQuadVertex client[4] = {Corner(x, y, 0, 0, kPalette[6]), Corner(x + kCell, y, 1, 0, kPalette[6]),
                                 Corner(x + kCell, y + kCell, 1, 1, kPalette[6]),
                                 Corner(x, y + kCell, 0, 1, kPalette[6])};
  const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  sVertexLayout layout = {};
  layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 24, reinterpret_cast<uintptr_t>(&client[0].pos));
  layout.Add(VATTR_TEXCOORD1, VCT_FLOAT, 2, false, 24, reinterpret_cast<uintptr_t>(&client[0].uv));
  layout.Add(VATTR_COLOR, VCT_UNSIGNED_BYTE, 4, true, 24, reinterpret_cast<uintptr_t>(&client[0].color));
  Render::DrawClientArrays(layout, indices, 6, PRIM_TRIANGLES);

  const std::vector<uint8_t> pixels = ReadRGBA(kWidth, kHeight);
  for (int f = 0; f < kFlushes; ++f) {
    const int cx = f % kColumns * kCell + kCell / 2, cy = f / kColumns * kCell + kCell / 2;
    EXPECT_EQ(PixelAt(pixels, kWidth, cx, cy), kRead[f % 7]) << "flush " << f;
  }
  EXPECT_EQ(PixelAt(pixels, kWidth, kOtherCell % kColumns * kCell + kCell / 2,
                    kOtherCell / kColumns * kCell + kCell / 2),
            kRead[2]);
  EXPECT_EQ(PixelAt(pixels, kWidth, int(x) + kCell / 2, int(y) + kCell / 2), kRead[6]);
  EXPECT_EQ(PixelAt(pixels, kWidth, int(x) - kCell / 2, int(y) + kCell / 2), 0x000000FFu);  // never drawn
  g_TextureManager.Release(id);
  g_TextureManager.Release(otherId);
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
