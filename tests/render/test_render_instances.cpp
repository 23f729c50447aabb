// Vertex buffers, model instances (programs, option masks, sort keys), sprite
// instances (corners, flips, billboards, texture coordinates, wrap modes) and
// flip-books.
#include <tinyxml2.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "client/render/renderinstance.h"
#include "client/render/textureanimation.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "common/cvm/cvm.h"
#include "common/entitytemplates/entitytemplate.h"
#include "core/filemanager.h"
#include "core/random.h"
#include "render_test_support.h"

using namespace rendertest;

namespace {
using DeviceBufferTest = EngineTest;
using InstanceTest = NullEngineTest;

// What a buffer holds on the device.
std::vector<uint8_t> ReadBuffer(GLenum target, uint32_t name, size_t size) {
  using GetSubData = void (*)(GLenum, GLintptr, GLsizeiptr, void*);
  // Looked up on the first call and kept, so the running GL context must already exist when a test
  // first reads a buffer back.
  static const GetSubData get = GLProc<GetSubData>("glGetBufferSubData");
  // Filled with 0xEE so that bytes the driver does not write stay recognisable instead of passing
  // for zeros.
  std::vector<uint8_t> out(size, 0xEE);
  g_GL.glBindBuffer(target, name);
  get(target, 0, GLsizeiptr(size), out.data());
  g_GL.glBindBuffer(target, 0);
  // The binds above went straight to GL, behind the renderer's back. Its record of bound buffers
  // has to be dropped, or a later bind could be skipped as already done.
  Render::InvalidateBufferCache();
  return out;
}

// Adds the object's raw bytes in the machine's own byte order, padding included, so T should be a
// plain value type such as uint16_t.
template <typename T>
void Append(std::vector<uint8_t>& out, const T& value) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

// Keeps the order of the attributes, so comparing two results checks their sequence as well as
// their presence.
std::vector<int> Locations(const sVertexLayout& layout) {
  std::vector<int> out;
  for (int i = 0; i < layout.count; ++i) out.push_back(layout.attributes[i].location);
  return out;
}

// Feeds separate arrays to VertexBuffer::Create and reads the device memory back. The expected
// bytes are assembled here by hand, so an error in offsets, strides or copy order shows up as a
// byte difference.
TEST_F(DeviceBufferTest, ColourAndSkinnedLayoutsReadBackInterleaved) {
  const Vector3 positions[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  const Vector3 normals[3] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
  const uint8_t colors[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Vector2 uvs[3] = {{0.5f, 0.25f}, {1, 0}, {0, 1}};
  const uint8_t bones[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const float weights[12] = {1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 0.25f, 0.25f, 0.25f, 0.25f};
  const uint16_t indices[3] = {2, 0, 1};

  // The mesh only borrows the constant arrays above, hence the const_casts. Its pointers have to
  // be cleared again before it goes out of scope.
  CMesh mesh;
  mesh.vertexCount = 3;
  mesh.positions = const_cast<Vector3*>(positions);
  mesh.normals = const_cast<Vector3*>(normals);
  mesh.texCoords[0] = const_cast<Vector2*>(uvs);
  mesh.boneIndices = const_cast<uint8_t*>(bones);
  mesh.boneWeights = const_cast<float*>(weights);
  sVertexLayout skinned;
  VertexBuffer::MakeLayoutFromMesh(mesh, &skinned);
  EXPECT_EQ(Locations(skinned), (std::vector<int>{VATTR_POSITION, VATTR_NORMAL, VATTR_TEXCOORD1,
                                                  VATTR_BLEND_INDEX, VATTR_BLEND_WEIGHT}));
  // Attribute 3 is the bone indices. They must reach the shader as whole numbers; normalising
  // would turn index 5 into 5/255.
  EXPECT_FALSE(skinned.attributes[3].normalized);
  mesh.positions = nullptr;  // the arrays belong to the test
  mesh.normals = nullptr;
  mesh.texCoords[0] = nullptr;
  mesh.boneIndices = nullptr;
  mesh.boneWeights = nullptr;

  sVertexLayout colored = {};
  // Before Create, an attribute's offset holds the address of its source array, and the stride 0
  // means that the elements are tightly packed.
  colored.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 0, reinterpret_cast<uintptr_t>(positions));
  colored.Add(VATTR_COLOR, VCT_UNSIGNED_BYTE, 4, true, 0, reinterpret_cast<uintptr_t>(colors));

  struct Case {
    const char* name;
    sVertexLayout layout;
    int stride;
    std::vector<int> offsets;
  };
  // Offsets are running sums of the attribute sizes. Colour: 12 bytes of position + 4 of colour =
  // 16. Skinned: 12 position, 12 normal, 8 texture coordinates, 4 bone indices and 16 weights =
  // 52, so the weights start at 36.
  const Case cases[] = {
      {"colour", colored, 16, {0, 12}},
      {"skinned", skinned, 52, {0, 12, 24, 32, 36}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> expected;
    // The vertex is the outer loop and the attribute the inner one, which gives the interleaved
    // order. Each source is tightly packed, so vertex v of an attribute starts v * size bytes into
    // its array.
    for (int v = 0; v < 3; ++v)
      for (int a = 0; a < c.layout.count; ++a) {
        const sVertexAttribute& at = c.layout.attributes[a];
        const int size = VertexComponentSize(at.type) * at.count;
        const uint8_t* source = reinterpret_cast<const uint8_t*>(at.offset) + v * size;
        expected.insert(expected.end(), source, source + size);
      }
    VertexBuffer buffer;
    ASSERT_TRUE(buffer.Create(c.layout, 3, indices, 3, false));
    EXPECT_EQ(buffer.drawCount, 3);
    EXPECT_NE(buffer.vao, 0u);
    // Create rewrites the layout it keeps: source addresses become offsets within the interleaved
    // vertex, and all attributes share one stride.
    for (int a = 0; a < buffer.layout.count; ++a) {
      EXPECT_EQ(buffer.layout.attributes[a].offset, uintptr_t(c.offsets[a])) << a;
      EXPECT_EQ(buffer.layout.attributes[a].stride, c.stride) << a;
    }
    EXPECT_EQ(ReadBuffer(GL_ARRAY_BUFFER, buffer.vbo, expected.size()), expected);
    std::vector<uint8_t> index;
    for (uint16_t i : indices) Append(index, i);
    // Three 16-bit indices make the 6 bytes.
    EXPECT_EQ(ReadBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer.ibo, 6), index);
    // Set to a non-zero value so that the check after Release proves a reset and not just an
    // untouched default.
    buffer.ownerValue = 77;
    buffer.Release();
    EXPECT_EQ(buffer.vbo, 0u);
    EXPECT_EQ(buffer.layout.count, 0);
    EXPECT_EQ(buffer.ownerValue, 0u);
  }
  // GL reports errors apart from the calls that cause them, so the log is searched once after both
  // layouts.
  EXPECT_FALSE(log.Has("[Error OpenGL]")) << log.Text();
}

// Zero vertices and a layout without attributes both make Create return false. The sum of the
// three names is 0 only if no GL object was left behind by either attempt.
TEST_F(InstanceTest, EmptyDataIsRefusedAndMakesNothing) {
  const Vector3 p[1] = {{0, 0, 0}};
  sVertexLayout layout = {};
  layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 0, reinterpret_cast<uintptr_t>(p));
  VertexBuffer buffer;
  EXPECT_FALSE(buffer.Create(layout, 0, nullptr, 0, false));
  EXPECT_FALSE(buffer.Create(sVertexLayout{}, 10, nullptr, 0, false));
  EXPECT_EQ(buffer.vbo + buffer.ibo + buffer.vao, 0u);
  // Without sources the storage is only reserved: nothing to draw yet.
  sVertexLayout bare = {};
  bare.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 0, 0);
  // The same buffer is usable after the refused calls. The null index pointer with a count of 6
  // still creates an index buffer, but drawCount stays 0 until there is data to draw.
  ASSERT_TRUE(buffer.Create(bare, 10, nullptr, 6, true));
  EXPECT_EQ(buffer.drawCount, 0);
  EXPECT_NE(buffer.ibo, 0u);
}

// ---- model instances

VertexBuffer* g_Mesh = nullptr;
// Mesh hook for the instances: ignores the path it is given and returns the running fixture's
// mesh, or null when no ModelInstanceTest is active.
VertexBuffer* TestMesh(const char*) { return g_Mesh; }

// Builds a layout without source data, in the order of the list, with the component format that
// belongs to each location. A location missing from the switch is dropped without notice, so a new
// attribute needs a case here.
sVertexLayout Layout(std::initializer_list<int> locations) {
  sVertexLayout layout = {};
  for (int l : locations) {
    switch (l) {
      case VATTR_POSITION:
      case VATTR_NORMAL:
        layout.Add(l, VCT_FLOAT, 3, false, 0);
        break;
      case VATTR_TEXCOORD1:
        layout.Add(l, VCT_FLOAT, 2, false, 0);
        break;
      case VATTR_COLOR:
        layout.Add(l, VCT_UNSIGNED_BYTE, 4, true, 0);
        break;
      case VATTR_BLEND_INDEX:
        layout.Add(l, VCT_UNSIGNED_BYTE, 4, false, 0);
        break;
      case VATTR_BLEND_WEIGHT:
        layout.Add(l, VCT_FLOAT, 4, false, 0);
        break;
    }
  }
  return layout;
}

// Turns option numbers into a mask, so {0, 3} gives 1 | 8 = 9. The cast comes before the shift
// because an int shift would overflow for options from 31 upwards.
uint64_t Bits(std::initializer_list<int> options) {
  uint64_t mask = 0;
  for (int o : options) mask |= uint64_t(1) << o;
  return mask;
}

// Makes SetMaterial pick up a mesh whose layout the test controls. A test sets mesh.layout first
// and calls SetMaterial afterwards, since the programs are chosen from the layout found at that
// moment.
class ModelInstanceTest : public NullEngineTest {
 protected:
  void SetUp() override {
    NullEngineTest::SetUp();
    g_Mesh = &mesh;
    RenderInstance3D_SetModelMeshHook(TestMesh);
    strcpy(description.model, "data/models/fx/cube.cvm");
  }
  void TearDown() override {
    // The instance lets go of its textures and mesh first, while the hook and the engine beneath
    // it are still up. The base class is torn down last.
    instance.Init();
    RenderInstance3D_SetModelMeshHook(nullptr);
    g_Mesh = nullptr;
    NullEngineTest::TearDown();
  }
  // Declared before the instance and therefore destroyed after it, so the instance's pointer to
  // the mesh does not outlive the mesh.
  VertexBuffer mesh;
  sRenderObject3D description;
  RenderInstance3D instance;
};

constexpr int P = VATTR_POSITION, N = VATTR_NORMAL, T = VATTR_TEXCOORD1, C = VATTR_COLOR, I = VATTR_BLEND_INDEX,
              W = VATTR_BLEND_WEIGHT;
// What a mesh with normals gets from a default description. The table below adds to this set or
// expects parts of it to be dropped.
const uint64_t kLit = Bits({SHADER_LIGHTING_ENABLED, SHADER_LIGHTING_DIRECTIONAL, SHADER_DYNAMIC_SHADOWED,
                            SHADER_FOG_OF_WAR, SHADER_CLUSTER_DECALS});

// Each row gives a mesh layout and a description and expects three programs. The main one keeps
// the mesh's whole layout; the depth and gossao programs keep only the attributes their own
// options need, so that meshes differing in other attributes can share them.
TEST_F(ModelInstanceTest, OptionMasksAndProgramKeysFollowTheMeshAndTheDescription) {
  struct Case {
    const char* name;
    sVertexLayout mesh;
    void (*describe)(sRenderObject3D&);
    uint64_t extra;  // asked for on top of the computed mask
    uint64_t main;
    uint64_t depth;
    std::vector<int> depthLayout;
    uint64_t gossao;
    std::vector<int> gossaoLayout;
  };
  // The gossao program carries this option in every row. Of the other options, only skinning joins
  // it there; wind and alpha test do not.
  const uint64_t depthOnly = Bits({SHADER_VERTEX_OUTPUT_DEPTH});
  // In the first row all of kLit is requested, but without normals only fog of war survives. In
  // the wind row the depth program keeps the colour attribute beside the position, while gossao
  // drops both wind and colour. Alpha test reaches the depth program only along with a diffuse
  // texture, and then brings the texture coordinates with it.
  const Case cases[] = {
      {"no normals: no lighting, shadows or decals", Layout({P, T}), [](sRenderObject3D&) {}, kLit,
       Bits({SHADER_FOG_OF_WAR}), 0, {P}, depthOnly, {P}},
      {"lit", Layout({P, N, T}), [](sRenderObject3D&) {}, 0, kLit, 0, {P}, depthOnly, {P}},
      {"unlit by the description", Layout({P, N}), [](sRenderObject3D& d) { d.disableLighting = true; }, 0, 0, 0,
       {P}, depthOnly, {P}},
      {"skinned", Layout({P, N, I, W}), [](sRenderObject3D&) {}, Bits({SHADER_VERTEX_ANIMATED}),
       kLit | Bits({SHADER_VERTEX_ANIMATED}), Bits({SHADER_VERTEX_ANIMATED}), {P, I, W},
       depthOnly | Bits({SHADER_VERTEX_ANIMATED}), {P, I, W}},
      {"animation asked of a mesh without bones", Layout({P, N}), [](sRenderObject3D&) {},
       Bits({SHADER_VERTEX_ANIMATED}), kLit, 0, {P}, depthOnly, {P}},
      {"wind", Layout({P, N, C}), [](sRenderObject3D& d) { d.windAnimated = 1; }, 0,
       kLit | Bits({SHADER_WIND_ANIM}), Bits({SHADER_WIND_ANIM}), {P, C}, depthOnly, {P}},
      {"alpha test with a texture", Layout({P, N, T}),
       [](sRenderObject3D& d) {
         d.alphaTest = true;
         strcpy(d.diffuseTex, "data/textures/fx/spark.dds");
       },
       0, kLit | Bits({SHADER_PIXEL_ALPHA_TEST, SHADER_PIXEL_TEXTURE_DIFFUSE}),
       Bits({SHADER_PIXEL_ALPHA_TEST, SHADER_PIXEL_TEXTURE_DIFFUSE}), {P, T}, depthOnly, {P}},
      {"alpha test without a texture", Layout({P, N, T}), [](sRenderObject3D& d) { d.alphaTest = true; }, 0,
       kLit | Bits({SHADER_PIXEL_ALPHA_TEST}), 0, {P}, depthOnly, {P}},
      {"blended", Layout({P, N}), [](sRenderObject3D& d) { d.blendMode = LAYERBLEND_ADD; }, 0,
       kLit | Bits({SHADER_VERTEX_MULTIPLY_COLOR}), 0, {P}, depthOnly, {P}},
      {"specular", Layout({P, N}),
       [](sRenderObject3D& d) {
         d.specular = true;
         d.intensity = 0.5f;
       },
       0, kLit | Bits({SHADER_PIXEL_SPECULAR}), 0, {P}, depthOnly, {P}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mesh.layout = c.mesh;
    // Start from a fresh description so that no row inherits settings from the one before. That
    // also wipes the model path, which is why it is copied in again.
    description = sRenderObject3D();
    strcpy(description.model, "data/models/fx/cube.cvm");
    c.describe(description);
    instance.SetMaterial(&description);
    if (c.extra) {
      // SetMaterial has already chosen programs. Clearing them means the null checks below pass
      // only if SetOptionBits chooses all three anew.
      instance.mainProgram = instance.depthProgram = instance.gossaoProgram = nullptr;
      instance.SetOptionBits(instance.ComputeOptionBits() | c.extra);
    }
    // Asserted rather than expected, because the lines that follow dereference the programs.
    ASSERT_NE(instance.mainProgram, nullptr);
    ASSERT_NE(instance.depthProgram, nullptr);
    ASSERT_NE(instance.gossaoProgram, nullptr);
    EXPECT_EQ(instance.GetShaderOptions().mask, c.main);
    EXPECT_EQ(Locations(instance.GetShaderOptions().layout), Locations(c.mesh));
    EXPECT_EQ(instance.depthProgram->options.mask, c.depth);
    EXPECT_EQ(Locations(instance.depthProgram->options.layout), c.depthLayout);
    EXPECT_EQ(instance.gossaoProgram->options.mask, c.gossao);
    EXPECT_EQ(Locations(instance.gossaoProgram->options.layout), c.gossaoLayout);
    // The mask and layout alone would not tell which shader is used, so the hash of the fragment
    // shader's path is compared as well.
    EXPECT_EQ(instance.gossaoProgram->fragmentPathHash, Utils::HashName(kGossaoFragPath));
    // Keys carry the attributes only.
    for (const sShaderProgram* p : {instance.mainProgram, instance.depthProgram, instance.gossaoProgram})
      for (int i = 0; i < p->options.layout.count; ++i) EXPECT_EQ(p->options.layout.attributes[i].stride, 0);
  }
}

TEST_F(ModelInstanceTest, MaterialFlagsColourAndSpecularDefaults) {
  mesh.layout = Layout({P, N});
  struct Case {
    const char* name;
    void (*describe)(sRenderObject3D&);
    uint8_t flags;
  };
  // The default is 0x80, which skipSSAO clears. disableLighting and coverFOVPreview together add
  // 0x21, giving 0xA1. A blend mode overrides the rest: the last row also disables lighting, yet
  // its flags are 0.
  const Case cases[] = {
      {"default", [](sRenderObject3D&) {}, 0x80},
      {"skipSSAO", [](sRenderObject3D& d) { d.skipSSAO = true; }, 0x00},
      {"unlit, covering the preview",
       [](sRenderObject3D& d) {
         d.disableLighting = true;
         d.coverFOVPreview = true;
       },
       0xA1},
      {"blended clears all", [](sRenderObject3D& d) {
         d.disableLighting = true;
         d.blendMode = LAYERBLEND_NORMAL;
       },
       0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    description = sRenderObject3D();
    c.describe(description);
    instance.SetMaterial(&description);
    EXPECT_EQ(instance.flags, c.flags);
  }
  description = sRenderObject3D();
  description.diffuseColor = 0xFF808080u;
  instance.SetMaterial(&description);
  // The description's colour is sRGB and the instance's is linear: 0x80 is 128/255 = 0.502, and
  // ((0.502 + 0.055) / 1.055)^2.4 = 0.2158.
  EXPECT_NEAR(instance.color.r, 0.2158f, 1e-3f);
  EXPECT_EQ(instance.color.a, 1.0f);
  // No "Specular" element: no highlight, whatever the description's fields say.
  EXPECT_EQ(instance.specularIntensity, 0.0f);
  EXPECT_EQ(instance.shininess, 8.0f);
  EXPECT_EQ(instance.attachBone, -1);

  description.skipGOSSAO = true;
  description.skipCastShadows = true;
  instance.SetMaterial(&description);
  // A skipped pass is expressed by a null program, so code that draws these passes has to expect
  // one.
  EXPECT_EQ(instance.gossaoProgram, nullptr);
  EXPECT_EQ(instance.depthProgram, nullptr);
  // A null description empties the instance that the calls above had filled.
  instance.SetMaterial(nullptr);
  EXPECT_EQ(instance.vertexBuffer, nullptr);
  EXPECT_EQ(instance.mainProgram, nullptr);
}

TEST_F(ModelInstanceTest, TexturesHoldOneReferenceEach) {
  mesh.layout = Layout({P, N, T});
  strcpy(description.diffuseTex, "data/textures/fx/spark.dds");
  instance.SetMaterial(&description);
  ASSERT_NE(instance.diffuseTexture, 0u);
  // Remembered here because Init clears the instance's own copy, while the count still has to be
  // looked up afterwards.
  const uint32_t id = instance.diffuseTexture;
  EXPECT_EQ(g_TextureManager.GetTexture(id).refCount, 1);
  instance.SetMaterial(&description);  // again: the old reference goes first
  EXPECT_EQ(g_TextureManager.GetTexture(id).refCount, 1);
  instance.Init();
  // The texture's entry can still be queried by id when its count has dropped to 0.
  EXPECT_EQ(g_TextureManager.GetTexture(id).refCount, 0);
}

// Checks the 64-bit key field by field: program name in bits 52-63, vertex array in bits 40-51,
// blend mode in bits 36-39 and the diffuse texture from bit 22 of the low half. Sorting by the key
// therefore groups draws by program first, then by vertex array.
TEST(ModelSortKeys, PackProgramArrayBlendTexturesAndFlags) {
  sShaderProgram mainProgram, depthTextured, depthPlain, gossao;
  mainProgram.glName = 3;
  depthTextured.glName = 9;
  // The two depth programs differ in this option as well as in name. It decides whether the
  // diffuse texture enters the depth key; without it the low half is 0.
  depthTextured.options.SetOption(SHADER_PIXEL_TEXTURE_DIFFUSE, true);
  depthPlain.glName = 10;
  // Wider than the 12-bit program field, so the occlusion row expects only 0xFFF of it.
  gossao.glName = 0x1FFF;
  VertexBuffer mesh;
  mesh.vao = 5;
  RenderInstance3D r;
  // The fields are written directly, bypassing SetMaterial, so no texture reference is taken for
  // the ids 7 and 6.
  r.vertexBuffer = &mesh;
  r.mainProgram = &mainProgram;
  r.gossaoProgram = &gossao;
  r.diffuseTexture = 7;
  r.specularTexture = 6;
  r.flags = 0x81;

  struct Case {
    const char* name;
    int blend;
    uint32_t vao;
    sShaderProgram* depth;
    int pass;
    uint64_t key;
  };
  // Traced for the first row: program 3 gives 0x003, vertex array 5 gives 0x005, blend 0 gives 00,
  // diffuse texture 7 << 22 is 0x01C00000, and the flags 0x81 fill the low byte. Vertex array
  // 0x1234 loses its top digit and becomes 0x234. The depth and occlusion keys leave out both
  // blend mode and flags.
  const Case cases[] = {
      {"main, opaque: flags in the low byte", 0, 5, &depthPlain, 0, 0x00300500'01C00481ull},
      {"main, blended: blend in bits 4-7, no flags", 4, 5, &depthPlain, 0, 0x00300540'01C00400ull},
      {"vertex array kept to 12 bits", 0, 0x1234, &depthPlain, 0, 0x00323400'01C00481ull},
      {"depth with a texture", 4, 5, &depthTextured, 1, 0x00900500'01C00000ull},
      {"depth without", 4, 5, &depthPlain, 1, 0x00A00500'00000000ull},
      {"occlusion: program kept to 12 bits", 4, 5, &depthPlain, 2, 0xFFF00500'00000000ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r.blendMode = c.blend;
    mesh.vao = c.vao;
    r.depthProgram = c.depth;
    EXPECT_EQ(r.GetSortKey(c.pass), c.key);
  }
  // Cleared before the record is destroyed, so that its cleanup finds nothing to give back.
  r.vertexBuffer = nullptr;
  r.mainProgram = r.depthProgram = r.gossaoProgram = nullptr;
  r.diffuseTexture = r.specularTexture = 0;  // not held by this record

  struct Order {
    uint64_t a, b;
    int expected;
  };
  // The first pair differs by 1 across the 32-bit boundary. Comparing just the low halves would
  // set 0 against 0xFFFFFFFF and answer the wrong way round.
  for (const Order& o : {Order{0x1'00000000ull, 0x0'FFFFFFFFull, 1}, Order{0x1'00000001ull, 0x1'00000002ull, -1},
                         Order{0x5'00000005ull, 0x5'00000005ull, 0}})
    EXPECT_EQ(RenderInstance3D::CompareSortKeys(o.a, o.b), o.expected);
}

// ---- sprite instances

struct Corners {
  Vector3 pos[4];
  Vector2 uv[4];
};

// Compares corners by index, so a quad of the right shape whose corners are numbered or wound
// differently fails.
void ExpectCorners(const RenderInstance2D& s, const Corners& e) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(s.corners[i].pos.x, e.pos[i].x, 1e-5f) << "corner " << i;
    EXPECT_NEAR(s.corners[i].pos.y, e.pos[i].y, 1e-5f) << "corner " << i;
    EXPECT_NEAR(s.corners[i].pos.z, e.pos[i].z, 1e-5f) << "corner " << i;
    EXPECT_NEAR(s.corners[i].uv.x, e.uv[i].x, 1e-5f) << "corner " << i;
    EXPECT_NEAR(s.corners[i].uv.y, e.uv[i].y, 1e-5f) << "corner " << i;
  }
}

using SpriteTest = NullEngineTest;

// Unflipped, corner 0 is position - right * width/2 + second * height/2, with the default second
// axis (0, -1, 0). For position (1, 2, 3) and size 4 x 2 that is x = 1 - 2 = -1 and y = 2 - 1 = 1.
TEST_F(SpriteTest, CornersFollowPivotFlipsAndAxes) {
  struct Case {
    const char* name;
    uint32_t flags;
    Corners expected;
  };
  // Flips exchange the corner positions and leave these coordinates with their corner index, which
  // is what mirrors the picture.
  const Vector2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const Case cases[] = {
      {"plain", 0, {{{-1, 1, 3}, {3, 1, 3}, {3, 3, 3}, {-1, 3, 3}}, {uv[0], uv[1], uv[2], uv[3]}}},
      {"flip X mirrors about the position", RenderInstance2D::FLAG_FLIP_X,
       {{{3, 1, 3}, {-1, 1, 3}, {-1, 3, 3}, {3, 3, 3}}, {uv[0], uv[1], uv[2], uv[3]}}},
      {"flip Y", RenderInstance2D::FLAG_FLIP_Y,
       {{{-1, 3, 3}, {3, 3, 3}, {3, 1, 3}, {-1, 1, 3}}, {uv[0], uv[1], uv[2], uv[3]}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderInstance2D s;
    s.position = Vector3(1, 2, 3);
    s.width = 4;
    s.height = 2;
    s.flags = c.flags;
    s.UpdateVertices();
    ExpectCorners(s, c.expected);
    EXPECT_EQ(s.dirty, 0);
  }
  // Rebuilt only when marked dirty.
  RenderInstance2D s;
  // A new sprite starts out dirty with size 1 x 1 at the origin, so this first call builds corner
  // 0 at x = -0.5.
  s.UpdateVertices();
  // Writing the field directly does not mark the sprite dirty, so the next UpdateVertices keeps
  // the old corners.
  s.position = Vector3(10, 0, 0);
  s.UpdateVertices();
  EXPECT_EQ(s.corners[0].pos.x, -0.5f);
  // SetAxes does mark it dirty, so the rebuild picks up the new axes and the earlier move
  // together: (10, 0, 0) - (0, 0, 0.5) + (0, 0.5, 0) = (10, 0.5, -0.5).
  s.SetAxes(Vector3(0, 0, 1), Vector3(0, 1, 0));
  s.UpdateVertices();
  EXPECT_EQ(s.corners[0].pos, Vector3(10, 0.5f, -0.5f));
}

// The flag names the axis that stays fixed; the other is turned by a cross product with the
// direction to the camera.
TEST_F(SpriteTest, BillboardsTurnOneAxisTowardsTheCamera) {
  struct Case {
    const char* name;
    uint32_t flags;
    Vector3 camera;
    Vector3 right, second;
  };
  // First row: right (1, 0, 0) x direction (0, 1, 0) = (0, 0, 1). In the last row the camera lies
  // along the fixed axis, so the product is the zero vector, and it must not be divided by its
  // length.
  const Case cases[] = {
      {"second axis follows", RenderInstance2D::FLAG_BILLBOARD_RIGHT, {0, 10, 0}, {1, 0, 0}, {0, 0, 1}},
      {"right axis follows", RenderInstance2D::FLAG_BILLBOARD_SECOND, {0, 0, -10}, {-1, 0, 0}, {0, -1, 0}},
      {"camera on the axis: left as it is, unnormalised", RenderInstance2D::FLAG_BILLBOARD_SECOND, {0, 10, 0},
       {0, 0, 0}, {0, -1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_RenderCameraPosition = c.camera;
    RenderInstance2D s;
    s.flags = c.flags;
    // Cleared by hand so that the 1 checked below can only come from Update.
    s.dirty = 0;
    s.Update(16);
    EXPECT_EQ(s.right, c.right);
    EXPECT_EQ(s.second, c.second);
    EXPECT_EQ(s.dirty, 1);
    // SetAxes leaves the axis that follows the camera alone.
    s.SetAxes(Vector3(5, 5, 5), Vector3(6, 6, 6));
    EXPECT_EQ(s.right, c.flags & RenderInstance2D::FLAG_BILLBOARD_SECOND ? c.right : Vector3(5, 5, 5));
    EXPECT_EQ(s.second, c.flags & RenderInstance2D::FLAG_BILLBOARD_RIGHT ? c.second : Vector3(6, 6, 6));
  }
  // The camera position is a global, so it is put back for the tests that follow.
  g_RenderCameraPosition = Vector3();
}

// Wraps the sprite elements in an Atlas document and returns what WriteFixture gives, which the
// callers use as the path in the frames attribute.
std::string WriteFrames(const char* name, const std::string& sprites) {
  const std::string text = "<?xml version=\"1.0\"?>\n<Atlas>\n" + sprites + "</Atlas>\n";
  return WriteFixture(name, std::vector<uint8_t>(text.begin(), text.end()));
}

TEST_F(SpriteTest, AnimationFramesGiveTheirTextureRectangles) {
  const uint32_t sheet = g_TextureManager.CreateTexture("sheet_64x40", 64, 40, 1, TEXFMT_RGBA8, 0, false, nullptr, 0);
  // Frame 1 is listed before frame 0 on purpose: the number at the start of the name decides the
  // index, not the order in the list.
  const std::string frames = WriteFrames("frames.xml",
                                         "<sprite n=\"1.b.png\" x=\"16\" y=\"8\" w=\"32\" h=\"16\" pX=\"0\" pY=\"1\"/>\n"
                                         "<sprite n=\"0.a.png\" x=\"0\" y=\"0\" w=\"16\" h=\"8\" pX=\"0.25\" pY=\"0.75\"/>\n");
  struct Case {
    const char* name;
    std::string xml;
    int frame;
    float uMin, vMin, uMax, vMax, w, h;
  };
  // Pixels count from the top of the sheet and v from the bottom. Grid cell 5 is column 1, row 1:
  // u = 16/64 to 32/64, and rows 16 to 32 of 40 give v = 1 - 32/40 = 0.2 to 1 - 16/40 = 0.6.
  const Case cases[] = {
      // 4 columns of 16 x 16; 40 rows leave 8 unused at the bottom.
      {"grid, first cell at the top left", "frameWidth=\"16\" frameHeight=\"16\"", 0, 0, 0.6f, 0.25f, 1.0f, 16, 16},
      {"grid, sixth cell", "frameWidth=\"16\" frameHeight=\"16\"", 5, 0.25f, 0.2f, 0.5f, 0.6f, 16, 16},
      {"frame list", "frameWidth=\"16\" frameHeight=\"8\" frames=\"" + frames + "\"", 0, 0, 0.8f, 0.25f, 1.0f, 16, 8},
      {"frame list, index from the name", "frameWidth=\"16\" frameHeight=\"8\" frames=\"" + frames + "\"", 1, 0.25f,
       0.4f, 0.75f, 0.8f, 32, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(("<TextureAnimation " + c.xml + "/>").c_str()), tinyxml2::XML_SUCCESS);
    RenderInstance2D s;
    s.SetTexture(sheet);
    s.animation = TextureAnimation::CreateFromXML(doc.RootElement());
    s.animation->currentFrame = c.frame;
    // With the sprite at the nominal frame size, a listed frame is drawn at its own size. Frame 1
    // is 32 x 16 against a nominal 16 x 8, so the quad comes out twice as wide and twice as high.
    s.width = float(s.animation->frameWidth);
    s.height = float(s.animation->frameHeight);
    s.UpdateVertices();
    EXPECT_NEAR(s.uMin, c.uMin, 1e-5f);
    EXPECT_NEAR(s.vMin, c.vMin, 1e-5f);
    EXPECT_NEAR(s.uMax, c.uMax, 1e-5f);
    EXPECT_NEAR(s.vMax, c.vMax, 1e-5f);
    EXPECT_NEAR(s.corners[1].pos.x - s.corners[0].pos.x, c.w, 1e-4f);
    EXPECT_NEAR(s.corners[0].pos.y - s.corners[3].pos.y, -c.h, 1e-4f);
  }
  // A frame's pivot places it: pivot (0.25, 0.75) of a 16 x 8 frame.
  tinyxml2::XMLDocument doc;
  doc.Parse(("<TextureAnimation frameWidth=\"16\" frameHeight=\"8\" frames=\"" + frames + "\"/>").c_str());
  RenderInstance2D s;
  s.SetTexture(sheet);
  s.animation = TextureAnimation::CreateFromXML(doc.RootElement());
  s.width = 32;  // twice the frame: the frame's rectangle doubles
  s.height = 8;
  s.UpdateVertices();
  // The frame is 32 wide after scaling and a quarter of it lies left of the position: -0.25 * 32 =
  // -8, and -8 + 32 = 24.
  EXPECT_NEAR(s.corners[0].pos.x, -8.0f, 1e-5f);
  EXPECT_NEAR(s.corners[1].pos.x, 24.0f, 1e-5f);
  // The vertical pivot counts from the bottom edge: 0.75 of the height 8 lies on corner 3's side,
  // giving 6, and the remaining quarter gives -2.
  EXPECT_NEAR(s.corners[0].pos.y, -2.0f, 1e-5f);  // second axis points down
  EXPECT_NEAR(s.corners[3].pos.y, 6.0f, 1e-5f);
  g_TextureManager.Release(sheet);
}

TEST_F(SpriteTest, DescriptionsSetSizeColourAndWrapMode) {
  const uint32_t id = g_TextureManager.CreateTexture("wrap_sheet", 32, 16, 1, TEXFMT_RGBA8, 0, false, nullptr, 0);
  struct Case {
    const char* name;
    const char* xml;
    float width, height, uMax, vMax;
    int wrap;
  };
  // A sizeY of 0.00001 counts as not given, so the texture's height is used: 16 * 0.5 = 8, while
  // the width is 3 * 2 = 6. A repeat other than 1 on one axis switches both axes to repeat.
  const Case cases[] = {
      {"texture size, clamped", "", 32, 16, 1, 1, TEXWRAP_CLAMP_TO_EDGE},
      {"repeat 2 in x", "texRepeatX=\"2\"", 32, 16, 2, 1, TEXWRAP_REPEAT},
      {"size and scale", "sizeX=\"3\" sizeY=\"0.00001\" scaleX=\"2\" scaleY=\"0.5\"", 6, 8, 1, 1,
       TEXWRAP_CLAMP_TO_EDGE},
      {"repeats below 1 repeat too", "texRepeatX=\"0.5\" texRepeatY=\"0.5\"", 32, 16, 0.5f, 0.5f,
       TEXWRAP_REPEAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set to a mode that no row expects, so each row has to change it and cannot pass on what the
    // previous one left.
    g_TextureManager.SetWrapMode(id, TEXWRAP_MIRRORED_REPEAT, TEXWRAP_MIRRORED_REPEAT, 0);
    tinyxml2::XMLDocument doc;
    const std::string xml = std::string("<RenderObject2D texture=\"wrap_sheet\" color=\"FF000080\" flipX=\"1\" ") +
                            c.xml + "/>";
    ASSERT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
    RenderInstance2D* s = RenderInstance2D::CreateFromXML(doc.RootElement());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->texture, id);
    EXPECT_FLOAT_EQ(s->width, c.width);
    EXPECT_FLOAT_EQ(s->height, c.height);
    EXPECT_FLOAT_EQ(s->uMax, c.uMax);
    EXPECT_FLOAT_EQ(s->vMax, c.vMax);
    EXPECT_EQ(s->flags, RenderInstance2D::FLAG_FLIP_X);
    // The text is in the order red, green, blue, alpha, while the packed value has red in the low
    // byte and alpha in the high one: FF000080 becomes 0x800000FF.
    EXPECT_EQ(s->corners[2].color, 0x800000FFu);
    EXPECT_EQ(g_TextureManager.GetTexture(id).wrapS, c.wrap);
    EXPECT_EQ(g_TextureManager.GetTexture(id).wrapT, c.wrap);
    RenderInstance2D::Delete(s);
  }
  EXPECT_EQ(RenderInstance2D::CreateFromXML(nullptr), nullptr);
  // Copies hold references of their own.
  RenderInstance2D a, b;
  a.SetTexture(id);
  b.CopyFrom(a);
  // One reference from CreateTexture and one for each sprite. The total also shows that the
  // sprites deleted in the loop gave theirs back.
  EXPECT_EQ(g_TextureManager.GetTexture(id).refCount, 3);
  a.Destroy();
  b.Destroy();
  EXPECT_EQ(g_TextureManager.GetTexture(id).refCount, 1);
  g_TextureManager.Release(id);
}

TEST_F(SpriteTest, TemplatesGetTheirFlipBooksThroughTheHooks) {
  const uint32_t id = g_TextureManager.CreateTexture("hooked_sheet", 64, 32, 1, TEXFMT_RGBA8, 0, false, nullptr, 0);
  const char* xml =
      "<RenderObject2D texture=\"hooked_sheet\"><TextureAnimation frameWidth=\"16\" frameHeight=\"8\" "
      "endFrame=\"3\" animationTimeMS=\"400\"/></RenderObject2D>";
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse(xml), tinyxml2::XML_SUCCESS);
  {
    sRenderObject2D without;
    without.LoadXML(doc.RootElement());
    EXPECT_EQ(without.textureAnimation, nullptr);  // the server and the tools make none
  }
  // From here on, loading a template creates a flip-book. The hooks stay set until the description
  // below has been destroyed at the end of its scope, so the flip-book is deleted through the same
  // pair that made it.
  TemplateFlipBook::SetHooks(TextureAnimation::CreateForTemplate, TextureAnimation::DeleteForTemplate);
  {
    sRenderObject2D description;
    description.LoadXML(doc.RootElement());
    ASSERT_NE(description.textureAnimation, nullptr);
    RenderInstance2D sprite;
    sprite.InitFromDesc(description);
    ASSERT_NE(sprite.animation, nullptr);
    EXPECT_NE(sprite.animation, description.textureAnimation);  // a copy of its own
    EXPECT_EQ(sprite.animation->textureWidth, 64);
    // One frame covers 16 of the sheet's 64 columns. The copy learns the texture's size from the
    // sprite, whose own size falls back to that of the frame.
    EXPECT_FLOAT_EQ(sprite.animation->frameU, 0.25f);
    EXPECT_EQ(sprite.width, 16.0f);
    EXPECT_EQ(sprite.height, 8.0f);
    // Four frames over 400 ms make 100 ms each, so this step lands on frame 1. The new frame needs
    // new texture coordinates, hence the dirty mark.
    sprite.Update(100.0f);
    EXPECT_EQ(sprite.animation->currentFrame, 1);
    EXPECT_EQ(sprite.dirty, 1);
  }
  TemplateFlipBook::SetHooks(nullptr, nullptr);
  g_TextureManager.Release(id);
}

TEST_F(SpriteTest, AtlasSpritesGiveTheirRectangleAndPivot) {
  g_TextureManager.LoadSpriteAtlas("data/textures/fx/decals.xml");
  RenderInstance2D s;
  const uint32_t id = g_TextureManager.Load("scorch", true);
  s.SetTexture(id);
  // Load returned a reference of its own. It is released only after SetTexture has taken the
  // sprite's, so the count does not touch 0 in between and the entry read below is still held.
  g_TextureManager.Release(id);
  s.width = s.height = 2;
  s.UpdateVertices();
  const sTexture& t = g_TextureManager.GetTexture(id);
  ASSERT_TRUE(t.atlasSprite);
  EXPECT_EQ(s.uMin, t.uvLeft);
  EXPECT_EQ(s.vMin, t.uvBottom);
  EXPECT_EQ(s.uMax, t.uvRight);
  EXPECT_EQ(s.vMax, t.uvTop);
  // Width 2 with the left edge at -1 means that this sprite's pivot is at its centre horizontally.
  EXPECT_NEAR(s.corners[0].pos.x, -1.0f, 1e-6f);
}

// A mod's sprite list that does not parse, or holds no element, gives way to
// the game's for the rest of the run, whichever reader reads it: one line, no
// box, and the game's sprites.
TEST_F(SpriteTest, AModsBrokenSpriteListGivesWayToTheGamesForTheRun) {
  // Created before the first read, so that any error box raised during the test is recorded and
  // can be checked at the end.
  nettest::ErrorBoxRecorder boxes;
  // Static, so the lambdas below can name it without a capture and stay convertible to plain
  // function pointers.
  static constexpr const char* kPath = "data/textures/fx/decals.xml";
  struct Reader {
    const char* name;
    bool (*read)();  // true when the game's sprites were read
  } const readers[] = {
      {"TextureManager::LoadSpriteAtlas()",
       [] {
         g_TextureManager.LoadSpriteAtlas(kPath);
         const uint32_t id = g_TextureManager.Load("scorch", true);
         const bool found = g_TextureManager.GetTexture(id).atlasSprite != 0;
         g_TextureManager.Release(id);
         return found;
       }},
      {"TextureAnimation::LoadFrames()",
       [] {
         int32_t count = 0;
         // The caller owns the returned array; only the count is of interest here.
         delete[] TextureAnimation::LoadFrames(kPath, &count);
         return count == 4;
       }},
  };
  const std::pair<const char*, std::string> files[] = {
      {"garbage", bm2test::Garbage(1500, 9)},
      {"rootless", "<?xml version=\"1.0\"?>\n<!-- no sprites -->\n"},
  };
  for (const Reader& reader : readers) {
    for (const auto& file : files) {
      SCOPED_TRACE(std::string(reader.name) + " " + file.first);
      // The counts below must cover this reader and file alone.
      log.Clear();
      const std::string mod = bm2test::UseTempUserFolder() + "/mods/sprites_" + file.first;
      // The mod folder takes the place of data, so this file overrides the path in kPath.
      ASSERT_TRUE(bm2test::WriteFile(mod + "/textures/fx/decals.xml", file.second));
      // Each pair begins with a freshly initialised file manager. The second reader meets the same
      // mod paths as the first and is still expected to log a warning of its own.
      g_FileManager->Init();
      const char* roots[] = {mod.c_str()};
      g_FileManager->AddSearchPaths(roots, 1);
      // Read twice: both reads have to yield the game's sprites, while the warning counted below
      // may appear only once.
      for (int load = 0; load < 2; ++load) EXPECT_TRUE(reader.read()) << load << "\n" << log.Text();
      EXPECT_EQ(log.Count(std::string("[Warning] ") + reader.name + ": the mod "), 1) << log.Text();
      EXPECT_EQ(log.Count("gives " + mod + "/textures/fx/decals.xml, which is refused: " + kPath +
                          " is read in its place\n"),
                1)
          << log.Text();
      std::filesystem::remove_all(mod);
    }
  }
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts();
  // Initialised again so that the deleted mod folders do not stay behind as search paths.
  g_FileManager->Init();
}

// ---- flip-books

std::vector<int> Play(TextureAnimation& a, int updates, float dt) {
  // Starts with the frame shown before any update, so the result has updates + 1 entries.
  std::vector<int> frames = {a.currentFrame};
  for (int i = 0; i < updates; ++i) {
    a.Update(dt);
    frames.push_back(a.currentFrame);
  }
  return frames;
}

TEST(FlipBooks, FramesAdvanceLoopAndStop) {
  struct Case {
    const char* name;
    const char* xml;
    int updates;
    std::vector<int> frames;
    bool playing;
  };
  // Four frames over 400 ms last 100 ms each, which equals the step passed to Play, so each update
  // moves on by one frame. numLoops counts repeats after the first run, so 1 plays the sequence
  // twice. A start above the end runs backwards.
  const Case cases[] = {
      {"0 to 3 over 400 ms, one loop: twice, then stops on 3",
       "startFrame=\"0\" endFrame=\"3\" animationTimeMS=\"400\" numLoops=\"1\"", 10,
       {0, 1, 2, 3, 0, 1, 2, 3, 3, 3, 3}, false},
      {"start = end never changes", "startFrame=\"2\" endFrame=\"2\" animationTimeMS=\"400\"", 3, {2, 2, 2, 2}, false},
      {"reversed", "startFrame=\"3\" endFrame=\"0\" animationTimeMS=\"400\"", 5, {3, 2, 1, 0, 0, 0}, false},
      {"no time: runs to the end at once", "startFrame=\"0\" endFrame=\"3\"", 1, {0, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tinyxml2::XMLDocument doc;
    doc.Parse((std::string("<TextureAnimation ") + c.xml + "/>").c_str());
    TextureAnimation* a = TextureAnimation::CreateFromXML(doc.RootElement());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Play(*a, c.updates, 100.0f), c.frames);
    EXPECT_EQ(a->playing != 0, c.playing);
    delete a;
  }
  EXPECT_EQ(TextureAnimation::CreateFromXML(nullptr), nullptr);
}

// Five frames over 500 ms again give one frame per 100 ms step.
TEST(FlipBooks, RandomOrderIsSeededAndStaysInRange) {
  tinyxml2::XMLDocument doc;
  doc.Parse("<TextureAnimation startFrame=\"2\" endFrame=\"6\" animationTimeMS=\"500\" randomizeFrameOrder=\"1\" "
            "randomizeStartTime=\"true\"/>");
  // Seeded before the flip-book is created, because creation may already draw a random start time.
  // Restart has to draw the same numbers as creation did, or the second sequence would differ.
  Random_Seed(1234);
  TextureAnimation* a = TextureAnimation::CreateFromXML(doc.RootElement());
  const std::vector<int> first = Play(*a, 40, 100.0f);
  Random_Seed(1234);
  a->Restart();
  EXPECT_EQ(Play(*a, 40, 100.0f), first);
  // Guards against a sequence that repeats and stays in range simply because it never changes.
  bool varied = false;
  for (int f : first) {
    EXPECT_GE(f, 2);
    EXPECT_LE(f, 6);
    varied |= f != first[0];
  }
  EXPECT_TRUE(varied);
  // No frame time: one pick per update instead of a loop that never ends.
  a->SetTotalTime(0);
  EXPECT_EQ(a->GetTotalTime(), 0);
  // The point is that Play returns at all with a frame time of 0; the size is the starting frame
  // plus three updates.
  EXPECT_EQ(Play(*a, 3, 16.0f).size(), 4u);
  delete a;
}

TEST_F(SpriteTest, FlipBookInputIsBounded) {
  // Three entries give an array of three frames. Only "1.b.png" has a usable index: 7 lies beyond
  // the array and "nonumber" has no number, so frames 0 and 2 keep their zeros.
  const std::string frames = WriteFrames("frames_odd.xml",
                                         "<sprite n=\"7.far.png\" x=\"1\"/>\n<sprite n=\"nonumber\" x=\"2\"/>\n"
                                         "<sprite n=\"1.b.png\" x=\"3\" y=\"4\" w=\"5\" h=\"6\" pX=\"0.5\" pY=\"0.25\"/>\n");
  const std::string empty = WriteFrames("frames_empty.xml", "");
  tinyxml2::XMLDocument doc;
  doc.Parse(("<TextureAnimation frameWidth=\"0\" frameHeight=\"-4\" frames=\"" + frames + "\"/>").c_str());
  TextureAnimation* a = TextureAnimation::CreateFromXML(doc.RootElement());
  EXPECT_EQ(a->frameWidth, 1);
  EXPECT_EQ(a->frameHeight, 1);
  // One warning for the width 0 and one for the height -4; both are raised to 1, which keeps later
  // divisions by the frame size defined.
  EXPECT_EQ(log.Count("[Warning] TextureAnimation::CreateFromXML()"), 2);
  ASSERT_EQ(a->frameCount, 3);
  EXPECT_EQ(a->frames[1].x, 3);
  EXPECT_EQ(a->frames[1].h, 6);
  EXPECT_EQ(a->frames[1].pivotY, 0.25f);
  EXPECT_EQ(a->frames[0].x, 0);  // index 7 is outside and "nonumber" has none
  EXPECT_EQ(a->frames[2].x, 0);
  TextureAnimation* copy = a->Clone();
  // The clone needs its own array, since both objects are deleted below and a shared one would be
  // freed twice.
  ASSERT_NE(copy->frames, a->frames);
  EXPECT_EQ(copy->frames[1].y, 4);
  delete copy;
  delete a;
  // A list that parses but holds no sprites leaves the flip-book without a frame array, instead of
  // with an empty one.
  doc.Parse(("<TextureAnimation frames=\"" + empty + "\"/>").c_str());
  a = TextureAnimation::CreateFromXML(doc.RootElement());
  EXPECT_EQ(a->frames, nullptr);
  EXPECT_EQ(a->frameCount, 0);
  delete a;
}
}  // namespace
