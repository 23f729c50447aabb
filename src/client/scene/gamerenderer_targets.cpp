// Screen-size render targets and the renderer's fixed and generated textures.
#include <cmath>
#include <cstring>

#include "client/render/render.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_frame.h"
#include "client/scene/gamerenderer_internal.h"
#include "core/options.h"
#include "core/filemanager.h"
#include "core/log.h"
#include "core/modfallback.h"
#include "core/random.h"

namespace {
// A target side below one pixel would leave its framebuffer incomplete.
int32_t Side(int32_t n) { return n > 0 ? n : 1; }

// A new framebuffer in place of the old one; deleting first keeps the table
// from filling up over many resizes.
void RenewFrameBuffer(uint32_t* framebuffer) {
  // Takes a pointer so that the fresh handle lands back in the renderer state. A new framebuffer
  // starts with no attachments, so the caller has to attach its textures again, even those whose
  // handles did not change.
  Render::DeleteFrameBuffer(*framebuffer);
  *framebuffer = Render::CreateFrameBuffer();
}

// Pairs a handle field of the renderer state with the file that fills it. The pointer to member
// lets one loop store into different fields, so a further texture of this kind needs just a row
// here and a field in the state.
struct sFixedTexture {
  uint32_t sGameRendererState::*member;
  const char* path;
};

const sFixedTexture kInterfaceTextures[] = {
    {&sGameRendererState::selectionGhostedTexture, "data/textures/gui_ingame/selection_normal_ghosted.dds"},
    {&sGameRendererState::selectionNormalTexture, "data/textures/gui_ingame/selection_normal.dds"},
    {&sGameRendererState::selectionHighlightTexture, "data/textures/gui_ingame/selection_highlight.dds"},
    {&sGameRendererState::selectionCoverSectionTexture, "data/textures/gui_ingame/selection_cover_section.dds"},
    {&sGameRendererState::pathNormalTexture, "data/textures/gui_ingame/path_normal.dds"},
    {&sGameRendererState::pathHighlightedTexture, "data/textures/gui_ingame/path_highlighted.dds"},
    {&sGameRendererState::ignorePathTexture, "data/textures/gui_ingame/waypoints/ignore_path.dds"},
    {&sGameRendererState::ignorePathHighlightedTexture, "data/textures/gui_ingame/waypoints/ignore_path_highlighted.dds"},
    {&sGameRendererState::pathDrawingTexture, "data/textures/gui_ingame/path_drawing.dds"},
    {&sGameRendererState::grenadePathTexture, "data/textures/gui_ingame/grenade_path.dds"},
    {&sGameRendererState::lofBlockLineTexture, "data/textures/gui_ingame/lofblock_line.tga"},
    {&sGameRendererState::lofBlockWarningTexture, "data/textures/gui_ingame/lofblock_warning.tga"},
    {&sGameRendererState::aimDirPathTexture, "data/textures/gui_ingame/aimdir_path.dds"},
    {&sGameRendererState::aimDirArrowTexture, "data/textures/gui_ingame/aimdir_arrow.dds"},
    {&sGameRendererState::aimDirSideTexture, "data/textures/gui_ingame/aimdir_side.dds"},
    {&sGameRendererState::sniperLineTexture, "data/textures/gui_ingame/sniper_line.dds"},
    {&sGameRendererState::sniperReticleTexture, "data/textures/gui_ingame/sniper_reticle.dds"},
    {&sGameRendererState::sniperReticleNoTargetTexture, "data/textures/gui_ingame/sniper_reticle_notarget.dds"},
    {&sGameRendererState::mapEdgeTexture, "data/textures/gui_ingame/map_edge.dds"},
    {&sGameRendererState::rescueZoneTexture, "data/textures/gui_ingame/rescue_zone.dds"},
};

const sFixedTexture kEffectTextures[] = {
    {&sGameRendererState::distortNoiseTexture, "data/textures/fx/distort_3octaves.tga"},
    {&sGameRendererState::blueNoiseTexture, "data/textures/fx/bluenoise_64_mips.dds"},
    {&sGameRendererState::outdoorReflectionTexture, "data/textures/fx/outdoor_reflection.dds"},
    {&sGameRendererState::cloudsTexture, "data/textures/fx/clouds.dds"},
};

// Six levels take a 32 by 32 texture down to a single texel: 32, 16, 8, 4, 2, 1. A change here
// needs a matching colour row and a matching base size in LoadRendererTextures.
constexpr int32_t kVisualizeMipsLevels = 6;
// One flat colour per level (R, G, B, A), level 0 first.
const uint8_t kVisualizeMipsColors[kVisualizeMipsLevels][4] = {
    {0, 76, 255, 153},  {255, 255, 255, 0}, {255, 178, 0, 51},
    {255, 102, 0, 127}, {255, 51, 0, 178},  {255, 0, 0, 216},
};

constexpr int32_t kSsaoNoiseBytes = 128;  // 16 vectors of two floats
constexpr const char* kSsaoNoisePath = "data/textures/misc/ssao.noise";

// IEEE half precision, rounded to nearest even; the texture stores RG16F.
uint16_t FloatToHalf(float value) {
  uint32_t f;
  // Copies the raw bits; reading the float through an integer pointer would break the aliasing
  // rules.
  memcpy(&f, &value, 4);
  const uint32_t sign = (f >> 16) & 0x8000u;
  // Moves the exponent from the float bias of 127 to the half bias of 15. For 1.0f the stored 127
  // becomes 15, the mantissa is 0, and the result is 15 << 10 = 0x3C00.
  const int32_t exponent = int32_t((f >> 23) & 0xFF) - 127 + 15;
  uint32_t mantissa = f & 0x7FFFFFu;
  if (exponent >= 31) return uint16_t(sign | 0x7C00u);  // too large: infinity
  // Zero or less means the value is below the smallest normal half and has to be stored as a
  // subnormal, without an exponent.
  if (exponent <= 0) {
    if (exponent < -10) return uint16_t(sign);  // too small: zero
    // A subnormal has no implied leading 1, so the bit is made explicit before shifting. For 2^-15
    // the exponent is 0, the shift is 14, and 0x800000 >> 14 gives 0x200, which is 512 steps of
    // 2^-24.
    mantissa |= 0x800000u;
    const int32_t shift = 14 - exponent;
    uint32_t half = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1), halfway = 1u << (shift - 1);
    // Rounds up past the halfway point, and exactly on it when the last kept bit is odd. A carry
    // out of the ten mantissa bits yields 0x400, the smallest normal half, so it needs no special
    // case.
    if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
    return uint16_t(sign | half);
  }
  uint32_t half = (uint32_t(exponent) << 10) | (mantissa >> 13);
  const uint32_t rest = mantissa & 0x1FFFu;
  // Example of the carry: the float just below 2.0 gives 0x3FFF with a rest of 0x1FFF, and the
  // increment makes 0x4000, which is 2.0.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // may carry into the exponent, as it should
  return uint16_t(sign | half);
}
}  // namespace

// Creates the texture on first use and resizes it afterwards, then attaches it to the framebuffer
// and clears it. The name, format and filter count only at creation: a later call with another
// filter leaves the old one in place, so the caller must set it itself.
void GameRenderer::SetupRenderTarget(uint32_t* texture, uint32_t framebuffer, const char* name, int32_t format,
                                     int32_t filter, int32_t width, int32_t height) {
  if (*texture == 0) {
    *texture = g_TextureManager.CreateTexture(name, width, height, 1, format, 0, false, nullptr, 0);
    g_TextureManager.SetWrapMode(*texture, TEXWRAP_CLAMP_TO_EDGE, TEXWRAP_CLAMP_TO_EDGE, 0);
    g_TextureManager.SetFiltering(*texture, filter, filter);
  } else {
    // Keeps the handle and the mip count, so other holders of the handle stay valid over a resize.
    g_TextureManager.ResizeTexture(*texture, width, height, g_TextureManager.GetTexture(*texture).mips);
  }
  // Push and pop put the caller's framebuffer back, so targets can be set up while another one is
  // bound.
  Render::PushFrameBuffer(framebuffer);
  Render::AttachToFrameBuffer(FB_COLOR0, g_TextureManager.GetTexture(*texture).glName, true, width, height);
  Render::Clear(1, 0);
  Render::PopFrameBuffer();
}

// Gives a framebuffer the one depth and stencil texture kept in the state. Framebuffers that use
// it share its contents, and a call with another size resizes it for all of them, so they need the
// same width and height.
void GameRenderer::AttachScreenDepth(uint32_t framebuffer, int32_t width, int32_t height) {
  if (state->screenDepthTexture == 0) {
    state->screenDepthTexture = g_TextureManager.CreateTexture("screenDepthTexture", width, height, 1,
                                                        TEXFMT_DEPTH24_STENCIL8, 0, false, nullptr, 0);
    g_TextureManager.SetFiltering(state->screenDepthTexture, TEXFILTER_NEAREST, TEXFILTER_NEAREST);
    g_TextureManager.SetWrapMode(state->screenDepthTexture, TEXWRAP_CLAMP_TO_EDGE, TEXWRAP_CLAMP_TO_EDGE, 0);
  } else {
    g_TextureManager.ResizeTexture(state->screenDepthTexture, width, height, 1);
  }
  // Read after the create or resize above, so the attachments use the texture's current GL name.
  const uint32_t glName = g_TextureManager.GetTexture(state->screenDepthTexture).glName;
  Render::PushFrameBuffer(framebuffer);
  // The format packs depth and stencil together, so the same texture serves both attachment
  // points.
  Render::AttachToFrameBuffer(FB_DEPTH, glName, true, width, height);
  Render::AttachToFrameBuffer(FB_STENCIL, glName, true, width, height);
  // The stencil clears only the bits the write mask lets through.
  if (g_RenderState.stencilWriteMask != 0xFFu) Render::SetStencilMask(0xFF);
  Render::Clear(2 | 4, 0);
  Render::PopFrameBuffer();
}

// The screenColor framebuffer stands for the whole set; LoadFramebuffers makes it in its first
// row.
bool GameRenderer::HasSceneTargets() const { return state->screenColorFB != 0; }

// Builds the targets on first need and costs one comparison after that.
void GameRenderer::EnsureSceneTargets() {
  if (!HasSceneTargets()) Game::LoadFramebuffers();
}

namespace Game {
// Does nothing until the targets have been made once, so a resize before then does not create them
// early.
void ResizeFramebuffers() {
  if (g_GameRenderer && g_GameRenderer->HasSceneTargets()) LoadFramebuffers();
}

// Makes or remakes the screen-size targets. It can be called repeatedly: framebuffers are
// replaced, while textures keep their handles and are resized.
void LoadFramebuffers() {
  g_Logger.Printf("Game::LoadFramebuffers() ...\n");
  SceneRenderer* r = SceneRenderer_Get();
  const sFrameBuffer* top = Render::GetTopFrameBuffer();
  // The scene's targets at the render scale of the window (a software
  // renderer pays for every pixel it shades).
  r->sceneScale = Frame::SceneScaleOf(g_Options.antialiasing, g_Options.renderScale);
  // Without a top framebuffer the window counts as 0 by 0; Side below keeps the target sizes at
  // one pixel or more.
  const int32_t window[4] = {0, 0, top ? top->width : 0, top ? top->height : 0};
  int32_t scene[4];
  r->SceneViewport(window, scene);
  const int32_t w = Side(scene[2]), h = Side(scene[3]);
  // Stretched over the window, the scene is filtered; at full size it is copied pixel for pixel.
  const int32_t sceneFilter = r->sceneScale < 100 ? TEXFILTER_LINEAR : TEXFILTER_NEAREST;
  if (r->sceneScale < 100)
    g_Logger.Printf("Game::LoadFramebuffers() the scene is drawn at %d%% of the window: %dx%d\n", r->sceneScale, w, h);
  // Integer division rounds down, so a width of 1366 gives 683 and 341, and a width of 1 would
  // give 0 without Side.
  const int32_t w2 = Side(w / 2), h2 = Side(h / 2), w4 = Side(w / 4), h4 = Side(h / 4);

  // Holds pointers to the state's handles, not their values, because the loop below replaces the
  // framebuffers and may create the textures.
  struct sRow {
    uint32_t* framebuffer;
    uint32_t* texture;
    const char* name;
    int32_t format;
    int32_t filter;
    int32_t width, height;
    bool depth;
  };
  const sRow rows[] = {
      {&r->state->screenColorFB, &r->state->screenColorTexture, "screenColorTexture", TEXFMT_SRGB8, sceneFilter, w, h, true},
      {&r->state->screenColorLumaFB, &r->state->screenColorLumaTexture, "screenColorLumaTexture", TEXFMT_SRGB8_ALPHA8,
       TEXFILTER_LINEAR, w, h, true},
      {&r->state->screenLinearFB[0], &r->state->screenLinearTexture[0], "screenLinearTexture0", TEXFMT_R8, TEXFILTER_NEAREST, w, h,
       true},
      {&r->state->screenLinearFB[1], &r->state->screenLinearTexture[1], "screenLinearTexture1", TEXFMT_R8, TEXFILTER_NEAREST, w, h,
       true},
      {&r->state->screenLinearDepthFB, &r->state->screenLinearDepthTex, "screenLinearDepthTex", TEXFMT_R16, TEXFILTER_NEAREST, w, h,
       false},
      {&r->state->screenColor2xFB[0], &r->state->screenColorTexture2x[0], "screenColorTexture2x_0", TEXFMT_SRGB8, TEXFILTER_LINEAR,
       w2, h2, false},
      {&r->state->screenColor2xFB[1], &r->state->screenColorTexture2x[1], "screenColorTexture2x_1", TEXFMT_SRGB8, TEXFILTER_LINEAR,
       w2, h2, false},
      {&r->state->screenColor4xFB[0], &r->state->screenColorTexture4x[0], "screenColorTexture4x_0", TEXFMT_SRGB8, TEXFILTER_LINEAR,
       w4, h4, false},
      {&r->state->screenColor4xFB[1], &r->state->screenColorTexture4x[1], "screenColorTexture4x_1", TEXFMT_SRGB8, TEXFILTER_LINEAR,
       w4, h4, false},
      {&r->state->outlineFB, &r->state->outlineTexture, "outline", TEXFMT_R8, TEXFILTER_LINEAR, w, h, true},
      {&r->state->outlineBlurredFB, &r->state->outlineBlurredTexture, "outlineBlurred", TEXFMT_R8, TEXFILTER_LINEAR, w, h, false},
  };
  for (const sRow& row : rows) {
    // Must come before the setup call, which reads the new handle through the same pointer.
    RenewFrameBuffer(row.framebuffer);
    r->SetupRenderTarget(row.texture, *row.framebuffer, row.name, row.format, row.filter, row.width, row.height);
    // The rows that ask for depth are all w by h, so the shared depth texture is resized to one
    // size throughout.
    if (row.depth) r->AttachScreenDepth(*row.framebuffer, w, h);
  }
  // Repeated here because SetupRenderTarget sets the filter just at creation, while sceneFilter
  // can change when the render scale crosses 100.
  g_TextureManager.SetFiltering(r->state->screenColorTexture, sceneFilter, sceneFilter);
  // The snapshot pair: both framebuffers first, then the write side's texture.
  RenewFrameBuffer(&r->state->snapshotWriteFB);
  RenewFrameBuffer(&r->state->snapshotReadFB);
  // Fixed at 512 by 512, whatever the window size.
  r->SetupRenderTarget(&r->state->snapshotWriteTexture, r->state->snapshotWriteFB, "snapshotWrite", TEXFMT_RGBA8, TEXFILTER_LINEAR,
                       512, 512);
  RenewFrameBuffer(&r->state->pauseScreenCopyFB);
  r->SetupRenderTarget(&r->state->pauseScreenCopyTexture, r->state->pauseScreenCopyFB, "pauseScreenCopy", TEXFMT_RGBA8,
                       TEXFILTER_LINEAR, w, h);
  g_Logger.Printf("Game::LoadFramebuffers() end\n");
}
}  // namespace Game

void GameRenderer::LoadRendererTextures() {
  for (const sFixedTexture& t : kInterfaceTextures) state->*t.member = g_TextureManager.Load(t.path, true);

  // SSAO rotation noise: from the file when there is one, else random unit vectors.
  g_TextureManager.Release(state->ssaoNoiseTexture);
  float noise[kSsaoNoiseBytes / sizeof(float)] = {};
  bool fromFile = false;
  ModFallback fallback(kSsaoNoisePath);
  // Opens the same path again after a mod's file is refused, to reach the one below it. With no
  // file to open the loop ends and the random vectors are used.
  while (File* file = g_FileManager->OpenFile(kSsaoNoisePath, "rb")) {
    // Wipes what a refused file left, so that a short read of the next one does not mix with it.
    memset(noise, 0, sizeof(noise));
    const int32_t got = file->Read(noise, kSsaoNoiseBytes);  // a short file leaves the rest at 0
    // The size check also turns down a file that is longer than 128 bytes, which a full read alone
    // would not show.
    const bool whole = got == kSsaoNoiseBytes && file->GetSize() == kSsaoNoiseBytes;
    delete file;
    // The file is outside data: a value that is not a number would poison every pixel.
    bool unit = true;
    for (float& v : noise) {
      // Tested before the value is replaced: a NaN fails this comparison, but once set to 0 it
      // would pass as valid.
      unit = unit && std::fabs(v) <= 1.0f;
      if (!std::isfinite(v)) v = 0.0f;
    }
    // A mod's that is not 16 pairs within -1 to 1 gives way to the file below it.
    fromFile = (whole && unit) || !fallback.FromMod();
    // A file that is not from a mod is accepted even when short or out of range, with its
    // non-finite values already set to 0.
    if (fromFile || !fallback.RefusedForGood("GameRenderer::LoadRendererTextures()")) break;
  }
  if (!fromFile) {
    // The distribution leaves out its upper bound, so the bound is the next float above 1 to make
    // 1.0 itself possible.
    std::uniform_real_distribution<float> unit(-1.0f, std::nextafter(1.0f, 2.0f));
    for (int32_t i = 0; i < 16; ++i) {
      float x = unit(g_Random), y = unit(g_Random);
      const float length = std::sqrt(x * x + y * y);
      // Scales the pair to length 1: 0.3 and 0.4 have length 0.5 and become 0.6 and 0.8. A pair of
      // zeros stays as it is, which avoids dividing by zero. Values from a file are not
      // normalised.
      if (length != 0.0f) x /= length, y /= length;
      noise[2 * i] = x;
      noise[2 * i + 1] = y;
    }
  }
  uint16_t halves[kSsaoNoiseBytes / sizeof(float)];
  // Gives 32 halves, 64 bytes in all: 4 by 4 texels with two channels of two bytes.
  for (size_t i = 0; i < sizeof(halves) / sizeof(halves[0]); ++i) halves[i] = FloatToHalf(noise[i]);
  state->ssaoNoiseTexture =
      g_TextureManager.CreateTexture("ssaoNoise", 4, 4, 1, TEXFMT_RG16F, 0, false, halves, sizeof(halves));
  // Nearest filtering hands out the stored vectors unblended; averaging neighbours would shorten
  // them. Repeat wrapping tiles the small pattern.
  g_TextureManager.SetFiltering(state->ssaoNoiseTexture, TEXFILTER_NEAREST, TEXFILTER_NEAREST);
  g_TextureManager.SetWrapMode(state->ssaoNoiseTexture, TEXWRAP_REPEAT, TEXWRAP_REPEAT, 0);

  // Mip-level visualisation: one flat colour per level.
  const int64_t total = TextureManager::GetMipChainSize(32, 32, kVisualizeMipsLevels, TEXFMT_SRGB8_ALPHA8);
  // One block holds the levels back to back, largest first. At four bytes a texel they take 4096,
  // 1024, 256, 64, 16 and 4 bytes, 5460 together.
  uint8_t* levels = new uint8_t[size_t(total)];
  int64_t offset = 0;
  for (int32_t level = 0; level < kVisualizeMipsLevels; ++level) {
    const int32_t side = 32 >> level;
    const int64_t bytes = TextureManager::GetLevelSize(side, side, TEXFMT_SRGB8_ALPHA8);
    for (int64_t i = 0; i < bytes; i += 4) memcpy(levels + offset + i, kVisualizeMipsColors[level], 4);
    offset += bytes;
  }
  state->visualizeMipsTexture = g_TextureManager.CreateTexture("visualizeMips", 32, 32, kVisualizeMipsLevels,
                                                        TEXFMT_SRGB8_ALPHA8, 0, false, levels, total);
  // Blending between levels shows the passage from one mip to the next as a mix of their two
  // colours.
  g_TextureManager.SetFiltering(state->visualizeMipsTexture, TEXFILTER_NEAREST_MIPMAP_LINEAR, TEXFILTER_NEAREST);
  delete[] levels;

  // Created without data, so the contents are undefined until something draws into it.
  state->pointLightShadowsTexture = g_TextureManager.CreateTexture("pointLightShadows", 64, 128, 1, TEXFMT_R8, 0, false,
                                                            nullptr, 0);
  g_TextureManager.SetFiltering(state->pointLightShadowsTexture, TEXFILTER_LINEAR, TEXFILTER_LINEAR);
  g_TextureManager.SetWrapMode(state->pointLightShadowsTexture, TEXWRAP_REPEAT, TEXWRAP_CLAMP_TO_EDGE, 0);

  for (const sFixedTexture& t : kEffectTextures) state->*t.member = g_TextureManager.Load(t.path, true);

  // Neutral stand-ins for the per-map scene textures.
  g_TextureManager.Release(state->neutralSeenTexture);
  // Released first because the lines below create new textures and overwrite the handles; the old
  // ones could not be reached afterwards.
  g_TextureManager.Release(state->neutralShadowTexture);
  g_TextureManager.Release(state->neutralDarkTexture);
  g_TextureManager.Release(state->neutralClearTexture);
  // In an R8 texture 0xFF samples as 1.0 and 0 as 0.0; the clear one is black with zero alpha.
  const uint8_t seen = 0xFF, dark = 0, clear[4] = {0, 0, 0, 0};
  state->neutralSeenTexture = g_TextureManager.CreateTexture("neutralSeen", 1, 1, 1, TEXFMT_R8, 0, false, &seen, 1);
  state->neutralDarkTexture = g_TextureManager.CreateTexture("neutralDark", 1, 1, 1, TEXFMT_R8, 0, false, &dark, 1);
  state->neutralClearTexture =
      g_TextureManager.CreateTexture("neutralClear", 1, 1, 1, TEXFMT_RGBA8, 0, false, clear, sizeof(clear));
  // The largest 16-bit depth samples as 1.0, the far end of the default depth range.
  const uint16_t far = 0xFFFF;
  state->neutralShadowTexture =
      g_TextureManager.CreateTexture("neutralShadow", 1, 1, 1, TEXFMT_DEPTH16, 0, false, &far, sizeof(far));
  g_TextureManager.SetFiltering(state->neutralShadowTexture, TEXFILTER_NEAREST, TEXFILTER_NEAREST);
  // Turns on depth comparison, so that this texture can stand in where a shader uses a shadow
  // sampler.
  g_TextureManager.SetDepthCompare(state->neutralShadowTexture, true);
}
