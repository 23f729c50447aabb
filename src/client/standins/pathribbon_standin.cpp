#include "client/standins/pathribbon_standin.h"

#include "client/scene/gamerenderer.h"

int32_t PlannedPath_FillRenderBuffer(VertexBuffer*, const Vector3*, int32_t, int32_t end) {
  return end > 0 ? 2 * end : 0;
}

float GameRenderer_ZoomFactor() { return g_GameRenderer ? g_GameRenderer->zoomFactor : 0.0f; }
