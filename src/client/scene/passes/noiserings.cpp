// Noise rings: every noise the server reports shows for 1.2 s as a ring on
// the ground that grows to the noise's radius and fades out, all live rings
// in one instanced draw.
#include <cmath>

#include "client/game_client.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/gamerenderer_frame.h"
#include "client/scene/passes/overlays.h"
#include "client/scene/passes/overlays_internal.h"
#include "core/log.h"
#include "core/os.h"
#include "core/ratelimit.h"

namespace {
// Keeps a list of timed circles and draws them as scaled copies of one ring mesh. AddNoiseCircle
// checks and stores a circle; each frame RenderRings first expires old ones, then asks
// NoiseRing_Shape for the size and strength at each age and uploads them as uniform arrays. Circle
// times must be on the clock that GameTimeMs reads, since ages are differences between the two.
constexpr int32_t kRingLifeMs = 1200;
// This is also the length of the per-ring arrays in RenderRings, so the count returned by
// ExpireNoiseCircles must not exceed it.
constexpr int32_t kMaxRingsDrawn = 100;
constexpr float kRingHeight = 0.05f;

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

LogRateLimiter<4, uint32_t> s_RingLog;
}  // namespace

sNoiseRingShape NoiseRing_Shape(int32_t ageMs) {
  const float t = Clamp01(float(ageMs) / float(kRingLifeMs));
  // Growth is over after 0.3 of the life, at 360 ms.
  const float g = Clamp01(t * 3.3333333f);
  const float f = Clamp01((t - 0.75f) * 4.0f);
  sNoiseRingShape s;
  // A smoothstep: at 180 ms g is 0.5 and the ring has half its radius.
  s.radiusFactor = (3.0f - 2.0f * g) * g * g;
  // Strength holds at 0.1 until 900 ms, then eases to 0; at 1050 ms f is 0.5 and the strength is
  // 0.05.
  s.strength = 0.1f - (0.3f - 0.2f * f) * f * f;
  return s;
}

bool GameRenderer::AddNoiseCircle(float x, float z, float radius, int32_t time) {
  // Keeps NaN and infinity out of the matrices; a radius of 0 is accepted.
  if (!std::isfinite(x) || !std::isfinite(z) || !std::isfinite(radius) || radius < 0.0f) {
    if (s_RingLog.Allow(0, 0, uint32_t(OS_GetTimeMicroseconds() / 1000u), 1000u))
      g_Logger.Printf("[Warning] noise ring dropped: position (%g, %g), radius %g\n", double(x), double(z),
                      double(radius));
    return false;
  }
  sNoiseCircle circle;
  circle.x = x;
  circle.z = z;
  circle.radius = radius;
  circle.time = time;
  noiseCircles.Add(circle);
  return true;
}

int32_t GameRenderer::GameTimeMs() const { return g_GameClient ? g_GameClient->gameTime : sceneSource.clientTimeMs; }

int32_t GameRenderer::ExpireNoiseCircles(int32_t now) {
  for (int32_t i = 0; i < noiseCircles.Count();) {
    // A ring aged exactly 1200 ms stays for that frame, with strength 0.
    if (now - noiseCircles[i].time > kRingLifeMs) {
      // The last ring fills the gap, so removal needs no shifting but the list loses its order.
      noiseCircles[i] = noiseCircles[noiseCircles.Count() - 1];
      noiseCircles.RemoveAt(noiseCircles.Count() - 1);
    } else {
      ++i;  // a moved-in ring is examined at the same index first
    }
  }
  // Rings beyond the limit stay in the list and can be drawn once others expire.
  return noiseCircles.Count() < kMaxRingsDrawn ? noiseCircles.Count() : kMaxRingsDrawn;
}

void GameRenderer::RenderRings() {
  Frame::Trace("RenderRings");
  const int32_t now = GameTimeMs();
  // Expiry runs with the GUI hidden too, so the list cannot grow without bound.
  const int32_t n = ExpireNoiseCircles(now);
  if (!drawGUI || n == 0 || !state->soundRingMesh || !state->soundRingMesh->vao) return;
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(false);
  Render::SetStencilTest(false);
  Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  sShaderProgram* p = Overlay::UseProgram(state->soundCircleProgram);
  if (p) {
    Overlay::Matrices(*p, camera.projection, camera.view, Matrix3x4());
    Overlay::Uniform1(*p, "inRingWidth", zoomFactor * 0.048f + 0.04f);
    static float s_Matrices[kMaxRingsDrawn][12];
    static float s_Origins[kMaxRingsDrawn][4];
    static float s_Strengths[kMaxRingsDrawn][4];  // white, alpha the strength
    for (int32_t i = 0; i < n; ++i) {
      const sNoiseCircle& c = noiseCircles[i];
      const sNoiseRingShape s = NoiseRing_Shape(now - c.time);
      const float r = s.radiusFactor * c.radius;
      Matrix3x4 m;
      m.m[0] = m.m[5] = m.m[10] = r;
      m.SetTranslation(Vector3(c.x, kRingHeight, c.z));
      for (int32_t k = 0; k < 12; ++k) s_Matrices[i][k] = m.m[k];
      // The fourth component carries the current radius to the shader.
      s_Origins[i][0] = c.x, s_Origins[i][1] = kRingHeight, s_Origins[i][2] = c.z, s_Origins[i][3] = r;
      s_Strengths[i][0] = s_Strengths[i][1] = s_Strengths[i][2] = 1.0f;
      s_Strengths[i][3] = s.strength;
    }
    if (p->modelMatrix >= 0) g_GL.glUniformMatrix3x4fv(p->modelMatrix, n, GL_FALSE, s_Matrices[0]);
    const int32_t origins = p->GetUniformLocation("inCircleOrigin[0]");
    if (origins >= 0) g_GL.glUniform4fv(origins, n, s_Origins[0]);
    if (p->multiplyColor >= 0) g_GL.glUniform4fv(p->multiplyColor, n, s_Strengths[0]);
    // One instance per ring, each matching one entry of the three arrays.
    Render::DrawVertexArray(state->soundRingMesh->vao, state->soundRingMesh->ibo != 0, 0, state->soundRingMesh->drawCount,
                            PRIM_TRIANGLES, n);
  }
  // Only the depth test and its function are set again here; depth writes and blending stay as
  // this pass left them.
  Render::SetDepthTest(true);
  Render::SetDepthFunc(FUNC_LESS);
}
