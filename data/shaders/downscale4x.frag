#version 140
// Quarter-size reduction: four bilinear taps around the pixel (each already
// the mean of four texels) averaged.
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;

uniform sampler2D inTex0;
uniform vec4 g_sampleOffsets[2];  // four (x, y) offsets

out vec4 outFragColor;

void main() {
  vec4 sum = texture(inTex0, vTexCoord1 + g_sampleOffsets[0].xy);
  sum += texture(inTex0, vTexCoord1 + g_sampleOffsets[0].zw);
  sum += texture(inTex0, vTexCoord1 + g_sampleOffsets[1].xy);
  sum += texture(inTex0, vTexCoord1 + g_sampleOffsets[1].zw);
  outFragColor = sum * 0.25;
}
