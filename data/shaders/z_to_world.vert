#version 140
// A screen quad (clip-space positions, texture coordinates 0 to 1) that hands
// the fragment stage the view-space ray to the far plane through its pixel:
// the fog pass rebuilds the world point from the linear scene depth there.
#pragma include <data/shaders/common.glsl>

in vec3 inPosition;
in vec2 inTexCoord1;

// View-space far-plane corners: left-bottom, right-bottom, right-top, left-top.
uniform vec3 inFrustumCorners[4];

out vec2 vTexCoord1;
out vec2 vTexCoord2;
out vec4 vColor;
out vec3 vWorldPos;
out vec3 vNormal;
out float vDepth;
flat out int vInstance;

void main() {
  gl_Position = vec4(inPosition.xy, 0.0, 1.0);
  vTexCoord1 = inTexCoord1;
  vTexCoord2 = inTexCoord1;
  vColor = vec4(1.0);
  // The ray to the far plane (the fragment stage scales it by the depth).
  vec3 bottom = mix(inFrustumCorners[0], inFrustumCorners[1], inTexCoord1.x);
  vec3 top = mix(inFrustumCorners[3], inFrustumCorners[2], inTexCoord1.x);
  vWorldPos = mix(bottom, top, inTexCoord1.y);
  vNormal = vec3(0.0, 1.0, 0.0);
  vDepth = 0.0;
  vInstance = 0;
}
