#version 140
// One direction of a separable Gaussian: five bilinear taps (x offset,
// y offset, weight) that cover nine texels.
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;

uniform sampler2D inTex0;
uniform vec3 g_sampleOffsets[5];

out vec4 outFragColor;

void main() {
  vec4 sum = vec4(0.0);
  float weight = 0.0;
  for (int i = 0; i < 5; ++i) {
    sum += texture(inTex0, vTexCoord1 + g_sampleOffsets[i].xy) * g_sampleOffsets[i].z;
    weight += g_sampleOffsets[i].z;
  }
  outFragColor = sum / max(weight, 1e-6);
}
