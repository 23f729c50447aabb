#version 140
// A one-channel term (red) as alpha, for blending that multiplies by it.
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;

uniform sampler2D inTex0;

out vec4 outFragColor;

void main() { outFragColor = vec4(1.0, 1.0, 1.0, texture(inTex0, vTexCoord1).r); }
