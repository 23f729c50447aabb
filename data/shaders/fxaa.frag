#version 140
// Edge smoothing: where the luma (alpha) changes across a pixel, blend the
// colour along the edge.
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;

uniform sampler2D inTex0;
uniform vec2 RCPFrame;  // 1 / width, 1 / height

out vec4 outFragColor;

void main() {
  vec2 uv = gl_FragCoord.xy * RCPFrame;
  float n = texture(inTex0, uv + vec2(0.0, RCPFrame.y)).a;
  float s = texture(inTex0, uv - vec2(0.0, RCPFrame.y)).a;
  float e = texture(inTex0, uv + vec2(RCPFrame.x, 0.0)).a;
  float w = texture(inTex0, uv - vec2(RCPFrame.x, 0.0)).a;
  vec4 centre = texture(inTex0, uv);
  vec2 direction = vec2(-(n - s), e - w);
  float contrast = max(max(n, s), max(max(e, w), centre.a)) - min(min(n, s), min(min(e, w), centre.a));
  if (contrast < 0.0625) {
    outFragColor = vec4(centre.rgb, 1.0);
    return;
  }
  direction = clamp(direction / (min(abs(direction.x), abs(direction.y)) + 0.125), -4.0, 4.0) * RCPFrame;
  vec3 blend = 0.5 * (texture(inTex0, uv - direction * 0.25).rgb + texture(inTex0, uv + direction * 0.25).rgb);
  outFragColor = vec4(blend, 1.0);
}
