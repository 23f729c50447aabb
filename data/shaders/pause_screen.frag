#version 140
// The paused game: the scene desaturated, darkened and gently warped by the
// distortion noise, as strongly as inEffectStrength says.
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;

uniform sampler2D inTex0;  // the scene
uniform sampler2D inTex1;  // distortion noise
uniform float inEffectStrength;

out vec4 outFragColor;

void main() {
  vec2 warp = (texture(inTex1, vTexCoord1 * 2.0).rg - 0.5) * 0.004 * inEffectStrength;
  vec3 color = texture(inTex0, vTexCoord1 + warp).rgb;
  float grey = dot(color, vec3(0.299, 0.587, 0.114));
  vec3 paused = vec3(grey) * 0.7;
  outFragColor = vec4(mix(color, paused, inEffectStrength), 1.0);
}
