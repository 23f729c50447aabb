// STAND-IN for the client camera and view until they land (the listener
// follows the camera in game_client_sound.cpp). It keeps the viewport on the
// window and the HUD camera on the GUI's size, which the GUI needs now.
#include "client/game_client.h"
#include "client/gui/guimanager.h"
#include "common/kernel/os_window.h"

void GameClient::UpdateCamera(int32_t) {
  // A minimised window reports no size: the last viewport and GUI size stay.
  if (g_OSWindow.clientWidth > 0 && g_OSWindow.clientHeight > 0) {
    viewport[0] = viewport[1] = 0;
    viewport[2] = g_OSWindow.clientWidth;
    viewport[3] = g_OSWindow.clientHeight;
  }
  if (!g_GUIManager) return;
  g_GUIManager->SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  const float halfW = float(g_GUIManager->guiWidth) / 2, halfH = float(g_GUIManager->guiHeight) / 2;
  hudCamera.frustumLeft = -halfW;
  hudCamera.frustumRight = halfW;
  hudCamera.frustumBottom = -halfH;
  hudCamera.frustumTop = halfH;
  hudCamera.zNear = -1.0f;
  hudCamera.zFar = 1.0f;
  hudCamera.view.SetIdentity();
  hudCamera.projection.SetOrtho(-halfW, halfW, -halfH, halfH, -1.0f, 1.0f);
}
