#version 140
// Depth-aware blur of the occlusion term: taps across a depth edge count less.
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;

uniform sampler2D inTex0;  // occlusion in red
uniform sampler2D inTex1;  // linear depth
uniform vec2 g_offsets[5];
uniform float gaussian[5];

out vec4 outFragColor;

void main() {
  float centreDepth = texture(inTex1, vTexCoord1).r;
  float sum = 0.0;
  float weight = 0.0;
  for (int i = 0; i < 5; ++i) {
    vec2 uv = vTexCoord1 + g_offsets[i];
    float w = gaussian[i] / (1.0 + abs(texture(inTex1, uv).r - centreDepth) * 1000.0);
    sum += texture(inTex0, uv).r * w;
    weight += w;
  }
  outFragColor = vec4(sum / max(weight, 1e-6), 0.0, 0.0, 1.0);
}
