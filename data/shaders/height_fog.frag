#version 140
// The map's fog over the scene: the fog of war darkens what no one sees, and
// with HEIGHT_FOG the map's fog colour thickens towards the ground.
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;

uniform sampler2D inTex0;  // scene depth (linear, 0 to 1)
uniform sampler2D inTex5;  // fog of war
uniform vec4 inFogColor;   // linear colour, density

out vec4 outFragColor;

void main() {
  float depth = texture(inTex0, vTexCoord1).r;
  float amount = 0.0;
#ifdef HEIGHT_FOG
  amount = clamp(depth * inFogColor.a, 0.0, 1.0);
#endif
  outFragColor = vec4(inFogColor.rgb, amount);
}
