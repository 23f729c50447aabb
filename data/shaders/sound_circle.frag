#version 140
// A ring on the ground: opaque at the circle's radius, fading over the ring
// width on both sides.
#pragma include <data/shaders/common.glsl>

in vec3 vWorldPos;
flat in int vInstance;

uniform vec4 inMultiplyColor[MAX_INSTANCES];
uniform float inRingWidth;
uniform vec4 inCircleOrigin[1];  // centre x, y, z and radius

out vec4 outFragColor;

void main() {
  float fromCentre = distance(vWorldPos.xz, inCircleOrigin[0].xz);
  float ring = 1.0 - smoothstep(0.0, max(inRingWidth, 1e-4), abs(fromCentre - inCircleOrigin[0].w));
  vec4 color = inMultiplyColor[vInstance];
  outFragColor = vec4(color.rgb, color.a * ring);
}
