/*
 * Reads the zoom factor from the global renderer, or gives 0 while there is none.
 */
#include "client/standins/pathribbon_standin.h"

#include "client/scene/gamerenderer.h"

float GameRenderer_ZoomFactor() { return g_GameRenderer ? g_GameRenderer->zoomFactor : 0.0f; }
