// STAND-IN for the passes the scene frame calls that later pieces build: the
// fog of war and field of view, ambient occlusion, terrain and shadows,
// particles, HUD labels, the developer views, the debug plots, the overlays
// (outlines, zone volume, pause blur), the light clusters and the model
// viewer's frame. Each succeeds, draws nothing and reports its call to the frame's trace. Each
// block goes when its owner lands.
#include <cstdio>

#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_frame.h"
#include "client/standins/modelviewer_standin.h"

namespace {
void TraceMode(const char* name, int32_t mode) {
  if (!Frame::g_Trace) return;
  char text[64];
  snprintf(text, sizeof(text), "%s %d", name, mode);
  Frame::g_Trace(text);
}
}  // namespace

// ---- overlays of the renderer's second half
void GameRenderer::RenderOutlines() { Frame::Trace("RenderOutlines"); }
void GameRenderer::DrawSelectedZoneVolume() { Frame::Trace("DrawSelectedZoneVolume"); }
void GameRenderer::RenderPauseBlur() { Frame::Trace("RenderPauseBlur"); }

// ---- ambient occlusion
void GameRenderer::RenderGOSSAO(int32_t mode) { TraceMode("RenderGOSSAO", mode); }
void GameRenderer::RenderSSAO() { Frame::Trace("RenderSSAO"); }

// ---- terrain and shadows
void GameRenderer::RenderTerrain() { Frame::Trace("RenderTerrain"); }
void GameRenderer::RenderShadowMap() { Frame::Trace("RenderShadowMap"); }
void GameRenderer::RenderTerrainBounce(bool force) { TraceMode("RenderTerrainBounce", force ? 1 : 0); }

// ---- fog of war, field of view, height fog
void GameRenderer::RenderFogOfWar() { Frame::Trace("RenderFogOfWar"); }
void GameRenderer::RenderFieldOfView() { Frame::Trace("RenderFieldOfView"); }
void GameRenderer::RenderHeightFog() { Frame::Trace("RenderHeightFog"); }

// ---- particles, world labels
void GameRenderer::RenderParticles(bool distortion) { TraceMode("RenderParticles", distortion ? 1 : 0); }
void GameRenderer::RenderWorldLabels() { Frame::Trace("RenderWorldLabels"); }

// ---- developer views and debug plots
void GameRenderer::DrawHumanSkeletons() { Frame::Trace("DrawHumanSkeletons"); }
void GameRenderer::DrawPathfinderDebugTexture() { Frame::Trace("DrawPathfinderDebugTexture"); }
void GameRenderer::DrawInvestigationDebugTexture() { Frame::Trace("DrawInvestigationDebugTexture"); }
void GameRenderer::DrawWaypointPaths() { Frame::Trace("DrawWaypointPaths"); }
void GameRenderer::DrawCollisionDebug() { Frame::Trace("DrawCollisionDebug"); }
void GameRenderer::DrawLightClusterDebug() { Frame::Trace("DrawLightClusterDebug"); }
void GameRenderer::DrawDebugPlots() { Frame::Trace("DrawDebugPlots"); }

// ---- the model viewer's frame
namespace ModelViewer {
void Render() {}
}  // namespace ModelViewer
