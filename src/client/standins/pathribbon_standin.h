#pragma once
// STAND-IN for a piece of the scene renderer still to come: the frame's zoom factor.

// The renderer's zoom factor, 0 (nearest) to 1 (farthest).
float GameRenderer_ZoomFactor();
