/*
 * Turns a 3D render description into what a draw needs: mesh, textures, colour, flags and up to
 * three shader programs. SetMaterial resets the instance, loads the resources, derives option bits
 * from them and passes these through SetOptionBits to SelectPrograms, which asks g_ShaderManager
 * for the programs. The mesh has to be known before that, because its vertex layout decides which
 * options can be used. GetSortKey packs the result into 64 bits so that draws with equal state
 * sort together. The textures are held by reference, while the mesh, programs and description are
 * borrowed.
 */
#include <cstring>

#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "common/entitytemplates/entitytemplate.h"
#include "core/utils.h"

namespace {
ModelMeshHook g_ModelMeshHook = nullptr;

// The default specular pair of a description without a "Specular" element:
// no highlight (an intensity above 0 would make every model shiny).
constexpr float kDefaultSpecularIntensity = 0.0f;
constexpr float kDefaultShininess = 8.0f;

// A null or empty name gives 0, which the rest of the code reads as no texture.
uint32_t LoadNamed(const char* name, bool srgb) { return name && name[0] ? g_TextureManager.Load(name, srgb) : 0; }

void ReleaseTexture(uint32_t* id) {
  if (*id) g_TextureManager.Release(*id);
  *id = 0;
}

// A key of programs carries the attributes only: no offsets, no stride.
sVertexLayout BareLayout(const sVertexLayout& layout) {
  // Meshes that differ only in stride or offsets thereby share one program, since the shader
  // manager compares strides as well.
  sVertexLayout out = {};
  for (int32_t i = 0; i < layout.count && i < kMaxVertexAttributes; ++i) {
    const sVertexAttribute& a = layout.attributes[i];
    out.Add(a.location, a.type, a.count, a.normalized, 0, 0);
  }
  return out;
}

sShaderProgram* ProgramOf(const char* vertex, const char* fragment, const sShaderOptions& key) {
  // Without a manager the instance simply has no program. A failed GetProgram yields -1, for which
  // GetProgramByIndex hands back the default program.
  if (!g_ShaderManager) return nullptr;
  return g_ShaderManager->GetProgramByIndex(g_ShaderManager->GetProgram(vertex, fragment, key));
}
}  // namespace

void RenderInstance3D_SetModelMeshHook(ModelMeshHook hook) { g_ModelMeshHook = hook; }

// Forgets the texture ids without releasing them; Init releases them first.
void RenderInstance3D::Clear() {
  vertexBuffer = nullptr;
  primitive = PRIM_TRIANGLES;
  mainProgram = depthProgram = gossaoProgram = nullptr;
  diffuseTexture = specularTexture = detailTexture = 0;
  blendMode = 0;
  transform.SetIdentity();
  color = Color(1.0f, 1.0f, 1.0f, 1.0f);
  specularIntensity = kDefaultSpecularIntensity;
  shininess = kDefaultShininess;
  gossaoCastHeight = 0.0f;
  instanceValue = 0;
  boneCount = 0;
  bones = nullptr;
  flags = 0;
  skipGossao = skipCastShadows = skipMain = 0;
  entityValue = 0;
  description = nullptr;
  attachBone = -1;
  topHeight = 0.0f;
  layer = 0;
}

void RenderInstance3D::Init() {
  ReleaseTexture(&diffuseTexture);
  ReleaseTexture(&specularTexture);
  ReleaseTexture(&detailTexture);
  Clear();
}

void RenderInstance3D::SetMaterial(const sRenderObject3D* d) {
  // Releases what the previous description loaded, so an instance can be given a new material at
  // any time.
  Init();
  if (!d) return;
  description = d;
  attachBone = -1;
  blendMode = d->blendMode;
  skipGossao = d->skipGOSSAO;
  skipCastShadows = d->skipCastShadows;

  flags = 0;
  if (!d->skipSSAO) flags |= FLAG_SSAO;
  if (d->disableLighting) flags |= FLAG_UNLIT;
  if (d->coverFOVPreview) flags |= FLAG_COVERS_FOV_PREVIEW;
  // This also drops FLAG_UNLIT, but disableLighting still takes effect because ComputeOptionBits
  // reads it from the description.
  if (blendMode != LAYERBLEND_NONE) flags = 0;

  // With no mesh, SetOptionBits returns early and all three programs stay null.
  vertexBuffer = g_ModelMeshHook && d->model[0] ? g_ModelMeshHook(d->model) : nullptr;
  primitive = PRIM_TRIANGLES;

  // A "screen" layer is authored as linear light.
  diffuseTexture = LoadNamed(d->diffuseTex, blendMode != LAYERBLEND_SCREEN);
  if (d->specular) specularTexture = LoadNamed(d->mask, true);
  detailTexture = LoadNamed(d->detailTex, true);
  // A limit of 1000 leaves the mip range as it is; the detail texture is not limited in either
  // case.
  if (d->maxMipLevel != 1000) {
    if (diffuseTexture) g_TextureManager.SetMipRange(diffuseTexture, 0, d->maxMipLevel);
    if (specularTexture) g_TextureManager.SetMipRange(specularTexture, 0, d->maxMipLevel);
  }

  color = Utils::ColorFromUInt32Linear(d->diffuseColor);
  if (d->specular) {
    specularIntensity = d->intensity;
    shininess = d->shininess;
  } else {
    specularIntensity = kDefaultSpecularIntensity;
    shininess = kDefaultShininess;
  }
  gossaoCastHeight = d->gossaoCastHeight;

  // SelectPrograms fills the depth and occlusion programs only where they are null, unless forced.
  mainProgram = depthProgram = gossaoProgram = nullptr;
  SetOptionBits(ComputeOptionBits());
}

uint64_t RenderInstance3D::ComputeOptionBits() const {
  sShaderOptions o;
  const sRenderObject3D* d = description;
  const bool hasNormal = vertexBuffer && vertexBuffer->layout.Find(VATTR_NORMAL) >= 0;
  // Lighting needs normals, so a mesh without them, or no mesh, is drawn unlit whatever the
  // description asks for.
  const bool lit = hasNormal && !(d && d->disableLighting);
  const bool decals = lit && !(d && d->disableDecals);
  const bool diffuse = diffuseTexture != 0 || (d && d->diffuseTex[0]);
  if (d) {
    o.SetOption(SHADER_PIXEL_TEXTURE_REFLECTION, d->reflections);
    o.SetOption(SHADER_EMISSIVE_MASKED, d->emissive);
    o.SetOption(SHADER_WIND_ANIM, d->windAnimated != 0);
    // Opaque white on an unblended layer would multiply by one, so that case does without the
    // option.
    o.SetOption(SHADER_VERTEX_MULTIPLY_COLOR, d->diffuseColor != 0xFFFFFFFFu || d->blendMode != LAYERBLEND_NONE);
    o.SetOption(SHADER_PIXEL_ALPHA_TEST, d->alphaTest);
    o.SetOption(SHADER_WATER, d->water);
  }
  o.SetOption(SHADER_FOG_OF_WAR, lit);
  o.SetOption(SHADER_LIGHTING_ENABLED, lit);
  o.SetOption(SHADER_LIGHTING_DIRECTIONAL, lit);
  o.SetOption(SHADER_DYNAMIC_SHADOWED, lit);
  o.SetOption(SHADER_CLUSTER_DECALS, decals);
  o.SetOption(SHADER_PIXEL_TEXTURE_DIFFUSE, diffuse);
  o.SetOption(SHADER_PIXEL_TEXTURE_SPECULAR, specularTexture != 0);
  o.SetOption(SHADER_DETAIL_TEXTURE, detailTexture != 0);
  o.SetOption(SHADER_PIXEL_SPECULAR, specularIntensity != 0.0f);
  return o.mask;
}

void RenderInstance3D::SetOptionBits(uint64_t mask) {
  if (!vertexBuffer || vertexBuffer->layout.count <= 0) return;
  sShaderOptions key;
  key.mask = mask;
  key.layout = vertexBuffer->layout;
  SelectPrograms(key, false);
}

// Picks the main program on every call, but the other two only when missing or with force. A new
// mask passed through SetOptionBits therefore changes just the main program once all three exist.
void RenderInstance3D::SelectPrograms(const sShaderOptions& input, bool force) {
  sShaderOptions key;
  key.mask = input.mask;
  key.layout = BareLayout(input.layout);
  const bool normal = key.layout.Find(VATTR_NORMAL) >= 0;
  const bool skinned = key.layout.IsSkinned();
  const bool colored = key.layout.Find(VATTR_COLOR) >= 0;

  // Options the vertex layout cannot feed are removed, each step relying on the one before:
  // without normals lighting goes, then directional light, then shadows.
  const bool lighting = key.HasOption(SHADER_LIGHTING_ENABLED) && normal;
  const bool directional = key.HasOption(SHADER_LIGHTING_DIRECTIONAL) && lighting;
  key.SetOption(SHADER_LIGHTING_ENABLED, lighting);
  key.SetOption(SHADER_LIGHTING_DIRECTIONAL, directional);
  key.SetOption(SHADER_DYNAMIC_SHADOWED, directional);
  key.SetOption(SHADER_CLUSTER_DECALS, key.HasOption(SHADER_CLUSTER_DECALS) && normal);
  const bool animated = key.HasOption(SHADER_VERTEX_ANIMATED) && skinned;
  key.SetOption(SHADER_VERTEX_ANIMATED, animated);

  mainProgram = ProgramOf(kUnifiedVertPath, kUnifiedFragPath, key);

  const bool wind = key.HasOption(SHADER_WIND_ANIM);
  // Cut-out texels must be missing from the depth pass too, which takes a texture to test against.
  const bool alphaTested = key.HasOption(SHADER_PIXEL_ALPHA_TEST) && diffuseTexture != 0;
  auto addSkinning = [](sShaderOptions& k) {
    k.layout.Add(VATTR_BLEND_INDEX, VCT_UNSIGNED_BYTE, 4, false, 0, 0);
    k.layout.Add(VATTR_BLEND_WEIGHT, VCT_FLOAT, 4, false, 0, 0);
  };

  if ((!gossaoProgram || force) && !skipGossao) {
    sShaderOptions g;
    // The key holds only what changes the shape, so many materials share one occlusion program.
    g.SetOption(SHADER_VERTEX_OUTPUT_DEPTH, true);
    g.SetOption(SHADER_VERTEX_ANIMATED, animated);
    g.layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 0, 0);
    if (skinned) addSkinning(g);
    gossaoProgram = ProgramOf(kUnifiedVertPath, kGossaoFragPath, g);
  }

  if ((!depthProgram || force) && !skipCastShadows) {
    sShaderOptions z;
    // GetProgram compares attributes position by position, so the order of these Add calls is part
    // of the key.
    z.layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 0, 0);
    if (wind) {
      z.SetOption(SHADER_WIND_ANIM, true);
      if (colored) z.layout.Add(VATTR_COLOR, VCT_UNSIGNED_BYTE, 4, true, 0, 0);
    }
    z.SetOption(SHADER_VERTEX_ANIMATED, animated);
    if (alphaTested) {
      z.SetOption(SHADER_PIXEL_TEXTURE_DIFFUSE, true);
      z.SetOption(SHADER_PIXEL_ALPHA_TEST, true);
      z.layout.Add(VATTR_TEXCOORD1, VCT_FLOAT, 2, false, 0, 0);
    }
    if (skinned) addSkinning(z);
    depthProgram = ProgramOf(kUnifiedVertPath, kUnifiedFragPath, z);
  }
}

sShaderOptions RenderInstance3D::GetShaderOptions() const {
  return mainProgram ? mainProgram->options : sShaderOptions();
}

// Program, vertex array and blend mode fill the high half, textures and flags the low half.
// Program 3, vertex array 5, blend mode 2 give 0x00300520; diffuse 7 and specular 8 give
// 0x01C00800. Ids are cut to fit, so specular 8 and 9 look alike: equal keys do not prove equal
// state.
uint64_t RenderInstance3D::GetSortKey(int32_t pass) const {
  const sShaderProgram* program = pass == PASS_MAIN ? mainProgram : pass == PASS_DEPTH ? depthProgram : gossaoProgram;
  const uint32_t p = program ? program->glName & 0xFFFFu : 0u;
  const uint32_t vao = vertexBuffer ? vertexBuffer->vao : 0u;
  uint32_t high = p << 20 | ((vao << 8) & 0xFFFFFu);
  uint32_t low = 0;
  if (pass == PASS_MAIN) {
    high |= uint32_t(blendMode) << 4;
    low = (specularTexture & 0xFFFCu) << 8 | diffuseTexture << 22;
    if (blendMode == LAYERBLEND_NONE) low |= flags;
  } else if (pass == PASS_DEPTH) {
    // The diffuse texture counts only if the depth program samples it; otherwise it would split
    // draws that need no texture change.
    if (depthProgram && depthProgram->options.HasOption(SHADER_PIXEL_TEXTURE_DIFFUSE)) low = diffuseTexture << 22;
  }
  return uint64_t(high) << 32 | low;
}

// Gives the order of the plain 64-bit numbers; their difference would not fit the int32_t result.
int32_t RenderInstance3D::CompareSortKeys(uint64_t a, uint64_t b) {
  const uint32_t ah = uint32_t(a >> 32), bh = uint32_t(b >> 32);
  if (ah != bh) return ah < bh ? -1 : 1;
  const uint32_t al = uint32_t(a), bl = uint32_t(b);
  if (al != bl) return al < bl ? -1 : 1;
  return 0;
}
