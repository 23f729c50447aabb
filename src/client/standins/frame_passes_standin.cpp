// STAND-IN for the passes the scene frame calls that later pieces build: the
// HUD labels, area highlights, the debug plots, the overlays (outlines,
// rings, sniper lines, zone volume, pause blur). Each
// succeeds, draws nothing and reports its call to the frame's trace. Each
// block goes when its owner lands.
#include <cstdio>

#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_frame.h"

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
void GameRenderer::RenderRings() { Frame::Trace("RenderRings"); }
void GameRenderer::RenderSniperOverwatch() { Frame::Trace("RenderSniperOverwatch"); }
void GameRenderer::DrawSelectedZoneVolume() { Frame::Trace("DrawSelectedZoneVolume"); }
void GameRenderer::RenderPauseBlur() { Frame::Trace("RenderPauseBlur"); }

void GameRenderer::RenderAreaHighlights() { Frame::Trace("RenderAreaHighlights"); }
void GameRenderer::RenderWorldLabels() { Frame::Trace("RenderWorldLabels"); }

// ---- debug plots
void GameRenderer::DrawDebugPlots() { Frame::Trace("DrawDebugPlots"); }
