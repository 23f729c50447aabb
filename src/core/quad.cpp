// Initialisers of records that belong to the renderer and the editor.
#include "client/render/camera.h"
#include "client/editor/editorpick.h"
#include "core/quad.h"

void sQuad::Init() {
  static const float kCorners[4][4] = {{-1, -1, 0, 0}, {1, -1, 1, 0}, {1, 1, 1, 1}, {-1, 1, 0, 1}};
  for (int i = 0; i < 4; ++i) {
    v[i].pos = Vector3(kCorners[i][0], kCorners[i][1], 0.0f);
    v[i].uv = Vector2(kCorners[i][2], kCorners[i][3]);
    v[i].color = 0xFFFFFFFFu;
  }
}

void Camera::SetDefaults() {
  velocity = Vector3(0, 0, 0);
  basePosition = Vector3(0, 40, 0);
  position = Vector3(0, 40, 0);
  angles = Vector3(-90, 0, 0);
  view.SetIdentity();
  moveMin = Vector3(-9999, -9999, -9999);
  moveMax = Vector3(9999, 9999, 9999);
  zNear = 20.0f;
  zFar = 100.0f;
  frustumLeft = frustumRight = frustumBottom = frustumTop = 0.0f;
  fov = 20.0f;
  aspect = 1.7777778f;
  projection.SetIdentity();
  shakeTimeMs = 0;
  shakeStrength = 0.0f;
  tiltByHeight = 0;
}

void sEditorPickInfo::Clear() {
  entity = nullptr;
  preview = false;
  pickValue = 0;
  hitValue = 0.0f;
  moved = false;
  panelChanged = false;
  addTargets = false;
}
