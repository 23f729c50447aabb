// STAND-IN for the passes the scene frame calls that later pieces build: the
// editor's selected zone volume. It draws nothing and reports its call to the
// frame's trace. It goes when its owner lands.
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_frame.h"

// ---- overlays of the renderer's second half
void GameRenderer::DrawSelectedZoneVolume() { Frame::Trace("DrawSelectedZoneVolume"); }

