#version 140
// A ring on the ground: at full strength on the circle's radius, fading
// over the ring width on both sides (never thinner than the ring model's band,
// 4 % of the radius). One origin and strength per instance.
#pragma include <data/shaders/common.glsl>

in vec3 vWorldPos;
flat in int vInstance;

uniform vec4 inMultiplyColor[MAX_INSTANCES];  // colour; alpha the strength
uniform float inRingWidth;
uniform vec4 inCircleOrigin[MAX_INSTANCES];  // centre x, y, z and radius

out vec4 outFragColor;

void main() {
  vec4 origin = inCircleOrigin[vInstance];
  float fromCentre = distance(vWorldPos.xz, origin.xz);
  float band = max(max(inRingWidth, 0.04 * origin.w), 1e-4);
  float ring = 1.0 - smoothstep(0.0, band, abs(fromCentre - origin.w));
  vec4 color = inMultiplyColor[vInstance];
  outFragColor = vec4(color.rgb, color.a * ring);
}
