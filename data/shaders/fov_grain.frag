#version 140
// What the squad does not see: grey with a fine grain from the blue noise,
// multiplied into the scene.
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;
in vec3 vWorldPos;
in vec4 vColor;

uniform sampler2D inTex0;

out vec4 outFragColor;

void main() {
  float grain = texture(inTex0, gl_FragCoord.xy / 64.0).r;
  outFragColor = vec4(vColor.rgb * mix(0.45, 0.62, grain), 1.0);
}
