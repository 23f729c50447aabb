#version 140
// A paused movie: the picture's luminance, tinted by the vertex colour.
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;
in vec4 vColor;

uniform sampler2D inTex0;

out vec4 outFragColor;

void main() {
  vec4 texel = texture(inTex0, vTexCoord1);
  float grey = dot(texel.rgb, vec3(0.2126, 0.7152, 0.0722));
  outFragColor = vec4(vec3(grey) * vColor.rgb, texel.a * vColor.a);
}
