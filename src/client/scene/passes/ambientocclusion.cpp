// Ambient occlusion: the ground-occlusion map (every caster drawn from above
// into a top-down map, blurred, read by the scene shaders to darken the
// ground round objects) and screen-space occlusion of the finished opaque
// scene from its linear depth.
#include <cmath>
#include <cstdio>

#include "client/editing.h"
#include "client/render/render2d.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/gamerenderer_frame.h"
#include "client/scene/passes/pass_support.h"
#include "core/options.h"

namespace {
// Builds two darkening terms and leaves each where the scene can use it. The ground map moves
// through four targets: casters are drawn into level 0, kept in level 1 on a static rebuild,
// composed into level 2, and blurred through level 3 back into level 2. The screen term is
// computed in linear target 0, blurred through target 1 and back, then multiplied onto the scene
// where stencil bit 0x80 is set. In both, white means open, so a clear to white is the neutral
// result. Both share the renderer's render state, camera and viewport, so what they change has to
// be set back.
constexpr float kMargin = 0.0625f;       // of the map, round the visible rectangle
constexpr float kTopDownSlack = 10.0f;  // degrees

// The eight SSAO kernel vectors (times the radius).
const float kSSAOKernel[8][3] = {
    {-0.0567553f, 0.8299122f, 0.5549998f}, {0.4326965f, 0.741048f, 0.5134408f},   {-0.5061262f, 0.1542364f, 0.848556f},
    {0.6064062f, -0.5277603f, 0.5947608f}, {0.9099956f, -0.0018019f, 0.4146139f}, {-0.3882185f, -0.9104301f, 0.1428411f},
    {-0.0425203f, -0.4566749f, 0.8886169f}, {-0.9552298f, 0.1718246f, 0.2408572f}};

// Returns before formatting when no trace hook is set; snprintf cuts the text to fit the buffer.
void TraceMode(const char* name, int32_t mode) {
  if (!Frame::g_Trace) return;
  char text[64];
  snprintf(text, sizeof(text), "%s %d", name, mode);
  Frame::g_Trace(text);
}

float Clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// Where a window point's view ray meets the ground plane y = 0; false when
// it never comes down.
bool GroundPoint(const Camera& camera, const int32_t viewport[4], float sx, float sy, Vector3* out) {
  // An empty viewport would divide by zero below, so it counts as a miss.
  if (viewport[2] <= 0 || viewport[3] <= 0) return false;
  const Matrix4 unproject = Matrix4::Inverse(Matrix4::Multiply(camera.projection, camera.view));
  auto toWorld = [&](float x, float y, float z) {
    const float* m = unproject.m;
    float o[4];
    for (int32_t i = 0; i < 4; ++i) o[i] = m[4 * i] * x + m[4 * i + 1] * y + m[4 * i + 2] * z + m[4 * i + 3];
    // The perspective divide; a zero w leaves the point undivided.
    const float inv = o[3] != 0.0f ? 1.0f / o[3] : 1.0f;
    return Vector3(o[0] * inv, o[1] * inv, o[2] * inv);
  };
  // Window pixels to the -1..1 range: with a viewport at 100 and 800 wide, sx = 500 gives 400 /
  // 800 * 2 - 1 = 0.
  const float nx = (sx - float(viewport[0])) / float(viewport[2]) * 2.0f - 1.0f;
  const float ny = (sy - float(viewport[1])) / float(viewport[3]) * 2.0f - 1.0f;
  const Vector3 origin = toWorld(nx, ny, -1.0f);
  const Vector3 direction = toWorld(nx, ny, 1.0f) - origin;
  // Written as a negation so that a NaN is refused along with level and rising rays. Direction is
  // not normalised, and need not be: from height 10 with direction.y = -20 the factor is 0.5,
  // halfway along.
  if (!(direction.y < -1e-6f)) return false;
  *out = origin + direction * (-origin.y / direction.y);
  return true;
}

// A plain difference with no wrapping: -95 is near -90, but 355 is not near 0. A miss here only
// costs a recompose of the whole map.
bool Near(float angle, float target) { return std::fabs(angle - target) <= kTopDownSlack; }
}  // namespace

// ---------------------------------------------------------------------------
// Ground occlusion

void GameRenderer::RenderGOSSAO(int32_t mode) {
  // Mode 1 rebuilds the static map, and mode 2 multiplies the static map into this frame's
  // casters. With another mode level 2 holds the drawn casters alone.
  TraceMode("RenderGOSSAO", mode);
  // No map, no ground-occlusion targets.
  if (!state->floorShadowsFB[2] || !state->floorShadowsTexture[2] || mapInfo.width <= 0 || mapInfo.height <= 0) return;
  Render::SetStencilTest(false);
  // A half-size scene is a software renderer's budget: no ground occlusion a
  // frame. The static casters are still kept, for a return to full size.
  if (!gossaoEnabled || (mode != 1 && sceneScale < 100)) {
    // White in level 2 multiplies to no darkening, so readers need no separate "off" case. With
    // gossaoEnabled off, mode 1 ends here too and level 1 keeps what it had.
    Pass::Target level2(state->floorShadowsFB[2]);
    if (level2.Pushed()) Render::Clear(1, 0xFFFFFFFFu);
    return;
  }
  const float w = float(mapInfo.width), d = float(mapInfo.height);

  // The part of the map to recompose: with a camera looking straight down,
  // what the window shows plus a margin; otherwise all of it.
  float uMin = 0.0f, vMin = 0.0f, uMax = 1.0f, vMax = 1.0f;
  const bool topDown = Near(camera.angles.x, -90.0f) && Near(camera.angles.y, 0.0f) && Near(camera.angles.z, 0.0f);
  Vector3 a, b;
  // Two opposite window corners span the rectangle. If either ray misses the ground, the full 0..1
  // range set above stands. This has to come before the camera is swapped for the map's.
  if (mode != 1 && topDown && !Editing::IsOpen() &&
      GroundPoint(camera, viewport, float(viewport[0]), float(viewport[1]), &a) &&
      GroundPoint(camera, viewport, float(viewport[0] + viewport[2]), float(viewport[1] + viewport[3]), &b)) {
    // The world origin is the middle of the map. With w = d = 40, x = -10 gives u = (-10 + 20) /
    // 40 = 0.25, and z = 10 gives v = 1 - (20 - 10) / 40 = 0.75.
    const float ua = (a.x + w * 0.5f) / w, va = 1.0f - (d * 0.5f - a.z) / d;
    const float ub = (b.x + w * 0.5f) / w, vb = 1.0f - (d * 0.5f - b.z) / d;
    // The corners can come in either order, hence the min and max. 0.25 and 0.75 widen to 0.1875
    // and 0.8125. Blur taps at the rectangle's border can read texels outside it that were not
    // recomposed, and the margin moves that border away from the window's edge.
    uMin = Clamp01(std::fmin(ua, ub) - kMargin), uMax = Clamp01(std::fmax(ua, ub) + kMargin);
    vMin = Clamp01(std::fmin(va, vb) - kMargin), vMax = Clamp01(std::fmax(va, vb) + kMargin);
  }

  // The casters, from straight above.
  {
    // c refers to the renderer's own camera, so whatever reads the member during the draw sees the
    // map view too. The copy is put back below even when the target could not be pushed.
    const Camera saved = camera;
    Camera& c = camera;
    Pass::TopDownMapCamera(&c, w, d);
    {
      Pass::Target level0(state->floorShadowsFB[0]);
      if (level0.Pushed()) {
        // Clears obey the colour mask, so it must be open before the clear.
        Render::SetColorMask(true, true, true, true);
        Render::Clear(1 | 2, 0xFFFFFFFFu);
        Render::SetDepthTest(true);
        Render::SetDepthFunc(FUNC_LESS);
        Render::SetDepthWrite(true);
        Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
        Render::SetCulling(true, 1);
        DrawRenderList(c, RENDERLIST_GOSSAO);
        Render::SetCulling(true, 0);
        Render::SetDepthTest(false);
        Render::SetDepthWrite(false);
      }
    }
    camera = saved;
  }
  const uint32_t level0Gl = g_TextureManager.GetTexture(state->floorShadowsTexture[0]).glName;

  // A static rebuild keeps the casters as the static map.
  if (mode == 1) {
    // Copied before any blur, so the static map stays sharp and is softened once, together with
    // the moving casters, after composing.
    Pass::Target level1(state->floorShadowsFB[1]);
    if (level1.Pushed()) Render2D::DrawFullscreenTexture(level0Gl);
  }

  // Compose: this frame's casters, times the static map in a game frame.
  Matrix4 unit;  // the unit square onto the target
  // Takes 0..1 to -1..1 on both axes: 0.25 becomes 2 * 0.25 - 1 = -0.5.
  const float rows[16] = {2, 0, 0, -1, 0, 2, 0, -1, 0, 0, -1, 0, 0, 0, 0, 1};
  for (int32_t i = 0; i < 16; ++i) unit.m[i] = rows[i];
  sQuadVertex quad[4];
  const float corners[4][2] = {{uMin, vMin}, {uMax, vMin}, {uMax, vMax}, {uMin, vMax}};
  for (int32_t i = 0; i < 4; ++i) {
    // Position and texture coordinate are the same numbers, so a texel keeps its place from level
    // to level, and texels outside the rectangle are left as they were.
    quad[i].pos = Vector3(corners[i][0], corners[i][1], 0.0f);
    quad[i].uv = Vector2(corners[i][0], corners[i][1]);
  }
  Render::SetDepthTest(false);
  Render::SetCulling(false, 0);
  if (sShaderProgram* textured = Pass::Program(state->texturedProgram)) {
    Pass::Target level2(state->floorShadowsFB[2]);
    if (level2.Pushed()) {
      Render::SetColorMask(true, true, true, true);
      Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
      Render::UseProgram(textured->glName);
      Pass::Matrices(*textured, unit, Matrix4(), Matrix4());
      g_TextureManager.Bind(state->floorShadowsTexture[0], 0);
      Render2D::DrawQuadVertices(quad);
      if (mode == 2) {
        // Result = target times source: 0.5 under a static 0.8 becomes 0.4, and white leaves the
        // target unchanged.
        Render::SetBlend(true, BLEND_ZERO, BLEND_SRC_COLOR);
        g_TextureManager.Bind(state->floorShadowsTexture[1], 0);
        Render2D::DrawQuadVertices(quad);
        // The blur passes set no blending of their own and would multiply into their targets if
        // this stayed on.
        Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
      }
    }
  }

  // Two blur passes: level 2 into level 3 and back.
  if (sShaderProgram* blur = Pass::Program(state->gossaoBlurProgram)) {
    // The number of passes must stay even for the result to end in level 2, the level that the
    // disabled path clears to white.
    for (int32_t pass = 0; pass < 2; ++pass) {
      const uint32_t source = state->floorShadowsTexture[pass == 0 ? 2 : 3];
      const sTexture& t = g_TextureManager.GetTexture(source);
      float kernel[5][3];
      ComputeBlurKernel(t.width, t.height, kernel, pass == 0, gossaoBlur);
      float sum = 0.0f;
      // The third number of each tap is its weight. The shader gets the inverse of the sum, so
      // weights adding up to 4 are scaled by 0.25; a zero sum sends 0 instead of dividing.
      for (const float* tap : kernel) sum += tap[2];
      Pass::Target target(state->floorShadowsFB[pass == 0 ? 3 : 2]);
      if (!target.Pushed()) continue;
      Render::UseProgram(blur->glName);
      Pass::Matrices(*blur, unit, Matrix4(), Matrix4());
      Pass::Uniform3v(*blur, "g_sampleOffsets[0]", 5, kernel[0]);
      Pass::Uniform1(*blur, "g_invSamplesWeight", sum != 0.0f ? 1.0f / sum : 0.0f);
      g_TextureManager.Bind(source, 0);
      Render2D::DrawQuadVertices(quad);
    }
  }
  Render::SetCulling(true, 0);
}

// ---------------------------------------------------------------------------
// Screen-space occlusion

void GameRenderer::RenderSSAO() {
  Frame::Trace("RenderSSAO");
  if (Editing::IsOpen() || g_Options.ssao == 0 || !lightingEnabled) return;
  // Both linear targets are required up front because the blur reads one while writing the other.
  if (mapInfo.width <= 0 || mapInfo.height <= 0 || !state->screenLinearFB[0] || !state->screenLinearFB[1]) return;
  sShaderProgram* ssao = Pass::Program(state->ssaoProgram);
  if (!ssao) return;
  const sTexture& linear = g_TextureManager.GetTexture(state->screenLinearTexture[0]);
  const sTexture& noise = g_TextureManager.GetTexture(state->ssaoNoiseTexture);
  const float lw = float(linear.width), lh = float(linear.height);
  // A noise texture without a size counts as 1 by 1, which keeps the divisions below finite.
  const float nw = noise.width > 0 ? float(noise.width) : 1.0f, nh = noise.height > 0 ? float(noise.height) : 1.0f;

  // The occlusion term into linear target 0.
  Render::UseProgram(ssao->glName);
  // Halved because clip space is 2 wide where texture coordinates are 1 wide.
  Pass::Uniform2(*ssao, "projectionParams", camera.projection.m[0] * 0.5f, camera.projection.m[5] * 0.5f);
  // How often the noise repeats over the target: 960 pixels over a 4-pixel noise is 240 times, one
  // noise texel to a pixel.
  Pass::Uniform2(*ssao, "rotationTexScale", lw / nw, lh / nh);
  Pass::Uniform2(*ssao, "depthTexPixelSize", lw > 0.0f ? 1.0f / lw : 0.0f, lh > 0.0f ? 1.0f / lh : 0.0f);
  float samples[8][3];
  // The kernel vectors have unit length, so scaling puts each sample ssaoRadius away from the
  // point.
  for (int32_t i = 0; i < 8; ++i)
    for (int32_t c = 0; c < 3; ++c) samples[i][c] = kSSAOKernel[i][c] * ssaoRadius;
  Pass::Uniform3v(*ssao, "samples[0]", 8, samples[0]);
  Pass::Uniform1(*ssao, "strength", ssaoStrength);
  Pass::Uniform1(*ssao, "depthRange", ssaoDepth);
  Pass::Uniform1(*ssao, "bias", ssaoBias);
  Pass::Uniform1(*ssao, "zFar", camera.zFar);
  Pass::Uniform1(*ssao, "zFarInv", camera.zFar != 0.0f ? 1.0f / camera.zFar : 0.0f);
  Pass::Uniform1(*ssao, "zNearInv", camera.zNear != 0.0f ? 1.0f / camera.zNear : 0.0f);
  Pass::Uniform2(*ssao, "viewportRightTop", camera.frustumRight, camera.frustumTop);
  g_TextureManager.Bind(state->screenLinearDepthTex, 0);
  g_TextureManager.Bind(state->ssaoNoiseTexture, 1);
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(false);
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  // With option 2 there is no stencil test and the whole target is computed; otherwise only pixels
  // marked 0x80 are. The same setting stays in force for the blur and the final multiply.
  Render::SetStencilTest(g_Options.ssao != 2);
  Render::SetStencilFunc(FUNC_EQUAL, 0x80, 0x80);
  // The marks must survive this draw and the blur, since the final multiply tests them again.
  Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_KEEP);
  {
    Pass::Target target(state->screenLinearFB[0]);
    if (target.Pushed()) {
      Render::SetColorMask(true, true, true, true);
      // A clear ignores the stencil test, so unmarked pixels become white and stay so.
      Render::Clear(1, 0xFFFFFFFFu);
      const sVertexLayout none = {};
      // No vertex data is passed: the vertex shader has to place the three corners itself.
      Render::DrawClientArrays(none, nullptr, 3, PRIM_TRIANGLES);
    }
  }

  // The screen quad for the rest.
  Matrix4 projection;
  projection.SetOrtho(float(viewport[0]), float(viewport[0] + viewport[2]), float(viewport[1]),
                      float(viewport[1] + viewport[3]), -1.0f, 1.0f);
  sQuadVertex quad[4];
  ComputeViewRays(quad, float(mapInfo.width), float(mapInfo.height));
  Render::SetCulling(false, 0);

  // A depth-aware Gaussian, across then down.
  sShaderProgram* blur = ssaoBlur ? Pass::Program(state->ssaoBlurProgram) : nullptr;
  if (blur && g_Options.ssao != 2) {
    // Only marked pixels are blurred into it: the rest must read as open, not
    // as whatever an earlier frame left there.
    Pass::Target target(state->screenLinearFB[1]);
    if (target.Pushed()) Render::Clear(1, 0xFFFFFFFFu);
  }
  if (blur) {
    float gaussian[3];
    // A Gaussian with a deviation of 2: i = 0, 1 and 2 give about 0.199, 0.176 and 0.121.
    for (int32_t i = 0; i < 3; ++i) gaussian[i] = std::exp(-float(i * i) / 8.0f) * 0.19947113f;
    const float weights[5] = {gaussian[0], gaussian[1], gaussian[2], gaussian[1], gaussian[2]};
    Render::UseProgram(blur->glName);
    Pass::Matrices(*blur, projection, Matrix4(), Matrix4());
    Pass::Uniform1v(*blur, "gaussian[0]", 5, weights);
    // Pass 0 reads target 0 and writes target 1, and pass 1 goes back. The term therefore ends in
    // target 0, the same place as with the blur off, and the multiply below binds just that one.
    for (int32_t pass = 0; pass < 2; ++pass) {
      const uint32_t source = state->screenLinearTexture[pass];
      const sTexture& t = g_TextureManager.GetTexture(source);
      // One of the two steps is zero in each pass, which keeps its taps on a single axis.
      const float dx = pass == 0 && t.width > 0 ? 1.0f / float(t.width) : 0.0f;
      const float dy = pass == 1 && t.height > 0 ? 1.0f / float(t.height) : 0.0f;
      const float offsets[5][2] = {{0, 0}, {2 * dx, 2 * dy}, {dx, dy}, {-2 * dx, -2 * dy}, {-dx, -dy}};
      Pass::Uniform2v(*blur, "g_offsets[0]", 5, offsets[0]);
      g_TextureManager.Bind(source, 0);
      g_TextureManager.Bind(state->screenLinearDepthTex, 1);
      Pass::Target target(state->screenLinearFB[1 - pass]);
      if (target.Pushed()) Render2D::DrawQuadVertices(quad);
    }
  }

  // Multiply the scene by the term, clearing each applied pixel's mark.
  if (sShaderProgram* apply = Pass::Program(state->swizzleRedToAlphaProgram)) {
    Render::SetStencilFunc(FUNC_EQUAL, 0x80, 0x80);
    // A pixel that fails the stencil test keeps its value; one that passes it is zeroed whatever
    // the depth result. The mask confines the write to bit 0x80, so the other bits survive. With
    // option 2 the test is off and no marks are cleared.
    Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_ZERO, STENCILOP_ZERO);
    Render::SetStencilMask(0x80);
    Render::UseProgram(apply->glName);
    Pass::Matrices(*apply, projection, Matrix4(), Matrix4());
    g_TextureManager.Bind(state->screenLinearTexture[0], 0);
    // On a white scene the multiply leaves just the term to be seen.
    if (ssaoShowOnly) Render::Clear(1, 0xFFFFFFFFu);
    Render::SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    // Scene colour times the shader's alpha: 1 leaves a pixel as it is, 0.5 halves it.
    Render::SetBlend(true, BLEND_ZERO, BLEND_SRC_ALPHA);
    Render2D::DrawQuadVertices(quad);
  }
  // Outside the block above, so the state is set back even when the apply program is unavailable.
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  Render::SetStencilTest(false);
  // The write mask also limits stencil clears: left at 0x80, a later clear would miss the other
  // seven bits.
  Render::SetStencilMask(0xFF);
  Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_KEEP);
  Render::SetCulling(true, 0);
  Render::SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}
