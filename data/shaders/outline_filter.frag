#version 140
// A dead body's top-down snapshot with a dark outline: coverage is spread
// by the filter size and drawn as a shadow under the body.
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;

uniform sampler2D inTex0;
uniform float inMaxAlpha;
uniform vec2 inFilterSize;  // one texel

out vec4 outFragColor;

void main() {
  vec4 body = texture(inTex0, vTexCoord1);
  float spread = 0.0;
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x) spread = max(spread, texture(inTex0, vTexCoord1 + vec2(x, y) * inFilterSize).a);
  float alpha = max(body.a, spread * 0.6) * inMaxAlpha;
  outFragColor = vec4(body.rgb * body.a, alpha);
}
