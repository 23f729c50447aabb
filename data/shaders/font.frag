#version 140
// Text: the glyph atlas's alpha masks the text colour.
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;
flat in int vInstance;

uniform sampler2D inTex0;
uniform vec4 inMultiplyColor[MAX_INSTANCES];

out vec4 outFragColor;

void main() {
  vec4 color = inMultiplyColor[vInstance];
  outFragColor = vec4(color.rgb, color.a * texture(inTex0, vTexCoord1).a);
}
