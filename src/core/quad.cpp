/*
 * Sets the corners in order around the square's edge from (-1, -1), not in strip order.
 */
#include "core/quad.h"

void sQuad::Init() {
  static const float kCorners[4][4] = {{-1, -1, 0, 0}, {1, -1, 1, 0}, {1, 1, 1, 1}, {-1, 1, 0, 1}};
  for (int i = 0; i < 4; ++i) {
    v[i].pos = Vector3(kCorners[i][0], kCorners[i][1], 0.0f);
    v[i].uv = Vector2(kCorners[i][2], kCorners[i][3]);
    v[i].color = 0xFFFFFFFFu;
  }
}
