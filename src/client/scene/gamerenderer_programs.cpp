// The post-process and overlay programs of the scene renderer.
#include "client/render/shadermanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/particlesystem_render.h"
#include "core/log.h"

namespace {
// Layouts by the attributes they carry.
enum eLayout : int32_t {
  // Matches no case in either switch of MakeLayout, so the key carries an empty layout; the rows
  // that use it name no vertex attributes.
  LAYOUT_NONE,
  LAYOUT_P3C,         // position and colour, cut from the default layout
  LAYOUT_P3_DEFAULT,  // position only, cut from the default layout
  LAYOUT_P3,          // position, stride 24
  // Twelve bytes of position and eight of texture coordinate leave four of the 24 unread, so a
  // vertex with one more 4-byte field fits both this layout and LAYOUT_P3.
  LAYOUT_P3T,         // position and texture coordinate, stride 24
  LAYOUT_P3_NOSTRIDE,
  LAYOUT_P3_SKINNED,
  LAYOUT_P4,
};

// The default layout with only the attributes at the given locations left.
void CutDefaultLayout(sVertexLayout* out, uint32_t keptLocations) {
  *out = {};
  // Attributes are copied whole and in order, so each keeps the format and placement it has in the
  // default layout; the kept ones close up at the front of the array.
  for (int32_t i = 0; i < g_DefaultVertexLayout.count; ++i) {
    const sVertexAttribute& a = g_DefaultVertexLayout.attributes[i];
    // The mask holds one bit per location, so a location has to stay below 32.
    if (keptLocations & (1u << a.location)) out->attributes[out->count++] = a;
  }
}

// Overwrites the whole of out for each kind, which lets LoadShaders reuse one key for row after
// row without attributes of the last row leaking in.
void MakeLayout(int32_t kind, sVertexLayout* out) {
  // The two kinds cut from the default layout return here, because the reset below would wipe what
  // CutDefaultLayout has just filled in.
  switch (kind) {
    case LAYOUT_P3C:
      CutDefaultLayout(out, (1u << VATTR_POSITION) | (1u << VATTR_COLOR));
      return;
    case LAYOUT_P3_DEFAULT:
      CutDefaultLayout(out, 1u << VATTR_POSITION);
      return;
    default:
      break;
  }
  *out = {};
  // These kinds are built up from nothing. LAYOUT_NONE has no case and leaves with zero
  // attributes.
  switch (kind) {
    case LAYOUT_P3:
      out->Add(VATTR_POSITION, VCT_FLOAT, 3, false, 24);
      break;
    case LAYOUT_P3T:
      out->Add(VATTR_POSITION, VCT_FLOAT, 3, false, 24);
      out->Add(VATTR_TEXCOORD1, VCT_FLOAT, 2, false, 24);
      break;
    case LAYOUT_P3_NOSTRIDE:
      out->Add(VATTR_POSITION, VCT_FLOAT, 3, false, 0);
      break;
    case LAYOUT_P3_SKINNED:
      out->Add(VATTR_POSITION, VCT_FLOAT, 3, false, 0);
      out->Add(VATTR_BLEND_INDEX, VCT_UNSIGNED_BYTE, 4, false, 0);
      out->Add(VATTR_BLEND_WEIGHT, VCT_FLOAT, 4, false, 0);
      break;
    case LAYOUT_P4:
      out->Add(VATTR_POSITION, VCT_FLOAT, 4, false, 0);
      break;
    default:
      break;
  }
}

// The one is widened to 64 bits before the shift, so options numbered 32 to 63 get their own bit
// instead of overflowing an int.
constexpr uint64_t Bit(int32_t option) { return uint64_t(1) << option; }

// One program to load: the pointer to member says which index of sGameRendererState receives the
// result, so adding a program needs a field and a row but no new loading code.
struct sProgramRow {
  int32_t sGameRendererState::*member;
  const char* vertex;    // null: a fullscreen program of the fragment file
  const char* fragment;  // null with a null vertex: the particle program
  // Bits made with Bit(), copied straight into the key's mask. Rows with a null vertex path never
  // read this field or the layout.
  uint64_t options;
  int32_t layout;
};

constexpr const char* kUnifiedV = kUnifiedVertPath;
constexpr const char* kUnifiedF = kUnifiedFragPath;
constexpr const char* kFullscreenV = kFullscreenVertPath;
// Shared by the two FOV mask rows and by fowHideFovProgram, so a change to its inputs touches all
// three.
constexpr const char* kFovMaskV = "data/shaders/fov_mask.vert";
constexpr const char* kFowHideF = "data/shaders/fow_hide.frag";
// Both area highlight rows use it; the SHADER_HIGHLIGHT_ELLIPSE bit is what tells the two programs
// apart.
constexpr const char* kAreaHighlightF = "data/shaders/area_highlight.frag";

const sProgramRow kPrograms[] = {
    {&sGameRendererState::colorProgram, kUnifiedV, kUnifiedF, 0, LAYOUT_P3C},
    {&sGameRendererState::flatColorProgram, kUnifiedV, kUnifiedF, Bit(SHADER_VERTEX_MULTIPLY_COLOR), LAYOUT_P3},
    {&sGameRendererState::texturedProgram, kUnifiedV, kUnifiedF, Bit(SHADER_PIXEL_TEXTURE_DIFFUSE), LAYOUT_P3T},
    {&sGameRendererState::fullscreenTexturedProgram, kFullscreenV, kUnifiedF, Bit(SHADER_PIXEL_TEXTURE_DIFFUSE),
     LAYOUT_NONE},
    {&sGameRendererState::downscale4xProgram, kUnifiedV, "data/shaders/downscale4x.frag", Bit(SHADER_PIXEL_TEXTURE_DIFFUSE),
     LAYOUT_P3T},
    {&sGameRendererState::gaussianBlur9Program, kUnifiedV, "data/shaders/gaussian_blur9.frag", 0, LAYOUT_P3T},
    {&sGameRendererState::gossaoBlurProgram, kUnifiedV, "data/shaders/gossao_blur.frag", 0, LAYOUT_P3T},
    {&sGameRendererState::ssaoBlurProgram, kUnifiedV, "data/shaders/ssao_blur.frag", 0, LAYOUT_P3T},
    {&sGameRendererState::fxaaProgram, kFullscreenV, "data/shaders/fxaa.frag", 0, LAYOUT_P3T},
    {&sGameRendererState::rgblProgram, kFullscreenV, "data/shaders/rgbl.frag", 0, LAYOUT_P3T},
    {&sGameRendererState::ssaoProgram, nullptr, "data/shaders/ssao.frag", 0, LAYOUT_NONE},
    {&sGameRendererState::linearizeDepthProgram, kFullscreenV, "data/shaders/linearize_depth.frag", 0, LAYOUT_NONE},
    {&sGameRendererState::swizzleRedToAlphaProgram, kUnifiedV, "data/shaders/swizzle_red_to_alpha.frag",
     Bit(SHADER_PIXEL_TEXTURE_DIFFUSE), LAYOUT_P3T},
    {&sGameRendererState::fovMaskProgram, kFovMaskV, kUnifiedF, Bit(SHADER_VERTEX_MULTIPLY_COLOR), LAYOUT_NONE},
    {&sGameRendererState::fovMaskFalloffProgram, kFovMaskV, "data/shaders/fov_mask_falloff.frag",
     Bit(SHADER_VERTEX_MULTIPLY_COLOR), LAYOUT_NONE},
    {&sGameRendererState::volumeFromPolyProgram, "data/shaders/volume_from_poly.vert", kUnifiedF, 0, LAYOUT_NONE},
    {&sGameRendererState::soundCircleProgram, kUnifiedV, "data/shaders/sound_circle.frag", 0, LAYOUT_P3},
    {&sGameRendererState::areaHighlightProgram, kUnifiedV, kAreaHighlightF,
     Bit(SHADER_VERTEX_OUTPUT_POSITION), LAYOUT_P3},
    {&sGameRendererState::areaHighlightEllipseProgram, kUnifiedV, kAreaHighlightF,
     Bit(SHADER_VERTEX_OUTPUT_POSITION) | Bit(SHADER_HIGHLIGHT_ELLIPSE), LAYOUT_P3},
    {&sGameRendererState::flatColorPositionProgram, kUnifiedV, kUnifiedF, Bit(SHADER_VERTEX_MULTIPLY_COLOR),
     LAYOUT_P3_NOSTRIDE},
    {&sGameRendererState::flatColorSkinnedProgram, kUnifiedV, kUnifiedF,
     Bit(SHADER_VERTEX_MULTIPLY_COLOR) | Bit(SHADER_VERTEX_ANIMATED), LAYOUT_P3_SKINNED},
    {&sGameRendererState::particleBaseProgram, nullptr, nullptr, 0, LAYOUT_NONE},
    {&sGameRendererState::pathProgram, "data/shaders/path.vert", kUnifiedF,
     Bit(SHADER_PIXEL_TEXTURE_DIFFUSE) | Bit(SHADER_VERTEX_MULTIPLY_COLOR), LAYOUT_P4},
    {&sGameRendererState::fowHideFovProgram, kFovMaskV, kFowHideF, 0, LAYOUT_P3_DEFAULT},
    {&sGameRendererState::fowHideProgram, kUnifiedV, kFowHideF, 0, LAYOUT_P3_DEFAULT},
    {&sGameRendererState::fullscreenUnifiedProgram, nullptr, kUnifiedF, 0, LAYOUT_NONE},
    {&sGameRendererState::outlineFilterProgram, nullptr, "data/shaders/outline_filter.frag", 0, LAYOUT_NONE},
    {&sGameRendererState::pauseScreenProgram, nullptr, "data/shaders/pause_screen.frag", 0, LAYOUT_NONE},
    {&sGameRendererState::fovGrainProgram, kUnifiedV, "data/shaders/fov_grain.frag", 0, LAYOUT_P3T},
    {&sGameRendererState::mapExteriorProgram, kUnifiedV, "data/shaders/map_exterior.frag", 0, LAYOUT_P3T},
};
// Adding or removing a row stops the build until this count is changed with it.
static_assert(sizeof(kPrograms) / sizeof(kPrograms[0]) == 30, "the renderer has 30 programs");
}  // namespace

namespace Game {
void LoadShaders() { LoadShaders(true); }

// Walks kPrograms and stores each program's index in the renderer's state. The scene renderer and
// its state have to exist by now, as both are used without a check.
void LoadShaders(bool fullscreenPrograms) {
  g_Logger.Printf("Game::LoadShaders() ...\n");
  SceneRenderer* r = SceneRenderer_Get();
  sShaderOptions key;
  for (const sProgramRow& row : kPrograms) {
    int32_t index;
    // The particle row has to be tested first: its vertex path is null too, so the next branch
    // would take it and hand on a null fragment path.
    if (!row.vertex && !row.fragment) {
      index = Particles_GetShaderProgram(sShaderOptions());
    } else if (!row.vertex) {
      // With false, these rows keep the index they already hold. Only rows with a null vertex path
      // are skipped; fxaaProgram, which names the fullscreen vertex file itself, still goes
      // through GetProgram.
      if (!fullscreenPrograms) continue;
      index = g_ShaderManager->AddFullscreenProgram(row.fragment);
    } else {
      key.mask = row.options;
      MakeLayout(row.layout, &key.layout);
      index = g_ShaderManager->GetProgram(row.vertex, row.fragment, key);
    }
    // The arrow and dot bind tighter than the pointer-to-member operator, so this writes the field
    // of r->state that the row selects.
    r->state->*row.member = index;
  }
  g_Logger.Printf("Game::LoadShaders() end\n");
}
}  // namespace Game
