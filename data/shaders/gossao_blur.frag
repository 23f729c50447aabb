#version 140
// Blur of the ground-occlusion and fog-of-war maps: five weighted taps.
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;

uniform sampler2D inTex0;
uniform vec3 g_sampleOffsets[5];  // x offset, y offset, weight
uniform float g_invSamplesWeight;

out vec4 outFragColor;

void main() {
  vec4 sum = vec4(0.0);
  for (int i = 0; i < 5; ++i) sum += texture(inTex0, vTexCoord1 + g_sampleOffsets[i].xy) * g_sampleOffsets[i].z;
  outFragColor = sum * g_invSamplesWeight;
}
