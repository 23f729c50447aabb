// STAND-IN for the developer debug overlays (queued debug shapes, the plot
// window, the AI inspection windows and the entity labels) until they land:
// the frame and the HUD pass call them; each reports its call to the frame's
// trace and draws nothing.
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_frame.h"

void GameRenderer::DrawDebugPlots() { Frame::Trace("DrawDebugPlots"); }
void GameRenderer::DrawEntityDebugLabels() { Frame::Trace("DrawEntityDebugLabels"); }
