#version 140
// Colour with its luma in alpha, as the edge filter reads it.
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;

uniform sampler2D inTex0;
uniform vec2 RCPFrame;

out vec4 outFragColor;

void main() {
  vec3 color = texture(inTex0, vTexCoord1).rgb;
  outFragColor = vec4(color, dot(color, vec3(0.299, 0.587, 0.114)));
}
