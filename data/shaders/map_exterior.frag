#version 140
// The ground beyond the map's edge, tiled from the edge texture.
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;
in vec4 vColor;

uniform sampler2D inTex0;

out vec4 outFragColor;

void main() { outFragColor = vec4(texture(inTex0, vTexCoord1).rgb * vColor.rgb, 1.0); }
