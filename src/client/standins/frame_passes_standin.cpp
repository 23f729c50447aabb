// STAND-IN for the passes the scene frame calls that later pieces build: the
// area highlights and the overlays (rings, sniper lines, zone volume). Each
// succeeds, draws nothing and reports its call to the frame's trace. Each
// block goes when its owner lands.
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_frame.h"

// ---- overlays of the renderer's second half
void GameRenderer::RenderRings() { Frame::Trace("RenderRings"); }
void GameRenderer::RenderSniperOverwatch() { Frame::Trace("RenderSniperOverwatch"); }
void GameRenderer::DrawSelectedZoneVolume() { Frame::Trace("DrawSelectedZoneVolume"); }

void GameRenderer::RenderAreaHighlights() { Frame::Trace("RenderAreaHighlights"); }
